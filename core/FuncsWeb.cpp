/*
 * Provides the helpers the page code calls. They parse and label dates, escape text for HTML and
 * script strings, and handle files in a site's folders; GetPhotoFilename deletes all but the
 * newest photo. They also build map links and phone links from the current row of TableCustomer,
 * script arrays of lookup lists, translated validator messages, and the mobile pages' buttons and
 * counts. The contact functions read whatever row TableCustomer is on, and GetMapLinkFinal may
 * move it. CitiesArray uses Query1 and GetMobiAddLinks reopens TableEvents and TableEmail,
 * replacing their previous contents.
 */
#include "core/FuncsWeb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/DataGlob.h"
#include "core/DataWeb.h"
#include "core/DateFormat.h"
#include "core/TemplateEngine.h"
#include "core/Translate.h"
#include "platform/CodePage.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr const char* kStockPhoto = "ProfilePhoto.gif";
constexpr const char* kDefaultMapService = "https://maps.google.com";
constexpr const char* kMobiImages = "/fennary/mobi/images/";

// part 0 is the year, 1 the month and 2 the day. Blank text gives that part of today's date, and a
// value outside its range throws; for example, "13" as a month gives "'13' is not a month (1 to
// 12)".
int DatePart(const std::string& text, int part)
{
    if (!platform::Trim(text).empty()) {
        static constexpr int kLow[] = {1, 1, 1}, kHigh[] = {9999, 12, 31};
        static constexpr const char* kWhat[] = {"a year (1 to 9999)", "a month (1 to 12)",
                                                "a day of the month (1 to 31)"};
        const int value = StrToInt(text);
        if (value < kLow[part] || value > kHigh[part])
            throw platform::EConvertError("'" + text + "' is not " + kWhat[part]);
        return value;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    platform::DecodeDate(platform::Now(), year, month, day);
    return part == 0 ? year : part == 1 ? month : day;
}

// Characters first..first+count-1 (1-based) of text, as much of them as there is.
std::string Copy(const std::string& text, std::size_t first, std::size_t count)
{
    // first is 1-based. A start past the end, or a first of 0 (which wraps around as unsigned),
    // gives an empty string; for example, Copy("abcdef", 5, 4) gives "ef".
    return first - 1 < text.size() ? text.substr(first - 1, count) : std::string();
}

std::string FieldText(db::TQuery& query, const char* column)
{
    return platform::Trim(query.FieldByName(column).AsString());
}

// A text of the address as a query value: in the ANSI code page, form-encoded.
std::string MapEncode(const std::string& text) { return platform::FormQueryValue(platform::Utf8ToAnsi(text)); }

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One path component: no separators, not "." or "..", not blank, no control characters.
bool IsPlainName(const std::string& name) { return IsSiteFolderName(name); }

// The lookup lists whose values the contact pages offer as script arrays: (table, column).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLookupLists = {{
    {"CITIES", "CITY"},
    {"STATES", "STATE"},
    {"COUNTRIES", "COUNTRY"},
    {"MR_MS", "MR_MS"},
    {"TITLE", "TITLE"},
    {"IDSTATUS", "IDSTATUS"},
    {"DEPARTMENT", "DEPARTMENT"},
    {"DIVISION", "DIVISION"},
}};

// The related-record tables of a contact on the mobile pages: (table word, table, label).
struct TMobiType {
    // word is matched without regard to case in GetMobiCount, table is placed into the SQL text,
    // and label is translated for the count.
    std::string_view word;
    std::string_view table;
    std::string_view label;
};
// The order sets the grid of GetMobiAddLinks: pairs Events|TaskPad, Notes|Calls and Issues|Oppor,
// then Email alone.
constexpr std::array<TMobiType, 7> kMobiTypes = {{
    {"Events", "EVENTS", "Events"},
    {"TaskPad", "TASKPAD", "Tasks"},
    {"Notes", "NOTES", "Notes"},
    {"Calls", "CALLS", "Calls"},
    {"Issues", "ISSUES", "Issues"},
    {"Oppor", "OPPOR", "Opportunities"},
    {"Email", "EMAIL", "Email"},
}};

