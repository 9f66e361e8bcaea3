// Web-server sites and virtual folders on the metabase record, and the IISNamespace presence check.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Metabase.h"
#include "tests/accountadmin/Fixture.h"
#include "tests/support/FileText.h"

namespace {

using platform::Variant;

class WebSitesTest : public testutil::TStoreTest {
protected:
    static nlohmann::json Metabase() { return platform::LoadStore("metabase.json"); }
    static nlohmann::json SiteNode(const std::string& number)
    {
        const auto doc = Metabase();
        for (const auto& site : doc["W3SVC"]["children"]) {
            if (site["name"] == number)
                return site;
        }
        return nullptr;
    }
    static nlohmann::json RootOf(const std::string& number) { return SiteNode(number)["children"][0]; }

    std::pair<std::string, std::string> Create2(const std::string& ip, const std::string& port,
                                                const std::string& folderName, const std::string& action)
    {
        std::map<std::string, Variant> refs{{"pvError", "old"}};
        const std::string result =
            Call("CreateVirtualWebServer2", {ip, port, "/srv/crm", "Tessaly CRM", folderName, action}, &refs).AsText();
        return {result, refs["pvError"].AsText()};
    }
};

TEST_F(WebSitesTest, NewSiteTakesTheNextNumberAndIsMadeWhole)
{
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "80", "/srv/new", "New site"}, &refs).AsText(), "11");
    EXPECT_EQ(refs["pvError"].AsText(), "");
    const auto site = SiteNode("11");
    EXPECT_EQ(site["class"], "IIsWebServer");
    EXPECT_EQ(site["properties"]["ServerComment"], "New site");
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
    EXPECT_EQ(Call("GetVirtualWebServers", {}, &refs).AsText(),
              "1-Default Web Site (LocalHost:80)\t2- (192.168.1.5:8080)\t10-Tessaly (11.2.3.4:80) (1.2.3.4:8080)\t");
    EXPECT_EQ(refs["pvError"].AsText(), "old");
}

TEST_F(WebSitesTest, CreatingMembersTable)
{
    const auto before = Metabase();
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(Call("CreateVirtualWebServer", {"9.9.9.9", "80", "/x", "Tessaly"}, &refs).AsText(), "-10");
    EXPECT_EQ(refs["pvError"].AsText(),
              "A virtual web server for Tessaly Duzi has previously been created\r\nfor this version. Please select "
              "'Use exisiting virtual web server...'\r\n(Determined from the Virtual Web Server Description in IIS). "
              "(-2147221503)");
    EXPECT_EQ(Call("CreateVirtualWebServer", {"", "80", "/x", "Other"}, &refs).AsText(), "-1");
    EXPECT_EQ(refs["pvError"].AsText(), "A Virtual Web Server with this IP and Port already exists in IIS. Please\r\n"
                                        "use the 'Use existing virtual web server...' option instead. (-2147221502)");
    EXPECT_EQ(Create2("192.168.1.5", "8080", "crm", "Use"),
              std::make_pair(std::string("0"), std::string("A Virtual Web Server with this IP and Port already exists "
                                                            "in IIS. 'No Action' option selected in .ini file. "
                                                            "(-2147221502)")));
    // A failing step leaves no site.
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "80x", "/x", "Bad port"}, &refs).AsText(), "0");
    EXPECT_EQ(refs["pvError"].AsText(), "The port must be a number from 1 to 65535. (-2147024809)");
    EXPECT_EQ(Metabase(), before);

    // "use": the folder goes into the site that holds the binding.
    EXPECT_EQ(Create2("192.168.1.5", "8080", "crm", "use"), std::make_pair(std::string("-2"), std::string()));
    const auto folder = RootOf("2")["children"][0];
    EXPECT_EQ(folder["name"], "crm");
    EXPECT_EQ(folder["properties"]["Path"], "/srv/crm");
    EXPECT_EQ(folder["properties"]["AccessScript"], true);
    EXPECT_EQ(Create2("192.168.1.5", "8080", "crm", "use"),
              std::make_pair(std::string("-2"),
                             std::string("Error creating virtual directory. Error: -2147024713 ,Cannot create a file "
                                         "when that file already exists.\r\nNOTE: This error can occur when using an "
                                         "existing virtual\r\ndirectory, especially when reinstalling. Delete\r\nthe "
                                         "virtual directory from IIS (Control Panel - \r\nAdministrative Tools) and "
                                         "retry clicking Create. (-2147221501)")));
    // An empty folder name reconfigures the reused site's root as a pooled application.
    EXPECT_EQ(Create2("", "80", "", "use"), std::make_pair(std::string("-1"), std::string()));
    EXPECT_EQ(RootOf("1")["properties"]["Path"], "/srv/crm");
    EXPECT_EQ(RootOf("1")["properties"]["AppFriendlyName"], "Default Application");
    EXPECT_EQ(RootOf("1")["properties"]["AppIsolated"], 2);
    // 1.2.3.4 port 80 is neither 11.2.3.4 port 80 nor 1.2.3.4 port 8080.
    EXPECT_EQ(Create2("1.2.3.4", "80", "crm", "use"), std::make_pair(std::string("11"), std::string()));
    EXPECT_EQ(RootOf("10")["children"].size(), 0u);
}

