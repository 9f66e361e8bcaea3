/*
 * Checks the regional settings object: the day and month names and the currency symbol for a
 * locale id, empty names for ids that are no locale, and the default id read from the registry
 * file that TESSALY_REGISTRY names. Each test points that variable at a registry.ini in its own
 * temporary directory, so a DefaultLCID written by one test never reaches another. With no file,
 * the default is 1033.
 */
#include "core/Regional.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/TempDir.h"

namespace {

class RegionalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registry = m_dir.File("registry.ini");
        ::setenv("TESSALY_REGISTRY", m_registry.c_str(), 1);
    }
    // Unsetting the variable after each test keeps a later test in the same binary from reading
    // this test's registry file.
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }
    void WriteDefaultLCID(const std::string& value)
    {
        // The stream truncates the file, so each call replaces the previous value rather than
        // adding a second DefaultLCID key.
        std::ofstream(m_registry) << "[HKLM\\Software\\TessalyWeb\\Control]\nDefaultLCID=" << value << "\n";
    }

    testutil::TTempDir m_dir;
    std::string m_registry;
};

struct TNamesCase {
    int lcid;
    const char* monday;
    const char* sunday;
    const char* shortMonday;
    const char* january;
    const char* december;
    const char* currency;
};

TEST_F(RegionalTest, NamesRunMondayFirstInTheLocaleOfTheId)
{
    // Each row pairs an id with its expected first and last day names (Monday first), first and
    // last month names, and currency symbol. 1033 and 2057 share the English names and differ only
    // in the symbol.
    const TNamesCase cases[] = {
        {1033, "Monday", "Sunday", "Mon", "January", "December", "$"},
        {1036, "lundi", "dimanche", "lun.", "janvier", "décembre", "€"},
        {1031, "Montag", "Sonntag", "Mo", "Januar", "Dezember", "€"},
        {2057, "Monday", "Sunday", "Mon", "January", "December", "£"},
    };
    core::TgtRegionalSettings regional;
    // One object is reused for every id, so each SetMyLocaleID has to replace every list rather
    // than keep names from the previous locale.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lcid);
        regional.SetMyLocaleID(c.lcid);
        EXPECT_EQ(regional.GetMyLocaleID(), c.lcid);
        ASSERT_EQ(regional.DayNames().size(), 7u);
        ASSERT_EQ(regional.MonthNames().size(), 12u);
        ASSERT_EQ(regional.ShortDayNames().size(), 7u);
        ASSERT_EQ(regional.ShortMonthNames().size(), 12u);
        EXPECT_EQ(regional.DayNames()[0], c.monday);
        EXPECT_EQ(regional.DayNames()[6], c.sunday);
        EXPECT_EQ(regional.ShortDayNames()[0], c.shortMonday);
        EXPECT_EQ(regional.MonthNames()[0], c.january);
        EXPECT_EQ(regional.MonthNames()[11], c.december);
        EXPECT_EQ(regional.GetSysCurrencySymbol(), c.currency);
    }
}

TEST_F(RegionalTest, UnknownIdGivesEmptyNames)
{
    core::TgtRegionalSettings regional;
    // Starting from a real locale shows that an unknown id clears the French lists instead of
    // leaving them in place.
    regional.SetMyLocaleID(1036);
    ASSERT_EQ(regional.DayNames()[0], "lundi");
    // 0x3039 has the primary language of Hindi but is no locale; 0 and negative ids are none either.
    for (int lcid : {0x3039, 0x7fff, 0, -5}) {
        SCOPED_TRACE(lcid);
        regional.SetMyLocaleID(lcid);
        // The lists keep their lengths of 7 and 12, filled with empty strings, so indexing them by
        // day or month stays in range.
        EXPECT_EQ(regional.DayNames(), std::vector<std::string>(7));
        EXPECT_EQ(regional.ShortDayNames(), std::vector<std::string>(7));
        EXPECT_EQ(regional.MonthNames(), std::vector<std::string>(12));
        EXPECT_EQ(regional.ShortMonthNames(), std::vector<std::string>(12));
        EXPECT_EQ(regional.GetSysCurrencySymbol(), "");
    }
}

TEST_F(RegionalTest, DefaultLocaleIsTheServerSetting)
{
    // Built before any file exists, this temporary gets 1033. The next object is built after the
    // write and reads 1031.
    EXPECT_EQ(core::TgtRegionalSettings().GetMyLocaleID(), 1033);  // no setting
    WriteDefaultLCID("1031");
    core::TgtRegionalSettings regional;
    EXPECT_EQ(regional.GetMyLocaleID(), 1031);
    EXPECT_EQ(regional.MonthNames()[2], "März");
    regional.SetMyLocaleID(1036);
    // This goes back from 1036 to the server's default of 1031, so the day names are German again.
    regional.SetMyLocaleIDDefault();
    EXPECT_EQ(regional.DayNames()[0], "Montag");
    // A value that is no number gives 1033, the same as no setting at all.
    WriteDefaultLCID("german");
    EXPECT_EQ(core::TgtRegionalSettings::SystemDefaultLocaleID(), 1033);
}

}  // namespace
