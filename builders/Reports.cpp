/*
 * Builds a report from one SQL statement. DoQuery runs it once on the runner's Query and keeps
 * every row as cells. From those rows it writes an HTML table with translated headers and a totals
 * row, plus chart data as script arrays: series labels, x labels, the series and an axis maximum.
 * Fields chooses the series shape, either a twelve-month date series per user or values taken from
 * the first three columns. GetReportFinal runs the lead-source statement with shape "12", and
 * GetReportsFoldersFinal writes tree.js before returning the menu page that loads a tree script.
 */
#include "builders/Reports.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/DataWeb.h"
#include "core/DateFormat.h"
#include "core/FuncsWeb.h"
#include "core/Money.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "platform/Escape.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

namespace fs = std::filesystem;

// CR ends the table's own lines; CRLF ends the lines of the tree script and of the menu page.
constexpr std::string_view kCR = "\r";
constexpr std::string_view kCRLF = "\r\n";

// One value of a result row: its text, and its amount when the column is numeric.
struct TCell {
    std::string text;
    bool numeric = false;
    core::TMoney amount;
};
using TRow = std::vector<TCell>;

// Only these types get an amount and currency formatting; texts, dates and any other type are kept
// as text alone.
bool IsNumeric(db::TFieldType type)
{
    switch (type) {
    case db::TFieldType::SmallInt:
    case db::TFieldType::Integer:
    case db::TFieldType::BigInt:
    case db::TFieldType::Float:
    case db::TFieldType::Double:
    case db::TFieldType::Numeric: return true;
    default: return false;
    }
}

// A column named with a leading "NULL" is a placeholder. Its header and cells are left out of the
// table, but its values still feed the series and the totals.
bool IsFiller(const std::string& name) { return platform::StartsText("NULL", name); }

// A number of the script: "." as separator, no trailing zeros, 0 for NULL.
std::string Number(const core::TMoney& amount)
{
    // Amounts are written with four decimals and then trimmed: 12.5000 gives "12.5", 3.0000 gives
    // "3", and -0.0000 gives "-0", which is returned as "0".
    std::string text = amount.ToText(4);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// A value in the series: a number, or a script string for a text column.
std::string SeriesValue(const TCell& cell)
{
    if (cell.numeric) return Number(cell.amount);
    return "\"" + platform::JsString(cell.text) + "\"";
}

std::string Quoted(const std::string& text) { return "\"" + platform::JsString(text) + "\""; }

// For example, 3 gives 5, 7.5 gives 10, and 42.9 gives 42 + 10 = 52, because the whole units are
// truncated before the margin is added.
long long AxisMax(const core::TMoney& largest)
{
    if (largest < core::TMoney::FromInteger(5)) return 5;
    if (largest < core::TMoney::FromInteger(10)) return 10;
    return largest.Units() / core::TMoney::kScale + 10;
}

// The whole number of a cell (month, year, count of a date series).
long long WholeNumber(const TCell& cell)
{
    // A numeric cell drops its fraction; a text cell goes through StrToInt.
    if (cell.numeric) return cell.amount.Units() / core::TMoney::kScale;
    return core::StrToInt(cell.text);
}

// The date series: twelve months ending with the current one, a row of counts per user.
void DateSeries(core::TDM& DM, const std::vector<TRow>& rows, std::string& MyLabels, std::string& MyXLabels,
                std::string& Result)
{
    int year = 0;
    int month = 0;
    int day = 0;
    platform::DecodeDate(platform::Now(), year, month, day);
    // The month after the current one, a year ago.
    int firstYear = year - 1;
    int firstMonth = month + 1;
    if (firstMonth > 12) {
        firstMonth = 1;
        ++firstYear;
    }
    std::vector<std::string> users;
    std::vector<std::array<std::string, 12>> counts;
    for (const TRow& row : rows) {
        if (row.size() < 4) throw std::runtime_error("The date series needs the columns user, month, year and count");
        const long long rowMonth = WholeNumber(row[1]);
        const long long rowYear = WholeNumber(row[2]);
        if (rowYear < firstYear || (rowYear == firstYear && rowMonth < firstMonth)) continue;
        std::size_t user = 0;
        while (user < users.size() && users[user] != row[0].text) ++user;
        if (user == users.size()) {
            users.push_back(row[0].text);
            counts.emplace_back();
            counts.back().fill("0");
        }
        // This is the month's distance from firstMonth, kept non-negative. With firstMonth 4 and
        // rowMonth 2: -2 % 12 is -2, plus 12 is 10, and 10 % 12 is 10, so February is the eleventh
        // slot of an April to March window.
        const long long slot = (((rowMonth - firstMonth) % 12) + 12) % 12;
        // A later row for the same user and month replaces the earlier count. Months with no row
        // keep "0".
        counts[user][static_cast<std::size_t>(slot)] =
            row[3].numeric ? Number(row[3].amount) : platform::Trim(row[3].text);
    }
    MyLabels = "[";
    for (std::size_t i = 0; i < users.size(); ++i)
        MyLabels += (i ? "," : "") + std::string("{label: ") + Quoted(users[i]) + "}";
    MyLabels += "]";
    MyXLabels = "[";
    for (int i = 0; i < 12; ++i) {
        // The label walks forward from firstMonth. With firstMonth 4 and i = 9, m = (3 + 9) % 12 +
        // 1 = 1 and y = firstYear + 1.
        const int m = (firstMonth - 1 + i) % 12 + 1;
        const int y = firstYear + (firstMonth - 1 + i) / 12;
        MyXLabels +=
            (i ? "," : "") + Quoted(core::FormatLocalDateTime(DM.Regional, "mmm yyyy", platform::EncodeDate(y, m, 1)));
    }
    MyXLabels += "]";
    // Each user gets one bracketed list of twelve counts, joined by commas; DoQuery adds the outer
    // brackets.
    for (std::size_t user = 0; user < counts.size(); ++user) {
        Result += user ? ",[" : "[";
        for (std::size_t slot = 0; slot < 12; ++slot) Result += (slot ? "," : "") + counts[user][slot];
        Result += "]";
    }
}

// Captions for known column names; any other name is shown as it stands.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kHeaders = {{
    {"USERNAME", "User name"},
    {"MYCOUNT", "Count"},
    {"LEADSOURCE", "Lead Source"},
    {"ACTUAL", "Actual"},
    {"MYTOTAL", "Total"},
    {"STAGE", "Stage"},
    {"FORECAST", "Forecast"},
}};

