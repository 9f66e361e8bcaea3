// Pages read from where earlier pages ended or began, or from the end, are the pages of the plain ROWS statement,
// row for row, over sort columns of every kind with repeated values and NULLs, each way; and the count of a grid
// follows the rows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builders/KeptPages.h"
#include "core/DataQuery.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/SelectValue.h"

namespace {

constexpr const char* kUser = "SEEKU";
constexpr int kRows = 61;

class KeptPagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new pageenginetest::TSiteRoot;
        // Values that repeat, NULLs among them, texts that differ in case or trailing blanks, times a ten-thousandth
        // of a second apart, dates before 1899-12-30, doubles that text would not carry exactly.
        const char* surnames[] = {"NULL", "'Baker'", "'Adams'", "'Baker'", "NULL", "'Cole'", "'adams'", "''"};
        const char* names[] = {"'Ann'", "'Ann '", "NULL", "'Bo'"};
        const char* times[] = {"NULL",
                               "'2024-05-01 10:00:00.1234'",
                               "'2024-05-01 10:00:00.1235'",
                               "'2024-05-01 10:00:00.1234'",
                               "'1899-12-30 00:00:00'",
                               "'1850-06-01 12:30:00.5'"};
        const char* doubles[] = {"NULL", "0.1", "0.30000000000000004", "0.1", "-1e300", "5"};
        const char* numbers[] = {"NULL", "3", "1", "3", "-7"};
        const char* kinds[] = {"'Lead'", "'Customer'", "'Contact'"};
        std::string block = "EXECUTE BLOCK AS BEGIN\n";
        for (int i = 0; i < kRows; ++i) {
            char key[8];
            std::snprintf(key, sizeof key, "S%03d", (i * 37) % kRows);  // keys out of the insert order
            block += "INSERT INTO ADDRBOOK (UNIQUE_ID, USERID, IDSTATUS, SURNAME, NAME, CTIME, PUB_STATUS, MYID) "
                     "VALUES ('" +
                     std::string(key) + "', '" + kUser + "', " + kinds[i % 3] + ", " + surnames[i % 8] + ", " +
                     names[i % 4] + ", " + times[i % 6] + ", " + doubles[i % 6] + ", " + numbers[i % 5] + ");\n";
        }
        block += "END";
        testutil::ExecWith(s_root->SiteDatabase(), block);
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }

    struct TRead {
        std::vector<std::string> keys;
        long long total = 0;
        long long walked = 0;
    };

    // One page as a call reads it: its own connection and transaction.
    static TRead Read(const builders::TGridSql& sql, int start, int size)
    {
        db::TDatabase database;
        database.SetFileName(s_root->SiteDatabase());
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        builders::TGridPage page(query, sql, {size, start}, false);
        TRead read;
        if (page.Open()) {
            if (page.Reversed()) {
                query.Last();
                for (int i = query.RecNo(); i > 0; --i, query.Prior())
                    read.keys.push_back(query.FieldByName("UNIQUE_ID").AsString());
            } else {
                for (; !query.Eof(); query.Next()) read.keys.push_back(query.FieldByName("UNIQUE_ID").AsString());
            }
        }
        read.total = page.Total(static_cast<long long>(read.keys.size()));
        read.walked = page.Walked();
        transaction.Commit();
        return read;
    }

    // Every row of the grid in the order, by the plain statement.
    static std::vector<std::string> All(const builders::TGridSql& sql)
    {
        db::TDatabase database;
        database.SetFileName(s_root->SiteDatabase());
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        core::QueryOpen(query, "SELECT UNIQUE_ID FROM ADDRBOOK" + sql.where + sql.order, sql.params);
        std::vector<std::string> keys;
        for (; !query.Eof(); query.Next()) keys.push_back(query.Field(0).AsString());
        transaction.Commit();
        return keys;
    }

    static builders::TGridSql Sql(const std::string& where, const core::TSqlParams& params, const std::string& order)
    {
        builders::TGridSql sql;
        sql.table = "ADDRBOOK";
        sql.keyColumn = "UNIQUE_ID";
        sql.where = where;
        sql.params = params;
        sql.order = order;
        return sql;
    }

    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* KeptPagesTest::s_root = nullptr;

