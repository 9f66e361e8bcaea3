// Web-server sites and virtual folders on the metabase record, and the IISNamespace presence check.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Metabase.h"
#include "tests/accountadmin/Fixture.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"

namespace {

using platform::Variant;

// Fixture whose helpers read the metabase store again on every use, so each check sees what
// earlier calls saved rather than any state held by the calls themselves.
class WebSitesTest : public testutil::TStoreTest {
protected:
    // Loads the whole store afresh each time. Comparing two loads lets a test show that a failing
    // call wrote nothing.
    static nlohmann::json Metabase() { return platform::LoadStore("metabase.json"); }
    // Scans the children of W3SVC for the site whose name equals the given number as text. It
    // returns a JSON null when no site has that name.
    static nlohmann::json SiteNode(const std::string& number)
    {
        // The store must already hold W3SVC with a children array, because the lookups below run
        // on a const document.
        const auto doc = Metabase();
        for (const auto& site : doc["W3SVC"]["children"]) {
            if (site["name"] == number) return site;
        }
        return nullptr;
    }
    // Takes the site's first child, which the new-site test shows to be ROOT. A missing site or a
    // site with no children gives null.
    static nlohmann::json RootOf(const std::string& number) { return SiteNode(number)["children"][0]; }

    // Runs CreateVirtualWebServer2 with a fixed path and description. It returns the call's text
    // result paired with the pvError it left.
    std::pair<std::string, std::string> Create2(const std::string& ip, const std::string& port,
                                                const std::string& folderName, const std::string& action)
    {
        // pvError is an in/out reference. It is seeded with "old" so a test can tell an untouched
        // value from a cleared or replaced one.
        std::map<std::string, Variant> refs{{"pvError", "old"}};
        const std::string result =
            Call("CreateVirtualWebServer2", {ip, port, "/srv/crm", "Tessaly CRM", folderName, action}, &refs).AsText();
        return {result, refs["pvError"].AsText()};
    }
};

// The store already holds sites 1, 2 and 10, so the next number is 10 + 1 = 11. On success pvError
// is cleared and the site gets a ROOT child that holds the path and the application settings.
TEST_F(WebSitesTest, NewSiteTakesTheNextNumberAndIsMadeWhole)
{
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "80", "/srv/new", "New site"}, &refs).AsText(), "11");
    EXPECT_EQ(refs["pvError"].AsText(), "");
    const auto site = SiteNode("11");
    EXPECT_EQ(site["class"], "IIsWebServer");
    EXPECT_EQ(site["properties"]["ServerComment"], "New site");
    // Bindings are stored as a list of ip:port:host strings, and the host part is empty here.
    EXPECT_EQ(site["properties"]["ServerBindings"], nlohmann::json({"5.6.7.8:80:"}));
    const auto root = RootOf("11");
    EXPECT_EQ(root["name"], "ROOT");
    EXPECT_EQ(root["properties"]["Path"], "/srv/new");
    EXPECT_EQ(root["properties"]["AppFriendlyName"], "Default Application");
    EXPECT_EQ(root["properties"]["AppIsolated"], 2);
    EXPECT_EQ(root["properties"]["AspEnableParentPaths"], true);
}

TEST_F(WebSitesTest, ListingShowsEachBindingBeforeTheTab)
{
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    // Each site appears as number-comment followed by one bracketed ip:port per binding, and each
    // entry ends in a tab. Site 2 has an empty comment, and site 10 has two bindings.
    EXPECT_EQ(Call("GetVirtualWebServers", {}, &refs).AsText(),
              "1-Default Web Site (LocalHost:80)\t2- (192.168.1.5:8080)\t10-Tessaly (11.2.3.4:80) (1.2.3.4:8080)\t");
    // A successful listing leaves pvError untouched ("old"), unlike CreateVirtualWebServer, which
    // clears it on success.
    EXPECT_EQ(refs["pvError"].AsText(), "old");
}

