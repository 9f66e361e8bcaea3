#pragma once
// The formats the IMAP collector writes and the page engine reads: the GetMessages payload (records of seven
// "|"-separated fields joined by U+00FD), the folder-tree XML, message keys, and the worker reply lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace core {

// U+00FD in UTF-8: the record separator of the GetMessages payload.
inline constexpr std::string_view kRecordSeparator = "\xC3\xBD";

// A value made safe for a record or reply field: "|" becomes U+00A6, U+00FD becomes "y" + U+0301 (the same text,
// canonically), CR and LF become a blank.
std::string CleanMailField(std::string_view text);

struct TMessageRecord {
    std::string subject;  // "_" when empty
    platform::TDateTime date = 0;
    std::string from;  // "_" when empty
    std::string to;    // "_" when empty
    std::string key;   // the message key (or a sequence number)
    std::string uid;
    std::string flags;  // MessageFlagSetToStr
};

// The records of a payload, each with its fields cleaned, an empty subject, from or to as "_" and the date as "%.15g"
// with ".", joined by the record separator.
std::string JoinMessageRecords(const std::vector<TMessageRecord>& records);
// The records of a payload; a date written with "," is read too. Records with other than seven fields are skipped.
std::vector<TMessageRecord> ParseMessagePayload(std::string_view payload);

// "\Answered \Flagged \Deleted \Draft \Seen " for the flags present, in that order (each followed by a blank).
std::string MessageFlagSetToStr(const std::vector<std::string>& flags);

// A message key: the UID as 10 digits, then 8 digits of a fixed hash of the mailbox name and its UIDVALIDITY.
std::string MakeMessageKey(std::uint32_t uid, const std::string& mailbox, std::uint32_t uidValidity);
struct TMessageKey {
    std::uint32_t uid = 0;
    std::string mailboxDigits;  // the 8 digits
};
// An 18-digit key; nullopt for anything else (a sequence number, say).
std::optional<TMessageKey> ParseMessageKey(std::string_view text);
std::string MailboxDigits(const std::string& mailbox, std::uint32_t uidValidity);

// The icon of a mailbox in the folder tree ("inbox", "Sentitems", "DeletedItems", "Drafts", "Junk", "foldericon").
std::string FolderIcon(const std::string& mailbox);
// The folder-tree XML, items separated by CR. Names in the attributes are escaped for XML.
std::string FolderTreeXml(const std::vector<std::string>& mailboxes, const std::string& accountId);

// Text as UTF-16LE with its byte-order mark (the form the page engine reads the worker files in).
std::string Utf16LeFile(std::string_view utf8);

}  // namespace core
