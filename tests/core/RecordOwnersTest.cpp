// Whose records a caller reaches (core/RecordOwners.h), on a site of its own: ann (bob reports to ann, dan to bob),
// bob, carol (no team with them), eve (in a team with carol), the administrator, and a user who sees all users.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Caller.h"
#include "core/RecordOwners.h"
#include "platform/ComError.h"
#include "tests/core/RecordsFixture.h"

namespace {

using recordstest::TRecordsTest;
using V = std::vector<std::string>;

// Fixture on top of the shared records fixture, adding the users, team, contacts and order
// described above. The extra user annie has an id that contains ann's and a REPORTSTO of 'bo' that
// names no user, so a match on part of an id would show up in the cases below.
class RecordOwnersTest : public TRecordsTest {
protected:
    void SetUp() override
    {
        TRecordsTest::SetUp();
        for (const char* row : {"('ann', 'ann', NULL)", "('bob', 'bob', 'ann')", "('dan', 'dan', 'bob')",
                                "('carol', 'carol', NULL)", "('eve', 'eve', NULL)", "('annie', 'annie', 'bo')"})
            Exec(std::string("INSERT INTO USERS (USERID, USERNAME, REPORTSTO) VALUES ") + row);
        // The team's USERS column lists one id per line, split by a CR LF pair, and eve's id is
        // padded with blanks that the lookup has to trim to match eve.
        Exec("INSERT INTO TEAMS (TEAMID, TEAM, USERS) VALUES ('t1', 'Support', 'carol' || ASCII_CHAR(13) || "
             "ASCII_CHAR(10) || ' eve ')");
        // One contact per user, plus c-shared owned by five blanks and c-null owned by no one; the
        // cases below expect both to be open to every user.
        for (const char* row : {"('c-ann', 'ann')", "('c-bob', 'bob')", "('c-dan', 'dan')", "('c-eve', 'eve')",
                                "('c-shared', '     ')", "('c-null', NULL)"})
            Exec(std::string("INSERT INTO ADDRBOOK (UNIQUE_ID, USERID) VALUES ") + row);
        // bob's order and an item on it, so the item's owner can only be reached through its
        // OUNIQUE_ID.
        Exec("INSERT INTO ORDERS (OUNIQUE_ID, USERID) VALUES ('o-bob', 'bob')");
        Exec("INSERT INTO ITEMS (UNIQITEMID, OUNIQUE_ID) VALUES ('i-bob', 'o-bob')");
    }

