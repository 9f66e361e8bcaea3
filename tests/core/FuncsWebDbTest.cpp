// The web helpers that read a site: on a private copy of the test data root (the real schema and seed rows), with
// rows of the tests' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/DataGlob.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Money.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"

namespace {

namespace fs = std::filesystem;
using platform::EncodeDateTime;

// Key of the fully filled contact. The seeding below gives it two rows each in EVENTS, TASKPAD and
// NOTES, one OPPOR row and two EMAIL rows, and its name fields carry padding and non-ASCII text.
constexpr const char* kContact = "240101000000000001";
// Key of the sparse contact. Only NAME, ADDR1, CITY, COUNTRY and PHONE are set, with characters
// that need URL and HTML escaping, and it owns the third row of EVENTS, TASKPAD and NOTES.
constexpr const char* kOther = "240101000000000002";

// Every test gets its own connected TDM, but all of them work on the one data root the suite
// builds, so rows a test writes can still be on file for the next.
class FuncsWebDb : public ::testing::Test {
protected:
    // Seeds the site database once for the whole suite through a TDM of its own, then closes its
    // tables before any test opens the same files.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<testutil::TRegisteredDataRoot>();
        core::TDM dm;
        Open(dm);
        // Every statement runs through Query1 with bound parameters; the default empty list serves
        // statements that have no placeholders.
        auto exec = [&](const std::string& sql, const core::TSqlParams& params = {}) {
            dm.QueryExec(dm.Query1, sql, params);
        };
        exec("INSERT INTO ADDRBOOK (UNIQUE_ID, MR_MS, NAME, SURNAME, ADDR1, ADDR2, ADDR3, CITY, STATE, COUNTRY, PHONE,"
             " MOBILPHONE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {kContact, " Dr ", "Anna", " Müller ", "1 Main St", "", "", "Köln", "NRW", "Germany", "+49 (221) 555-0100",
              "ext. only"});
        exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, ADDR1, CITY, COUNTRY, PHONE) VALUES (?, ?, ?, ?, ?, ?)",
             {kOther, "Bob", "Rue & \"Co\"/5", "Paris", "France", "555<script>"});
        // Each entry is a table name plus the start of its column list, so the statement reads
        // INSERT INTO EVENTS (EVENTID, UNIQUE_ID) VALUES (?, ?) and so on. Ids W1 and W2 go to
        // kContact and W3 to kOther, which is where the counts 2 and 1 checked later come from.
        for (const char* table : {"EVENTS (EVENTID", "TASKPAD (TASK_ID", "NOTES (NOTE_ID"})
            for (int i = 1; i <= 3; ++i)
                exec(std::string("INSERT INTO ") + table + ", UNIQUE_ID) VALUES (?, ?)",
                     {std::string("W") + std::to_string(i), i <= 2 ? kContact : kOther});
        exec("INSERT INTO OPPOR (OPPOR_ID, UNIQUE_ID) VALUES ('W1', ?)", {kContact});
        // Both EMAIL rows share UNIQ_EMAIL W1 and differ only in ACCOUNTID, so counting by
        // UNIQUE_ID gives 2 for kContact.
        exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, UNIQUE_ID) VALUES ('W1', 'A', ?)", {kContact});
        exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, UNIQUE_ID) VALUES ('W1', 'B', ?)", {kContact});
        // CITIES and DIVISION are emptied of their seed rows so the lookup test knows their whole
        // content: two cities and no divisions.
        exec("DELETE FROM CITIES");
        exec("DELETE FROM DIVISION");
        // This city holds a double quote and a closing script tag, to check the escaping in the
        // generated script array.
        exec("INSERT INTO CITIES (CITY) VALUES (?)", {"O\"Hare </script>"});
        exec("INSERT INTO CITIES (CITY) VALUES ('Berlin')");
        // Closes this connection's tables; each test opens its own in SetUp.
        dm.CloseTables();
    }
    static void TearDownTestSuite() { s_root.reset(); }

    // Root() is joined with no separator, so it is taken to end in one; every test works in this
    // one site folder.
    static std::string SiteFolder() { return s_root->Root() + "Addrbooks/Acme/"; }
    // Connects to the site database in SiteFolder and to the master database of the root, then
    // opens the tables, in that order.
    static void Open(core::TDM& dm)
    {
        dm.Connect(core::SiteDatabaseFile(SiteFolder()), core::MasterDatabaseFile(s_root->Root()));
        dm.OpenTables();
    }
    // Every test starts with a freshly connected m_dm of its own.
    void SetUp() override { Open(m_dm); }

    // Puts TableCustomer on the contact.
    void OnContact(const char* key) { ASSERT_TRUE(m_dm.TableCustomer.Locate("UNIQUE_ID", key)); }

    core::TDM m_dm;
    // Shared by all tests in the suite; created in SetUpTestSuite before any test runs and
    // released in TearDownTestSuite.
    static std::unique_ptr<testutil::TRegisteredDataRoot> s_root;
};

