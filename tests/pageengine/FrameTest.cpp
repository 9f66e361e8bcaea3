// The call frame without a database: members without a builder, the site name checks that run before anything
// touches the disk, the error mapping, and the class on the automation layer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/DIRUzez.h"
#include "platform/Automation.h"
#include "platform/Registry.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/TempDir.h"

using namespace pageengine;
using pageenginetest::TScopedBuilder;
namespace fs = std::filesystem;

namespace {

// A registry file whose DataPath names a temporary data root holding Addrbooks/Alpha (no database).
class TFrameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new fixture and so a new temporary directory; Alpha is the only site
        // folder in it, and it holds no database.
        fs::create_directories(m_dir.Path() / "root" / "Addrbooks" / "Alpha");
        ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1);
        // setenv with overwrite 1 replaces any value already set. DataPath ends in a slash, and
        // FindSiteFolder answers that root plus "Addrbooks/<name>/".
        platform::RegWriteString(platform::kControlKey, "DataPath", m_dir.File("root") + "/");
    }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }

    // A sorted set of every path under the data root, so two snapshots compare equal whatever
    // order the directory iterator walks in.
    std::set<std::string> Tree() const
    {
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path() / "root"))
            entries.insert(entry.path().string());
        return entries;
    }

    testutil::TTempDir m_dir;
};

void ExpectComFailure(const platform::EComError& e, platform::HRESULT code)
{
    EXPECT_EQ(e.ErrorCode(), code) << e.Description();
    EXPECT_EQ(e.Source(), "Lunetta.DIRUzez");
    EXPECT_EQ(e.InterfaceId(), "{F19862C6-41F1-4D52-8E11-6FD83A58EF83}");
}

}  // namespace

TEST(Frame, MemberWithoutBuilderIsNotImplemented)
{
    // The builder of GetCalendars is absent only for the lifetime of this object.
    pageenginetest::TScopedNoBuilder noBuilder("GetCalendars");
    try {
        RunMember("GetCalendars", {"Alpha", "", "en", "", "", ""});
        // Reached only if RunMember returned instead of throwing.
        FAIL() << "a member without a builder answered";
    } catch (const platform::EComError& e) {
        ExpectComFailure(e, platform::E_NOTIMPL);
        EXPECT_EQ(e.Description(), "not implemented");
    }
}

TEST(Frame, ErrorsBecomeTheClassFailure)
{
    struct TCase {
        std::exception_ptr error;
        platform::HRESULT code;
        std::string description;
    };
    // Standard exceptions keep their text under E_UNEXPECTED, and an EComError keeps a failure
    // code. S_FALSE is no failure, so it becomes E_UNEXPECTED with its text kept. A thrown
    // non-exception (42) gets "unknown error".
    const TCase cases[] = {
        {std::make_exception_ptr(std::runtime_error("disk on fire")), platform::E_UNEXPECTED, "disk on fire"},
        {std::make_exception_ptr(platform::EComError(platform::E_INVALIDARG, "bad", "Other.Class", "{0}")),
         platform::E_INVALIDARG, "bad"},
        {std::make_exception_ptr(platform::EComError(platform::S_FALSE, "not a failure code")), platform::E_UNEXPECTED,
         "not a failure code"},
        {std::make_exception_ptr(42), platform::E_UNEXPECTED, "unknown error"},
    };
    for (const auto& c : cases) {
        // ToComError takes the stored exception, so it runs outside any catch block.
        const platform::EComError e = ToComError(c.error);
        ExpectComFailure(e, c.code);
        EXPECT_EQ(e.Description(), c.description);
    }
}

TEST(Frame, BuilderOfANoneMemberPassesThroughDoYourThingAndItsErrorsAreMapped)
{
    TScopedBuilder builder("DialogSetGet", [](TCall& call) -> std::string {
        if (call.Arg("operation") == "fail") throw std::runtime_error("builder failed");
        // Arg reads an argument by its parameter name, not its position.
        return call.Arg("MyVars") + "|" + call.Arg("UserID");
    });
    // The third argument reaches the builder as MyVars and the eleventh as UserID, giving
    // "a=1|u1".
    EXPECT_EQ(RunMember("DialogSetGet", {"Alpha", "f.html", "a=1", "", "", "", "", "", "", "", "u1"}), "a=1|u1");
    try {
        // With the seventh argument "fail" and all others empty, the builder still runs, and its
        // runtime_error comes back mapped.
        RunMember("DialogSetGet", {"", "", "", "", "", "", "fail"});
        FAIL();
    } catch (const platform::EComError& e) {
        ExpectComFailure(e, platform::E_UNEXPECTED);
        EXPECT_EQ(e.Description(), "builder failed");
    }
}

