// Web-to-lead: the form code of a site's form and leads stored from posted forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/SelectValue.h"

using pageengine::RunMember;

namespace {

const std::string kSep = "\xC3\xBF";  // the item separator of posted values

class TLeadForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::ExecWith(m_root.SiteDatabase(),
                           "INSERT INTO WEBTOLEAD (WEBID, FORMNAME, RETURNURL, SHOWFIELDS) VALUES (?, ?, ?, ?)",
                           {"W1", "Spring Offer", "https://example.com/thanks?a=1&b=\"2\"", "name, surname,email"});
    }
    std::string Form(const std::string& webId, const std::string& server = "https://crm.example.com")
    {
        return RunMember("GenerateLeadForm", {"Acme", "", webId, "a-session-nobody-has", server, "English"});
    }
    std::string Post(const std::string& myVar)
    {
        return RunMember("PostLeadForm", {"Acme", myVar, "", "a-session-nobody-has", "English"});
    }
    int Leads(const std::string& surname)
    {
        return testutil::SelectInt(m_root.SiteDatabase(),
                                   "SELECT COUNT(*) FROM ADDRBOOK WHERE IDSTATUS = 'Lead' AND SURNAME = ?", surname);
    }
    std::string Column(const std::string& column, const std::string& surname)
    {
        return testutil::SelectText(m_root.SiteDatabase(), "SELECT " + column + " FROM ADDRBOOK WHERE SURNAME = ?",
                                    surname);
    }

    pageenginetest::TSiteRoot m_root;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(TLeadForm, FormCodeIsTheFormAsText)
{
    const std::string page = Form("W1");
    ASSERT_EQ(page.rfind("<textarea rows=\"36\" name=\"S1\" cols=\"66\">", 0), 0u) << page;
    // The code is the text of the text area: what the user copies is the form itself.
    EXPECT_TRUE(Has(page, "&lt;div id=&quot;SpringOffer&quot; align=&quot;center&quot;&gt;")) << page;
    EXPECT_TRUE(Has(page, "action=&quot;https://crm.example.com/WebToLeadForm.asp&quot;")) << page;
    EXPECT_TRUE(Has(page, "document.charset=&amp;quot;UTF-8&amp;quot;;")) << page;
    EXPECT_TRUE(Has(
        page,
        "name=&quot;returnURL&quot; value=&quot;https://example.com/thanks?a=1&amp;amp;b=&amp;quot;2&amp;quot;&quot;"))
        << page;
    // Three rows: the labels as written (" surname" keeps its blank), the input names trimmed.
    EXPECT_TRUE(Has(page, "&gt; surname&amp;nbsp;&amp;nbsp; :&lt;/td&gt;")) << page;
    for (const char* name : {"name", "surname", "email"})
        EXPECT_TRUE(Has(page, std::string("maxlength=&quot;100&quot; name=&quot;") + name + "&quot; /&gt;")) << name;
    EXPECT_EQ(Form("NOSUCH"), "Error: not found");
}

TEST_F(TLeadForm, StoredValuesCannotCloseTheTextArea)
{
    testutil::ExecWith(m_root.SiteDatabase(), "UPDATE WEBTOLEAD SET FORMNAME = ?, SHOWFIELDS = ? WHERE WEBID = 'W1'",
                       {"x\"></textarea><script>alert(1)</script>", "a</textarea>,b"});
    const std::string page = Form("W1", "\"><script>");
    EXPECT_EQ(page.find("</textarea>"), page.size() - 11) << page;  // only the closing one
    EXPECT_FALSE(Has(page, "<script>")) << page;
}

TEST_F(TLeadForm, PostStoresALead)
{
    const std::string post = "webid=W1" + kSep + "returnURL=x" + kSep + "name=X" + kSep + "Name=Y" + kSep +
                             "surname=Ray" + kSep + "email=a=b@example.com" + kSep + "company=Acme & Sons";
    EXPECT_EQ(Post(post), post);  // the answer is the post, unchanged
    EXPECT_EQ(Leads("Ray"), 1);
    EXPECT_EQ(Column("NAME", "Ray"), "X");  // names are case-sensitive: the first "name=" wins
    EXPECT_EQ(Column("EMAIL", "Ray"), "a=b@example.com");
    EXPECT_EQ(Column("COMPANY", "Ray"), "Acme & Sons");
    EXPECT_FALSE(Column("UNIQUE_ID", "Ray").empty());

    // Without any of the eight names: a lead with empty name fields and the defaults.
    const int before =
        testutil::SelectInt(m_root.SiteDatabase(), "SELECT COUNT(*) FROM ADDRBOOK WHERE IDSTATUS = 'Lead'");
    Post("webid=W1" + kSep + "other=1");
    EXPECT_EQ(testutil::SelectInt(m_root.SiteDatabase(), "SELECT COUNT(*) FROM ADDRBOOK WHERE IDSTATUS = 'Lead'"),
              before + 1);
}

// A lead posted without a form the site knows is still a lead: stored for the site's default owner and logged.
TEST_F(TLeadForm, UnknownFormStoresALeadAndLongValuesAreCut)
{
    EXPECT_EQ(Post("webid=NOSUCH" + kSep + "surname=Ghost"), "webid=NOSUCH" + kSep + "surname=Ghost");
    Post("surname=Ghost");
    EXPECT_EQ(Leads("Ghost"), 2);
    EXPECT_EQ(testutil::SelectInt(m_root.SiteDatabase(),
                                  "SELECT COUNT(*) FROM ADDRBOOK WHERE SURNAME = 'Ghost' AND OWNER = 'Public'"),
              2);
    std::string audit;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.SiteFolder() + "LogFiles"))
        if (entry.is_regular_file()) audit += testutil::ReadText(entry.path());
    EXPECT_NE(audit.find("NOSUCH"), std::string::npos) << audit;

    std::string longName;
    for (int i = 0; i < 80; ++i) longName += "\xC3\xBC";  // 80 "ü"
    Post("webid=W1" + kSep + "surname=Long" + kSep + "name=" + longName + "\xFF");
    const std::string stored = Column("NAME", "Long");
    EXPECT_EQ(stored, longName.substr(0, 100));  // 50 characters, no split character
}

TEST_F(TLeadForm, ConcurrentPostsEachStoreTheirRow)
{
    std::vector<std::thread> posts;
    for (int i = 0; i < 4; ++i)
        posts.emplace_back(
            [this, i] { Post("webid=W1" + kSep + "surname=Many" + kSep + "name=" + std::to_string(i)); });
    for (std::thread& post : posts) post.join();
    EXPECT_EQ(Leads("Many"), 4);
}
