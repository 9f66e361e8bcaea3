// The pages: the site list with its forms and links, the profile edit form, escaping of names where they land.
#include "tests/siteadmin/WebGlobFixture.h"

namespace {

class Pages : public siteadmintest::TWebGlobTest {
protected:
    // The site list after its head: the part GetTheGroups builds.
    std::string SiteList()
    {
        const std::string page = Call("GetServerGroups", {"", "", "", "", ""});
        const std::string body = "<body topmargin=\"5\" leftmargin=\"8\" bgcolor=\"#F7F7F7\" > ";
        const auto at = page.find(body);
        return at == std::string::npos ? page : page.substr(at + body.size());
    }
    // OnlySite replaces every row of SSITE with a single row. The name is bound as a parameter,
    // while the two numbers are written into the SQL.
    void OnlySite(const std::string& name, int numAllowed = 5, int suspend = 0)
    {
        Exec("DELETE FROM SSITE");
        Exec("INSERT INTO SSITE (SITENAME, NUMALLOWED, SUSPEND) VALUES (?, " + std::to_string(numAllowed) + ", " +
                 std::to_string(suspend) + ")",
             {name});
    }
};

}  // namespace

// The five arguments do not change the rows. Each row's form is named "X", then the site name,
// then its position: Acme1 and Beta2. An active site shows Go.gif with the suspend title, and a
// suspended one shows Stop.gif with the resume title.
TEST_F(Pages, SiteListOfPlainNames)
{
    Exec("UPDATE SSITE SET NUMALLOWED = 7, SUSPEND = 1 WHERE SITENAME = 'Beta'");
    const std::string page = Call("GetServerGroups", {"a", "b", "c", "d", "e"});
    EXPECT_EQ(page.rfind("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                         "<script language=\"JavaScript\">\r\nfunction Formsubmit() { \r\n",
                         0),
              0u);
    EXPECT_NE(page.find(".Warning { font-family: Arial; font-size: 11px; color: #FF0000 }\r\n</style>\r\n</head>\r\n"),
              std::string::npos);
    // The rows come in the database's order: the two sites as the data root made them.
    EXPECT_EQ(
        SiteList(),
        "<a href=\"./SiteListProfile.asp?GroupName=MyGroup&SiteName=New Profile \" target=\"rtop\" "
        "title=\"Click here to create a new profile\">[New Profile]</a><br><hr><table>"
        "<tr><td align=left width=150><FORM name=\"XAcme1\" method=\"post\" target=\"OnlyNewSite\" "
        "action=\"../BuildReport.asp\">\r\n"
        "<input type=\"hidden\" width=\"0\" name=\"txtUserName\" \\tid=txtUserName value=\"Acme\">\r\n"
        "<a href=\"./SiteListProfile.asp?GroupName=MyProfiles&SiteName=Acme\" target=\"rtop\">Acme</a></td>\r\n"
        "<td align=\"right\">5&nbsp;&nbsp;</td>"
        "<td align=\"right\"><a href=\"siteDelete.Asp?GroupName=MyProfiles&SiteName=Acme\" target=\"rtop\">"
        "<img border=\"0\" src=\"../images/DeleteSite.gif\" title=\"Click here to delete this profile\" ></a> </td>"
        "<td align=\"right\"><a href=\"siteSuspend.Asp?GroupName=MyProfiles&SiteName=Acme\" target=\"rbottom\" >"
        "<img border=\"0\" src=\"../images/Go.gif\" title=\"Click here to suspend profile\" ></a></td>\r\n"
        "</form></tr>"
        "<tr><td align=left width=150><FORM name=\"XBeta2\" method=\"post\" target=\"OnlyNewSite\" "
        "action=\"../BuildReport.asp\">\r\n"
        "<input type=\"hidden\" width=\"0\" name=\"txtUserName\" \\tid=txtUserName value=\"Beta\">\r\n"
        "<a href=\"./SiteListProfile.asp?GroupName=MyProfiles&SiteName=Beta\" target=\"rtop\">Beta</a></td>\r\n"
        "<td align=\"right\">7&nbsp;&nbsp;</td>"
        "<td align=\"right\"><a href=\"siteDelete.Asp?GroupName=MyProfiles&SiteName=Beta\" target=\"rtop\">"
        "<img border=\"0\" src=\"../images/DeleteSite.gif\" title=\"Click here to delete this profile\" ></a> </td>"
        "<td align=\"right\"><a href=\"siteSuspend.Asp?GroupName=MyProfiles&SiteName=Beta\" target=\"rbottom\" >"
        "<img border=\"0\" src=\"../images/Stop.gif\" title=\"Click here to resume profile\" ></a></td>\r\n"
        "</form></tr></table>");
}

