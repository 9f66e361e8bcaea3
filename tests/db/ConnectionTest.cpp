// Transactions, the attachment pool, lost attachments, settings, and two processes on one file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/Registry.h"
#include "platform/db/Engine.h"
#include "tests/db/DbFixture.h"

extern char** environ;

namespace {

using dbtest::Exec;
using dbtest::Scalar;
using dbtest::TDbFixture;

class ConnectionTest : public TDbFixture {
protected:
    // Gives the fixture's attachment back to the pool and kills it there through killer (which keeps its own
    // attachment out of the pool while it lives), as a server restart or an administrator would; answers its id.
    std::string KillIdleAttachment(db::TDatabase& killer);
};

std::string AttachmentId(db::TDatabase& database)
{
    return Scalar(database, "select current_connection from rdb$database");
}

std::string ConnectionTest::KillIdleAttachment(db::TDatabase& killer)
{
    const std::string killed = AttachmentId(m_db);  // read in the transaction the attachment then holds
    killer.SetFileName(m_file);
    killer.Open();
    m_db.Close();
    Exec(killer, "delete from mon$attachments where mon$attachment_id = " + killed);
    return killed;
}

TEST_F(ConnectionTest, CommitRetainingKeepsTheQueryAndCommitClosesIt)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID) values ('A')");
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID) values ('B')");
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    db::TQuery writer(m_db, transaction);
    query.SetSQL("select * from CONTACTS order by UNIQUE_ID");
    query.Open();
    writer.SetSQL("update CONTACTS set CITY = 'Oslo'");
    writer.ExecSQL();
    transaction.CommitRetaining();
    EXPECT_TRUE(transaction.InTransaction());
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS where CITY = 'Oslo'"), "2");
    query.Next();
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), "B");

    writer.SetSQL("delete from CONTACTS");
    writer.ExecSQL();
    transaction.RollbackRetaining();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), "2");

    writer.ExecSQL();
    transaction.Rollback();
    EXPECT_FALSE(transaction.InTransaction());
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), "2");

    query.Open();  // starts the transaction again
    EXPECT_TRUE(transaction.InTransaction());
    transaction.Commit();
    EXPECT_FALSE(query.Active());
    EXPECT_THROW(transaction.Commit(), db::EDatabaseError);
}

TEST_F(ConnectionTest, ClosingADatabaseRollsBackWhatWasNotCommitted)
{
    {
        db::TTransaction transaction(m_db);
        db::TQuery query(m_db, transaction);
        query.SetSQL("insert into CONTACTS (UNIQUE_ID) values ('A')");
        query.ExecSQL();
        m_db.Close();
        EXPECT_FALSE(transaction.InTransaction());
        EXPECT_FALSE(m_db.Connected());
    }
    EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), "0");
}

TEST_F(ConnectionTest, AttachmentsAreReusedAndNeverShared)
{
    m_db.Open();
    const std::string first = AttachmentId(m_db);
    db::TDatabase second;
    second.SetFileName(m_dir + "/./Data.fdb");  // the same file, spelled differently
    second.Open();
    EXPECT_NE(AttachmentId(second), first);  // in use: not handed out twice
    second.Close();
    m_db.Close();
    m_db.Open();
    const std::string again = AttachmentId(m_db);
    second.Open();
    const std::string secondAgain = AttachmentId(second);
    EXPECT_TRUE((again == first) != (secondAgain == first)) << again << " " << secondAgain << " " << first;
}

TEST_F(ConnectionTest, ThreadsShareThePool)
{
    Exec(m_db, "create table LOG (TAG varchar(10), N integer)");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                db::TDatabase database;  // one call: its own connection and transaction
                database.SetFileName(m_file);
                db::TTransaction transaction(database);
                db::TQuery query(database, transaction);
                query.SetSQL("insert into LOG values (?, ?)");
                query.Param(0).SetAsString("t" + std::to_string(t));
                query.Param(1).SetAsInteger(i);
                query.ExecSQL();
                transaction.Commit();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Scalar(m_db, "select count(*) || ' ' || count(distinct TAG) from LOG"), "100 4");
}

