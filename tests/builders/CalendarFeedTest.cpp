// The calendar screen's members through the call frame: the event feed of own and subscribed calendars for a
// range, the external feed sources, the update after a drag, and the fixed members. Two users: CALU1 (own calendars,
// subscriptions) and CALU2 (public calendars with and without ALLOWMODS, one private, one inactive).
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using nlohmann::json;
using pageengine::RunMember;
using pageenginetest::SelectText;

// Turns a platform date into whole seconds for the feed's range: the day value less 25569, times
// 86400, rounded with llround so that a floating-point fraction just under a whole second does not
// cut the result down to the second before.
long long Unix(int year, int month, int day, int hour = 0, int minute = 0)
{
    return std::llround((platform::EncodeDateTime(year, month, day, hour, minute, 0, 0) - 25569) * 86400);
}

class CalendarFeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed "now" keeps the empty-range feed, which is measured from now, the same on every
        // run.
        platform::SetNowForTests([] { return platform::EncodeDateTime(2030, 1, 15, 12, 0, 0, 0); });
        // CALU1's subscriptions are calendar ids joined by '-'. AB is listed but the calendar A is
        // not, so NOT_AB shows only if the ids are matched as parts of the text rather than whole.
        Exec("INSERT INTO USERS (USERID, USERNAME, SUBSCRIBED) VALUES ('CALU1', 'one', "
             "'PUB0-PUB1-PRIV-OFF2-AB-')");
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('CALU2', 'two')");
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, NAME, SURNAME) VALUES ('CT1', 'Jo', 'Doe')");
        struct TCal {
            const char *calid, *user;
            int active, isPublic, allowMods;
            const char* url;
        };
        // Columns are calendar id, owner, ACTIVE, PUBLIC, ALLOWMODS and URL. Only URL1 is an
        // active own calendar with a URL; its quote and '&' exercise the escaping in
        // GetGoogleCalendars.
        const TCal cals[] = {{"OWN", "CALU1", 1, 0, 0, ""},
                             {"OWNOFF", "CALU1", 0, 0, 0, ""},
                             {"PUB0", "CALU2", 1, 1, 0, ""},
                             {"PUB1", "CALU2", 1, 1, 1, ""},
                             {"PRIV", "CALU2", 1, 0, 1, ""},
                             {"OFF2", "CALU2", 0, 1, 1, ""},
                             {"A", "CALU2", 1, 1, 1, ""},
                             {"URL1", "CALU1", 1, 0, 0, "https://cal.example/x?a=1&b=\"2\""},
                             {"URL2", "CALU2", 0, 0, 0, "https://cal.example/off"}};
        // The flags are whole numbers written into the SQL, while the texts are bound. Every
        // calendar gets the colour ' #00ff99 ' with spaces, which the feed trims and the source
        // list rejects.
        for (const TCal& c : cals)
            Exec("INSERT INTO RESOURCE (CALID, USERID, RESNAME, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS, URL) VALUES "
                 "(?, ?, 'cal', ' #00ff99 ', " +
                     std::to_string(c.active) + ", " + std::to_string(c.isPublic) + ", " + std::to_string(c.allowMods) +
                     ", ?)",
                 {c.calid, c.user, c.url});
    }
    // Puts the clock back so that later tests see real time.
    void TearDown() override { platform::ResetNow(); }

    void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(m_root.SiteDatabase(), sql, values);
    }
    // Empty calid and contact become NULL through NULLIF. MESS holds CR LF so the feed's
    // conversion to "<br>" can be checked, and each event carries a popup reminder.
    void Event(const std::string& id, const std::string& calid, const std::string& start, const std::string& finish,
               const std::string& caption = "ev", const std::string& contact = "", const std::string& user = "CALU1")
    {
        Exec("INSERT INTO EVENTS (EVENTID, CALID, USERID, FSTART, FINISH, CAPTION, UNIQUE_ID, ALLDAY, MESS, REMPOPUP, "
             "REMPOPMIN, REMEMAIL, REMEMLMIN) VALUES (?, NULLIF(?, ''), ?, ?, ?, ?, NULLIF(?, ''), 0, "
             "'line1' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'line2', 1, 10, 0, 10)",
             {id, calid, user, start, finish, caption, contact});
    }
    // The range start and end go in the third and fourth arguments and the user in the sixth; the
    // other arguments are left empty or fixed.
    std::string Feed(const std::string& start, const std::string& end, const std::string& user = "CALU1")
    {
        return RunMember("LoadJSONEventsData", {"Acme", "", start, end, "", user, "English", ""});
    }
    // The day and minute offsets are texts, so that non-numeric input reaches the member.
    std::string Update(const std::string& id, const std::string& days, const std::string& minutes,
                       const std::string& action, const std::string& user = "CALU1")
    {
        return RunMember("updateCalendar", {"Acme", id, "new title", days, minutes, "", action, user, "English"});
    }
    std::string Value(const std::string& sql, const std::string& param)
    {
        return SelectText(m_root.SiteDatabase(), sql, param);
    }

    pageenginetest::TSiteRoot m_root;
};