TEST_F(TFrameFixture, SiteNameThatIsNoSiteFolderFailsBeforeTouchingTheDisk)
{
    // Counts builder runs; it must stay 0, showing that no refused name got as far as the builder.
    std::atomic<int> ran = 0;
    TScopedBuilder builder("GetYear", [&](TCall&) {
        ++ran;
        return std::string("page");
    });
    const std::set<std::string> before = Tree();
    // Besides unknown names, these include paths that would reach Alpha ("Alpha/", "Alpha/..",
    // "../Addrbooks/Alpha"). The explicit length 6 keeps an embedded NUL in two of them.
    const std::string names[] = {
        "",          "   ",  "nosuchsite", ".",         "..",      "../Addrbooks/Alpha",      "Alpha/..",
        "Alpha/",    "/tmp", "a\\b",       "..\\Alpha", "Al\npha", std::string("Al\0pha", 6), std::string("Alpha\0", 6),
        "Alpha\x7f",
        "Alpha\x01",  // a NUL inside the name, and one that cuts it to a site
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FindSiteFolder(name).empty());
        try {
            RunMember("GetYear", {name, "2024", "", "en", "", ""});
            ADD_FAILURE() << "no COM error";
        } catch (const platform::EComError& e) {
            ExpectComFailure(e, platform::E_UNEXPECTED);
        }
    }
    EXPECT_EQ(ran, 0);
    // Every refused lookup and call leaves the data root exactly as it was.
    EXPECT_EQ(Tree(), before);
    // The check is of the name, not of the folder: the site itself is found, in any letter case.
    EXPECT_EQ(FindSiteFolder("alpha"), m_dir.File("root") + "/Addrbooks/Alpha/");
}

TEST_F(TFrameFixture, NoDataRootNoSite)
{
    // Only the temporary registry file loses DataPath; Alpha itself is still on disk.
    platform::RegDeleteValue(platform::kControlKey, "DataPath");
    EXPECT_EQ(FindSiteFolder("Alpha"), "");
}

TEST(Frame, RegisteringNeedsAMemberAndItsSiteParameter)
{
    // An unknown member name is refused.
    EXPECT_THROW(RegisterBuilder("NoSuchMember", [](TCall&) { return std::string(); }), std::invalid_argument);
    // GetUserPassword names its site in Profile.
    EXPECT_THROW(RegisterBuilder("GetUserPassword", [](TCall&) { return std::string(); }), std::invalid_argument);
    // A default-constructed TBuilder holds no callable and is refused as well.
    EXPECT_THROW(RegisterBuilder("GetYear", TBuilder()), std::invalid_argument);
}

// Compares by index, so the class's members must be in the same order as MemberTable.
TEST(DIRUzezClass, ExposesTheMemberTableInInterfaceOrder)
{
    const platform::TClassInfo& info = DIRUzezClass().Info();
    EXPECT_EQ(info.progId, "Lunetta.DIRUzez");
    EXPECT_EQ(info.clsid, "{6318AD03-3CB0-4647-AD9E-63C1B7EF8382}");
    EXPECT_EQ(info.interfaceId, "{F19862C6-41F1-4D52-8E11-6FD83A58EF83}");
    EXPECT_EQ(info.threading, platform::TThreadingModel::Both);
    ASSERT_EQ(info.members.size(), MemberTable().size());
    for (size_t i = 0; i < info.members.size(); ++i) {
        const auto& member = info.members[i];
        const auto& row = MemberTable()[i];
        EXPECT_EQ(member.dispid, row.dispid);
        EXPECT_EQ(member.name, row.name);
        ASSERT_EQ(member.params.size(), row.params.size());
        for (size_t p = 0; p < row.params.size(); ++p) EXPECT_EQ(member.params[p].name, row.params[p]);
        EXPECT_EQ(member.resultName, row.resultName);
        EXPECT_EQ(member.encoding, row.encoding);
        EXPECT_EQ(member.result, row.result);
        EXPECT_EQ(member.answer, row.answer);
        // Entered through the one helper the three libraries share.
        platform::TMemberInfo entered = platform::MemberInfoOf(MemberRows()[i]);
        // Copying implemented makes it the one field not held to what MemberInfoOf gives for the
        // row.
        entered.implemented = member.implemented;
        EXPECT_EQ(member, entered);
    }
}