// Each branch's items are padded with empty entries to a fixed eleven, and TreeScript skips those
// empty entries.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 11>>, 3> kTreeBranches = {{
    {"Sales",
     {"By Country", "By Customer", "By State", "By City", "By Month", "By Day", "By Product", "By Quantity",
      "By Serialized Items", "By Category and Supplier", ""}},
    {"Monthly Sales Activity", {"By Representative", "By Customer", "By Month", "By State", "By Country"}},
    {"Other", {"Serialized Item Sales", "Debtors Age Analysis"}},
}};

constexpr const char* kMenuPage[] = {
    "<html>",
    R"(<head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">)",
    "<script Language=JavaScript>",
    "function ReloadFrame(EFolder) {",
    R"(parent.frameEmailRightTop.location.href = "./frameEmailRightTop.asp?EMailFolder=" + EFolder;)",
    "}",
    "</script>",
    "<title></title>",
    R"(<script src="./xtree/xtree.js"></script>)",
    R"(<link type="text/css" rel="stylesheet" href="./xtree/xtree.css">)",
    "<style>",
    "\tbody { border:1px solid #8DA1B9; background:#FFFFFF; color: #000000; }",
    "\tinput { width: 120px; }",
    "</style>",
    R"(<base target="frameEmailRightTop">)",
    "</head>",
    R"(<body style="border-width:0;font-family: Arial; font-size: 11px" topmargin="0" leftmargin="3" rightmargin="0" bottommargin="0">)",
    R"(<script src="./xtree/tree.js"></script>)",
    "</body>",
    "</html>",
};

std::string TreeScript()
{
    std::string out;
    auto line = [&out](const std::string& text) {
        out += text;
        out += kCRLF;
    };
    line("if (document.getElementById) {");
    line("var tree = new WebFXTree('Reports');");
    line("tree.setBehavior('classic');");
    // Branches get the script variables a, b and c in order, one letter each.
    char variable = 'a';
    for (const auto& [branch, items] : kTreeBranches) {
        const std::string name(1, variable++);
        line("var " + name + " = new WebFXTreeItem(\"" + std::string(branch) + "\");");
        line("tree.add(" + name + ");");
        for (std::string_view item : items)
            if (!item.empty()) line(name + ".add(new WebFXTreeItem(\"" + std::string(item) + "\"));");
    }
    line("document.write(tree);");
    line("}");
    return out;
}

const pageengine::TBuilderRegistration kGetReport("GetReport", [](pageengine::TCall& call) {
    return GetReportFinal(call.DM(), call.Arg("UserID"), call.Arg("Language"));
});

const pageengine::TBuilderRegistration kGetReportsMenu("GetReportsMenu", [](pageengine::TCall& call) {
    return GetReportsFoldersFinal(call.DM());
});

}  // namespace

