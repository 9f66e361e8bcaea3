/*
 * Drives systemd units by running systemctl directly, with no shell, and reads what it needs from
 * "systemctl show" into a map. Start and Stop check the unit's state first, then ask for the
 * change with --no-block, so they return while the change is still pending. ChangeAccount writes
 * or removes a drop-in holding User= and then reloads systemd. It does so only for units whose
 * file lies in the unit folder and begins with the setup's mark line.
 */
#include "platform/SystemdServices.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/Accounts.h"
#include "platform/ComError.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

extern char** environ;

namespace platform::systemd {

namespace {

[[noreturn]] void Missing()
{
    throw EComError(E_SERVICE_MISSING, "The specified service does not exist as an installed service.");
}

// Runs systemctl with the arguments (no shell): its exit status, and its standard output in out.
int Systemctl(const std::vector<std::string>& args, std::string& out)
{
    // A program name without a slash is looked up along PATH by posix_spawnp.
    const std::string program = Trim(ReadSetting("SystemctlProgram", "systemctl"));
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of any child; the child's standard output is a duplicate
    // made by dup2, which stays open across exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw EComError(E_FAIL, "cannot run systemctl: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The child reads from /dev/null, so it gets no input from this process; its standard error is
    // inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw EComError(E_FAIL, "cannot run " + program);
    }
    char buffer[4096];
    // Reads until end of file, retrying a read cut short by a signal; any other read error ends
    // the loop.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal answers -1, which Run reports as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Run(const std::vector<std::string>& args)
{
    std::string out;
    const int rc = Systemctl(args, out);
    if (rc != 0)
        throw EComError(E_FAIL, "systemctl " + args.front() + " failed (exit status " + std::to_string(rc) + ")");
}

std::string Unit(const std::string& name) { return name + ".service"; }

// The unit's properties that we read, from "systemctl show".
std::map<std::string, std::string> Show(const std::string& name)
{
    std::string out;
    // "--" keeps a name that begins with '-' from being read as an option.
    if (Systemctl({"show", "--property=LoadState,ActiveState,User,FragmentPath", "--", Unit(name)}, out) != 0)
        throw EComError(E_FAIL, "systemctl show failed for " + Unit(name));
    std::map<std::string, std::string> props;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        const auto eq = line.find('=');
        // Split at the first '=' only, so a value that holds '=' stays whole.
        if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    const std::string load = props["LoadState"];
    // Both an empty LoadState and "not-found" become E_SERVICE_MISSING, which ChangeAccount turns
    // into false and Account into nullopt.
    if (load.empty() || load == "not-found") Missing();
    return props;
}

// systemd's active state as the service manager's status: running, pending start or stop, stopped (a unit that
// failed is stopped and may be started again).
int StatusOf(const std::string& activeState)
{
    if (activeState == "active" || activeState == "reloading") return 4;
    if (activeState == "activating") return 2;
    if (activeState == "deactivating") return 3;
    if (activeState == "inactive" || activeState == "failed") return 1;
    // Any other state, or a missing ActiveState (read as ""), is reported as 8.
    return 8;
}

// A unit with no User= or with root shows as "LocalSystem", the reverse of what UnitUser maps to
// "".
std::string AccountOf(const std::string& user) { return user.empty() || user == "root" ? "LocalSystem" : user; }

// The first line the setup writes into each unit of ours (ServiceUnitText).
constexpr std::string_view kOurUnitMark = "# Written by the Tessaly setup.";

// A unit of ours: its file lies in our unit folder and was written by the setup. Any other unit of the machine
// (ssh.service) is not ours to change.
bool IsOurUnit(const std::string& fragmentPath)
{
    namespace fs = std::filesystem;
    if (fragmentPath.empty()) return false;
    // Normalized only lexically, so "/x/./a.service" matches the folder "/x"; symlinks are not
    // resolved.
    const fs::path file = fs::path(fragmentPath).lexically_normal();
    if (file.parent_path() != fs::path(UnitFolder()).lexically_normal()) return false;
    std::ifstream in(file);
    std::string first;
    // rfind at position 0 tests for the prefix; a file that cannot be read yields no line and
    // answers false.
    return std::getline(in, first) && first.rfind(kOurUnitMark, 0) == 0;
}

// True when the user is an account of this computer (its password database, through NSS).
bool IsAccount(const std::string& user)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // Any error from getpwnam_r, like a missing entry, answers false.
    return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

}  // namespace

bool Running()
{
    struct stat st {};
    // lstat, so a symlink at that path does not count.
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UnitFolder()
{
    const std::string folder = Trim(ReadSetting("SystemdUnitFolder", ""));
    return folder.empty() ? "/etc/systemd/system" : folder;
}

void Reload() { Run({"daemon-reload"}); }

TServiceInfo Status(const std::string& name)
{
    auto props = Show(name);
    return {StatusOf(props["ActiveState"]), AccountOf(props["User"])};
}

void Start(const std::string& name)
{
    auto props = Show(name);
    // A masked unit is reported as disabled.
    if (props["LoadState"] == "masked")
        throw EComError(E_SERVICE_DISABLED, "The service cannot be started, either because it is disabled or "
                                            "because it has no enabled devices associated with it.");
    // Only 1 (inactive or failed) may start; a pending start or stop is refused as already
    // running.
    if (StatusOf(props["ActiveState"]) != 1)
        throw EComError(E_SERVICE_RUNNING, "An instance of the service is already running.");
    // --no-block returns once the job is queued; Status then reads 2 until systemd settles the
    // unit.
    Run({"start", "--no-block", "--", Unit(name)});
}

void Stop(const std::string& name)
{
    // Only 4 may stop; a unit still activating is refused as not started.
    if (StatusOf(Show(name)["ActiveState"]) != 4)
        throw EComError(E_SERVICE_NOT_ACTIVE, "The service has not been started.");
    Run({"stop", "--no-block", "--", Unit(name)});
}

bool ChangeAccount(const std::string& name, const std::string& account)
{
    std::map<std::string, std::string> props;
    try {
        props = Show(name);
    } catch (const EComError& e) {
        // Only a missing unit becomes false; any other failure of systemctl is passed on.
        if (e.ErrorCode() == E_SERVICE_MISSING) return false;
        throw;
    }
    // Checked before the account is read, so a foreign unit is refused whatever the account is.
    if (!IsOurUnit(props["FragmentPath"]))
        throw EComError(E_INVALIDARG, Unit(name) + " is not a unit of this system (written by its setup in " +
                                          UnitFolder() + "): its account is not changed");
    const std::string user = UnitUser(account);
    if (!user.empty() && !IsAccount(user)) throw EComError(E_INVALIDARG, NoAccountText(user));
    const std::string folder = UnitFolder() + "/" + Unit(name) + ".d";
    const std::string dropIn = folder + "/account.conf";
    if (user.empty()) {
        std::error_code ignored;
        // Removing the drop-in returns the unit to its own User=; a drop-in that is already gone
        // is no error.
        std::filesystem::remove(dropIn, ignored);
    } else {
        std::error_code made;
        // An error here is left to ReplaceFile, which then fails and reports it.
        std::filesystem::create_directories(folder, made);
        std::string error;
        // Account ".\svc" for service "mail" gives <folder>/mail.service.d/account.conf with
        // "User=svc", at mode 0644.
        if (!ReplaceFile(dropIn, "# The logon account, set by SetServiceAccount.\n[Service]\nUser=" + user + "\n", 0644,
                         error))
            throw EComError(E_FAIL, error);
    }
    // Without the reload systemd keeps the old drop-in state; the new user applies when the
    // service next starts.
    Reload();
    return true;
}

std::optional<std::string> Account(const std::string& name)
{
    try {
        return AccountOf(Show(name)["User"]);
    } catch (const EComError& e) {
        if (e.ErrorCode() == E_SERVICE_MISSING) return std::nullopt;
        throw;
    }
}

}  // namespace platform::systemd
