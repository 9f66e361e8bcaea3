// The xBase engine against tables written and read back by python3-dbf.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/Strings.h"
#include "platform/xbase/XBase.h"
#include "setup/Conversion.h"
#include "tests/conversion/DbfFixture.h"

namespace fs = std::filesystem;
using dbftest::Column;
using dbftest::ReadDbf;
using dbftest::WriteDbf;
using nlohmann::json;

namespace {

// A table's bytes as written by hand: a header of the version given, fields "NAME" type width, the records (each
// with its deleted flag first).
std::string TableBytes(unsigned char version, const std::vector<std::tuple<std::string, char, int>>& fields,
                       const std::vector<std::string>& records)
{
    int recordSize = 1;
    for (const auto& field : fields) recordSize += std::get<2>(field);
    const std::size_t headerSize = 32 + 32 * fields.size() + 1;
    std::string bytes(32, '\0');
    bytes[0] = static_cast<char>(version);
    bytes[4] = static_cast<char>(records.size());
    bytes[8] = static_cast<char>(headerSize & 0xff);
    bytes[9] = static_cast<char>(headerSize >> 8);
    bytes[10] = static_cast<char>(recordSize & 0xff);
    bytes[11] = static_cast<char>(recordSize >> 8);
    for (const auto& [name, type, width] : fields) {
        std::string descriptor(32, '\0');
        descriptor.replace(0, name.size(), name);
        descriptor[11] = type;
        descriptor[16] = static_cast<char>(width);
        bytes += descriptor;
    }
    bytes += '\x0d';
    for (const std::string& record : records) bytes += record;
    return bytes + '\x1a';
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class TXBase : public ::testing::Test {
protected:
    void SetUp() override { m_engine.Execute("set default to \"" + Dir() + "\""); }
    std::string Dir() const { return m_dir.Path().string(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    void Run(const std::vector<std::string>& commands)
    {
        for (const std::string& command : commands) m_engine.Execute(command);
    }

    testutil::TTempDir m_dir;
    xbase::TEngine m_engine;
};

// Fields are matched by name; values convert to the target's kinds; texts are cut to their width; memos go along
// (from a FoxPro memo file into a dBase one and back); deleted rows stay behind.
TEST_F(TXBase, AppendFromConvertsByFieldName)
{
    WriteDbf(File("old.dbf"), "vfp",
             "NAME C(20); AMT N(10,2); BORN D; OK L; NOTE M; CNT I; RATE B; PRICE Y; SEEN T; GONE C(5)",
             json::array({json::array({"Jonathan Smithers", 1234.5, "D:1999-12-31", true, "first memo\r\nline two", 7,
                                       0.25, 19.75, "T:2009-12-25T14:30:59", "x"}),
                          json{{"deleted", true},
                               {"values", json::array({"Gone", 1, nullptr, false, "", 0, 0, 0, nullptr, ""})}},
                          json::array({"Al", -3, nullptr, false, "", -2, 1.5, 0, nullptr, ""})}));
    WriteDbf(File("new.dbf"), "db3", "NAME C(8); AMT N(12,3); BORN D; OK L; NOTE M; CNT N(4,0); SEEN D; NEWONLY C(3)",
             json::array());
    Run({"use", "use NEW.DBF excl", "set safety off ", "appe from \"" + File("old.dbf") + "\" FOR .not. DELETED()",
         "Close databases"});

    const json rows = ReadDbf(File("new.dbf"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Column(rows, "NAME"), (std::vector<json>{"Jonathan", "Al"}));
    EXPECT_EQ(Column(rows, "AMT"), (std::vector<json>{1234.5, -3.0}));
    EXPECT_EQ(Column(rows, "BORN"), (std::vector<json>{"1999-12-31", nullptr}));
    EXPECT_EQ(Column(rows, "OK"), (std::vector<json>{true, false}));
    EXPECT_EQ(Column(rows, "NOTE"), (std::vector<json>{"first memo\r\nline two", ""}));
    EXPECT_EQ(Column(rows, "CNT"), (std::vector<json>{7, -2}));
    EXPECT_EQ(Column(rows, "SEEN"), (std::vector<json>{"2009-12-25", nullptr}));
    EXPECT_EQ(Column(rows, "NEWONLY"), (std::vector<json>{"", ""}));
    EXPECT_FALSE(rows[0]["deleted"].get<bool>());

    // ... and back into a FoxPro table with a memo file of its own.
    WriteDbf(File("back.dbf"), "vfp", "NAME C(10); NOTE M; AMT N(8,1); PRICE Y", json::array());
    Run({"use back excl", "appe from new", "appe from old", "copy to \"" + File("copy.dbf") + "\"", "use"});
    for (const char* table : {"back.dbf", "copy.dbf"}) {
        const json back = ReadDbf(File(table));
        ASSERT_EQ(back.size(), 5u) << table;  // without the filter the deleted row comes along, undeleted
        EXPECT_EQ(Column(back, "NOTE")[0], "first memo\r\nline two");
        EXPECT_EQ(Column(back, "NOTE")[2], "first memo\r\nline two");
        EXPECT_EQ(Column(back, "AMT")[0], 1234.5);
        EXPECT_EQ(Column(back, "PRICE")[2], "19.7500");
    }
}

// A number that does not fit its field fails the append, which changes nothing.
TEST_F(TXBase, NumberTooWideFailsAndChangesNothing)
{
    WriteDbf(File("old.dbf"), "db3", "AMT N(10,2)", json::array({json::array({12.5}), json::array({123456.78})}));
    WriteDbf(File("new.dbf"), "db3", "AMT N(6,2)", json::array({json::array({1.25})}));
    Run({"use new excl"});
    EXPECT_THROW(m_engine.Execute("appe from old FOR .not. DELETED()"), xbase::EXBaseError);
    Run({"Close databases"});
    EXPECT_EQ(Column(ReadDbf(File("new.dbf")), "AMT"), (std::vector<json>{1.25}));
}

// The resource table's commands: the appended rows go, the first row stays, rows 2 to 16 stay marked deleted.
TEST_F(TXBase, ResourceCommands)
{
    json rows = json::array();
    for (int i = 1; i <= 20; ++i) rows.push_back(json::array({i, "res " + std::to_string(i)}));
    WriteDbf(File("old.dbf"), "db3", "RESID N(5,0); RESNAME C(20)", rows);
    WriteDbf(File("resource.dbf"), "db3", "RESID N(5,0); RESNAME C(20)", json::array());
    Run(setup::TableCommands(setup::TTableKind::Resource, "resource.dbf", "\"" + File("old.dbf") + "\""));
    const json result = ReadDbf(File("resource.dbf"));
    ASSERT_EQ(result.size(), 16u);
    for (std::size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(result[i]["values"]["RESID"], static_cast<int>(i) + 1);
        EXPECT_EQ(result[i]["deleted"].get<bool>(), i > 0) << i;
    }
}

// The distinct copy of a lookup table: distinct rows in the order of its key field, back into the table.
TEST_F(TXBase, LookupCommandsKeepDistinctRowsInOrder)
{
    WriteDbf(File("old.dbf"), "db3", "COUNTRY C(20); CODE C(2)",
             json::array({json::array({"Norway", "NO"}), json::array({"Chile", "CL"}), json::array({"Norway", "NO"}),
                          json{{"deleted", true}, {"values", json::array({"Atlantis", "AT"})}},
                          json::array({"Chile", "CL"}), json::array({"Chile", "CX"})}));
    WriteDbf(File("countries.dbf"), "db3", "COUNTRY C(20); CODE C(2)", json::array({json::array({"Old", "OL"})}));
    Run(setup::TableCommands(setup::TTableKind::Lookup, "countries.dbf", "\"" + File("old.dbf") + "\""));
    const json result = ReadDbf(File("countries.dbf"));
    EXPECT_EQ(Column(result, "COUNTRY"), (std::vector<json>{"Chile", "Chile", "Norway"}));
    EXPECT_EQ(Column(result, "CODE"), (std::vector<json>{"CL", "CX", "NO"}));
}

// Anything but the known commands fails, and so does a command that needs a table when none is open.
TEST_F(TXBase, UnknownAndImpossibleCommandsFail)
{
    WriteDbf(File("t.dbf"), "db3", "A C(3)", json::array({json::array({"x"})}));
    for (const char* command :
         {"", "dir", "set default", "set printer on", "use t shared now", "erase t.dbf", "zap", "skip", "go top",
          "appe from t", "copy to u", "index on a tag a", "use missing", "select * from t order by a into table u",
          "select * from t distinct order by nosuch into table u"}) {
        EXPECT_THROW(m_engine.Execute(command), xbase::EXBaseError) << command;
    }
    Run({"SET DELETED ON", "Use T Exclusive", "Index on a tag a", "GO TOP", "skip 5", "delete next 1", "close all",
         "clear memory"});
    EXPECT_FALSE(fs::exists(File("t.cdx")));
    EXPECT_EQ(ReadDbf(File("t.dbf")).size(), 1u);
}

// A broken header fails with EXBaseError when the table is read, not later in a field: a binary field narrower
// than its kind, a memo field that cannot hold a block number (its memos were written back under a cut number). A memo file too short for its header reads with the usual block size, and a dBase III memo file's
// block size is 512 whatever its unused header bytes hold (the table also reads back so once written again).
TEST_F(TXBase, BrokenHeadersFailClearlyAndMemoBlockSizesAreTheirKinds)
{
    for (const auto& [type, width] :
         std::vector<std::pair<char, int>>{{'I', 2}, {'Y', 4}, {'T', 7}, {'B', 3}, {'P', 2}, {'M', 6}}) {
        WriteBytes(File("narrow.dbf"), TableBytes(0x30, {{"F", type, width}}, {" " + std::string(width, '1')}));
        EXPECT_THROW(
            {
                const xbase::TTable table = xbase::TTable::Read(File("narrow.dbf"));
                (void)table.Get(0, 0);
            },
            xbase::EXBaseError)
            << type;
    }

    WriteBytes(File("short.dbf"), TableBytes(0x8B, {{"NOTE", 'M', 10}}, {"          1"}));
    WriteBytes(File("short.dbt"), std::string("\x02\0\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(xbase::TTable::Read(File("short.dbf")).Get(0, 0).text, "");

    // A block number past the memo file reads as no memo, a negative one or one whose offset overflows among them.
    std::string small(512, '\0');
    small[20] = 2;  // blocks of 2 bytes
    WriteBytes(File("far.dbt"), small);
    for (const char* number : {"        -3", "9999999999", "      4000"}) {
        WriteBytes(File("far.dbf"), TableBytes(0x8B, {{"NOTE", 'M', 10}}, {std::string(" ") + number}));
        EXPECT_EQ(xbase::TTable::Read(File("far.dbf")).Get(0, 0).text, "") << number;
    }

    // A date-time whose day lies outside the years 1 to 9999 or whose time lies outside its day is empty, and so
    // is its text; one within them reads (day 2455191 is 2009-12-25, 52259000 ms are 14:30:59).
    const auto dateTime = [](std::uint32_t julian, std::uint32_t millis) {
        std::string record = " ";
        for (const std::uint32_t part : {julian, millis})
            for (int shift = 0; shift < 32; shift += 8) record += static_cast<char>((part >> shift) & 0xff);
        return record;
    };
    WriteBytes(File("when.dbf"),
               TableBytes(0x30, {{"SEEN", 'T', 8}},
                          {dateTime(0x7fffffff, 0), dateTime(0x80000000, 0), dateTime(2455191, 0xfffffffb),
                           dateTime(2455191, 86400000), dateTime(2455191, 52259000)}));
    WriteBytes(File("whentext.dbf"), TableBytes(0x03, {{"SEEN", 'C', 20}}, {}));
    Run({"use whentext", "appe from when", "close all"});
    const xbase::TTable when = xbase::TTable::Read(File("when.dbf"));
    const xbase::TTable text = xbase::TTable::Read(File("whentext.dbf"));
    for (std::size_t row = 0; row < 4; ++row) {
        EXPECT_EQ(when.Get(row, 0).kind, xbase::TValue::TKind::Empty) << row;
        EXPECT_EQ(platform::Trim(text.Get(row, 0).text), "") << row;
    }
    EXPECT_EQ(when.Get(4, 0).kind, xbase::TValue::TKind::DateTime);
    EXPECT_EQ(platform::Trim(text.Get(4, 0).text), "20091225143059");

    WriteBytes(File("old.dbf"), TableBytes(0x83, {{"NOTE", 'M', 10}}, {"          1"}));
    std::string memo(512, '\0');
    memo[0] = 2;
    memo[20] = 64;  // unused in dBase III
    WriteBytes(File("old.dbt"), memo + "memo text\x1a\x1a" + std::string(501, '\0'));
    EXPECT_EQ(xbase::TTable::Read(File("old.dbf")).Get(0, 0).text, "memo text");
    Run({"use old", "copy to copied", "close all"});
    EXPECT_EQ(xbase::TTable::Read(File("copied.dbf")).Get(0, 0).text, "memo text");
}

}  // namespace
