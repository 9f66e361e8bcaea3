#pragma once
// The pieces of a JSON grid page that the builders' grids (builders/uLoadGrids.h) and the web mail's message lists
// (webmail/uLoadEMail.cpp) both write: the header lines, record values, the paging of a request, and the folder
// tree file the two send as it stands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// A value of a record: line breaks as "<br>", then escaped for a JSON string (without its quotes).
std::string JsonValue(const std::string& text);
// JsonValue(text) appended to out.
void AppendJsonValue(std::string& out, std::string_view text);

// The grid page pieces shared by the single-table pages: the seven header lines, each without line break.
std::vector<std::string> GridHeader(int recordsReturned, long long totalRecords, int startIndex, int pageSize);
// Header and record lines each joined by CR LF and trimmed, then put together with nothing between them.
std::string JoinTrimmed(const std::vector<std::string>& header, const std::vector<std::string>& records);
// Lines joined by CR LF; endEach ends the last one too.
std::string JoinLines(const std::vector<std::string>& lines, bool endEach);

// Page size (RowsPerPage as a whole number, 20 when not one) and rows to skip (PageStart, 0 when not a whole
// number or negative).
struct TPaging {
    int pageSize = 20;
    int start = 0;
};
TPaging PagingOf(const std::string& RowsPerPage, const std::string& PageStart);
// The count of all rows, known from the rows a page of them held: a page that is not full and has rows, or is the
// first, holds the last of them. Nothing for a full page or one past the end, whose rows must be counted.
std::optional<long long> TotalFromPage(const TPaging& paging, long long rowsOnPage);

// The whole text of a UTF-8 text file, its lines each ended by CR LF; "" for a missing file.
std::string GetMyTree(const std::string& FileName);

}  // namespace core
