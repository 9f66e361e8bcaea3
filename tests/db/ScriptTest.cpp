// Scripts run against a database: statements, terminators, commits and the failing line.
#include "tests/db/DbFixture.h"

namespace {

using dbtest::Scalar;
using dbtest::TDbFixture;

class ScriptTest : public TDbFixture {};

TEST_F(ScriptTest, RunsDefinitionsProceduresAndRows) {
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

TEST_F(ScriptTest, AFailingStatementNamesItsLineAndRollsBackTheRest) {
    m_db.Open();
    try {
        db::ExecuteScript(m_db,
                          "create table T (ID integer not null primary key);\n"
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
    EXPECT_TRUE(m_db.Connected());  // left as it was found
    EXPECT_EQ(Scalar(m_db, "select list(ID) from T"), "1");  // committed before the failure; 2 rolled back
    EXPECT_THROW(db::ExecuteScript(m_db, "create database 'x.fdb';"), db::EDatabaseError);
}

}  // namespace
