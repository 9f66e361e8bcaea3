// Prepared statements kept per pooled attachment: reused by the next call of the same text, and never answering
// with a table layout that a structure change (of this program or another) has replaced.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/db/Engine.h"
#include "platform/db/Impl.h"
#include "tests/db/DbFixture.h"

extern char** environ;

namespace {

using dbtest::Exec;
using dbtest::Scalar;
using dbtest::TDbFixture;

class StatementCacheTest : public TDbFixture {};

// The statement a query ran, after a call that opens, reads and closes it on a pooled attachment.
Firebird::IStatement* RunAndClose(db::TDatabase& database, const std::string& sql, std::string* firstRow = nullptr)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    query.Open();
    Firebird::IStatement* statement = query.Impl().statement;
    if (firstRow) {
        *firstRow = "";
        for (std::size_t i = 0; i < query.FieldCount(); ++i) *firstRow += query.Field(i).Name() + ",";
    }
    transaction.Commit();
    database.Close();
    return statement;
}

void RunWriter(const std::string& file, const std::string& sql)
{
    const char* argv[] = {DB_TEST_WRITER, file.c_str(), "--exec", sql.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, DB_TEST_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
}

TEST_F(StatementCacheTest, TheNextCallOfTheSameTextTakesTheKeptStatement)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('A', 'Oslo')");
    const std::string sql = "select * from CONTACTS where UNIQUE_ID = 'A'";
    // A new attachment's wait for structure changes may first report the changes made before it (making the
    // tables did): its statements of that moment are let go once. From then on a call takes the kept one.
    Firebird::IStatement* first = RunAndClose(m_db, sql);
    Firebird::IStatement* second = RunAndClose(m_db, sql);
    for (int i = 0; i < 100 && second != first; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first = second;
        second = RunAndClose(m_db, sql);
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(RunAndClose(m_db, sql), first);
    EXPECT_NE(RunAndClose(m_db, "select * from CONTACTS where UNIQUE_ID = 'B'"), first);

    // Two open queries of one text in one connection each hold a statement of their own.
    db::TTransaction transaction(m_db);
    db::TQuery one(m_db, transaction), two(m_db, transaction);
    one.SetSQL(sql);
    two.SetSQL(sql);
    one.Open();
    two.Open();
    EXPECT_NE(one.Impl().statement, two.Impl().statement);
    EXPECT_EQ(one.FieldByName("CITY").AsString(), "Oslo");
    EXPECT_EQ(two.FieldByName("CITY").AsString(), "Oslo");
    transaction.Commit();
}

TEST_F(StatementCacheTest, AStructureChangeOfThisProgramIsSeenByTheNextCall)
{
    std::string columns;
    RunAndClose(m_db, "select * from NOKEY", &columns);
    EXPECT_EQ(columns, "A,B,");

    // Another connection of this program changes the table while the first keeps its statement: the change
    // succeeds, and the next call sees the new column.
    db::TDatabase other;
    other.SetFileName(m_file);
    Exec(other, "alter table NOKEY add C varchar(10)");
    other.Close();
    RunAndClose(m_db, "select * from NOKEY", &columns);
    EXPECT_EQ(columns, "A,B,C,");

    // A change through a script, as the site upgrade runs them.
    db::ExecuteScript(other, "alter table NOKEY add D integer;");
    RunAndClose(m_db, "select * from NOKEY", &columns);
    EXPECT_EQ(columns, "A,B,C,D,");
}

// Runs step every 20 ms until it says it is done, for up to a minute: what a structure change's event empties can
// take that long to settle on a loaded machine. False when it never was.
bool Settles(const std::function<bool()>& step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!step()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(StatementCacheTest, AStructureChangeOfAnotherProgramIsSeenBeforeLong)
{
    std::string columns;
    RunAndClose(m_db, "select * from NOKEY", &columns);
    ASSERT_EQ(columns, "A,B,");
    RunWriter(m_file, "alter table NOKEY add C varchar(10)");
    // The other program's commit reaches this one as an event, which arrives on a thread of the engine's own:
    // each call until then may still run the kept statement, never one after it has arrived.
    Settles([&] {
        RunAndClose(m_db, "select * from NOKEY", &columns);
        return columns == "A,B,C,";
    });
    EXPECT_EQ(columns, "A,B,C,");
    // A value written through the new column reads back through the statements kept since.
    Exec(m_db, "insert into NOKEY (A, B, C) values (1, 'b', 'c')");
    EXPECT_EQ(Scalar(m_db, "select C from NOKEY where A = 1"), "c");
}

// The names of a table's columns as the attachment keeps them.
std::string KeptNames(db::TDatabase& database, const std::string& table)
{
    std::string names;
    const auto columns = database.KeptColumns(table);
    for (const db::TColumnInfo& column : *columns) names += column.name + ",";
    database.Close();
    return names;
}

// A table's columns are kept with the attachment's statements and go with them at a structure change, of this
// program or another; a table that is not there is looked for again at the next call.
TEST_F(StatementCacheTest, KeptColumnsFollowEveryStructureChange)
{
    EXPECT_EQ(KeptNames(m_db, "NOKEY"), "A,B,");
    // Kept: the next call reads no catalogue (the very list comes back), once the attachment's first wait has
    // reported the changes made before it.
    std::shared_ptr<const std::vector<db::TColumnInfo>> first;
    Settles([&] {
        const auto now = m_db.KeptColumns("NOKEY");
        m_db.Close();
        const bool same = now == first;
        first = now;
        return same;
    });
    EXPECT_EQ(m_db.KeptColumns("NOKEY"), first);
    m_db.Close();

    db::TDatabase other;
    other.SetFileName(m_file);
    Exec(other, "alter table NOKEY add C varchar(10)");
    other.Close();
    EXPECT_EQ(KeptNames(m_db, "NOKEY"), "A,B,C,");

    RunWriter(m_file, "alter table NOKEY add D integer");
    {
        // Work that needs the new column finds it at once, whether the other program's event has arrived or not.
        db::TTableColumns columns(m_db, "NOKEY");
        EXPECT_NE(columns.FindFresh("d"), nullptr);
        EXPECT_EQ(columns.FindFresh("E"), nullptr);
        m_db.Close();
    }
    std::string names;
    Settles([&] {
        names = KeptNames(m_db, "NOKEY");
        return names == "A,B,C,D,";
    });
    EXPECT_EQ(names, "A,B,C,D,");

    EXPECT_EQ(KeptNames(m_db, "LATER"), "");
    Exec(other, "create table LATER (X integer)");
    other.Close();
    EXPECT_EQ(KeptNames(m_db, "LATER"), "X,");
}

TEST_F(StatementCacheTest, KeptValuesLiveTheirAgeAndGoWithTheStatements)
{
    using std::chrono::seconds;
    // A value stays once the attachment has seen the events of the structure changes made before it: the first wait
    // reports the changes made before the attachment, and a change's event may come well after the change on a
    // loaded machine, emptying the cache once more.
    const auto keepUntilItStays = [&](const std::string& value) {
        std::optional<std::string> kept;
        Settles([&] {
            kept = m_db.KeptValue("locale", seconds(60));
            if (!kept) m_db.KeepValue("locale", value);
            m_db.Close();
            return kept.has_value();
        });
        return kept;
    };
    std::optional<std::string> kept = keepUntilItStays("1031");
    EXPECT_EQ(kept, "1031");
    EXPECT_EQ(m_db.KeptValue("locale", seconds(60)), "1031");
    EXPECT_EQ(m_db.KeptValue("LOCALE", seconds(60)), std::nullopt);
    // Older than the caller takes: gone, also for a caller that would take it older.
    EXPECT_EQ(m_db.KeptValue("locale", seconds(0)), std::nullopt);
    EXPECT_EQ(m_db.KeptValue("locale", seconds(60)), std::nullopt);
    m_db.KeepValue("locale", "");
    EXPECT_EQ(m_db.KeptValue("locale", seconds(60)), "");

    // Another attachment (this one is still held) keeps its own.
    db::TDatabase other;
    other.SetFileName(m_file);
    EXPECT_EQ(other.KeptValue("locale", seconds(60)), std::nullopt);
    m_db.Close();

    // A structure change, in this program or another, drops it.
    Exec(other, "alter table NOKEY add C varchar(10)");
    other.Close();
    EXPECT_EQ(m_db.KeptValue("locale", seconds(60)), std::nullopt);
    EXPECT_EQ(keepUntilItStays("1036"), "1036");
    RunWriter(m_file, "alter table NOKEY add D integer");
    Settles([&] {
        kept = m_db.KeptValue("locale", seconds(60));
        m_db.Close();
        return !kept;
    });
    EXPECT_EQ(kept, std::nullopt);
}

TEST_F(StatementCacheTest, ThePoolKeepsABoundedNumberPerAttachment)
{
    m_db.Open();
    Firebird::IAttachment* attachment = m_db.Impl().attachment;
    m_db.Close();
    for (int i = 0; i < 100; ++i) RunAndClose(m_db, "select " + std::to_string(i) + " from rdb$database");
    m_db.Open();
    ASSERT_EQ(m_db.Impl().attachment, attachment);
    EXPECT_EQ(db::detail::CachedStatementCount(attachment), 64u);
    m_db.Close();
}

}  // namespace
