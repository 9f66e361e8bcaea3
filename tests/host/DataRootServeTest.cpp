// comhost serve on a real data root (a copy of the test binary's root, sites "Acme" and "Beta", with the page
// engine registered): "/Fennary/" serves only the folders the pages load, a site's folders only as downloads (its
// template folders aside) and only to a session that may see them, and the path members make folders only for
// contacts and users of the site.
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
    void SiteExec(const std::string& sql) { testutil::ExecWith(Site() + "Data.fdb", sql); }
    // A login over HTTP: the answer, whose Set-Cookie carries the session for the site's files.
    static THttpAnswer Login(THttpConnection& client, const std::string& site, const std::string& user,
                             const std::string& session)
    {
        return client.PostForm("/Lunetta.DIRUzez/IsValidPassword", "DataFromPath=" + site + "&Username=" + user +
                                                                       "&MyPassword=" + testutil::kTestAdminPassword +
                                                                       "&IP=127.0.0.1&SessionID=" + session +
                                                                       "&Language=English");
    }
    // The request header that sends back the cookie of a login answer ("" when it set none).
    static std::string CookieOf(const THttpAnswer& login)
    {
        const std::string set = login.Header("Set-Cookie");
        return set.empty() ? std::string() : "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    }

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
    Write("PageEmail/XTree/temp/xtree.js", "var tree;");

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
        {"PageEmail/XTree/temp/xtree.js", "application/javascript; charset=utf-8"},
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
    // The site's files go to its administrator's session (who may see them all).
    const std::string session =
        "X-Session-ID: " +
        testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword, "session-of-acme-admin") + "\r\n";
    for (const char* path : {"Other/page.htm", "Other/pic.svg", "Other/app.js", "other/deeper/PAGE.htm",
                             "Other/Deeper/pic.svg", "page.htm", "pic.svg", "app.js", "Library/logo.png"}) {
        const THttpAnswer answer = client.Get(std::string("/Fennary/Addrbooks/Acme/") + path, session);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.Header("Content-Disposition").rfind("attachment;", 0), 0u) << path;
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << path;
    }
    // The template folders: shown as they are, and a page of them without scripts or the system's origin.
    for (const char* path : {"Templates/Email/HTML/Letters/letter.htm", "Email/Templates/offer.htm"}) {
        const THttpAnswer answer = client.Get(std::string("/Fennary/Addrbooks/Acme/") + path, session);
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

    const std::set<std::string> before = testutil::RootTree(Root());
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
    EXPECT_EQ(testutil::RootTree(Root()), before);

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

// A site's private files go only to a live session of that site whose user may see their owner: the invoice named
// by its order key, the mail a user last opened, a contact's files, a user's own folder and mail folder tree. The
// session comes as the cookie the login sets, or as the X-Session-ID header. Page folders and images stay public.
TEST_F(DataRootServe, PrivateFilesGoOnlyToASessionThatMaySeeTheirOwner)
{
    // Ann and Bob get the administrator's password; Bob reports to Ann and shares no team with her, so Ann sees his
    // records and he does not see hers.
    SiteExec("UPDATE USERS SET PASSWORD = (SELECT PASSWORD FROM USERS WHERE USERNAME = 'admin') "
             "WHERE USERID IN ('DEMOANN', 'DEMOBOB')");
    SiteExec("INSERT INTO ORDERS (OUNIQUE_ID, USERID) VALUES ('ORDER-OF-ANN-0001', 'DEMOANN')");
    SiteExec("INSERT INTO ADDRBOOK (UNIQUE_ID, USERID, SURNAME) VALUES ('CONTACT-OF-ANN-01', 'DEMOANN', 'Lee')");
    const std::string anns[] = {
        "Addrbooks/Acme/Temp/ORDER-OF-ANN-0001.pdf",
        "Addrbooks/Acme/Email/Attach/DEMOANN/mimefile.asp",
        "Addrbooks/Acme/Communications/CONTACT-OF-ANN-01/Files/notes.txt",
        "Addrbooks/Acme/LibraryUser/DEMOANN/mine.txt",
        "PageEmail/XTree/temp/Acme/DEMOANN.js",
    };
    for (const std::string& path : anns) Write(path, "private of ann: " + path);
    Write("Addrbooks/Acme/Email/Attach/DEMOBOB/mimefile.asp", "private of bob");
    // The shared library, for users with the right to view documents: Bob has it, Ann not.
    Write("Addrbooks/Acme/Library/price.pdf", "%PDF price list");
    SiteExec("UPDATE USERS SET RDOCS = 1 WHERE USERID = 'DEMOBOB'");
    Write("Images/Go.gif", "GIF89a");
    Write("PageEmail/XTree/temp/xtree.js", "var shared;");

    auto server = Start();
    THttpConnection client(server->Port());
    const THttpAnswer annLogin = Login(client, "Acme", "ann", "session-of-ann-0001");
    ASSERT_EQ(annLogin.status, 200) << annLogin.body;
    ASSERT_EQ(annLogin.body.rfind("Glance", 0), 0u) << annLogin.body;
    // The session goes to the browser as a cookie that no script reads and no other site sends.
    const std::string setCookie = annLogin.Header("Set-Cookie");
    EXPECT_NE(setCookie.find("=session-of-ann-0001;"), std::string::npos) << setCookie;
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(setCookie.find(attribute), std::string::npos) << setCookie;
    const std::string annCookie = CookieOf(annLogin);
    const std::string annHeader = "X-Session-ID: session-of-ann-0001\r\n";
    ASSERT_EQ(Login(client, "Acme", "bob", "session-of-bob-0001").status, 200);
    const std::string bobHeader = "X-Session-ID: session-of-bob-0001\r\n";
    const THttpAnswer betaLogin = Login(client, "Beta", "admin", "session-of-beta-admin");
    ASSERT_EQ(betaLogin.body.rfind("Glance", 0), 0u) << betaLogin.body;
    const std::string betaCookie = CookieOf(betaLogin);
    // A failed login sets nothing.
    EXPECT_EQ(client
                  .PostForm("/Lunetta.DIRUzez/IsValidPassword",
                            "DataFromPath=Acme&Username=ann&MyPassword=wrong&IP=127.0.0.1&SessionID=session-of-"
                            "nobody-01&Language=English")
                  .Header("Set-Cookie"),
              "");

    for (const std::string& path : anns) {
        SCOPED_TRACE(path);
        const std::string address = "/Fennary/" + path;
        EXPECT_EQ(client.Get(address).status, 401);
        EXPECT_EQ(client.Get(address, "X-Session-ID: session-of-nobody-01\r\n").status, 401);
        EXPECT_EQ(client.Get(address, betaCookie).status, 403);
        EXPECT_EQ(client.Get(address, bobHeader).status, 403);
        for (const std::string& session : {annCookie, annHeader}) {
            const THttpAnswer answer = client.Get(address, session);
            EXPECT_EQ(answer.status, 200) << session;
            EXPECT_EQ(answer.body, "private of ann: " + path) << session;
            EXPECT_NE(answer.Header("Cache-Control").find("private"), std::string::npos) << session;
        }
    }
    // Ann sees the files of Bob, who reports to her; Bob his own.
    for (const std::string& session : {annHeader, bobHeader})
        EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Email/Attach/DEMOBOB/mimefile.asp", session).status, 200);
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Library/price.pdf").status, 401);
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Library/price.pdf", annHeader).status, 403);
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Library/price.pdf", bobHeader).status, 200);
    // The page engine's file access answers the host alone.
    EXPECT_EQ(client.Get("/Lunetta.FileAccess/MayReadFile?Path=Images/Go.gif&SessionID=session-of-ann-0001").status,
              404);
    // An invoice name that names no order cannot be told from one that does.
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Temp/NO-SUCH-ORDER-01.pdf").status, 401);
    EXPECT_EQ(client.Get("/Fennary/Addrbooks/Acme/Temp/NO-SUCH-ORDER-01.pdf", bobHeader).status, 403);
    // What the pages of any visitor load stays public.
    EXPECT_EQ(client.Get("/Fennary/Images/Go.gif").status, 200);
    EXPECT_EQ(client.Get("/Fennary/PageEmail/XTree/temp/xtree.js").status, 200);
    EXPECT_EQ(client.Get("/Fennary/PageCalendar/Week.htm").status, 200);
}

}  // namespace