TEST_F(WebSitesTest, CreatingMembersTable)
{
    Setting("DataPath", "/srv/crm/");  // the folder the setup puts into a reused site is the data root
    // This snapshot is compared with the store after the bad-port call to show the failed create
    // left no trace.
    const auto before = Metabase();
    std::map<std::string, Variant> refs{{"pvError", ""}};
    // The description is already used by site 10, so the result is that site's number negated,
    // -10, together with a message.
    EXPECT_EQ(Call("CreateVirtualWebServer", {"9.9.9.9", "80", "/x", "Tessaly"}, &refs).AsText(), "-10");
    EXPECT_EQ(refs["pvError"].AsText(),
              "A virtual web server for Tessaly Duzi has previously been created\r\nfor this version. Please select "
              "'Use exisiting virtual web server...'\r\n(Determined from the Virtual Web Server Description in IIS). "
              "(-2147221503)");
    // An empty IP on port 80 clashes with site 1's binding, so the result is -1 with a different
    // message than the description clash.
    EXPECT_EQ(Call("CreateVirtualWebServer", {"", "80", "/x", "Other"}, &refs).AsText(), "-1");
    EXPECT_EQ(refs["pvError"].AsText(), "A Virtual Web Server with this IP and Port already exists in IIS. Please\r\n"
                                        "use the 'Use existing virtual web server...' option instead. (-2147221502)");
    // The action "Use" with a capital letter is not treated as "use". The call returns 0 and
    // reports the 'No Action' message, so the action text is matched case by case.
    EXPECT_EQ(Create2("192.168.1.5", "8080", "crm", "Use"),
              std::make_pair(std::string("0"), std::string("A Virtual Web Server with this IP and Port already exists "
                                                           "in IIS. 'No Action' option selected in .ini file. "
                                                           "(-2147221502)")));
    // A failing step leaves no site.
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "80x", "/x", "Bad port"}, &refs).AsText(), "0");
    // The port is checked before anything is stored: "80x" is not a number from 1 to 65535.
    EXPECT_EQ(refs["pvError"].AsText(), "The port must be a number from 1 to 65535. (-2147024809)");
    // The store is identical before and after, so the failing create wrote nothing.
    EXPECT_EQ(Metabase(), before);

    // "use": the folder goes into the site that holds the binding.
    EXPECT_EQ(Create2("192.168.1.5", "8080", "crm", "use"), std::make_pair(std::string("-2"), std::string()));
    // The new folder becomes the first child of site 2's ROOT. It holds the path passed by Create2
    // and has script access on.
    const auto folder = RootOf("2")["children"][0];
    EXPECT_EQ(folder["name"], "crm");
    EXPECT_EQ(folder["properties"]["Path"], "/srv/crm");
    EXPECT_EQ(folder["properties"]["AccessScript"], true);
    // A second identical reuse still returns -2, the reused site negated, but pvError now carries
    // the already-exists message for the folder.
    EXPECT_EQ(Create2("192.168.1.5", "8080", "crm", "use"),
              std::make_pair(std::string("-2"),
                             std::string("Error creating virtual directory. Error: -2147024713 ,Cannot create a file "
                                         "when that file already exists.\r\nNOTE: This error can occur when using an "
                                         "existing virtual\r\ndirectory, especially when reinstalling. Delete\r\nthe "
                                         "virtual directory from IIS (Control Panel - \r\nAdministrative Tools) and "
                                         "retry clicking Create. (-2147221501)")));
    // An empty folder name reconfigures the reused site's root as a pooled application.
    EXPECT_EQ(Create2("", "80", "", "use"), std::make_pair(std::string("-1"), std::string()));
    // Site 1 is the site bound to an empty IP on port 80. Its ROOT now takes the path /srv/crm
    // with the same application settings as a new site.
    EXPECT_EQ(RootOf("1")["properties"]["Path"], "/srv/crm");
    EXPECT_EQ(RootOf("1")["properties"]["AppFriendlyName"], "Default Application");
    EXPECT_EQ(RootOf("1")["properties"]["AppIsolated"], 2);
    // 1.2.3.4 port 80 is neither 11.2.3.4 port 80 nor 1.2.3.4 port 8080.
    EXPECT_EQ(Create2("1.2.3.4", "80", "crm", "use"), std::make_pair(std::string("11"), std::string()));
    EXPECT_EQ(RootOf("10")["children"].size(), 0u);
}

