/*
 * Checks the page engine's member table against fixed facts of the interface. The first test
 * counts the rows and checks that dispids and names are unique. It also counts how many rows have
 * each encoding, each data module and the passesDoYourThing flag. The second test pins the row
 * order. The third looks rows up with FindMember by name, whose lookup ignores case as "gethtml"
 * shows, and with FindMemberByDispid; both return nullptr for unknown keys.
 */
#include <gtest/gtest.h>

#include <set>

#include "pageengine/MemberTable.h"

using namespace pageengine;

TEST(MemberTable, CountsOfTheInterface)
{
    const auto& table = MemberTable();
    // ASSERT rather than EXPECT, because the loop and the counts below are only meaningful for a
    // table of exactly 147 rows.
    ASSERT_EQ(table.size(), 147u);
    std::set<int> dispids;
    std::set<std::string> names;
    int utf8 = 0, passing = 0, master = 0, site = 0;
    for (const auto& m : table) {
        dispids.insert(m.dispid);
        names.insert(m.name);
        // Each comparison adds 1 when it holds, so these running sums count rows rather than test
        // them.
        utf8 += m.encoding == platform::TResultEncoding::Utf8Bytes;
        passing += m.passesDoYourThing;
        master += m.dataModule == TDataModule::Master;
        site += m.dataModule == TDataModule::Site;
        EXPECT_FALSE(m.resultName.empty()) << m.name;
    }
    // A set drops duplicates, so a size equal to the row count proves that no two rows share a
    // dispid and, below, that no two share a name.
    EXPECT_EQ(dispids.size(), 147u);
    EXPECT_EQ(names.size(), 147u);
    EXPECT_EQ(utf8, 70);
    EXPECT_EQ(passing, 70);
    EXPECT_EQ(master, 2);
    // Rows that belong to neither Site nor Master: 147 minus 2 Master rows minus Site rows must
    // leave 31, so 114 rows are Site rows.
    EXPECT_EQ(table.size() - site - master, 31u);
}

TEST(MemberTable, InterfaceOrderIsNotDispidOrder)
{
    const auto& table = MemberTable();
    EXPECT_EQ(table.front().name, "LoadAddressbook");
    EXPECT_EQ(table.front().dispid, 201);
    EXPECT_EQ(table[68].name, "MobGetTableSearchResults");  // dispid 217 follows 278 in the interface
    EXPECT_EQ(table[68].dispid, 217);
    EXPECT_EQ(table.back().name, "GetVisible");
    EXPECT_EQ(table.back().dispid, 348);
}

TEST(MemberTable, RowsHoldTheirFacts)
{
    const TMemberInfo* html = FindMember("gethtml");
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->dispid, 269);
    EXPECT_EQ(html->params, (std::vector<std::string>{"Tables", "DataFromPath", "HTMLFile", "UserID", "Skin",
                                                      "Language", "SessionID"}));
    EXPECT_EQ(html->result, platform::TResultType::Variant);
    EXPECT_EQ(FindMember("GetEmailView")->result, platform::TResultType::Variant);
    EXPECT_EQ(FindMember("GetMonth")->result, platform::TResultType::Text);

    const TMemberInfo* maintain = FindMemberByDispid(259);
    ASSERT_NE(maintain, nullptr);
    EXPECT_EQ(maintain->name, "GetUpdateMaintain");
    EXPECT_EQ(maintain->resultName, "TheText");

    EXPECT_TRUE(FindMember("LoadJSONSample")->params.empty());
    EXPECT_EQ(FindMember("Translate")->dataModule, TDataModule::Master);
    EXPECT_EQ(FindMember("MobGetFooterButtons")->dataModule, TDataModule::Master);
    EXPECT_EQ(FindMember("GetYear")->encoding, platform::TResultEncoding::Utf8Bytes);  // U
    EXPECT_EQ(FindMember("GetMonth")->encoding, platform::TResultEncoding::Text);      // W
    // ParamIndex ignores case and counts from zero: "language" matches "Language", the sixth of
    // the seven parameters, giving 5; a name not in the list gives -1.
    EXPECT_EQ(html->ParamIndex("language"), 5);
    EXPECT_EQ(html->ParamIndex("Nothing"), -1);
    EXPECT_EQ(FindMember("NoSuchMember"), nullptr);
    // 311 lies between the first and last dispids seen above but belongs to no row, so the lookup
    // by dispid has to return nullptr.
    EXPECT_EQ(FindMemberByDispid(311), nullptr);
}