// The footer buttons of the mobile pages: Asp, LowImg, HiImg, TheName, Desc, key of the site module, key of the
// master module.
struct TMobiButton {
    const char* asp;
    const char* lowImg;
    const char* hiImg;
    const char* name;
    const char* desc;
    const char* siteKey;
    const char* globKey;
};
// The site and master keys differ only in letter case for four buttons, so each module looks up
// its own caption texts.
constexpr std::array<TMobiButton, 5> kMobiButtons = {{
    {"/fennary/mobi/Index.asp", "User.png", "UserHi.png", "contacts", "Contacts", "contacts", "contacts"},
    {"/fennary/mobi/Calendar/Default.asp", "Calendar.png", "CalendarHi.png", "events", "Events", "Events", "events"},
    {"/fennary/mobi/Tasks/Default.asp", "Tasks.png", "TasksHi.png", "tasks", "Tasks", "Tasks", "tasks"},
    {"/fennary/mobi/Notes/Default.asp", "Notes.png", "NotesHi.png", "notes", "Notes", "Notes", "notes"},
    {"/fennary/mobi/Calls/Default.asp", "Phone.png", "PhoneHi.png", "calls", "Calls", "Calls", "calls"},
}};

// The buttons with the module's captions (the site and the master module name them apart), read in one statement.
template <typename TModule>
std::string MobiButtons(TModule& DM, const char* TMobiButton::*key, const std::string& Language)
{
    // The member pointer key picks which column of the table is translated, and all captions come
    // from one translation call.
    std::vector<std::string> texts;
    for (const TMobiButton& button : kMobiButtons) texts.emplace_back(button.*key);
    const std::map<std::string, std::string> captions = GetTransStrings(DM, texts, Language);
    std::string out = "<table cellspacing=0 cellpadding=0 width=100%><tr><td height=3></td></tr>";
    for (const TMobiButton& button : kMobiButtons)
        out += GetButton(captions.at(button.*key), button.asp, button.lowImg, button.hiImg, button.desc, Language,
                         button.name);
    return out + "</tr></table>";
}

}  // namespace

// ---- Results and settings

std::string DoYourThing(const std::string& str) noexcept
{
    // Copying the string can throw, which is caught here and turned into "Error".
    try {
        return str;
    } catch (...) {
        return "Error";
    }
}

// The rvalue form moves the text out, so nothing is copied.
std::string DoYourThing(std::string&& str) noexcept { return std::move(str); }

std::string GetRegistryValue(const std::string& KeyName) { return platform::ReadSetting(KeyName, ""); }

std::string GetInstalledDir() { return GetRegistryValue("DataPath"); }

// ---- Dates

int StrToYear(const std::string& text) { return DatePart(text, 0); }
int StrToMonth(const std::string& text) { return DatePart(text, 1); }
int StrToDay(const std::string& text) { return DatePart(text, 2); }

// The fields are read from fixed 1-based positions: year 1-4, month 6-7, day 9-10, hour 12-13 and
// minute 15-16. The separator characters between them are skipped and seconds are always zero.
platform::TDateTime ExtractMyDate(const std::string& TheStr)
{
    const int year = StrToInt(Copy(TheStr, 1, 4));
    const int month = StrToInt(Copy(TheStr, 6, 2));
    const int day = StrToInt(Copy(TheStr, 9, 2));
    const int hour = StrToInt(Copy(TheStr, 12, 2));
    const int minute = StrToInt(Copy(TheStr, 15, 2));
    return platform::EncodeDateTime(year, month, day, hour, minute, 0, 0);
}

