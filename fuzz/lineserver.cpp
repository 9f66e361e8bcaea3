// Command text as a web page's client (or anyone on the port) sends it to the mail service: lines taken as the
// line server takes them (a backspace removes the character before it, a line ends at LF, a CR before it is
// dropped), then split into fields, classified and logged as the server does before it acts on them. What must
// hold: the fields join back to the line (less the one dropped empty last field) and hold no "|"; the command is
// found without regard to case; the logged form of a connect line shows the same fields with the password as
// "***"; the numeric fields read as a whole number or a clear failure; a reply that echoes a line stays one line.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/Helpers.h"
#include "core/MailLine.h"
#include "mailcollect/LineServer.h"

namespace {

std::string Join(const std::vector<std::string>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "|" : "") + fields[i];
    return out;
}

std::string AsciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void CheckLine(const std::string& line)
{
    const std::vector<std::string> fields = core::SplitMailLine(line);
    if (fields.empty()) std::abort();
    for (const std::string& f : fields)
        if (f.find('|') != std::string::npos) std::abort();
    const std::string joined = Join(fields);
    if (joined != line && !(joined + "|" == line)) std::abort();

    const core::TMailLineCommand command = core::ClassifyMailLine(line);
    if (core::ClassifyMailLine(AsciiUpper(line)) != command) std::abort();

    const std::string logged = core::MailLineForLog(line);
    if (command == core::TMailLineCommand::Connect) {
        const std::vector<std::string> shown = core::SplitMailLine(logged);
        if (shown.size() != fields.size()) std::abort();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (shown[i] != (i == 10 ? std::string("***") : fields[i])) std::abort();
        if (core::ClassifyMailLine(logged) != command) std::abort();
    } else if (logged != line) {
        std::abort();
    }

    // The numeric fields of the commands (worker id, SSL and TLS switches, port).
    for (std::size_t i : {1, 5, 6, 8})
        if (i < fields.size()) {
            try {
                (void)core::StrToInt(fields[i]);
            } catch (const std::exception&) {}
        }
    if (mailcollect::ClientsPerThreadOf(line) < 1) std::abort();

    const std::string reply = core::MailUnknownReply(line);
    if (reply.find('\n') != reply.size() - 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    // The backspaces as a whole: never more text than came, and none left.
    const std::string applied = core::ApplyBackspaces(received);
    if (applied.size() > received.size() || applied.find('\b') != std::string::npos) std::abort();

    // Lines as the server's reader cuts them.
    std::string pending;
    for (char c : received) {
        if (c == '\b') {
            if (!pending.empty()) pending.pop_back();
            continue;
        }
        if (c != '\n') {
            pending.push_back(c);
            if (pending.size() > core::kMailLineLimit + 1) return 0;  // the server closes the connection
            continue;
        }
        std::string line;
        line.swap(pending);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) CheckLine(line);
    }
    return 0;
}
