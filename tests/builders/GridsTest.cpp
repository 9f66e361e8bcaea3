// The JSON grids through the call frame on a data root made from db/: paging, sort and search with hostile
// values, the key lists of the record kinds, the replies after New and Edit, and the single-table pages. Rows of
// the tests belong to the user GRIDU, so the demo rows of the root do not count.
#include <gtest/gtest.h>

#include <map>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "builders/uLoadGrids.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/DataRoot.h"
#include "tests/support/StatementCount.h"

namespace {

using nlohmann::json;
using pageengine::RunMember;

constexpr const char* kUser = "GRIDU";

class GridsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('GRIDU', 'griduser')");
        // 45 tasks with one due date: the key alone orders them.
        for (int i = 0; i < 45; ++i)
            Exec("INSERT INTO TASKPAD (TASK_ID, USERID, SUBJECT, DUEDATE, STATUS, COMPLETED) VALUES (?, 'GRIDU', ?, "
                 "'2030-01-01 10:00:00', ?, 0)",
                 {"T" + std::to_string(100 + i), "Task " + std::to_string(i), i < 5 ? "Completed" : "Open"});
        const char* contacts[][4] = {{"C1", "Smith", "Lead", "Mr"},
                                     {"C2", "smythe", "Customer", ""},
                                     {"C3", "O'Brien", "Lead", "Ms"},
                                     {"C4", "100%", "Contact", ""},
                                     {"C5", "Jones", "Lead", ""}};
        for (auto& c : contacts)
            Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, NAME, IDSTATUS, MR_MS, COMPANY, USERID, EMAILBASIC) "
                 "VALUES (?, ?, 'Ann', ?, ?, 'Co ' || ?, 'GRIDU', 'a@example.com')",
                 {c[0], c[1], c[2], c[3], c[0]});
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES ('OTHER1', 'Smith', 'Lead', 'X')");
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }

    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }

    struct TArgs {
        explicit TArgs(std::string word) : table(std::move(word)) {}
        std::string table, sortOn, sortValue, sortDirection, pageStart, rowsPerPage, uniqueId, localId, operation;
        std::string users = kUser, status, ouniqueId, contactType;
    };
    static std::string Grid(const TArgs& a)
    {
        return RunMember("LoadJSONPage", {"Acme", a.sortOn, a.sortValue, a.sortDirection, a.pageStart, a.rowsPerPage,
                                          a.uniqueId, "", a.localId, a.operation, a.table, a.users, a.status, "", "",
                                          a.ouniqueId, "English", a.contactType});
    }
    static json GridJson(const TArgs& a) { return json::parse(Grid(a)); }

    static std::vector<std::string> Column(const json& page, const std::string& key)
    {
        std::vector<std::string> values;
        for (const json& record : page["records"]) values.push_back(record[key]);
        return values;
    }

    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* GridsTest::s_root = nullptr;

TEST_F(GridsTest, PagingCountsAndCutsInTheDatabase)
{
    struct TCase {
        const char *rows, *start;
        std::size_t records;
        int recordsReturned;
    };
    const TCase cases[] = {
        {"abc", "", 20, 20},
        {"20", "40", 5, 20},
        {"20", "45", 0, 20},
        {"20", "50", 0, 20},
        {"20", "-5", 20, 20},
        {"0", "0", 0, 0},
        {"7", "x", 7, 7},
        // The last rows on a page that is not full, or just full, or all of them on the first page.
        {"50", "0", 45, 50},
        {"20", "25", 20, 20},
        {"44", "1", 44, 44},
        {"20", "44", 1, 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.rows) + "/" + c.start);
        TArgs args{"tasks"};
        args.rowsPerPage = c.rows;
        args.pageStart = c.start;
        args.status = "All";
        const json page = GridJson(args);
        EXPECT_EQ(page["records"].size(), c.records);
        EXPECT_EQ(page["totalRecords"], 45);  // the true count, also past the end
        EXPECT_EQ(page["recordsReturned"], c.recordsReturned);
        EXPECT_EQ(page["pageSize"], c.recordsReturned);
        EXPECT_EQ(page["startIndex"], 0);
        EXPECT_TRUE(page["sort"].is_null());
    }

    // Pages of equal due dates still cut the result into distinct rows.
    std::set<std::string> seen;
    for (int start = 0; start < 45; start += 10) {
        TArgs args{"task"};
        args.rowsPerPage = "10";
        args.pageStart = std::to_string(start);
        args.status = "All";
        for (const std::string& id : Column(GridJson(args), "task_id")) seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 45u);

    // Status: empty leaves out completed tasks, a value selects it.
    TArgs open{"tasks"};
    EXPECT_EQ(GridJson(open)["totalRecords"], 40);
    open.status = "Completed";
    EXPECT_EQ(GridJson(open)["totalRecords"], 5);

    // An empty result (no user) is still a page.
    TArgs nobody{"tasks"};
    nobody.users = "";
    const std::string text = Grid(nobody);
    EXPECT_EQ(text, "{\"recordsReturned\":20,\r\n\"totalRecords\":0,\r\n\"startIndex\":0,\r\n\"sort\":null,\r\n"
                    "\"dir\":\"asc\",\r\n\"pageSize\":20,\r\n\"records\":[\r\n]\r\n}\r\n");
}

