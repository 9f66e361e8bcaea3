// Order totals and the order grid through the call frame on a data root made from db/: the stored and answered
// amounts, the taxes in force, rounding once with halves to even, sums out of range, and the grid's paging, filter
// and hostile values. Orders of the tests carry TRANS_TYPE 'TestKind' so the demo order does not count.
#include <gtest/gtest.h>

#include "core/Money.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;

class OrdersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_root = new pageenginetest::TSiteRoot; }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    void SetUp() override { Exec("UPDATE GLOBALS SET TAXNAME1 = '', TAXNAME2 = '', TAXNAME3 = ''"); }

    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }
    static std::string Value(const std::string& sql, const std::string& param = {})
    {
        return testutil::SelectText(s_root->SiteDatabase(), sql, param);
    }

    // An order with its lines: each line "AMOUNT" or "AMOUNT,TAXABLE,QUANTITY,UNITPRICE,DISCPERC" in SQL literals.
    static void Order(const std::string& id, const std::vector<std::string>& lines, const std::string& shipping = "0")
    {
        Exec("INSERT INTO ORDERS (OUNIQUE_ID, TRANS_TYPE, SHIPPING) VALUES (?, 'TestKind', " + shipping + ")", {id});
        Lines(id, lines);
    }
    static void Lines(const std::string& id, const std::vector<std::string>& lines)
    {
        int n = 0;
        for (const std::string& line : lines) {
            std::string values = line.find(',') == std::string::npos ? line + ", 0, 1, 0, 0" : line;
            Exec(
                "INSERT INTO ITEMS (UNIQITEMID, OUNIQUE_ID, AMOUNT, TAXABLE, QUANTITY, UNITPRICE, DISCPERC, SORTORDER) "
                "VALUES (?, ?, " +
                    values + ", " + std::to_string(++n) + ")",
                {id + "L" + std::to_string(n), id});
        }
    }
    static std::string Totals(const std::string& id)
    {
        return RunMember("GetTransValues", {"Acme", "", id, "", "English"});
    }
    static std::string Stored(const std::string& column, const std::string& id)
    {
        return Value("SELECT " + column + " FROM ORDERS WHERE OUNIQUE_ID = ?", id);
    }

    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* OrdersTest::s_root = nullptr;

TEST_F(OrdersTest, TotalsAreStoredAndAnswered)
{
    Order("T1", {"10.00", "5.25"}, "2.5");
    EXPECT_EQ(Totals("T1"), "15.25|0.00|0.00|0.00|0.00|2.50|17.75");
    for (const char* column : {"SUB_BEFORE", "SUB_TOTAL", "THETOTAL"}) EXPECT_EQ(Stored(column, "T1"), "15.25");
    EXPECT_EQ(Stored("SHIPPING", "T1"), "2.5");
    EXPECT_EQ(Stored("FINALAMT", "T1"), "17.75");
    EXPECT_EQ(Stored("TAX1", "T1"), "0");

    // Lines without an order: their amounts answered, nothing written anywhere.
    Lines("NOORDER", {"3.00"});
    EXPECT_EQ(Totals("NOORDER"), "3.00|0.00|0.00|0.00|0.00|0.00|3.00");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ORDERS WHERE OUNIQUE_ID = 'NOORDER'"), "0");
    // A hostile id is a value like any other.
    EXPECT_EQ(Totals("x' OR '1'='1"), "0.00|0.00|0.00|0.00|0.00|0.00|0.00");
}

TEST_F(OrdersTest, TaxesComeFromNamedRatesOnTaxableLines)
{
    Exec("UPDATE GLOBALS SET TAXNAME1 = 'VAT', TAXRATE1 = 20, TAXNAME2 = '', TAXRATE2 = 10, TAXNAME3 = 'City', "
         "TAXRATE3 = 2.5");
    // Taxable 2 x 50 at 10 % off (AMOUNT says otherwise: the taxes do not read it), and a line without tax.
    Order("TAX", {"1, 1, 2, 50, 10", "40, 0, 1, 40, 0"});
    // tax 1: 20 % of 90 = 18; tax 2 has no name; tax 3: 2.5 % of 90 = 2.25.
    EXPECT_EQ(Totals("TAX"), "41.00|18.00|0.00|2.25|20.25|0.00|61.25");
    EXPECT_EQ(Stored("TAX1", "TAX"), "18");
    EXPECT_EQ(Stored("TAX2", "TAX"), "0");
    EXPECT_EQ(Stored("TAX3", "TAX"), "2.25");
}

TEST_F(OrdersTest, EachSumRoundsOnceWithHalvesToEven)
{
    struct TCase {
        const char* id;
        std::vector<std::string> lines;
        const char* stored;  // SUB_TOTAL
    };
    const TCase cases[] = {
        {"R1", {"0.00005"}, "0"},                 // 0.5 units after an even sum: down
        {"R2", {"0.0001", "0.00005"}, "0.0002"},  // after an odd sum: up
        {"R3", {"0.0002", "0.00005"}, "0.0002"},  // after an even sum again: down
        {"R4", {"0.1", "0.2"}, "0.3"},            // no binary residue
        {"R5", {"1.005"}, "1.005"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.id);
        Order(c.id, c.lines);
        Totals(c.id);
        EXPECT_EQ(Stored("SUB_TOTAL", c.id), c.stored);
    }
    // Text keeps the money rule: two decimals, half away from zero.
    EXPECT_EQ(Totals("R5").substr(0, 5), "1.01|");

    // A tax step on a half unit: 0.5 % of 0.01 is 0.5 units, even sum 0 stays 0.
    Exec("UPDATE GLOBALS SET TAXNAME1 = 'VAT', TAXRATE1 = 0.5");
    Order("R6", {"0.01, 1, 1, 0.01, 0"});
    Totals("R6");
    EXPECT_EQ(Stored("TAX1", "R6"), "0");
    Order("R7", {"0.01, 1, 1, 0.01, 0", "0.03, 1, 1, 0.03, 0"});  // 0.5 then 1.5 units: 0, then 2
    Totals("R7");
    EXPECT_EQ(Stored("TAX1", "R7"), "0.0002");
}

