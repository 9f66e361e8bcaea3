/*
 * Splits protocol lines at "|", maps a line to its command, and builds the fixed reply strings.
 * ClassifyMailLine and MailLineForLog both rely on SplitMailLine.
 */
#include "core/MailLine.h"

#include "platform/Strings.h"

namespace core {

std::vector<std::string> SplitMailLine(std::string_view line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        fields.emplace_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    // Examples: "a||b|" gives ["a","","b"] and "|" gives [""]. An empty line gives [""], which is
    // never popped, so front() in ClassifyMailLine always has a field.
    if (fields.size() > 1 && fields.back().empty()) fields.pop_back();
    return fields;
}

TMailLineCommand ClassifyMailLine(std::string_view line)
{
    static const struct {
        const char* word;
        TMailLineCommand command;
    } kWords[] = {{"connect", TMailLineCommand::Connect},         {"gettree", TMailLineCommand::GetTree},
                  {"getmessages", TMailLineCommand::GetMessages}, {"getthreadid", TMailLineCommand::GetThreadId},
                  {"getmessage", TMailLineCommand::GetMessage},   {"imapsetvar", TMailLineCommand::ImapSetVar},
                  {"disconnect", TMailLineCommand::Disconnect}},
      kLines[] = {{"help", TMailLineCommand::Help},
                  {"exit", TMailLineCommand::Exit},
                  {"time", TMailLineCommand::Time},
                  {"who", TMailLineCommand::Who},
                  {"threadexception", TMailLineCommand::ThreadException}};
    // The command words match field 0 exactly, so "getmessages|1" is GetMessages and not
    // GetMessage. The single-line commands match the whole line, so "exit|x" is Unknown.
    std::string field0 = SplitMailLine(line).front();
    for (const auto& w : kWords)
        if (platform::SameText(field0, w.word)) return w.command;
    for (const auto& l : kLines)
        if (platform::SameText(line, l.word)) return l.command;
    return TMailLineCommand::Unknown;
}

std::string ApplyBackspaces(std::string_view received)
{
    std::string out;
    for (char c : received) {
        if (c == '\b') {
            // Backspaces with nothing before them are dropped: "\bab\b\bc" gives "c".
            if (!out.empty()) out.pop_back();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string MailLineForLog(std::string_view line)
{
    if (ClassifyMailLine(line) != TMailLineCommand::Connect) return std::string(line);
    std::vector<std::string> fields = SplitMailLine(line);
    // Field 10 is the eleventh field; a connect line with fewer fields is logged unchanged.
    if (fields.size() <= 10) return std::string(line);
    fields[10] = "***";
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "|" : "") + fields[i];
    // SplitMailLine dropped the empty last field of a line ending in "|", so the bar is put back.
    if (!line.empty() && line.back() == '|') out += "|";
    return out;
}

bool IsMailLineField(std::string_view value) { return value.find_first_of("|\r\n") == std::string_view::npos; }

std::string MailHelpReply() { return "Commands are:\r\n  exit\r\n  who\r\n  time\r\n  threadexception\r\n"; }

std::string MailConnectReply(std::uint64_t workerId, bool isNew)
{
    return "connect|" + std::to_string(workerId) + "|" + (isNew ? "new" : "old") + "\r\n";
}

std::string MailThreadIdReply(std::optional<std::uint64_t> workerId)
{
    // Without an id the reply is "getthreadid||" followed by CRLF.
    return "getthreadid|" + (workerId ? std::to_string(*workerId) : std::string()) + "|\r\n";
}

std::string MailUnknownReply(std::string_view line) { return "Unknown command: '" + std::string(line) + "'\r\n"; }

}  // namespace core
