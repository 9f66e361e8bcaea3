// Selection lists and the page-specific steps through ParseFile, on templates of the tests' own: round trips of
// stored values, escaping of option texts, rights and user lists, the e-mail, order and language pages.
#include <gtest/gtest.h>

#include "core/Helpers.h"
#include "core/SelectLists.h"
#include "core/TemplateEngine.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/template/TemplateFixture.h"

namespace templatetest {
namespace {

// True when part occurs anywhere in page.
bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

class TSelectTest : public TTemplateTest {
protected:
    // Arguments for rendering an existing record of the given table.
    core::TParseArgs Edit(const std::string& table)
    {
        core::TParseArgs args;
        args.Operation = "Edit";
        args.MainTableName = table;
        return args;
    }
};

TEST_F(TSelectTest, StoredDateAndTimeStaySelectable)
{
    const std::string id = core::NewUnique_id();
    // 10:07 is stored for the start and 11:30 for the finish, neither lying on a step of the
    // minute list shown below.
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, FSTART, FINISH) VALUES (?, 'x', ?, ?)",
         {id, core::TSqlParam::DateTime(platform::EncodeDateTime(2001, 7, 9, 10, 7, 0, 0)),
          core::TSqlParam::DateTime(platform::EncodeDateTime(2001, 7, 9, 11, 30, 0, 0))});
    core::QueryOpen(dm->TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {id});
    const std::string page = Render("{events_fstart_time_select}\n{events_finish_time_select}\n"
                                    "{events_fstart_date_select}",
                                    Edit("events"));
    // 10:07 -- the minute between two steps is offered in its place, selected.
    EXPECT_TRUE(Has(page, "<select name=\"events_FSTART_hrs\" size=\"1\">")) << page;
    EXPECT_TRUE(Has(page, "<option selected value=\"10\">10</option>")) << page;
    // Options are separated by a carriage return; the stored 07 is put in order between 05 and 10
    // and marked selected.
    EXPECT_TRUE(Has(page, "<option value=\"05\">05</option>\r<option selected value=\"07\">07</option>\r"
                          "<option value=\"10\">10</option>"))
        << page;
    EXPECT_TRUE(Has(page, "<option selected value=\"30\">30</option>")) << page;
    // 2001 lies before the offered years and stays selectable; month captions are short names.
    EXPECT_TRUE(Has(page, "<option selected value=\"2001\">2001</option>")) << page;
    // Month 7 is offered with the value 7 and the caption Jul.
    EXPECT_TRUE(Has(page, "<option selected value=\"7\">Jul</option>")) << page;
    EXPECT_TRUE(Has(page, "<option selected value=\"9\">9</option>")) << page;
    EXPECT_TRUE(Has(page, "name=\"events_FSTART_year\"")) << page;
}

TEST_F(TSelectTest, LookupListsKeepStoredValuesAndEscapeTexts)
{
    // A status text holding every character that HTML escaping changes, to check the option's
    // value and its text both come out escaped.
    Exec("INSERT INTO IDSTATUS (IDSTATUS) VALUES (?)", {"A<b & \"c\""});
    // The test expects this row to leave no trace in the page, neither escaped nor raw.
    Exec("INSERT INTO IDSTATUS (IDSTATUS) VALUES (?)", {"<hidden>"});
    const std::string key = core::NewUnique_id();
    // 'Retired' is not among the statuses this test inserts, yet must still be offered and
    // selected because the record holds it.
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, IDSTATUS) VALUES (?, 'x', 'Retired')", {key});
    // Positions the customer table on the new record, so the list reads its stored status.
    ASSERT_TRUE(dm->CheckTableOpen(dm->TableCustomer).Locate("UNIQUE_ID", key));
    core::TParseArgs args = Edit("customer");
    args.Unique_id = key;
    const std::string page = Render("{customer_idstatus_select}", args);
    EXPECT_TRUE(Has(page, "name=\"customer_idstatus\">")) << page;  // named through the line pass
    EXPECT_TRUE(Has(page, "<option   value=\"A&lt;b &amp; &quot;c&quot;\" >A&lt;b &amp; &quot;c&quot;</option>"))
        << page;
    EXPECT_TRUE(Has(page, "<option selected value=\"Retired\" >Retired</option>")) << page;
    EXPECT_FALSE(Has(page, "hidden")) << page;
    // The list also offers an empty choice.
    EXPECT_TRUE(Has(page, "<option  value=\"\" ></option>")) << page;

    // With the readonly argument set, the attribute is written into the select just before the
    // selected value.
    args.readonly = "readonly";
    EXPECT_TRUE(Has(Render("{customer_idstatus_select}", args), "readonly=\"readonly\" value=\"Retired\""));
}