TEST_F(OrdersTest, AnAmountOutOfRangeFailsAndWritesNothing)
{
    Order("BIG", {"1e300"});
    Exec("UPDATE ORDERS SET SUB_TOTAL = 7 WHERE OUNIQUE_ID = 'BIG'");
    EXPECT_THROW(Totals("BIG"), platform::EComError);
    EXPECT_EQ(Stored("SUB_TOTAL", "BIG"), "7");
    // Two amounts that fit alone but not together.
    Order("BIG2", {"900000000000000", "900000000000000"});
    EXPECT_THROW(Totals("BIG2"), platform::EComError);
    EXPECT_EQ(Stored("SUB_TOTAL", "BIG2"), "");
}

TEST(OrderNumbers, AmountsUseTheLocaleNumberFormat)
{
    EXPECT_EQ(core::FormatMe(core::TCurrencyFormat::NumberForLocale(1033), core::TMoney::Parse("12.345")), "12.35");
    EXPECT_EQ(core::FormatMe(core::TCurrencyFormat::NumberForLocale(1031), core::TMoney::Parse("1234.5")), "1.234,50");
    EXPECT_EQ(core::FormatMe(core::TCurrencyFormat::NumberForLocale(1033), core::TMoney::Parse("-1234567.5")),
              "-1,234,567.50");
    EXPECT_EQ(core::TMoney::Parse("15.25").ToShortText(), "15.25");
    EXPECT_EQ(core::TMoney::Parse("2.50").ToShortText(), "2.5");
    EXPECT_EQ(core::TMoney::Parse("-0.00001").ToShortText(), "0");
}

TEST_F(OrdersTest, OrderGridPagesInKeyOrder)
{
    for (int i = 1; i <= 7; ++i)
        Exec("INSERT INTO ORDERS (OUNIQUE_ID, UNIQUE_ID, TRANS_TYPE, SURNAME, ORDERDATE) VALUES (?, 'C1', 'GridKind', "
             "?, '2024-03-0" +
                 std::to_string(i) + " 10:00:00')",
             {"G" + std::to_string(i), "Name " + std::to_string(i)});
    auto grid = [](const std::string& sortOn, const std::string& sortValue, const std::string& start,
                   const std::string& rows) {
        return RunMember("LoadOrdersJSONPage", {"Acme", sortOn, sortValue, "desc", start, rows, "", "English"});
    };
    const std::string page = grid("trans_type", " gridkind ", "5", "");
    EXPECT_NE(page.find("\"totalRecords\":7,"), std::string::npos);
    EXPECT_NE(page.find("\"ounique_id\":\"G6\""), std::string::npos);
    EXPECT_NE(page.find("\"ounique_id\":\"G7\""), std::string::npos);
    EXPECT_EQ(page.find("\"ounique_id\":\"G5\""), std::string::npos);

    // One row, whole text: CR LF between lines, none after "records":[ and none at the end.
    const std::string one = grid("SURNAME", "name 3", "", "abc");
    EXPECT_EQ(
        one, "{\"recordsReturned\":20,\r\n\"totalRecords\":1,\r\n\"startIndex\":0,\r\n\"sort\":null,\r\n"
             "\"dir\":\"asc\",\r\n\"pageSize\":20,\r\n\"records\":[{\"unique_id\":\"C1\",\r\n\"ounique_id\":\"G3\",\r\n"
             "\"trans_type\":\"GridKind\",\r\n\"surname\":\"Name 3\",\r\n\"name\":\"\",\r\n\"status\":\"C1\",\r\n"
             "\"company\":\"\",\r\n\"priority\":\"C1\",\r\n\"contact\":\"C1\",\r\n\"orderdate\":\"2024-03-03\",\r\n"
             "\"compdate\":\"13-Sep-2002\",\r\n\"username\":\"C1\",\r\n\"transtype\":\"GridKind\",\r\n"
             "\"desc\":\"pppzhfhcdqcvbirw\",\r\n\"age\":\"5512\",\r\n\"title\":\"mr\",\r\n\"email\":\"C1\",\r\n"
             "\"country\":\"pdibxicpqipbsgnxyjumsza\"}\r\n]\r\n}");

    // A column that is not one of ORDERS fails the call; a quote in the value is a literal.
    EXPECT_THROW(grid("SURNAME) OR (1=1", "x", "", ""), platform::EComError);
    EXPECT_THROW(grid("NOSUCHCOLUMN", "x", "", ""), platform::EComError);
    Exec("INSERT INTO ORDERS (OUNIQUE_ID, SURNAME) VALUES ('Q1', 'O''Brien')");
    const std::string obrien = grid("surname", "o'brien", "", "");
    EXPECT_NE(obrien.find("\"totalRecords\":1,"), std::string::npos);
    EXPECT_NE(obrien.find("\"orderdate\":\"\","), std::string::npos) << obrien;  // no date: empty, not day 0
    EXPECT_NE(grid("surname", "x' OR '1'='1", "", "").find("\"totalRecords\":0,"), std::string::npos);
    // Without a value every order is listed, whatever SortOn says.
    EXPECT_NE(grid("", "", "", "").find("\"totalRecords\":"), std::string::npos);
}

}  // namespace
