// Parameters, navigation, rows read as they are needed, and Locate.
#include <functional>
#include <utility>
#include <vector>

#include "platform/db/Engine.h"
#include "tests/db/DbFixture.h"

namespace {

using dbtest::Exec;
using dbtest::TDbFixture;

class QueryTest : public TDbFixture {
protected:
    // CONTACTS rows C0000 .. C<n-1>, COMPANY "Company i", CITY alternating.
    void FillContacts(int count)
    {
        Exec(m_db, "execute block as declare i integer = 0; begin while (i < " + std::to_string(count) +
                       ") do begin insert into CONTACTS (UNIQUE_ID, COMPANY, CITY, MYID) values "
                       "('C' || lpad(:i, 4, '0'), 'Company ' || :i, iif(mod(:i, 2) = 0, 'Oslo', 'Rome'), :i); "
                       "i = i + 1; end end");
    }

    // Records the engine has read from CONTACTS on this connection so far.
    long long ContactReads(db::TTransaction& monitor)
    {
        db::TQuery stats(m_db, monitor);
        stats.SetSQL("select rs.mon$record_seq_reads + rs.mon$record_idx_reads from mon$table_stats ts "
                     "join mon$record_stats rs on rs.mon$stat_id = ts.mon$record_stat_id "
                     "join mon$attachments a on a.mon$stat_id = ts.mon$stat_id "
                     "where a.mon$attachment_id = current_connection and ts.mon$table_name = 'CONTACTS'");
        stats.Open();
        return stats.Eof() ? 0 : stats.Field(0).AsInt64();
    }
};

TEST_F(QueryTest, PositionalAndNamedParameters)
{
    FillContacts(10);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select count(*) from CONTACTS where CITY = :city and MYID >= ? and (MYID < :Top or :TOP is null)");
    ASSERT_EQ(query.ParamCount(), 3u);  // CITY, ?, TOP (named twice)
    query.ParamByName("CITY").SetAsString("Oslo");
    query.Param(1).SetAsString("2");  // text into an integer parameter
    query.ParamByName("top").SetAsInteger(8);
    query.Open();
    EXPECT_EQ(query.Field(0).AsInteger(), 3);  // 2, 4, 6
    query.Close();
    query.ParamByName("TOP").Clear();  // NULL: no upper bound
    query.Open();
    EXPECT_EQ(query.Field(0).AsInteger(), 4);
    EXPECT_THROW(query.ParamByName("MISSING"), db::EDatabaseError);
    EXPECT_THROW(query.Param(3), db::EDatabaseError);

    // A parameter never set is NULL: such a query holds no row.
    query.SetSQL("select * from CONTACTS where COMPANY = :COMPANY");
    query.Open();
    EXPECT_TRUE(query.IsEmpty());
    EXPECT_TRUE(query.Eof());
}

// A statement run again with values of other kinds and lengths: each run sends its own values, whether the layout
// they go in was made for it or kept from an earlier run (more layouts than a statement keeps, and back again).
TEST_F(QueryTest, AStatementRunAgainTakesEachRunsValuesWhateverTheirKindAndLength)
{
    db::TTransaction transaction(m_db);
    transaction.StartTransaction();
    const char* sql = "select cast(? as varchar(40)), cast(? as varchar(40)) from RDB$DATABASE";
    const std::vector<std::pair<std::function<void(db::TParam&)>, std::string>> values = {
        {[](db::TParam& p) { p.SetAsString("ab"); }, "ab"},
        {[](db::TParam& p) { p.SetAsString("abcdefgh"); }, "abcdefgh"},
        {[](db::TParam& p) { p.SetAsInteger(-17); }, "-17"},
        {[](db::TParam& p) { p.Clear(); }, "(null)"},
        {[](db::TParam& p) { p.SetAsBoolean(true); }, "TRUE"},
        {[](db::TParam& p) { p.SetAsFloat(2.5); }, "2.500000000000000"},
        {[](db::TParam& p) { p.SetAsString("cd"); }, "cd"},
        {[](db::TParam& p) { p.SetAsString("x"); }, "x"},
    };
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& [first, firstText] = values[i];
            const auto& [second, secondText] = values[(i + 3) % values.size()];
            db::TQuery query(m_db, transaction, sql);  // a new query each time: the statement is a kept one
            first(query.Param(0));
            second(query.Param(1));
            query.Open();
            const auto text = [&](int field) {
                return query.Field(field).IsNull() ? std::string("(null)") : query.Field(field).AsString();
            };
            EXPECT_EQ(text(0), firstText) << "round " << round << ", value " << i;
            EXPECT_EQ(text(1), secondText) << "round " << round << ", value " << i;
        }
}

