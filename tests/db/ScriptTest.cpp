// Scripts run against a database: statements, terminators, commits and the failing line.
#include <functional>
#include <typeinfo>

#include "platform/db/SqlText.h"
#include "tests/db/DbFixture.h"

namespace {

using dbtest::Scalar;
using dbtest::TDbFixture;

class ScriptTest : public TDbFixture {};

TEST_F(ScriptTest, RunsDefinitionsProceduresAndRows)
{
    db::ExecuteScript(m_db, R"SQL(
SET NAMES UTF8;
SET SQL DIALECT 3;
/* tables first; a ";" in a comment does not end anything */
create table T (ID integer not null primary key, NAME varchar(20) default 'it''s;');
insert into T (ID) values (1);
set term ^ ;
create procedure ADD_ROW (N integer) as
begin
  insert into T (ID, NAME) values (:N, 'row ' || :N);
end^
set term ; ^
execute procedure ADD_ROW(2);
commit work;
insert into T (ID, NAME) values (3, 'Grüße');
)SQL");
    EXPECT_FALSE(m_db.Connected());  // the script opened it, and closed it again
    EXPECT_EQ(Scalar(m_db, "select list(NAME, '|') from (select NAME from T order by ID)"), "it's;|row 2|Grüße");
}

TEST_F(ScriptTest, AFailingStatementNamesItsLineAndRollsBackTheRest)
{
    m_db.Open();
    try {
        db::ExecuteScript(m_db, "create table T (ID integer not null primary key);\n"
                                "insert into T values (1);\n"
                                "commit;\n"
                                "insert into T values (2);\n"
                                "\n"
                                "insert into T values (1);\n"
                                "insert into T values (3);\n");
        FAIL() << "duplicate key accepted";
    } catch (const db::EUniqueViolation& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Script line 6: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(m_db.Connected());                           // left as it was found
    EXPECT_EQ(Scalar(m_db, "select list(ID) from T"), "1");  // committed before the failure; 2 rolled back
    EXPECT_THROW(db::ExecuteScript(m_db, "create database 'x.fdb';"), db::EDatabaseError);
}

// A failing statement's error names its line and stays the kind it was, so that a caller can still tell a value that
// does not fit, a conflict or a database in use from the plain error.
TEST(ScriptErrorTest, TheLineIsAddedAndTheKindKept)
{
    struct TCase {
        const char* kind;
        std::function<void()> raise;
    };
    const TCase cases[] = {
        {"plain", [] { throw db::EDatabaseError("failed", "42000", 1); }},
        {"unique", [] { throw db::EUniqueViolation("failed", "23000", 2); }},
        {"conflict", [] { throw db::EUpdateConflict("failed", "40001", 3); }},
        {"lost", [] { throw db::ELostConnection("failed", "08006", 4); }},
        {"in use", [] { throw db::EDatabaseInUse("failed", "", 5); }},
        {"does not fit", [] { throw db::EValueDoesNotFit("failed", "22001", 6, "abcdef", "too long"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.kind);
        try {
            c.raise();
        } catch (const db::EDatabaseError& original) {
            try {
                db::detail::RethrowAtLine(original, 7);
            } catch (const db::EDatabaseError& e) {
                EXPECT_EQ(typeid(e), typeid(original));
                EXPECT_STREQ(e.what(), "Script line 7: failed");
                EXPECT_EQ(e.SqlState(), original.SqlState());
                EXPECT_EQ(e.GdsCode(), original.GdsCode());
                if (const auto* fit = dynamic_cast<const db::EValueDoesNotFit*>(&e)) {
                    EXPECT_EQ(fit->Value(), "abcdef");
                    EXPECT_EQ(fit->Problem(), "too long");
                }
            }
        }
    }
}

}  // namespace
