// Every field kind written and read back, NULLs, conversions, and the table and column lists.
#include <cmath>

#include "platform/DateTime.h"
#include "tests/db/DbFixture.h"

namespace {

using dbtest::TDbFixture;
using platform::EncodeDate;
using platform::EncodeTime;

// Adds nothing to TDbFixture; the tests use its m_db connection and its m_dir directory.
class FieldTest : public TDbFixture {};

const std::string kText = "Grüße, 日本 ñ";  // multi-byte characters, 12 of them
// The length argument keeps the leading NUL byte, which a plain C-string constructor would stop
// at, so the blob round trip checks embedded zero bytes as well as bytes above 0x7F.
const std::string kBinary = std::string("\0\x01\xff\x80zz", 6);

// Writes one full row (ID 1) and one row of NULLs (ID 2) through parameters.
void InsertRows(db::TDatabase& database)
{
    // Both inserts run in one transaction, and the Commit at the end makes the rows visible to the
    // transactions the tests open afterwards.
    db::TTransaction transaction(database);
    db::TQuery insert(database, transaction);
    // The named parameters match the 17 columns of KINDS in order, so row 1 has no NULL in any
    // column.
    insert.SetSQL("insert into KINDS (ID, S, I, B, D, F, N, DC, N4, DT, TM, TS, BO, C, V, TB, BB) "
                  "values (:ID, :S, :I, :B, :D, :F, :N, :DC, :N4, :DT, :TM, :TS, :BO, :C, :V, :TB, :BB)");
    insert.ParamByName("ID").SetAsInteger(1);
    insert.ParamByName("S").SetAsInteger(-32768);
    insert.ParamByName("I").SetAsInteger(2147483647);
    // This is the negation of the largest 64-bit value, so the bigint round trip is checked near
    // its lower end.
    insert.ParamByName("B").SetAsInt64(-9223372036854775807LL);
    insert.ParamByName("D").SetAsFloat(3.25e100);
    insert.ParamByName("F").SetAsFloat(1.5);
    insert.ParamByName("N").SetAsString("-12345.67");
    insert.ParamByName("DC").SetAsFloat(3.14159);  // rounded to 4 places by the engine
    insert.ParamByName("N4").SetAsInteger(12);
    insert.ParamByName("DT").SetAsDate(EncodeDate(2024, 2, 29) + 0.75);  // the time of day is dropped
    insert.ParamByName("TM").SetAsDateTime(EncodeTime(23, 59, 58, 123));
    insert.ParamByName("TS").SetAsDateTime(-1.25);  // 1899-12-29 06:00, before day 0
    insert.ParamByName("BO").SetAsBoolean(true);
    insert.ParamByName("C").SetAsString("äb");
    insert.ParamByName("V").SetAsString(kText);
    // Over 70000 bytes, more than a 16-bit length can carry, so reading it back unchanged shows a
    // text blob is written and read whole.
    insert.ParamByName("TB").SetAsString(kText + std::string(70000, 'x'));
    insert.ParamByName("BB").SetAsBlob(kBinary);
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);
    // Replacing the statement on the same query gives a single positional parameter; every column
    // but ID of row 2 is left NULL.
    insert.SetSQL("insert into KINDS (ID) values (?)");
    insert.Param(0).SetAsInteger(2);
    insert.ExecSQL();
    transaction.Commit();
}