TEST_F(QueryTest, NavigationAndFieldsByName)
{
    FillContacts(3);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select UNIQUE_ID, COMPANY as Firm, MYID + 1 from CONTACTS order by UNIQUE_ID");
    EXPECT_TRUE(query.Eof());
    EXPECT_TRUE(query.IsEmpty());
    query.Open();
    EXPECT_EQ(query.FieldNames(), (std::vector<std::string>{"UNIQUE_ID", "FIRM", "ADD"}));
    EXPECT_TRUE(query.FieldExists("firm"));
    EXPECT_FALSE(query.FieldExists("COMPANY"));
    EXPECT_THROW(query.FieldByName("COMPANY"), db::EDatabaseError);

    std::vector<std::string> seen;
    for (; !query.Eof(); query.Next()) seen.push_back(query.FieldByName("unique_id").AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"C0000", "C0001", "C0002"}));
    EXPECT_EQ(query.RecNo(), 3);  // Eof stays on the last row
    EXPECT_EQ(query.FieldByName("FIRM").AsString(), "Company 2");
    query.Prior();
    EXPECT_EQ(query.RecNo(), 2);
    query.First();
    EXPECT_TRUE(query.Bof());
    EXPECT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldByName("Unique_ID").AsString(), "C0000");
    EXPECT_EQ(query.Field(2).AsInteger(), 1);
    query.Last();
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), "C0002");

    // Replacing the statement closes the query; a field of the old statement is no longer valid.
    db::TField& third = query.Field(2);
    query.SetSQL("select UNIQUE_ID from CONTACTS");
    query.Open();
    EXPECT_THROW(third.AsString(), db::EDatabaseError);
    query.SetSQL("select * from CONTACTS where 1 = 0");
    EXPECT_FALSE(query.Active());
    EXPECT_THROW(query.Next(), db::EDatabaseError);
    query.Open();
    EXPECT_TRUE(query.IsEmpty());
    EXPECT_TRUE(query.Eof());
    EXPECT_TRUE(query.FieldByName("COMPANY").IsNull());
}

// A row read is kept packed: a walk back finds each row's values, empty and long texts, numbers and NULLs as read.
TEST_F(QueryTest, RowsWalkedBackHoldWhatWasRead)
{
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, COMPANY, CITY, MYID) values ('C1', '', null, 1)");
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, COMPANY, CITY, MYID) values ('C2', '" + std::string(100, 'w') +
                   "', 'Oslo', null)");
    Exec(m_db, "insert into CONTACTS (UNIQUE_ID, COMPANY, CITY, MYID) values ('C3', null, '', 3)");
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select UNIQUE_ID, COMPANY, CITY, MYID from CONTACTS order by UNIQUE_ID");
    query.Open();
    const auto row = [&] {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += (query.Field(i).IsNull() ? std::string("<null>") : query.Field(i).AsString()) + "|";
        return text;
    };
    std::vector<std::string> forward;
    for (; !query.Eof(); query.Next()) forward.push_back(row());
    const std::vector<std::string> expected = {"C1||<null>|1|", "C2|" + std::string(100, 'w') + "|Oslo|<null>|",
                                               "C3|<null>||3|"};
    EXPECT_EQ(forward, expected);
    std::vector<std::string> back;
    query.Last();
    back.push_back(row());
    for (query.Prior(); !query.Bof(); query.Prior()) back.push_back(row());
    EXPECT_EQ(back, (std::vector<std::string>{expected[2], expected[1], expected[0]}));
}

