// Append, Edit, Cancel and Post with their hooks, and the errors callers tell apart.
#include "tests/db/DbFixture.h"

namespace {

using dbtest::Exec;
using dbtest::Scalar;
using dbtest::TDbFixture;

// Adds nothing to the fixture: each test starts on a fresh database with empty tables and a new
// GEN_RES.
class EditTest : public TDbFixture {};

TEST_F(EditTest, AppendRunsTheHooksAndReadsBackWhatTheEngineFilledIn)
{
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from RES");
    int appended = 0;
    // Runs once for each Append, after the new row exists, so it can fill defaults; the counter
    // shows it ran exactly once.
    query.AfterAppend = [&](db::TQuery& q) {
        ++appended;
        q.FieldByName("NAME").SetAsString("default name");
    };
    // Runs before the row is written; the second Append below sets NAME to "" to reach this
    // branch.
    query.BeforePost = [](db::TQuery& q) {
        if (q.FieldByName("NAME").AsString() == "") q.FieldByName("NAME").SetAsString("was blank");
    };
    query.Open();
    query.Append();
    EXPECT_EQ(appended, 1);
    EXPECT_EQ(query.State(), db::TDataSetState::Insert);
    EXPECT_EQ(query.FieldByName("NAME").AsString(), "default name");
    // Null until Post, since only the insert trigger assigns it; on the fresh generator
    // gen_id(GEN_RES, 1) gives 1 for this row and 2 for the next.
    EXPECT_TRUE(query.FieldByName("RESID").IsNull());
    query.Post();
    // Key from the trigger, defaults from the table.
    EXPECT_EQ(query.State(), db::TDataSetState::Browse);
    EXPECT_EQ(query.FieldByName("RESID").AsInteger(), 1);
    EXPECT_TRUE(query.FieldByName("ACTIVE").AsBoolean());
    EXPECT_FALSE(query.FieldByName("CREATED").IsNull());

    query.Append();
    query.FieldByName("NAME").SetAsString("");
    // The appended row is record 2 both before and after Post, so posting does not move the
    // cursor.
    EXPECT_EQ(query.RecNo(), 2);
    query.Post();
    EXPECT_EQ(query.FieldByName("NAME").AsString(), "was blank");
    EXPECT_EQ(query.RecNo(), 2);
    query.Append();
    // Cancelling an unposted append discards it and returns to the last posted row, RESID 2;
    // nothing is written, so the list below holds two names.
    query.Cancel();
    EXPECT_EQ(query.FieldByName("RESID").AsInteger(), 2);
    transaction.Commit();
    EXPECT_EQ(Scalar(m_db, "select list(NAME, '|') from (select NAME from RES order by RESID)"),
              "default name|was blank");
}

TEST_F(EditTest, EditWritesTheChangedColumnsByKey)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, COMPANY, CITY, NOTES) values ('A', 'Acme', 'Oslo', 'n1')");
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, COMPANY, CITY) values ('B', 'Acme', 'Rome')");
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    // SHOUT is computed, so its field cannot be set; the other columns belong to CONTACTS and are
    // written back by UNIQUE_ID.
    query.SetSQL("select UNIQUE_ID, CITY, NOTES, COMPANY || '!' as SHOUT from CONTACTS order by UNIQUE_ID");
    query.Open();
    query.Edit();
    EXPECT_EQ(query.State(), db::TDataSetState::Edit);
    EXPECT_THROW(query.FieldByName("SHOUT").SetAsString("x"), db::EDatabaseError);  // an expression
    query.FieldByName("CITY").SetAsString("Bergen");
    query.FieldByName("NOTES").SetAsString("a longer note");
    EXPECT_EQ(query.FieldByName("CITY").AsString(), "Bergen");
    // Cancel restores the values read from the row, so the first edit leaves nothing behind.
    query.Cancel();
    EXPECT_EQ(query.FieldByName("CITY").AsString(), "Oslo");
    query.Edit();
    query.FieldByName("CITY").SetAsString("Bergen");
    query.FieldByName("NOTES").SetAsString("a longer note");
    query.Next();  // moving on posts
    EXPECT_EQ(query.State(), db::TDataSetState::Browse);
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), "B");
    query.First();
    EXPECT_EQ(query.FieldByName("NOTES").AsString(), "a longer note");
    transaction.Commit();
    EXPECT_EQ(Scalar(m_db, "select CITY || ' ' || NOTES from CONTACTS where UNIQUE_ID = 'A'"), "Bergen a longer note");
    // Row B keeps Rome, so the update touched only the row with A's key.
    EXPECT_EQ(Scalar(m_db, "select CITY from CONTACTS where UNIQUE_ID = 'B'"), "Rome");

    // Setting outside edit or insert state, and posting without it, are errors.
    query.Open();
    // Reopened after the commit, the query is in Browse state, so both calls throw.
    EXPECT_THROW(query.FieldByName("CITY").SetAsString("x"), db::EDatabaseError);
    EXPECT_THROW(query.Post(), db::EDatabaseError);
}

