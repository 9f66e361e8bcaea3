// comhost: stands where the web server and its script pages stand. It registers libraries, calls one member
// from the command line, serves one member call per HTTP request, or stops a web-server site it serves.
#include <cstring>
#include <iostream>

#include "host/Host.h"
#include "platform/Version.h"

namespace {

constexpr const char* kUsage =
    "usage: comhost --version\n"
    "       comhost regsvr [-u] LIBRARY\n"
    "       comhost call PROGID MEMBER [Name=Value | value]...\n"
    "       comhost serve [--listen ADDRESS:PORT] [--data-root DIR] [--threads N] [--max-request-bytes N]\n"
    "       comhost stopsite SITE\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)) {
        std::cout << "comhost " << platform::Version() << "\n";
        return 0;
    }
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "regsvr") return host::RunRegsvr(args);
    if (command == "call") return host::RunCall(args);
    if (command == "serve") return host::RunServe(args);
    if (command == "stopsite") return host::RunStopSite(args);
    std::cerr << kUsage;
    return 2;
}
