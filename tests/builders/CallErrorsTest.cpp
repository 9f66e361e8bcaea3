// What a caller is told when a member cannot take a value: the parameter and what it takes (E_INVALIDARG, which a
// host answers with 400), or what the database refused in the user's words, never the engine's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;

// Fixture for both tests: each test gets its own TSiteRoot, and SetUp and TearDown fix and then
// release the clock around it.
class CallErrorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pins the current time at 2026-02-10 12:00, so any member that reads it sees the same
        // moment in every run.
        platform::SetNowForTests([] { return platform::EncodeDateTime(2026, 2, 10, 12, 0, 0, 0); });
    }
    // Gives the real clock back after each test, so a later test never sees the pinned time.
    void TearDown() override { platform::ResetNow(); }

    pageenginetest::TSiteRoot m_root;
};

TEST_F(CallErrorsTest, ValuesAMemberCannotReadNameTheParameterAndWhatItTakes)
{
    // One refused call: the member's name, its arguments in the order RunMember passes them, and
    // the exact description expected back.
    struct TCase {
        const char* member;
        std::vector<std::string> args;
        std::string description;
    };
    // The day cases show two wordings. A value that is not a number, or lies outside 1 to 31, gets
    // the general range. A number within 1 to 31 is checked against its month instead: 31 in
    // 2026-2 fails because February 2026 has 28 days, and the text says so.
    const TCase cases[] = {
        {"GetYear", {"Acme", "abc", "", "English", "", ""}, "Year takes a year from 1 to 9999, not 'abc'"},
        {"GetYear", {"Acme", "0", "", "English", "", ""}, "Year takes a year from 1 to 9999, not '0'"},
        {"GetMonth", {"Acme", "2026", "13", "", "English", "", ""}, "Month takes a month from 1 to 12, not '13'"},
        {"GetMonth", {"Acme", "2026", "x", "", "English", "", ""}, "Month takes a month from 1 to 12, not 'x'"},
        {"GetYearMonthVertical",
         {"Acme", "20x6", "2", "", "English", "", ""},
         "Year takes a year from 1 to 9999, not '20x6'"},
        {"GetWeek",
         {"Acme", "2026", "2", "31", "", "English", "", ""},
         "Day takes a day of the month, and 2026-2 has 28, not 31"},
        {"GetDay",
         {"Acme", "2026", "2", "1st", "", "English", "", ""},
         "Day takes a day of the month from 1 to 31, not '1st'"},
        {"GetDay",
         {"Acme", "2026", "2", "32", "", "English", "", ""},
         "Day takes a day of the month from 1 to 31, not '32'"},
        {"updateCalendar",
         {"Acme", "E1", "t", "two", "0", "", "Moved", "admin", "English"},
         "dayDelta takes a whole number of days, not 'two'"},
        {"updateCalendar",
         {"Acme", "E1", "t", "0", "1.5", "", "Moved", "admin", "English"},
         "minuteDelta takes a whole number of minutes, not '1.5'"},
        {"LoadJSONEventsData",
         {"Acme", "", "yesterday", "1767225600", "", "admin", "English", ""},
         "calStart takes a time in whole seconds since 1970-01-01, not 'yesterday'"},
        {"LoadJSONEventsData",
         {"Acme", "", "1767225600", "", "", "admin", "English", ""},
         "calEnd takes a time in whole seconds since 1970-01-01, not ''"},
    };
    // The trace names the member and the expected text, so a failed expectation points at its own
    // case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.description);
        try {
            // Returning at all counts as a failure. The loop then goes on to the next case. Any
            // exception other than EComError escapes the loop and fails the test.
            RunMember(c.member, c.args);
            ADD_FAILURE() << "answered";
        } catch (const platform::EComError& e) {
            EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG);
            EXPECT_EQ(e.Description(), c.description);
        }
    }
}

// A value the database refuses is said in the user's words; the engine's text goes to the log only.
TEST_F(CallErrorsTest, DatabaseRefusalsInTheUsersWords)
{
    // Each call adds value to the list "cities" through GetUpdateMaintain. The list starts without
    // Zyzzyva, so only the first call may store it.
    auto store = [](const std::string& value) {
        return RunMember("GetUpdateMaintain", {"Acme", "", "cities", "New", "", value, "", "English"});
    };
    EXPECT_EQ(store("Zyzzyva"), "New value = Zyzzyva");
    try {
        store("Zyzzyva");
        ADD_FAILURE() << "a second Zyzzyva";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG);
        // The refusal names the parameter TheNewValue and the list, not the database's constraint.
        EXPECT_EQ(e.Description(), "TheNewValue: 'Zyzzyva' is in the list of cities already");
    }

    // Each exception here is built in memory, with an engine message, a state and an engine code.
    // ToComError must map it to its HRESULT and description. For the unique-key and unknown-table
    // cases the engine text is left out. For the concurrency and lost-connection cases it follows
    // in parentheses.
    const struct {
        std::exception_ptr error;
        platform::HRESULT code;
        std::string description;
    } failures[] = {
        {std::make_exception_ptr(db::EUniqueViolation("violation of PRIMARY or UNIQUE KEY constraint \"PK_X\" on table "
                                                      "\"X\"",
                                                      "23000", 335544665)),
         platform::E_UNEXPECTED, "The record was not saved: another record has the same key or value"},
        {std::make_exception_ptr(
             db::EUpdateConflict("deadlock; update conflicts with concurrent update", "40001", 335544336)),
         platform::DB_E_CONCURRENCYVIOLATION,
         "changed by someone else, try again (deadlock; update conflicts with concurrent update)"},
        {std::make_exception_ptr(db::ELostConnection("Database server db1 (user SYSDBA, database x.fdb): connection "
                                                     "shutdown",
                                                     "08006", 335544856)),
         platform::RPC_E_SERVER_UNAVAILABLE,
         "the database server is not available (Database server db1 (user SYSDBA, database x.fdb): connection "
         "shutdown)"},
        {std::make_exception_ptr(
             db::EDatabaseError("Dynamic SQL Error; SQL error code = -204; Table unknown; X", "42S02", 335544569)),
         platform::E_UNEXPECTED, "The database refused the call; the server's log has the details"},
    };
    for (const auto& f : failures) {
        // ToComError takes an exception_ptr, so the mapping is checked without running a member or
        // opening the database.
        const platform::EComError e = pageengine::ToComError(f.error);
        // The expected description is streamed here so a wrong code shows which case it belongs
        // to.
        EXPECT_EQ(e.ErrorCode(), f.code) << f.description;
        EXPECT_EQ(e.Description(), f.description);
    }
}

}  // namespace