TEST_F(CalendarFeedTest, FeedOfOwnAndSubscribedCalendarsInTheRange)
{
    // The caption holds a quote and a closing script tag to test escaping; CT1's name and surname
    // should come back as the contact.
    Event("AT_START", "OWN", "2030-01-01 00:00:00", "2030-01-01 01:00:00", "Say \"hi\" </script>", "CT1");
    // AT_END starts exactly at the range end and is included, while BEFORE starts before the range
    // start and is left out although it runs into the range. The range therefore tests the start
    // time, inclusive at both ends.
    Event("AT_END", "OWN", "2030-01-31 00:00:00", "2030-01-31 01:00:00");
    Event("BEFORE", "OWN", "2029-12-31 23:00:00", "2030-01-02 00:00:00");
    // The own calendar OWNOFF is inactive, so its event must not show.
    Event("OWN_OFF", "OWNOFF", "2030-01-10 10:00:00", "2030-01-10 11:00:00");
    Event("P0", "PUB0", "2030-01-10 10:00:00", "2030-01-10 11:00:00", "ev", "", "CALU2");
    Event("P1", "PUB1", "2030-01-11 10:00:00", "2030-01-11 11:00:00", "ev", "", "CALU2");
    // PRIV is subscribed but not public and OFF2 is public but inactive, so both are left out.
    Event("PRIVATE", "PRIV", "2030-01-12 10:00:00", "2030-01-12 11:00:00", "ev", "", "CALU2");
    Event("OFF", "OFF2", "2030-01-12 10:00:00", "2030-01-12 11:00:00", "ev", "", "CALU2");
    Event("NOT_AB", "A", "2030-01-12 10:00:00", "2030-01-12 11:00:00", "ev", "", "CALU2");

    const std::string text = Feed(std::to_string(Unix(2030, 1, 1)), std::to_string(Unix(2030, 1, 31)));
    // The member's text ends in '\r'; json::parse skips it as trailing whitespace.
    ASSERT_EQ(text.back(), '\r');
    const json feed = json::parse(text);
    std::vector<std::string> ids;
    for (const json& e : feed) ids.push_back(e["EventsID"]);
    // The expected order puts the own calendar's events ahead of the subscribed ones.
    EXPECT_EQ(ids, (std::vector<std::string>{"AT_START", "AT_END", "P0", "P1"}));
    const json& first = feed[0];
    EXPECT_EQ(first["start"], "2030-01-01T00:00:00");
    EXPECT_EQ(first["end"], "2030-01-01T01:00:00");
    EXPECT_EQ(first["allDay"], false);
    EXPECT_EQ(first["editable"], true);
    EXPECT_EQ(first["backgroundColor"], "#00ff99");
    EXPECT_EQ(first["title"], "Say \"hi\" </script>");
    // The parsed title holds "</script>" while the raw text does not, so the feed escapes some
    // character of it inside the JSON string.
    EXPECT_EQ(text.find("</script>"), std::string::npos);
    EXPECT_EQ(first["contact"], "Jo Doe");
    EXPECT_EQ(first["description"], "line1<br>line2");
    // An event without a contact gives name and surname joined by a space, both empty.
    EXPECT_EQ(feed[1]["contact"], " ");
    EXPECT_EQ(feed[2]["editable"], false);  // ALLOWMODS 0
    EXPECT_EQ(feed[3]["editable"], true);   // ALLOWMODS 1

    // An empty calStart covers 3000 days either side of now; unknown users and empty ranges give "[]".
    EXPECT_EQ(json::parse(Feed("", "")).size(), 5u);
    EXPECT_EQ(Feed("", "", "NOSUCH"), "[]\r");
    EXPECT_EQ(Feed(std::to_string(Unix(2031, 1, 1)), std::to_string(Unix(2031, 2, 1))), "[]\r");
    // A given start with an empty or non-numeric end is an error, not an empty feed.
    for (const char* end : {"", "x", "12x"}) {
        SCOPED_TRACE(end);
        EXPECT_THROW(Feed(std::to_string(Unix(2030, 1, 1)), end), platform::EComError);
    }
    // LoadEventsSources takes the user in the fifth argument and gives the same text as the feed
    // over the default range.
    EXPECT_EQ(RunMember("LoadEventsSources", {"Acme", "", "", "", "CALU1", "English", ""}), Feed("", ""));
}