// days is today minus the date, so past dates are positive. For example, 3 gives "Last 7 days", -3
// gives "Next 7 days", and 10000000 falls through to "Unknown dates".
std::string DateRelativeLabel(long long days)
{
    if (days == 0) return "Today";
    if (days == 1) return "Yesterday";
    if (days >= 2 && days <= 6) return "Last 7 days";
    if (days >= 7 && days <= 13) return "Last 14 days";
    if (days >= 14 && days <= 9999999) return "Older than 14 days";
    if (days == -1) return "Tomorrow";
    if (days >= -6 && days <= -2) return "Next 7 days";
    if (days >= -13 && days <= -7) return "Next 14 days";
    if (days >= -9999999 && days <= -14) return "Future";
    return "Unknown dates";
}

std::string DateRelativeOf(platform::TDateTime TheDate)
{
    long long days = 10000000;  // a value no group holds: "Unknown dates"
    try {
        // DateOf drops the time, so any time of today gives 0 and any time yesterday gives 1.
        days = std::llround(platform::Date() - platform::DateOf(TheDate));
    } catch (const platform::EConvertError&) {
        // not a date of the calendar (NaN, beyond the year 9999): unknown
    }
    return DateRelativeLabel(days);
}

std::string GetDateRelative(TDM& DM, const std::string& Language, platform::TDateTime TheDate)
{
    return GetTransString(DM, DateRelativeOf(TheDate), Language);
}

void TRelativeDates::Read(const std::vector<platform::TDateTime>& dates)
{
    std::vector<std::string> labels;
    for (const platform::TDateTime date : dates) labels.push_back(DateRelativeOf(date));
    // The labels are made unique and ordered by their text, not by how far away their dates are.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    m_labels.Read(labels);
}

std::string FormatCompleteDate(TDM& DM, platform::TDateTime MyDateTime)
{
    // Day and month names come from the data module's regional settings, not from the server's
    // defaults.
    return FormatLocalDateTime(DM.Regional, "ddd, mmm d, yyyy, \" \" hh:mm AM/PM", MyDateTime);
}

std::string FormatCompleteDayOnly(TDM& DM, platform::TDateTime MyDateTime)
{
    return FormatLocalDateTime(DM.Regional, "ddd, mmm d, yyyy", MyDateTime);
}

// ---- Texts

std::string StripCRLF(const std::vector<std::string>& list)
{
    // Sized first: a page is many lines, and a string grown line by line is copied again and again.
    std::size_t size = 0;
    // Each line counts two more characters for the CRLF that follows it, including the last line.
    for (const std::string& line : list) size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (const std::string& line : list) {
        out += line;
        out += kCRLF;
    }
    return out;
}

