// Record deletion, contact files and the contact export through the call frame on a private copy of the test data
// root (site "Acme" with the demo rows).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/DataQuery.h"
#include "pageengine/CallFrame.h"
#include "pageengine/RecordActions.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/FileText.h"

namespace {

namespace fs = std::filesystem;
using pageengine::RunMember;
using pageenginetest::SelectInt;
using pageenginetest::SelectText;

// Each test gets its own TSiteRoot copy, so the rows and files a test deletes stay gone only for
// that test; SetUp looks up the keys of the demo contacts Smith and Garcia once per test.
class RecordActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_smith = Text("SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'");
        m_garcia = Text("SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Garcia'");
    }
    std::string Text(const std::string& sql, const std::string& param = {})
    {
        // The selected value is trimmed, so keys built into expected JSON and SQL below are the
        // bare values.
        return platform::Trim(SelectText(m_root.SiteDatabase(), sql, param));
    }
    int Int(const std::string& sql, const std::string& param = {})
    {
        return SelectInt(m_root.SiteDatabase(), sql, param);
    }
    void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(m_root.SiteDatabase(), sql, values);
    }
    // DeleteRecordAjax: DataFromPath, TheTable, MyVars, Unique_ID, LocalID, SessionID.
    std::string DeleteAjax(const std::string& table, const std::string& key)
    {
        // The session id names no login, yet the tests below still expect these deletes to
        // succeed.
        return RunMember("DeleteRecordAjax", {"Acme", table, "", "", key, "a-session-nobody-has"});
    }
    // DeleteAddrItem: DataFromPath, UserID, SessionID, TheType, locId, Unique_ID, Language.
    std::string DeleteItem(const std::string& type, const std::string& locId, const std::string& contact)
    {
        return RunMember("DeleteAddrItem", {"Acme", "", "a-session-nobody-has", type, locId, contact, "English"});
    }

    pageenginetest::TSiteRoot m_root;
    std::string m_smith, m_garcia;
};

TEST_F(RecordActionsTest, DeletesRecordsByTheirTableWord)
{
    const std::string note = Text("SELECT FIRST 1 NOTE_ID FROM NOTES");
    // The 202 reply echoes the key as local_id and the table word exactly as it was passed.
    EXPECT_EQ(DeleteAjax("Notes", note), "{\"replyCode\":202,\"replyText\":\"Ok\",\"local_id\":\"" + note +
                                             "\",\"operation\":\"Delete\",\"TheTable\":\"Notes\"}");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM NOTES WHERE NOTE_ID = ?", note), 0);
    // A second delete of the same key answers kNotDeleted instead of throwing.
    EXPECT_EQ(DeleteAjax("Notes", note), pageengine::kNotDeleted);  // gone already

    const std::string task = Text("SELECT FIRST 1 TASK_ID FROM TASKPAD");
    // DeleteRecord: DataFromPath, TheTable, MyVars, Unique_ID, ounique_id, LocalID, SessionID, ReloadURL.
    EXPECT_NE(RunMember("DeleteRecord", {"Acme", " tasks ", "", "", "o1", task, "a-session-nobody-has", ""})
                  .find("\"TheTable\":\" tasks \""),
              std::string::npos);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TASKPAD WHERE TASK_ID = ?", task), 0);

    const std::string call = Text("SELECT FIRST 1 CALL_ID FROM CALLS");
    // An unknown word, a word with a trailing quote and an empty word each answer kNotDeleted; the
    // count that follows proves the call row is untouched.
    for (const std::string& word : {std::string("nothing"), std::string("calls\""), std::string("")})
        EXPECT_EQ(DeleteAjax(word, call), pageengine::kNotDeleted) << word;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CALLS WHERE CALL_ID = ?", call), 1);
    // DeleteAddrItem with type "calls" removes the row that DeleteRecordAjax refused, naming Smith
    // as the contact.
    EXPECT_NE(DeleteItem("calls", call, m_smith).find("\"operation\":\"Delete\""), std::string::npos);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM CALLS WHERE CALL_ID = ?", call), 0);
}

TEST_F(RecordActionsTest, ContactFilesOnlyInsideTheContactsFolder)
{
    // A contact's files live under the site folder in Communications/<contact key>/Files/.
    const std::string files = m_root.SiteFolder() + "Communications/" + m_smith + "/Files/";
    fs::create_directories(files);
    testutil::WriteText(files + "offer.pdf", "x");
    // A removed file answers an empty string; the type word is accepted as "Files" and as "FILES".
    EXPECT_EQ(DeleteItem("Files", "offer.pdf", m_smith), "");
    EXPECT_FALSE(fs::exists(files + "offer.pdf"));
    EXPECT_EQ(DeleteItem("FILES", "offer.pdf", m_smith), "");  // a missing file is not reported

    const std::string database = m_root.SiteDatabase();
    // Each pair tries to reach outside the contact's folder or names no file: parent steps in the
    // file name, a slash or ".." as the contact key, or an empty name. Each must throw, and the
    // database file must still exist.
    for (const auto& [locId, contact] : std::vector<std::pair<std::string, std::string>>{
             {"../../Data.fdb", m_smith}, {"Data.fdb", "a/b"}, {"x", ".."}, {"", m_smith}}) {
        EXPECT_THROW(DeleteItem("files", locId, contact), platform::EComError) << locId << " " << contact;
    }
    EXPECT_TRUE(fs::exists(database));
}

TEST_F(RecordActionsTest, ContactExportSections)
{
    // A company value with quotes and a comma checks CSV quoting: the check that finds the quoted
    // company value expects every quote doubled and the field wrapped in quotes.
    Exec("UPDATE ADDRBOOK SET COMPANY = ? WHERE UNIQUE_ID = ?", {"5\" screen, \"Ltd\"", m_smith});
    // DownloadCSVContact: DataFromPath, MyVar, Unique_ID, SessionID, Language.
    const std::string text =
        RunMember("DownloadCSVContact", {"Acme", "expbasic=1&expnotes=1", m_smith, "a-session-nobody-has", "English"});
    // rfind at position 0 tests a prefix: the export must open with the ADDRBOOK section, a blank
    // line, then the quoted header row.
    EXPECT_EQ(text.rfind("TABLE:SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = '" + m_smith + "'\r\n\r\n\"UNIQUE_ID\",", 0),
              0u)
        << text;
    std::size_t sections = 0;
    // Searching again from at + 1 counts every "TABLE:" header once; two are expected, one for
    // each requested section.
    for (std::size_t at = text.find("TABLE:"); at != std::string::npos; at = text.find("TABLE:", at + 1)) ++sections;
    EXPECT_EQ(sections, 2u) << text;
    EXPECT_NE(text.find("TABLE:SELECT * FROM NOTES WHERE UNIQUE_ID = '" + m_smith + "'"), std::string::npos);
    EXPECT_NE(text.find(",\"5\"\" screen, \"\"Ltd\"\"\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"Prefers mail to phone calls\","), std::string::npos);
    // Events were not requested, so no EVENTS section may appear.
    EXPECT_EQ(text.find("TABLE:SELECT * FROM EVENTS"), std::string::npos);

    // With MyVar "expnotes" alone, Garcia's export is expected to be empty.
    EXPECT_EQ(RunMember("DownloadCSVContact", {"Acme", "expnotes", m_garcia, "a-session-nobody-has", "English"}), "");
}

}  // namespace
