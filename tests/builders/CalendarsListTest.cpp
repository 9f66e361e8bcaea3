// The calendars frame through the call frame: the three sections of a user's page, the switch of a calendar and
// the subscription table. CLU1 subscribed to PUBA; CLU2 owns public calendars with and without a feed address and a
// private one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;

class CalendarsListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The SUBSCRIBED list is dash-separated. CLU1 is subscribed to PUBA and to an id PUBX1, so
        // the tests can check that PUBX is not matched by prefix.
        Exec("INSERT INTO USERS (USERID, USERNAME, SUBSCRIBED) VALUES ('CLU1', 'one', 'PUBA-PUBX1-')");
        // The angle brackets in this user name are checked as escaped text in the Owner column of
        // the subscription table.
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('CLU2', 'two <2>')");
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('CLU3', 'three')");
        struct TCal {
            const char *calid, *user, *name, *url;
            int active, isPublic;
        };
        // MINE's name holds a quote and a tag, so the tests can check HTML and JavaScript
        // escaping. FEED is inactive and has an address, so it must appear in the feeds section
        // with the red icon.
        const TCal cals[] = {
            {"MINE", "CLU1", "O'Neil <b>", "", 1, 0}, {"FEED", "CLU1", "Holidays", "https://cal.example/h", 0, 0},
            {"PUBA", "CLU2", "Team A", "", 1, 1},     {"PUBB", "CLU2", "Team B", "", 1, 1},
            {"PUBX", "CLU2", "Team X", "", 1, 1},     {"PUBURL", "CLU2", "Team feed", "https://cal.example/t", 1, 1},
            {"PRIV", "CLU2", "Private", "", 1, 0}};
        // The id, owner, name and address are bound as parameters. The two integer flags come from
        // this fixed table and are written into the SQL text.
        for (const TCal& c : cals)
            Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, RESCOLOR, URL, ACTIVE, PUBLIC) VALUES (?, ?, ?, "
                 "'#3366cc', ?, " +
                     std::to_string(c.active) + ", " + std::to_string(c.isPublic) + ")",
                 {c.calid, c.user, c.name, c.url});
    }

    void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(m_root.SiteDatabase(), sql, values);
    }
    std::string Active(const std::string& calid)
    {
        // ACTIVE comes back as text, which is why the tests compare it with "0" and "1".
        return pageenginetest::SelectText(m_root.SiteDatabase(), "select ACTIVE from RESOURCE where CALID = ?", calid);
    }
    static std::string Page(const std::string& user)
    {
        // The user id is the last positional argument of GetCalendars.
        return RunMember("GetCalendars", {"Acme", "Blue", "English", "", "", user});
    }
    static std::string Switch(const std::string& calid, const std::string& user)
    {
        // The calendar id is second and the user last, and the call returns the rebuilt calendars
        // page.
        return RunMember("SetCalendarActive", {"Acme", calid, "Blue", "English", "", "", user});
    }

    // gtest builds a new fixture for each TEST_F, so each test gets its own m_root.
    pageenginetest::TSiteRoot m_root;
};

