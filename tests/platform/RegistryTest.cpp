#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Environment.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

// Points the registry stand-in at a file of its own for one test.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }
    std::string FilePath() const { return m_dir.File("registry.ini"); }
    testutil::TTempDir m_dir;
};

}  // namespace

TEST_F(Registry, FileNamedByEnvironmentElseDefault)
{
    EXPECT_EQ(platform::RegistryFilePath(), FilePath());
    ::setenv("TESSALY_REGISTRY", "", 1);
    EXPECT_EQ(platform::RegistryFilePath(), "/etc/tessaly/registry.ini");
}

// A variable set while another thread reads the settings file's name: setting a new variable moves the table of
// variables, and the read walked the old one (the first call that starts the database engine sets its variables
// while other calls read their settings; a loaded test run crashed so).
TEST_F(Registry, AVariableSetWhileAnotherThreadReadsLeavesTheReadWhole)
{
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, wrong{0};
    std::thread reader([&] {
        while (!stop) {
            if (platform::RegistryFilePath() != FilePath()) ++wrong;
            ++reads;
        }
    });
    while (reads == 0) std::this_thread::yield();
    for (int i = 0; i < 3000; ++i) platform::SetEnv(("TESSALY_TEST_VARIABLE_" + std::to_string(i)).c_str(), "1");
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(platform::GetEnv("TESSALY_TEST_VARIABLE_2999"), "1");
    EXPECT_EQ(platform::GetEnv("TESSALY_TEST_VARIABLE_3000"), std::nullopt);
    EXPECT_EQ(platform::GetEnvOr("TESSALY_TEST_VARIABLE_3000", "none"), "none");
}

TEST_F(Registry, ReadsAndWritesValuesWithoutRegardToCase)
{
    EXPECT_EQ(platform::RegReadString(platform::kControlKey, "DataPath"), "");  // no file yet
    platform::RegWriteString(platform::kControlKey, "DataPath", "/srv/data/");
    platform::RegWriteString("HKCR\\Lunetta.DIRUzez\\CLSID", "", "{1234}");
    EXPECT_EQ(platform::RegReadString("hklm\\SOFTWARE\\tessalyweb\\control", "datapath"), "/srv/data/");
    EXPECT_EQ(platform::RegReadString("HKCR\\Lunetta.DIRUzez\\CLSID\\", ""), "{1234}");
    EXPECT_EQ(platform::RegReadString(platform::kControlKey, "Missing"), "");
    EXPECT_EQ(platform::RegEnumValues("HKCR\\Lunetta.DIRUzez\\CLSID"), std::vector<std::string>{""});

    std::ifstream in(FilePath());
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "[HKLM\\Software\\TessalyWeb\\Control]");

    platform::RegDeleteValue("HKLM\\Software\\TessalyWeb\\CONTROL", "DATAPATH");
    EXPECT_FALSE(platform::RegValueExists(platform::kControlKey, "DataPath"));
}

TEST_F(Registry, SettingDefaultsOnlyWhenAbsent)
{
    EXPECT_EQ(platform::ReadSetting("AnsiCodePage", "windows-1252"), "windows-1252");
    platform::RegWriteString(platform::kControlKey, "AnsiCodePage", "");
    EXPECT_EQ(platform::ReadSetting("AnsiCodePage", "windows-1252"), "");
    platform::RegWriteString(platform::kControlKey, "AnsiCodePage", "windows-1250");
    EXPECT_EQ(platform::ReadSetting("ansicodepage", "windows-1252"), "windows-1250");
}

