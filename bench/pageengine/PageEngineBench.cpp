// The cost of the call frame, each member through it against the statements it really runs on timed calls, through
// the engine's own API on attachments held open (the site's and the master's, in the read-only transactions a call
// that reads runs):
//   a site member of a logged-in user around an empty builder (the data module built for the site and language, its
//   attachments taken from the pool, the session resolved to its user, the call's rights checked, everything
//   committed, closed and freed): the frame alone, against the session's statement (the session with its user);
//   LoadLocale, a member of the login page (no session) whose work is small, the language's regional settings as
//   script: against the translations of its four captions, the one statement it runs.
// The frame keeps the language's locale and the site's suspension with the master attachment for a while: a call
// within that time runs no statement for them, so neither belongs to the bare side. Each bare side is checked to
// run as many statements as the member opens cursors. Timed as interleaved pairs; prints the median ratios member /
// bare. The first argument sets the seconds each pair series runs (default 5).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/support/PageStatements.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "bench/support/StatementCheck.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/support/SelectValue.h"
#include "tools/DataRoot.h"

namespace {

constexpr const char* kPassword = "Bench-Pass1";
constexpr const char* kSession = "pageengine-bench-session";

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    if (argc > 1) seconds = std::atof(argv[1]);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tessaly-pageengine-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    tools::DataRootOptions options;
    options.root = dir.string();
    options.sites = {"Bench"};
    options.adminPassword = kPassword;
    options.registryFile = dir.string() + "/registry.ini";  // inside the root: a bench's own, never served
    const tools::DataRootResult root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", root.registryFile.c_str(), 1);
    const std::string siteFile = root.root + "Addrbooks/Bench/Data.fdb";
    const std::string admin =
        platform::Trim(testutil::SelectText(siteFile, "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
    pageengine::RegisterBuilder("GetMonth", [](pageengine::TCall&) { return std::string(); });
    if (pageengine::RunMember("IsValidPassword", {"Bench", "admin", kPassword, "127.0.0.1", kSession, "English"})
            .rfind("Glance", 0) != 0) {
        std::fprintf(stderr, "cannot log in\n");
        return 1;
    }

    const auto frame = [&] {
        std::string text = pageengine::RunMember("GetMonth", {"Bench", "2024", "5", "", "English", kSession, admin});
        if (!text.empty()) std::abort();
    };
    const auto locale = [&] {
        if (pageengine::RunMember("LoadLocale", {"Bench", "", "", "English"}).empty()) std::abort();
    };
    frame();  // the engine's environment is prepared by the first call, the site's folders made
    locale();
    // A running site's folders have not changed for a while: only then do the frame's looks at them stay short.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    {
        benchutil::TRawFirebird site(siteFile);
        const auto session = [&] {
            site.Begin();
            benchutil::RunSession(site, kSession);
            site.Commit();
        };
        benchutil::CheckStatements("call frame", frame, 1);
        benchutil::RunPairs("call frame, logged in / its statement (the session with its user; raw API)", frame,
                            session, 1.5, seconds);
        benchutil::TRawFirebird master(root.masterFile);
        benchutil::CheckStatements("LoadLocale", locale, 1);
        benchutil::RunPairs(
            "LoadLocale / its statement (its captions' translations; raw API)", locale,
            [&] {
                master.Begin();
                benchutil::RunCaptions(master, {"day", "month", "today", "week"});
                master.Commit();
            },
            1.5, seconds);
    }
    db::DropPooledAttachments();
    std::filesystem::remove_all(dir);
    return 0;
}