// A row read in order is read where the engine wrote it. Moving back and forth between rows read and new ones, a
// Locate that reads on to the row it finds, and a row appended after it keep each row's values.
TEST_F(QueryTest, RowsReadWhereTheyWereFetchedKeepTheirValues)
{
    FillContacts(4);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select UNIQUE_ID, COMPANY from CONTACTS where MYID >= 0 order by UNIQUE_ID");
    query.Open();
    const auto id = [&] { return query.Field(0).AsString() + "/" + query.Field(1).AsString(); };
    EXPECT_EQ(id(), "C0000/Company 0");
    query.Next();
    EXPECT_EQ(id(), "C0001/Company 1");
    query.Prior();
    EXPECT_EQ(id(), "C0000/Company 0");
    query.Next();
    EXPECT_EQ(id(), "C0001/Company 1");
    ASSERT_TRUE(query.Locate("UNIQUE_ID", "C0002"));  // reads on to the row it finds
    EXPECT_EQ(id(), "C0002/Company 2");
    query.Append();
    query.FieldByName("UNIQUE_ID").SetAsString("C9");
    query.FieldByName("COMPANY").SetAsString("Appended");
    query.Post();
    EXPECT_EQ(id(), "C9/Appended");
    query.Prior();
    EXPECT_EQ(id(), "C0002/Company 2");
    query.Next();
    EXPECT_EQ(id(), "C9/Appended");
    query.First();
    EXPECT_EQ(id(), "C0000/Company 0");
}

// A statement of blanks alone is refused before it reaches the engine.
TEST_F(QueryTest, ABlankStatementIsRefused)
{
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL(" \t\r\n ");
    try {
        query.Open();
        FAIL() << "a blank statement was opened";
    } catch (const db::EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "The query has no SQL statement");
    }
}

TEST_F(QueryTest, OpeningReadsOneRowNotTheTable)
{
    FillContacts(2000);
    db::TTransaction monitor(m_db);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from CONTACTS");
    monitor.StartTransaction();
    const long long before = ContactReads(monitor);
    monitor.Commit();
    query.Open();
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString().substr(0, 1), "C");
    query.Next();
    monitor.StartTransaction();
    EXPECT_LT(ContactReads(monitor) - before, 10);
    monitor.Commit();
}

// A query opened on first use runs its statement only when something reads it: rows written before then are in
// it, a faulty statement fails there, and whatever would close an open query drops the pending open.
TEST_F(QueryTest, OpenOnFirstUseRunsTheStatementAtTheFirstRead)
{
    FillContacts(3);
    db::TTransaction transaction(m_db);
    transaction.StartTransaction();
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from CONTACTS order by UNIQUE_ID");
    query.OpenOnFirstUse();
    db::TQuery insert(m_db, transaction);
    insert.SetSQL("insert into CONTACTS (UNIQUE_ID, COMPANY) values ('A0000', 'Early')");
    insert.ExecSQL();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.FieldByName("COMPANY").AsString(), "Early");
    query.Next();
    EXPECT_EQ(query.RecNo(), 2);

    // Each kind of first use opens it.
    const std::vector<std::pair<const char*, std::function<void(db::TQuery&)>>> uses = {
        {"Eof", [](db::TQuery& q) { EXPECT_FALSE(q.Eof()); }},
        {"IsEmpty", [](db::TQuery& q) { EXPECT_FALSE(q.IsEmpty()); }},
        {"FieldCount", [](db::TQuery& q) { EXPECT_GT(q.FieldCount(), 0u); }},
        {"State", [](db::TQuery& q) { EXPECT_EQ(q.State(), db::TDataSetState::Browse); }},
        {"Locate", [](db::TQuery& q) { EXPECT_TRUE(q.Locate("UNIQUE_ID", "C0002")); }},
        {"Next",
         [](db::TQuery& q) {
             q.Next();
             EXPECT_EQ(q.RecNo(), 2);
         }},
        {"Edit",
         [](db::TQuery& q) {
             q.Edit();
             EXPECT_EQ(q.State(), db::TDataSetState::Edit);
             q.Cancel();
         }},
    };
    for (const auto& [name, use] : uses) {
        db::TQuery fresh(m_db, transaction);
        fresh.SetSQL("select * from CONTACTS order by UNIQUE_ID");
        fresh.OpenOnFirstUse();
        use(fresh);
        EXPECT_TRUE(fresh.Active()) << name;
    }

    query.SetSQL("select * from NO_SUCH_TABLE");
    EXPECT_NO_THROW(query.OpenOnFirstUse());
    EXPECT_THROW(query.Eof(), db::EDatabaseError);

    for (const auto& drop : std::vector<std::function<void(db::TQuery&)>>{
             [](db::TQuery& q) { q.Close(); },
             [](db::TQuery& q) { q.SetSQL("select * from CONTACTS"); },
             [&](db::TQuery&) {
                 transaction.Commit();
                 transaction.StartTransaction();
             },
         }) {
        query.SetSQL("select * from CONTACTS");
        query.OpenOnFirstUse();
        drop(query);
        EXPECT_FALSE(query.Active());
    }
    transaction.Commit();
}

