// ReceiveEmail and EmailStatus: the page engine starts the POP3 collector once for all sites and reports its
// progress through the data root's Tessaly.ini.
#include "pageengine/MailStart.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/DataWeb.h"
#include "platform/db/Database.h"
#include "core/Helpers.h"
#include "core/MailHandshake.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

extern char** environ;

namespace pageengine {

namespace {

const char* const kSection = "Control";
const char* const kNoAccount = "No email account found...Please create an account";
const char* const kFound = " Email accounts found<br>";
const char* const kBusy =
    "Email is still busy downloading..Please check back later<br>You can click on the Inbox to see if their is any "
    "new email";
const char* const kCompleted =
    "EMail download completed<br>Please close this window and click on Inbox to see new email";
const char* const kStartFailed = "Error: the mail collector could not be started";

std::mutex g_timingMutex;
TMailStartTiming g_timing;

TMailStartTiming Timing()
{
    std::lock_guard<std::mutex> lock(g_timingMutex);
    return g_timing;
}

// Whether a started collector process has ended; its reaper thread sets it.
struct TChildState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

// The collector program: the setting, else "brannock" beside the running program. "" (logged) when it lies
// inside the data root, which the web server serves and which receives uploads.
std::string CollectorProgram(const std::string& dataRoot)
{
    std::string program = platform::ReadSetting("MailCollectorProgram", "");
    if (program.empty()) program = platform::ExecutableFolder() + "/brannock";
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(program, error);
    const auto root = std::filesystem::weakly_canonical(dataRoot, error);
    if (!error && !root.empty()) {
        const std::string r = core::AddBackSlash(root.string());
        if (core::AddBackSlash(resolved.string()).rfind(r, 0) == 0) {
            core::LogIgnoredError("ReceiveEmail",
                                  "the mail collector " + program + " lies inside the data root and is not started");
            return {};
        }
    }
    return program;
}

// Starts the program without arguments or shell, in a session of its own, its standard streams on /dev/null and
// no other descriptor of this process open in it; a thread reaps it when it ends. Returns its state, or nullptr
// (logged) when it could not be started.
std::shared_ptr<TChildState> StartProgram(const std::string& program)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        core::LogIgnoredError("ReceiveEmail",
                              "cannot start the mail collector " + program + ": " + std::strerror(result));
        return nullptr;
    }
    auto state = std::make_shared<TChildState>();
    try {
        std::thread([pid, state] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->ended.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        // No thread for the reaper: the program runs on, its exit status is left for the process to collect.
        core::LogIgnoredError("ReceiveEmail", std::string("no reaper for the mail collector: ") + error.what());
        state->done = true;
    }
    return state;
}

// Waits until the started collector holds its run lock, has ended, or the start wait has passed; so that no
// other request takes the run for dead before the collector got going.
void AwaitRunLock(const std::string& handshakeFile, TChildState& child, std::chrono::milliseconds startWait)
{
    const auto deadline = std::chrono::steady_clock::now() + startWait;
    std::unique_lock<std::mutex> lock(child.mutex);
    while (!child.done && !core::MailRunAlive(handshakeFile)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            core::LogIgnoredError("ReceiveEmail", "the mail collector did not take its run lock in time");
            return;
        }
        child.ended.wait_for(lock, std::chrono::milliseconds(5));
    }
}

enum class TStart { Started, Busy, Failed };

// One step under the hand-shake file's write lock: reads Comment; when it is "Done", or "Non yet" of a run that
// died (nobody holds the run lock), writes "Non yet" and starts the collector. A start that fails writes "Done"
// back.
TStart StartCollector(const std::string& dataRoot, const std::string& handshakeFile)
{
    TStart outcome = TStart::Busy;
    platform::TIniFile(handshakeFile).Locked([&](platform::TIniFile& ini) {
        const std::string comment = ini.ReadString(kSection, "Comment", "");
        const bool idle = comment == core::kMailDone;
        const bool dead = comment == core::kMailRunning && !core::MailRunAlive(handshakeFile);
        if (!idle && !dead) return;
        if (dead) core::LogIgnoredError("ReceiveEmail", "the last mail collector run ended without \"Done\"");
        ini.WriteString(kSection, "Comment", core::kMailRunning);
        const std::string program = CollectorProgram(dataRoot);
        std::shared_ptr<TChildState> child = program.empty() ? nullptr : StartProgram(program);
        if (!child) {
            ini.WriteString(kSection, "Comment", core::kMailDone);
            outcome = TStart::Failed;
            return;
        }
        AwaitRunLock(handshakeFile, *child, Timing().startWait);
        outcome = TStart::Started;
    });
    return outcome;
}

std::string ReceiveEmail(core::TDM& dm)
{
    dm.QueryOpen(dm.Query1, "SELECT COUNT(*) FROM ACCOUNTS");
    const int accounts = dm.Query1.Field(0).AsInteger();
    dm.Query1.Close();
    if (accounts == 0) return kNoAccount;

    const std::string count = std::to_string(accounts);
    const std::string dataRoot = DataRoot();
    const std::string handshakeFile = core::MailHandshakeFile(dataRoot);
    std::error_code error;
    // A data root without the hand-shake file reads as a run under way: nothing is started.
    const TStart start =
        std::filesystem::exists(handshakeFile, error) ? StartCollector(dataRoot, handshakeFile) : TStart::Busy;
    if (start == TStart::Failed) return kStartFailed;
    if (start == TStart::Started) {
        const auto interval = Timing().pollInterval;
        for (int poll = 0; poll < 10; ++poll) {
            std::this_thread::sleep_for(interval);
            if (core::GetIniFileValue(handshakeFile, "Comment") == core::kMailDone) return count + kFound + kCompleted;
        }
    }
    return count + kFound + kBusy;
}

std::string EmailStatus()
{
    const std::string handshakeFile = core::MailHandshakeFile(DataRoot());
    const std::string status = core::GetIniFileValue(handshakeFile, "Status");
    if (core::GetIniFileValue(handshakeFile, "Comment") == core::kMailDone)
        return "<b>Download completed</b><br>" + status;
    return "Email is still busy downloading<br>" + status;
}

const TBuilderRegistration kReceiveEmail("ReceiveEmail", [](TCall& call) { return ReceiveEmail(call.DM()); });
const TBuilderRegistration kEmailStatus("EmailStatus", [](TCall&) { return EmailStatus(); });

}  // namespace

void SetMailStartTimingForTests(const TMailStartTiming& timing)
{
    std::lock_guard<std::mutex> lock(g_timingMutex);
    g_timing = timing;
}

}  // namespace pageengine
