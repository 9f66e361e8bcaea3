// A full disk is an answer, not a crash: `comhost serve` on a data root that lives on a small file system of its own
// (a tmpfs the test mounts; it needs the right to mount, as root has in CI), filled while a logged-in client saves.
// The host stays alive and answers 507 naming the cause, nothing half-stored stays, and saves work again once space
// is freed, without a restart. The programs find their engine lock folder themselves (not on the full disk).
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A tmpfs of the given size mounted at a folder for the life of the object.
class TSmallDisk {
public:
    TSmallDisk(const fs::path& at, int megabytes) : m_at(at)
    {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~TSmallDisk()
    {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }
    unsigned long long FreeBytes() const
    {
        struct statvfs fs {};
        return ::statvfs(m_at.c_str(), &fs) == 0 ? static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize : 0;
    }

private:
    fs::path m_at;
    bool m_mounted = false;
    std::string m_error;
};

// A file that takes all but keep bytes of the disk's free space.
void Fill(const fs::path& file, unsigned long long free, unsigned long long keep)
{
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 16, 'x');
    for (unsigned long long written = 0; written + keep + block.size() <= free; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

std::string NewContact(const std::string& session, const std::string& memo)
{
    return "DataFromPath=Acme&HTMLFile=EditContact.htm&MyVars=customer_surname%3DFuller%C3%BFcustomer_memo1%3D" + memo +
           "&Unique_ID=&LocalID=&TheType=EditContact&Operation=New&SessionID=" + session + "&UserID=&Language=English";
}

}  // namespace

TEST(FullDisk, TheHostAnswers507WhileTheDiskIsFullAndSavesAgainOnceSpaceIsFreed)
{
    testutil::TTempDir dir;
    TSmallDisk disk(dir.Path() / "disk", 96);
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a tmpfs here: " << disk.Error();
    const std::string root = testutil::CopyDataRoot(dir.Path() / "disk" / "root");
    ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
    std::string savedLock;
    if (const char* given = std::getenv("FIREBIRD_LOCK")) savedLock = given;
    ::unsetenv("FIREBIRD_LOCK");  // the programs choose their lock folder, as an installation's do
    const std::string lockFolder = db::DataRootLockFolder(root);
    EXPECT_NE(lockFolder.rfind(root, 0), 0u) << "the engine's lock tables must not live on the data disk";

    const testutil::TRun registered =
        testutil::RunProgram(TESSALY_COMHOST, {"regsvr", TESSALY_LUNETTA}, dir.File("regsvr.txt"));
    ASSERT_EQ(registered.rc, 0) << registered.err;
    {
        testutil::TServer server(TESSALY_COMHOST, {"--data-root", root}, dir.File("serve.log"));
        ASSERT_GT(server.Port(), 0);
        testutil::THttpConnection client(server.Port(), 60000);
        const std::string session = "full-disk-session-0001";
        ASSERT_EQ(testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword, session), session);

        const std::string memo(20000, 'm');
        ASSERT_EQ(client.PostForm("/Lunetta.DIRUzez/DialogSet", NewContact(session, memo)).status, 200);
        // A contact file waits in the administrator's import folder, written while there was space.
        const std::string admin =
            testutil::SelectText(root + "Addrbooks/Acme/Data.fdb", "SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
        fs::create_directories(root + "Addrbooks/Acme/Import/" + admin);
        {
            std::ofstream csv(root + "Addrbooks/Acme/Import/" + admin + "/full.csv", std::ios::binary);
            csv << "First Name,Last Name,Company,E-mail Address,Business City\r\n";
            for (int i = 0; i < 400; ++i)
                csv << "Ann" << i << ",Importer" << i << "," << std::string(2000, 'c') << ",ann" << i
                    << "@example.com,Lyon\r\n";
        }
        const std::string importForm = "DataFromPath=Acme&UserID=" + admin + "&SessionID=" + session +
                                       "&UploadType=&Language=English&LastFileName=full.csv";
        Fill(dir.Path() / "disk" / "filler", disk.FreeBytes(), 256 << 10);

        int full = 0, stored = 0;
        std::string refusal;
        for (int i = 0; i < 200 && full < 3; ++i) {
            const testutil::THttpAnswer answer =
                client.PostForm("/Lunetta.DIRUzez/DialogSet", NewContact(session, memo));
            if (answer.status == 507) {
                ++full;
                refusal = answer.body;
            } else {
                ASSERT_EQ(answer.status, 200) << answer.body << testutil::ReadText(dir.File("serve.log"));
                ++stored;
            }
        }
        EXPECT_EQ(full, 3) << stored << " saves stored, none refused";
        EXPECT_NE(refusal.find("no space left on the file system"), std::string::npos) << refusal;
        EXPECT_EQ(client.PostForm("/Lunetta.DIRUzez/GetTest", "TheName=alive").status, 200);
        // An import says so too, rather than counting every record as refused, and keeps its file.
        const testutil::THttpAnswer imported = client.PostForm("/Lunetta.DIRUzez/ImportFiles", importForm);
        EXPECT_EQ(imported.status, 507) << imported.body;
        EXPECT_NE(imported.body.find("no space left on the file system"), std::string::npos) << imported.body;
        EXPECT_TRUE(fs::exists(root + "Addrbooks/Acme/Import/" + admin + "/full.csv"));

        fs::remove(dir.Path() / "disk" / "filler");
        const testutil::THttpAnswer again = client.PostForm("/Lunetta.DIRUzez/DialogSet", NewContact(session, memo));
        EXPECT_EQ(again.status, 200) << again.body;
        const testutil::THttpAnswer importedAgain = client.PostForm("/Lunetta.DIRUzez/ImportFiles", importForm);
        EXPECT_EQ(importedAgain.status, 200) << importedAgain.body;
        EXPECT_NE(importedAgain.body.find(" Imported<br>"), std::string::npos) << importedAgain.body;
        EXPECT_EQ(importedAgain.body.find("Refused"), std::string::npos) << importedAgain.body;
        EXPECT_EQ(::kill(server.Pid(), 0), 0) << testutil::ReadText(dir.File("serve.log"));
        EXPECT_EQ(server.Stop(), 0) << testutil::ReadText(dir.File("serve.log"));
    }
    if (!savedLock.empty()) ::setenv("FIREBIRD_LOCK", savedLock.c_str(), 1);
    ::unsetenv("TESSALY_REGISTRY");
    std::error_code ec;
    fs::remove_all(lockFolder, ec);
}