TEST_F(WebSitesTest, StartCreateVirtualDirAndAddFavorite)
{
    std::map<std::string, Variant> refs{{"ServerName", "10"}, {"pvError", "kept"}};
    EXPECT_TRUE(Call("StartVirtualWebServer", {}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "kept");
    EXPECT_EQ(SiteNode("10")["properties"]["ServerState"], 2);
    refs["ServerName"] = "99";
    EXPECT_FALSE(Call("StartVirtualWebServer", {}, &refs).AsBool());
    EXPECT_EQ(refs["pvError"].AsText(), "-2147024893 ,The system cannot find the path specified.");

    std::map<std::string, Variant> dir{{"ServerName", "1"}, {"VirtDirName", "docs"}, {"DirPath", "/srv/docs"},
                                       {"pvError", "x"}};
    EXPECT_TRUE(Call("CreateVirtualDir", {}, &dir).AsBool());
    EXPECT_EQ(dir["pvError"].AsText(), "");
    EXPECT_FALSE(Call("CreateVirtualDir", {}, &dir).AsBool());
    EXPECT_EQ(dir["pvError"].AsText().rfind("Error: -2147024713 ,", 0), 0u);
}

// A favourite is a link entry (freedesktop Desktop Entry, Type=Link) in the user's desktop folder: the one that
// user-dirs.dirs names, else ~/Desktop.
TEST_F(WebSitesTest, AddFavoriteWritesALinkOnTheDesktop)
{
    const std::string home = m_dir.File("home");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::map<std::string, Variant> fav{{"pURL", "http://127.0.0.1:8081/"}, {"pTitle", "Tessaly CRM"},
                                       {"pvError", "old"}};
    EXPECT_TRUE(Call("AddFavorite", {}, &fav).AsBool());
    EXPECT_EQ(fav["pvError"].AsText(), "");
    EXPECT_EQ(testutil::ReadText(home + "/Desktop/Tessaly CRM.desktop"),
              "[Desktop Entry]\nVersion=1.0\nType=Link\nName=Tessaly CRM\nURL=http://127.0.0.1:8081/\n"
              "Icon=text-html\n");

    // A desktop folder of another name; a title that holds a folder separator and line breaks stays one file
    // and one entry each.
    std::filesystem::create_directories(home + "/.config");
    std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    fav = {{"pURL", "http://x/\nExec=evil"}, {"pTitle", "../a/b\nType=Application"}, {"pvError", ""}};
    EXPECT_TRUE(Call("AddFavorite", {}, &fav).AsBool());
    EXPECT_EQ(testutil::ReadText(home + "/Schreibtisch/___a_b_Type=Application.desktop"),
              "[Desktop Entry]\nVersion=1.0\nType=Link\nName=../a/b\\nType=Application\n"
              "URL=http://x/\\nExec=evil\nIcon=text-html\n");

    fav = {{"pURL", "http://x/"}, {"pTitle", " "}, {"pvError", ""}};
    EXPECT_FALSE(Call("AddFavorite", {}, &fav).AsBool());
    EXPECT_EQ(fav["pvError"].AsText(), "-2147024809 ,The favourite needs a title.");
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(WebSitesTest, UnreadableOrMissingMetabase)
{
    std::ofstream(platform::StorePath("metabase.json"), std::ios::trunc) << "[";
    std::map<std::string, Variant> refs{{"pvError", ""}};
    EXPECT_EQ(Call("CreateVirtualWebServer", {"5.6.7.8", "80", "/x", "New"}, &refs).AsText(), "0");
    EXPECT_NE(refs["pvError"].AsText().find("damaged"), std::string::npos);
    EXPECT_EQ(refs["pvError"].AsText().substr(refs["pvError"].AsText().size() - 14), " (-2147467259)");
    EXPECT_EQ(Call("GetVirtualWebServers", {}, &refs).AsText(), "");
    EXPECT_EQ(refs["pvError"].AsText().rfind("-2147467259 ,", 0), 0u);
    EXPECT_THROW(accountadmin::IISNamespaceClass().CreateObject(), platform::EComError);

    std::filesystem::remove(platform::StorePath("metabase.json"));
    try {
        accountadmin::IISNamespaceClass().CreateObject();
        FAIL() << "created without a metabase";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_PATH_NOT_FOUND);
    }
    EXPECT_EQ(Call("CreateVirtualWebServer2", {"5.6.7.8", "80", "/x", "New", "", "use"}, &refs).AsText(), "0");
    EXPECT_EQ(refs["pvError"].AsText(), "The system cannot find the path specified. (-2147024893)");
}

TEST_F(WebSitesTest, IISNamespaceWithTheStore)
{
    EXPECT_NO_THROW(accountadmin::IISNamespaceClass().CreateObject());
    EXPECT_EQ(accountadmin::IISNamespaceClass().Info().progId, "IISNamespace");
    EXPECT_TRUE(accountadmin::IISNamespaceClass().Info().members.empty());
}

}  // namespace
