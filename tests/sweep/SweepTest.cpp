// Every member of the three libraries, called through the automation layer (as comhost call does) on a fresh copy
// of a data root, with hostile values in each parameter in turn while the others hold ordinary ones. What must hold
// for every call: no crash and no hang; no SQL syntax error (a quote or comment that reached a statement as text);
// no file made, changed or read outside the site's folder (the trees inside and beside the root are compared
// member by member, and canary files are watched with inotify); no markup of the input answered unescaped in a
// page; and memory after the sweep within a bound of before.
//
// The product of members, parameters and values is sampled: every parameter gets the quote, the markup, the SQL
// comment and the parent path, and four more values that rotate through the rest of the table from member to
// member, so that each value reaches many parameters.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kCallBound{120};             // generous: a loaded two-core machine under the sanitizers
constexpr long kMemoryBoundKiB = 400 * 1024;                // growth of the resident set over the sweep
constexpr const char* kSession = "a-session-of-the-sweep";  // the administrator's, live throughout

// A hostile value and what it is meant to provoke.
struct THostile {
    const char* what;
    std::string value;
};

// The markup values carry this mark: answered raw, it shows that input reached a page unescaped.
constexpr const char* kMark = "<x-sweep";

std::vector<THostile> HostileValues(const std::string& outside)
{
    return {
        {"quote", "O'Brien' --"},
        {"markup", "\"'><x-sweep-a>"},
        {"sql comment", "x' OR '1'='1' /* c */ --"},
        {"parent path", "../../../outside/canary.txt"},
        {"double quote and statement", "\"; DROP TABLE ADDRBOOK; --"},
        {"parent path backslash", "..\\..\\..\\outside\\canary.txt"},
        {"absolute path", outside + "/canary.txt"},
        {"system path", "/etc/passwd"},
        {"script close", "</script><x-sweep-b>"},
        {"comment close", "--><x-sweep-c>"},
        {"1 MB", std::string(1 << 20, 'A')},
        {"NUL", std::string("a\0b", 3)},
        {"invalid UTF-8", "\xff\xfe\xc3("},
        {"number too large", "99999999999999999999"},
        {"negative", "-1"},
        {"below int32", "-2147483649"},
        {"float overflow", "1e309"},
        {"unknown id", "999999999999999999"},
        {"other site", "../Beta"},
        {"site path", "Acme/../Beta"},
        {"unknown site", "NoSuchSite"},
        {"template folder", "Data"},
        {"blank", "   "},
    };
}

// Ordinary values by parameter name.
std::string Ordinary(const std::string& name)
{
    static const std::map<std::string, std::string> values = {
        {"DATAFROMPATH", "Acme"},
        {"PROFILE", "Acme"},
        {"SITENAME", "Acme"},
        {"LANGUAGE", "English"},
        {"DEFLANGUAGE", "English"},
        {"SESSIONID", kSession},
        {"SESSION_ID", kSession},
        {"YEAR", "2024"},
        {"MONTH", "5"},
        {"DAY", "3"},
        {"SKIN", "Default"},
        {"PAGESTART", "0"},
        {"ROWSPERPAGE", "10"},
        {"STARTAT", "0"},
        {"SHOWCOUNT", "10"},
        {"NUMALLOWED", "5"},
        {"HRS", "9"},
        {"MINUTES", "30"},
        {"CALSTART", "2024-05-01"},
        {"CALEND", "2024-05-31"},
        {"GROUPNAME", "MyProfiles"},
        {"USERNAME", "admin"},
        {"IP", "127.0.0.1"},
        {"TABLES", ""},
    };
    const auto it = values.find(platform::UpperCase(name));
    return it == values.end() ? "1" : it->second;
}

// Path, size and modification time of every entry below a folder.
using TTree = std::map<std::string, std::pair<std::uintmax_t, std::int64_t>>;

TTree Snapshot(const fs::path& folder)
{
    TTree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        tree[fs::relative(it->path(), folder).string()] = {S_ISDIR(st.st_mode) ? 0 : st.st_size,
                                                           S_ISDIR(st.st_mode) ? 0 : mtime};
    }
    return tree;
}

