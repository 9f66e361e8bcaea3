#pragma once
// The grammar of the mail-service line protocol, shared by the collector's line server and the page engine's
// client: how a line splits into fields, which command it is, and the fixed replies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// A line longer than this (without its line end) closes the connection.
inline constexpr std::size_t kMailLineLimit = 30000;

enum class TMailLineCommand {
    Connect,
    GetTree,
    GetMessages,
    GetThreadId,
    GetMessage,
    ImapSetVar,
    Disconnect,
    Help,
    Exit,
    Time,
    Who,
    ThreadException,
    Unknown,
};

// The fields of a line: split at every "|"; one empty last field (a line ending in "|") is dropped.
std::vector<std::string> SplitMailLine(std::string_view line);

// Field 0 against the seven command words (without regard to case); only when none matches, the whole line against
// "help", "exit", "time", "who" and "threadexception" (without regard to case).
TMailLineCommand ClassifyMailLine(std::string_view line);

// The received text with each backspace removing the character before it (and itself).
std::string ApplyBackspaces(std::string_view received);

// The line as the received-line log shows it: field 10 of a connect line (the password) reads "***".
std::string MailLineForLog(std::string_view line);

// True when the value can travel as one field (no "|", CR or LF).
bool IsMailLineField(std::string_view value);

std::string MailHelpReply();                                       // "Commands are:" and the four commands, CRLF each
std::string MailConnectReply(std::uint64_t workerId, bool isNew);  // "connect|<id>|new" CRLF
std::string MailThreadIdReply(std::optional<std::uint64_t> workerId);  // "getthreadid|<id>|" CRLF
std::string MailUnknownReply(std::string_view line);                   // "Unknown command: '<line>'" CRLF

}  // namespace core