// A query made for first use holds nothing until it is used, then runs its standing statement; one never used
// outlives the close of its database's connection and ends with nothing to give back.
TEST_F(QueryTest, AQueryMadeForFirstUseIsMadeWhenFirstUsed)
{
    FillContacts(2);
    db::TTransaction transaction(m_db);
    transaction.StartTransaction();
    {
        db::TQuery unused(m_db, transaction, "select * from CONTACTS");
        EXPECT_FALSE(unused.Used());
        db::TQuery standing(m_db, transaction, "select * from CONTACTS order by UNIQUE_ID");
        standing.Open();
        EXPECT_TRUE(standing.Used());
        EXPECT_EQ(standing.SQL(), "select * from CONTACTS order by UNIQUE_ID");
        EXPECT_EQ(standing.FieldByName("UNIQUE_ID").AsString(), "C0000");
        db::TQuery empty(m_db, transaction, nullptr);
        EXPECT_EQ(empty.SQL(), "");
        empty.SetSQL("select count(*) from CONTACTS");
        empty.Open();
        EXPECT_EQ(empty.Field(0).AsInt64(), 2);
        transaction.Commit();
        m_db.Close();
        EXPECT_FALSE(unused.Used());
    }
    db::TDatabase second;
    db::TTransaction elsewhere(second);
    EXPECT_THROW(db::TQuery(m_db, elsewhere, "select 1 from RDB$DATABASE"), db::EDatabaseError);
}

TEST_F(QueryTest, LocateFindsOrLeavesThePositionAlone)
{
    FillContacts(50);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from CONTACTS where CITY = 'Rome' order by MYID");  // not a whole-table query: scans
    query.Open();
    query.Next();
    ASSERT_EQ(query.FieldByName("MYID").AsInteger(), 3);
    EXPECT_FALSE(query.Locate("UNIQUE_ID", "C0004"));  // an Oslo row: not in this query
    EXPECT_EQ(query.FieldByName("MYID").AsInteger(), 3);
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), "C0003");  // the field compared is the row's again
    EXPECT_FALSE(query.Eof());
    EXPECT_FALSE(query.Locate("MYID", "abc"));  // no integer matches text
    EXPECT_EQ(query.FieldByName("MYID").AsInteger(), 3);
    EXPECT_TRUE(query.Locate("myid", "41"));
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), "C0041");
    EXPECT_TRUE(query.Locate("COMPANY", "Company 1  "));  // trailing blanks compare as SQL does
    EXPECT_EQ(query.FieldByName("MYID").AsInteger(), 1);
    EXPECT_THROW(query.Locate("NOPE", "1"), db::EDatabaseError);
    // The rows read so far are still there to walk.
    query.Next();
    EXPECT_EQ(query.FieldByName("MYID").AsInteger(), 3);
}

