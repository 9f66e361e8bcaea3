/*
 * Builds, parses and stores the quick-message lines kept in USERS.MESSAGES. SendQuickMsgs turns
 * the posted values into one line with QuickMessageLine and puts it at the top of each recipient's
 * list. DeleteMessageAjaxFinal removes a line through the same RewriteMessages path.
 * RewriteMessages locks the user's row, splits it with QuickMessageLines, lets a callback edit the
 * lines, caps them at kMaxQuickMessages, writes them back and commits retaining. It retries on
 * update conflicts. QuickMessageAt only reads, without a lock. All of them run through DM's
 * IBDatabase1 and IBTransaction1.
 */
#include "pageengine/QuickMessages.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

constexpr std::string_view kSubject = " sbj:";
constexpr std::string_view kSender = " usr:";
constexpr std::string_view kText = " msg:";
constexpr int kLockAttempts = 5;

// Line breaks (CR LF, LF CR, LF or CR) as the given text.
std::string ReplaceLineBreaks(std::string text, std::string_view with)
{
    // The order matters. CR LF and LF CR are folded first so each pair counts as one break, not
    // two. For example, "a\r\nb" becomes "a\nb" and then "aCRLFb", not "aCRLFCRLFb".
    text = platform::ReplaceAll(std::move(text), "\r\n", "\n");
    text = platform::ReplaceAll(std::move(text), "\n\r", "\n");
    text = platform::ReplaceAll(std::move(text), "\r", "\n");
    return platform::ReplaceAll(std::move(text), "\n", with);
}

// A subject that cannot end early: no line break, no " usr:" or " msg:" of its own.
std::string SafeSubject(const std::string& subject)
{
    // Breaks become blanks before the markers are defused, so a break cannot rebuild a marker. For
    // example, the subject "x usr:bob" is stored as "x usr bob".
    std::string text = ReplaceLineBreaks(subject, " ");
    text = platform::ReplaceAll(std::move(text), kSender, " usr ");
    return platform::ReplaceAll(std::move(text), kText, " msg ");
}

bool ReadDays(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    // The fixed format accepts no exponent. Requiring ptr to reach the end rejects trailing text,
    // so "1.5x" is refused rather than read as 1.5.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // Years 1 to 9999 only.
    return ec == std::errc() && ptr == end && std::isfinite(value) && value >= -693593.0 && value < 2958466.0;
}

// Reads the user's MESSAGES under a row lock, lets change rewrite its lines and stores them (committed,
// retaining). False, with nothing written, when the user does not exist. An update conflict (another writer
// committed the row while this one waited) reads the row again.
bool RewriteMessages(core::TDM& DM, const std::string& userId,
                     const std::function<void(std::vector<std::string>&)>& change)
{
    // An update conflict retries from a fresh locked read. The fifth conflict is rethrown to the
    // caller.
    for (int attempt = 1;; ++attempt) {
        try {
            db::TQuery query(DM.IBDatabase1, DM.IBTransaction1);
            core::QueryOpen(query, "SELECT MESSAGES FROM USERS WHERE USERID = ? WITH LOCK", {userId});
            if (query.Eof()) return false;
            std::vector<std::string> lines = QuickMessageLines(query.Field(0).AsBlob());
            // The query object is closed so it can be reused for the UPDATE.
            query.Close();
            change(lines);
            // The cap is applied after the change. After an insert at the front, the 31st line
            // (the oldest) is dropped.
            if (lines.size() > kMaxQuickMessages) lines.resize(kMaxQuickMessages);
            std::string text;
            for (const std::string& line : lines) {
                if (!text.empty()) text += "\r\n";
                text += line;
            }
            core::QueryExec(query, "UPDATE USERS SET MESSAGES = ? WHERE USERID = ?", {platform::Trim(text), userId});
            DM.IBTransaction1.CommitRetaining();
            return true;
        } catch (const db::EUpdateConflict&) {
            if (attempt >= kLockAttempts) throw;
        }
    }
}

// The line number names, counted from 0; a number of no line is refused naming the parameter param.
std::size_t LineIndex(const char* param, const std::string& number, std::size_t lineCount)
{
    // A non-integer makes StrToInt throw before the range check. A negative number such as -1 is
    // refused like one past the end.
    const int index = core::StrToInt(number);
    if (index < 0 || static_cast<std::size_t>(index) >= lineCount)
        throw platform::EComError(platform::E_INVALIDARG, std::string(param) + ": there is no message " +
                                                              std::to_string(index) + " (list index out of bounds)");
    return static_cast<std::size_t>(index);
}

}  // namespace

std::string QuickMessageLine(platform::TDateTime sent, const std::string& subject, const std::string& senderId,
                             const std::string& text)
{
    char days[64];
    const auto result = std::to_chars(days, days + sizeof days, sent, std::chars_format::fixed, 10);
    std::string time(days, result.ptr);
    // "47498.5000000000" -> "47498.5"
    while (time.size() > 1 && time.back() == '0') time.pop_back();
    // The zero-stripping loop always keeps one character. A whole number such as "5.0000000000"
    // ends as "5", not "5.".
    if (!time.empty() && time.back() == '.') time.pop_back();
    return time + std::string(kSubject) + SafeSubject(subject) + std::string(kSender) + senderId + std::string(kText) +
           ReplaceLineBreaks(text, "CRLF");
}

