// comhost serve on a real data root (a copy of the test binary's root, sites "Acme" and "Beta", with the page
// engine registered): "/Fennary/" serves only the folders the pages load, a site's folders only as downloads (its
// template folders aside), and the path members make folders only for contacts and users of the site.
#include <cctype>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"

namespace {

namespace fs = std::filesystem;
using testutil::THttpAnswer;
using testutil::THttpConnection;

// Every entry below a folder, as paths relative to it.
std::set<std::string> Tree(const std::string& folder)
{
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.insert(fs::relative(entry.path(), folder).string());
    return entries;
}

// A query-string value: every byte but letters and digits escaped.
std::string Escaped(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

class DataRootServe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testutil::RunProgram(COMHOST_PROGRAM, {"regsvr", TESSALY_LUNETTA}, Root() + "stderr.txt").rc, 0);
    }

    std::string Root() const { return m_root.Root(); }
    std::string Site() const { return Root() + "Addrbooks/Acme/"; }
    void Write(const std::string& relative, const std::string& text)
    {
        fs::create_directories(fs::path(Root() + relative).parent_path());
        testutil::WriteText(Root() + relative, text);
    }
    std::unique_ptr<testutil::TServer> Start()
    {
        auto server = std::make_unique<testutil::TServer>(
            COMHOST_PROGRAM, std::vector<std::string>{"--data-root", Root()}, Root() + "../serve.log");
        EXPECT_GT(server->Port(), 0) << testutil::ReadText(Root() + "../serve.log");
        return server;
    }
    std::string SiteValue(const std::string& sql) { return testutil::SelectText(Site() + "Data.fdb", sql); }

    testutil::TRegisteredDataRoot m_root;  // its registry file is TESSALY_REGISTRY, which comhost inherits
};

TEST_F(DataRootServe, OnlyTheFoldersThePagesLoadAreServed)
{
    const std::string registry = testutil::ReadText(Root() + "registry.ini");
    ASSERT_NE(registry.find("DataPath"), std::string::npos);
    // Copies of the settings and the databases under names no rule can know.
    Write("registry-old.txt", registry);
    Write("registry.ini .txt", registry);
    Write("web/registry.txt", registry);
    Write("web/Datamain.zip", "PK database");
    Write("Datamain/Datamain-copy.zip", "PK database");
    Write("Data/Templates/Email/HTML/Letters/letter.htm", "<p>template of new sites</p>");
    Write("LogFiles/today.txt", "log");
    Write("notes.txt", "notes");
    // What the pages load: their style sheets, scripts and images, and the page folders.
    Write("Gridstyle.css", "td{}");
    Write("Skins/Default/Calendarstyle.css", "body{}");
    Write("Images/Go.gif", "GIF89a");
    Write("yui/build/datatable/datatable.js", "var y;");
    Write("PageEmail/XTree/temp/Acme/u1.js", "var tree;");

    auto server = Start();
    THttpConnection client(server->Port());
    for (const char* path : {"registry-old.txt", "registry.ini%20.txt", "web/registry.txt", "web/Datamain.zip",
                             "Datamain/Datamain-copy.zip", "Data/Templates/Email/HTML/Letters/letter.htm",
                             "LogFiles/today.txt", "notes.txt", "Stores/accounts.json", "registry.ini"}) {
        const THttpAnswer answer = client.Get(std::string("/Fennary/") + path);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.body.find("DataPath"), std::string::npos) << path;
    }
    const struct {
        const char* path;
        const char* type;
    } served[] = {
        {"Gridstyle.css", "text/css; charset=utf-8"},
        {"skins/default/Calendarstyle.css", "text/css; charset=utf-8"},
        {"Images/Go.gif", "image/gif"},
        {"yui/build/datatable/datatable.js", "application/javascript; charset=utf-8"},
        {"PageEmail/XTree/temp/Acme/u1.js", "application/javascript; charset=utf-8"},
        {"PageCalendar/Week.htm", "text/html; charset=utf-8"},
    };
    for (const auto& s : served) {
        const THttpAnswer answer = client.Get(std::string("/Fennary/") + s.path);
        EXPECT_EQ(answer.status, 200) << s.path;
        EXPECT_EQ(answer.Header("Content-Type"), s.type) << s.path;
        EXPECT_EQ(answer.Header("Content-Disposition"), "") << s.path;
    }
}