// The part of a page from one section's title to the next one's (or the end).
std::string Section(const std::string& page, const std::string& title)
{
    // Every section title is wrapped in "<b>&nbsp;". The next occurrence after this one marks
    // where the section ends.
    const std::size_t at = page.find("<b>&nbsp;" + title + "</b>");
    // A missing title yields "", so any later EXPECT_NE on that section fails.
    if (at == std::string::npos) return "";
    const std::size_t next = page.find("<b>&nbsp;", at + 1);
    // For example, a title at 100 and the next one at 250 gives substr(100, 150).
    return page.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST_F(CalendarsListTest, SectionsOfAPage)
{
    const std::string page = Page("CLU1");
    const std::string mine = Section(page, "My Calendars");
    const std::string shared = Section(page, "Tessaly Calendars");
    const std::string feeds = Section(page, "Google Calendars");
    EXPECT_NE(mine.find("O&#39;Neil &lt;b&gt;"), std::string::npos);
    EXPECT_NE(mine.find("href=\"JavaScript:DeleteCalendar('MINE','O\\&#39;Neil \\u003Cb\\u003E');\""),
              std::string::npos);
    EXPECT_NE(mine.find("href=\"JavaScript:EditCalendar('MINE');\""), std::string::npos);
    // MINE is active, so its link to CalendarActive.asp shows the green icon.
    EXPECT_NE(mine.find("href=\"CalendarActive.asp?calid=MINE\"><img border=\"0\" src=\"../images/RobotGreen.gif\""),
              std::string::npos);
    EXPECT_EQ(mine.find("Holidays"), std::string::npos);
    EXPECT_NE(feeds.find("Holidays"), std::string::npos);  // own with an address
    EXPECT_NE(feeds.find("EditCalendarGoogle('FEED')"), std::string::npos);
    EXPECT_NE(feeds.find("RobotRed.gif"), std::string::npos);
    EXPECT_NE(shared.find("Team A"), std::string::npos);     // subscribed
    EXPECT_NE(shared.find("Team feed"), std::string::npos);  // with an address, not subscribed
    EXPECT_EQ(shared.find("Team B"), std::string::npos);     // neither
    EXPECT_EQ(shared.find("Team X"), std::string::npos);     // "PUBX1-" is not PUBX
    EXPECT_EQ(shared.find("DeleteCalendar"), std::string::npos);
    EXPECT_EQ(shared.find("EditCalendar"), std::string::npos);
    EXPECT_EQ(page.find("Private"), std::string::npos);
    EXPECT_NE(page.find("<b>&nbsp;All Calendars</b>"), std::string::npos);
    // The RESCOLOR set in SetUp is rendered as the row's background.
    EXPECT_NE(page.find("background-color: #3366cc\">"), std::string::npos);
    EXPECT_NE(page.find("function LoadTheCal() {\r\n}"), std::string::npos);  // no reload of the details frame

    // A user without calendars: three titles, no rows.
    const std::string empty = Page("CLU3");
    for (const char* title : {"My Calendars", "Tessaly Calendars", "Google Calendars"})
        EXPECT_NE(empty.find(std::string("<b>&nbsp;") + title + "</b>"), std::string::npos) << title;
    // CLU3 subscribes to nothing, so only the public calendar with an address shows up in its
    // shared section.
    EXPECT_NE(empty.find("Team feed"), std::string::npos);  // a public feed is listed for everyone else
    EXPECT_EQ(empty.find("Team A"), std::string::npos);
    // An unknown user must not be shown CLU1's own calendars.
    EXPECT_EQ(Page("NOSUCH").find("O&#39;Neil"), std::string::npos);
}

TEST_F(CalendarsListTest, SwitchOnlyWhatThePageLists)
{
    // Each Switch flips ACTIVE: MINE goes from 1 to 0 here and back to 1 below.
    const std::string off = Switch("MINE", "CLU1");
    EXPECT_EQ(Active("MINE"), "0");
    // After a switch, LoadTheCal reloads the details frame, unlike the plain page.
    EXPECT_NE(off.find("function LoadTheCal() {\r\nparent.frameCalendarDetails.document.location.reload();\r\n}"),
              std::string::npos);
    // The returned page already reflects the new state.
    EXPECT_NE(Section(off, "My Calendars").find("RobotRed.gif"), std::string::npos);
    Switch("MINE", "CLU1");
    EXPECT_EQ(Active("MINE"), "1");
    Switch("PUBA", "CLU1");  // a subscribed calendar switches for its owner too
    EXPECT_EQ(Active("PUBA"), "0");

    const std::string rebuilt = Switch("PRIV", "CLU1");  // another user's private calendar
    // PRIV started at 1, so "1" means the call left it unchanged. The page is still rebuilt with
    // the reload.
    EXPECT_EQ(Active("PRIV"), "1");
    EXPECT_NE(rebuilt.find("parent.frameCalendarDetails.document.location.reload();"), std::string::npos);
    // Unlisted ids, ids with quotes or OR text, an empty id and an unknown id must all leave every
    // row unchanged.
    for (const char* calid : {"PUBB", "1 OR 1=1", "MINE' OR '1'='1", "", "NOSUCH"}) Switch(calid, "CLU1");
    EXPECT_EQ(Active("PUBB"), "1");
    EXPECT_EQ(Active("MINE"), "1");
    Switch("MINE", "CLU2");  // not CLU2's
    EXPECT_EQ(Active("MINE"), "1");
}

TEST_F(CalendarsListTest, SubscriptionTable)
{
    const std::string table = RunMember("GetSubscribeCalendars", {"Acme", "", "CLU1", "", "English"});
    // rfind with position 0 tests that the table starts with this header row.
    EXPECT_EQ(table.rfind("<table border=\"0\" ><tr><td><b>Calendar</b></td><td ><b>Owner</b></td><td><b>Subscribe "
                          "to calendar</b></td></tr>",
                          0),
              0u);
    // The subscribed calendar's checkbox is named by its id and marked checked. The owner name is
    // HTML-escaped.
    EXPECT_NE(table.find("<tr><td>Team A</td> <td align=center>two &lt;2&gt;</td><td align=center><input "
                         "type=\"checkbox\" name=\"PUBA\" value=\"true\" checked></td></tr>"),
              std::string::npos);
    // PUBX is offered unchecked, because the PUBX1 entry does not count as PUBX.
    EXPECT_NE(table.find("name=\"PUBX\" value=\"true\" >"), std::string::npos);  // whole ids only
    EXPECT_NE(table.find("name=\"PUBURL\" value=\"true\" >"), std::string::npos);
    EXPECT_EQ(table.find("PRIV"), std::string::npos);
    EXPECT_EQ(table.find("MINE"), std::string::npos);  // own calendars are not offered
    const std::string other = RunMember("GetSubscribeCalendars", {"Acme", "", "CLU2", "", "English"});
    // Team A belongs to CLU2, so it is not offered to CLU2.
    EXPECT_EQ(other.find("Team A"), std::string::npos);
    EXPECT_EQ(other.find("O&#39;Neil"), std::string::npos);  // MINE is private
}

}  // namespace