TEST_F(WebSitesTest, StartCreateVirtualDirAndAddFavorite)
{
    // A site whose root folder is a folder of this machine, on a free port, starts.
    const std::string www = m_dir.File("www");
    std::filesystem::create_directories(www);
    // A port that is free on loopback, so that starting the site can really bind it.
    const std::string port = std::to_string(testutil::FreeLoopbackPort());
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    ASSERT_EQ(Call("CreateVirtualWebServer", {"127.0.0.1", port, www, "Served"}, &refs).AsText(), "11");
    // StartVirtualWebServer takes its inputs through refs only, with ServerName naming the site by
    // number.
    refs = {{"ServerName", "11"}, {"pvError", "kept"}};
    EXPECT_TRUE(Call("StartVirtualWebServer", {}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "kept");
    // A successful start writes ServerState 2 to the site. The refusal checks below expect any
    // other value.
    EXPECT_EQ(SiteNode("11")["properties"]["ServerState"], 2);
    EXPECT_TRUE(Call("StartVirtualWebServer", {}, &refs).AsBool());  // started already: its port is ours
    refs["ServerName"] = "99";
    // An unknown site number fails, and pvError holds the code, " ," and the path-not-found text,
    // in that order.
    EXPECT_FALSE(Call("StartVirtualWebServer", {}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "-2147024893 ,The system cannot find the path specified.");

    // A site that would not be served is not started, and the answer says why.
    int heldPort = 0;
    // ListenOnLoopback fills heldPort with the port it bound. The socket stays open until after
    // the refusal loop, so that port stays in use.
    const int listener = testutil::ListenOnLoopback(heldPort);
    ASSERT_GE(listener, 0);
    const std::string taken = std::to_string(heldPort);
    // Site 12 is bound to the held port, so starting it must be refused.
    ASSERT_EQ(Call("CreateVirtualWebServer", {"127.0.0.1", taken, www, "Taken"}, &refs).AsText(), "12");
    // The edit gives site 1 the binding that site 11 already serves and points site 1's ROOT at
    // the same folder, which sets up the duplicate-binding refusal.
    platform::UpdateMetabase([&](platform::TMetaNode service) {
        service.Child("1").Put("ServerBindings", std::vector<std::string>{"127.0.0.1:" + port + ":"});
        service.Child("1").Child("ROOT").Put("Path", www);
        return true;
    });
    // For each refused site, the reason expected after the "-2147467259 ," prefix. Site 10's root
    // does not exist here, site 12's port is held by the listener, and site 1 repeats site 11's
    // binding.
    const struct {
        const char* server;
        std::string why;
    } refused[] = {
        {"10", "The root folder of site 10 (/srv/site10) is not a folder of this machine: it cannot be served"},
        {"12", "127.0.0.1:" + taken + " is taken by another program: site 12 cannot be served there"},
        {"1", "Site 11 already serves 127.0.0.1:" + port + ": site 1 cannot be served there"},
    };
    for (const auto& c : refused) {
        refs = {{"ServerName", c.server}, {"pvError", ""}};
        EXPECT_FALSE(Call("StartVirtualWebServer", {}, &refs).AsBool()) << c.server;
        EXPECT_EQ(refs["pvError"].AsText(), "-2147467259 ," + c.why);
        // A refused start must not leave the started state on the site.
        EXPECT_NE(SiteNode(c.server)["properties"]["ServerState"], 2) << c.server;
    }
    ::close(listener);

    // CreateVirtualDir reads every input from refs. The folder lies inside www, which is now site
    // 1's root, so it is accepted.
    std::map<std::string, Variant> dir{
        {"ServerName", "1"}, {"VirtDirName", "docs"}, {"DirPath", www + "/docs"}, {"pvError", "x"}};
    EXPECT_TRUE(Call("CreateVirtualDir", {}, &dir).AsBool());
    EXPECT_EQ(dir["pvError"].AsText(), "");
    EXPECT_FALSE(Call("CreateVirtualDir", {}, &dir).AsBool());
    // The same name again fails. Only the start of the message, the already-exists code, is
    // checked.
    EXPECT_EQ(dir["pvError"].AsText().rfind("Error: -2147024713 ,", 0), 0u);
}

// A virtual folder serves the data root or the site's own root folder, named by a full path; the root of a site
// is a full path and never "/".
TEST_F(WebSitesTest, VirtualFoldersStayInsideTheSystemsFolders)
{
    // The data root is a fresh test folder. DataPath is set with a trailing slash, while the
    // expected messages show the path without one.
    const std::string data = m_dir.File("data");
    Setting("DataPath", data + "/");
    const std::string bad = "-2147024809 ,";
    // Each case gives a folder name, a path and the expected start of pvError. An empty dirName
    // targets the site's root itself, where only the full-path and not-/ rules apply. The ".."
    // case expects the resolved grandparent of data in the message.
    const struct {
        const char* name;
        const char* dirName;
        std::string path;
        std::string error;  // "" when made
    } cases[] = {
        {"inside the data root", "files", data + "/Addrbooks", ""},
        {"the data root itself", "fennary", data, ""},
        {"inside the site's root", "docs", "/srv/site1/docs", ""},
        {"the machine's root", "all", "/",
         bad + "The folder / would serve the whole machine: name the folder of the site"},
        {"outside both", "etc", "/etc",
         bad + "The folder /etc is outside the data root (" + data +
             ") and the site's own root folder (/srv/site1): a virtual folder serves "
             "only the system's folders"},
        {"out through ..", "up", data + "/../..",
         bad + "The folder " + std::filesystem::path(data).parent_path().parent_path().string() + " is outside"},
        {"another site's root", "other", "/srv/site10", bad + "The folder /srv/site10 is outside"},
        {"relative", "rel", "docs", bad + "The folder 'docs' is not a full path (from /)"},
        {"root at /", "", "/", bad + "The folder / would serve the whole machine"},
        {"relative root", "", "www", bad + "The folder 'www' is not a full path"},
    };
    for (const auto& c : cases) {
        std::map<std::string, Variant> dir{
            {"ServerName", "1"}, {"VirtDirName", c.dirName}, {"DirPath", c.path}, {"pvError", "x"}};
        const bool made = Call("CreateVirtualDir", {}, &dir).AsBool();
        // rfind(error, 0) == 0 tests that pvError starts with the expected text. With an empty
        // expected text this holds for any message, so the accepted cases only check made.
        EXPECT_EQ(made, c.error.empty()) << c.name;
        EXPECT_EQ(dir["pvError"].AsText().rfind(c.error, 0), 0u) << c.name << ": " << dir["pvError"].AsText();
    }
    // None of the refused root cases changed site 1's root.
    EXPECT_EQ(RootOf("1")["properties"]["Path"], "/srv/site1");
    std::map<std::string, Variant> refs{{"pvError", ""}};
    // CreateVirtualWebServer applies the same root rules: "/" and a relative path both return 0
    // with the matching message.
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "81", "/", "Everything"}, &refs).AsText(), "0");
    EXPECT_NE(refs["pvError"].AsText().find("would serve the whole machine"), std::string::npos);
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "81", "site", "Relative"}, &refs).AsText(), "0");
    EXPECT_NE(refs["pvError"].AsText().find("is not a full path"), std::string::npos);
}