TEST(DIRUzezClass, CallsByNameAndDispidThroughTheAutomationLayer)
{
    platform::TComObject object = DIRUzezClass().CreateObject();
    // Calls by the name "gettest", then by dispid 277 with the named argument TheName.
    EXPECT_EQ(object.Invoke("gettest", {"Bob"}).AsText(), "Your name is Bob");
    EXPECT_EQ(object.Invoke(277, {platform::Named("TheName", "")}).AsText(), "Your name is ");
    // A member without a builder answers E_NOTIMPL through the automation layer as it does through
    // RunMember.
    pageenginetest::TScopedNoBuilder noBuilder("GetReport");
    try {
        object.Invoke("GetReport", {"Alpha", "u", "a-session-nobody-has", "en"});
        FAIL();
    } catch (const platform::EComError& e) {
        ExpectComFailure(e, platform::E_NOTIMPL);
        EXPECT_EQ(e.Description(), "not implemented");
    }
}

TEST_F(TFrameFixture, AFoundSiteIsLookedForAgainOnceItsFolderChanged)
{
    const fs::path addrbooks = m_dir.Path() / "root" / "Addrbooks";
    // Folders that have not changed for a while: the site is then known from one look at Addrbooks.
    const auto settle = [&] {
        const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(30);
        fs::last_write_time(addrbooks, past);
    };
    settle();
    const std::string alpha = m_dir.File("root") + "/Addrbooks/Alpha/";
    EXPECT_EQ(FindSiteFolder("alpha"), alpha);
    // The second lookup must give the same answer as the first.
    EXPECT_EQ(FindSiteFolder("alpha"), alpha);
    // Renamed: gone under its old name, found under the new one.
    fs::rename(addrbooks / "Alpha", addrbooks / "Beta");
    EXPECT_EQ(FindSiteFolder("alpha"), "");
    EXPECT_EQ(FindSiteFolder("Beta"), m_dir.File("root") + "/Addrbooks/Beta/");
    // A folder spelt exactly as asked wins over one that differs in case.
    settle();
    EXPECT_EQ(FindSiteFolder("beta"), m_dir.File("root") + "/Addrbooks/Beta/");
    // "beta" now stands beside "Beta"; the exact spelling is preferred.
    fs::create_directory(addrbooks / "beta");
    EXPECT_EQ(FindSiteFolder("beta"), m_dir.File("root") + "/Addrbooks/beta/");
    // Removed, and replaced by a file of the same name.
    settle();
    EXPECT_EQ(FindSiteFolder("beta"), m_dir.File("root") + "/Addrbooks/beta/");
    fs::remove(addrbooks / "beta");
    // A regular file named beta takes the folder's place, and it is no site.
    std::ofstream(addrbooks / "beta") << "not a site";
    EXPECT_EQ(FindSiteFolder("beta"), "");
    // Another data root with a site of the same name is another site.
    settle();
    EXPECT_EQ(FindSiteFolder("Beta"), m_dir.File("root") + "/Addrbooks/Beta/");
    fs::create_directories(m_dir.Path() / "other" / "Addrbooks" / "Beta");
    // The other root also holds a Beta, and the lookup follows the new DataPath rather than the
    // answer for the old root.
    platform::RegWriteString(platform::kControlKey, "DataPath", m_dir.File("other") + "/");
    EXPECT_EQ(FindSiteFolder("Beta"), m_dir.File("other") + "/Addrbooks/Beta/");
}
