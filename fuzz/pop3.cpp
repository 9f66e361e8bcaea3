// A POP3 server's answers, as bytes of the connection (a memory stream, no socket): the greeting, USER/PASS, STAT,
// LIST with UIDL, RETR of what was listed (the first, then CAPA and the rest asked ahead), DELE, RSET and QUIT, as
// the collector runs them. Nothing the server
// sends ends the process; a failure is an EMailError, and after a stream failure the session is disconnected;
// the password never shows in the protocol log's lines of what was sent; a retrieved message is made of whole lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/MemoryStream.h"
#include "platform/mail/Pop3.h"

using fuzzmail::kPassword;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzmail::UseMemoryStreams();
    fuzzmail::NextServerBytes() = {data, size};
    std::vector<std::string> log;
    mail::TMailSettings settings;
    settings.timeoutSeconds = 1;
    {
        mail::TPop3Client pop(settings, [&log](const std::string& line) { log.push_back(line); });
        fuzzmail::TRun<mail::TPop3Client> run{pop};
        bool connected = false;
        try {
            pop.Connect({"pop.example.test", 110}, "fuzzer", kPassword);
            connected = true;
        } catch (const mail::EMailError& e) {
            if (pop.Connected()) std::abort();
        }
        if (connected) {
            std::vector<mail::TPop3MessageInfo> list;
            if (run.Step([&] { pop.Stat(); }) && run.Step([&] { list = pop.List(); })) {
                std::vector<unsigned> numbers;
                for (const auto& info : list)
                    if (numbers.size() < 3) numbers.push_back(info.number);
                if (numbers.empty()) numbers.push_back(1);
                // As the collector reads them: the first, then the rest asked ahead, the last of them first (the
                // answers before it are read and kept).
                const auto retrieve = [&](unsigned number) {
                    return run.Step([&] {
                        const std::string message = pop.Retrieve(number);
                        if (!message.empty() && message.back() != '\n') std::abort();
                        if (message.size() > size) std::abort();
                    });
                };
                bool alive = retrieve(numbers.front());
                if (alive && numbers.size() > 1) {
                    const std::vector<unsigned> rest(numbers.begin() + 1, numbers.end());
                    alive = run.Step([&] { pop.RetrieveAhead(rest); }) && retrieve(rest.back());
                    for (size_t i = 0; alive && i + 1 < rest.size(); ++i) alive = retrieve(rest[i]);
                }
                if (pop.Connected() && run.Step([&] { pop.Delete(numbers.front()); })) run.Step([&] { pop.Reset(); });
            }
            pop.Quit();
            if (pop.Connected()) std::abort();
        }
    }
    // What the server sends is its own (it may echo anything); what we sent never shows the password.
    fuzzmail::CheckNoPasswordSent(log);
    return 0;
}