// The match is exact and case-sensitive.
std::string TfrmReports::GetHeader(const std::string& FieldName)
{
    for (const auto& [name, caption] : kHeaders)
        if (FieldName == name) return std::string(caption);
    return FieldName;
}

void TfrmReports::DoQuery(core::TDM& DM, const std::string& /*DataFolder*/, const std::string& QueryText,
                          const std::string& /*userid*/, const std::string& Fields, std::string& MyLabels,
                          std::string& MyXLabels, std::string& MyTable, long long& MyMax,
                          const std::string& /*MyCurrency*/, const std::string& Language, std::string& Result)
{
    // The caller must point Query at an open-able query first; GetReportFinal uses DM.Query1.
    if (Query == nullptr) throw std::logic_error("The report runner has no query");
    MyTable.clear();
    Result.clear();
    MyLabels.clear();
    MyXLabels.clear();
    m_fieldNames.clear();

    // One run of the statement; the series reads the rows kept from it.
    db::TQuery& query = *Query;
    std::vector<TRow> rows;
    // The whole statement text is upper-cased before it runs, quoted literals included.
    DM.QueryOpen(query, platform::UpperCase(QueryText));
    try {
        for (std::size_t i = 0; i < query.FieldCount(); ++i) m_fieldNames.push_back(query.Field(i).Name());
        // The series, the totals and the total row all read columns 1 and 2. A date series also
        // needs column 3, which DateSeries checks for itself.
        if (m_fieldNames.size() < 3) throw std::runtime_error("A report statement needs three columns");
        for (; !query.Eof(); query.Next()) {
            TRow row(m_fieldNames.size());
            for (std::size_t i = 0; i < row.size(); ++i) {
                const db::TField& field = query.Field(i);
                row[i].numeric = IsNumeric(field.DataType());
                // A NULL keeps an empty text and the default amount but still carries its numeric
                // flag, so the series writes it through Number.
                if (field.IsNull()) continue;
                row[i].text = field.AsString();
                if (row[i].numeric) row[i].amount = core::TMoney::FromField(field);
            }
            rows.push_back(std::move(row));
        }
    } catch (...) {
        // The shared query is closed before the error is passed on, so it is not left open.
        query.Close();
        throw;
    }
    query.Close();

    const core::TCurrencyFormat currency = core::TCurrencyFormat::ForLocale(DM.Regional.GetMyLocaleID());
    // The page's captions, read in one statement: the column headers (those of filler columns are not shown) and
    // the table's own.
    core::TTranslations ownCaptions(DM, Language);
    // A runner with its own Captions uses and fills them; otherwise a local set for Language
    // serves this call only.
    core::TTranslations& captions = Captions != nullptr ? *Captions : ownCaptions;
    {
        std::vector<std::string> texts = {"Details", "Total"};
        // Column captions are asked for only when there are rows, because headers are written only
        // above the first row.
        if (!rows.empty()) {
            texts.push_back(GetHeader(m_fieldNames[0]));
            for (std::size_t c = 1; c < m_fieldNames.size(); ++c)
                if (!IsFiller(m_fieldNames[c])) texts.push_back(GetHeader(m_fieldNames[c]));
        }
        captions.Read(texts);
    }
    auto T = [&](const std::string& text) { return platform::HtmlText(captions.Of(text)); };
    // Only numeric cells of columns 1 to 3 get the locale's currency format. Later columns and
    // text cells are shown as their text.
    auto cellValue = [&](const TCell& cell, std::size_t column) {
        if (column >= 1 && column <= 3 && cell.numeric)
            return platform::HtmlText(core::FormatMe(currency, cell.amount));
        return platform::HtmlText(cell.text);
    };

    MyTable = "<table class=tableData width=300><tr><td height=14></td></tr>\r<tr><td class=colTitle colspan=3>" +
              T("Details") + "</td></tr>" + "<tr><td height=14></td></tr>" + std::string(kCR);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r == 0) {
            MyTable += "<tr class=rowTR><td class=colTH>" + T(GetHeader(m_fieldNames[0])) + "</td>";
            for (std::size_t c = 1; c < m_fieldNames.size(); ++c)
                if (!IsFiller(m_fieldNames[c]))
                    MyTable += "<td class=colTH align=right>" + T(GetHeader(m_fieldNames[c])) + "</td>";
            MyTable += "</tr>";
        }
        MyTable += "<tr><td class=colTD>" + platform::HtmlText(rows[r][0].text) + "</td>";
        for (std::size_t c = 1; c < m_fieldNames.size(); ++c)
            if (!IsFiller(m_fieldNames[c]))
                MyTable += "<td class=colTD align=right>" + cellValue(rows[r][c], c) + "</td>";
        MyTable += "</tr>";
    }

    core::TMoney total1;
    core::TMoney total2;
    core::TMoney largest;
    if (Fields == "DateSeries") {
        DateSeries(DM, rows, MyLabels, MyXLabels, Result);
        // DateSeries has already thrown if a row has fewer than four columns. Both totals sum
        // column 3 over all rows, including rows outside the twelve-month window, and the largest
        // value is also taken from column 3.
        for (const TRow& row : rows) {
            if (!row[3].numeric) continue;
            total1 += row[3].amount;
            total2 += row[3].amount;
            if (row[3].amount > largest) largest = row[3].amount;
        }
    } else {
        MyXLabels = "[";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const TRow& row = rows[r];
            MyXLabels += (r ? "," : "") + Quoted(row[0].text);
            std::string element;
            // Each digit names a column counted from 1: "2" takes column index 1 alone, and "13"
            // pairs column 0's text with column index 2. Any other Fields value, empty included,
            // gives triples of columns 0, 1 and 2.
            if (Fields == "2")
                element = SeriesValue(row[1]);
            else if (Fields == "3")
                element = SeriesValue(row[2]);
            else if (Fields == "12")
                element = "[" + Quoted(row[0].text) + "," + SeriesValue(row[1]) + "]";
            else if (Fields == "13")
                element = "[" + Quoted(row[0].text) + "," + SeriesValue(row[2]) + "]";
            else if (Fields == "23")
                element = "[" + SeriesValue(row[1]) + "," + SeriesValue(row[2]) + "]";
            else
                element = "[" + Quoted(row[0].text) + "," + SeriesValue(row[1]) + "," + SeriesValue(row[2]) + "]";
            Result += (r ? "," : "") + element;
            if (row[1].numeric) {
                total1 += row[1].amount;
                // The axis maximum follows column 1 only; column 2 adds only to the second total.
                if (row[1].amount > largest) largest = row[1].amount;
            }
            if (row[2].numeric) total2 += row[2].amount;
        }
        MyXLabels += "]";
    }
    // With shape "12" and rows A = 3 and B = 5, the series is [["A",3],["B",5]].
    Result = "[" + Result + "]";
    MyMax = AxisMax(largest);

    MyTable += "<tr><tr><td class=colTD><b>" + T("Total") + "</b></td><td class=colTD align=right><b>" +
               platform::HtmlText(core::FormatMe(currency, total1)) + "</b></td>";
    // The second total is shown only when column 2 is not a filler, matching that column's cells
    // above.
    if (!IsFiller(m_fieldNames[2]))
        MyTable +=
            "<td class=colTD align=right><b>" + platform::HtmlText(core::FormatMe(currency, total2)) + "</b></td>";
    MyTable += "</tr></table>";
}

