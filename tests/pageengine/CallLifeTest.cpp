// The life of one member call on a real data root: the data module built for the site and language, the
// builder, and the data module freed (committing what the call wrote) in every case.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/DataWeb.h"
#include "core/Regional.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/DIRUzez.h"
#include "platform/Automation.h"
#include "platform/db/Database.h"
#include "tests/pageengine/SiteRoot.h"

using namespace pageengine;
using pageenginetest::OtherActiveTransactions;
using pageenginetest::SelectInt;
using pageenginetest::TScopedBuilder;
using pageenginetest::TSiteRoot;
namespace fs = std::filesystem;

namespace {

int TitleRows(const TSiteRoot& root, const std::string& title)
{
    return SelectInt(root.SiteDatabase(), "select count(*) from TITLE where TITLE = ?", title);
}

std::vector<std::string> OpenQueries(core::TDM& dm)
{
    std::vector<std::string> names;
    for (const char* name : {"TableCustomer", "TableUsers", "TableLanguage", "TableGlobals", "TableOrders",
                             "TableItems", "TableEvents", "TableDialogs"}) {
        if (dm.QueryByName(name)->Active()) names.push_back(name);
    }
    return names;
}

const std::vector<std::string> kStandingQueries = {"TableCustomer", "TableUsers", "TableLanguage", "TableGlobals"};

}  // namespace

TEST(CallLife, SiteCallPreparesFoldersAndCommitsWhatItsBuilderLeftOpen)
{
    TSiteRoot root;
    for (const char* sub : {"Library", "LibraryUser", "Temp"}) fs::remove_all(root.SiteFolder() + sub);

    std::vector<std::string> openQueries;
    bool foldersThere = false;
    TScopedBuilder builder("GetMonth", [&](TCall& call) {
        core::TDM& dm = call.DM();
        foldersThere = fs::is_directory(root.SiteFolder() + "Library/Documents") &&
                       fs::is_directory(root.SiteFolder() + "LibraryUser") &&
                       fs::is_directory(root.SiteFolder() + "Temp");
        openQueries = OpenQueries(dm);
        EXPECT_TRUE(dm.WorkList.empty());
        EXPECT_FALSE(dm.EventTimesSet);
        // Written and never committed by the builder.
        dm.QueryExec(dm.Query1, "INSERT INTO TITLE (TITLE) VALUES (?)", {"Left open"});
        return std::string("caf\xc3\xa9 ") + call.Arg("Year");
    });

    platform::TComObject object = DIRUzezClass().CreateObject();
    const platform::Variant result =
        object.Invoke("GetMonth", {"Acme", "2024", "5", "", "en", "a-session-nobody-has", ""});
    EXPECT_EQ(result.AsText(), "caf\xc3\xa9 2024");
    EXPECT_EQ(object.LastContextState(), platform::TContextState::Complete);
    EXPECT_TRUE(foldersThere);
    EXPECT_EQ(openQueries, kStandingQueries);
    EXPECT_EQ(TitleRows(root, "Left open"), 1);
    EXPECT_EQ(OtherActiveTransactions(root.SiteDatabase()), 0);
    EXPECT_EQ(OtherActiveTransactions(root.MasterDatabase()), 0);
}

TEST(CallLife, BuilderThatThrowsStillFreesTheDataModule)
{
    TSiteRoot root;
    TScopedBuilder builder("GetYear", [](TCall& call) -> std::string {
        core::TDM& dm = call.DM();
        dm.QueryExec(dm.Query1, "INSERT INTO TITLE (TITLE) VALUES (?)", {"Before the error"});
        dm.QueryOpen(dm.TableLocale, "select * from LOCALE");  // a query still open on the master database
        dm.QueryExec(dm.Query3, "INSERT INTO NO_SUCH_TABLE (X) VALUES (1)");
        return "never";
    });

    platform::TComObject object = DIRUzezClass().CreateObject();
    try {
        object.Invoke("GetYear", {"Acme", "2024", "", "en", "a-session-nobody-has", ""});
        FAIL() << "the failing builder answered";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_UNEXPECTED);
        EXPECT_EQ(e.Source(), "Lunetta.DIRUzez");
        EXPECT_EQ(e.InterfaceId(), "{F19862C6-41F1-4D52-8E11-6FD83A58EF83}");
        // The engine's text goes to the log; the caller reads what happened in words.
        EXPECT_EQ(e.Description(), "The database refused the call; the server's log has the details");
    }
    EXPECT_EQ(object.LastContextState(), platform::TContextState::Complete);
    EXPECT_EQ(TitleRows(root, "Before the error"), 1);
    EXPECT_EQ(OtherActiveTransactions(root.SiteDatabase()), 0);
    EXPECT_EQ(OtherActiveTransactions(root.MasterDatabase()), 0);
}