// The static member needs this definition outside the class.
std::unique_ptr<testutil::TRegisteredDataRoot> FuncsWebDb::s_root;

TEST_F(FuncsWebDb, CustomerDetailsMapsAndPhoneLinksOfTheCurrentRow)
{
    // OnContact uses ASSERT_TRUE, which on failure leaves only the helper, so the checks below
    // would still run on whatever row TableCustomer stands on.
    OnContact(kContact);
    // MR_MS " Dr " and SURNAME " Müller " come out trimmed and joined to NAME by single spaces. In
    // the map text below, spaces become + and ö becomes the single escaped byte %F6.
    EXPECT_EQ(core::GetCustomerDetails(m_dm), "Dr Anna Müller");
    // ADDR2 and ADDR3 empty: three commas become two.
    EXPECT_EQ(core::GetMap(m_dm, "http://maps/?q="), "http://maps/?q=1+Main+St,,K%F6ln,NRW,Germany");
    // The tel: target keeps only the plus sign and the digits of "+49 (221) 555-0100", while the
    // link text shows the number as stored.
    EXPECT_EQ(core::GetMobPhone(m_dm, "PHONE"),
              R"(<a data-ajax="false" href="tel:+492215550100">+49 (221) 555-0100</a>)");
    // "ext. only" has no digit to dial, so there is no link at all.
    EXPECT_EQ(core::GetMobPhone(m_dm, "MOBILPHONE"), "");
    EXPECT_EQ(core::GetMobPhone(m_dm, "FAX"), "");  // NULL

    OnContact(kOther);
    // With MR_MS and SURNAME NULL only NAME is left, with no stray spaces.
    EXPECT_EQ(core::GetCustomerDetails(m_dm), "Bob");
    // An empty prefix leaves the bare address. &, quotes and / are percent-escaped, and of
    // ADDR1,NULL,NULL,Paris,NULL,France the two commas around the missing STATE come out as one.
    EXPECT_EQ(core::GetMap(m_dm, ""), "Rue+%26+%22Co%22%2F5,,Paris,France");
    // The only digits, 555, make the number; the < and > of the stored text are HTML-escaped in
    // the link text.
    EXPECT_EQ(core::GetMobPhone(m_dm, "PHONE"), R"(<a data-ajax="false" href="tel:555">555&lt;script&gt;</a>)");
}

TEST_F(FuncsWebDb, TheMapLinkMovesToTheContactAndEncodesItsAddress)
{
    // Starts on the other contact so the check below shows that the call moves TableCustomer
    // itself.
    OnContact(kOther);
    // With no registry value the base is the public maps service; here the commas are escaped as
    // %2C as well.
    EXPECT_EQ(core::GetMapLinkFinal(m_dm, kContact),
              "https://maps.google.com/maps?output=embed&daddr=1+Main+St%2C%2CK%F6ln%2CNRW%2CGermany");
    EXPECT_EQ(m_dm.TableCustomer.FieldByName("UNIQUE_ID").AsString(), kContact);
    // Repeated calls on the now-current contact give the same link.
    EXPECT_EQ(core::GetMapLinkFinal(m_dm, kContact), core::GetMapLinkFinal(m_dm, kContact));

    // MapServiceURL in the control key replaces the service base and the rest of the link stays
    // the same. The value is deleted again below so that later tests see the default.
    platform::RegWriteString(platform::kControlKey, "MapServiceURL", "http://127.0.0.1:9/");
    // Unlike GetMap, the empty STATE of kOther still leaves two commas here, giving
    // Paris%2C%2CFrance.
    EXPECT_EQ(core::GetMapLinkFinal(m_dm, kOther),
              "http://127.0.0.1:9/maps?output=embed&daddr=Rue+%26+%22Co%22%2F5%2C%2CParis%2C%2CFrance");
    platform::RegDeleteValue(platform::kControlKey, "MapServiceURL");
    // No such contact: no link, and not the address of the row it stood on.
    EXPECT_EQ(core::GetMapLinkFinal(m_dm, "nobody' OR '1'='1"), "");
}

