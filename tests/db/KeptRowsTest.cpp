// Readings kept for a table's rows (TDatabase::MarkRows): answered while the rows stand, dropped by this process's
// commits that write to the table as they return, by another program's once its event arrives, and never kept when
// they were read alongside a commit whose event came meanwhile.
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
using dbtest::TDbFixture;

void RunWriter(const std::string& file, const std::string& sql)
{
    const char* argv[] = {DB_TEST_WRITER, file.c_str(), "--exec", sql.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, DB_TEST_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
}

// Runs step every 20 ms until it says it is done, for up to a minute (an event can take that long on a loaded
// machine). False when it never was.
bool Settles(const std::function<bool()>& step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!step()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class KeptRowsTest : public TDbFixture {
protected:
    void SetUp() override
    {
        TDbFixture::SetUp();
        db::ExecuteScript(m_db, "create table PEOPLE (ID integer not null primary key, KIND varchar(10));\n"
                                "create table PLAIN (ID integer not null primary key);\n"
                                "create table QUIET (ID integer not null primary key);\n"
                                "set term ^ ;\n"
                                "create trigger PEOPLE_ROWS for PEOPLE active after insert or update or delete as\n"
                                "begin post_event 'TESSALY_ROWS PEOPLE'; end^\n"
                                "create trigger QUIET_ROWS for QUIET active after insert or update or delete as\n"
                                "begin post_event 'TESSALY_ROWS QUIET'; end^\n"
                                "set term ; ^\n"
                                "insert into PEOPLE (ID, KIND) values (1, 'a');\n");
        m_db.Close();
    }

    std::optional<std::string> Kept(const std::string& key, const std::string& table = "PEOPLE")
    {
        std::optional<std::string> kept = m_db.KeptRowsValue(table, key);
        m_db.Close();
        return kept;
    }
    // Keeps value as a reading made after a mark of its own; a new attachment's first wait may report the events
    // of before it, which drops what was kept under it once: kept again until it stays.
    void KeepUntilItStays(const std::string& key, const std::string& value, const std::string& table = "people")
    {
        ASSERT_TRUE(Settles([&] {
            if (Kept(key, table) == value) return true;
            const std::optional<db::TRowsMark> mark = m_db.MarkRows(table);
            if (mark) m_db.KeepRowsValue(*mark, key, value);
            m_db.Close();
            return false;
        }));
    }
};

TEST_F(KeptRowsTest, TheTableAStatementWrites)
{
    const std::pair<const char*, const char*> cases[] = {
        {"insert into PEOPLE (ID) values (1)", "PEOPLE"},
        {"  UPDATE people set KIND = 'b'", "PEOPLE"},
        {"delete from PEOPLE where ID = 1", "PEOPLE"},
        {"update or insert into Plain (ID) values (1) matching (ID)", "PLAIN"},
        {"merge into PEOPLE p using PLAIN x on p.ID = x.ID when matched then delete", "PEOPLE"},
        {"delete from \"Odd\"\"Name\" where 1 = 1", "Odd\"Name"},
        {"insert into \"unclosed", ""},
        {"execute procedure TOUCH_ALL", ""},
        {"execute block as begin end", ""},
        {"select * from PEOPLE", ""},
        {"insert PEOPLE values (1)", ""},
        {"", ""},
    };
    for (const auto& [sql, table] : cases) EXPECT_EQ(db::detail::WrittenTable(sql), table) << sql;
}

TEST_F(KeptRowsTest, ThisProgramsCommitDropsWhatItsTableKeptAsItReturns)
{
    struct TCase {
        const char* what;
        std::function<void(db::TDatabase&)> write;
        bool drops;
    };
    int next = 10;
    const TCase cases[] = {
        {"insert",
         [&](db::TDatabase& d) { Exec(d, "insert into PEOPLE (ID) values (" + std::to_string(++next) + ")"); }, true},
        {"update", [](db::TDatabase& d) { Exec(d, "update PEOPLE set KIND = 'c' where ID = 1"); }, true},
        {"delete of no row", [](db::TDatabase& d) { Exec(d, "delete from PEOPLE where ID = -1"); }, true},
        {"posted row",
         [&](db::TDatabase& d) {
             db::TTransaction transaction(d);
             db::TQuery query(d, transaction);
             query.SetSQL("select * from PEOPLE where 1 = 0");
             query.Open();
             query.Append();
             query.FieldByName("ID").SetAsInteger(++next);
             query.Post();
             transaction.Commit();
         },
         true},
        {"retaining commit",
         [&](db::TDatabase& d) {
             db::TTransaction transaction(d);
             db::TQuery query(d, transaction);
             query.SetSQL("insert into PEOPLE (ID) values (" + std::to_string(++next) + ")");
             query.ExecSQL();
             transaction.CommitRetaining();
             transaction.Rollback();
         },
         true},
        {"procedure block", [](db::TDatabase& d) { Exec(d, "execute block as begin end"); }, true},
        // QUIET's rows never change, so no event of its own can drop what it keeps meanwhile.
        {"another table",
         [&](db::TDatabase& d) { Exec(d, "insert into PLAIN (ID) values (" + std::to_string(++next) + ")"); }, false},
        {"rolled back",
         [&](db::TDatabase& d) {
             db::TTransaction transaction(d);
             db::TQuery query(d, transaction);
             query.SetSQL("insert into QUIET (ID) values (" + std::to_string(++next) + ")");
             query.ExecSQL();
             transaction.Rollback();
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = c.drops ? "PEOPLE" : "QUIET";
        KeepUntilItStays("count", "7", table);
        db::TDatabase writer;  // another connection of this program
        writer.SetFileName(m_file);
        c.write(writer);
        writer.Close();
        // Right after the commit, before any event could tell: a reading made now reads anew.
        if (c.drops)
            EXPECT_EQ(Kept("count", table), std::nullopt);
        else
            EXPECT_EQ(Kept("count", table), "7");
    }
}

TEST_F(KeptRowsTest, AnotherProgramsCommitDropsWhatItsTableKeptOnceItsEventArrives)
{
    KeepUntilItStays("count", "1");
    KeepUntilItStays("page", "1;a");
    RunWriter(m_file, "insert into PEOPLE (ID, KIND) values (2, 'b')");
    EXPECT_TRUE(Settles([&] { return !Kept("count") && !Kept("page"); }));

    KeepUntilItStays("count", "2");
    RunWriter(m_file, "delete from PEOPLE where ID = 2");
    EXPECT_TRUE(Settles([&] { return !Kept("count"); }));
}

TEST_F(KeptRowsTest, AReadingMadeAlongsideAnotherProgramsCommitIsNotKeptOnceItsEventCame)
{
    KeepUntilItStays("warm", "up");  // the attachment's wait reports nothing of before it any more
    const std::optional<db::TRowsMark> mark = m_db.MarkRows("PEOPLE");
    ASSERT_TRUE(mark);
    // What the reading saw: the rows before the other program's commit.
    const std::string counted = dbtest::Scalar(m_db, "select count(*) from PEOPLE");
    m_db.Close();
    RunWriter(m_file, "insert into PEOPLE (ID, KIND) values (3, 'c')");
    ASSERT_TRUE(Settles([&] { return !db::detail::RowsMarkCurrent(*mark); }));
    m_db.KeepRowsValue(*mark, "count", counted);
    EXPECT_EQ(Kept("count"), std::nullopt);
}

// The engine answers a new wait at once with the count it holds, before any change: that answer drops nothing, on
// the first attachment after a start nor on one opened beside it; a change after it still drops what was kept.
TEST_F(KeptRowsTest, TheFirstAnswerOfAWaitDropsNothing)
{
    const std::optional<db::TRowsMark> first = m_db.MarkRows("PEOPLE");
    ASSERT_TRUE(first);
    m_db.KeepRowsValue(*first, "count", "1");
    db::TDatabase beside;  // while m_db holds its attachment, the pool opens another
    beside.SetFileName(m_file);
    const std::optional<db::TRowsMark> second = beside.MarkRows("PEOPLE");
    ASSERT_TRUE(second);
    beside.KeepRowsValue(*second, "page", "1;a");
    beside.Close();
    m_db.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what the engine answers at once has come
    EXPECT_TRUE(db::detail::RowsMarkCurrent(*first));
    EXPECT_TRUE(db::detail::RowsMarkCurrent(*second));
    EXPECT_EQ(Kept("count"), "1");
    EXPECT_EQ(Kept("page"), "1;a");

    RunWriter(m_file, "insert into PEOPLE (ID, KIND) values (4, 'd')");
    EXPECT_TRUE(Settles([&] { return !Kept("count") && !Kept("page"); }));
}

TEST_F(KeptRowsTest, NothingIsKeptWithoutTheTablesTriggerOrPastAStructureChangeOrTheAttachment)
{
    EXPECT_FALSE(m_db.MarkRows("PLAIN").has_value());
    m_db.Close();

    KeepUntilItStays("count", "1");
    db::DropPooledAttachments();  // the attachment, and the wait it kept it under, go
    EXPECT_EQ(Kept("count"), std::nullopt);

    KeepUntilItStays("count", "1");
    db::ExecuteScript(m_db, "alter trigger PEOPLE_ROWS inactive;\n");
    m_db.Close();
    EXPECT_EQ(Kept("count"), std::nullopt);
    EXPECT_FALSE(m_db.MarkRows("PEOPLE").has_value());
    m_db.Close();
}

}  // namespace