TEST_F(GridsTest, AddressBookSearchAndSortHoldHostileValuesOff)
{
    TArgs args{"addrbook"};
    args.sortOn = "surname";
    args.sortValue = "sm";
    EXPECT_EQ(Column(GridJson(args), "surname"), (std::vector<std::string>{"Smith", "smythe"}));
    args.sortDirection = "desc";
    EXPECT_EQ(Column(GridJson(args), "surname"), (std::vector<std::string>{"smythe", "Smith"}));
    args.sortDirection = "";
    args.contactType = "Leads";
    EXPECT_EQ(Column(GridJson(args), "unique_id"), (std::vector<std::string>{"C1"}));  // not OTHER1's Smith

    // Search values are literal prefixes.
    const std::pair<const char*, std::vector<std::string>> searches[] = {
        {"o'b", {"C3"}}, {"100%", {"C4"}},     {"%", {}},
        {"_", {}},       {"x' OR '1'='1", {}}, {"*", {"C4", "C5", "C3", "C1", "C2"}},
    };
    for (const auto& [value, ids] : searches) {
        SCOPED_TRACE(value);
        TArgs search{"addrbook"};
        search.sortOn = "SURNAME";
        search.sortValue = value;
        EXPECT_EQ(Column(GridJson(search), "unique_id"), ids);
    }

    // Sort columns and directions outside the table's are refused.
    for (const char* column : {"surname; drop table ADDRBOOK", "SURNAME DESC", "MEMO1", "nosuch", "1"}) {
        SCOPED_TRACE(column);
        TArgs bad{"addrbook"};
        bad.sortOn = column;
        EXPECT_THROW(Grid(bad), platform::EComError);
    }
    for (const char* direction : {"DESC; --", "up"}) {
        TArgs bad{"addrbook"};
        bad.sortOn = "surname";
        bad.sortDirection = direction;
        EXPECT_THROW(Grid(bad), platform::EComError);
    }

    // No SortOn: the one contact of Unique_ID.
    TArgs one{"customer"};
    one.uniqueId = "C3";
    const json page = GridJson(one);
    ASSERT_EQ(page["records"].size(), 1u);
    EXPECT_EQ(page["records"][0]["surname"], "O'Brien");
    EXPECT_EQ(page["records"][0]["username"], "griduser");
    TArgs unknownWord{"nosuchtable"};
    EXPECT_THROW(Grid(unknownWord), platform::EComError);
}

// A page's user names come with its rows: the name of the row's user as USERS holds it at the call, "" for an id
// that USERS does not hold.
TEST_F(GridsTest, UserNamesAreThoseOfTheCall)
{
    TArgs args{"addrbook"};
    args.sortOn = "surname";
    args.users = "X," + std::string(kUser);
    auto names = [&] {
        std::map<std::string, std::string> byId;
        const json page = GridJson(args);
        for (const json& r : page["records"]) byId[r["unique_id"]] = r["username"];
        return byId;
    };
    std::map<std::string, std::string> page = names();
    ASSERT_EQ(page.size(), 6u);
    EXPECT_EQ(page["OTHER1"], "");
    EXPECT_EQ(page["C3"], "griduser");
    Exec("UPDATE USERS SET USERNAME = 'renamed' WHERE USERID = 'GRIDU'");
    page = names();
    Exec("UPDATE USERS SET USERNAME = 'griduser' WHERE USERID = 'GRIDU'");
    EXPECT_EQ(page["C3"], "renamed");
    EXPECT_EQ(page["OTHER1"], "");
}

