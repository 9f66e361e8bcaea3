// The template engine on the demo data root: the line pass, includes, field placeholders, round trips of stored
// values, the file encodings and the whole-text steps.
#include <gtest/gtest.h>

#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/Helpers.h"
#include "core/TemplateEngine.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/template/TemplateFixture.h"

namespace templatetest {
namespace {

// One contact of the test's own with awkward values.
class TContactTest : public TTemplateTest {
protected:
    void SetUp() override
    {
        TTemplateTest::SetUp();
        key = core::NewUnique_id();
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, SURNAME, ADDR1, CITY, COMPANY, DEL) VALUES (?, ?, ?, ?, ?, ?, 0)",
             {key, "\xC3\x9Cmit", "O'Hara \"Jr\"", "1899 Elm St", "<b>Town</b>", "{users_password_val}"});
        ASSERT_TRUE(dm->CheckTableOpen(dm->TableCustomer).Locate("UNIQUE_ID", key));
    }
    core::TParseArgs Args()
    {
        core::TParseArgs args;
        args.Operation = "Edit";
        args.Unique_id = key;
        args.MainTableName = "customer";
        return args;
    }
    std::string key;
};

TEST_F(TTemplateTest, LinePassTable)
{
    struct TCase {
        const char *line, *expected;
    };
    const TCase cases[] = {
        {"   plain text   ", "plain text"},                // every line is trimmed
        {"<p>{UnknownWord}</p>", "<p>UnknownWord</p>"},    // an unknown token loses its braces only
        {"<p>{Some_Unknown}</p>", "<p>some_unknown</p>"},  // with "_": lower-cased
        {"{a_b_name}", "a_b"},                             // three parts ending in "_name" lose it
        {"{ITEMS_PRODNAME}", "items_prodname"},            // normalised as any other token
        {"var o = {a: 1};", "var o = a: 1;"},              // one-line script objects lose their braces
        {"function f() {", "function f() {"},              // a brace opened only: left as it is
        {"}", "}"},
        {"} else {", "} else {"},                    // "}" before "{": no placeholder
        {"<b>{skin}</b>{SKIN}", "<b>Blue</b>Blue"},  // skin in any letter case
        {"x{DefaultFields}y{CustomFields}", "x class=\"selected\" y"},
        {"{language_dir}", "language_dir"},  // not a right-to-left language
        {"Price {0}", "Price 0"},
        {"\xC3\x9C and \xC3\x9D", "{0} and {1}"},  // the final pass
    };
    std::string text;
    for (const TCase& c : cases) text += std::string(c.line) + "\r\n";
    core::TParseArgs args;
    args.Skin = "Blue";
    args.SelectedTab = "DefaultFields";
    const std::vector<std::string> lines = platform::SplitLines(Render(text, args));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].line;
}

TEST_F(TTemplateTest, HeaderLineAndTranslations)
{
    core::TParseArgs args;
    args.Header = "yes";
    args.Language = "german";
    EXPECT_EQ(Render("  <html>  \n  {today_lan}  \n{ month _lan}|{week_lan}{today_lan}", args),
              "  <html>  \nHeute\nMonat|WocheHeute");
    // A text the table does not hold yet is added and shows as untranslated.
    const std::string fresh = "Fresh caption " + Name();
    EXPECT_EQ(Render("{" + fresh + "_lan}", args), "*****");
    dm->QueryOpen(dm->Query2, "SELECT COUNT(*) FROM LANGUAGE WHERE ENGLISH = ?", {fresh});
    EXPECT_EQ(dm->Query2.Field(0).AsInt64(), 1);
    dm->Query2.Close();
    args.Header.clear();
    EXPECT_EQ(Render("  <html>  ", args), "<html>");
}