TEST_F(KeptPagesTest, PagesAreThoseOfThePlainStatementWhereverTheyAreReadFrom)
{
    const std::pair<std::string, core::TSqlParams> filters[] = {
        {" WHERE USERID IN (?)", {kUser}},
        {" WHERE IDSTATUS = ? AND USERID IN (?)", {"Lead", kUser}},
    };
    std::vector<std::string> orders;
    for (const char* column : {"SURNAME", "NAME", "CTIME", "PUB_STATUS", "MYID"})
        for (const char* dir : {"", " ASC", " DESC"})
            orders.push_back(std::string(" ORDER BY ") + column + dir + ", UNIQUE_ID" + dir);
    orders.push_back(" ORDER BY UNIQUE_ID DESC");
    orders.push_back(" ORDER BY SURNAME, CTIME DESC, PUB_STATUS, UNIQUE_ID");
    for (const auto& [where, params] : filters) {
        for (const std::string& order : orders) {
            SCOPED_TRACE(where + order);
            const builders::TGridSql sql = Sql(where, params, order);
            const std::vector<std::string> all = All(sql);
            const int count = static_cast<int>(all.size());
            // Forward page by page, back again, then pages of another size from anywhere, past the end included.
            std::vector<std::pair<int, int>> visits;
            for (int start = 0; start < count + 7; start += 7) visits.emplace_back(start, 7);
            for (int start = (count / 7) * 7; start >= 0; start -= 7) visits.emplace_back(start, 7);
            for (int start : {3, count - 1, count / 2, 1, count, count + 40, count - 5, 0, 12})
                visits.emplace_back(start, 5);
            std::size_t sought = 0;  // pages read from a place kept, nearer than the start of the rows
            for (const auto& [start, size] : visits) {
                SCOPED_TRACE("rows from " + std::to_string(start) + ", " + std::to_string(size));
                const TRead read = Read(sql, start, size);
                if (read.walked < start) ++sought;
                const auto from = all.begin() + std::min(start, count);
                const std::vector<std::string> expected(from, all.begin() + std::min(start + size, count));
                EXPECT_EQ(read.keys, expected);
                EXPECT_EQ(read.total, count);
            }
            EXPECT_GT(sought, visits.size() / 2);
        }
    }
}

TEST_F(KeptPagesTest, TheNextPageTheOneBeforeAndTheLastWalkNoRowsBeforeThem)
{
    const builders::TGridSql sql = Sql(" WHERE USERID = ?", {kUser}, " ORDER BY SURNAME DESC, UNIQUE_ID DESC");
    // A new attachment's wait for the table's changes may first report those made before it, which drops what was
    // kept until then once: the first page is read until the next one is found from where it ended.
    bool settled = false;
    for (int i = 0; i < 300 && !settled; ++i) {
        Read(sql, 0, 10);
        settled = Read(sql, 10, 10).walked == 0;
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(settled);
    EXPECT_EQ(Read(sql, 20, 10).walked, 0);  // after the page before
    EXPECT_EQ(Read(sql, 51, 10).walked, 0);  // the last, from the end: the count is known
    EXPECT_EQ(Read(sql, 41, 10).walked, 0);  // before the page after
    EXPECT_EQ(Read(sql, 33, 10).walked, 3);  // the nearest place kept is 3 rows before it
    EXPECT_EQ(Read(sql, 33, 10).walked, 0);  // asked again: from its own first row
    EXPECT_EQ(Read(sql, 24, 10).walked, 0);  // ending where the one at 33 began: from that row, backwards
    EXPECT_EQ(Read(sql, 61, 10).walked, 0);  // past the end: no statement at all
}

// A call that wrote reads its own rows, before they are committed: what was kept of the rows before does not serve
// it, and what it reads is not kept for others.
TEST_F(KeptPagesTest, ACallThatWroteCountsItsOwnRows)
{
    const builders::TGridSql sql = Sql(" WHERE USERID = ? AND MYID IS NOT NULL", {kUser}, " ORDER BY MYID, UNIQUE_ID");
    const long long count = static_cast<long long>(All(sql).size());
    ASSERT_EQ(Read(sql, 10, 10).total, count);
    // Kept once the first waits have reported what came before them.
    for (int i = 0; i < 300 && Read(sql, 10, 10).walked != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    db::TDatabase database;
    database.SetFileName(s_root->SiteDatabase());
    db::TTransaction transaction(database);
    db::TQuery insert(database, transaction);
    core::QueryExec(insert, "INSERT INTO ADDRBOOK (UNIQUE_ID, USERID, MYID) VALUES ('WROTE', ?, 1)", {kUser});
    db::TQuery query(database, transaction);
    builders::TGridPage page(query, sql, {10, 10}, false);
    long long rows = 0;
    if (page.Open())
        for (; !query.Eof(); query.Next()) ++rows;
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(page.Total(rows), count + 1);
    transaction.Rollback();
    EXPECT_EQ(Read(sql, 10, 10).total, count);
}

}  // namespace