TEST_F(ConnectionTest, ALostAttachmentIsDroppedNotReused)
{
    db::TDatabase victim;
    victim.SetFileName(m_file);
    victim.Open();
    const std::string victimId = AttachmentId(victim);
    db::TTransaction transaction(victim);
    db::TQuery query(victim, transaction);
    query.SetSQL("select * from CONTACTS");
    query.Open();

    Exec(m_db, "delete from mon$attachments where mon$attachment_id = " + victimId);
    query.Close();
    EXPECT_THROW(query.Open(), db::ELostConnection);
    victim.Close();

    // Neither the killed attachment nor one killed while idle in the pool comes back.
    db::TDatabase idle;
    idle.SetFileName(m_file);
    idle.Open();
    const std::string idleId = AttachmentId(idle);
    EXPECT_NE(idleId, victimId);
    idle.Close();
    Exec(m_db, "delete from mon$attachments where mon$attachment_id = " + idleId);
    m_db.Close();  // gives its own attachment back too
    db::TDatabase later;
    later.SetFileName(m_file);
    later.Open();
    const std::string laterId = AttachmentId(later);
    EXPECT_NE(laterId, victimId);
    EXPECT_NE(laterId, idleId);
}

// An attachment given back a moment ago goes out of the pool without a ping, with the read-only transaction it
// holds: where it was killed meanwhile, the first statement finds it lost before anything ran on it, and runs again
// on a new attachment.
TEST_F(ConnectionTest, AReaderOnAnAttachmentKilledWhileIdleAnswersFromANewOne)
{
    // Both statements are kept by the attachment: taking them runs nothing.
    EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), "0");
    db::TDatabase killer;
    const std::string killed = KillIdleAttachment(killer);

    db::TTransaction transaction(m_db);  // takes the killed one from the pool first
    db::TQuery pending(m_db, transaction);
    pending.SetSQL("select count(*) from CONTACTS");
    pending.OpenOnFirstUse();
    db::TQuery first(m_db, transaction);
    first.SetSQL("select current_connection from rdb$database");
    first.Open();
    EXPECT_NE(first.Field(0).AsString(), killed);
    EXPECT_NE(first.Field(0).AsString(), "");
    EXPECT_EQ(pending.Field(0).AsString(), "0");  // a query waiting for its first use still opens then
    transaction.Commit();
}

// The same where the first round trip is a Locate on a whole table still to be opened, which reads the row alone.
TEST_F(ConnectionTest, ALocateOnAnAttachmentKilledWhileIdleAnswersFromANewOne)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('K1', 'Oslo')");
    EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), "1");
    {
        db::TTransaction warm(m_db);  // the keyed select is kept by the attachment too
        db::TQuery table(m_db, warm);
        table.SetSQL("select * from CONTACTS");
        table.OpenOnFirstUse();
        ASSERT_TRUE(table.Locate("UNIQUE_ID", "K1"));
        warm.Commit();
    }
    db::TDatabase killer;
    const std::string killed = KillIdleAttachment(killer);

    db::TTransaction transaction(m_db);  // takes the killed one from the pool first
    db::TQuery table(m_db, transaction);
    table.SetSQL("select * from CONTACTS");
    table.OpenOnFirstUse();
    ASSERT_TRUE(table.Locate("UNIQUE_ID", "K1"));
    EXPECT_EQ(table.FieldByName("CITY").AsString(), "Oslo");
    EXPECT_NE(AttachmentId(m_db), killed);
    transaction.Commit();
}

