/*
 * Tests core's view-permission and user-selection helpers against the database that TRecordsTest
 * provides. Page markers such as {View_Email} are replaced by kHiddenMarker unless the user's
 * rights keep them. Team members come back as HTML checkboxes, calendars are judged editable or
 * not, and user id lists become bound SQL conditions. SetUp inserts four users whose rights
 * differ, including ids that are prefixes of others or contain a quote, and only then opens the
 * tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ViewPerms.h"
#include "platform/db/Database.h"
#include "tests/core/RecordsFixture.h"

namespace {

using recordstest::TRecordsTest;
using V = std::vector<std::string>;

// The text the permission code writes in place of each hidden marker, so expected lines are built
// by concatenation.
const std::string kHidden = core::kHiddenMarker;

class ViewPermsTest : public TRecordsTest {
protected:
    void SetUp() override
    {
        TRecordsTest::SetUp();
        // u1: administrator with every right; u2: plain user with a few; u12 and o'neil: ids that contain others.
        std::string all;
        std::string ones;
        // Each column is paired with a value of 1, so u1 holds every listed R (view) and I
        // (insert) right, and the column and value counts stay equal.
        for (const char* column :
             {"RADDRBOOK",  "REMAIL",     "RCALENDAR", "ROPPOR",    "RNOTES",     "RISSUES",   "RCALLS",
              "RTASKS",     "RCAMPAIGNS", "RDOCS",     "RPRODUCTS", "RQUOTES",    "RORDERS",   "RINVOICES",
              "RCREDNOTES", "RRECEIPTS",  "RREPORTS",  "IADDRBOOK", "IEMAIL",     "ICALENDAR", "IOPPOR",
              "INOTES",     "IISSUES",    "ICALLS",    "ITASKS",    "ICAMPAIGNS", "IQUOTES",   "IORDERS",
              "IINVOICES",  "ICREDNOTES", "IRECEIPTS"}) {
            all += std::string(", ") + column;
            ones += ", 1";
        }
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE" + all + ") VALUES ('u1', 'Ann', 'Administrator'" + ones +
             ")");
        // u2 covers NULL, 1, 2 and 0 rights, a name with markup for the escaping checks, and a
        // lowercase user type.
        Exec("INSERT INTO USERS (USERID, USERNAME, USERTYPE, RADDRBOOK, REMAIL, RQUOTES, IADDRBOOK, IORDERS)"
             " VALUES ('u2', 'Bob <b>', 'administrator', NULL, 1, 2, 0, 1)");
        // u12 starts with u1, and o'neil's quote is doubled for SQL; neither user sets any right
        // column.
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('u12', 'Cy')");
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('o''neil', 'O''Neil')");
        dm->OpenTables();
    }

    // The lines are taken by value, so the returned copy can be compared with the unchanged input.
    V Permissions(const std::string& userID, V lines)
    {
        core::SetViewPermissionsOfUser(*dm, userID, lines);
        return lines;
    }

    // The TASKPAD keys a user condition selects, in key order.
    std::string Selected(const core::TSqlCondition& condition)
    {
        // The values of condition.values are bound in order to the ? placeholders of
        // condition.text; the keys are joined with ";", so "1;4;" means rows 1 and 4.
        db::TQuery query(dm->IBDatabase1, dm->IBTransaction1);
        core::QueryOpen(query, "SELECT TASK_ID FROM TASKPAD WHERE " + condition.text + " ORDER BY TASK_ID",
                        condition.values);
        std::string keys;
        for (; !query.Eof(); query.Next()) keys += query.Field(0).AsString() + ";";
        return keys;
    }
};

TEST_F(ViewPermsTest, MarkersFollowTheRightsOfTheUser)
{
    const V page = {
        "<a {View_Addressbook} href=a>{View_Leads}</a><a {View_Addressbook}>",
        "<li {View_Email}><li {view_email}><li {View_Quotes}><li {View_Orders}>",
        "<b {Create_Addressbook}><b {Insert_Addressbook}><b {Create_Orders}><b {Is_Admin}>",
        "<i {View_MyWorkDay}><i {View_New}><i {Unknown_Marker}>",
    };

    // An administrator with every right keeps every marker.
    EXPECT_EQ(Permissions("u1", page), page);

    // A plain user: empty, 0 and 2 hide; 1 keeps; "administrator" in other letter case is no administrator.
    EXPECT_EQ(Permissions(" u2 ", page),
              (V{"<a " + kHidden + " href=a>" + kHidden + "</a><a " + kHidden + ">",
                 "<li {View_Email}><li {view_email}><li " + kHidden + "><li " + kHidden + ">",
                 "<b " + kHidden + "><b " + kHidden + "><b {Create_Orders}><b " + kHidden + ">",
                 "<i {View_MyWorkDay}><i {View_New}><i {Unknown_Marker}>"}));

    // A user without rows in USERS has no rights at all, not even the markers every known user has.
    for (const char* unknown : {"nobody", "", "u"}) {
        // {view_email} and {Unknown_Marker} survive even here, so markers match only by exact name
        // and letter case. "u" is a prefix of u1, u12 and u2 yet finds none of them, while " u2 "
        // above did find u2.
        EXPECT_EQ(Permissions(unknown, page),
                  (V{"<a " + kHidden + " href=a>" + kHidden + "</a><a " + kHidden + ">",
                     "<li " + kHidden + "><li {view_email}><li " + kHidden + "><li " + kHidden + ">",
                     "<b " + kHidden + "><b " + kHidden + "><b " + kHidden + "><b " + kHidden + ">",
                     "<i " + kHidden + "><i " + kHidden + "><i {Unknown_Marker}>"}))
            << unknown;
    }

    // SetViewPermissions itself reads the current row; a closed users query counts as no user.
    dm->TableUsers.Close();
    // A closed TableUsers has no current row, so {View_Email}, which u2 keeps, is hidden.
    V lines = {"{View_Email}"};
    core::SetViewPermissions(*dm, lines);
    EXPECT_EQ(lines, V{kHidden});

    lines = {"{Is_Admin}{Is_Admin}"};
    core::SetPerm(*dm, lines, "{Is_Admin}", true);
    EXPECT_EQ(lines, V{"{Is_Admin}{Is_Admin}"});
    // With false, every occurrence is replaced, here both copies on one line.
    core::SetPerm(*dm, lines, "{Is_Admin}", false);
    EXPECT_EQ(lines, V{kHidden + kHidden});
}

TEST_F(ViewPermsTest, TeamCheckBoxesCompareWholeIds)
{
    // The team id holds a quote, and USERS separates ids with CRLF and ends with empty lines; both
    // are bound as parameters.
    Exec("INSERT INTO TEAMS (TEAMID, TEAM, USERS) VALUES (?, 'Sales', ?)", {"T'1", "u2\r\no'neil\r\n\r\n"});
    const std::string box = "<tr><td><input type=\"checkbox\" name=\"";
    // Members come first, checked, in USERS order, then the other users. Names and ids are
    // HTML-escaped, so < becomes &lt; and ' becomes &#39;.
    EXPECT_EQ(core::GetUsersInTeam(*dm, "T'1"),
              "<table>" + box + "u2\" value=\"ON\"  checked>&nbsp;Bob &lt;b&gt;</td></tr>" + box +
                  "o&#39;neil\" value=\"ON\"  checked>&nbsp;O&#39;Neil</td></tr>" + box +
                  "u1\" value=\"ON\">&nbsp;Ann</td></tr>" + box + "u12\" value=\"ON\">&nbsp;Cy</td></tr></table>");
    // GetUsersInTeam leaves Query1 closed when it returns.
    EXPECT_FALSE(dm->Query1.Active());

    // An unknown team has no members: every user unchecked.
    const std::string none = core::GetUsersInTeam(*dm, "T9");
    EXPECT_EQ(none.find("checked"), std::string::npos);
    // Non-members are still listed, just unchecked.
    EXPECT_NE(none.find("name=\"u12\""), std::string::npos);
}

TEST_F(ViewPermsTest, EditableCalendars)
{
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS, URL) VALUES ('own', 'u1', 0, NULL)");
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS, URL) VALUES ('blank', 'u1', 0, '   ')");
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS, URL) VALUES ('feed', 'u1', 1, 'https://x/cal.ics')");
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS, URL) VALUES ('shared', 'u2', 1, '')");
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS, URL) VALUES ('closed', 'u12', 0, '')");
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS, URL) VALUES ('unset', 'u2', NULL, '')");
    struct TCase {
        const char* calid;
        const char* user;
        bool editable;
    };
    // An owner edits their own calendar when its URL is NULL or only spaces. Any URL makes the
    // calendar read-only even with ALLOWMODS 1. Other users may edit only with ALLOWMODS 1, and
    // NULL counts as no.
    const TCase cases[] = {
        {"own", "u1", true},      {"blank", "u1", true},    {"feed", "u1", false},   {"feed", "u2", false},
        {"shared", "u1", true},   {"closed", "u1", false},  {"closed", "u12", true}, {"unset", "u1", false},
        {"missing", "u1", false}, {"own", "nobody", false},
    };
    // Parking the cursor on u2 lets the loop check that each call restores it.
    ASSERT_TRUE(dm->TableUsers.Locate("USERID", "u2"));
    for (const TCase& c : cases) {
        EXPECT_EQ(core::IsEditableCalendar(*dm, c.calid, c.user), c.editable) << c.calid << " " << c.user;
        EXPECT_EQ(dm->TableUsers.FieldByName("USERID").AsString(), "u2");  // put back where it was
    }
    // Unlike TableUsers, TableResource is left on the calendar last looked up.
    core::IsEditableCalendar(*dm, "shared", "u1");
    EXPECT_EQ(dm->TableResource.FieldByName("CALID").AsString(), "shared");
}

TEST_F(ViewPermsTest, UserConditionsBindWholeIds)
{
    // Each row string is "key,userid"; row 4's id is five spaces, the shared id that
    // AddUsersFilter may add.
    for (const char* row : {"1,u1", "2,u12", "3,o'neil", "4,     ", "5,u2"}) {
        const std::string text = row;
        Exec("INSERT INTO TASKPAD (TASK_ID, USERID) VALUES (?, ?)", {text.substr(0, 1), text.substr(2)});
    }
    struct TCase {
        const char* users;
        const char* filter;    // AddUsersFilter
        const char* selectIn;  // GetSelectIn
    };
    // AddUsersFilter adds the five-space rows only for a single id. GetSelectIn never adds them.
    // Ids are trimmed, and the injection text is bound as one id, so it matches nothing.
    const TCase cases[] = {
        {"u1", "1;4;", "1;"},          {" o'neil ", "3;4;", "3;"},
        {"u1,o'neil", "1;3;", "1;3;"}, {"u12 , u2", "2;5;", "2;5;"},
        {"u1') or 1=1 --", "4;", ""},  {"", "4;", ""},  // one empty id: the shared rows; no id at all: no row
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Selected(core::AddUsersFilter(*dm, c.users)), c.filter) << c.users;
        EXPECT_EQ(Selected(core::GetSelectIn(c.users)), c.selectIn) << c.users;
    }
    // All five rows remain, so building and running the conditions changed no data.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TASKPAD"), 5);

    // GetSelectIn makes one placeholder per id and trims each value, so " b" is bound as "b".
    const core::TSqlCondition in = core::GetSelectIn("a, b");
    EXPECT_EQ(in.text, " USERID IN (?,?) ");
    ASSERT_EQ(in.values.size(), 2u);
    EXPECT_EQ(in.values[1].Text(), "b");
    EXPECT_EQ(core::AddUsersFilter(*dm, "a,b").text, "(USERID = ?) or (USERID = ?)");
    EXPECT_EQ(core::AddUsersFilter(*dm, "a").text, "(USERID = ?) or (USERID = '     ')");
    // GetUseridFromUserID returns its argument unchanged, padding included.
    EXPECT_EQ(core::GetUseridFromUserID(*dm, " u1 "), " u1 ");
}

}  // namespace