TEST_F(FuncsWebDb, LookupArraysAreScriptStrings)
{
    std::string page = "<script>{InsertCities}\n{InsertCities}</script>";
    // Both occurrences of the placeholder in the one string are replaced by the same array.
    core::InsertJSONCities(m_dm, "cities", "city", page, "{InsertCities}");
    const std::string array = std::string("var cities = [ \r") + R"("Berlin", "O\"Hare \u003C/script\u003E")" + "\r];";
    EXPECT_EQ(page, "<script>" + array + "\n" + array + "</script>");
    // The helper leaves Query1 closed after reading.
    EXPECT_FALSE(m_dm.Query1.Active());

    std::vector<std::string> lines{"a {InsertCities}", "b", "{InsertCities}"};
    // The vector overload works line by line: it replaces the placeholder wherever it stands in a
    // line and leaves the other lines alone.
    core::InsertJSONCities(m_dm, "cities", "city", lines, "{InsertCities}");
    EXPECT_EQ(lines, (std::vector<std::string>{"a " + array, "b", array}));

    std::string without = "no placeholder {InsertStates}";
    core::InsertJSONCities(m_dm, "cities", "city", without, "{InsertCities}");
    EXPECT_EQ(without, "no placeholder {InsertStates}");

    std::string empty = "{InsertDivision}";
    core::InsertJSONCities(m_dm, "division", "division", empty, "{InsertDivision}");
    // An empty table still gives a declared, empty array.
    EXPECT_EQ(empty, "var division = [ \r\r];");

    std::string hostile = "{X}";
    // A table or field name the helper does not accept throws invalid_argument, and the text is
    // left as it was.
    EXPECT_THROW(core::InsertJSONCities(m_dm, "users", "password", hostile, "{X}"), std::invalid_argument);
    EXPECT_THROW(core::InsertJSONCities(m_dm, "cities", "city FROM USERS --", hostile, "{X}"), std::invalid_argument);
    EXPECT_EQ(hostile, "{X}");
}

TEST_F(FuncsWebDb, ValidationMessagesInEnglishAndWithAHostileTranslation)
{
    // The messages come from LANGUAGE: the German run below reads the GERMAN column of the row
    // whose ENGLISH text matches. The lines end in \r\n and the last entry has no trailing comma.
    const std::string english = core::GetTransErrorMsg(m_dm, "English");
    EXPECT_EQ(
        english,
        "jQuery.extend(jQuery.validator.messages, {\r\n"
        "required: \"This field is required\",\r\n"
        "remote: \"Please fix this field\",\r\n"
        "email: \"Please enter a valid email address\",\r\n"
        "url: \"Please enter a valid URL\",\r\n"
        "date: \"Please enter a valid date\",\r\n"
        "dateISO: \"Please enter a valid date (ISO)\",\r\n"
        "number: \"Please enter a valid number\",\r\n"
        "digits: \"Please enter only digits\",\r\n"
        "creditcard: \"Please enter a valid credit card number\",\r\n"
        "equalTo: \"Please enter the same value again\",\r\n"
        "accept: \"Please enter a value with a valid extension\",\r\n"
        "maxlength: jQuery.validator.format(\"Please enter no more than \u00DC characters\"),\r\n"
        "minlength: jQuery.validator.format(\"Please enter at least \u00DC characters\"),\r\n"
        "rangelength: jQuery.validator.format(\"Please enter a value between \u00DC and \u00DD characters long\"),\r\n"
        "range: jQuery.validator.format(\"Please enter a value between \u00DC and \u00DD\"),\r\n"
        "max: jQuery.validator.format(\"Please enter a value less than or equal to \u00DC\"),\r\n"
        "min: jQuery.validator.format(\"Please enter a value greater than or equal to \u00DC\")\r\n"
        "});\r\n");

    // The German text for "This field is required" is given a quote and a closing script tag.
    m_dm.QueryExec(m_dm.Query2, "UPDATE LANGUAGE SET GERMAN = ? WHERE ENGLISH = ?",
                   {"Pflicht\"); alert(1); //</script>", "This field is required"});
    const std::string german = core::GetTransErrorMsg(m_dm, "German");
    EXPECT_NE(german.find(R"(required: "Pflicht\"); alert(1); //\u003C/script\u003E",)"), std::string::npos);
}

TEST_F(FuncsWebDb, RelativeDatesAreTranslated)
{
    // Now is fixed at 2024-03-01 08:00, and days count by calendar date. 2024-02-29 23:59 is only
    // 8 hours 1 minute earlier yet gives Yesterday, and 2024-03-02 00:00 gives Tomorrow.
    platform::SetNowForTests([] { return EncodeDateTime(2024, 3, 1, 8, 0, 0, 0); });
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(2024, 2, 29, 23, 59, 0, 0)), "Yesterday");
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(2024, 3, 2, 0, 0, 0, 0)), "Tomorrow");
    // From 02-16 to 03-01 is 14 days in this leap year, the first count past Last 14 days; 02-17
    // is 13 days.
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(2024, 2, 16, 12, 0, 0, 0)), "Older than 14 days");
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(2024, 2, 17, 12, 0, 0, 0)), "Last 14 days");
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(2024, 1, 31, 12, 0, 0, 0)), "Older than 14 days");
    // A time later today still reads Today.
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(2024, 3, 1, 23, 59, 0, 0)), "Today");
    // 1e12 days past now is far outside the range that has a label.
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", 1e12), "Unknown dates");
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", EncodeDateTime(9999, 12, 31, 0, 0, 0, 0)), "Future");
    EXPECT_EQ(core::GetDateRelative(m_dm, "English", 0), "Older than 14 days");  // an empty date: 1899-12-30
    // A German row for Yesterday is written so that the German call returns the translation.
    m_dm.QueryExec(m_dm.Query2, "UPDATE LANGUAGE SET GERMAN = 'Gestern' WHERE ENGLISH = 'Yesterday'");
    EXPECT_EQ(core::GetDateRelative(m_dm, "German", EncodeDateTime(2024, 2, 29, 0, 0, 0, 0)), "Gestern");
    // Restores the real clock; failed EXPECT checks above do not skip this line.
    platform::ResetNow();
}

