// ImportFiles: contacts from a CSV file of the user's import folder.
#include "builders/ImportFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/RecordWriter.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/CodePage.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

constexpr int kBatch = 1000;  // records per commit

// An ADDRBOOK text column a CSV column fills.
struct TTarget {
    std::size_t csvIndex;
    std::string column;
    int size;
};

// The whole file behind an open descriptor.
std::string ReadAllFrom(int fd, const std::string& path)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ECsvError(platform::ErrnoText("cannot read", path));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// The ADDRBOOK text columns the headings of the file fill: each heading's preferred field, when ADDRBOOK has it as a
// text column; the key and the owner never come from the file, and each column is filled from one CSV column.
std::vector<TTarget> Targets(core::TDM& dm, const std::vector<std::string>& headings, const TColumnMap& map)
{
    std::map<std::string, int> textColumns;  // upper-case name, declared characters
    for (const db::TColumnInfo& column : dm.IBDatabase1.Columns("ADDRBOOK"))
        if (column.type == db::TFieldType::VarChar || column.type == db::TFieldType::Char)
            textColumns[platform::UpperCase(column.name)] = column.size;
    textColumns.erase("UNIQUE_ID");
    textColumns.erase("USERID");

    std::vector<TTarget> targets;
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (platform::Trim(headings[i]).empty()) continue;
        const std::string fields = GetFieldName(headings[i], map);
        const std::string field = platform::UpperCase(platform::Trim(fields.substr(0, fields.find(','))));
        const auto column = textColumns.find(field);
        if (column == textColumns.end()) continue;
        bool taken = false;
        for (const TTarget& target : targets) taken = taken || target.column == field;
        if (!taken) targets.push_back({i, field, column->second});
    }
    return targets;
}

// The duplicate test of one shape (which of name, surname and company it compares), prepared once.
class TDuplicateTest {
public:
    explicit TDuplicateTest(core::TDM& dm) : m_dm(dm) {}

    bool Exists(const std::string& name, const std::string& surname, const std::string& company)
    {
        const int shape = (name.empty() ? 0 : 1) | (surname.empty() ? 0 : 2) | (company.empty() ? 0 : 4);
        std::unique_ptr<db::TQuery>& query = m_queries[shape];
        if (!query) {
            query = std::make_unique<db::TQuery>(m_dm.IBDatabase1, m_dm.IBTransaction1);
            std::string where;
            auto add = [&](int bit, const char* condition) {
                if (shape & bit) where += (where.empty() ? "" : " AND ") + std::string(condition);
            };
            add(1, "NAME = ?");
            add(2, "SURNAME = ?");
            add(4, "COMPANY = ?");
            core::QueryPrep(*query, "SELECT FIRST 1 1 FROM ADDRBOOK WHERE " + where, true);
        }
        core::TSqlParams params;
        for (const std::string* value : {&name, &surname, &company})
            if (!value->empty()) params.emplace_back(*value);
        query->Close();
        core::BindParams(*query, params);
        query->Open();
        const bool found = !query->Eof();
        query->Close();
        return found;
    }

private:
    core::TDM& m_dm;
    std::map<int, std::unique_ptr<db::TQuery>> m_queries;
};

}  // namespace

std::string DecodeCsvText(std::string_view bytes)
{
    const bool marked =
        bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    if (marked) return platform::DecodeText(bytes);
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    return platform::AnsiToUtf8(bytes);
}

namespace {

// Up to this many lines that begin with a quote and a comma continue one record.
constexpr int kContinuationLines = 5;

// The values of one record's text, the quotes at the positions in dropped read as plain characters to drop. False,
// with the position of the quote, when a quoted value is still open at the end of the text.
bool SplitRecordPass(std::string_view text, const std::set<std::size_t>& dropped, std::vector<std::string>& values,
                     std::size_t& openAt)
{
    values.clear();
    std::string field;
    bool inQuotes = false;
    bool fieldStarted = false;  // the field has a character or its opening quote
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            if (!fieldStarted && !dropped.count(i)) {  // a quote anywhere else is dropped
                inQuotes = true;
                fieldStarted = true;
                openAt = i;
            }
        } else if (c == ',') {
            values.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    values.push_back(std::move(field));
    return !inQuotes;
}

// The values of one record's text. A quote that opens a value not closed on the record's own line is dropped like
// any other stray quote (and the line logged): a quote never joins lines.
std::vector<std::string> SplitRecord(std::string_view text, int line)
{
    std::set<std::size_t> dropped;
    std::vector<std::string> values;
    std::size_t openAt = 0;
    while (!SplitRecordPass(text, dropped, values, openAt)) {
        core::LogIgnoredError("ImportFiles", "the quote on line " + std::to_string(line) +
                                                 " opens a value not closed on its line: it is dropped");
        dropped.insert(openAt);
    }
    return values;
}

}  // namespace