TEST_F(GridsTest, RecordKindsWriteTheirKeyLists)
{
    Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('KEYU', 'keyuser')");
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, MR_MS, NAME, SURNAME, COMPANY, USERID) VALUES ('K1', 'Dr', 'Eve', 'Stone', "
         "'Stone & Co', 'KEYU')");
    // The first task names its contact with a trailing blank; the second names none that exists.
    Exec("INSERT INTO TASKPAD (TASK_ID, UNIQUE_ID, USERID, SUBJECT, DUEDATE, STATUS, COMPLETED) VALUES "
         "('KT2', 'K1 ', 'KEYU', 'Line one' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'two \"q\" \\', "
         "'2031-01-02 00:00:00', 'Open', 1)");
    Exec("INSERT INTO TASKPAD (TASK_ID, UNIQUE_ID, USERID, SUBJECT, DUEDATE, STATUS, COMPLETED) VALUES "
         "('KT1', 'GONE', 'KEYU', 's', '2031-01-01 00:00:00', 'Open', 0)");
    Exec("INSERT INTO EVENTS (EVENTID, UNIQUE_ID, USERID, CAPTION, FSTART) VALUES ('KE1', 'K1', 'KEYU', 'ev', "
         "'2031-05-06 14:05:00')");
    Exec("INSERT INTO CALLS (CALL_ID, UNIQUE_ID, USERID, SUBJECT, FTIMESTAMP, CALLDUR) VALUES ('KC1', 'K1', 'KEYU', "
         "'c', '2031-05-06 09:30:00', 90)");
    Exec("INSERT INTO ORDERS (OUNIQUE_ID, UNIQUE_ID, USERID, INVOICE_ID, FINALAMT) VALUES ('KO1', 'K1', 'KEYU', "
         "'7', 1234.5)");

    TArgs tasks{"tasks"};
    tasks.users = "KEYU";
    const json taskPage = GridJson(tasks);
    ASSERT_EQ(taskPage["records"].size(), 2u);
    const json& withContact = taskPage["records"][0];
    EXPECT_EQ(withContact["task_id"], "KT2");
    EXPECT_EQ(withContact["subject"], "Line one<br>two \"q\" \\");
    EXPECT_EQ(withContact["completed"], "T");
    EXPECT_EQ(withContact["duedate"], "2031-01-02");
    EXPECT_EQ(withContact["compdate"], "");  // no date: empty, not day 0
    EXPECT_EQ(withContact["contact"], "Dr Eve Stone");
    EXPECT_EQ(withContact["company"], "Stone & Co");
    EXPECT_EQ(withContact["username"], "keyuser");
    EXPECT_EQ(withContact["stopper"], "tst");
    const json& without = taskPage["records"][1];
    EXPECT_EQ(without["contact"], "");  // never the previous record's contact
    EXPECT_EQ(without["company"], "");
    EXPECT_EQ(without["completed"], "F");
    std::vector<std::string> keys;
    for (const auto& item : withContact.items()) keys.push_back(item.key());
    EXPECT_EQ(keys.size(), 18u);

    TArgs events{"events"};
    events.users = "KEYU";
    const json event = GridJson(events)["records"][0];
    EXPECT_EQ(event["start"], "2031-05-06 02:05 PM");
    EXPECT_EQ(event["finish"], "");
    EXPECT_EQ(event["datestartGroup"], "Future");
    EXPECT_EQ(event["contact"], "Dr Eve Stone");

    TArgs calls{"calls"};
    calls.users = "KEYU";
    const json call = GridJson(calls)["records"][0];
    EXPECT_EQ(call["date"], "2031-05-06 09:30 am");
    EXPECT_EQ(call["calldur"], "1h30m");

    TArgs orders{"orders"};
    orders.users = "KEYU";
    const json order = GridJson(orders)["records"][0];
    EXPECT_EQ(order["finalamt"], "$1,234.50");
    EXPECT_EQ(order["invdate"], "");
    EXPECT_EQ(order["orderdate"], "");

    // The users page never carries a password.
    TArgs users{"users"};
    users.rowsPerPage = "100";
    const std::string usersText = Grid(users);
    EXPECT_EQ(usersText.find("password"), std::string::npos);
    EXPECT_NE(usersText.find("\"username\":\"keyuser\""), std::string::npos);
    EXPECT_NO_THROW(json::parse(usersText));
}

