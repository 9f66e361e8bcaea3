// The CSV contact import's reader (DecodeCsvText, ParseCsv). The input is read twice:
// - as the bytes of an uploaded file: decoded to UTF-8 (valid UTF-8 whatever the bytes) and parsed, each record on a
//   line after the one before it and never a record of only empty values;
// - as a table (0x1F ends a value, 0x1E a record; the first byte's low bit picks CR LF or LF as the line break)
//   written as our own CSV writer would (each value quoted, quotes doubled) and parsed again: the records come back
//   value for value, on the lines they were written on, within the reader's rules: records of only empty values are
//   skipped, the first record is the headings, and a line that begins with a quote and a comma continues the
//   record before it: so here a value that ends with a line break and is followed by another value of its record
//   gets an "x" after its break, and a first value that begins with a comma gets an "x" before it.
// A reader that reads the text once per unclosed quote is quadratic by nature: csv.options bounds the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "builders/ImportFiles.h"
#include "core/LogToFile.h"
#include "platform/Utf8.h"

namespace {

// A broken invariant: the line of its check, then a fault the engine reports.
[[noreturn]] void Broken(int line)
{
    std::fprintf(stderr, "invariant broken: fuzz/%s.cpp line %d\n", "csv", line);
    std::abort();
}

// Line breaks in a text as the reader counts them: CR LF, LF and CR each one.
int Breaks(std::string_view text)
{
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            ++n;
        else if (text[i] == '\r') {
            ++n;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return n;
}

bool AllEmpty(const std::vector<std::string>& values)
{
    for (const std::string& v : values)
        if (!v.empty()) return false;
    return true;
}

void CheckRawFile(std::string_view bytes)
{
    const std::string text = builders::DecodeCsvText(bytes);
    if (!platform::IsValidUtf8(text)) Broken(__LINE__);
    const builders::TCsvFile file = builders::ParseCsv(text);
    if (!file.headings.empty() && AllEmpty(file.headings)) Broken(__LINE__);
    int line = 0;
    for (const builders::TCsvRecord& record : file.records) {
        if (record.line <= line || AllEmpty(record.values)) Broken(__LINE__);
        line = record.line;
    }
}

void CheckRoundTrip(std::string_view bytes)
{
    const std::string_view lineBreak = !bytes.empty() && (bytes[0] & 1) ? "\n" : "\r\n";
    std::vector<std::vector<std::string>> table{{}};
    std::string value;
    for (char c : bytes) {
        if (c == '\x1f' || c == '\x1e') {
            table.back().push_back(std::move(value));
            value.clear();
            if (c == '\x1e') table.emplace_back();
        } else {
            value.push_back(c);
        }
    }
    table.back().push_back(std::move(value));

    std::string text;
    std::vector<std::vector<std::string>> expected;
    std::vector<int> lines;
    for (std::vector<std::string>& record : table) {
        // A record is one line: its values hold no line break.
        for (std::string& v : record)
            for (char& c : v)
                if (c == '\n' || c == '\r') c = ' ';
        if (record[0].starts_with(',')) record[0].insert(0, "x");
        const int line = 1 + Breaks(text);
        for (std::size_t v = 0; v < record.size(); ++v) {
            text += v ? ",\"" : "\"";
            for (char c : record[v]) text += c == '"' ? std::string("\"\"") : std::string(1, c);
            text += '"';
        }
        text += lineBreak;
        if (AllEmpty(record)) continue;
        expected.push_back(record);
        lines.push_back(line);
    }
    const builders::TCsvFile file = builders::ParseCsv(text);
    if (expected.empty()) {
        if (!file.headings.empty() || !file.records.empty()) Broken(__LINE__);
        return;
    }
    if (file.headings != expected[0] || file.records.size() != expected.size() - 1) Broken(__LINE__);
    for (std::size_t r = 0; r < file.records.size(); ++r)
        if (file.records[r].values != expected[r + 1] || file.records[r].line != lines[r + 1]) Broken(__LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {  // the reader logs the quotes it drops: no log file beside the program
        core::TLogToFile& logger = core::ProcessLogger();
        auto lock = logger.Lock();
        logger.LoggingActive = false;
        return true;
    }();
    (void)quiet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        CheckRawFile(bytes);
    } catch (const builders::ECsvError&) {}
    CheckRoundTrip(bytes);
    return 0;
}