// Translations inserted by the whole-text steps (validation messages, mobile footer and related-record buttons)
// keep their braces and their "\u00DC" through the line pass and the final pass, as "{..._lan}" captions do.
TEST_F(TTemplateTest, TranslationsOfEveryStepKeepBracesAndUmlauts)
{
    const std::string german = "\xC3\x9Cnbedingt {n\xC3\xB6tig}";
    for (const char* english : {"This field is required", "Events"})
        dm->QueryExec(dm->Query2, "UPDATE OR INSERT INTO LANGUAGE (ENGLISH, GERMAN) VALUES (?, ?) MATCHING (ENGLISH)",
                      {std::string(english), german});
    dm->IBTransaction2.CommitRetaining();
    core::TParseArgs args;
    args.Language = "german";
    args.Unique_id = core::NewUnique_id();
    const std::string page = Render("{validate_messages}\n{includefile_mobi\\incMobiIcons.inc}\n{GetMobiAddrLinks}\n"
                                    "{Events_lan}",
                                    args);
    const std::string caption = "&#220;nbedingt &#123;n\xC3\xB6tig&#125;";  // the page's own caption
    EXPECT_EQ(page.substr(page.size() - std::min(page.size(), caption.size() + 1)), "\n" + caption);
    // In a script string: escapes the browser turns back into the text.
    EXPECT_NE(page.find("required: \"\\u00DCnbedingt \\u007Bn\xC3\xB6tig\\u007D\""), std::string::npos) << page;
    // In the buttons' HTML: character references.
    EXPECT_NE(page.find("title=\"" + caption + "\""), std::string::npos) << page;
    EXPECT_NE(page.find("0 " + caption + "</a>"), std::string::npos) << page;
    // The validator's own placeholders are still written as the final pass makes them.
    EXPECT_NE(page.find("{0}"), std::string::npos);
}

TEST_F(TTemplateTest, RightToLeftLanguage)
{
    core::TParseArgs args;
    args.Language = "hebrew";
    EXPECT_EQ(Render("<html{language_dir}>{language_dir}", args), "<html dir=\"rtl\" >language_dir");
}

TEST_F(TTemplateTest, Includes)
{
    WriteFile("PageInc/First.inc", "first {unique_id}");
    WriteFile("PageInc/Second.INC", "second\r\n{customer_name_val}");
    // The last include line counts; its file is inserted verbatim, found without regard to letter case.
    EXPECT_EQ(Render("{includefile_PageInc/First.inc}\n<p>\n  {includefile_PAGEINC\\second.inc}  "),
              "{includefile_PageInc/First.inc}\n<p>\nsecond\r\n{customer_name_val}");
    // A missing file and a name outside the data root leave the line as written.
    EXPECT_EQ(Render("{includefile_PageInc/Missing.inc}"), "{includefile_PageInc/Missing.inc}");
    EXPECT_EQ(Render("  {includefile_../../../etc/passwd}"), "  {includefile_../../../etc/passwd}");
    EXPECT_EQ(Render("{includefile_/etc/passwd}"), "{includefile_/etc/passwd}");
    // Text before the placeholder cuts the name from the wrong place.
    EXPECT_EQ(Render("<b>{includefile_PageInc/First.inc}"), "<b>{includefile_PageInc/First.inc}");
}

TEST_F(TTemplateTest, MissingTemplateAndPathsOutsideTheRoot)
{
    std::vector<std::string> lines;
    EXPECT_THROW(core::ParseFile(*dm, Root().Root() + "PageTests/none.htm", lines, {}), core::ETemplateError);
    // A name outside the data root is no template: the caller's fault.
    EXPECT_THROW(core::ParseFile(*dm, "/etc/passwd", lines, {}), core::ENotATemplate);
    EXPECT_THROW(core::ParseFile(*dm, Root().Root() + "PageTests/../../x.htm", lines, {}), core::ENotATemplate);
}