TEST_F(TSelectTest, FlagsRightsAndFixedLists)
{
    // RADDRBOOK set and ICALENDAR cleared, so the two rights boxes below must come out checked and
    // unchecked.
    Exec("UPDATE USERS SET RADDRBOOK = 1, ICALENDAR = 0 WHERE USERID = ?", {adminId});
    const std::string id = core::NewUnique_id();
    Exec("INSERT INTO EVENTS (EVENTID, CAPTION, REMPOPUP) VALUES (?, 'x', 0)", {id});
    core::QueryOpen(dm->TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {id});
    const std::string page = Render("{events_rempopup_tf}\n{users_view_addrbook_select}\n"
                                    "{users_insert_calendar_select}\n{users_usertype_select}\n"
                                    "{users_calslotmin_select}",
                                    Edit("users"));
    EXPECT_TRUE(Has(page, "<input type=\"checkbox\"  name=\"events_rempopup\" value=\"1\" >\n")) << page;
    EXPECT_TRUE(Has(page, "<input type=\"checkbox\" name=\"users_raddrbook\" value=\"1\"  Checked>\n")) << page;
    EXPECT_TRUE(Has(page, "<input type=\"checkbox\" name=\"users_icalendar\" value=\"1\"  >\n")) << page;
    // The administrator's stored user type is the selected option of the fixed two-entry list.
    EXPECT_TRUE(Has(page, "name=\"users_usertype\">\r<option   value=\"User\" >User</option>"
                          "<option selected value=\"Administrator\" >Administrator</option></select> </div>"))
        << page;
    // The calendar slot list offers its fixed values and keeps the stored one.
    EXPECT_TRUE(Has(page, "<option selected value=\"30\" >30</option>")) << page;
    // A new record's check box shows the default, not the flag of whatever row is current.
    core::TParseArgs args;
    args.Operation = "New";
    args.MainTableName = "events";
    // For Operation "New" the box is checked, while the current row stored 0.
    EXPECT_EQ(Render("{events_rempopup_tf}", args),
              "<input type=\"checkbox\"  name=\"events_rempopup\" value=\"1\" checked>");
}

TEST_F(TSelectTest, UsersCalendarsLocalesAndLanguages)
{
    const std::string other = core::NewUnique_id();
    // A user name beginning with "o<" checks that names in the user list are escaped.
    Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE) VALUES (?, ?, 'User')", {other, "o<" + other.substr(10)});
    const std::string own = core::NewUnique_id(), closed = core::NewUnique_id(), open = core::NewUnique_id(),
                      feed = core::NewUnique_id();
    // Four calendars: the administrator's own, another user's closed to changes, another user's
    // open to changes, and the administrator's own with a URL; only Own and Open are expected in
    // the list.
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, ALLOWMODS) VALUES (?, ?, 'Own', 0)", {own, adminId});
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, ALLOWMODS) VALUES (?, ?, 'Closed', 0)", {closed, other});
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, ALLOWMODS) VALUES (?, ?, 'Open', 1)", {open, other});
    Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, ALLOWMODS, URL) VALUES (?, ?, 'Feed', 1, 'http://x')",
         {feed, adminId});
    // The module's locale is set to 1031 before rendering; it must read the same afterwards, so
    // the locale list does not leave its own changes behind.
    dm->Regional.SetMyLocaleID(1031);
    core::TParseArgs args;
    args.Operation = "New";
    args.MainTableName = "tasks";
    const std::string page = Render(
        "{tasks_userid_select}\n{events_calid_select}\n{orders_localeid_select}\n{orders_language_select}", args);
    EXPECT_TRUE(Has(page, "<option selected value=\"" + adminId + "\" >admin</option>")) << page;
    EXPECT_TRUE(Has(page, ">o&lt;")) << page;
    EXPECT_TRUE(Has(page, ">Own</option>")) << page;
    EXPECT_TRUE(Has(page, ">Open</option>")) << page;
    EXPECT_FALSE(Has(page, ">Closed</option>")) << page;
    EXPECT_FALSE(Has(page, ">Feed</option>")) << page;
    EXPECT_TRUE(Has(page, "<select size=\"1\" name=\"orders_localeid\" >")) << page;
    EXPECT_TRUE(Has(page, "value=\"1031\" >Germany (German)&nbsp;\xE2\x82\xAC</option>")) << page;
    // Language names are offered in upper case as both value and text.
    EXPECT_TRUE(Has(page, "<option   value=\"GERMAN\" >GERMAN</option>")) << page;
    EXPECT_EQ(dm->Regional.GetMyLocaleID(), 1031);  // the module's locale as it was

    // A new order's basic page preselects the site's currency locale and invoice language.
    const std::string file = WriteFile("PageTests/EditBasicOrder.htm",
                                       "{orders_inv_date_val}|{orders_exch_rate_val}\n{orders_localeid_select}\n"
                                       "{orders_language_select}");
    // A fixed clock makes the invoice date 2026-01-02; ResetNow below restores the real clock
    // before any check can fail.
    platform::SetNowForTests([] { return platform::EncodeDateTime(2026, 1, 2, 3, 4, 5, 0); });
    std::vector<std::string> lines;
    args.MainTableName = "orders";
    args.Language = "ENGLISH";
    args.userID = adminId;
    core::ParseFile(*dm, file, lines, args);
    platform::ResetNow();
    std::string order;
    for (const std::string& line : lines) order += line + "\n";
    EXPECT_TRUE(Has(order, "2026-01-02|1\n")) << order;
    // The preselected locale is 1033, not the module's 1031 set above.
    EXPECT_TRUE(Has(order, "<option selected value=\"1033\" >United States (English)")) << order;
    EXPECT_TRUE(Has(order, "<option selected value=\"ENGLISH\" >ENGLISH</option>")) << order;
}