TEST_F(Registry, EnumeratesAndDeletesKeyTrees)
{
    platform::RegWriteString("HKCR\\CLSID\\{A}\\InprocServer32", "", "/lib/a.so");
    platform::RegWriteString("HKCR\\CLSID\\{B}", "", "B class");
    platform::RegWriteString("HKCR\\clsid\\{a}\\ProgID", "", "A.Class");
    platform::RegWriteString("HKCR\\CLSIDX", "", "not a child");
    EXPECT_EQ(platform::RegEnumKeys("hkcr\\clsid"), (std::vector<std::string>{"{A}", "{B}"}));
    EXPECT_EQ(platform::RegEnumKeys("HKCR"), (std::vector<std::string>{"CLSID", "CLSIDX"}));
    EXPECT_TRUE(platform::RegKeyExists("HKCR\\CLSID"));  // exists through its sub-keys

    platform::RegDeleteKey("HKCR\\CLSID\\{a}");
    EXPECT_EQ(platform::RegEnumKeys("HKCR\\CLSID"), std::vector<std::string>{"{B}"});
    EXPECT_EQ(platform::RegReadString("HKCR\\CLSIDX", ""), "not a child");
    EXPECT_FALSE(platform::RegKeyExists("HKCR\\CLSID\\{A}"));
}

TEST_F(Registry, SeesChangesMadeByAnotherWriter)
{
    platform::RegWriteString(platform::kControlKey, "DataPath", "/a/");
    EXPECT_EQ(platform::RegReadString(platform::kControlKey, "DataPath"), "/a/");
    // Another process (the installer, an operator) replaces the file.
    {
        std::ofstream out(FilePath() + ".new");
        out << "[HKLM\\Software\\TessalyWeb\\Control]\nDataPath=/b/\n";
    }
    std::filesystem::rename(FilePath() + ".new", FilePath());
    EXPECT_EQ(platform::RegReadString(platform::kControlKey, "DataPath"), "/b/");
}

// The file as an operator may write it by hand: the control key spelt in other letters and with a trailing
// separator, values with blanks around them. Settings and count settings read it as the system writes it.
TEST_F(Registry, SettingsReadTheControlKeyHoweverTheFileSpellsIt)
{
    {
        std::ofstream out(FilePath());
        out << "[hklm\\software\\TESSALYWEB\\control\\]\ndatapath=/srv/x/\nHostWorkers= 12 \nDatabaseIdleLimit=0\n"
               "A=abc\nB=1234567890\nC=7x\n";
    }
    EXPECT_EQ(platform::ReadSetting("DataPath", "none"), "/srv/x/");
    EXPECT_EQ(platform::RegReadString(platform::kControlKey, "DATAPATH"), "/srv/x/");
    EXPECT_EQ(platform::ReadSetting("Missing", "none"), "none");
    const struct {
        const char* name;
        std::size_t expected;
    } counts[] = {{"HostWorkers", 12}, {"DatabaseIdleLimit", 5}, {"A", 5}, {"B", 5}, {"C", 5}, {"Missing", 5}};
    for (const auto& c : counts) EXPECT_EQ(platform::ReadCountSetting(c.name, 5), c.expected) << c.name;
    EXPECT_EQ(platform::ReadCountSetting("HostWorkers", 5, 10), 5u);  // above the most allowed
    const platform::TSettingsScope scope;
    EXPECT_EQ(platform::ReadSetting("DataPath", "none"), "/srv/x/");
    EXPECT_EQ(platform::ReadCountSetting("HostWorkers", 5), 12u);
}

TEST_F(Registry, AScopeReadsOneSetOfSettingsAndItsOwnWrites)
{
    platform::RegWriteString(platform::kControlKey, "DataPath", "/a/");
    const auto replaceBy = [&](const std::string& value) {
        {
            std::ofstream out(FilePath() + ".new");
            out << "[HKLM\\Software\\TessalyWeb\\Control]\nDataPath=" << value << "\n";
        }
        std::filesystem::rename(FilePath() + ".new", FilePath());
    };
    {
        const platform::TSettingsScope scope;
        EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/a/");
        replaceBy("/b/");  // another writer, while a call runs
        EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/a/");
        {
            const platform::TSettingsScope inner;
            EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/a/");
        }
        EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/a/");
        // What the call writes itself it reads back, with what others wrote before.
        platform::RegWriteString(platform::kControlKey, "Other", "1");
        EXPECT_EQ(platform::ReadSetting("Other", ""), "1");
        EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/b/");
        replaceBy("/c/");
        EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/b/");
    }
    // The next call sees the file as it is; so does every read outside a scope.
    EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/c/");
    replaceBy("/d/");
    EXPECT_EQ(platform::ReadSetting("DataPath", ""), "/d/");
}
