#pragma once
// FuncsWeb: the small routines the page builders, the template engine and the members share: the final pass of a
// result, the data root from the registry, date parts and relative date labels, text clean-up for lists and script
// strings, money and dates by locale (core/Money.h, core/DateFormat.h), file lists and the contact photo, map and
// phone links, the lookup arrays and validation messages of pages, and the mobile page's buttons and links.
//
// Texts are UTF-8. Routines that return HTML escape the texts from data they put into it; routines that return
// plain text (GetCustomerDetails, GetMobiCount, StripNameForEmail) leave escaping to where the text lands.
#include <filesystem>
#include <string>
#include <vector>

#include "core/Helpers.h"    // AddBackSlash, MyFilter, DeleteAllFilesFromDir, StrToInt
#include "core/Money.h"      // FormatMe, FormatMeComplete
#include "core/Translate.h"  // TTranslations
#include "platform/DateTime.h"

namespace db {
class TQuery;
}  // namespace db

namespace core {

class TDM;
class TDMGlob;

// ---- Results and settings

// The text unchanged, or "Error" when copying it fails.
std::string DoYourThing(const std::string& str) noexcept;
// The text unchanged, moved out without a copy (a member's whole page).
std::string DoYourThing(std::string&& str) noexcept;
// The text value KeyName of the key HKLM\Software\TessalyWeb\Control; "" when the key or the value is missing.
// Reads only.
std::string GetRegistryValue(const std::string& KeyName);
// GetRegistryValue("DataPath") as stored (no "/" added): the data root of the page templates and site folders.
std::string GetInstalledDir();

// ---- Dates

// The text as an integer (platform::EConvertError when it is not one); a blank text gives the current year,
// month (1 to 12) or day of the month.
int StrToYear(const std::string& text);
int StrToMonth(const std::string& text);
int StrToDay(const std::string& text);
// "YYYY-MM-DD HH:MM" (characters 1-4, 6-7, 9-10, 12-13, 15-16), seconds 0. platform::EConvertError when a part is
// not a number or the date or time is not valid.
platform::TDateTime ExtractMyDate(const std::string& TheStr);
// The age group of a date ("Today", "Yesterday", "Last 7 days", ... "Unknown dates") by whole days between today
// and TheDate, translated into Language.
std::string GetDateRelative(TDM& DM, const std::string& Language, platform::TDateTime TheDate);
// The untranslated label of a difference in days (today minus the date; positive for the past).
std::string DateRelativeLabel(long long days);
// The untranslated label of TheDate's age group (what GetDateRelative translates).
std::string DateRelativeOf(platform::TDateTime TheDate);

// The age groups of a page's dates, translated with one statement for all of them instead of one per date: Read
// takes the page's dates before its rows are written, Of answers each as GetDateRelative does (through it for a
// date whose group was not read).
class TRelativeDates {
public:
    TRelativeDates(TDM& DM, std::string Language) : m_labels(DM, std::move(Language)) {}
    void Read(const std::vector<platform::TDateTime>& dates);
    std::string Of(platform::TDateTime date) { return m_labels.Of(DateRelativeOf(date)); }

private:
    TTranslations m_labels;
};

// "ddd, mmm d, yyyy,   hh:mm AM/PM" and "ddd, mmm d, yyyy" in the day and month names of the module's locale.
std::string FormatCompleteDate(TDM& DM, platform::TDateTime MyDateTime);
std::string FormatCompleteDayOnly(TDM& DM, platform::TDateTime MyDateTime);

// ---- Texts

// The lines, each followed by CR LF.
std::string StripCRLF(const std::vector<std::string>& list);
// The display part of a mail address for lists: the trimmed text, cut before a "<" that follows its first character
// (and trimmed again); then every " removed, < and > as &lt; and &gt;, every "," as a blank.
std::string StripFromTo(const std::string& str);
// The bare address of "Name <address>" (also with "&lt;", "&gt;" and a "<br>" in it); every ">" and " removed.
std::string StripNameForEmail(const std::string& str);
// Whole hours (towards zero), "h", the remaining minutes, "m": 90 gives "1h30m", -90 gives "-1h-30m".
std::string MinToHrMin(long long Mins);
// The content of a script or JSON string in double quotes: " as \", backslash as \\, CR LF and a lone CR as "<br>",
// a lone LF as \n, other control characters as \u00XX, and "</" as "<\/" so that "</script>" cannot end the script.
std::string GetSafe(const std::string& str);
// The transaction-kind select of the order pages, Receipt selected for "Receipt", Invoice for "Invoice" (exactly).
std::string SelectTrans(const std::string& transfilter);

// ---- Files

// The full path of every file directly in Dir (a trailing "/" dropped; folders excluded, no recursion), appended to
// list in the order the file system gives them. Nothing for a blank or missing folder.
void LoadFilesIntoList(const std::string& Dir, std::vector<std::string>& list);
void LoadFiles(const std::string& Dir, std::vector<std::string>& list);
// The entry filter of the listings: true for files, false for folders.
bool MyFileFilter(const std::filesystem::directory_entry& entry);
// The photo of a contact or user folder, keeping one per folder: the newest file by date (of equal dates the first
// listed), every other file deleted; "ProfilePhoto.gif" with nothing deleted when the folder holds no file.
std::string GetPhotoFilename(const std::string& Folder);
// The photo folder of a record under a folder of the data root ("Addrbooks/default/Communications" and the key):
// the path helper's spelling under root; platform::EPathError when the key is not one plain folder name.
std::string RecordFolder(const std::string& root, const std::string& folder, const std::string& key);
// The message viewer text of a user: "mimefiletext.asp", else "mimefile.asp", of the site's EMail/Attach/<UserID>
// folder, as stored; "" when neither exists or UserID is not one plain folder name.
std::string LoadEmailFile(TDM& DM, const std::string& UserID);

// ---- The contact of TableCustomer

// MR_MS, NAME and SURNAME of the current row, trimmed and joined by blanks where not empty; "" without a row.
std::string GetCustomerDetails(TDM& DM);
// The embedded-map address of the contact Unique_id (TableCustomer is moved to it): the setting MapServiceURL
// (default "https://maps.google.com"), "/maps?output=embed&daddr=" and ADDR1, ADDR2, CITY, STATE and COUNTRY joined
// by "," in the ANSI code page, form-encoded. "" when there is no such contact.
std::string GetMapLinkFinal(TDM& DM, const std::string& Unique_id);
// Prefix and ADDR1, ADDR2, ADDR3, CITY, STATE and COUNTRY of the current row, each form-encoded, joined by ","; then
// each ",," becomes "," (one pass).
std::string GetMap(TDM& DM, const std::string& Prefix);
// A tap-to-call link of the column PhoneField of the current row (the digits and "+" of it in the link, the text
// as stored shown); "" when the text holds no digit.
std::string GetMobPhone(TDM& DM, const std::string& PhoneField);

// ---- Page scripts

// When text contains placeholder: "var <cities> = [ " CR, the values of column city of table cities ordered, each
// as a script string in double quotes, joined by ", ", CR "];" in place of every occurrence (Query1 reads them and
// is closed). The table and column are held to the lookup lists of the contact pages; another pair raises
// std::invalid_argument.
void InsertJSONCities(TDM& DM, const std::string& cities, const std::string& city, std::string& text,
                      const std::string& placeholder);
// The same on the lines of a page: every line that holds the placeholder (the values are read once).
void InsertJSONCities(TDM& DM, const std::string& cities, const std::string& city, std::vector<std::string>& MyList,
                      const std::string& placeholder);
// The client-side form-validation messages in Language, one script statement ("Ü" and "Ý" stand for {0} and {1}).
std::string GetTransErrorMsg(TDM& DM, const std::string& Language);

// ---- Mobile pages

// One footer cell. Asp, the image names and TheName are fixed texts of the caller; Caption and Desc are escaped.
std::string GetButton(const std::string& Caption, const std::string& Asp, const std::string& LowImg,
                      const std::string& HiImg, const std::string& Desc, const std::string& Language,
                      const std::string& TheName);
// The footer bar of five buttons, translated through the site or the master module.
std::string GetMobiButtons(TDM& DM, const std::string& Language);
std::string GetMobiButtonsGlob(TDMGlob& DM, const std::string& Language);
// "<count> <label>": the rows of table TheType (Events, TaskPad, Notes, Calls, Issues, Oppor, Email, without regard
// to case; another word raises std::invalid_argument) for the contact, counted on Table, and the translated label.
std::string GetMobiCount(TDM& DM, db::TQuery& Table, const std::string& TheType, const std::string& Unique_id,
                         const std::string& Language);
// The related-record buttons of a contact, two to a row.
std::string GetMobiAddLinks(TDM& DM, const std::string& Unique_id, const std::string& Language);
// "./SearchTableResults.asp?unique_id=<Unique_id>&TheType=<TheType>", the values URL-encoded.
std::string GetMobiLink(const std::string& TheType, const std::string& Unique_id);

}  // namespace core