TEST_F(TTemplateTest, EncodingsGiveTheSamePage)
{
    const std::string utf8 = "<p>Caf\xC3\xA9 {operation}</p>\r\n<p>{today_lan}</p>";
    const std::string expected = "<p>Caf\xC3\xA9 Edit</p>\n<p>today</p>";
    auto utf16 = [&](bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (unsigned char c : std::string("<p>Caf")) {
            bytes += bigEndian ? std::string{'\0', char(c)} : std::string{char(c), '\0'};
        }
        bytes += bigEndian ? std::string{'\0', '\xE9'} : std::string{'\xE9', '\0'};
        for (unsigned char c : std::string(" {operation}</p>\r\n<p>{today_lan}</p>"))
            bytes += bigEndian ? std::string{'\0', char(c)} : std::string{char(c), '\0'};
        return bytes;
    };
    core::TParseArgs args;
    args.Operation = "Edit";
    // Without a byte-order mark a file is in the ANSI code page (windows-1252 by default).
    const std::string files[] = {"\xEF\xBB\xBF" + utf8, utf16(false), utf16(true),
                                 "<p>Caf\xE9 {operation}</p>\r\n<p>{today_lan}</p>"};  // windows-1252
    for (const std::string& bytes : files) {
        const std::string file = WriteFile("PageTests/enc.htm", bytes);
        std::vector<std::string> lines;
        args.Language = "ENGLISH";
        args.userID = adminId;
        core::ParseFile(*dm, file, lines, args);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0] + "\n" + lines[1], expected);
    }
}

TEST_F(TContactTest, FieldValuesAreEscapedAndNotFilledAgain)
{
    const std::string page = Render("<input value=\"{customer_name_val}\">\n"
                                    "{customer_surname_val}|{customer_addr1_val}|{customer_city_val}\n"
                                    "{customer_company_val}\n"
                                    "{customer_modified_val}|{customer_unique_id_val}\n"
                                    "{fullcontact_val}",
                                    Args());
    EXPECT_EQ(page, "<input value=\"&#220;mit\">\n"
                    "O&#39;Hara &quot;Jr&quot;|1899 Elm St|&lt;b&gt;Town&lt;/b&gt;\n"
                    "&#123;users_password_val&#125;\n"
                    "|" +
                        key +
                        "\n"
                        "&#220;mit O&#39;Hara &quot;Jr&quot;");
}