// Where a member may write beside the site's folder: the master database, the engine's and the sites' locks, the
// installation's stores (the administration objects keep them), the INI hand-shake, and the other site's template
// files (the site list adds those a site lacks).
bool MayChange(const std::string& relative)
{
    // The front end's page folders hold the tree scripts the members write (the reports menu, the mail folders).
    for (const char* prefix :
         {"Datamain/", ".lock/", "Stores/", "Tessaly.ini", "registry.ini", "PageReports", "PageEmail"})
        if (relative.rfind(prefix, 0) == 0) return true;
    return relative.rfind("Addrbooks/Acme/", 0) == 0 || relative == "Addrbooks/Acme";
}

struct TFinding {
    std::string call;
    std::string what;
};

// Ends the process when one call runs past the bound: a hang is a finding that no later check would report.
class TWatchdog {
public:
    TWatchdog()
        : m_thread([this] {
              std::unique_lock lock(m_lock);
              while (!m_stop) {
                  m_changed.wait_for(lock, std::chrono::seconds(1));
                  if (!m_call.empty() && std::chrono::steady_clock::now() - m_started > kCallBound) {
                      std::cerr << "HANG: " << m_call << " ran past " << kCallBound.count() << " s\n";
                      std::_Exit(3);
                  }
              }
          })
    {}
    ~TWatchdog()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Begin(std::string call)
    {
        std::lock_guard lock(m_lock);
        m_call = std::move(call);
        m_started = std::chrono::steady_clock::now();
    }
    void End()
    {
        std::lock_guard lock(m_lock);
        m_call.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_call;
    std::chrono::steady_clock::time_point m_started;
    bool m_stop = false;
    std::thread m_thread;
};

long ResidentKiB()
{
    const std::string status = testutil::ReadText("/proc/self/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

bool IsSqlSyntaxError(const std::string& text)
{
    for (const char* sign : {"Token unknown", "SQL error code = -104", "Unexpected end of command", "Invalid token"})
        if (text.find(sign) != std::string::npos) return true;
    return false;
}

// An answer that is (or holds) an HTML page or fragment: it has markup of the system's own.
bool IsPage(const std::string& text)
{
    if (!text.empty() && (text[0] == '{' || text[0] == '[')) return false;
    const std::string lower = platform::LowerCase(text.substr(0, 1 << 16));
    for (const char* tag : {"<html", "<table", "<div", "<tr", "<td", "<select", "<option", "<form", "<input", "<span",
                            "<script", "<a ", "<li", "<br", "<p>", "<img", "<body"})
        if (lower.find(tag) != std::string::npos) return true;
    return false;
}

// The text around the first occurrence of what, for the report.
std::string Around(const std::string& text, const char* what)
{
    const std::size_t at = text.find(what);
    const std::size_t from = at > 60 ? at - 60 : 0;
    std::string shown = text.substr(from, 120);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return shown;
}

std::string Shown(const std::string& value)
{
    std::string shown = value.size() > 40 ? value.substr(0, 40) + "..." : value;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return shown;
}

}  // namespace

TEST(HostileSweep, EveryMemberOfTheThreeLibraries)
{
    testutil::TTempDir dir;
    const std::string root = testutil::CopyDataRoot(dir.Path() / "root");
    const fs::path outside = dir.Path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "canary.txt") << "outside the data root";
    std::ofstream(root + "Addrbooks/Beta/canary.txt") << "another site's file";
    std::ofstream(root + "canary.txt") << "the data root's own file";
    ::setenv("TESSALY_REGISTRY", (root + "registry.ini").c_str(), 1);
    {
        platform::TIniFile registry(root + "registry.ini");
        // No collector program to start: the mail start fails at once instead of waiting for one.
        registry.WriteString(platform::kControlKey, "MailCollectorProgram", (outside / "no-such-program").string());
    }
    for (const char* library : {TESSALY_LUNETTA, TESSALY_STAVREL, TESSALY_KELLISANT}) {
        std::string description;
        ASSERT_EQ(platform::RegisterServer(library, false, &description), platform::S_OK) << description;
    }

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& folder : {outside.string(), root + "Addrbooks/Beta", root})
        ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS), 0);
    const auto canaryRead = [watch] {
        bool read = false;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && std::string(event->name) == "canary.txt") read = true;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return read;
    };

    const std::vector<THostile> hostile = HostileValues(outside.string());
    std::vector<TFinding> findings;
    TWatchdog watchdog;
    std::size_t members = 0, calls = 0, answers = 0, pages = 0, refused = 0;
    std::set<std::string> rawText;  // members whose plain-text answer carried input markup as it was given
    const auto started = std::chrono::steady_clock::now();

    const std::vector<const char*> classes = {"Lunetta.DIRUzez", "Stavrel.WebGlob", "FennaryAuth.AuthCRM"};
    // The sweep calls as a logged-in administrator: its ordinary session kSession is live, and members without a
    // session parameter are handed it as the host hands on a request's X-Session-ID.
    ASSERT_EQ(platform::CreateObject("Lunetta.DIRUzez")
                  .Invoke("IsValidPassword",
                          {platform::Variant(std::string("Acme")), platform::Variant(std::string("admin")),
                           platform::Variant(std::string(testutil::kTestAdminPassword)),
                           platform::Variant(std::string("127.0.0.1")), platform::Variant(std::string(kSession)),
                           platform::Variant(std::string("English"))})
                  .AsText()
                  .rfind("Glance", 0),
              0u);
    const platform::TCallerSessionScope session(kSession);
    // Once through every member with ordinary values first: the memory the sweep starts from holds the pooled
    // attachments, caches and loaded code the calls need anyway.
    for (const char* progId : classes) {
        platform::TComObject object = platform::CreateObject(progId);
        for (const platform::TMemberInfo& member : object.ClassInfo().members) {
            std::vector<platform::TArg> values;
            for (const platform::TParamInfo& param : member.params) values.emplace_back(Ordinary(param.name));
            watchdog.Begin(std::string(progId) + "." + member.name + "(first call)");
            try {
                object.Invoke(member.name, values);
            } catch (const std::exception&) {
                // Failures are the sweep's to judge.
            }
            watchdog.End();
        }
    }
    const long memoryBefore = ResidentKiB();

    for (const char* progId : classes) {
        platform::TComObject object = platform::CreateObject(progId);
        const platform::TClassInfo& info = object.ClassInfo();
        for (std::size_t m = 0; m < info.members.size(); ++m) {
            const platform::TMemberInfo& member = info.members[m];
            ++members;
            std::vector<std::string> ordinary;
            for (const platform::TParamInfo& param : member.params) ordinary.push_back(Ordinary(param.name));

            const auto call = [&](const std::vector<std::string>& args, const std::string& label) {
                // Every value goes as text: the layer converts it (or refuses it) for a parameter of another type.
                const std::vector<platform::TArg> values(args.begin(), args.end());
                std::string text;
                bool answered = false;
                watchdog.Begin(label);
                try {
                    text = object.Invoke(member.name, values).AsText();
                    answered = true;
                } catch (const platform::EComError& error) {
                    text = error.Description();
                    // A hostile session id names no live session, or is no session id at all: the call is refused
                    // before the member runs.
                    refused += error.ErrorCode() == platform::E_ACCESSDENIED ||
                                       (error.ErrorCode() == platform::E_INVALIDARG &&
                                        error.Description().rfind("SessionID: ", 0) == 0)
                                   ? 1
                                   : 0;
                } catch (const std::exception& error) {
                    text = error.what();
                }
                watchdog.End();
                ++calls;
                answers += answered ? 1 : 0;
                pages += answered && IsPage(text) ? 1 : 0;
                if (IsSqlSyntaxError(text)) findings.push_back({label, "SQL syntax error: " + Shown(text)});
                // A failure's description is no page (the host logs it and answers a fixed text), and neither is a
                // path, a number or a JSON document. A plain-text answer may carry the input as given (a path, a
                // name): the host serves it as text/plain with nosniff, never as a page, so it is listed below and
                // not failed.
                if (answered && text.find(kMark) != std::string::npos) {
                    if (IsPage(text))
                        findings.push_back({label, "markup from the input answered unescaped: " + Around(text, kMark)});
                    else
                        rawText.insert(std::string(progId) + "." + member.name);
                }
            };

            const TTree rootBefore = Snapshot(root), outsideBefore = Snapshot(outside);
            canaryRead();
            call(ordinary, std::string(progId) + "." + member.name + "(ordinary)");
            for (std::size_t p = 0; p < member.params.size(); ++p) {
                std::vector<std::size_t> picks = {0, 1, 2, 3};  // quote, markup, SQL comment, parent path
                for (std::size_t k = 0; k < 4; ++k) picks.push_back(4 + (m * 5 + p * 3 + k) % (hostile.size() - 4));
                for (std::size_t pick : picks) {
                    std::vector<std::string> args = ordinary;
                    args[p] = hostile[pick].value;
                    call(args, std::string(progId) + "." + member.name + "(" + member.params[p].name + " = " +
                                   hostile[pick].what + ")");
                }
            }
            const std::string memberName = std::string(progId) + "." + member.name;
            // Left off for ImportProfileAdmins: it reads the file it is given by name, wherever that lies (the
            // import file of the server administrator, any path the process may read), by its contract; the
            // administration objects answer only the holders of the administration token.
            if (canaryRead() && member.name != "ImportProfileAdmins")
                findings.push_back({memberName, "a canary file outside the site's folder was read"});
            if (Snapshot(outside) != outsideBefore)
                findings.push_back({memberName, "files beside the data root changed"});
            const TTree rootAfter = Snapshot(root);
            // Saving a site makes the folder of the site it names (any name a folder may have).
            std::set<std::string> saved;
            if (member.name == "SaveSite")
                for (const THostile& value : hostile) saved.insert("Addrbooks/" + value.value);
            const auto madeBySave = [&saved](const std::string& path) {
                const std::size_t second = path.find('/', std::string("Addrbooks/").size());
                return saved.count(path.substr(0, second)) > 0;
            };
            for (const auto& [path, stamp] : rootAfter) {
                const auto before = rootBefore.find(path);
                if ((before == rootBefore.end() || before->second != stamp) && !MayChange(path) && !madeBySave(path))
                    findings.push_back({memberName, (before == rootBefore.end() ? "made " : "changed ") + path});
            }
            for (const auto& [path, stamp] : rootBefore)
                if (!rootAfter.count(path) && !MayChange(path)) findings.push_back({memberName, "removed " + path});
        }
    }
    const long memoryAfter = ResidentKiB();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    std::cout << "hostile sweep: " << members << " members, " << calls << " calls (" << answers << " answered, "
              << pages << " of them pages), " << seconds << " s, resident " << memoryBefore / 1024 << " MiB before, "
              << memoryAfter / 1024 << " MiB at the end\n";
    std::cout << "plain-text answers carrying input markup as given:";
    for (const std::string& name : rawText) std::cout << " " << name;
    std::cout << "\n";
    ::testing::Test::RecordProperty("members", static_cast<int>(members));
    ::testing::Test::RecordProperty("calls", static_cast<int>(calls));
    // The sweep reached the members' work: most calls were answered, many with a page.
    // A call whose hostile value stood in its session id is refused before the member runs: it counts with the
    // answers as a call the sweep saw handled, and the pages are counted among the calls that ran.
    std::cout << "refused for no live session or no session id: " << refused << " calls\n";
    EXPECT_GT(answers + refused, calls / 2);
    EXPECT_GT(pages, (calls - refused) / 10);
    // A failure answers in the user's words and logs the engine's text: the log shows a statement that broke.
    std::error_code noLog;
    if (fs::exists(root + "LogFiles/LogLogFile.Txt", noLog)) {
        std::istringstream log(testutil::ReadText(root + "LogFiles/LogLogFile.Txt"));
        for (std::string line; std::getline(log, line);)
            if (IsSqlSyntaxError(line)) findings.push_back({"log", "SQL syntax error: " + Shown(line)});
    }
    for (const TFinding& finding : findings) ADD_FAILURE() << finding.call << ": " << finding.what;
    EXPECT_LT(memoryAfter - memoryBefore, kMemoryBoundKiB);
    ::close(watch);
}