// Per file as many idle attachments as the host has workers, so that a busy host does not attach per call; across
// files the idle limit, the least recently used closing first.
TEST_F(ConnectionTest, ThePoolKeepsAWorkersWorthPerFileAndClosesTheLeastRecentlyUsedPastTheLimit)
{
    ::setenv("TESSALY_HOST_WORKERS", "3", 1);
    platform::RegWriteString(platform::kControlKey, "DatabaseIdleLimit", "5");
    m_db.Close();
    db::DropPooledAttachments();
    std::vector<std::string> files = {m_file};
    for (const char* name : {"/Second.fdb", "/Third.fdb"}) {
        files.push_back(m_dir + name);
        db::CreateDatabase(files.back());
    }
    db::DropPooledAttachments();
    const auto idle = [](const std::string& file) {
        return db::detail::IdleAttachmentCount(db::detail::ReadConnectParams(file).PoolKey());
    };
    // Several at once on one file: a worker's worth stays idle after them.
    const auto use = [](const std::string& file, int count) {
        std::vector<std::unique_ptr<db::TDatabase>> open;
        for (int i = 0; i < count; ++i) {
            open.push_back(std::make_unique<db::TDatabase>());
            open.back()->SetFileName(file);
            open.back()->Open();
        }
    };
    use(files[0], 5);
    EXPECT_EQ(idle(files[0]), 3u);
    use(files[1], 2);  // 5 idle in all: the limit
    EXPECT_EQ(db::detail::IdleAttachmentCount(), 5u);
    use(files[2], 2);  // two more: the two least recently used (of the first file) close
    EXPECT_EQ(idle(files[0]), 1u);
    EXPECT_EQ(idle(files[1]), 2u);
    EXPECT_EQ(idle(files[2]), 2u);
    use(files[0], 1);  // taken and given back: now the most recent, and the second file's oldest goes next
    use(files[2], 3);
    EXPECT_EQ(idle(files[0]), 1u);
    EXPECT_EQ(idle(files[1]), 1u);
    EXPECT_EQ(idle(files[2]), 3u);
    db::DropPooledAttachments();
    EXPECT_EQ(db::detail::IdleAttachmentCount(), 0u);
    ::unsetenv("TESSALY_HOST_WORKERS");
}

TEST_F(ConnectionTest, UserAndServerComeFromTheSettings)
{
    EXPECT_EQ(Scalar(m_db, "select current_user from rdb$database"), "SYSDBA");
    m_db.Close();
    db::DropPooledAttachments(m_file);
    platform::RegWriteString(platform::kControlKey, "DatabaseUser", "CLERK");
    EXPECT_EQ(Scalar(m_db, "select current_user from rdb$database"), "CLERK");
    m_db.Close();

    // A named server is asked instead of the engine in this process (nothing listens on this port).
    platform::RegWriteString(platform::kControlKey, "DatabaseServer", "127.0.0.1/1");
    EXPECT_THROW(m_db.Open(), db::ELostConnection);
    EXPECT_FALSE(m_db.Connected());
}

TEST_F(ConnectionTest, MissingFilesAndExistingFilesAreErrors)
{
    db::TDatabase missing;
    missing.SetFileName(m_dir + "/Missing.fdb");
    try {
        missing.Open();
        FAIL() << "opened a missing file";
    } catch (const db::ELostConnection&) {
        FAIL() << "a missing file is no lost connection";
    } catch (const db::EDatabaseError& e) {
        EXPECT_EQ(e.SqlState(), "08001");
    }
    EXPECT_FALSE(missing.Connected());
    db::TTransaction transaction(missing);
    EXPECT_THROW(transaction.StartTransaction(), db::EDatabaseError);  // connecting is part of starting
    EXPECT_FALSE(transaction.InTransaction());
    EXPECT_THROW(db::CreateDatabase(m_file), db::EDatabaseError);
}

TEST_F(ConnectionTest, TwoProcessesWriteOneFile)
{
    Exec(m_db, "create table LOG (TAG varchar(10), N integer)");
    // This process keeps the file open, in a transaction, while two others write to it.
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("insert into LOG values ('parent', 0)");
    query.ExecSQL();

    std::vector<pid_t> children;
    for (const char* tag : {"one", "two"}) {
        const char* argv[] = {DB_TEST_WRITER, m_file.c_str(), tag, "100", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, DB_TEST_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
    }
    transaction.Commit();
    EXPECT_EQ(Scalar(m_db, "select count(*) || ' ' || sum(N) from LOG"), "201 9900");
    EXPECT_EQ(Scalar(m_db, "select count(distinct TAG) from LOG"), "3");
}

// A thread whose errno holds EINTR from an earlier interrupted call (nothing resets errno on success) lets the
// engine go after the monitoring tables were read: the engine's check of its monitor file must not take that EINTR
// for its own and spin on it for ever (with the engine's init lock held, which every process of the lock folder
// waits for). Each way of letting go ends within a generous bound.
TEST_F(ConnectionTest, LettingTheEngineGoWithAStaleInterruptEnds)
{
    m_db.Open();
    m_db.Close();
    db::DropPooledAttachments();
    for (const char* mode : {"detach", "stop"}) {
        const char* argv[] = {DB_TEST_STOPPER, m_file.c_str(), mode, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, DB_TEST_STOPPER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 1200 && ended == 0; ++i) {  // a minute
            ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << mode << ": still running after a minute";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << ": " << status;
    }
}

}  // namespace
