// Reading SQL text without the engine: parameters, script statements and the whole-table select.
#include <gtest/gtest.h>

#include "platform/db/SqlText.h"

using db::detail::IsWholeTableSelect;
using db::detail::ParseParams;
using db::detail::SplitScript;

TEST(ParseParams, NamedAndPositionalSlotsOutsideLiterals)
{
    const auto parsed =
        ParseParams("select * from T where A = :Name and B = ? and C = ':NOT' and \"D:x\" = :name -- :no\n"
                    " /* :none */ and E = q'{:quoted}' and F=:F_2",
                    true);
    EXPECT_EQ(parsed.sql, "select * from T where A = ? and B = ? and C = ':NOT' and \"D:x\" = ? -- :no\n"
                          " /* :none */ and E = q'{:quoted}' and F=?");
    EXPECT_EQ(parsed.slotNames, (std::vector<std::string>{"Name", "", "name", "F_2"}));
}

// With false the text comes back unchanged and no slots are listed, so :x stays a variable of the
// block.
TEST(ParseParams, NamesLeftAloneWhenTurnedOff)
{
    const auto parsed = ParseParams("execute block as declare x int; begin x = :x; end", false);
    EXPECT_EQ(parsed.sql, "execute block as declare x int; begin x = :x; end");
    EXPECT_TRUE(parsed.slotNames.empty());
}

// Five statements come out. The header comment, the blank line and both set term lines give none.
// A ; inside quotes, comments or q'[...]' does not end a statement. Each text drops its
// terminator, and line is where the statement starts. The last statement counts even without a
// terminator.
TEST(SplitScript, TerminatorsQuotesCommentsAndSetTerm)
{
    const std::string script = "-- header; not a statement\n"
                               "create table A (X varchar(5) default ';');\n"
                               "/* a ; comment */ insert into A values ('it''s;');\n"
                               "set term ^ ;\n"
                               "create procedure P as begin insert into A values (';'); end^\n"
                               "set term ;^\n"
                               "insert into A values (q'[;]');\n"
                               "  \n"
                               "insert into A values ('last')";
    const auto statements = SplitScript(script);
    ASSERT_EQ(statements.size(), 5u);
    EXPECT_EQ(statements[0].text, "create table A (X varchar(5) default ';')");
    EXPECT_EQ(statements[0].line, 2);
    EXPECT_EQ(statements[1].text, "insert into A values ('it''s;')");
    EXPECT_EQ(statements[1].line, 3);
    EXPECT_EQ(statements[2].text, "create procedure P as begin insert into A values (';'); end");
    EXPECT_EQ(statements[2].line, 5);
    EXPECT_EQ(statements[3].text, "insert into A values (q'[;]')");
    EXPECT_EQ(statements[3].line, 7);
    EXPECT_EQ(statements[4].text, "insert into A values ('last')");
    EXPECT_EQ(statements[4].line, 9);
}

// A select counts as whole-table only when it is select * from one table, optionally ordered. The
// table comes back in upper case (events gives EVENTS). orderBy keeps its leading space and loses
// the trailing ";". A where clause, a column list, two tables or a subquery in the order by each
// give false.
TEST(IsWholeTableSelect, ShapesThatReadWholeTables)
{
    struct TCase {
        const char* sql;
        bool whole;
        const char* table;
        const char* orderBy;
    };
    const TCase cases[] = {
        {"select * from ADDRBOOK", true, "ADDRBOOK", ""},
        {"  SELECT  *  FROM events order by FSTART DESC ;", true, "EVENTS", " order by FSTART DESC"},
        {"select * from TASKPAD  order by DUEDATE DESC", true, "TASKPAD", " order by DUEDATE DESC"},
        {"select * from ADDRBOOK where USERID = 'x'", false, "", ""},
        {"select * from LANGUAGE WHERE ENGLISH = :ENGLISH", false, "", ""},
        {"select COMPANY from ADDRBOOK", false, "", ""},
        {"select * from A, B", false, "", ""},
        {"select * from A order by (select 1 from B)", false, "", ""},
    };
    for (const TCase& c : cases) {
        std::string table, orderBy;
        EXPECT_EQ(IsWholeTableSelect(c.sql, table, orderBy), c.whole) << c.sql;
        // The outputs are checked only on true, because the test sets no expectation for them on
        // false.
        if (c.whole) {
            EXPECT_EQ(table, c.table) << c.sql;
            EXPECT_EQ(orderBy, c.orderBy) << c.sql;
        }
    }
}