TEST_F(CalendarFeedTest, UpdatesMoveResizeDeleteAndAdd)
{
    Event("E1", "OWN", "2030-01-10 10:00:00", "2030-01-10 11:00:00");
    Event("E0", "PUB0", "2030-01-10 10:00:00", "2030-01-10 11:00:00", "ev", "", "CALU2");
    Event("EP1", "PUB1", "2030-01-10 10:00:00", "2030-01-10 11:00:00", "ev", "", "CALU2");
    // Casting to varchar shows each timestamp with four fractional digits, as the expected strings
    // are written.
    auto times = [&](const std::string& id) {
        return Value("select cast(FSTART as varchar(30)) || ' ' || cast(FINISH as varchar(30)) from EVENTS where "
                     "EVENTID = ?",
                     id);
    };

    // A resize adds the minutes to the finish only (11:00 + 30 = 11:30). The title passed to
    // Update replaces the caption on any change.
    EXPECT_EQ(Update("E1", "0", "30", "Resized"), "E1|Modified");
    EXPECT_EQ(times("E1"), "2030-01-10 10:00:00.0000 2030-01-10 11:30:00.0000");
    EXPECT_EQ(Value("select CAPTION from EVENTS where EVENTID = ?", "E1"), "new title");
    // A move shifts both ends by 1 day and -60 minutes: 10:00 on the 10th becomes 09:00 on the
    // 11th, and 11:30 becomes 10:30.
    EXPECT_EQ(Update("E1", "1", "-60", "Moved"), "E1|Modified");
    EXPECT_EQ(times("E1"), "2030-01-11 09:00:00.0000 2030-01-11 10:30:00.0000");
    // The event's reminder row follows the move.
    EXPECT_EQ(Value("select count(*) from REMINDERS where LOCALID = ?", "E1"), "1");

    EXPECT_EQ(Update("E0", "1", "0", "Moved"), "Error");  // another user's calendar without ALLOWMODS
    EXPECT_EQ(times("E0"), "2030-01-10 10:00:00.0000 2030-01-10 11:00:00.0000");
    // CALU1 subscribes to PUB1, whose ALLOWMODS is 1, so the change is allowed.
    EXPECT_EQ(Update("EP1", "1", "0", "Moved"), "EP1|Modified");
    EXPECT_EQ(Update("E1", "1", "0", "Moved", "NOSUCH"), "Error");
    // The offsets must be whole numbers: "x" and "1.5" raise instead of returning "Error".
    EXPECT_THROW(Update("E1", "x", "0", "Moved"), platform::EComError);
    EXPECT_THROW(Update("E1", "0", "1.5", "Moved"), platform::EComError);

    const std::string before = Value("select count(*) from EVENTS", "");
    // An id that looks like an SQL condition is treated as a plain id that matches nothing, and
    // the count before and after shows that no row was removed.
    EXPECT_EQ(Update("1 OR 1=1", "0", "0", "Delete"), "Error");
    EXPECT_EQ(Update("NOSUCH", "0", "0", "Delete"), "Error");
    EXPECT_EQ(Value("select count(*) from EVENTS", ""), before);
    EXPECT_EQ(Update("E1", "0", "0", "Delete"), "E1|Deleted");
    EXPECT_EQ(Value("select count(*) from EVENTS where EVENTID = ?", "E1"), "0");

    // A move or resize of an event that is not there is an error and makes no event.
    const std::string beforeMoves = Value("select count(*) from EVENTS", "");
    for (const char* action : {"Moved", "Resized"}) {
        try {
            Update("NOSUCH", "1", "0", action);
            ADD_FAILURE() << action << ": no error";
        } catch (const platform::EComError& e) {
            // Both actions raise the same code and text, which names the missing id.
            EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG) << action;
            EXPECT_EQ(e.Description(), "id: there is no event 'NOSUCH' to change") << action;
        }
    }
    const std::string afterMoves = Value("select count(*) from EVENTS", "");
    EXPECT_EQ(afterMoves, beforeMoves);

    // A drop makes a new event, in the user's default calendar so that the calendar shows it.
    const std::string added = Update("DROPPED", "0", "0", "Dropped");
    // The reply is "<key>|Added", where the key is the new event's id and need not be the id that
    // was sent.
    ASSERT_NE(added.find("|Added"), std::string::npos);
    const std::string key = added.substr(0, added.find('|'));
    EXPECT_EQ(Value("select count(*) from EVENTS where EVENTID = ?", key), "1");
    EXPECT_EQ(std::stoi(Value("select count(*) from EVENTS", "")), std::stoi(afterMoves) + 1);
    // The CALID value comes back padded, so it is trimmed before it is compared and reused.
    const std::string calid = platform::Trim(Value("select CALID from EVENTS where EVENTID = ?", key));
    EXPECT_FALSE(calid.empty());
    EXPECT_EQ(platform::Trim(Value("select USERID from RESOURCE where CALID = ?", calid)), "CALU1");
}