TEST_F(DataRootServe, EveryFolderOfASiteButItsTemplatesServesDownloads)
{
    for (const char* name : {"page.htm", "pic.svg", "app.js"}) {
        Write(std::string("Addrbooks/Acme/Other/") + name, "<script>alert(1)</script>");
        Write(std::string("Addrbooks/Acme/Other/Deeper/") + name, "<script>alert(1)</script>");
        Write(std::string("Addrbooks/Acme/") + name, "<script>alert(1)</script>");
    }
    Write("Addrbooks/Acme/Templates/Email/HTML/Letters/letter.htm", "<p>Dear {Name}</p>");
    Write("Addrbooks/Acme/Email/Templates/offer.htm", "<p>Our offer</p>");
    Write("Addrbooks/Acme/Library/logo.png", "PNG");

    auto server = Start();
    THttpConnection client(server->Port());
    for (const char* path : {"Other/page.htm", "Other/pic.svg", "Other/app.js", "other/deeper/PAGE.htm",
                             "Other/Deeper/pic.svg", "page.htm", "pic.svg", "app.js", "Library/logo.png"}) {
        const THttpAnswer answer = client.Get(std::string("/Fennary/Addrbooks/Acme/") + path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.Header("Content-Disposition").rfind("attachment;", 0), 0u) << path;
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << path;
    }
    // The template folders: shown as they are, and a page of them without scripts or the system's origin.
    for (const char* path : {"Templates/Email/HTML/Letters/letter.htm", "Email/Templates/offer.htm"}) {
        const THttpAnswer answer = client.Get(std::string("/Fennary/Addrbooks/Acme/") + path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_EQ(answer.Header("Content-Disposition"), "") << path;
        EXPECT_EQ(answer.Header("Content-Security-Policy"), "sandbox") << path;
    }
    // Nothing directly under Addrbooks is a site's.
    Write("Addrbooks/index.htm", "<script>alert(1)</script>");
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/index.htm").status, 404);
}

TEST_F(DataRootServe, PathMembersMakeFoldersOnlyForContactsAndUsersOfTheSite)
{
    const std::string contact = SiteValue("SELECT FIRST 1 UNIQUE_ID FROM ADDRBOOK ORDER BY UNIQUE_ID");
    const std::string user = SiteValue("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
    ASSERT_FALSE(contact.empty());
    ASSERT_FALSE(user.empty());
    auto server = Start();
    THttpConnection client(server->Port(), 30000);
    const std::string session = testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword);
    ASSERT_FALSE(session.empty());
    auto call = [&](const std::string& member, const std::string& query) {
        return client.Get("/Lunetta.DIRUzez/" + member + "?DataFromPath=Acme&" + query,
                          "X-Session-ID: " + session + "\r\n");
    };

    const std::set<std::string> before = Tree(Root());
    for (const std::string& hostile :
         {std::string("\"><img src=x onerror=alert(1)>"), std::string("O'Brien' OR '1'='1"), std::string("%s%s%n%x"),
          std::string("NOSUCHKEY"), std::string(40, 'k'), contact + "x"}) {
        SCOPED_TRACE(hostile);
        const std::string v = Escaped(hostile);
        for (const auto& [member, query] : std::vector<std::pair<std::string, std::string>>{
                 {"GetFilesPath", "Unique_ID=" + v + "&Session_ID="},
                 {"GetPhotoPath", "UniqueID=" + v + "&SessionID="},
                 {"GetFilesImportPath", "UserID=" + v},
                 {"GetFilesAttachPath", "UserID=" + v},
                 {"GetUserLibraryPathRelative", "UserID=" + v},
                 {"GetUserLibraryPath",
                  "UserID=" + v + "&MyDir=" + Escaped("/Fennary/Addrbooks/Acme/LibraryUser/" + hostile + "/Mine")},
                 {"GetGlobalLibraryPath",
                  "UserID=" + v + "&MyDir=" + Escaped("/Fennary/Addrbooks/Acme/LibraryUser/" + hostile)},
                 {"CreateFolder", "SessionID=&Language=&CurrentFolder=" + Escaped("Addrbooks/Acme/Communications/") +
                                      "&FolderName=" + v},
                 {"CreateFolder",
                  "SessionID=&Language=&CurrentFolder=" + Escaped("Addrbooks/Acme/LibraryUser/") + "&FolderName=" + v},
             }) {
            const THttpAnswer answer = call(member, query);
            // A value that names nothing of the site is the caller's: 400, with the member's reason.
            EXPECT_EQ(answer.status, 400) << member << ": " << answer.body;
            EXPECT_NE(answer.body.find("The site Acme has no"), std::string::npos) << member << ": " << answer.body;
        }
    }
    // A page address with markup before "PageAt" is no path.
    EXPECT_EQ(
        call("GetLibraryPath", "SessionID=&UserID=&Path=" + Escaped("<script>alert(1)</script>PageAt/x.asp")).status,
        400);
    EXPECT_EQ(Tree(Root()), before);

    // The contact's and the user's own folders are made and answered as before.
    const THttpAnswer files = call("GetFilesPath", "Unique_ID=" + contact + "&Session_ID=");
    EXPECT_EQ(files.status, 200) << files.body;
    EXPECT_EQ(files.body, Site() + "Communications/" + contact + "/Files");
    EXPECT_TRUE(fs::is_directory(files.body));
    const THttpAnswer import = call("GetFilesImportPath", "UserID=" + user);
    EXPECT_EQ(import.body, Site() + "Import/" + user);
    EXPECT_TRUE(fs::is_directory(import.body));
    const THttpAnswer library =
        call("GetUserLibraryPath", "UserID=&MyDir=" + Escaped("/Fennary/Addrbooks/Acme/LibraryUser/" + user + "/Mine"));
    EXPECT_EQ(library.body, Site() + "LibraryUser/" + user + "/Mine");
    EXPECT_EQ(call("GetUserLibraryPathRelative", "UserID=" + user).body,
              "/Fennary/Addrbooks/Acme/LibraryUser/" + user + "/");
    EXPECT_EQ(call("GetLibraryPath", "SessionID=&UserID=&Path=" + Escaped("/Fennary/PageAtGlance/x.asp")).body,
              "/Fennary/Addrbooks/Acme/Library/");
}

}  // namespace