// Only the series is returned; the table, labels and axis maximum are dropped. UserID, the site
// folder and "$" are passed but not read by DoQuery.
std::string GetReportFinal(core::TDM& DM, const std::string& UserID, const std::string& Language)
{
    TfrmReports form;
    form.Query = &DM.Query1;
    std::string labels;
    std::string xLabels;
    std::string table;
    std::string result;
    long long max = 0;
    form.DoQuery(DM, DM.SiteFolder(), kLeadSourceQuery, UserID, "12", labels, xLabels, table, max, "$", Language,
                 result);
    return result;
}

std::string ReportsTreeFolder()
{
    // A non-empty setting is used as given, with missing parent folders created. Otherwise the
    // folder is PageReports/XTree under the installed directory, and an empty installed directory
    // is an error.
    const std::string setting = platform::Trim(platform::ReadSetting("ReportsTreeFolder", ""));
    if (!setting.empty()) {
        std::error_code ec;
        fs::create_directories(setting, ec);
        if (ec) throw std::runtime_error(platform::ErrnoText("Cannot make the folder", setting));
        return fs::path(setting).lexically_normal().string();
    }
    const std::string root = core::GetInstalledDir();
    if (platform::Trim(root).empty()) throw std::runtime_error("The data root is not set");
    return platform::ResolvePath(root, "PageReports/XTree", true);
}

void WriteJSFile(const std::string& folder)
{
    std::string error;
    // tree.js is replaced with mode 0644, and the failure text from ReplaceFile becomes the
    // exception.
    if (!platform::ReplaceFile((fs::path(folder) / "tree.js").string(), TreeScript(), 0644, error))
        throw std::runtime_error(error);
}

std::string GetReportsFoldersFinal(core::TDM& /*DM*/)
{
    // tree.js is rewritten on every call, before the page is built, so a failure to write it
    // returns no page.
    WriteJSFile(ReportsTreeFolder());
    std::string page;
    for (const char* line : kMenuPage) {
        page += line;
        page += kCRLF;
    }
    return page;
}

}  // namespace builders
