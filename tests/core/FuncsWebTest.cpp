/*
 * Tests the web helpers that work without a site database. These cover escaping text for HTML,
 * script strings and URLs; reading and labelling dates; formatting dates with locale names; and
 * the file, folder and registry helpers. Each test calls the helpers directly and compares their
 * output with fixed expectations. FixedClock pins the current time for tests that read it, and
 * TTempDir gives them throwaway folders. The registry test points the registry at a temporary file
 * through the TESSALY_REGISTRY environment variable and unsets it at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/DataWeb.h"
#include "core/DateFormat.h"
#include "core/FuncsWeb.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::EncodeDateTime;

// The clock stands still at 2024-03-01 15:30 for the test.
class FixedClock {
public:
    FixedClock()
    {
        platform::SetNowForTests([] { return EncodeDateTime(2024, 3, 1, 15, 30, 0, 0); });
    }
    // Restoring the real clock in the destructor means a test that leaves early does not pass the
    // fixed time on.
    ~FixedClock() { platform::ResetNow(); }
};

TEST(FuncsWeb, DoYourThingAndTheRegistryValues)
{
    // For these inputs the text comes back unchanged, markup included.
    EXPECT_EQ(core::DoYourThing("<b>x</b>"), "<b>x</b>");
    EXPECT_EQ(core::DoYourThing(""), "");

    // The registry is read from the file named by TESSALY_REGISTRY, here one in the temporary
    // folder that does not exist yet.
    testutil::TTempDir dir;
    ::setenv("TESSALY_REGISTRY", dir.File("registry.ini").c_str(), 1);
    EXPECT_EQ(core::GetInstalledDir(), "");  // no file: empty, and nothing is created
    EXPECT_FALSE(fs::exists(dir.File("registry.ini")));
    platform::RegWriteString(platform::kControlKey, "DataPath", "/srv/tessaly");
    platform::RegWriteString(platform::kControlKey, "Other", "x y");
    EXPECT_EQ(core::GetInstalledDir(), "/srv/tessaly");  // as stored, no "/" added
    // Value names are matched without regard to case: "other" reads the value stored as Other.
    EXPECT_EQ(core::GetRegistryValue("other"), "x y");
    EXPECT_EQ(core::GetRegistryValue("Missing"), "");
    // AddBackSlash appends "/" to the stored path.
    EXPECT_EQ(core::AddBackSlash(core::GetInstalledDir()), "/srv/tessaly/");
    ::unsetenv("TESSALY_REGISTRY");
}

TEST(FuncsWeb, DatePartsReadTheTextOrToday)
{
    // With the fixed clock, blank or whitespace-only text gives the matching part of today,
    // 2024-03-01.
    FixedClock clock;
    EXPECT_EQ(core::StrToYear(""), 2024);
    EXPECT_EQ(core::StrToMonth("  "), 3);
    EXPECT_EQ(core::StrToDay("\t"), 1);
    // Blanks around the number and one leading plus sign are accepted.
    EXPECT_EQ(core::StrToYear(" 1999 "), 1999);
    EXPECT_EQ(core::StrToMonth("+12"), 12);
    EXPECT_EQ(core::StrToDay(" 31 "), 31);
    // Letters, a fraction, two signs, a number too long for an int and hex notation all throw
    // EConvertError.
    for (const char* bad : {"2x24", "1.5", "+-5", "99999999999", "0x10", "twelve"}) {
        EXPECT_THROW(core::StrToYear(bad), platform::EConvertError) << bad;
        EXPECT_THROW(core::StrToDay(bad), platform::EConvertError) << bad;
    }
    // A number outside the part's range is refused, saying what the part takes (the call names its parameter).
    const struct {
        // Each entry pairs a parser with a text outside its range and the exact message expected.
        int (*part)(const std::string&);
        const char* text;
        const char* message;
    } outside[] = {{core::StrToDay, "-3", "'-3' is not a day of the month (1 to 31)"},
                   {core::StrToDay, "32", "'32' is not a day of the month (1 to 31)"},
                   {core::StrToMonth, "13", "'13' is not a month (1 to 12)"},
                   {core::StrToMonth, "0", "'0' is not a month (1 to 12)"},
                   {core::StrToYear, "10000", "'10000' is not a year (1 to 9999)"}};
    // ADD_FAILURE marks a case that returned instead of throwing; the message is compared in full.
    for (const auto& c : outside) {
        try {
            c.part(c.text);
            ADD_FAILURE() << c.text;
        } catch (const platform::EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FuncsWeb, ExtractMyDateReadsFixedColumns)
{
    const struct {
        const char* text;
        platform::TDateTime value;
    } good[] = {
        {"2024-02-29 13:45", EncodeDateTime(2024, 2, 29, 13, 45, 0, 0)},  // leap day
        {"2023-12-31 23:59", EncodeDateTime(2023, 12, 31, 23, 59, 0, 0)},
        {"2000-01-01 00:00:59", EncodeDateTime(2000, 1, 1, 0, 0, 0, 0)},  // seconds are not read
        {"2024/04/30T07.05", EncodeDateTime(2024, 4, 30, 7, 5, 0, 0)},    // the separators are not read
    };
    // Only the digits at the fixed positions of yyyy-mm-dd hh:nn are read, which is why other
    // separators and trailing seconds change nothing.
    for (const auto& c : good) EXPECT_EQ(core::ExtractMyDate(c.text), c.value) << c.text;
    // These are rejected: impossible dates such as 2023-02-29 and 2024-04-31, month 0 or 13, hour
    // 24, minute 60, text too short to hold the time, letters in the year, and unpadded numbers
    // that shift the columns.
    for (const char* bad : {"", "2023-02-29 10:00", "2024-04-31 10:00", "2024-13-01 00:00", "2024-00-10 00:00",
                            "2024-01-01 24:00", "2024-01-01 12:60", "2024-01-01", "abcd-01-01 00:00", "2024-1-1 1:1"})
        EXPECT_THROW(core::ExtractMyDate(bad), platform::EConvertError) << bad;
}

TEST(FuncsWeb, RelativeDateLabelsByDays)
{
    // Positive days lie in the past and negative days in the future. Each label covers a range: 2
    // to 6 is Last 7 days, 7 to 13 is Last 14 days, and from 10000000 days either way the label is
    // Unknown dates.
    const struct {
        long long days;
        const char* label;
    } cases[] = {
        {0, "Today"},
        {1, "Yesterday"},
        {2, "Last 7 days"},
        {6, "Last 7 days"},
        {7, "Last 14 days"},
        {13, "Last 14 days"},
        {14, "Older than 14 days"},
        {9999999, "Older than 14 days"},
        {10000000, "Unknown dates"},
        {-1, "Tomorrow"},
        {-2, "Next 7 days"},
        {-6, "Next 7 days"},
        {-7, "Next 14 days"},
        {-13, "Next 14 days"},
        {-14, "Future"},
        {-9999999, "Future"},
        {-10000000, "Unknown dates"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::DateRelativeLabel(c.days), c.label) << c.days;
}

TEST(FuncsWeb, CompleteDatesInTheNamesOfTheLocale)
{
    core::TDM dm;
    dm.Regional.SetMyLocaleID(1033);
    const struct {
        platform::TDateTime value;
        const char* complete;
        const char* dayOnly;
    } english[] = {
        {EncodeDateTime(2024, 3, 5, 15, 4, 0, 0), "Tue, Mar 5, 2024,   03:04 PM", "Tue, Mar 5, 2024"},
        {EncodeDateTime(2024, 2, 29, 0, 0, 0, 0), "Thu, Feb 29, 2024,   12:00 AM", "Thu, Feb 29, 2024"},
        {EncodeDateTime(1999, 12, 31, 12, 59, 0, 0), "Fri, Dec 31, 1999,   12:59 PM", "Fri, Dec 31, 1999"},
    };
    // The complete form is short day, short month, day and year, then three spaces and a 12-hour
    // time with a two-digit hour and AM or PM; midnight reads 12:00 AM.
    for (const auto& c : english) {
        EXPECT_EQ(core::FormatCompleteDate(dm, c.value), c.complete);
        EXPECT_EQ(core::FormatCompleteDayOnly(dm, c.value), c.dayOnly);
    }
    // For locale 1031 the expectation is built from the locale's own name lists. For Tuesday
    // 2024-03-05 that is index 1 of the short day names and index 2 of the short month names.
    dm.Regional.SetMyLocaleID(1031);
    EXPECT_EQ(core::FormatCompleteDayOnly(dm, EncodeDateTime(2024, 3, 5, 0, 0, 0, 0)),
              dm.Regional.ShortDayNames()[1] + ", " + dm.Regional.ShortMonthNames()[2] + " 5, 2024");
    // FormatLocalDateTime takes the full month name from the same locale.
    EXPECT_EQ(core::FormatLocalDateTime(dm.Regional, "d mmmm yyyy", EncodeDateTime(2024, 3, 5, 0, 0, 0, 0)),
              "5 März 2024");
    dm.Regional.SetMyLocaleID(0x7FFF);  // no names: the English ones stay
    EXPECT_EQ(core::FormatCompleteDayOnly(dm, EncodeDateTime(2024, 3, 5, 0, 0, 0, 0)), "Tue, Mar 5, 2024");
}

TEST(FuncsWeb, MinToHrMin)
{
    const struct {
        long long mins;
        const char* text;
    } cases[] = {{0, "0h0m"},     {90, "1h30m"},   {45, "0h45m"}, {-90, "-1h-30m"},
                 {-30, "0h-30m"}, {1440, "24h0m"}, {61, "1h1m"}};
    // Hours and minutes are each truncated toward zero and carry their own sign, so -90 gives
    // -1h-30m and -30 gives 0h-30m. Hours do not roll over into days: 1440 gives 24h0m.
    for (const auto& c : cases) EXPECT_EQ(core::MinToHrMin(c.mins), c.text) << c.mins;
}

TEST(FuncsWeb, StripFromToKeepsTheDisplayName)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"("Bob Smith" <bob@example.com>)", "Bob Smith"},
        {"  Ann Lee   <ann@example.com> ", "Ann Lee"},
        {"<bob@example.com>", "&lt;bob@example.com&gt;"},
        {"Smith, Bob <b@example.com>", "Smith  Bob"},
        {"a > b", "a &gt; b"},
        {"", ""},
        {"plain@example.com", "plain@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::StripFromTo(c.in), c.out) << c.in;
}

TEST(FuncsWeb, StripNameForEmailKeepsTheBareAddress)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Bob Smith &lt;bob@example.com&gt;", "bob@example.com"}, {R"("Bob" <bob@example.com>)", "bob@example.com"},
        {"Bob<br>&lt;b@example.com&gt;", "b@example.com"},        {"bob@example.com", "bob@example.com"},
        {R"("quoted"@example.com>)", "quoted@example.com"},       {"", ""},
    };
    // The address is taken from between &lt; and &gt; or between < and >, even after a <br>.
    // Quotes and a stray > are dropped, and a bare address comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(core::StripNameForEmail(c.in), c.out) << c.in;
}

TEST(FuncsWeb, GetSafeGivesAValidScriptString)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\temp\new)", R"(C:\\temp\\new)"},
        {"a\r\nb", "a<br>b"},
        {"a\rb\r\r\nc", "a<br>b<br><br>c"},
        {"a\nb", "a\\nb"},
        {"</script><script>alert(1)</script>", "<\\/script><script>alert(1)<\\/script>"},
        {"tab\there", "tab\\u0009here"},
        {"ünï 中", "ünï 中"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string safe = core::GetSafe(c.in);
        EXPECT_EQ(safe, c.out) << c.in;
        EXPECT_EQ(safe.find("</"), std::string::npos);
        // Inside double quotes it is one JSON (and script) string with the text, line breaks as "<br>".
        std::string expected = c.in;
        // \r\n has to be replaced before \r; otherwise a CR LF pair would become <br> followed by
        // a line feed.
        for (const char* crlf : {"\r\n", "\r"}) {
            for (std::size_t at; (at = expected.find(crlf)) != std::string::npos;)
                expected.replace(at, std::string(crlf).size(), "<br>");
        }
        // Parsing the quoted result with nlohmann::json must give back the input, with only the CR
        // breaks turned into <br>.
        EXPECT_EQ(nlohmann::json::parse("\"" + safe + "\"").get<std::string>(), expected) << c.in;
    }
}

TEST(FuncsWeb, SelectTransAndStripCRLF)
{
    const std::string head =
        R"(<b><select size="1" name="{orders_trans_type}" style="font-family: Arial; font-size: 16px; font-weight:bold">)";
    const std::string tail = "</select></font></b>";
    // Only the exact text Receipt gives a selected Receipt option with a value, and exactly
    // Invoice marks Invoice selected. Anything else, even a difference in case or a trailing
    // space, gives an unselected Invoice option alone.
    EXPECT_EQ(core::SelectTrans("Receipt"), head + R"(<option selected value="Receipt">Receipt</option>)" + tail);
    EXPECT_EQ(core::SelectTrans("Invoice"), head + "<option selected>Invoice</option>" + tail);
    for (const char* other : {"invoice", "receipt", "", "Receipt "})
        EXPECT_EQ(core::SelectTrans(other), head + "<option>Invoice</option>" + tail) << other;

    // Every line, the last one too, is followed by \r\n; an empty list gives an empty text.
    EXPECT_EQ(core::StripCRLF({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(core::StripCRLF({}), "");
}

TEST(FuncsWeb, GetButtonAndGetMobiLink)
{
    // The two image names become /fennary/mobi/images/ paths for the mouseover and mouseout swap.
    // The last argument names the img element, and the first and fifth arguments fill title and
    // alt.
    EXPECT_EQ(core::GetButton("Contacts", "/fennary/mobi/Index.asp", "User.png", "UserHi.png", "Contacts", "English",
                              "contacts"),
              R"(<td align=center height=24><a data-ajax="false" class=mOverPhone href="/fennary/mobi/Index.asp")"
              R"( onmouseover="document.contacts.src='/fennary/mobi/images/UserHi.png'")"
              R"( onmouseout ="document.contacts.src='/fennary/mobi/images/User.png'">)"
              R"(<img name=contacts  src="/fennary/mobi/images/User.png" alt="Contacts" border="0"  hspace="2")"
              R"( title="Contacts"></a>&nbsp;</td>)");
    // Title and alt are HTML-escaped, the apostrophe as &#39;, so no markup from them comes
    // through.
    const std::string hostile = core::GetButton(R"("><script>x</script>)", "a.asp", "l", "h", "O'Neil \"", "", "n");
    EXPECT_EQ(hostile.find("<script>"), std::string::npos);
    EXPECT_NE(hostile.find(R"(title="&quot;&gt;&lt;script&gt;)"), std::string::npos);
    EXPECT_NE(hostile.find(R"(alt="O&#39;Neil &quot;")"), std::string::npos);

    // The key is percent-encoded (space as %20, = as %3D, & as %26) and the type is added after it
    // as given.
    EXPECT_EQ(core::GetMobiLink("Events", "240101120000000123"),
              "./SearchTableResults.asp?unique_id=240101120000000123&TheType=Events");
    EXPECT_EQ(core::GetMobiLink("Oppor", "1\" onclick=\"x&a=<"),
              "./SearchTableResults.asp?unique_id=1%22%20onclick%3D%22x%26a%3D%3C&TheType=Oppor");
}

TEST(FuncsWeb, FileListsHoldTheFilesOfOneFolder)
{
    testutil::TTempDir dir;
    fs::create_directories(dir.Path() / "sub");
    testutil::WriteText(dir.Path() / "a.txt", "a");
    testutil::WriteText(dir.Path() / "b.jpg", "b");
    testutil::WriteText(dir.Path() / "sub" / "c.txt", "c");
    fs::create_symlink(dir.Path() / "sub", dir.Path() / "link");  // a link counts as what it is

    std::vector<std::string> list{"kept"};
    // LoadFilesIntoList appends to what the list already holds, adding full paths of the entries
    // directly in the folder: the files and the link, but not the sub folder or the file inside
    // it. The order is not fixed, hence the sort.
    core::LoadFilesIntoList(dir.Path().string() + "/", list);
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"kept", dir.File("a.txt"), dir.File("b.jpg"), dir.File("link")}));

    std::vector<std::string> same;
    // LoadFiles finds the same three entries when the folder is written without a trailing slash.
    core::LoadFiles(dir.Path().string(), same);
    EXPECT_EQ(same.size(), 3u);
    // A blank path, a missing folder or a path to a file gives no entries.
    for (const std::string& empty : {std::string(), std::string("  "), dir.File("missing"), dir.File("a.txt")}) {
        std::vector<std::string> none;
        core::LoadFilesIntoList(empty, none);
        EXPECT_TRUE(none.empty()) << empty;
    }
}

TEST(FuncsWeb, ThePhotoFolderKeepsOnlyTheNewestFile)
{
    testutil::TTempDir dir;
    const fs::path folder = dir.Path() / "photos";
    fs::create_directories(folder / "sub");
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char* name;
        int ageMinutes;
    } files[] = {{"old.jpg", 60}, {"newest.png", 1}, {"middle.gif", 30}};
    for (const auto& f : files) {
        testutil::WriteText(folder / f.name, f.name);
        fs::last_write_time(folder / f.name, now - std::chrono::minutes(f.ageMinutes));
    }
    // GetPhotoFilename returns the name of the newest file by write time and deletes every other
    // file in the folder; subfolders are kept.
    EXPECT_EQ(core::GetPhotoFilename(folder.string()), "newest.png");
    std::vector<std::string> left;
    core::LoadFilesIntoList(folder.string(), left);
    EXPECT_EQ(left, std::vector<std::string>{(folder / "newest.png").string()});
    EXPECT_TRUE(fs::exists(folder / "sub"));  // folders stay

    // Equal dates: the first listed stays.
    testutil::TTempDir same;
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) {
        testutil::WriteText(same.Path() / name, name);
        fs::last_write_time(same.Path() / name, now);
    }
    std::vector<std::string> listed;
    // The listing is taken before the call, which removes the other two files.
    core::LoadFilesIntoList(same.Path().string(), listed);
    EXPECT_EQ(core::GetPhotoFilename(same.Path().string()), fs::path(listed.front()).filename().string());
    EXPECT_EQ(std::distance(fs::directory_iterator(same.Path()), fs::directory_iterator()), 1);

    testutil::TTempDir empty;
    // An empty or missing folder gives the default name ProfilePhoto.gif.
    EXPECT_EQ(core::GetPhotoFilename(empty.Path().string()), "ProfilePhoto.gif");
    EXPECT_EQ(core::GetPhotoFilename(empty.File("missing")), "ProfilePhoto.gif");
}

TEST(FuncsWeb, RecordFoldersStayUnderTheRoot)
{
    testutil::TTempDir dir;
    fs::create_directories(dir.Path() / "Addrbooks" / "Default" / "communications" / "123");
    // The relative path is matched against the existing folders without regard to case, so the
    // result uses the names on disk, Default and communications.
    EXPECT_EQ(core::RecordFolder(dir.Path().string(), "Addrbooks/default/Communications", "123"),
              (dir.Path() / "Addrbooks" / "Default" / "communications" / "123").string());
    // Ids that are empty or blank, are . or .., hold a slash or backslash, or hold a line feed
    // throw EPathError.
    for (const char* bad : {"", " ", "..", ".", "../x", "a/b", "a\\b", "x\n"})
        EXPECT_THROW(core::RecordFolder(dir.Path().string(), "Addrbooks/default/Communications", bad),
                     platform::EPathError)
            << bad;
}

}  // namespace