TCsvFile ParseCsv(std::string_view text)
{
    // The physical lines (CR LF, LF or CR ends one), each with its number.
    std::vector<std::pair<std::string_view, int>> lines;
    for (std::size_t at = 0, number = 1; at < text.size(); ++number) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        lines.emplace_back(text.substr(at, end - at), static_cast<int>(number));
        at = end + (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    TCsvFile file;
    bool haveHeadings = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string record(lines[i].first);
        const int recordLine = lines[i].second;
        // Lines that begin with a quote and a comma continue the record: joined without the line break.
        for (int joined = 0; haveHeadings && joined < kContinuationLines && i + 1 < lines.size() &&
                             lines[i + 1].first.starts_with("\",");
             ++joined)
            record += lines[++i].first;
        if (haveHeadings && record == "XXX") break;
        std::vector<std::string> values = SplitRecord(record, recordLine);
        if (std::all_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); })) continue;
        if (!haveHeadings) {
            file.headings = std::move(values);
            haveHeadings = true;
        } else {
            file.records.push_back({recordLine, std::move(values)});
        }
    }
    return file;
}

std::string GetTemplate(const std::string& firstLine)
{
    auto holds = [&](const char* word) { return firstLine.find(word) != std::string::npos; };
    if (holds("PADATE") || holds("ADDR1")) return holds("SURNAME") ? "CSVAc6Mod.tpl" : "CSVAct6.tpl";
    return holds("E-mail Address") ? "Outlook.tpl" : "Act7Later.tpl";
}

TColumnMap SetupStart(const std::string& templateFile)
{
    struct TLine {
        std::string header, field, sortKey;
    };
    std::vector<TLine> lines;
    for (const std::string& text : platform::SplitLines(platform::ReadTextFile(templateFile))) {
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        TLine line{platform::Trim(text.substr(eq + 1)), platform::Trim(text.substr(0, eq)), ""};
        if (line.header.empty()) continue;
        line.sortKey = platform::UpperCase(line.header + "=" + line.field);
        lines.push_back(std::move(line));
    }
    // The line that sorts last comes first among the lines of its heading.
    std::stable_sort(lines.begin(), lines.end(), [](const TLine& a, const TLine& b) { return a.sortKey > b.sortKey; });
    TColumnMap map;
    for (const TLine& line : lines) {
        auto it = std::find_if(map.headings.begin(), map.headings.end(),
                               [&](const auto& entry) { return platform::SameText(entry.first, line.header); });
        if (it == map.headings.end()) {
            map.headings.push_back({line.header, {}});
            it = map.headings.end() - 1;
        }
        it->second.push_back(line.field);
    }
    return map;
}

std::string GetFieldName(const std::string& OutlookName, const TColumnMap& map)
{
    for (const auto& [header, fields] : map.headings) {
        if (!platform::SameText(header, OutlookName)) continue;
        std::string result;
        for (const std::string& field : fields) result += (result.empty() ? "" : ",") + field;
        return result;
    }
    return {};
}

