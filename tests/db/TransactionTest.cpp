// A transaction reads in a read-only transaction of the engine, whose end writes nothing, until its first change:
// from there on it is read-write, and what it and others see stays what one read-write transaction would see.
#include <chrono>
#include <set>
#include <thread>

#include "platform/IniFile.h"
#include "platform/Registry.h"

#include "tests/db/DbFixture.h"
#include "tests/support/RowHolder.h"

namespace {

using dbtest::Exec;
using dbtest::Scalar;
using dbtest::TDbFixture;

class TransactionTest : public TDbFixture {};

// Whether the engine's transaction that runs the statements of transaction is read-only.
bool ReadOnly(db::TDatabase& database, db::TTransaction& transaction)
{
    db::TQuery query(database, transaction);
    query.SetSQL("select MON$READ_ONLY from MON$TRANSACTIONS where MON$TRANSACTION_ID = CURRENT_TRANSACTION");
    query.Open();
    return query.Field(0).AsInteger() == 1;
}

TEST_F(TransactionTest, ReadsRunReadOnlyUntilTheFirstChange)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('A', 'Oslo')");
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('B', 'Rome')");
    for (const bool commit : {true, false}) {
        db::TTransaction transaction(m_db);
        transaction.StartTransaction();
        db::TQuery cursor(m_db, transaction);
        cursor.SetSQL("select UNIQUE_ID from CONTACTS order by UNIQUE_ID");
        cursor.Open();
        EXPECT_TRUE(ReadOnly(m_db, transaction));
        EXPECT_FALSE(transaction.Wrote());

        db::TQuery change(m_db, transaction);
        change.SetSQL("insert into CONTACTS (UNIQUE_ID, CITY) values ('C', 'Lima')");
        change.ExecSQL();
        EXPECT_FALSE(ReadOnly(m_db, transaction));
        EXPECT_TRUE(transaction.Wrote());
        // Its own change is seen by what runs after it; the cursor opened before reads on.
        EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), "2");  // another transaction does not see it yet
        db::TQuery after(m_db, transaction);
        after.SetSQL("select CITY from CONTACTS where UNIQUE_ID = 'C'");
        after.Open();
        EXPECT_EQ(after.Field(0).AsString(), "Lima");
        cursor.Next();
        EXPECT_EQ(cursor.Field(0).AsString(), "B");

        if (commit)
            transaction.Commit();
        else
            transaction.Rollback();
        EXPECT_FALSE(transaction.InTransaction());
        EXPECT_EQ(Scalar(m_db, "select count(*) from CONTACTS"), commit ? "3" : "2") << commit;
        Exec(m_db, "delete from CONTACTS where UNIQUE_ID = 'C'");
    }
}

TEST_F(TransactionTest, EditsAndLockedSelectsWriteThroughTheReadWriteTransaction)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('A', 'Oslo')");
    {
        // An edit of a row read in the read-only part is written, and kept by a retaining commit.
        db::TTransaction transaction(m_db);
        db::TQuery query(m_db, transaction);
        query.SetSQL("select * from CONTACTS");
        query.Open();
        query.Edit();
        query.FieldByName("CITY").SetAsString("Lima");
        query.FieldByName("NOTES").SetAsString("a note");  // a blob made where it is written
        query.Post();
        transaction.CommitRetaining();
        EXPECT_EQ(Scalar(m_db, "select CITY || ' ' || NOTES from CONTACTS"), "Lima a note");
        EXPECT_FALSE(ReadOnly(m_db, transaction));
        transaction.Commit();
    }
    // A select that locks its row holds it against another writer until it ends.
    db::TTransaction holder(m_db);
    db::TQuery lock(m_db, holder);
    lock.SetSQL("select CITY from CONTACTS where UNIQUE_ID = 'A' with lock");
    lock.Open();
    EXPECT_EQ(lock.Field(0).AsString(), "Lima");
    db::TDatabase other;
    other.SetFileName(m_file);
    db::TTransaction writer(other);
    writer.SetLockTimeout(0);
    db::TQuery update(other, writer);
    update.SetSQL("update CONTACTS set CITY = 'Rome'");
    EXPECT_THROW(update.ExecSQL(), db::EUpdateConflict);
    writer.Rollback();
    holder.Commit();
    EXPECT_EQ(Scalar(m_db, "select CITY from CONTACTS"), "Lima");
}

// A writer that meets a row another transaction holds waits for it, as long as the setting DatabaseLockTimeout says:
// it goes through when the holder lets go in time, and answers an update conflict (nothing written, its
// transaction still usable) when the holder keeps the row past the bound. Commits counts the commits that wrote.
TEST_F(TransactionTest, AWriterWaitsForAHeldRowUpToTheLockTimeoutSetting)
{
    platform::TIniFile(m_dir + "/registry.ini").WriteString(platform::kControlKey, "DatabaseLockTimeout", "1");
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('A', 'Oslo')");
    testutil::TRowHolder holder(m_file);
    holder.Exec("update CONTACTS set CITY = 'Rome'");

    db::TTransaction writer(m_db);
    db::TQuery update(m_db, writer);
    update.SetSQL("update CONTACTS set COMPANY = 'Acme'");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(update.ExecSQL(), db::EUpdateConflict);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    EXPECT_LT(waited, std::chrono::seconds(4));
    writer.Rollback();

    // The holder lets go while the writer waits: the writer's change goes through.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Rollback();
    });
    platform::TIniFile(m_dir + "/registry.ini").WriteString(platform::kControlKey, "DatabaseLockTimeout", "20");
    EXPECT_EQ(writer.Commits(), 0u);
    writer.StartTransaction();
    update.ExecSQL();
    letGo.join();
    writer.CommitRetaining();
    EXPECT_EQ(writer.Commits(), 1u);
    writer.Commit();
    EXPECT_EQ(writer.Commits(), 2u);
    EXPECT_EQ(Scalar(m_db, "select CITY || ' ' || COMPANY from CONTACTS"), "Oslo Acme");
}