TEST_F(GridsTest, ARowCostsNoStatementOfItsOwn)
{
    // Tasks of one user, newest first: contacts named twice or more, with a trailing blank, unknown, or none; the
    // first six due in the future, the others long ago.
    Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('CONU', 'contactuser')");
    const char* const contacts[] = {"C1", "C2", "C1", "GONE", "C3 ", "", "C2", "C1", "C5", "GONE", "C4", "C1"};
    for (int i = 0; i < 12; ++i)
        Exec("INSERT INTO TASKPAD (TASK_ID, UNIQUE_ID, USERID, SUBJECT, DUEDATE, STATUS, COMPLETED) VALUES (?, ?, "
             "'CONU', 's', ?, 'Open', 0)",
             {"CT" + std::to_string(10 + i), contacts[i],
              (i < 6 ? "2032-01-" : "2001-01-") + std::to_string(28 - i) + " 00:00:00"});
    const std::map<std::string, std::string> names = {{"C1", "Mr Ann Smith"},
                                                      {"C2", "Ann smythe"},
                                                      {"C3 ", "Ms Ann O'Brien"},
                                                      {"C4", "Ann 100%"},
                                                      {"C5", "Ann Jones"}};
    auto page = [](const char* rows, std::uint64_t& statements) {
        TArgs tasks{"tasks"};
        tasks.users = "CONU";
        tasks.rowsPerPage = rows;
        json result;
        statements = testutil::FewestStatements([&] { result = GridJson(tasks); });
        return result;
    };
    std::uint64_t statementsOfTwo = 0;
    std::uint64_t statementsOfTwelve = 0;
    page("2", statementsOfTwo);
    const json full = page("12", statementsOfTwelve);
    ASSERT_EQ(full["records"].size(), 12u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const json& record = full["records"][i];
        EXPECT_EQ(record["task_id"], "CT" + std::to_string(10 + i));
        const auto name = names.find(contacts[i]);
        EXPECT_EQ(record["contact"], name == names.end() ? "" : name->second);
        EXPECT_EQ(record["company"], name == names.end() ? "" : "Co " + platform::TrimRight(contacts[i]));
        EXPECT_EQ(record["duedateGroup"], i < 6 ? "Future" : "Older than 14 days");
    }
    // Ten rows more cost no statement more: neither the contacts nor the date groups are read row by row.
    EXPECT_EQ(statementsOfTwelve, statementsOfTwo);

    // A reply reads its one record's contact.
    TArgs reply{"tasks"};
    reply.users = "CONU";
    reply.operation = "Edit";
    reply.localId = "CT14";
    EXPECT_EQ(GridJson(reply)["data"]["contact"], "Ms Ann O'Brien");
}

TEST_F(GridsTest, RepliesAfterNewAndEdit)
{
    TArgs reply{"tasks"};
    reply.status = "All";
    reply.operation = "New";
    reply.localId = "T130";
    const std::string text = Grid(reply);
    EXPECT_EQ(text.rfind("{\"replyCode\":201,\"replyText\":\"Ok\",\"data\":\r\n{\"unique_id\":", 0), 0u);
    json parsed = json::parse(text);
    EXPECT_EQ(parsed["data"]["task_id"], "T130");

    reply.operation = "Edit";
    reply.localId = "T101";
    parsed = GridJson(reply);
    EXPECT_EQ(parsed["replyCode"], 202);
    EXPECT_EQ(parsed["data"]["task_id"], "T101");

    // A record that is not there: the first row of the page, still a reply that parses.
    reply.localId = "NOSUCH";
    EXPECT_EQ(GridJson(reply)["data"]["task_id"], "T144");  // due dates tie: the key, descending
    reply.users = "NOBODY";
    EXPECT_EQ(GridJson(reply)["data"], json::object());

    // The word is exact: "new" is a grid page.
    reply.users = kUser;
    reply.operation = "new";
    EXPECT_TRUE(GridJson(reply).contains("records"));

    // The administration grids answer the same replies without line breaks between header and records.
    TArgs admin{"users"};
    admin.operation = "Edit";
    admin.localId = "GRIDU";
    parsed = GridJson(admin);
    EXPECT_EQ(parsed["replyCode"], 202);
    EXPECT_EQ(parsed["data"]["username"], "griduser");
}