TEST_F(FieldTest, EveryKindRoundTripsThroughParameters)
{
    InsertRows(m_db);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from KINDS order by ID");
    query.Open();
    ASSERT_FALSE(query.Eof());

    struct TKind {
        const char* field;
        db::TFieldType type;
        int size;
    };
    // Only the character columns report a size, their declared length in characters (char(5),
    // varchar(20)); every other kind reports 0.
    const TKind kinds[] = {
        {"S", db::TFieldType::SmallInt, 0},   {"I", db::TFieldType::Integer, 0},
        {"B", db::TFieldType::BigInt, 0},     {"D", db::TFieldType::Double, 0},
        {"F", db::TFieldType::Float, 0},      {"N", db::TFieldType::Numeric, 0},
        {"DC", db::TFieldType::Numeric, 0},   {"N4", db::TFieldType::Numeric, 0},
        {"DT", db::TFieldType::Date, 0},      {"TM", db::TFieldType::Time, 0},
        {"TS", db::TFieldType::TimeStamp, 0}, {"BO", db::TFieldType::Boolean, 0},
        {"C", db::TFieldType::Char, 5},       {"V", db::TFieldType::VarChar, 20},
        {"TB", db::TFieldType::TextBlob, 0},  {"BB", db::TFieldType::BinaryBlob, 0},
    };
    for (const TKind& kind : kinds) {
        EXPECT_EQ(query.FieldByName(kind.field).DataType(), kind.type) << kind.field;
        EXPECT_EQ(query.FieldByName(kind.field).Size(), kind.size) << kind.field;
        EXPECT_FALSE(query.FieldByName(kind.field).IsNull()) << kind.field;
    }
    EXPECT_EQ(query.FieldByName("S").AsInteger(), -32768);
    EXPECT_EQ(query.FieldByName("I").AsInteger(), 2147483647);
    EXPECT_EQ(query.FieldByName("B").AsInt64(), -9223372036854775807LL);
    EXPECT_EQ(query.FieldByName("D").AsFloat(), 3.25e100);
    EXPECT_EQ(query.FieldByName("F").AsFloat(), 1.5);
    EXPECT_EQ(query.FieldByName("N").AsString(), "-12345.67");
    // The scale comes from the column's numeric(15,2) declaration.
    EXPECT_EQ(query.FieldByName("N").Scale(), 2);
    EXPECT_DOUBLE_EQ(query.FieldByName("N").AsFloat(), -12345.67);
    EXPECT_EQ(query.FieldByName("DC").AsString(), "3.1416");
    EXPECT_EQ(query.FieldByName("N4").AsString(), "12");
    EXPECT_EQ(query.FieldByName("N4").AsInteger(), 12);
    // The 0.75 fraction sent with the date is gone, so the value read is the whole day alone.
    EXPECT_EQ(query.FieldByName("DT").AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_EQ(query.FieldByName("DT").AsString(), "2024-02-29");
    EXPECT_NEAR(query.FieldByName("TM").AsDateTime(), EncodeTime(23, 59, 58, 123), 1e-9);
    // The text form stops at seconds, while the value keeps the 123 ms, which is why it is
    // compared with a tolerance.
    EXPECT_EQ(query.FieldByName("TM").AsString(), "23:59:58");
    EXPECT_NEAR(query.FieldByName("TS").AsDateTime(), -1.25, 1e-9);
    // The whole part -1 is the day before day 0, and the 0.25 fraction counts as time forward from
    // that day's start, giving 0.25 × 24 = 6 hours.
    EXPECT_EQ(query.FieldByName("TS").AsString(), "1899-12-29 06:00:00");
    EXPECT_TRUE(query.FieldByName("BO").AsBoolean());
    // "äb" is two characters in three bytes, so three blanks make it five characters; the padding
    // counts characters, not bytes.
    EXPECT_EQ(query.FieldByName("C").AsString(), "äb   ");  // padded to 5 characters
    EXPECT_EQ(query.FieldByName("V").AsString(), kText);
    EXPECT_EQ(query.FieldByName("TB").AsString(), kText + std::string(70000, 'x'));
    EXPECT_EQ(query.FieldByName("BB").AsBlob(), kBinary);

    query.Next();
    ASSERT_FALSE(query.Eof());
    // On a NULL field every kind answers "" as text and 0 as an integer instead of throwing.
    for (const TKind& kind : kinds) {
        const db::TField& field = query.FieldByName(kind.field);
        EXPECT_TRUE(field.IsNull()) << kind.field;
        EXPECT_EQ(field.AsString(), "") << kind.field;
        EXPECT_EQ(field.AsInt64(), 0) << kind.field;
    }
    // The two rows written by InsertRows are the only ones.
    query.Next();
    EXPECT_TRUE(query.Eof());
}

// This starts from an empty table: the row is built with Append, most values are given as text for
// the field to convert, and it is stored by Post.
TEST_F(FieldTest, EveryKindRoundTripsThroughAppendAndPost)
{
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from KINDS");
    query.Open();
    EXPECT_TRUE(query.IsEmpty());
    query.Append();
    // Field names match regardless of case, so the lower-case names used here find the upper-case
    // columns.
    query.FieldByName("id").SetAsInteger(7);
    query.FieldByName("s").SetAsString("12");
    // This is 2^53 + 1, which no double holds exactly, so getting it back exactly shows the text
    // is converted to a 64-bit integer without going through a double.
    query.FieldByName("b").SetAsString("9007199254740993");
    query.FieldByName("d").SetAsString("0.1");
    // 2.125 is exact in binary, so rounding to scale 2 meets a true tie at the third decimal.
    query.FieldByName("n").SetAsFloat(2.125);
    query.FieldByName("dc").SetAsString("1.23456");
    query.FieldByName("dt").SetAsString("2023-01-31");
    query.FieldByName("tm").SetAsString("07:08:09");
    // The .5 second fraction is stored as 500 ms.
    query.FieldByName("ts").SetAsString("2023-01-31 07:08:09.5");
    // The text "false" becomes a stored false, not a NULL.
    query.FieldByName("bo").SetAsString("false");
    query.FieldByName("c").SetAsString("abc");
    query.FieldByName("v").SetAsString(kText);
    query.FieldByName("tb").SetAsString(kText);
    query.FieldByName("bb").SetAsBlob(kBinary);
    // What was set is what the fields answer before posting.
    EXPECT_EQ(query.FieldByName("s").AsInteger(), 12);
    // A field that is appended but never set stays NULL, and posting stores it as NULL.
    EXPECT_TRUE(query.FieldByName("i").IsNull());
    query.Post();
    transaction.Commit();

    query.SetSQL("select * from KINDS where ID = 7");
    query.Open();
    ASSERT_FALSE(query.IsEmpty());
    EXPECT_EQ(query.FieldByName("S").AsInteger(), 12);
    EXPECT_TRUE(query.FieldByName("I").IsNull());
    EXPECT_EQ(query.FieldByName("B").AsInt64(), 9007199254740993LL);
    EXPECT_EQ(query.FieldByName("D").AsFloat(), 0.1);
    EXPECT_EQ(query.FieldByName("N").AsString(), "2.13");  // half away from zero
    EXPECT_EQ(query.FieldByName("DC").AsString(), "1.2346");
    EXPECT_EQ(query.FieldByName("DT").AsDateTime(), EncodeDate(2023, 1, 31));
    EXPECT_NEAR(query.FieldByName("TM").AsDateTime(), EncodeTime(7, 8, 9, 0), 1e-9);
    EXPECT_NEAR(query.FieldByName("TS").AsDateTime(), EncodeDate(2023, 1, 31) + EncodeTime(7, 8, 9, 500), 1e-9);
    EXPECT_FALSE(query.FieldByName("BO").AsBoolean());
    EXPECT_FALSE(query.FieldByName("BO").IsNull());
    EXPECT_EQ(query.FieldByName("C").AsString(), "abc  ");
    EXPECT_EQ(query.FieldByName("V").AsString(), kText);
    EXPECT_EQ(query.FieldByName("TB").AsString(), kText);
    EXPECT_EQ(query.FieldByName("BB").AsBlob(), kBinary);
}

// Each impossible conversion or unknown name raises EDatabaseError instead of giving a default
// value.
TEST_F(FieldTest, ConversionsThatMakeNoSenseThrow)
{
    InsertRows(m_db);
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("select * from KINDS where ID = 1");
    query.Open();
    EXPECT_THROW(query.FieldByName("V").AsInteger(), db::EDatabaseError);  // text is no number
    EXPECT_THROW(query.FieldByName("B").AsInteger(), db::EDatabaseError);  // beyond 32 bits
    EXPECT_THROW(query.FieldByName("V").AsDateTime(), db::EDatabaseError);
    EXPECT_THROW(query.FieldByName("DT").AsBoolean(), db::EDatabaseError);
    EXPECT_THROW(query.FieldByName("NOPE").AsString(), db::EDatabaseError);
    query.Edit();
    // Text that cannot be parsed is refused as soon as it is set, while a text that is only too
    // long is refused at Post.
    EXPECT_THROW(query.FieldByName("I").SetAsString("12a"), db::EDatabaseError);
    // Only a year-month-day form such as "2023-01-31" parses, as the Append test shows.
    EXPECT_THROW(query.FieldByName("DT").SetAsString("31.01.2023"), db::EDatabaseError);
    // A text too long for its column is refused by the engine when posted.
    query.FieldByName("V").SetAsString(std::string(21, 'v'));
    EXPECT_THROW(query.Post(), db::EDatabaseError);
}

TEST_F(FieldTest, ATextTooLongForAnyTextParameterIsRefusedNotCut)
{
    // A VARCHAR value's length travels in 16 bits: 65537 bytes would arrive as the first byte alone.
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("insert into CONTACTS (UNIQUE_ID, COMPANY) values ('A', ?)");
    query.Param(0).SetAsString("a" + std::string(65536, 'b'));
    try {
        query.ExecSQL();
        FAIL() << "a text of 65537 bytes was written";
    } catch (const db::EDatabaseError& e) {
        // SQLSTATE 22001 is the standard code for string data, right truncation.
        EXPECT_EQ(e.SqlState(), "22001");
    }
    // Through a posted field as well; the same text still goes into a blob whole.
    query.SetSQL("select * from CONTACTS");
    query.Open();
    query.Append();
    query.FieldByName("UNIQUE_ID").SetAsString("B");
    query.FieldByName("CITY").SetAsString(std::string(70000, 'c'));
    // The 70000-byte CITY text fails at Post, and the appended row stays open for correction.
    EXPECT_THROW(query.Post(), db::EDatabaseError);
    // After Clear sets CITY back to NULL, the same row can be posted.
    query.FieldByName("CITY").Clear();
    query.FieldByName("NOTES").SetAsString(std::string(70000, 'n'));
    query.Post();
    transaction.Commit();
    // One row means the failed insert of 'A' wrote nothing and only 'B' was stored.
    EXPECT_EQ(dbtest::Scalar(m_db, "select count(*) from CONTACTS"), "1");
    EXPECT_EQ(dbtest::Scalar(m_db, "select char_length(NOTES) from CONTACTS"), "70000");
}

TEST_F(FieldTest, BooleansAndIntegerFlagsTakeEachOthersParameters)
{
    // Flag columns are SMALLINT: a boolean parameter is written as 1 or 0, and a number into a BOOLEAN as true
    // when it is not 0 (the engine itself converts neither way).
    db::TTransaction transaction(m_db);
    db::TQuery query(m_db, transaction);
    query.SetSQL("insert into KINDS (ID, S, I, BO) values (?, ?, ?, ?)");
    const struct {
        int id;
        bool flag;
        int number;
        const char* shown;
    } cases[] = {{1, true, 0, "1 1 F"}, {2, false, 7, "0 0 T"}};
    for (const auto& c : cases) {
        query.Param(0).SetAsInteger(c.id);
        query.Param(1).SetAsBoolean(c.flag);
        query.Param(2).SetAsBoolean(c.flag);
        query.Param(3).SetAsInteger(c.number);
        query.ExecSQL();
    }
    transaction.Commit();
    for (const auto& c : cases)
        EXPECT_EQ(dbtest::Scalar(m_db, "select S || ' ' || I || ' ' || iif(BO, 'T', 'F') from KINDS where ID = " +
                                           std::to_string(c.id)),
                  c.shown);
    // Only the row written with true holds 1 in S.
    EXPECT_EQ(dbtest::Scalar(m_db, "select count(*) from KINDS where S = 1"), "1");
}

TEST_F(FieldTest, TablesAndColumnsWithTheirTypes)
{
    // The table names come back upper-case and in alphabetical order.
    EXPECT_EQ(m_db.TableNames(), (std::vector<std::string>{"CONTACTS", "KINDS", "NOKEY", "RES"}));
    // The lower-case table name still finds KINDS.
    const std::vector<db::TColumnInfo> columns = m_db.Columns("kinds");
    ASSERT_EQ(columns.size(), 17u);
    EXPECT_EQ(columns[0].name, "ID");
    EXPECT_FALSE(columns[0].nullable);
    EXPECT_TRUE(columns[1].nullable);
    const std::vector<db::TFieldType> types = {
        db::TFieldType::Integer,   db::TFieldType::SmallInt, db::TFieldType::Integer, db::TFieldType::BigInt,
        db::TFieldType::Double,    db::TFieldType::Float,    db::TFieldType::Numeric, db::TFieldType::Numeric,
        db::TFieldType::Numeric,   db::TFieldType::Date,     db::TFieldType::Time,    db::TFieldType::TimeStamp,
        db::TFieldType::Boolean,   db::TFieldType::Char,     db::TFieldType::VarChar, db::TFieldType::TextBlob,
        db::TFieldType::BinaryBlob};
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(columns[i].type, types[i]) << columns[i].name;
    // Index 6 is N (after ID, S, I, B, D, F), declared numeric(15,2); index 8 is N4, whose
    // precision is 4.
    EXPECT_EQ(columns[6].precision, 15);
    EXPECT_EQ(columns[6].scale, 2);
    EXPECT_EQ(columns[8].precision, 4);
    // Indexes 13 and 14 are C and V, with sizes in characters.
    EXPECT_EQ(columns[13].size, 5);
    EXPECT_EQ(columns[14].size, 20);
    // An unknown table gives an empty list, not an exception.
    EXPECT_TRUE(m_db.Columns("MISSING").empty());
}

}  // namespace