TEST_F(FuncsWebDb, MobileCountsLinksAndButtons)
{
    // The table name chooses the query and the label and is matched without regard to case:
    // taskpad counts TASKPAD and is shown as Tasks.
    EXPECT_EQ(core::GetMobiCount(m_dm, m_dm.TableEvents, "Events", kContact, "English"), "2 Events");
    EXPECT_EQ(core::GetMobiCount(m_dm, m_dm.TableEvents, "taskpad", kContact, "English"), "2 Tasks");
    EXPECT_EQ(core::GetMobiCount(m_dm, m_dm.TableEvents, "Oppor", kContact, "English"), "1 Opportunities");
    EXPECT_EQ(core::GetMobiCount(m_dm, m_dm.TableEvents, "Notes", kOther, "English"), "1 Notes");
    // The key is bound as a parameter, so text with quotes matches no row and Calls counts 0.
    EXPECT_EQ(core::GetMobiCount(m_dm, m_dm.TableEvents, "Calls", "x' OR '1'='1", "English"), "0 Calls");
    // Names outside the accepted set throw invalid_argument, even when they begin with an accepted
    // name.
    EXPECT_THROW(core::GetMobiCount(m_dm, m_dm.TableEvents, "USERS", kContact, "English"), std::invalid_argument);
    EXPECT_THROW(core::GetMobiCount(m_dm, m_dm.TableEvents, "EVENTS; DROP TABLE X", kContact, "English"),
                 std::invalid_argument);

    // Seven counts for kContact are laid out two per ui-grid-a fieldset, block a on the left and b
    // on the right, with Email alone in the last fieldset. Notes shows 2 here because kContact
    // owns W1 and W2.
    const std::string links = core::GetMobiAddLinks(m_dm, kContact, "English");
    auto link = [](const char* block, const char* type, const char* caption) {
        return std::string(R"(<div class="ui-block-)") + block + R"("><a data-ajax="false" href=")" +
               core::GetMobiLink(type, kContact) + R"(" data-role="button"  data-inline="false" data-mini="true">)" +
               caption + "</a></div>";
    };
    const std::string open = R"(<fieldset class="ui-grid-a">)";
    EXPECT_EQ(links, open + link("a", "Events", "2 Events") + link("b", "TaskPad", "2 Tasks") + "</fieldset>" + open +
                         link("a", "Notes", "2 Notes") + link("b", "Calls", "0 Calls") + "</fieldset>" + open +
                         link("a", "Issues", "0 Issues") + link("b", "Oppor", "1 Opportunities") + "</fieldset>" +
                         open + link("a", "Email", "2 Email") + "</fieldset>");
    // After the call TableEmail and TableEvents keep the last statements run through them: EMAIL
    // by key, and OPPOR counted through TableEvents.
    EXPECT_EQ(m_dm.TableEmail.SQL(), "SELECT * FROM EMAIL WHERE UNIQUE_ID = ?");
    EXPECT_EQ(m_dm.TableEvents.SQL(), "SELECT * FROM OPPOR WHERE UNIQUE_ID = ?");

    // The bar is a table with a 3-pixel spacer row first and five 24-pixel cells, one of them the
    // Events button GetButton builds for the same language.
    const std::string buttons = core::GetMobiButtons(m_dm, "English");
    EXPECT_EQ(buttons.rfind("<table cellspacing=0 cellpadding=0 width=100%><tr><td height=3></td></tr>", 0), 0u);
    EXPECT_EQ(buttons.substr(buttons.size() - 13), "</tr></table>");
    std::size_t cells = 0;
    for (std::size_t at = 0; (at = buttons.find("<td align=center height=24>", at)) != std::string::npos; ++at) ++cells;
    EXPECT_EQ(cells, 5u);
    EXPECT_NE(buttons.find(core::GetButton("Events", "/fennary/mobi/Calendar/Default.asp", "Calendar.png",
                                           "CalendarHi.png", "Events", "English", "events")),
              std::string::npos);
    // No run of five asterisks is left in the output.
    EXPECT_EQ(buttons.find("*****"), std::string::npos);

    // GetMobiButtonsGlob builds its bar from a TDMGlob opened on the master database file alone.
    core::TDMGlob glob;
    glob.SetFileName(core::MasterDatabaseFile(s_root->Root()));
    glob.OpenTables();
    const std::string globButtons = core::GetMobiButtonsGlob(glob, "English");
    EXPECT_NE(globButtons.find(R"(alt="Calls" border="0"  hspace="2" title="calls">)"), std::string::npos);
    EXPECT_EQ(globButtons.find("*****"), std::string::npos);
    glob.CloseTables();
}