TEST_F(CalendarFeedTest, SourcesAndFixedMembers)
{
    const std::string sources = RunMember("GetGoogleCalendars", {"Acme", "", "CALU1", "", "", "English"});
    EXPECT_EQ(sources, "\r{\rurl: \"https://cal.example/x?a=1\\u0026b=\\\"2\\\"\",\rignoreTimezone: \"true\",\r"
                       "color: \"\",\rtextColor: \"black\"\r},\r");  // " #00ff99 " as stored is no colour
    EXPECT_EQ(RunMember("GetGoogleCalendars", {"Acme", "", "CALU2", "", "", "English"}), "");  // only inactive

    // An unknown site gives an empty text rather than an error.
    EXPECT_EQ(RunMember("LoadEventsJSONPage", {"NoSuchSite", "", "", "", "", "", "", "", "", ""}), "");
    // The size arguments "999" and "abc" do not change the answer: the page size 10 and the record
    // count 20 are fixed, and the record list is empty.
    const json small = json::parse(RunMember("LoadEventsJSONPageSmall", {"Acme", "", "", "999", "abc", "", ""}));
    EXPECT_EQ(small["pageSize"], 10);
    EXPECT_EQ(small["recordsReturned"], 20);
    EXPECT_TRUE(small["records"].empty());
    const std::string events = RunMember("LoadDraggableEvents", {"Acme", "", "English"});
    const std::string contacts = RunMember("LoadDraggableContacts", {"Acme", "", "English"});
    // rfind(..., 0) tests that the draggable-events text begins with the external-events div.
    EXPECT_EQ(events.rfind("<div id=\"external-events\">", 0), 0u);
    EXPECT_NE(events, contacts);
    EXPECT_NE(RunMember("GetCalendarItems", {"Acme", "", "English", ""}).find("<ResultSet"), std::string::npos);
}

}  // namespace