TEST(CallLife, LocaleOfTheLanguageThroughABoundValue)
{
    TSiteRoot root;
    int localeId = -1;
    TScopedBuilder builder("LoadLocale", [&](TCall& call) {
        localeId = call.DM().Regional.GetMyLocaleID();
        return std::string();
    });
    const int serverDefault = core::TgtRegionalSettings::SystemDefaultLocaleID();
    const int german = SelectInt(root.MasterDatabase(), "select LOCALEID from LOCALE where LINKEDTO = ?", "GERMAN");
    ASSERT_NE(german, serverDefault);
    struct TCase {
        const char* language;
        int expected;
    };
    for (const TCase& c : {TCase{"german", german}, TCase{"GERMAN", german}, TCase{"Klingon", serverDefault},
                           TCase{"", serverDefault}, TCase{"x' OR LINKEDTO = 'GERMAN", serverDefault}}) {
        SCOPED_TRACE(c.language);
        localeId = -1;
        RunMember("LoadLocale", {"Acme", "a-session-nobody-has", "u", c.language});
        EXPECT_EQ(localeId, c.expected);
        RunMember("LoadLocale", {"Acme", "a-session-nobody-has", "u", c.language});  // kept with the attachment now
        EXPECT_EQ(localeId, c.expected);
    }

    // LOCALE is reference data: the calls that follow within the minute take the locale kept with the master
    // attachment and read no row of it, so a change of its rows made meanwhile does not reach them. The
    // attachment's first wait for structure changes may report those made before it (the root's tables), which
    // drops what was kept once: the check is made again until the rows' change was missed.
    bool kept = false;
    for (int attempt = 0; attempt < 20 && !kept; ++attempt) {
        RunMember("LoadLocale", {"Acme", "a-session-nobody-has", "u", "German"});
        testutil::ExecWith(root.MasterDatabase(), "UPDATE LOCALE SET LOCALEID = LOCALEID + 100000");
        RunMember("LoadLocale", {"Acme", "a-session-nobody-has", "u", "German"});
        kept = localeId == german;
        testutil::ExecWith(root.MasterDatabase(), "UPDATE LOCALE SET LOCALEID = LOCALEID - 100000");
    }
    EXPECT_TRUE(kept);
}

TEST(CallLife, TablesOfGetHTMLSelectNothingMore)
{
    TSiteRoot root;
    std::vector<std::string> openQueries;
    TScopedBuilder builder("GetHTML", [&](TCall& call) {
        openQueries = OpenQueries(call.DM());
        return std::string("<html/>");
    });
    EXPECT_EQ(RunMember("GetHTML", {"ORDERS|ITEMS", "Acme", "page.html", "u", "", "en", "a-session-nobody-has"}),
              "<html/>");
    EXPECT_EQ(openQueries, kStandingQueries);
}

TEST(CallLife, CommitThatFailsAtTheEndFailsTheCall)
{
    TSiteRoot root;
    {
        // A commit of a transaction that asked for it fails on the site database.
        db::TDatabase database;
        database.SetFileName(root.SiteDatabase());
        database.Open();
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL("CREATE TRIGGER FAIL_ON_COMMIT ON TRANSACTION COMMIT AS DECLARE X INTEGER; BEGIN "
                     "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'FAIL') = '1') THEN X = 1 / 0; END");
        query.ExecSQL();
        transaction.Commit();
    }
    TScopedBuilder builder("GetMonth", [](TCall& call) {
        core::TDM& dm = call.DM();
        dm.QueryExec(dm.Query1, "INSERT INTO TITLE (TITLE) VALUES (?)", {"Never committed"});
        dm.QueryOpen(dm.Query3, "SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'FAIL', '1') FROM RDB$DATABASE");
        return std::string("page");
    });

    platform::TComObject object = DIRUzezClass().CreateObject();
    try {
        const platform::Variant result =
            object.Invoke("GetMonth", {"Acme", "2024", "5", "", "en", "a-session-nobody-has", ""});
        FAIL() << "a call whose writes were lost answered " << result.AsText();
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_UNEXPECTED) << e.Description();
        EXPECT_EQ(e.Source(), "Lunetta.DIRUzez");
    }
    EXPECT_EQ(object.LastContextState(), platform::TContextState::Complete);
    EXPECT_EQ(TitleRows(root, "Never committed"), 0);
    EXPECT_EQ(OtherActiveTransactions(root.SiteDatabase()), 0);
    EXPECT_EQ(OtherActiveTransactions(root.MasterDatabase()), 0);
}