TEST_F(EditTest, TablesWithoutAKeyAreWrittenByTheirOldValues)
{
    Exec(m_db, "insert into NOKEY values (1, 'one')");
    Exec(m_db, "insert into NOKEY values (2, null)");
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from NOKEY order by A");
    query.Open();
    // The second row has B null, so the update must match that column's old null value to find the
    // row; the list shows it became two.
    query.Next();
    query.Edit();
    query.FieldByName("B").SetAsString("two");
    query.Post();
    transaction.Commit();
    EXPECT_EQ(Scalar(m_db, "select list(B, ',') from (select B from NOKEY order by A)"), "one,two");
}

TEST_F(EditTest, QueriesOverSeveralTablesCannotBeWritten)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID) values ('A')");
    Exec(m_db, "insert into NOKEY values (1, 'x')");
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select c.UNIQUE_ID, n.B from CONTACTS c, NOKEY n");
    query.Open();
    query.Edit();
    query.FieldByName("B").SetAsString("y");
    // Edit and setting a field succeed; only Post refuses, since the row spans CONTACTS and NOKEY.
    EXPECT_THROW(query.Post(), db::EDatabaseError);
}

TEST_F(EditTest, ErrorsCarryTheirKindStateAndCode)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID) values ('A')");
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from CONTACTS");
    query.Open();
    query.Append();
    // A already exists, so Post hits the primary key of CONTACTS.
    query.FieldByName("UNIQUE_ID").SetAsString("A");
    try {
        query.Post();
        FAIL() << "duplicate key posted";
    } catch (const db::EUniqueViolation& e) {
        EXPECT_EQ(e.SqlState(), "23000");
        EXPECT_EQ(e.GdsCode(), 335544665);  // unique key violation
        EXPECT_NE(std::string(e.what()).find("CONTACTS"), std::string::npos) << e.what();
    }
    EXPECT_EQ(query.State(), db::TDataSetState::Insert);  // the caller may fix the row and post again
    query.Cancel();

    // The same query object takes new SQL after Cancel; the error names the missing table and
    // carries a nonzero engine code.
    query.SetSQL("select * from NO_SUCH_TABLE");
    try {
        query.Open();
        FAIL() << "unknown table opened";
    } catch (const db::EDatabaseError& e) {
        EXPECT_EQ(e.SqlState(), "42S02");
        EXPECT_NE(e.GdsCode(), 0);
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    }
}

TEST_F(EditTest, ARowHeldByAnotherTransactionIsAnUpdateConflict)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, CITY) values ('A', 'Oslo')");
    db::TDatabase other;
    other.SetFileName(m_file);
    // other is a second TDatabase, and its transaction's uncommitted update holds the row until
    // the Rollback below.
    db::TTransaction holder(other);
    db::TQuery hold(other, holder);
    hold.SetSQL("update CONTACTS set CITY = 'Rome'");
    hold.ExecSQL();

    for (int timeout : {0, 1}) {  // no wait, and a wait that times out
        db::TTransaction transaction(m_db);
        // Each pass has its own transaction, so the setting applies only to the Post in that pass.
        transaction.SetLockTimeout(timeout);
        db::TQuery query(m_db, transaction);
        query.SetSQL("select * from CONTACTS");
        query.Open();
        query.Edit();
        query.FieldByName("CITY").SetAsString("Lima");
        EXPECT_THROW(query.Post(), db::EUpdateConflict) << timeout;
    }
    // Releasing the row lets the deletion check below run without a lock conflict from holder.
    holder.Rollback();

    // A row deleted under an edit is reported, not silently skipped.
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from CONTACTS");
    query.Open();
    // The delete commits in its own transaction after query has read the row, so Post has no row
    // to update and must throw.
    Exec(other, "delete from CONTACTS");
    query.Edit();
    query.FieldByName("CITY").SetAsString("Lima");
    EXPECT_THROW(query.Post(), db::EDatabaseError);
}

}  // namespace