namespace {

// Refuses text that is not the CSV file the import reads, before anything is stored.
void CheckShape(const std::string& text, const std::string& MyFile)
{
    const std::string first = FirstLine(text);
    const std::string name = std::filesystem::path(MyFile).filename().string();
    if (platform::Trim(first).empty())
        throw ECsvRefused("The file " + name + " was not imported: it has no heading line");
    if (first.find(',') == std::string::npos) {
        if (first.find(';') != std::string::npos)
            throw ECsvRefused("The file " + name +
                              " was not imported: its values are separated by \";\", not by commas");
        if (first.find('\t') != std::string::npos)
            throw ECsvRefused("The file " + name +
                              " was not imported: its values are separated by tabs, not by commas");
    }
}

// The search for a record without name, surname and company: by its e-mail address when it has one, else by its
// whole content (every column the file fills, an empty value matching an empty or missing one).
bool ExistsByContent(core::TDM& dm, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string where;
    core::TSqlParams params;
    for (const auto& [column, value] : values) {
        if (column == "EMAIL" && !value.empty()) {
            where = "EMAIL = ?";
            params = {core::TSqlParam(value)};
            break;
        }
        where += where.empty() ? "" : " AND ";
        if (value.empty()) {
            where += "(" + column + " IS NULL OR " + column + " = '')";
        } else {
            where += column + " = ?";
            params.emplace_back(value);
        }
    }
    if (where.empty()) return false;
    db::TQuery query(dm.IBDatabase1, dm.IBTransaction1);
    core::QueryPrep(query, "SELECT FIRST 1 1 FROM ADDRBOOK WHERE " + where, true);
    core::BindParams(query, params);
    query.Open();
    const bool found = !query.Eof();
    query.Close();
    return found;
}

// The first line of an engine's message, for the answer.
std::string Reason(const std::string& message)
{
    return platform::Trim(message.substr(0, message.find_first_of("\r\n")));
}

}  // namespace

std::string TImportCounts::Text() const
{
    std::string text =
        std::to_string(imported) + " Imported<br>" + std::to_string(duplicates) + " Duplicates not Imported";
    if (refused.empty()) return text;
    text += "<br>" + std::to_string(refused.size()) + " Refused<br>" + std::to_string(read) + " Records read";
    for (const std::string& reason : refused) text += "<br>" + platform::HtmlText(reason);
    return text + "<br>The file is kept";
}