TEST_F(GridsTest, SingleTablePages)
{
    Exec("INSERT INTO PRODUCTS (UNIQPRODID, PRODID, PRODNAME, PRODDESC, UNITPRICE) VALUES ('GP1', '0001', "
         "'A \"big\" one', 'x' || ASCII_CHAR(13) || 'y', 12.5)");
    Exec("INSERT INTO ISSUES (ISSUE_ID, UNIQUE_ID, USERID, ISSUENAME, SUBMITTED) VALUES ('GI1', 'C1', 'GRIDU', "
         "'Broken', '2040-01-01 00:00:00')");
    Exec("INSERT INTO ISSUES (ISSUE_ID, UNIQUE_ID, USERID, ISSUENAME, SUBMITTED) VALUES ('GI2', 'GONE', 'GRIDU', "
         "'Lost', '2039-01-01 00:00:00')");

    auto page = [](const std::string& member, std::vector<std::string> args) {
        const std::string text = RunMember(member, std::move(args));
        EXPECT_EQ(text.find("\"records\":[\r\n"), std::string::npos) << member;  // header and records joined
        return json::parse(text);
    };
    const json address =
        page("LoadAddressbookJSONPage", {"Acme", "surname", "", "", "2", "2", "", "", "", "", kUser, "English"});
    EXPECT_EQ(address["startIndex"], 2);
    EXPECT_EQ(address["totalRecords"], 5);
    EXPECT_EQ(Column(address, "surname"), (std::vector<std::string>{"O'Brien", "Smith"}));
    EXPECT_EQ(address["records"][0]["email"], "a@example.com");
    // No user named: no row, answered without a statement (the engine would walk the whole surname order).
    const json nobody =
        page("LoadAddressbookJSONPage", {"Acme", "surname", "", "", "0", "20", "", "", "", "", "", "English"});
    EXPECT_EQ(nobody["totalRecords"], 0);
    EXPECT_TRUE(nobody["records"].empty());
    EXPECT_EQ(
        testutil::FewestStatements([] {
            RunMember("LoadAddressbookJSONPage", {"Acme", "surname", "", "", "0", "20", "", "", "", "", "", "English"});
        }),
        0u);

    const json products = page("LoadProductsJSONPage", {"Acme", "", "", "", "0", "1", "", "", "", "", "", "English"});
    EXPECT_EQ(products["records"][0]["prodname"], "A \"big\" one");
    EXPECT_EQ(products["records"][0]["proddesc"], "x<br>y");
    EXPECT_EQ(products["records"][0]["unitprice"], "12.5");

    const json issues = page("LoadIssueManagerJSONPage", {"Acme", "", "", "", "0", "2", "", "", "English"});
    EXPECT_EQ(issues["startIndex"], 0);
    EXPECT_EQ(issues["records"][0]["contact"], "Mr Ann Smith");
    EXPECT_EQ(issues["records"][0]["username"], "griduser");
    EXPECT_EQ(issues["records"][1]["contact"], "");

    const json custom = page("LoadCustomManagerJSONPage", {"Acme", "", "", "", "0", "20", "", "English"});
    EXPECT_EQ(custom["totalRecords"], 0);
    EXPECT_TRUE(custom["records"].empty());
    const json roles = page("LoadRoleManagerJSONPage", {"Acme", "", "", "", "0", "20", "", "English"});
    EXPECT_EQ(roles["records"][0]["role"], "Sales manager");

    for (const char* member : {"LoadNewsFeedsJSONPage", "LoadCompanyLibraryJSONPage", "LoatAtAGlanceJSONPage"}) {
        const json proto = page(member, {"Acme", "", "", "0", "3", "", "English"});
        EXPECT_EQ(proto["pageSize"], 10) << member;
        EXPECT_EQ(proto["records"].size(), 3u) << member;
    }
}

// Runs an SQL script with isql, a program of its own outside this code, on the site database.
void RunIsql(const std::string& database, const std::string& script)
{
    testutil::TTempDir dir;
    const std::string file = (dir.Path() / "script.sql").string();
    std::ofstream(file) << script;
    const std::string command = "isql-fb -q -user SYSDBA -ch UTF8 -bail -i '" + file + "' '" + database + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << output;
}