// Each mark in the name becomes "_" in the form name. "a.b@c" gives "Xa_b_c1". In the second name,
// six characters each turn into "_", which gives "Xx_y______Z:?1".
TEST_F(Pages, FormNameTurnsMarksIntoUnderscores)
{
    OnlySite("a.b@c");
    EXPECT_NE(SiteList().find("<FORM name=\"Xa_b_c1\" "), std::string::npos);
    OnlySite("x y!#/.-@Z:?");  // the blank to "/" and "@"; ":" and "?" stay
    EXPECT_NE(SiteList().find("<FORM name=\"Xx_y______Z:?1\" "), std::string::npos);
}

// The name is entity-escaped where it sits in an attribute or in text, and percent-encoded in
// links. "<b>\"&'" becomes "&lt;b&gt;&quot;&amp;&#39;" and "%3Cb%3E%22%26%27".
TEST_F(Pages, NamesAreEscapedWhereTheyLand)
{
    const std::string hostile = "<b>\"&'";
    OnlySite(hostile);
    const std::string list = SiteList();
    EXPECT_EQ(list.find("<b>"), std::string::npos) << list;
    EXPECT_NE(list.find("value=\"&lt;b&gt;&quot;&amp;&#39;\""), std::string::npos) << list;
    EXPECT_NE(list.find("SiteName=%3Cb%3E%22%26%27\""), std::string::npos) << list;
    EXPECT_NE(list.find(">&lt;b&gt;&quot;&amp;&#39;</a>"), std::string::npos) << list;

    const std::string edit = Call("EditSite", {hostile, hostile, ""});
    EXPECT_EQ(edit.find("<b>"), std::string::npos) << edit;
    EXPECT_NE(edit.find("Edit Profile &lt;b&gt;"), std::string::npos) << edit;

    for (const std::string member : {"SuspendSite", "DeleteSite"}) {
        const std::string answer = Call(member, {"G", hostile});
        EXPECT_EQ(answer.find("<b>"), std::string::npos) << answer;
        EXPECT_NE(answer.find("(&lt;b&gt;&quot;&amp;&#39;)"), std::string::npos) << answer;
    }
    // SaveSite refuses such a name outright and does not echo it back.
    const std::string refused = Call("SaveSite", {"G", "<i>", "5", ""});
    EXPECT_EQ(refused.rfind("Error: ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("<i>"), std::string::npos) << refused;
}

// An empty group or an empty site gives the same page: the head and the warning script, but no
// form.
TEST_F(Pages, EditFormOfAnExistingANewAndAMissingProfile)
{
    const std::string head = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    const std::string blank = Call("EditSite", {"", "Acme", ""});
    EXPECT_EQ(blank.rfind(head, 0), 0u);
    EXPECT_NE(blank.find("function showWarning()"), std::string::npos);
    EXPECT_EQ(blank.find("<FORM"), std::string::npos);
    EXPECT_EQ(Call("EditSite", {"MyProfiles", "", ""}), blank);

    // The site is found as "acme" although its row is "Acme". The heading and the field show the
    // name as given, and NumAllowed comes from the row.
    const std::string acme = Call("EditSite", {"MyProfiles", "acme", "x"});
    EXPECT_NE(acme.find("<p class=\"HeaderText\">Edit Profile acme (Group: - MyProfiles) </p>"), std::string::npos);
    EXPECT_NE(acme.find("name=\"ProfileName\" size=\"40\" class=\"LoginText\" value=\"acme\">"), std::string::npos);
    EXPECT_NE(acme.find("name=\"NumAllowed\" size=\"40\" class=\"LoginText\" value=\"5\">"), std::string::npos);
    EXPECT_TRUE(acme.ends_with("</form></body></html>"));

    Exec("UPDATE SSITE SET SUSPEND = 1, NUMALLOWED = 8");
    // A suspended site adds "(Profile Suspended)" to its heading.
    EXPECT_NE(Call("EditSite", {"G", "Acme", ""}).find("Edit Profile Acme (Group: - G)  (Profile Suspended)</p>"),
              std::string::npos);

    // A new profile and a site without a row show no other row's values.
    const std::string fresh = Call("EditSite", {"G", "New Profile", ""});
    EXPECT_NE(fresh.find("<p class=\"HeaderText\">Creating a new profile ( - G)</p>"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("name=\"ProfileName\" size=\"40\" class=\"LoginText\" value=\"\">"), std::string::npos);
    EXPECT_NE(fresh.find("name=\"NumAllowed\" size=\"40\" class=\"LoginText\" value=\"5\">"), std::string::npos);
    const std::string ghost = Call("EditSite", {"G", "Ghost", ""});
    EXPECT_NE(ghost.find("<p class=\"HeaderText\">Edit Profile Ghost (Group: - G) </p>"), std::string::npos) << ghost;
    EXPECT_NE(ghost.find("name=\"NumAllowed\" size=\"40\" class=\"LoginText\" value=\"\">"), std::string::npos);
}