std::string StripFromTo(const std::string& str)
{
    std::string text = platform::Trim(str);
    // The search starts at the second character, so a text that begins with "<" is kept whole and
    // escaped instead of being cut to nothing.
    const std::size_t angle = text.find('<', 1);
    // For example, the input "A, B" <c> is cut to "A, B" with its quotes; the quotes are then
    // dropped and the comma becomes a blank, giving "A  B".
    if (!text.empty() && angle != std::string::npos) text = platform::Trim(text.substr(0, angle));
    std::string out;
    for (const char c : text) {
        if (c == '"') continue;
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == ',')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string StripNameForEmail(const std::string& str)
{
    std::string text = str;
    auto replaceFirst = [&text](std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    // Only the first occurrence of each of these three texts is replaced.
    replaceFirst("<br>", "");
    replaceFirst("&lt;", "<");
    replaceFirst("&gt;", ">");
    const std::size_t angle = text.find('<');
    // Everything up to and including the first "<" is dropped; for example, "A &lt;c&gt;<br>"
    // becomes "A <c>" and then "c".
    if (angle != std::string::npos) text = text.substr(angle + 1);
    std::string out;
    for (const char c : text)
        if (c != '>' && c != '"') out += c;
    return out;
}

// For example, 135 minutes gives "2h15m".
std::string MinToHrMin(long long Mins) { return std::to_string(Mins / 60) + "h" + std::to_string(Mins % 60) + "m"; }

std::string GetSafe(const std::string& str)
{
    std::string out;
    out.reserve(str.size());
    for (std::size_t i = 0; i < str.size(); ++i) {
        const char c = str[i];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r':
            out += "<br>";
            if (i + 1 < str.size() && str[i + 1] == '\n') ++i;
            break;
        case '\n': out += "\\n"; break;
        // Only a slash that directly follows "<" is escaped, which turns "</" into "<\/".
        case '/': out += (i > 0 && str[i - 1] == '<') ? "\\/" : "/"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 15];
                out += hex[c & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string SelectTrans(const std::string& transfilter)
{
    std::string out =
        R"(<b><select size="1" name="{orders_trans_type}" style="font-family: Arial; font-size: 16px; font-weight:bold">)";
    // Only "Receipt" offers a Receipt option; any text other than "Receipt" or "Invoice" shows an
    // unselected Invoice option alone.
    if (transfilter == "Receipt")
        out += R"(<option selected value="Receipt">Receipt</option>)";
    else if (transfilter == "Invoice")
        out += "<option selected>Invoice</option>";
    else
        out += "<option>Invoice</option>";
    return out + "</select></font></b>";
}

// ---- Files

bool MyFileFilter(const fs::directory_entry& entry) { return MyFilter(entry); }

void LoadFilesIntoList(const std::string& Dir, std::vector<std::string>& list)
{
    std::string dir = Dir;
    // Only one trailing "/" is removed before the checks.
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    // A blank or missing folder leaves the list untouched; files are appended to the list, never
    // cleared from it.
    if (platform::Trim(dir).empty()) return;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    // Iteration stops quietly at the first error, and the order of the entries is whatever the
    // directory iterator gives.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (MyFileFilter(*it)) list.push_back(it->path().string());
}

void LoadFiles(const std::string& Dir, std::vector<std::string>& list) { LoadFilesIntoList(Dir, list); }

std::string GetPhotoFilename(const std::string& Folder)
{
    std::vector<std::string> files;
    LoadFilesIntoList(Folder, files);
    if (files.empty()) return kStockPhoto;
    std::size_t chosen = 0;
    std::error_code ec;
    // The newest file by last write time is kept, and on a tie the earlier-listed file stays
    // chosen because the test is strictly greater.
    fs::file_time_type chosenTime = fs::last_write_time(files[0], ec);
    for (std::size_t i = 1; i < files.size(); ++i) {
        const fs::file_time_type time = fs::last_write_time(files[i], ec);
        if (!ec && time > chosenTime) {
            chosen = i;
            chosenTime = time;
        }
    }
    // Every other file in the folder is deleted, so the folder ends with the returned photo alone.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i == chosen) continue;
        std::error_code ignored;  // a file that cannot be deleted stays
        fs::remove(files[i], ignored);
    }
    // Only the file name is returned, without its folder.
    return fs::path(files[chosen]).filename().string();
}

std::string RecordFolder(const std::string& root, const std::string& folder, const std::string& key)
{
    // A key such as "../x" or one holding a separator is rejected before any path is built.
    if (!IsPlainName(key)) throw platform::EPathError("'" + key + "' is not a record key");
    return platform::ResolvePath(root, folder + "/" + key);
}

std::string LoadEmailFile(TDM& DM, const std::string& UserID)
{
    const std::string site = DM.SiteFolder();
    if (site.empty() || !IsPlainName(UserID)) return {};
    const std::string folder = platform::ResolvePath(site, "EMail/Attach/" + UserID);
    // mimefiletext.asp is tried first; the first one that exists as a regular file is read whole.
    for (const char* name : {"mimefiletext.asp", "mimefile.asp"}) {
        const std::string file = platform::ResolveFilePath(folder, name);
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return ReadWholeFile(file);
    }
    return {};
}

// ---- The contact of TableCustomer

std::string GetCustomerDetails(TDM& DM)
{
    // Reads the current row without moving it. For example, MR_MS "Dr", a blank NAME and SURNAME
    // "B" give "Dr B", with single blanks between the parts.
    db::TQuery& contact = DM.TableCustomer;
    if (!HasCurrentRow(contact)) return {};
    std::string text = FieldText(contact, "MR_MS");
    if (!text.empty()) text += ' ';
    text = platform::Trim(text + FieldText(contact, "NAME"));
    if (!text.empty()) text += ' ';
    return platform::Trim(text + FieldText(contact, "SURNAME"));
}

std::string GetMapLinkFinal(TDM& DM, const std::string& Unique_id)
{
    db::TQuery& contact = DM.CheckTableOpen(DM.TableCustomer);
    const bool onIt = HasCurrentRow(contact) && contact.FieldByName("UNIQUE_ID").AsString() == Unique_id;
    // When the table is not on the contact, Locate moves TableCustomer to it, and callers see that
    // new position afterwards. A key that is not found gives "".
    if (!onIt && !contact.Locate("UNIQUE_ID", Unique_id)) return {};
    std::string address;
    for (const char* column : {"ADDR1", "ADDR2", "CITY", "STATE", "COUNTRY"}) {
        // A comma goes before every column except ADDR1, so the address always has five parts,
        // such as "a1,,city,,country" when some are blank.
        if (!address.empty() || column != std::string_view("ADDR1")) address += ',';
        address += FieldText(contact, column);
    }
    // Trailing slashes are removed so the joined URL has exactly one "/" before "maps".
    std::string service = platform::Trim(platform::ReadSetting("MapServiceURL", kDefaultMapService));
    while (!service.empty() && service.back() == '/') service.pop_back();
    return service + "/maps?output=embed&daddr=" + MapEncode(address);
}

std::string GetMap(TDM& DM, const std::string& Prefix)
{
    db::TQuery& contact = DM.TableCustomer;
    const bool hasRow = HasCurrentRow(contact);
    std::string text = Prefix;
    bool first = true;
    // Unlike GetMapLinkFinal, ADDR3 is included here. Without a current row only the commas follow
    // Prefix, and the final replacement shortens those runs.
    for (const char* column : {"ADDR1", "ADDR2", "ADDR3", "CITY", "STATE", "COUNTRY"}) {
        if (!first) text += ',';
        first = false;
        if (hasRow) text += MapEncode(FieldText(contact, column));
    }
    return platform::ReplaceAll(std::move(text), ",,", ",");
}

std::string GetMobPhone(TDM& DM, const std::string& PhoneField)
{
    db::TQuery& contact = DM.TableCustomer;
    if (!HasCurrentRow(contact)) return {};
    const std::string stored = contact.FieldByName(PhoneField).AsString();
    std::string digits;
    // Only digits and "+" are kept for the dial target; for example, "+1 (555) 010" gives
    // "tel:+1555010", while the visible text stays the stored value, escaped.
    for (const char c : stored)
        if ((c >= '0' && c <= '9') || c == '+') digits += c;
    if (digits.empty()) return {};
    return R"(<a data-ajax="false" href="tel:)" + digits + R"(">)" + platform::HtmlText(stored) + "</a>";
}

// ---- Page scripts

namespace {

// "var <cities> = [ " CR, the values of the lookup list, CR "];".
std::string CitiesArray(TDM& DM, const std::string& cities, const std::string& city)
{
    // The table and column names go into the SQL text, so the pair must be one of kLookupLists
    // after trimming and upper-casing; otherwise invalid_argument is thrown.
    const std::string table = platform::UpperCase(platform::Trim(cities));
    const std::string column = platform::UpperCase(platform::Trim(city));
    bool known = false;
    for (const auto& [knownTable, knownColumn] : kLookupLists)
        known = known || (table == knownTable && column == knownColumn);
    if (!known) throw std::invalid_argument("'" + cities + "." + city + "' is not a lookup list");
    db::TQuery& query = DM.Query1;
    std::string values;
    try {
        DM.QueryOpen(query, "SELECT " + column + " MyField FROM " + table + " ORDER BY MyField");
        for (; !query.Eof(); query.Next()) {
            if (!values.empty()) values += ", ";
            // Each value is escaped for a script string, quoted, and separated from the next by ",
            // ".
            values += '"' + platform::JsString(query.FieldByName("MyField").AsString()) + '"';
        }
    } catch (...) {
        // Query1 is closed before the error is passed on, so it is not left open on a failed read.
        query.Close();
        throw;
    }
    query.Close();
    // The variable keeps the name as passed, not the upper-cased table name.
    return "var " + cities + " = [ \r" + values + "\r];";
}

}  // namespace

void InsertJSONCities(TDM& DM, const std::string& cities, const std::string& city, std::string& text,
                      const std::string& placeholder)
{
    // Without the placeholder in the text, no query runs at all.
    if (placeholder.empty() || text.find(placeholder) == std::string::npos) return;
    text = platform::ReplaceAll(std::move(text), placeholder, CitiesArray(DM, cities, city));
}

void InsertJSONCities(TDM& DM, const std::string& cities, const std::string& city, std::vector<std::string>& MyList,
                      const std::string& placeholder)
{
    std::string array;
    bool read = false;
    for (std::string& line : MyList) {
        if (placeholder.empty() || line.find(placeholder) == std::string::npos) continue;
        // The array is read at most once, and only when some line holds the placeholder.
        if (!read) {
            array = CitiesArray(DM, cities, city);
            read = true;
        }
        line = platform::ReplaceAll(std::move(line), placeholder, array);
    }
}

std::string GetTransErrorMsg(TDM& DM, const std::string& Language)
{
    // Script strings of a template: the translations keep their braces and letters through the template's passes.
    static constexpr std::array<std::pair<const char*, const char*>, 11> kMessages = {{
        {"required", "This field is required"},
        {"remote", "Please fix this field"},
        {"email", "Please enter a valid email address"},
        {"url", "Please enter a valid URL"},
        {"date", "Please enter a valid date"},
        {"dateISO", "Please enter a valid date (ISO)"},
        {"number", "Please enter a valid number"},
        {"digits", "Please enter only digits"},
        {"creditcard", "Please enter a valid credit card number"},
        {"equalTo", "Please enter the same value again"},
        {"accept", "Please enter a value with a valid extension"},
    }};
    static constexpr const char* kParts[] = {"Please enter no more than",
                                             "characters",
                                             "Please enter at least",
                                             "Please enter a value between",
                                             "and",
                                             "characters long",
                                             "Please enter a value less than or equal to",
                                             "Please enter a value greater than or equal to"};
    // The parts come first, then the messages, and all of them are read in one translation pass
    // before any Of call.
    std::vector<std::string> texts(std::begin(kParts), std::end(kParts));
    for (const auto& [key, english] : kMessages) texts.emplace_back(english);
    TTranslations translations(DM, Language);
    translations.Read(texts);
    auto T = [&](const char* english) { return InertJsString(translations.Of(english)); };
    const std::string crlf(kCRLF);
    const std::string first = "\u00DC";   // {0}
    const std::string second = "\u00DD";  // {1}
    // Every entry ends with a comma except the last one, "min", which closes the object.
    auto format = [&](const char* key, const std::string& message, bool last) {
        return std::string(key) + ": jQuery.validator.format(\"" + message + "\")" + (last ? "" : ",") + crlf;
    };
    std::string out = "jQuery.extend(jQuery.validator.messages, {" + crlf;
    for (const auto& [key, english] : kMessages) out += std::string(key) + ": \"" + T(english) + "\"," + crlf;
    out += format("maxlength", T("Please enter no more than") + " " + first + " " + T("characters"), false);
    out += format("minlength", T("Please enter at least") + " " + first + " " + T("characters"), false);
    out += format("rangelength",
                  T("Please enter a value between") + " " + first + " " + T("and") + " " + second + " " +
                      T("characters long"),
                  false);
    out += format("range", T("Please enter a value between") + " " + first + " " + T("and") + " " + second, false);
    out += format("max", T("Please enter a value less than or equal to") + " " + first, false);
    out += format("min", T("Please enter a value greater than or equal to") + " " + first, true);
    return out + "});" + crlf;
}

// ---- Mobile pages

std::string GetButton(const std::string& Caption, const std::string& Asp, const std::string& LowImg,
                      const std::string& HiImg, const std::string& Desc, const std::string& Language,
                      const std::string& TheName)
{
    const std::string images = kMobiImages;
    // The mouse-over swaps the image named TheName to HiImg and back to LowImg; the alt text is
    // the escaped Desc and the title the escaped Caption.
    return R"(<td align=center height=24><a data-ajax="false" class=mOverPhone href=")" + Asp +
           R"(" onmouseover="document.)" + TheName + ".src='" + images + HiImg + R"('" onmouseout ="document.)" +
           TheName + ".src='" + images + LowImg + R"('">)" + "<img name=" + TheName + R"(  src=")" + images + LowImg +
           R"(" alt=")" + EscapeTemplateValue(Desc) + R"(" border="0"  hspace="2" title=")" +
           EscapeTemplateValue(Caption) + R"(">)" + "</a>&nbsp;</td>";
}

std::string GetMobiButtons(TDM& DM, const std::string& Language)
{
    return MobiButtons(DM, &TMobiButton::siteKey, Language);
}

std::string GetMobiButtonsGlob(TDMGlob& DM, const std::string& Language)
{
    return MobiButtons(DM, &TMobiButton::globKey, Language);
}

std::string GetMobiCount(TDM& DM, db::TQuery& Table, const std::string& TheType, const std::string& Unique_id,
                         const std::string& Language)
{
    const TMobiType* type = nullptr;
    // TheType is trimmed and compared without regard to case; a word that is not in kMobiTypes
    // throws before any SQL is built.
    for (const TMobiType& known : kMobiTypes)
        if (platform::SameText(known.word, platform::Trim(TheType))) type = &known;
    if (type == nullptr) throw std::invalid_argument("'" + TheType + "' is not a related-record table");
    // The table name comes from kMobiTypes, never from TheType, so only the listed table names
    // reach the SQL text.
    DM.QueryOpen(Table, "SELECT * FROM " + std::string(type->table) + " WHERE UNIQUE_ID = ?", {Unique_id});
    long long count = 0;
    // Rows are counted by walking Table to its end, which leaves the query open at Eof; for
    // example, three TASKPAD rows give "3" followed by the translation of "Tasks".
    for (; !Table.Eof(); Table.Next()) ++count;
    return std::to_string(count) + " " + GetTransString(DM, std::string(type->label), Language);
}

std::string GetMobiAddLinks(TDM& DM, const std::string& Unique_id, const std::string& Language)
{
    std::string out;
    for (std::size_t i = 0; i < kMobiTypes.size(); ++i) {
        const std::string word(kMobiTypes[i].word);
        // Even indexes open a fieldset, and odd ones or the last entry close it, so Email at index
        // 6 gets a fieldset of its own.
        const bool left = i % 2 == 0;
        if (left) out += R"(<fieldset class="ui-grid-a">)";
        out += left ? R"(<div class="ui-block-a"><a data-ajax="false" href=")"
                    : R"(<div class="ui-block-b"><a data-ajax="false" href=")";
        // Every type except Email is counted through TableEvents, so that query ends holding the
        // rows of the last type read, Oppor.
        db::TQuery& table = word == "Email" ? DM.TableEmail : DM.TableEvents;
        out += GetMobiLink(word, Unique_id) + R"(" data-role="button"  data-inline="false" data-mini="true">)" +
               InertMarkup(platform::HtmlText(GetMobiCount(DM, table, word, Unique_id, Language))) + "</a></div>";
        if (!left || i + 1 == kMobiTypes.size()) out += "</fieldset>";
    }
    return out;
}

std::string GetMobiLink(const std::string& TheType, const std::string& Unique_id)
{
    // Both values are URL-encoded as components, so a key holding "&" or "=" cannot split the
    // query string.
    return "./SearchTableResults.asp?unique_id=" + platform::UrlComponent(Unique_id) +
           "&TheType=" + platform::UrlComponent(TheType);
}

}  // namespace core