TEST_F(TSelectTest, EmailDialogs)
{
    const std::string account = core::NewUnique_id(), message = core::NewUnique_id();
    // The account belongs to the administrator, who renders the page, so it is the one sender
    // offered.
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, USERID) VALUES (?, 'me@example.com', ?)", {account, adminId});
    Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, MFROM, MTO, SBJ) VALUES (?, ?, 'you@example.com', "
         "'me@example.com', 'Hello <there>')",
         {message, account});
    const std::string file =
        WriteFile("PageTests/EditEmail.htm", "to:{email_mto_val}|from:{email_mfrom_val}|{email_sbj_val}|"
                                             "{email_contents_val}|{email_action_val}\n{fromfield_select}");
    auto render = [&](const std::string& operation) {
        core::TParseArgs args;
        args.Operation = operation;
        args.LocalID = message;
        args.MainTableName = "email";
        args.Language = "ENGLISH";
        args.userID = adminId;
        std::vector<std::string> lines;
        core::ParseFile(*dm, file, lines, args);
        return lines.at(0) + "\n" + lines.at(1);
    };
    const std::string select =
        "<select size=\"1\" name=\"fromfield\"><option  value=\"me@example.com\">me@example.com</option></select>";
    // Compose leaves every field empty; Reply fills To from the message's sender and From from its
    // recipient; Forward keeps From and the subject but clears To; the subject's markup is
    // escaped.
    EXPECT_EQ(render("Compose"), "to:|from:|||Compose\n" + select);
    EXPECT_EQ(render("Reply"), "to:you@example.com|from:me@example.com|Hello &lt;there&gt;||Reply\n" + select);
    EXPECT_EQ(render("Forward"), "to:|from:me@example.com|Hello &lt;there&gt;||Forward\n" + select);
}

// A new message (no message key) offers the accounts its writer may send from, never another user's.
TEST_F(TSelectTest, NewMessageOffersOnlyTheWritersAccounts)
{
    // Ann has her own account and the administrator has another; rendering as Ann must offer only
    // hers.
    const std::string ann = core::NewUnique_id(), annAccount = core::NewUnique_id();
    Exec("INSERT INTO USERS (USERID, USERNAME) VALUES (?, ?)", {ann, "ann" + ann.substr(8)});
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, USERID) VALUES (?, 'ann@example.com', ?)", {annAccount, ann});
    Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, USERID) VALUES (?, 'boss@example.com', ?)",
         {core::NewUnique_id(), adminId});
    const std::string file = WriteFile("PageTests/EditEmail.htm", "{email_mfrom_val}{fromfield_select}");
    auto render = [&](const std::string& userId) {
        core::TParseArgs args;
        args.Operation = "Compose";
        args.MainTableName = "email";
        args.Language = "ENGLISH";
        args.userID = userId;
        std::vector<std::string> lines;
        core::ParseFile(*dm, file, lines, args);
        return lines.at(0);
    };
    EXPECT_EQ(render(ann),
              "<select size=\"1\" name=\"fromfield\"><option  value=\"ann@example.com\">ann@example.com</option>"
              "</select>");
    // A user id with no accounts gets an empty list.
    EXPECT_EQ(render(core::NewUnique_id()), "<select size=\"1\" name=\"fromfield\"></select>");  // nobody
}

TEST_F(TSelectTest, LanguageEditorHoldsTheColumnToRealOnes)
{
    core::TParseArgs args;
    // The lower-case id is shown as GERMAN in the heading and in the save link.
    args.Unique_id = "german";
    const std::string page = Render("<h1>{translanguage}</h1>\n{languageGrid}", args);
    EXPECT_TRUE(Has(page, "<h1>GERMAN</h1>")) << page;
    EXPECT_TRUE(Has(page, "<tr><td>today</td><td><input name=\"today\" size=\"45\" maxlength=\"150\" value=\"Heute\">"))
        << page;
    EXPECT_TRUE(Has(page, "unique_id=GERMAN&local_id=")) << page;
    EXPECT_TRUE(Has(page, "<span>Save</span>")) << page;

    // A statement, a list, an unknown language and an empty id each yield an empty heading and no
    // grid at all.
    for (const char* hostile : {"ENGLISH FROM LANGUAGE; --", "GERMAN,ENGLISH", "nosuch", ""}) {
        args.Unique_id = hostile;
        EXPECT_EQ(Render("<h1>{translanguage}</h1>\n{languageGrid}", args), "<h1></h1>") << hostile;
    }
}

}  // namespace
}  // namespace templatetest
