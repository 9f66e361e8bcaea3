// The rule for the system's own files: by name under any suffix, and the registry file by where it is; and what a
// path of the data root tells of the site and owner of a site's own file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "platform/PrivateFiles.h"
#include "platform/Strings.h"
#include "tests/support/TempDir.h"

namespace {

// The false rows show that a copy suffix alone does not make a name private (photo.jpg~,
// notes.bak), and neither does a bare or partial match of a private name (ini, my.initial.txt).
// Letter case is ignored (DATA.FDB), log names stay private through a rotation number or .gz, and
// a leading dot or an empty name counts as private.
TEST(PrivateFilesTest, NamesOfTheSystemsOwnFilesAndTheirCopiesArePrivate)
{
    const struct {
        const char* name;
        bool isPrivate;
    } cases[] = {
        {"Data.fdb", true},          {"DATA.FDB", true},
        {"Data.fdb.old", true},      {"backup.fbk", true},
        {"Tessaly.ini", true},       {"registry.ini~", true},
        {".registry.ini.swp", true}, {"registry.ini.bak", true},
        {"Tessaly.ini.save", true},  {"Tessaly.ini.tmp4242_17", true},
        {"Tessaly.ini.lock", true},  {"#Tessaly.ini#", true},
        {"Log20240101.log", true},   {"Log20240101.log.1", true},
        {"x.log.gz", true},          {".htaccess", true},
        {".hidden.html", true},      {"", true},
        {"page.html", false},        {"login.html", false},
        {"catalog.pdf", false},      {"ini", false},
        {"my.initial.txt", false},   {"photo.jpg~", false},
        {"notes.bak", false},
    };
    // Streaming the name into the failure message tells which row of the table failed, since every
    // row runs through this one line.
    for (const auto& c : cases) EXPECT_EQ(platform::IsPrivateFileName(c.name), c.isPrivate) << c.name;
}

// The registry file is matched by its full location as named in TESSALY_REGISTRY. Copies beside it
// count in any letter case and under copy suffixes, but a name that only begins with it
// (keys.cfgx) does not. The same name in a subfolder falls back to the name rule alone.
TEST(PrivateFilesTest, TheRegistryFileAndItsCopiesBesideItArePrivate)
{
    testutil::TTempDir dir;
    const std::string folder = dir.Path().string();
    // The value is copied into a std::string before setenv runs, because the string that getenv
    // points to may be overwritten once the environment changes.
    const char* saved = std::getenv("TESSALY_REGISTRY");
    const std::string before = saved ? saved : "";
    ::setenv("TESSALY_REGISTRY", (folder + "/keys.cfg").c_str(), 1);
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/keys.cfg"));
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/KEYS.CFG.bak"));
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/keys.cfg~"));
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/keys.cfg.tmp1_2"));
    EXPECT_FALSE(platform::IsPrivateFile(folder + "/keys.cfgx"));
    EXPECT_FALSE(platform::IsPrivateFile(folder + "/sub/keys.cfg"));  // another folder: only the name rule
    EXPECT_TRUE(platform::IsPrivateFile(folder + "/sub/Tessaly.ini"));
    // Putting back the earlier value, or removing the variable if it had none, keeps later tests
    // in the same process from seeing this folder as the registry.
    if (saved)
        ::setenv("TESSALY_REGISTRY", before.c_str(), 1);
    else
        ::unsetenv("TESSALY_REGISTRY");
}

// Which site's a file of the data root is, and what in its path names the owner.
TEST(PrivateFilesTest, AFilesPathTellsItsSiteAndWhatNamesItsOwner)
{
    using platform::TFileOwner;
    const struct {
        const char* path;
        const char* site;  // nullptr: no site's
        TFileOwner owner;
        const char* key;
    } cases[] = {
        {"Addrbooks/Acme/Temp/K1.pdf", "Acme", TFileOwner::Order, "K1"},
        {"ADDRBOOKS/Acme/temp/K1", "Acme", TFileOwner::Order, "K1"},
        {"Addrbooks/Acme/Temp/Sub/K1.pdf", "Acme", TFileOwner::Unknown, ""},
        {"Addrbooks/Acme/EMail/Attach/U1/mimefile.asp", "Acme", TFileOwner::User, "U1"},
        {"Addrbooks/Acme/Email/AttachSend/U1/a.txt", "Acme", TFileOwner::User, "U1"},
        {"Addrbooks/Acme/Email/Attach/U1", "Acme", TFileOwner::Unknown, ""},
        {"Addrbooks/Acme/Email/Accounts/A1/m.eml", "Acme", TFileOwner::MailAccount, "A1"},
        {"Addrbooks/Acme/Email/Temp/A1/GetTree.xml", "Acme", TFileOwner::MailAccount, "A1"},
        {"Addrbooks/Acme/Email/Temp/A1/U1/GetTree.xml", "Acme", TFileOwner::User, "U1"},
        {"Addrbooks/Acme/Email/Temp/Inbox.dbf", "Acme", TFileOwner::Unknown, ""},
        {"Addrbooks/Acme/Email/Templates/offer.htm", "Acme", TFileOwner::SiteUsers, ""},
        {"Addrbooks/Acme/Email/Data/x.txt", "Acme", TFileOwner::Unknown, ""},
        {"Addrbooks/Acme/Communications/C1/Files/a.doc", "Acme", TFileOwner::Contact, "C1"},
        {"Addrbooks/Acme/Communications/C1/photo.jpg", "Acme", TFileOwner::Contact, "C1"},
        {"Addrbooks/Acme/Import/U1/contacts.csv", "Acme", TFileOwner::User, "U1"},
        {"Addrbooks/Acme/LibraryUser/U1/Mine/a.pdf", "Acme", TFileOwner::User, "U1"},
        {"Addrbooks/Acme/Library/Documents/price.pdf", "Acme", TFileOwner::Library, ""},
        {"Addrbooks/Acme/Templates/Email/HTML/letter.htm", "Acme", TFileOwner::SiteUsers, ""},
        {"Addrbooks/Acme/ImagesGlobal/logo.png", "Acme", TFileOwner::SiteUsers, ""},
        {"Addrbooks/Acme/CSV/export.csv", "Acme", TFileOwner::Unknown, ""},
        {"Addrbooks/Acme/notes.txt", "Acme", TFileOwner::Unknown, ""},
        {"PageEmail/XTree/temp/Acme/U1.js", "Acme", TFileOwner::User, "U1"},
        {"pageemail/xtree/TEMP/Acme/Sub/U1.js", "Acme", TFileOwner::Unknown, ""},
        {"PageEmail/XTree/temp/xtree.js", nullptr, TFileOwner::Unknown, ""},
        {"PageEmail/Compose.htm", nullptr, TFileOwner::Unknown, ""},
        {"Images/Go.gif", nullptr, TFileOwner::Unknown, ""},
        {"Addrbooks/Acme", nullptr, TFileOwner::Unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The path is split on '/' before the call, and folder names match in any letter case
        // (ADDRBOOKS, pageemail/xtree/TEMP).
        const std::optional<platform::TSiteFile> file = platform::SiteFileOf(platform::SplitText(c.path, '/'));
        // A mismatch in presence ends the test here, so the fields below are read only when a site
        // was both expected and found.
        ASSERT_EQ(file.has_value(), c.site != nullptr);
        if (!file) continue;
        EXPECT_EQ(file->site, c.site);
        EXPECT_EQ(file->owner, c.owner);
        EXPECT_EQ(file->key, c.key);
    }
}

}  // namespace