// A favourite is a link entry (freedesktop Desktop Entry, Type=Link) in the user's desktop folder: the one that
// user-dirs.dirs names, else ~/Desktop.
TEST_F(WebSitesTest, AddFavoriteWritesALinkOnTheDesktop)
{
    const std::string home = m_dir.File("home");
    // Saved so HOME can be set back at the end. An unset HOME is set back as an empty value.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // HOME points at a test folder and XDG_CONFIG_HOME is removed. With no user-dirs.dirs present
    // yet, the link goes to HOME/Desktop.
    std::map<std::string, Variant> fav{
        {"pURL", "http://127.0.0.1:8081/"}, {"pTitle", "Tessaly CRM"}, {"pvError", "old"}};
    EXPECT_TRUE(Call("AddFavorite", {}, &fav).AsBool());
    EXPECT_EQ(fav["pvError"].AsText(), "");
    // The file takes the title plus .desktop, and the keys are written in a fixed order ending
    // with the icon.
    EXPECT_EQ(testutil::ReadText(home + "/Desktop/Tessaly CRM.desktop"),
              "[Desktop Entry]\nVersion=1.0\nType=Link\nName=Tessaly CRM\nURL=http://127.0.0.1:8081/\n"
              "Icon=text-html\n");

    // A desktop folder of another name; a title that holds a folder separator and line breaks stays one file
    // and one entry each.
    std::filesystem::create_directories(home + "/.config");
    // $HOME in this value stands for the test HOME, so the desktop folder becomes
    // HOME/Schreibtisch.
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    // Line breaks in the URL and title are written as a literal backslash-n, so neither starts a
    // new key. In the file name, each of ".", ".", "/", the second "/" and the line break becomes
    // "_": "../a/b\n…" gives "___a_b_…".
    fav = {{"pURL", "http://x/\nExec=evil"}, {"pTitle", "../a/b\nType=Application"}, {"pvError", ""}};
    EXPECT_TRUE(Call("AddFavorite", {}, &fav).AsBool());
    EXPECT_EQ(testutil::ReadText(home + "/Schreibtisch/___a_b_Type=Application.desktop"),
              "[Desktop Entry]\nVersion=1.0\nType=Link\nName=../a/b\\nType=Application\n"
              "URL=http://x/\\nExec=evil\nIcon=text-html\n");

    // A title of a single space counts as no title.
    fav = {{"pURL", "http://x/"}, {"pTitle", " "}, {"pvError", ""}};
    EXPECT_FALSE(Call("AddFavorite", {}, &fav).AsBool());
    EXPECT_EQ(fav["pvError"].AsText(), "-2147024809 ,The favourite needs a title.");
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(WebSitesTest, UnreadableOrMissingMetabase)
{
    // The store is overwritten with an unterminated JSON array, which makes it unreadable.
    std::ofstream(platform::StorePath("metabase.json"), std::ios::trunc) << "[";
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "80", "/x", "New"}, &refs).AsText(), "0");
    EXPECT_NE(refs["pvError"].AsText().find("damaged"), std::string::npos);
    // The message ends with its code in brackets. 14 is the length of " (-2147467259)": one space,
    // two brackets and eleven characters of code.
    EXPECT_EQ(refs["pvError"].AsText().substr(refs["pvError"].AsText().size() - 14), " (-2147467259)");
    // Listing returns empty text and puts the code first in pvError, the reverse of the create
    // messages' layout.
    EXPECT_EQ(Call("GetVirtualWebServers", {}, &refs).AsText(), "");
    EXPECT_EQ(refs["pvError"].AsText().rfind("-2147467259 ,", 0), 0u);
    // Creating the IISNamespace object also fails while the store is damaged.
    EXPECT_THROW(accountadmin::IISNamespaceClass().CreateObject(), platform::EComError);

    // With the file gone, creation reports E_PATH_NOT_FOUND rather than the damaged-store code.
    std::filesystem::remove(platform::StorePath("metabase.json"));
    try {
        accountadmin::IISNamespaceClass().CreateObject();
        FAIL() << "created without a metabase";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_PATH_NOT_FOUND);
    }
    // CreateVirtualWebServer2 reports the missing store as its text followed by the code in
    // brackets.
    EXPECT_EQ(Call("CreateVirtualWebServer2", {"5.6.7.8", "80", "/x", "New", "", "use"}, &refs).AsText(), "0");
    EXPECT_EQ(refs["pvError"].AsText(), "The system cannot find the path specified. (-2147024893)");
}

TEST_F(WebSitesTest, IISNamespaceWithTheStore)
{
    // With the store in place the object creates. Its class info has the progId IISNamespace and
    // no members, so it only signals that the store is present.
    EXPECT_NO_THROW(accountadmin::IISNamespaceClass().CreateObject());
    EXPECT_EQ(accountadmin::IISNamespaceClass().Info().progId, "IISNamespace");
    EXPECT_TRUE(accountadmin::IISNamespaceClass().Info().members.empty());
}

}  // namespace
