#pragma once
// Basic helpers shared by the page engine: one value of the section "Control" of an INI file, the record key of
// every table, the data folder, and copying or emptying the files of one folder.
#include <filesystem>
#include <functional>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace core {

// The value of KeyName in section "Control" of the INI file IniFileName (a full path); "" when the file, section
// or key is missing.
std::string GetIniFileValue(const std::string& IniFileName, const std::string& KeyName);
// Writes KeyName=MyValue into section "Control", making the file and section when missing.
void SetIniFileValue(const std::string& IniFileName, const std::string& KeyName, const std::string& MyValue);

// A new record key of 18 digits: the local time as "yymmddhhnnsszzz" and three digits, the first two the process's
// key slot and the third a count of the keys of that millisecond. The slot is claimed at the first key among the
// slots of the store (a file locked in the data root's .lock/keys folder while the process lives), so that no two
// processes of one store (several hosts on one server, the collectors, the tools) make the same key; the keys of
// one process only grow. When a millisecond has used all ten numbers of the slot, the call waits for the next one
// (and if the clock went back, the last millisecond used goes on from where it was).
std::string NewUnique_id();
// The key for a time and a three-digit number (0..999).
std::string FormatUnique_id(platform::TDateTime time, int number);
// The process's key slot (0..99), claimed now when not yet.
int Unique_idSlot();
// Test seam: the slot to use (-1: let go of a forced one; the next key claims one from the store again).
void SetUnique_idSlotForTests(int slot);

// The text without blanks at either end and with "/" appended when not empty and not already ending with "/".
std::string AddBackSlash(const std::string& Path);
// m with "\" read as "/"; when it begins with ".", its first two characters are replaced by the folder of the
// program (so "./Data" is the folder Data beside it). Always ends with "/" unless empty.
std::string GetDataPath(const std::string& m);
// The integer value of the text (blanks before it, a sign, decimal digits or "$"/"0x" and hex digits, within 32
// bits), or 0 when it is not one.
int CBStrToInt(const std::string& str);
// StrToInt of the text, or fallback when it is not a whole number (paging arguments: "abc" gives the default
// page size).
int WholeNumberOr(const std::string& text, int fallback);
// The integer value of the whole text (blanks around it allowed, an optional sign, decimal digits within 32 bits);
// throws platform::EConvertError for anything else.
int StrToInt(const std::string& text);

// The entry filter of the file lists below: every entry that is not a folder (a link counts as what it is, not as
// what it points to).
bool MyFilter(const std::filesystem::directory_entry& entry);
// Deletes every file directly in Dir (read-only ones too); sub-folders and their content stay. Files that cannot be
// deleted are skipped.
void DeleteAllFilesFromDir(const std::string& Dir);
// Copies every file directly in PathDef into PathData (made with its parents when missing), in sorted order. With
// bFailIfExists an existing target is kept; otherwise it is replaced. Files that cannot be copied are skipped.
void CopyAllFiles(const std::string& PathDef, const std::string& PathData, bool bFailIfExists);

// Copies the whole tree below Source into Dest: every folder and file at every depth, in sorted order. Nothing
// happens when Source is not a folder; Dest is made when missing, and the folders below it, each component matched to
// an existing entry without regard to case (the path helper). With bKeepExisting a file that exists in Dest is
// kept; otherwise it is replaced. Each file appears complete or not at all (written under a temporary name, then
// linked or renamed into place), so two copies into one folder at once leave whole files. A file that cannot be
// copied is skipped, with a log line.
void CopyFolderTree(const std::string& Source, const std::string& Dest, bool bKeepExisting);

// True when a site name is one folder name: not blank, no "/" or "\", not "." or "..", no control character
// ("a..b" is a plain name).
bool IsSiteFolderName(std::string_view name);

// The names a new site may be given: 1 to kMaxSiteNameLength characters (UTF-8) that a folder name on every
// system holds safely: letters of any script (with their combining marks), digits, and blanks, "@", "-", "_" and
// "." inside (not first or last); no separator, control or other character, and no device name a file system
// reserves ("CON", "LPT1.txt"). Such a name is escaped where it lands (HTML, URL) and bound in SQL. Whatever makes
// or names a site from caller text holds the name to this first (SafeSiteNameError says why not); sites that exist
// are still found by IsSiteFolderName.
inline constexpr std::size_t kMaxSiteNameLength = 100;  // SSITE.SITENAME
inline constexpr const char* kSiteNameAlphabet =
    "A site name may hold letters of any script, digits, and blanks, \"@\", \"-\", \"_\" and \".\" inside (not first "
    "or last)";
bool IsSafeSiteName(std::string_view name);
// "" for a safe name, else the reason, without the name itself.
std::string SafeSiteNameError(std::string_view name);

// Room for a large text of one kind (a page of a site, say): its length the last time, and an eighth; 0 the first
// time. A text given its room at once is not copied into ever larger blocks as it grows. Remember stores the length
// it had at the end.
std::size_t TextSizeHint(const std::string& kind);
void RememberTextSize(const std::string& kind, std::size_t size);

}  // namespace core