TEST_F(TContactTest, CustomFieldsTable)
{
    const std::string suffix = key.substr(6);
    Exec("INSERT INTO CUSTFIELDS (FIELDID, LONGNAME, MYGROUP) VALUES (?, 'Size <cm>', 'A')", {"FA" + suffix});
    Exec("INSERT INTO CUSTFIELDS (FIELDID, LONGNAME, MYGROUP) VALUES (?, 'Colour', 'B')", {"FB" + suffix});
    Exec("INSERT INTO CUSTFIELDS (FIELDID, LONGNAME, MYGROUP) VALUES (?, 'Weight', 'A')", {"FC" + suffix});
    auto count = [&](const std::string& id) {
        dm->QueryOpen(dm->Query3, "SELECT COUNT(*) FROM CUSTVALUES WHERE UNIQUE_ID = ?", {id});
        const std::int64_t n = dm->Query3.Field(0).AsInt64();
        dm->Query3.Close();
        return n;
    };
    ASSERT_EQ(count(key), 0);
    const std::string page = Render("<div>\n  {customer_customfields_table} tail\n</div>", Args());
    EXPECT_EQ(count(key), 1);  // the contact got its custom-values row
    EXPECT_EQ(page.find("<div>\n<b>Custom Fields</b><br><table cellspacing=\"1\" cellpadding=\"1\">"), 0u) << page;
    std::size_t headings = 0;
    for (std::size_t at = page.find("<td colspan=2><b>"); at != std::string::npos;
         at = page.find("<td colspan=2><b>", at + 1))
        ++headings;
    EXPECT_GE(headings, 3u) << page;  // A, B, A: three headings (the demo fields come first)
    EXPECT_NE(page.find("<td>Size &lt;cm&gt;</td><td><input name=\"custvalues_FA" + suffix +
                        "\" size=\"50\" maxlength=\"79\" value=\"\"></td></tr>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("tail"), std::string::npos);  // the whole line becomes the table

    // No row is made for an empty key.
    core::TParseArgs args = Args();
    args.Unique_id.clear();
    Render("{customer_customfields_tableempty}", args);
    EXPECT_EQ(count(""), 0);
}

// Fields without a group get no group heading, first or not; a group's heading stands before its fields.
TEST_F(TContactTest, CustomFieldsWithoutAGroupHaveNoHeading)
{
    // In the module's transaction only, undone at the end: the table holds these three fields alone.
    dm->QueryExec(dm->Query3, "DELETE FROM CUSTFIELDS");
    for (const auto& [id, group] :
         std::vector<std::pair<std::string, std::string>>{{"FN1", ""}, {"FG1", "Sizes"}, {"FN2", ""}})
        dm->QueryExec(dm->Query3, "INSERT INTO CUSTFIELDS (FIELDID, LONGNAME, MYGROUP) VALUES (?, ?, ?)",
                      {id, "Name of " + id, group});
    core::TParseArgs args = Args();
    args.Unique_id.clear();
    const std::string page = Render("{customer_customfields_tableempty}", args);
    dm->IBTransaction1.RollbackRetaining();
    EXPECT_EQ(page.find("<b></b>"), std::string::npos) << page;
    const std::size_t heading = page.find("<td colspan=2><b>Sizes</b></td>");
    ASSERT_NE(heading, std::string::npos) << page;
    EXPECT_LT(page.find("Name of FN1"), heading);
    EXPECT_LT(heading, page.find("Name of FG1"));
    EXPECT_LT(page.find("Name of FG1"), page.find("Name of FN2"));
}

TEST_F(TContactTest, UnknownTableAndColumn)
{
    EXPECT_EQ(Render("{nosuch_name_val}", Args()), "Error! Table:nosuch");
    EXPECT_THROW(Render("{customer_nosuchcolumn_val}", Args()), db::EDatabaseError);
    EXPECT_EQ(Render("{customer_val}", Args()), "customer_val");  // two parts: the token itself
}

TEST_F(TTemplateTest, PasswordIsNeverRendered)
{
    core::TParseArgs args;
    args.MainTableName = "users";
    args.Operation = "Edit";
    ASSERT_TRUE(dm->CheckTableOpen(dm->TableUsers).Locate("USERID", adminId));
    EXPECT_EQ(Render("<input value=\"{users_password_val}\">{users_username_val}", args), "<input value=\"\">admin");
}

TEST_F(TTemplateTest, NewRecordDefaults)
{
    platform::SetNowForTests([] { return platform::EncodeDateTime(2026, 3, 4, 10, 0, 0, 0); });
    core::TParseArgs args;
    args.Operation = "New";
    args.Unique_id = "C1";
    args.MainTableName = "events";
    EXPECT_EQ(Render("{events_fstart_val}|{events_rempopmin_val}|{events_unique_id_val}|{tasks_status_val}|"
                     "{customer_unique_id_val}",
                     args),
              "2026-03-04|10|C1|New|C1");
    // Calendar selection posted as start and end.
    dm->EventTimesSet = true;
    dm->EventStart = platform::EncodeDate(2026, 5, 6);
    dm->EventFinish = platform::EncodeDate(2026, 5, 7);
    EXPECT_EQ(Render("{events_fstart_val} {events_finish_val}", args), "2026-05-06 2026-05-07");
    platform::ResetNow();
}

TEST_F(TTemplateTest, AdministratorBlocks)
{
    const std::string text = "a\n{ADMIN START} b\nc\nd {ADMIN END}\ne\n{ADMIN START}{ADMIN END}\nf\ng{ADMIN END}\nh";
    EXPECT_EQ(Render(text), "a\nb\nc\nd\ne\n\nf\ng\nh");
    core::TParseArgs args;
    args.userID = "nobody";
    EXPECT_EQ(Render(text, args), "a\n\n\n\ne\n\n\n\nh");
}

TEST_F(TTemplateTest, LogoutMenuAndWholeTextValues)
{
    WriteFile("Logout.inc", "<a href=\"x\">{week_lan}</a>");
    core::TParseArgs args;
    args.Operation = "Re\"ply";
    args.TheType = "{includefile_x}";
    args.Unique_id = "K<1>";
    EXPECT_EQ(Render("{logoutMenu}\n{operation}|{vars_thetype}|{unique_id}", args),
              "<a href=\"x\">week</a>\nRe&quot;ply|&#123;includefile_x&#125;|K&lt;1&gt;");
}

TEST_F(TTemplateTest, RunawayLineIsBounded)
{
    // A value that reproduces its own placeholder is not filled again, so the line ends.
    EXPECT_EQ(Render("{{{{{{a}"), "{{{{{a");
}

TEST_F(TTemplateTest, DemoContactDialog)
{
    ASSERT_TRUE(dm->CheckTableOpen(dm->TableCustomer).Locate("SURNAME", "Smith"));
    core::TParseArgs args;
    args.Operation = "Edit";
    args.Unique_id = platform::Trim(dm->TableCustomer.FieldByName("UNIQUE_ID").AsString());
    args.MainTableName = "customer";
    args.Language = "GERMAN";
    args.userID = adminId;
    std::vector<std::string> lines;
    core::ParseFile(*dm, Root().Root() + "PageAddressbook\\EditContact.htm", lines, args);
    std::string page;
    for (const std::string& line : lines) page += line + "\n";
    for (const std::string& part :
         std::vector<std::string>{"<title>Kontaktdaten</title>", "<h1>John Smith</h1>", "<td>Vorname</td>",
                                  "<input name=\"customer_name\" value=\"John\">", "value=\"Acme Corporation\"",
                                  "value=\"john.smith@example.com\"", "name=\"customer_idstatus\"",
                                  "<option selected value=\"Customer\" >Customer</option>", "Benutzer verwalten",
                                  "<p class=\"footer\">", "unique_id=" + args.Unique_id + "\""})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    EXPECT_EQ(page.find("*****"), std::string::npos) << page;
    EXPECT_EQ(page.find('{'), std::string::npos) << page;
}

TEST_F(TTemplateTest, RightsMarkersOfMenuPages)
{
    const std::string file = WriteFile("PageTests/MenuNavigate.htm", "<a {View_Addressbook} {Is_Admin}>x</a>");
    std::vector<std::string> lines;
    core::TParseArgs args;
    args.Language = "ENGLISH";
    args.userID = adminId;
    Exec("UPDATE USERS SET RADDRBOOK = 1 WHERE USERID = ?", {adminId});
    core::ParseFile(*dm, file, lines, args);
    EXPECT_EQ(lines.at(0), "<a view_addressbook is_admin>x</a>");
    Exec("UPDATE USERS SET RADDRBOOK = 0 WHERE USERID = ?", {adminId});
    core::ParseFile(*dm, file, lines, args);
    EXPECT_EQ(lines.at(0), "<a style=\"display:none\"  is_admin>x</a>");
    // A user that cannot be named has no rights, whether the id is blank or unknown.
    for (const std::string& nobody : {std::string(), std::string("   "), core::NewUnique_id()}) {
        args.userID = nobody;
        core::ParseFile(*dm, file, lines, args);
        EXPECT_EQ(lines.at(0), "<a style=\"display:none\"  style=\"display:none\" >x</a>") << "[" << nobody << "]";
    }
}

}  // namespace
}  // namespace templatetest
