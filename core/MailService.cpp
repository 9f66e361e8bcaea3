/*
 * Encodes message lists as one payload, where records are separated by kRecordSeparator and fields
 * by "|", and parses them back. It also builds the 18-digit message keys, IMAP flag strings and
 * the folder-tree XML. Fields are cleaned before joining so that their text cannot split a record
 * or a field.
 */
#include "core/MailService.h"

#include <cstdio>
#include <initializer_list>

#include "platform/CodePage.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace core {

namespace {

// CleanMailField(text) appended to out.
void AppendCleanMailField(std::string& out, std::string_view text)
{
    // "|" is replaced by a two-byte sequence and CR/LF by a blank. The two-character record
    // separator is replaced by a three-byte sequence, and ++i skips its second character.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '|') {
            out += "\xC2\xA6";
        } else if (c == '\r' || c == '\n') {
            out += ' ';
        } else if (text.substr(i, 2) == kRecordSeparator) {
            out += "y\xCC\x81";
            ++i;
        } else {
            out += c;
        }
    }
}

// A record's field, "_" for an empty one, appended to out.
void AppendOrBlank(std::string& out, const std::string& text)
{
    if (text.empty())
        out += '_';
    else
        AppendCleanMailField(out, text);
}

// One record of a payload appended to out.
void AppendMessageRecord(std::string& out, const TMessageRecord& r)
{
    char date[64];
    // "%.15g" keeps up to 15 significant digits: 45000.5 is written as "45000.5".
    std::snprintf(date, sizeof date, "%.15g", r.date);
    AppendOrBlank(out, r.subject);
    out += '|';
    out += date;
    out += '|';
    AppendOrBlank(out, r.from);
    out += '|';
    AppendOrBlank(out, r.to);
    // Key, uid and flags are cleaned but written as they are even when empty, unlike subject, from
    // and to.
    for (const std::string* field : {&r.key, &r.uid, &r.flags}) {
        out += '|';
        AppendCleanMailField(out, *field);
    }
}

}  // namespace

std::string CleanMailField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendCleanMailField(out, text);
    return out;
}

namespace {

std::vector<std::string_view> Split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + separator.size();
    }
}

std::uint32_t Fnv1a(std::string_view text, std::uint32_t hash = 2166136261u)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

std::string JoinMessageRecords(const std::vector<TMessageRecord>& records)
{
    // The room of the whole list at once: a list of 50 grew through ten buffers, each a copy of the last.
    std::size_t room = 0;
    for (const TMessageRecord& r : records)
        room += r.subject.size() + r.from.size() + r.to.size() + r.key.size() + r.uid.size() + r.flags.size() + 32;
    std::string out;
    out.reserve(room + room / 8);
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += kRecordSeparator;
        AppendMessageRecord(out, records[i]);
    }
    return out;
}

std::vector<TMessageRecord> ParseMessagePayload(std::string_view payload)
{
    std::vector<TMessageRecord> records;
    if (payload.empty()) return records;
    for (std::string_view text : Split(payload, kRecordSeparator)) {
        std::vector<std::string_view> f = Split(text, "|");
        // Records without exactly seven fields are skipped silently. A "_" written for an empty
        // field is read back as "_".
        if (f.size() != 7) continue;
        TMessageRecord r;
        r.subject = f[0];
        // A decimal comma becomes a point before stod, and an unparsable date becomes 0.
        std::string date = platform::ReplaceAll(std::string(f[1]), ",", ".");
        try {
            r.date = std::stod(date);
        } catch (const std::exception&) {
            r.date = 0;
        }
        r.from = f[2];
        r.to = f[3];
        r.key = f[4];
        r.uid = f[5];
        r.flags = f[6];
        records.push_back(std::move(r));
    }
    return records;
}

std::string MessageFlagSetToStr(const std::vector<std::string>& flags)
{
    std::string out;
    // Output follows this fixed order, each name once with a trailing blank, in the spelling given
    // here. Flags {"\\seen", "\\Answered"} give "\\Answered \\Seen ".
    for (const char* name : {"\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Seen"})
        for (const std::string& f : flags)
            if (platform::SameText(f, name)) {
                out += name;
                out += ' ';
                break;
            }
    return out;
}

std::string MailboxDigits(const std::string& mailbox, std::uint32_t uidValidity)
{
    // FNV-1a over the mailbox, continued over uidValidity and "/". Its remainder modulo 10^8 is
    // zero-padded to eight digits.
    std::uint32_t hash = Fnv1a(std::to_string(uidValidity) + "/", Fnv1a(mailbox));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(hash % 100000000u));
    return digits;
}

std::string MakeMessageKey(std::uint32_t uid, const std::string& mailbox, std::uint32_t uidValidity)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010u", static_cast<unsigned>(uid));
    // Example: uid 42 gives "0000000042" followed by the eight mailbox digits, 18 digits in all.
    return digits + MailboxDigits(mailbox, uidValidity);
}

std::optional<TMessageKey> ParseMessageKey(std::string_view text)
{
    if (text.size() != 18 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned long long uid = std::stoull(std::string(text.substr(0, 10)));
    // Accepts only uids from 1 to 4294967295; the trailing eight digits are returned as they are.
    if (uid == 0 || uid > 0xFFFFFFFFull) return std::nullopt;
    return TMessageKey{static_cast<std::uint32_t>(uid), std::string(text.substr(10))};
}

std::string FolderIcon(const std::string& mailbox)
{
    std::string name = platform::LowerCase(mailbox);
    // The first match wins, so "Sent Drafts" gets "Sentitems" and "Inbox/Spam" gets "inbox".
    if (name.find("inbox") != std::string::npos) return "inbox";
    if (name.find("sent") != std::string::npos) return "Sentitems";
    if (name.find("deleted") != std::string::npos) return "DeletedItems";
    if (name.find("drafts") != std::string::npos) return "Drafts";
    if (name.find("junk") != std::string::npos || name.find("spam") != std::string::npos) return "Junk";
    return "foldericon";
}

std::string FolderTreeXml(const std::vector<std::string>& mailboxes, const std::string& accountId)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r<tree>\r";
    for (const std::string& box : mailboxes) {
        std::string name = CleanMailField(box);
        // The name is cleaned of "|", so "|AccountID=" in the action separates unambiguously.
        // Lines end in a bare CR.
        xml += "<tree text=\"" + platform::HtmlAttr(name) + "\"  action=\"../frameEmailRightTop.asp?EMailFolder=" +
               platform::HtmlAttr(name + "|AccountID=" + CleanMailField(accountId)) + "\" icon=\"./images/xp/" +
               FolderIcon(box) + ".gif\" />\r";
    }
    return xml + "</tree>";
}

// Two fixed leading bytes are followed by the text converted by platform::Utf8ToAnsi to UTF-16LE.
std::string Utf16LeFile(std::string_view utf8) { return "\xFF\xFE" + platform::Utf8ToAnsi(utf8, "UTF-16LE"); }

}  // namespace core
