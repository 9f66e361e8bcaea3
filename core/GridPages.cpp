/*
 * Builds the pieces of a JSON grid page: record values with line breaks as "<br>" and JSON
 * escaping, the seven header lines that open the object, lines joined by CR LF, the paging of a
 * request and the total row count when a page's rows prove it, and a text file read whole with
 * each line ended by CR LF.
 */
#include "core/GridPages.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/Helpers.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace core {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kDefaultRowsPerPage = 20;

}  // namespace

void AppendJsonValue(std::string& out, std::string_view text)
{
    // A CR (with the LF after it, if any) is a "<br>", which is escaped with the rest.
    std::size_t start = 0;
    // Each pass escapes the text up to the next CR, then "<br>": "a\r\nb\rc" gives a<br>b<br>c.
    for (;;) {
        const std::size_t cr = text.find('\r', start);
        // With no CR left, the length npos takes the rest of the text.
        platform::AppendJsonString(out, text.substr(start, cr == std::string_view::npos ? cr : cr - start));
        if (cr == std::string_view::npos) return;
        platform::AppendJsonString(out, "<br>");
        start = cr + 1;
        // An LF right after a CR belongs to the same break; a lone LF goes through the JSON
        // escaping.
        if (start < text.size() && text[start] == '\n') ++start;
    }
}

std::string JsonValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendJsonValue(out, text);
    return out;
}

std::string GetMyTree(const std::string& FileName)
{
    std::ifstream file(FileName, std::ios::binary);
    if (!file) return {};
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // the byte-order mark is no text
    std::string result;
    for (const std::string& line : platform::SplitLines(text)) {
        result += line;
        result += kCrLf;
    }
    return result;
}

std::vector<std::string> GridHeader(int recordsReturned, long long totalRecords, int startIndex, int pageSize)
{
    return {
        "{\"recordsReturned\":" + std::to_string(recordsReturned) + ",",
        "\"totalRecords\":" + std::to_string(totalRecords) + ",",
        "\"startIndex\":" + std::to_string(startIndex) + ",",
        "\"sort\":null,",
        "\"dir\":\"asc\",",
        "\"pageSize\":" + std::to_string(pageSize) + ",",
        "\"records\":[",
    };
}

std::string JoinLines(const std::vector<std::string>& lines, bool endEach)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        // With endEach false, ["a","b"] gives "a\r\nb", with no CR LF after the last line.
        if (endEach || i + 1 < lines.size()) text += kCrLf;
    }
    return text;
}

std::string JoinTrimmed(const std::vector<std::string>& header, const std::vector<std::string>& records)
{
    return platform::Trim(JoinLines(header, false)) + platform::Trim(JoinLines(records, false));
}

TPaging PagingOf(const std::string& RowsPerPage, const std::string& PageStart)
{
    TPaging paging;
    paging.pageSize = WholeNumberOr(RowsPerPage, kDefaultRowsPerPage);
    // A negative PageStart such as "-5" starts at row 0.
    paging.start = std::max(0, WholeNumberOr(PageStart, 0));
    return paging;
}

std::optional<long long> TotalFromPage(const TPaging& paging, long long rowsOnPage)
{
    // With size 20 and start 40, 7 rows give 47; 0 rows at start 0 give 0, but 0 rows at start 40
    // give nothing.
    if (paging.pageSize > 0 && rowsOnPage < paging.pageSize && (rowsOnPage > 0 || paging.start == 0))
        return paging.start + rowsOnPage;
    return std::nullopt;
}

}  // namespace core