namespace {

// Every column of every row of KINDS as text (blobs as their bytes), in ID order.
std::vector<std::string> KindsRows(db::TDatabase& database, bool uniDirectional)
{
    // Each call uses its own transaction and commits it, so every reading sees only committed
    // rows.
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetUniDirectional(uniDirectional);
    query.SetSQL("select * from KINDS order by ID");
    std::vector<std::string> rows;
    for (query.Open(); !query.Eof(); query.Next()) {
        std::string row;
        for (std::size_t i = 0; i < query.FieldCount(); ++i)
            row += (query.Field(i).IsNull() ? std::string("<null>") : query.Field(i).AsBlob()) + "|";
        rows.push_back(row);
    }
    transaction.Commit();
    return rows;
}

}  // namespace

// A row copied field by field into another database arrives with every value as it was; a one-way query reads
// the same rows.
TEST_F(FieldTest, SetFromFieldCopiesEveryKindBetweenDatabases)
{
    // The copy ends up holding both rows, including the all-NULL row 2.
    InsertRows(m_db);
    const std::string copyFile = m_dir + "/Copy.fdb";
    db::CreateDatabase(copyFile);
    db::TDatabase copy;
    copy.SetFileName(copyFile);
    // The copy's KINDS uses the same column order and types as the source, so the positional
    // insert below lines up with select *.
    dbtest::Exec(copy,
                 "create table KINDS (ID integer not null primary key, S smallint, I integer, B bigint, "
                 "D double precision, F float, N numeric(15,2), DC decimal(9,4), N4 numeric(4,1), DT date, TM time, "
                 "TS timestamp, BO boolean, C char(5), V varchar(20), TB blob sub_type text, BB blob sub_type binary)");

    // One transaction per database, because a query is bound to a transaction of its own database.
    db::TTransaction readTransaction(m_db), writeTransaction(copy);
    db::TQuery source(m_db, readTransaction), target(copy, writeTransaction);
    // The source only ever moves forward, so it is read one-way; the last check shows a one-way
    // reading gives the same rows.
    source.SetUniDirectional(true);
    source.SetSQL("select * from KINDS order by ID");
    target.SetSQL("insert into KINDS values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (source.Open(); !source.Eof(); source.Next()) {
        // Parameter i takes field i's value and NULL state, so row 2 arrives with all its NULLs.
        for (std::size_t i = 0; i < source.FieldCount(); ++i) target.Param(i).SetFromField(source.Field(i));
        target.ExecSQL();
    }
    // The writes are committed before KindsRows reads the copy in transactions of its own.
    writeTransaction.Commit();
    readTransaction.Commit();

    // The source read both ways is the reference that the copy and the one-way reading must equal.
    const std::vector<std::string> original = KindsRows(m_db, false);
    ASSERT_EQ(original.size(), 2u);
    EXPECT_EQ(KindsRows(copy, false), original);
    EXPECT_EQ(KindsRows(m_db, true), original);
    copy.Close();
}