TEST_F(QueryTest, LocateOnAWholeTableRunsAKeyedSelect)
{
    FillContacts(2000);
    db::TTransaction monitor(m_db);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from CONTACTS");
    query.Open();
    const std::string first = query.FieldByName("UNIQUE_ID").AsString();
    monitor.StartTransaction();
    const long long before = ContactReads(monitor);
    monitor.Commit();

    EXPECT_FALSE(query.Locate("UNIQUE_ID", "C9999"));
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), first);
    // A value the column cannot hold is in no row: not found, as a search through the rows read would say.
    EXPECT_FALSE(query.Locate("UNIQUE_ID", std::string(30, 'C')));
    EXPECT_FALSE(query.Locate("MYID", "seven"));
    EXPECT_FALSE(query.Locate("UNIQUE_ID", std::string(40000, 'C')));
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), first);
    EXPECT_TRUE(query.Locate("unique_id", "C1999"));
    EXPECT_EQ(query.FieldByName("COMPANY").AsString(), "Company 1999");
    monitor.StartTransaction();
    EXPECT_LT(ContactReads(monitor) - before, 10);  // by the key, not by reading 2000 rows
    monitor.Commit();
    // The query now holds the located row; walking past it does not end the search for others.
    query.Next();
    EXPECT_TRUE(query.Eof());
    EXPECT_TRUE(query.Locate("UNIQUE_ID", "C0007"));
    EXPECT_EQ(query.FieldByName("MYID").AsInteger(), 7);
    EXPECT_TRUE(query.Locate("UNIQUE_ID", "C1999"));

    // The located row can be edited like any other.
    query.Edit();
    query.FieldByName("CITY").SetAsString("Lima");
    query.Post();
    EXPECT_EQ(dbtest::Scalar(m_db, "select count(*) from CONTACTS where CITY = 'Lima'"), "0");  // not committed
    transaction.Commit();
    EXPECT_EQ(dbtest::Scalar(m_db, "select UNIQUE_ID from CONTACTS where CITY = 'Lima'"), "C1999");
}

// A whole-table query still to be opened finds a row through the keyed select alone: the table is not opened, so
// none of its rows is read (through a server, the first rows of a table of wide rows). After a value in no row the
// open stays put off, and the query then stands on the table's first row, as after an open and a search that finds
// none.
TEST_F(QueryTest, ALocateBeforeTheOpenReadsTheRowAlone)
{
    FillContacts(20);
    db::TTransaction transaction(m_db);
    transaction.StartTransaction();
    db::TQuery query(m_db, transaction);
    const auto statements = [](auto&& work) {
        const std::uint64_t before = db::detail::CursorsOpened();
        work();
        return db::detail::CursorsOpened() - before;
    };
    query.SetSQL("select * from CONTACTS");
    query.Open();
    const std::string first = query.FieldByName("UNIQUE_ID").AsString();
    query.Close();

    query.OpenOnFirstUse();
    EXPECT_EQ(statements([&] { EXPECT_TRUE(query.Locate("UNIQUE_ID", first)); }), 1u);  // the first row too
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), first);
    query.Close();
    query.OpenOnFirstUse();
    EXPECT_EQ(statements([&] { EXPECT_TRUE(query.Locate("unique_id", "C0007")); }), 1u);
    EXPECT_EQ(query.FieldByName("MYID").AsInteger(), 7);
    EXPECT_EQ(query.State(), db::TDataSetState::Browse);
    query.Next();
    EXPECT_TRUE(query.Eof());

    // In no row, and a value the column cannot hold: the query stands on the table's first row.
    query.Close();
    query.OpenOnFirstUse();
    EXPECT_EQ(statements([&] { EXPECT_FALSE(query.Locate("UNIQUE_ID", "C9999")); }), 1u);
    EXPECT_TRUE(query.OpenOrPending());
    EXPECT_EQ(statements([&] { EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), first); }), 1u);
    for (const auto& [column, value] : std::vector<std::pair<std::string, std::string>>{
             {"UNIQUE_ID", "C9999"}, {"MYID", "seven"}, {"UNIQUE_ID", std::string(40000, 'C')}}) {
        query.Close();
        query.OpenOnFirstUse();
        EXPECT_FALSE(query.Locate(column, value)) << column;
        EXPECT_TRUE(query.Active()) << column;
        EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), first) << column;
        query.Next();
        EXPECT_FALSE(query.Eof()) << column;  // the whole table is there to walk
    }
    query.Close();
    query.OpenOnFirstUse();
    EXPECT_THROW(query.Locate("NOPE", "1"), db::EDatabaseError);

    // The row found can be edited, and a query that is not of a whole table opens and searches its rows.
    query.Close();
    query.OpenOnFirstUse();
    ASSERT_TRUE(query.Locate("UNIQUE_ID", "C0011"));
    query.Edit();
    query.FieldByName("CITY").SetAsString("Lima");
    query.Post();
    query.SetSQL("select * from CONTACTS where CITY = 'Lima'");
    query.OpenOnFirstUse();
    EXPECT_TRUE(query.Locate("UNIQUE_ID", "C0011"));
    EXPECT_FALSE(query.Locate("UNIQUE_ID", "C0012"));
    EXPECT_EQ(query.FieldByName("UNIQUE_ID").AsString(), "C0011");
    transaction.Commit();
}