    // A plain user caller whose first argument is "s-" plus the id; its two false flags are the
    // ones the cases below set to make an administrator and a caller who sees all users.
    static core::TCaller User(const std::string& id) { return core::TCaller::User("s-" + id, id, false, {}, false); }
};

TEST_F(RecordOwnersTest, TheVisibleSetIsTheReportingChainThenTheTeams)
{
    // Each list starts with the user itself, then follows reports downward (ann, then bob, then
    // bob's report dan), then adds team members.
    EXPECT_EQ(core::VisibleUsers(*dm, "ann"), (V{"ann", "bob", "dan"}));
    EXPECT_EQ(core::VisibleUsers(*dm, "bob"), (V{"bob", "dan"}));
    EXPECT_EQ(core::VisibleUsers(*dm, "carol"), (V{"carol", "eve"}));  // blanks around a team line dropped
    EXPECT_EQ(core::VisibleUsers(*dm, "dan"), (V{"dan"}));
    // A cycle ends.
    Exec("UPDATE USERS SET REPORTSTO = 'dan' WHERE USERID = 'ann'");
    // Now ann reports to dan, so the walk from bob goes bob, dan, ann and would come back to bob;
    // each user is listed once and the walk stops.
    EXPECT_EQ(core::VisibleUsers(*dm, "bob"), (V{"bob", "dan", "ann"}));
}

TEST_F(RecordOwnersTest, ARecordIsReachedByThoseWhoMaySeeItsOwner)
{
    // One caller and one contact key per case; allowed holds for both a read and a write.
    struct TCase {
        const char* who;
        core::TCaller caller;
        const char* key;
        bool allowed;
    };
    const TCase cases[] = {
        {"own", User("bob"), "c-bob", true},
        {"a report", User("ann"), "c-bob", true},
        {"a report's report", User("ann"), "c-dan", true},
        {"the superior", User("bob"), "c-ann", false},
        {"no team, no chain", User("carol"), "c-ann", false},
        {"a team member", User("carol"), "c-eve", true},
        {"a team member's colleague", User("eve"), "c-bob", false},
        {"an id that holds another", User("annie"), "c-ann", false},
        {"shared (five blanks)", User("carol"), "c-shared", true},
        {"shared (no owner)", User("carol"), "c-null", true},
        {"administrator", core::TCaller::User("s-x", "x", true, {}, false), "c-ann", true},
        {"all users", core::TCaller::User("s-y", "y", false, {}, true), "c-ann", true},
        {"the system", core::TCaller::System(), "c-ann", true},
        {"a contact, its own row", core::TCaller::Contact("s-c", "c-dan"), "c-dan", true},
        {"a contact, another row", core::TCaller::Contact("s-c", "c-dan"), "c-shared", false},
    };
    for (const TCase& c : cases) {
        dm->Caller = c.caller;
        for (const core::TRecordUse use : {core::TRecordUse::Read, core::TRecordUse::Write}) {
            if (c.allowed) {
                EXPECT_TRUE(core::RequireRecordVisible(*dm, "ADDRBOOK", c.key, use)) << c.who;
            } else {
                try {
                    core::RequireRecordVisible(*dm, "ADDRBOOK", c.key, use);
                    ADD_FAILURE() << c.who << ": allowed";
                } catch (const core::EAccessDenied& e) {
                    EXPECT_EQ(e.Kind(), core::EAccessDenied::TKind::NoRight) << c.who;
                    // A refused user's message must name ALLUSERACC; only a contact caller's
                    // refusal may leave it out.
                    const bool saysHow = std::string(e.what()).find("ALLUSERACC") != std::string::npos;
                    EXPECT_TRUE(c.caller.IsContact() || saysHow) << e.what();
                }
            }
        }
    }
    // An item belongs to its order's owner; CUSTOMER is the contacts' table.
    dm->Caller = User("carol");
    // carol's team does not include bob, so bob's item, whose owner comes from order o-bob, and
    // bob's contact under the lower-case name customer are both refused.
    EXPECT_THROW(core::RequireRecordVisible(*dm, "ITEMS", "i-bob"), core::EAccessDenied);
    EXPECT_THROW(core::RequireRecordVisible(*dm, "customer", "c-bob"), core::EAccessDenied);
    dm->Caller = User("ann");
    // ann reaches the same item and may write the order, since bob reports to ann.
    EXPECT_TRUE(core::RequireRecordVisible(*dm, "ITEMS", "i-bob"));
    EXPECT_TRUE(core::RequireRecordVisible(*dm, "ORDERS", "o-bob", core::TRecordUse::Write));
}

TEST_F(RecordOwnersTest, AnUnknownKeyIsNotFoundForAReadAndRefusedForAWrite)
{
    dm->Caller = User("carol");
    // For a read, an unknown key, even an empty one, returns false rather than throwing.
    EXPECT_FALSE(core::RequireRecordVisible(*dm, "TASKPAD", "no-such-task"));
    EXPECT_FALSE(core::RequireRecordVisible(*dm, "TASKPAD", ""));
    try {
        // The same unknown key for a write throws EComError with E_INVALIDARG instead of returning
        // false.
        core::RequireRecordVisible(*dm, "TASKPAD", "no-such-task", core::TRecordUse::Write);
        ADD_FAILURE() << "an unknown key was let through for a write";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG);
    }
    // A table without an owner is no table of this check.
    EXPECT_THROW(core::RequireRecordVisible(*dm, "PRODUCTS", "p1"), std::invalid_argument);
    // A table name with more text after it is refused in the same way as a table without an owner.
    EXPECT_THROW(core::RequireRecordVisible(*dm, "USERS; DROP", "p1"), std::invalid_argument);
}

TEST_F(RecordOwnersTest, CalendarsAreChangedByTheirOwnerOrWhenTheyAllowIt)
{
    // ALLOWMODS 0 keeps cal-bob closed to others' changes, while ALLOWMODS 1 opens cal-open to any
    // user; one event sits in each.
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS) VALUES ('cal-bob', 'bob', 0)");
    Exec("INSERT INTO RESOURCE (CALID, USERID, ALLOWMODS) VALUES ('cal-open', 'bob', 1)");
    Exec("INSERT INTO EVENTS (EVENTID, USERID, CALID) VALUES ('e-bob', 'bob', 'cal-bob')");
    Exec("INSERT INTO EVENTS (EVENTID, USERID, CALID) VALUES ('e-open', 'bob', 'cal-open')");
    using U = core::TRecordUse;
    struct TCase {
        const char* who;
        const char* table;
        const char* key;
        U use;
        bool allowed;
    };
    // ann may read bob's closed calendar but not change it, though she may change bob's event in
    // it; carol, outside bob's chain, cannot even read it, yet may change the open calendar and
    // its event.
    const TCase cases[] = {
        {"bob", "RESOURCE", "cal-bob", U::Write, true},    {"ann", "RESOURCE", "cal-bob", U::Read, true},
        {"ann", "RESOURCE", "cal-bob", U::Write, false},   {"carol", "RESOURCE", "cal-bob", U::Read, false},
        {"carol", "RESOURCE", "cal-open", U::Write, true}, {"carol", "EVENTS", "e-bob", U::Write, false},
        {"carol", "EVENTS", "e-open", U::Write, true},     {"ann", "EVENTS", "e-bob", U::Write, true},
    };
    for (const TCase& c : cases) {
        dm->Caller = User(c.who);
        if (c.allowed)
            EXPECT_TRUE(core::RequireRecordVisible(*dm, c.table, c.key, c.use)) << c.who << " " << c.key;
        else
            EXPECT_THROW(core::RequireRecordVisible(*dm, c.table, c.key, c.use), core::EAccessDenied)
                << c.who << " " << c.key;
    }
}

}  // namespace