TEST_F(FuncsWebDb, TheViewerFileOfAUser)
{
    // The folders are made inside the suite's shared data root, so they stay there for the rest of
    // the suite.
    const fs::path attach = fs::path(SiteFolder()) / "Email" / "Attach";
    fs::create_directories(attach / "U1");
    fs::create_directories(attach / "U2");
    testutil::WriteText(attach / "U1" / "mimefile.asp", "plain view");
    testutil::WriteText(attach / "U1" / "mimefiletext.asp", "text view ü");
    testutil::WriteText(attach / "U2" / "mimefile.asp", "only plain");
    testutil::WriteText(attach / "secret.asp", "not a user's");
    // When both files are present the text view, mimefiletext.asp, is read; U2 has only
    // mimefile.asp and gets that.
    EXPECT_EQ(core::LoadEmailFile(m_dm, "U1"), "text view ü");
    EXPECT_EQ(core::LoadEmailFile(m_dm, "U2"), "only plain");
    // A user with no folder, an empty name, path steps or an absolute path gives an empty text, so
    // secret.asp one level up is never read.
    for (const char* none : {"U3", "", "..", "../Attach", "U1/..", "/etc"})
        EXPECT_EQ(core::LoadEmailFile(m_dm, none), "") << none;
}

TEST_F(FuncsWebDb, MoneyFromColumnsOfEveryKind)
{
    // One row from the one-row system table, with a double, a NUMERIC(18,5), an integer, a NULL
    // and a text column.
    m_dm.QueryOpen(m_dm.Query1, "SELECT CAST(12.345 AS DOUBLE PRECISION) D, CAST(-7.12345 AS NUMERIC(18,5)) N, 42 I,"
                                " CAST(NULL AS DOUBLE PRECISION) Z, '0.5' T FROM RDB$DATABASE");
    // Units are ten-thousandths, so 12.345 gives 123450.
    EXPECT_EQ(core::TMoney::FromField(m_dm.Query1.FieldByName("D")).Units(), 123450);
    // -7.12345 is -71234.5 units and rounds away from zero to -71235.
    EXPECT_EQ(core::TMoney::FromField(m_dm.Query1.FieldByName("N")).Units(), -71235);
    EXPECT_EQ(core::TMoney::FromField(m_dm.Query1.FieldByName("I")).Units(), 420000);
    // NULL reads as zero, and below the text '0.5' is parsed to 5000.
    EXPECT_EQ(core::TMoney::FromField(m_dm.Query1.FieldByName("Z")).Units(), 0);
    EXPECT_EQ(core::TMoney::FromField(m_dm.Query1.FieldByName("T")).Units(), 5000);
}

}  // namespace