TEST_F(QueryTest, StatementsWithAResultRowThroughExecSQL)
{
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("insert into RES (NAME) values (?) returning RESID, CREATED");
    query.Param(0).SetAsString("room");
    query.ExecSQL();
    EXPECT_EQ(query.FieldByName("RESID").AsInteger(), 1);
    EXPECT_FALSE(query.FieldByName("CREATED").IsNull());
    query.SetSQL("update RES set NAME = 'hall' where RESID > 0");
    query.ExecSQL();
    EXPECT_EQ(query.RowsAffected(), 1);
    EXPECT_FALSE(query.Active());
    query.SetSQL("commit");
    EXPECT_THROW(query.ExecSQL(), db::EDatabaseError);
}

}  // namespace

namespace {

// A value the engine cannot take where the statement puts it is named, with what is wrong with it; a transaction
// tells whether anything was written through it.
TEST_F(QueryTest, AValueTheEngineCannotTakeIsNamedWithWhatIsWrongWithIt)
{
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    const struct {
        std::string sql;
        std::vector<std::string> values;
        std::string culprit;  // "" when the statement runs
        std::string problem;
    } cases[] = {
        {"select count(*) from CONTACTS where CITY = ? and MYID = ?",
         {std::string(51, 'x'), "1"},
         std::string(51, 'x'),
         "the value is longer than 50 characters"},
        {"select count(*) from CONTACTS where CITY = ? and MYID = ?", {std::string(50, 'x'), "1"}, "", ""},
        {"select count(*) from CONTACTS where CITY = ?",
         {std::string(50, '\xC3') + std::string(50, '\xA9')},
         std::string(50, '\xC3') + std::string(50, '\xA9'),
         "the value is not valid UTF-8"},
        {"select count(*) from CONTACTS where CITY = ?", {"\xC3\xA9" + std::string(49, 'e')}, "", ""},
        {"select count(*) from CONTACTS where MYID = ?", {"12abc"}, "12abc", "the value is not a number"},
        {"select count(*) from CONTACTS where MYID = ?", {" 12 "}, "", ""},
        {"insert into NOKEY (A, B) values (?, ?)",
         {"1", "eleven long"},
         "eleven long",
         "the value is longer than 10 characters"},
        {"select count(*) from CONTACTS where CITY = ?",
         {std::string(40000, 'x')},
         std::string(40000, 'x'),
         "the value is longer than 32765 bytes"},
    };
    for (const auto& c : cases) {
        query.SetSQL(c.sql);
        for (std::size_t i = 0; i < c.values.size(); ++i) query.Param(i).SetAsString(c.values[i]);
        try {
            query.ExecSQL();
            EXPECT_EQ(c.culprit, "") << c.sql;
        } catch (const db::EValueDoesNotFit& e) {
            EXPECT_EQ(e.Value(), c.culprit) << c.sql;
            EXPECT_EQ(e.Problem(), c.problem) << c.sql;
        }
        query.Close();
    }
    EXPECT_FALSE(transaction.Wrote());
    query.SetSQL("insert into NOKEY (A, B) values (1, 'ten chars.')");
    query.ExecSQL();
    EXPECT_TRUE(transaction.Wrote());
    transaction.Rollback();
    EXPECT_TRUE(transaction.Wrote());
}

}  // namespace