// A call that only reads starts nothing in the engine: the read-only transaction that ended the last call on the
// attachment is held for the next one, which still sees everything committed meanwhile (read committed), holds
// back no garbage collection, and is given back after a read-write call too. A transaction that read what lives as
// long as it does (the monitoring snapshot, its context variables) is ended, not held.
TEST_F(TransactionTest, ReadingCallsShareTheAttachmentsHeldReadOnlyTransaction)
{
    const auto read = [this](const std::string& sql) { return Scalar(m_db, sql); };
    const std::string reader = read("select current_transaction from rdb$database");
    EXPECT_EQ(read("select current_transaction from rdb$database"), reader);
    m_db.Close();  // back to the pool with its attachment, and taken again
    EXPECT_EQ(read("select current_transaction from rdb$database"), reader);

    // What another attachment commits is seen by the next read; a read-write call gives the reader back.
    db::TDatabase other;
    other.SetFileName(m_file);
    for (int i = 0; i < 3; ++i) Exec(other, "insert into CONTACTS (UNIQUE_ID) values ('X" + std::to_string(i) + "')");
    EXPECT_EQ(read("select count(*) from CONTACTS"), "3");
    {
        db::TTransaction transaction(m_db);
        db::TQuery query(m_db, transaction);
        query.SetSQL("select count(*) from CONTACTS");
        query.Open();
        db::TQuery change(m_db, transaction);
        change.SetSQL("delete from CONTACTS where UNIQUE_ID = 'X0'");
        change.ExecSQL();
        transaction.Commit();
    }
    EXPECT_EQ(read("select current_transaction from rdb$database"), reader);
    EXPECT_EQ(read("select count(*) from CONTACTS"), "2");

    // The held reader holds back neither the oldest active transaction nor the oldest snapshot.
    const long held = std::stol(reader);
    EXPECT_GT(std::stol(Scalar(other, "select mon$oldest_active from mon$database")), held);
    EXPECT_GT(std::stol(Scalar(other, "select mon$oldest_snapshot from mon$database")), held);

    // The monitoring snapshot and transaction context variables are not carried into the next call.
    const std::string count = "select count(*) from mon$attachments";
    const std::string before = read(count);
    EXPECT_NE(read("select current_transaction from rdb$database"), reader);
    db::TDatabase third;
    third.SetFileName(m_file);
    EXPECT_EQ(Scalar(third, "select 1 from rdb$database"), "1");
    EXPECT_EQ(std::stoi(read(count)), std::stoi(before) + 1);
    third.Close();
    EXPECT_EQ(read("select rdb$set_context('USER_TRANSACTION', 'K', 'v') from rdb$database"), "0");
    EXPECT_EQ(read("select coalesce(rdb$get_context('USER_TRANSACTION', 'K'), 'none') from rdb$database"), "none");
}

// The engine keeps what a transaction made until it ends: a temporary blob of every statement that computes one,
// held reader or not. So a held reader is ended after a call that read a blob, and after a thousand calls whatever
// they read: what it holds stays bounded.
// A blob an expression made is kept by the engine until its transaction ends (a held reader grew by 13 MB in 50,000
// of them), so a call that fetched one, read or not, ends its reader; a stored blob is read without a trace (flat
// over 200,000) and the reader is held on.
TEST_F(TransactionTest, AHeldReaderIsEndedAfterAMadeBlobAndAfterAThousandCalls)
{
    const auto reader = [this] { return Scalar(m_db, "select current_transaction from rdb$database"); };
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, NOTES) values ('A', 'stored')");
    const std::string first = reader();
    EXPECT_EQ(Scalar(m_db, "select NOTES from CONTACTS where UNIQUE_ID = 'A'"), "stored");
    EXPECT_EQ(reader(), first);
    EXPECT_EQ(Scalar(m_db, "select cast('made' as blob sub_type text) || ' here' from rdb$database"), "made here");
    const std::string made = reader();
    EXPECT_NE(made, first);
    EXPECT_EQ(Scalar(m_db, "select 1, cast('made' as blob sub_type text) from rdb$database"), "1");
    const std::string second = reader();
    EXPECT_NE(second, made);
    std::set<std::string> seen{second};
    for (int call = 0; call < 1000; ++call) seen.insert(reader());
    EXPECT_EQ(seen.size(), 2u);  // one start in the thousand calls, none more
}

}  // namespace