// The count a page keeps between calls follows the rows: a page asked again counts nothing; a write of this process
// is seen by its next page at once, and another program's inserts and deletes (isql here) once their event arrives.
TEST_F(GridsTest, TheKeptCountFollowsInsertsAndDeletesOfAnotherProgram)
{
    if (std::system("command -v isql-fb >/dev/null 2>&1") != 0) GTEST_SKIP() << "isql-fb is not installed";
    for (int i = 0; i < 30; ++i)
        Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES (?, ?, 'Lead', 'KEPTU')",
             {"K" + std::to_string(100 + i), "Kept " + std::to_string(100 + i)});
    TArgs args{"addrbook"};
    args.users = "KEPTU";
    args.sortOn = "surname";
    args.sortValue = "*";
    args.rowsPerPage = "10";
    args.pageStart = "10";  // a full page that is not the last: its rows do not tell their count
    auto statements = [&](int& total) {
        const std::uint64_t before = db::detail::CursorsOpened();
        total = GridJson(args)["totalRecords"];
        return db::detail::CursorsOpened() - before;
    };
    // What a page asked again costs, once the events of the writes before have arrived (a new attachment's wait for
    // the table's changes may first report those made before it): the fewest statements, the same three times.
    int total = 0;
    auto steady = [&] {
        std::uint64_t fewest = statements(total), same = 0;
        for (int i = 0; i < 300 && same < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::uint64_t now = statements(total);
            same = now == fewest ? same + 1 : 0;
            fewest = std::min(fewest, now);
        }
        return fewest;
    };
    const std::uint64_t kept = steady();
    EXPECT_EQ(total, 30);

    // This process's own write: its next page counts anew at once, a statement more.
    Exec("INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES ('K200', 'Kept 200', 'Lead', 'KEPTU')");
    EXPECT_EQ(statements(total), kept + 1);
    EXPECT_EQ(total, 31);
    EXPECT_EQ(steady(), kept);

    // Another program's: each page until its event arrives answers the count before it, every one after the new.
    auto settlesAt = [&](int before, int after) {
        for (int i = 0; i < 3000; ++i) {
            statements(total);
            if (total == after) return true;
            EXPECT_EQ(total, before);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    RunIsql(
        s_root->SiteDatabase(),
        "INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES ('K300', 'Kept 300', 'Lead', 'KEPTU');\n"
        "INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES ('K301', 'Kept 301', 'Lead', 'KEPTU');\n"
        "INSERT INTO ADDRBOOK (UNIQUE_ID, SURNAME, IDSTATUS, USERID) VALUES ('K302', 'Kept 302', 'Lead', 'KEPTU');\n"
        "COMMIT;\n");
    EXPECT_TRUE(settlesAt(31, 34));
    RunIsql(s_root->SiteDatabase(), "DELETE FROM ADDRBOOK WHERE UNIQUE_ID IN ('K100', 'K300');\nCOMMIT;\n");
    EXPECT_TRUE(settlesAt(34, 32));
    // A change of a column the condition reads: a contact is no lead any more.
    args.contactType = "Leads";
    EXPECT_EQ(GridJson(args)["totalRecords"], 32);
    RunIsql(s_root->SiteDatabase(), "UPDATE ADDRBOOK SET IDSTATUS = 'Customer' WHERE UNIQUE_ID = 'K101';\nCOMMIT;\n");
    EXPECT_TRUE(settlesAt(32, 31));
}

TEST(GridHelpersTest, TreeFileLinesEndInCrLf)
{
    testutil::TTempDir dir;
    const std::string file = (dir.Path() / "tree.txt").string();
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBFone\ntwo\r\nthree";
    EXPECT_EQ(builders::GetMyTree(file), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(builders::GetMyTree(file + ".missing"), "");
    EXPECT_EQ(builders::StripCRNL("a\r\nb"), "a  b");
}

// A value's line breaks are "<br>" (a CR with or without its LF), escaped with the rest; written into a text that
// holds a row already, it lands after it.
TEST(GridHelpersTest, ValuesBreakTheirLinesAndEscape)
{
    const std::string br = "\\u003Cbr\\u003E", fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\rb", "a" + br + "b"},
        {"a\r\nb", "a" + br + "b"},
        {"a\n\rb", "a\\n" + br + "b"},
        {"\r\r\n\r", br + br + br},
        {"a\xC3\rb", "a" + fffd + br + "b"},  // a broken sequence just before the break
        {"<\"&'\t", "\\u003C\\\"\\u0026'\\t"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(builders::JsonValue(input), expected) << input;
        std::string row = "{\"k\":\"";
        builders::AppendJsonValue(row, input);
        EXPECT_EQ(row, "{\"k\":\"" + expected) << input;
    }
}

}  // namespace
