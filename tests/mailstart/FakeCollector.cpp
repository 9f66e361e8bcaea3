// A stand-in for the POP3 collector in the mail-start tests. It appends one line to $FAKE_COLLECTOR_LOG
// ("<pid> <descriptors above 2> <stdout> <own session>"), holds the run lock as the collector does, and then, by
// $FAKE_COLLECTOR_MODE: "done" writes Comment=Done at once; "delay" after $FAKE_COLLECTOR_DELAY_MS milliseconds;
// "exit" ends without writing it (a run that died); "hang" keeps running (the test kills it); "gate" writes it once
// the file $FAKE_COLLECTOR_GATE exists (the test opens the gate when it has seen what it waits for).
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/Helpers.h"
#include "core/MailHandshake.h"
#include "platform/Registry.h"

namespace {

std::string Env(const char* name)
{
    const char* value = ::getenv(name);
    return value ? value : "";
}

void LogStart()
{
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::stoi(entry.path().filename().string()) > 2) ++open;
    --open;  // the descriptor of the listing itself
    char out[PATH_MAX] = {};
    if (::readlink("/proc/self/fd/1", out, sizeof out - 1) < 0) out[0] = '\0';
    std::ofstream(Env("FAKE_COLLECTOR_LOG"), std::ios::app)
        << ::getpid() << ' ' << open << ' ' << out << ' ' << (::getsid(0) == ::getpid() ? "session" : "shared") << '\n';
}

}  // namespace

int main()
{
    LogStart();
    const std::string handshake = core::MailHandshakeFile(platform::RegReadString(platform::kControlKey, "DataPath"));
    core::TMailRunLock run(handshake);
    const std::string mode = Env("FAKE_COLLECTOR_MODE");
    if (mode == "exit") return 0;
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "delay")
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(Env("FAKE_COLLECTOR_DELAY_MS"))));
    if (mode == "gate") {
        // Bounded, so that a test that never opens the gate leaves no process behind for long.
        for (int i = 0; i < 6000 && !std::filesystem::exists(Env("FAKE_COLLECTOR_GATE")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    core::SetIniFileValue(handshake, "Comment", core::kMailDone);
    return 0;
}