TQuickMessageParts SplitQuickMessage(const std::string& line)
{
    TQuickMessageParts parts;
    const std::size_t subject = line.find(kSubject);
    // Each search starts after the previous marker, so the markers must appear in the order sbj,
    // usr, msg. A " usr:" placed before " sbj:" is not taken as the sender.
    const std::size_t sender = subject == std::string::npos ? subject : line.find(kSender, subject + kSubject.size());
    const std::size_t text = sender == std::string::npos ? sender : line.find(kText, sender + kSender.size());
    if (text == std::string::npos) throw platform::EConvertError("'" + line + "' is not a quick message");
    parts.time = line.substr(0, subject);
    parts.subject = platform::Trim(line.substr(subject + kSubject.size(), sender - subject - kSubject.size()));
    parts.sender = platform::Trim(line.substr(sender + kSender.size(), text - sender - kSender.size()));
    // Unlike the subject and sender, the text is not trimmed and keeps its "CRLF" letters.
    parts.text = line.substr(text + kText.size());
    return parts;
}

platform::TDateTime QuickMessageTime(const std::string& text)
{
    std::string value = platform::Trim(text);
    double days = 0;
    if (value.empty()) return platform::Now();
    if (ReadDays(value, days)) return days;
    const std::size_t comma = value.find(',');
    if (comma != std::string::npos) {
        // Only the first comma is replaced. "47498,5" reads as 47498.5, while "1,2,3" still fails
        // and falls back to now.
        value[comma] = '.';
        if (ReadDays(value, days)) return days;
    }
    return platform::Now();
}

std::vector<std::string> QuickMessageLines(const std::string& messages)
{
    std::vector<std::string> lines;
    for (std::string& line : platform::SplitLines(messages))
        if (!platform::Trim(line).empty()) lines.push_back(std::move(line));
    return lines;
}

void SendQuickMsgs(core::TDM& DM, const std::vector<std::string>& names, const std::vector<std::string>& values,
                   const std::string& senderId)
{
    db::TQuery query(DM.IBDatabase1, DM.IBTransaction1);
    // A sender that is no user sends with an empty sender (the reader shows none).
    core::QueryOpen(query, "SELECT USERID FROM USERS WHERE USERID = ?", {senderId});
    // The sender stored is the id as the database returns it.
    const std::string sender = query.Eof() ? std::string() : query.Field(0).AsString();
    query.Close();

    std::string subject, text;
    // A later "msg" or "sbj" overrides an earlier one. Pairs beyond the shorter of the two lists
    // are ignored.
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        if (names[i] == "msg") text = values[i];
        if (names[i] == "sbj") subject = values[i];
    }
    const std::string line = QuickMessageLine(platform::Now(), subject, sender, text);
    // Every posted name is tried, "msg" and "sbj" included. Names that are no user make
    // RewriteMessages return false, which is ignored. Each recipient is committed on its own, so
    // an error part way leaves earlier recipients delivered.
    for (const std::string& name : names) {
        if (name.empty()) continue;
        RewriteMessages(DM, name, [&](std::vector<std::string>& lines) { lines.insert(lines.begin(), line); });
    }
}

std::string DeleteMessageAjaxFinal(core::TDM& DM, const std::string& msgid, const std::string& UserID)
{
    // Parsing first means a non-integer msgid fails before any row is locked. The parsed value
    // also formats local_id, so "007" is answered as "7".
    const int number = core::StrToInt(msgid);
    const bool found = RewriteMessages(DM, UserID, [&](std::vector<std::string>& lines) {
        // A bad index throws inside the callback, before the UPDATE, so nothing is written. Being
        // no update conflict, the exception leaves RewriteMessages at once.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(LineIndex("msgid", msgid, lines.size())));
    });
    if (!found) throw platform::EComError(platform::E_INVALIDARG, "UserID: there is no user '" + UserID + "'");
    return "{\"replyCode\":202,\"replyText\":\"Ok\",\"local_id\":\"" + std::to_string(number) +
           "\",\"operation\":\"Delete\",\"TheTable\":\"Users\"}";
}

std::string QuickMessageAt(core::TDM& DM, const std::string& UserID, const std::string& MsgNum)
{
    core::StrToInt(MsgNum);  // a MsgNum that is no integer fails before anything is read
    db::TQuery query(DM.IBDatabase1, DM.IBTransaction1);
    core::QueryOpen(query, "SELECT MESSAGES FROM USERS WHERE USERID = ?", {UserID});
    const std::vector<std::string> lines =
        query.Eof() ? std::vector<std::string>() : QuickMessageLines(query.Field(0).AsBlob());
    query.Close();
    // An unknown user yields no lines, so every MsgNum then fails here with E_INVALIDARG.
    return lines[LineIndex("MsgNum", MsgNum, lines.size())];
}

}  // namespace pageengine