TImportCounts ImportFilesFinal(core::TDM& dm, const std::string& UserID, const std::string& MyFile,
                               const std::string& TemplatePath)
{
    const int fd = ::open(MyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ECsvError(platform::ErrnoText("cannot open", MyFile));
    std::string bytes;
    try {
        bytes = ReadAllFrom(fd, MyFile);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    const std::string text = DecodeCsvText(bytes);
    CheckShape(text, MyFile);

    const std::string mapName = GetTemplate(FirstLine(text));
    const std::string mapFile = platform::ResolveFilePath(TemplatePath, mapName);
    std::error_code error;
    if (!std::filesystem::is_regular_file(mapFile, error))
        throw ECsvError("the column map " + mapName + " is missing from " + TemplatePath);
    const TColumnMap map = SetupStart(mapFile);
    // The whole file is read before anything is written.
    const TCsvFile csv = ParseCsv(text);
    const std::vector<TTarget> targets = Targets(dm, csv.headings, map);
    if (targets.empty())
        throw ECsvRefused("The file " + std::filesystem::path(MyFile).filename().string() +
                          " was not imported: it has no heading the column map " + mapName + " knows");

    core::ReadyConnection(dm.IBDatabase1, dm.IBTransaction1);
    TDuplicateTest duplicate(dm);
    db::TQuery insert(dm.IBDatabase1, dm.IBTransaction1);
    std::string insertSql;
    TImportCounts counts;
    int inBatch = 0;
    // The defaults are the same for every record but its key: they are read once.
    const core::TDefaults base = core::GetDefaultValues(dm, "ADDRBOOK", "", UserID);
    const std::size_t keyIndex = static_cast<std::size_t>(
        std::find(base.ColumnsAndValues.Columns.begin(), base.ColumnsAndValues.Columns.end(), "UNIQUE_ID") -
        base.ColumnsAndValues.Columns.begin());
    for (const TCsvRecord& record : csv.records) {
        ++counts.read;
        std::vector<std::pair<std::string, std::string>> values;  // column, value
        std::string name, surname, company;
        bool anyValue = false;
        for (const TTarget& target : targets) {
            const std::string value =
                target.csvIndex < record.values.size()
                    ? platform::Utf8Prefix(record.values[target.csvIndex], static_cast<std::size_t>(target.size))
                    : std::string();
            if (target.column == "NAME" || target.column == "FIRSTNAME") name = value;
            if (target.column == "SURNAME" || target.column == "LASTNAME") surname = value;
            if (target.column == "COMPANY") company = value;
            anyValue = anyValue || !value.empty();
            values.emplace_back(target.column, value);
        }
        if (!anyValue) {
            counts.refused.push_back("Line " + std::to_string(record.line) +
                                     ": no value in any column the import knows");
            continue;
        }
        // A record without name, surname and company is compared by its e-mail address or whole content.
        const bool named = !name.empty() || !surname.empty() || !company.empty();
        if (named ? duplicate.Exists(name, surname, company) : ExistsByContent(dm, values)) {
            ++counts.duplicates;
            continue;
        }

        core::TColsVals row = base.ColumnsAndValues;
        if (keyIndex < row.Values.size()) row.Values[keyIndex] = core::TSqlParam(core::NewUnique_id());
        for (auto& [column, value] : values) {
            auto it = std::find(row.Columns.begin(), row.Columns.end(), column);
            if (it != row.Columns.end())
                row.Values[static_cast<std::size_t>(it - row.Columns.begin())] = core::TSqlParam(value);
            else
                core::AddColsVals(row, column, value);
        }
        const std::string sql = "INSERT INTO ADDRBOOK " + row.Text();
        if (sql != insertSql) {
            core::QueryPrep(insert, sql, true);
            insertSql = sql;
        }
        core::BindParams(insert, row.Values);
        try {
            insert.ExecSQL();
        } catch (const db::EDatabaseError& refused) {
            // The engine undid this statement alone: the record is counted as refused, with the reason.
            counts.refused.push_back("Line " + std::to_string(record.line) + ": " + Reason(refused.what()));
            continue;
        }
        ++counts.imported;
        if (++inBatch == kBatch) {
            dm.IBTransaction1.CommitRetaining();
            inBatch = 0;
        }
    }
    dm.IBTransaction1.CommitRetaining();
    return counts;
}

namespace {

// The import of LastFileName of the user's import folder; "" when there is no such file (also when another call
// imported it while this one waited for it).
std::string ImportFiles(pageengine::TCall& call)
{
    core::TDM& dm = call.DM();
    const std::string userId = call.Arg("UserID");
    const std::string fileName = call.Arg("LastFileName");
    const auto refuse = [](const std::string& problem) {
        return platform::EComError(platform::E_INVALIDARG, problem, pageengine::kProgId, pageengine::kInterfaceId);
    };
    if (!core::IsSiteFolderName(userId)) throw refuse("UserID: '" + userId + "' is not a plain name");
    if (!core::IsSiteFolderName(fileName)) throw refuse("LastFileName: '" + fileName + "' is not a plain file name");
    dm.QueryOpen(dm.Query1, "SELECT COUNT(*) FROM USERS WHERE USERID = ?", {userId});
    const bool known = dm.Query1.Field(0).AsInteger() > 0;
    dm.Query1.Close();
    if (!known) throw refuse("UserID: there is no user '" + userId + "'");

    const std::string site = pageengine::FindSiteFolder(call.Arg("DataFromPath"));
    const std::string folder = platform::ResolvePath(site, "Import/" + userId, true);
    const std::string file = platform::ResolveFilePath(folder, fileName);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            throw platform::EComError(platform::E_INVALIDARG,
                                      "LastFileName: The file " + fileName +
                                          " does not exist in the import folder: nothing was imported",
                                      pageengine::kProgId, pageengine::kInterfaceId);
        throw ECsvError(platform::ErrnoText("cannot open", file));
    }
    // One import of a file at a time: a second call waits and then finds it gone.
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } closer{fd};
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) throw ECsvError(platform::ErrnoText("cannot lock", file));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0 || !S_ISREG(st.st_mode)) return {};

    TImportCounts counts;
    try {
        counts = ImportFilesFinal(dm, userId, file, platform::ResolvePath(pageengine::DataRoot(), "PageImport"));
    } catch (const ECsvRefused& refused) {
        throw platform::EComError(platform::E_INVALIDARG, std::string("LastFileName: ") + refused.what(),
                                  pageengine::kProgId, pageengine::kInterfaceId);
    }
    // The file goes only when every record of it is in the address book (imported now or found there).
    if (counts.refused.empty()) {
        if (::unlink(file.c_str()) != 0)
            core::LogIgnoredError("ImportFiles", platform::ErrnoText("cannot delete the imported file", file));
    } else {
        core::LogIgnoredError("ImportFiles", file + ": " + std::to_string(counts.refused.size()) +
                                                 " records refused, the file is kept");
    }
    return counts.Text();
}

const pageengine::TBuilderRegistration kImportFiles("ImportFiles", ImportFiles);

}  // namespace

}  // namespace builders
