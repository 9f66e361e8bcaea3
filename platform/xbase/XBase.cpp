// The xBase engine: its tables (header, records, memo files; "tables" below) and the command interpreter over them
// ("the engine"). Over 800 lines on purpose: the commands work on the table structures directly, which stay out of
// XBase.h; the unit holds the one format and its one user.
#include "platform/xbase/XBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Strings.h"

namespace fs = std::filesystem;

namespace xbase {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;

// Little-endian read: the bytes 01 02 00 00 give 0x201 = 513. std::string::at throws
// std::out_of_range for a position past the end, so a short record or memo cannot be read beyond
// its string.
std::uint32_t Le32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}
std::uint16_t Le16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s.at(at)) |
                                      (static_cast<unsigned char>(s.at(at + 1)) << 8));
}
// Big-endian read, used for the numbers of a FoxPro memo file (block size, next block, entry
// length).
std::uint32_t Be32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}
// Writes the low bytes of v, least significant first, into positions s already has; the caller
// sizes s beforehand.
void PutLe(std::string& s, std::size_t at, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Most significant first: PutBe(s, 6, 64, 2) stores 00 40 at bytes 6 and 7.
void PutBe(std::string& s, std::size_t at, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xff);
}

std::string ReadFile(const std::string& path)
{
    // The whole file is loaded into one string; tables and memo files are parsed from memory, not
    // read record by record.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EXBaseError("File does not exist: " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::string error;
    // Writing goes through platform::ReplaceFile with mode 0644; its error text becomes the
    // engine's error message.
    if (!platform::ReplaceFile(path, bytes, 0644, error)) throw EXBaseError(error);
}

// The entry of folder whose name equals name without regard to case (an exact match first); name when none.
std::string FindNoCase(const std::string& folder, const std::string& name)
{
    // The exact name is tried first, so no scan is needed when the case already matches; a folder
    // that cannot be listed ends the scan, and the joined path is returned so that the later open
    // reports the file as missing.
    std::error_code error;
    if (fs::exists(fs::path(folder) / name, error)) return (fs::path(folder) / name).string();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (platform::SameText(it->path().filename().string(), name)) return it->path().string();
    return (fs::path(folder) / name).string();
}

// Julian day number of a civil date, and back.
std::int32_t JulianOf(int y, int m, int d)
{
    // Counts days with March as the first month of the year. Example for 2000-01-01: a = 1, yy =
    // 6799, mm = 10, giving 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    const int a = (14 - m) / 12;
    const int yy = y + 4800 - a;
    const int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}
// In 64 bits: a day number read from a file may be any 32-bit value, and its steps overflow an int.
void CivilOf(std::int32_t j, int& y, int& m, int& d)
{
    // The inverse of JulianOf: 2451545 gives b = 67, dd = 99, e = 306, mm = 10, and so day 1,
    // month 1, year 2000.
    const std::int64_t a = std::int64_t{j} + 32044;
    const std::int64_t b = (4 * a + 3) / 146097;
    const std::int64_t c = a - 146097 * b / 4;
    const std::int64_t dd = (4 * c + 3) / 1461;
    const std::int64_t e = c - 1461 * dd / 4;
    const std::int64_t mm = (5 * e + 2) / 153;
    d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
    m = static_cast<int>(mm + 3 - 12 * (mm / 10));
    y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}
std::string DateText(std::int32_t julian)
{
    int y, m, d;
    CivilOf(julian, y, m, d);
    char buffer[40];  // room for any int the format could be given
    // For years 0 to 9999 the result is always eight digits, the width of a date field.
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", y, m, d);
    return buffer;
}
bool ParseDate(const std::string& text, std::int32_t& julian)
{
    // Only eight ASCII digits pass. The month is checked against 1 to 12 and the day against 1 to
    // 31; on false, julian is left as it was.
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(4, 2)), d = std::stoi(text.substr(6, 2));
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    julian = JulianOf(y, m, d);
    return true;
}

// The leading number of a text, as VAL reads it (0 when there is none).
long double ValOf(const std::string& text)
{
    // strtold reads the longest numeric prefix: "  12abc" gives 12, while "abc" leaves end at the
    // start and gives 0.
    const std::string trimmed = platform::Trim(text);
    char* end = nullptr;
    const long double v = std::strtold(trimmed.c_str(), &end);
    return end == trimmed.c_str() ? 0 : v;
}

std::string NumberText(const TValue& value)
{
    // A number read from an N or F field keeps its written text, so it comes back exactly as
    // stored ("12.50" stays "12.50").
    if (!value.text.empty()) return value.text;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10Lf", value.number);
    std::string s = buffer;
    // Trailing zeros are stripped and the dot goes last, which ends the loop: 1.5 prints
    // "1.5000000000" and becomes "1.5", and 2 becomes "2".
    while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
        const bool dot = s.back() == '.';
        s.pop_back();
        if (dot) break;
    }
    return s;
}

// The value as text, for character and memo fields.
std::string TextOf(const TValue& value)
{
    switch (value.kind) {
    case TValue::TKind::Empty: return "";
    case TValue::TKind::Text: return value.text;
    case TValue::TKind::Number: return NumberText(value);
    case TValue::TKind::Date: return DateText(value.julian);
    case TValue::TKind::DateTime: {
        char buffer[16];
        // Appends hhmmss to the date: millis 45296000 gives 12, 754 % 60 = 34 and 45296 % 60 = 56,
        // so 2000-01-01 becomes "20000101123456".
        std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", value.millis / 3600000, value.millis / 60000 % 60,
                      value.millis / 1000 % 60);
        return DateText(value.julian) + buffer;
    }
    case TValue::TKind::Logical: return value.logical ? "T" : "F";
    }
    return "";
}

bool NumberOf(const TValue& value, long double& number)
{
    // Empty, Date and DateTime give false; Set then writes blanks or zero for numeric fields.
    switch (value.kind) {
    case TValue::TKind::Number: number = value.number; return true;
    case TValue::TKind::Text: number = ValOf(value.text); return true;
    case TValue::TKind::Logical: number = value.logical ? 1 : 0; return true;
    default: return false;
    }
}

std::string Lower(std::string s) { return platform::LowerCase(s); }

// Words of a command: blanks separate them, a text in double quotes is one word (with its quotes).
std::vector<std::string> Words(const std::string& command)
{
    // A quoted word keeps its quotes and may hold blanks: `use "my table"` splits into use and "my
    // table". An unclosed quote throws.
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size()) {
        if (std::isspace(static_cast<unsigned char>(command[i]))) {
            ++i;
            continue;
        }
        std::size_t start = i;
        if (command[i] == '"') {
            const std::size_t close = command.find('"', i + 1);
            if (close == std::string::npos) throw EXBaseError("Missing closing quote: " + command);
            i = close + 1;
        } else {
            while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
        }
        words.push_back(command.substr(start, i - start));
    }
    return words;
}

// The word is the keyword, or its first four letters or more.
bool Is(const std::string& word, const char* keyword)
{
    // Allows the usual four-letter abbreviation: "EXCL" and "exclusiv" match "exclusive", while
    // "exc" matches only if the keyword is exactly "exc".
    const std::string w = Lower(word);
    const std::string k = keyword;
    return w == k || (w.size() >= 4 && w.size() <= k.size() && k.compare(0, w.size(), w) == 0);
}

std::string Unquoted(const std::string& word)
{
    // Strips one pair of enclosing double quotes; any other word is returned as it is.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
    return word;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The message carries the whole command, rebuilt by Joined with single blanks.
[[noreturn]] void Unknown(const std::string& command) { throw EXBaseError("Unrecognized command verb: " + command); }

}  // namespace

// A B field 10 bytes wide holds a memo block number; a B field of any other width is handled
// elsewhere as an 8-byte double.
bool TFieldDef::IsMemo() const { return type == 'M' || type == 'G' || type == 'P' || (type == 'B' && length == 10); }

// ---- tables ---------------------------------------------------------------------------------------------------

bool TTable::FoxMemo() const
{
    // The first header byte is checked against a fixed list. The answer chooses the memo
    // extension, where the block size is stored, the entry layout and the byte order of block
    // numbers.
    const unsigned char version = static_cast<unsigned char>(m_header.at(0));
    return version == 0xF5 || version == 0x30 || version == 0x31 || version == 0x32 || version == 0xFB;
}

std::string TTable::MemoPath() const
{
    // The memo file shares the table's stem, with .fpt or .dbt, and is looked up without regard to
    // case in the table's folder.
    const fs::path p(m_path);
    const std::string name = p.stem().string() + (FoxMemo() ? ".fpt" : ".dbt");
    return FindNoCase(p.parent_path().string(), name);
}

TTable TTable::Read(const std::string& path)
{
    // Read parses the header, then the field descriptors, then the memo file if any field needs
    // it, then every whole record with its memo texts resolved. The result holds everything in
    // memory until Write.
    const std::string bytes = ReadFile(path);
    if (bytes.size() < kHeaderSize + 1) throw EXBaseError("Not a table: " + path);
    TTable table;
    table.m_path = path;
    // Header layout: record count at byte 4 (32 bits), header size at 8 and record size at 10 (16
    // bits each).
    const std::uint32_t count = Le32(bytes, 4);
    const std::size_t headerSize = Le16(bytes, 8);
    table.m_recordSize = Le16(bytes, 10);
    // The header must hold at least the fixed part plus a terminator byte and must lie within the
    // file, and a record must have at least its deletion byte.
    if (headerSize < kHeaderSize + 1 || headerSize > bytes.size() || table.m_recordSize < 1)
        throw EXBaseError("Not a table: " + path);
    table.m_header = bytes.substr(0, headerSize);
    // Byte 0 of each record is the deletion flag ('*' or blank), so the first field starts at byte
    // 1.
    int offset = 1;
    // Descriptors end at the 0x0D terminator byte or at the header's end, whichever comes first.
    for (std::size_t at = kHeaderSize; at + kDescriptorSize <= headerSize && bytes[at] != '\x0d';
         at += kDescriptorSize) {
        TFieldDef field;
        // The name occupies up to 11 bytes and ends at its first NUL.
        field.name = std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 11));
        field.type = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[at + 11])));
        field.length = static_cast<unsigned char>(bytes[at + 16]);
        field.decimals = static_cast<unsigned char>(bytes[at + 17]);
        // Example: a length byte of 44 with decimals 1 gives a width of 44 + 256 = 300.
        if (field.type == 'C') {  // a wide character field keeps the high byte of its width in the decimals
            field.length += field.decimals * 256;
            field.decimals = 0;
        }
        // The binary kinds have widths of their own; a field of another width is a broken header.
        // A memo field holds its block number: four bytes (FoxPro) or ten digits (dBase); a narrower one could
        // not hold the numbers a write gives its memos.
        const int width = field.type == 'I'                        ? 4
                          : field.type == 'Y' || field.type == 'T' ? 8
                          : field.type == 'B' && !field.IsMemo()   ? 8
                          : field.IsMemo() && field.length != 4    ? 10
                                                                   : field.length;
        if (field.length != width)
            throw EXBaseError("Not a table: " + path + " (the field " + field.name + " of type " + field.type + " is " +
                              std::to_string(field.length) + " bytes wide, not " + std::to_string(width) + ")");
        field.offset = offset;
        offset += field.length;
        table.m_fields.push_back(field);
    }
    // The fields must fit in the record size; extra bytes at the end of a record are allowed and
    // kept in raw.
    if (static_cast<std::size_t>(offset) > table.m_recordSize) throw EXBaseError("Not a table: " + path);

    std::string memo;
    const bool hasMemo =
        std::any_of(table.m_fields.begin(), table.m_fields.end(), [](const TFieldDef& f) { return f.IsMemo(); });
    if (hasMemo) {
        std::error_code error;
        const std::string memoPath = table.MemoPath();
        // A missing memo file is not an error: memo stays empty, and every memo then reads as an
        // empty text.
        if (fs::exists(memoPath, error)) memo = ReadFile(memoPath);
        // The block size: bytes 6-7 of a FoxPro memo file, 20-21 of a dBase IV one; dBase III (0x83) blocks are
        // 512 bytes, whatever those bytes hold (Write leaves them alone).
        const bool dBase4 = !table.FoxMemo() && static_cast<unsigned char>(bytes[0]) != 0x83;
        if (table.FoxMemo() ? memo.size() >= 8 : dBase4 && memo.size() >= 22) {
            table.m_memoBlockSize =
                table.FoxMemo() ? (static_cast<unsigned char>(memo[6]) << 8 | static_cast<unsigned char>(memo[7]))
                                : Le16(memo, 20);
        }
        // Zero, whether read from the file or left because the file was too short, falls back to
        // 64 bytes for FoxPro and 512 otherwise; a nonzero size is also needed for the divisions
        // below.
        if (table.m_memoBlockSize == 0) table.m_memoBlockSize = table.FoxMemo() ? 64 : 512;
    }
    // Turns a block number into its memo text. Block 0 means no memo, and a block that starts with
    // fewer than 8 bytes left in the file also gives an empty text.
    auto readMemo = [&](std::uint64_t block) -> std::string {
        // A block past the file (a negative number read as a huge one among them) is no memo; checked before the
        // multiplication, which could wrap.
        if (block == 0 || block > memo.size() / table.m_memoBlockSize) return {};
        const std::uint64_t at = block * table.m_memoBlockSize;
        if (at + 8 > memo.size()) return {};
        // A FoxPro entry has 4 bytes of type, then a big-endian length, then the text from byte 8.
        // A length running past the file is reported as an invalid memo file.
        if (table.FoxMemo()) {
            const std::uint64_t length = Be32(memo, at + 4);
            if (at + 8 + length > memo.size()) throw EXBaseError("Memo file is invalid: " + table.MemoPath());
            return memo.substr(at + 8, length);
        }
        if (memo.compare(at, 4, "\xff\xff\x08\x00", 4) == 0) {  // dBase IV: length after the marker
            // Here the stored length includes the 8-byte entry header, so a stored 20 means 12
            // bytes of text.
            const std::uint64_t length = Le32(memo, at + 4);
            if (length < 8 || at + length > memo.size()) throw EXBaseError("Memo file is invalid: " + table.MemoPath());
            return memo.substr(at + 8, length - 8);
        }
        // Without the marker, the text runs to the next 0x1A byte, or to the end of the file when
        // there is none.
        const std::size_t end = memo.find('\x1a', at);  // dBase III: up to the end marker
        return memo.substr(at, (end == std::string::npos ? memo.size() : end) - at);
    };

    // The header's count sets how many records are read, and raw keeps each record's bytes whole
    // so that Set and Write only splice field ranges. memos holds one slot per field, used only by
    // memo fields.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = headerSize + static_cast<std::size_t>(i) * table.m_recordSize;
        if (at + table.m_recordSize > bytes.size()) break;  // a short file: the records that are whole
        TRecord record;
        record.raw = bytes.substr(at, table.m_recordSize);
        record.memos.resize(table.m_fields.size());
        for (std::size_t f = 0; f < table.m_fields.size(); ++f) {
            const TFieldDef& field = table.m_fields[f];
            if (!field.IsMemo()) continue;
            std::uint64_t block = 0;
            // A 4-byte memo field holds a little-endian block number; a 10-byte one holds
            // blank-padded decimal digits, and all blanks means block 0.
            if (field.length == 4) {
                block = Le32(record.raw, field.offset);
            } else {
                const std::string digits = platform::Trim(record.raw.substr(field.offset, field.length));
                block = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, 10);
            }
            record.memos[f] = readMemo(block);
        }
        table.m_records.push_back(std::move(record));
    }
    return table;
}

// Builds a table with the model's header, fields, record size and memo block size but no records,
// bound to path; nothing is written until Write.
TTable TTable::EmptyLike(const TTable& model, const std::string& path)
{
    TTable table;
    table.m_path = path;
    table.m_header = model.m_header;
    // Bit 0 of header byte 28 is cleared in the copy, as the code's comment says, so no index file
    // goes with it.
    if (table.FoxMemo() && table.m_header.size() > 28) table.m_header[28] &= ~0x01;  // no index file goes with it
    table.m_fields = model.m_fields;
    table.m_recordSize = model.m_recordSize;
    table.m_memoBlockSize = model.m_memoBlockSize;
    return table;
}

void TTable::Write() const
{
    // Write rebuilds both files from memory. It stamps today's date and the record count into a
    // copy of the header, lays out a fresh memo file with every non-empty memo renumbered in
    // record order, patches the block numbers into each record, then writes the memo file and then
    // the table.
    std::string header = m_header;
    const platform::TDateTime now = platform::Now();
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(now, year, month, day);
    // The date is stored as three bytes: the year minus 1900, then month and day.
    header[1] = static_cast<char>(year - 1900);
    header[2] = static_cast<char>(month);
    header[3] = static_cast<char>(day);
    PutLe(header, 4, m_records.size(), 4);

    const bool hasMemo = std::any_of(m_fields.begin(), m_fields.end(), [](const TFieldDef& f) { return f.IsMemo(); });
    // The same defaults as Read apply when no block size is known.
    const std::uint32_t blockSize = m_memoBlockSize ? m_memoBlockSize : (FoxMemo() ? 64 : 512);
    const bool dBase4 = !FoxMemo() && static_cast<unsigned char>(m_header[0]) != 0x83;
    std::string memo;
    if (hasMemo) {
        // The memo file starts with a 512-byte header area rounded up to whole blocks: with
        // 64-byte blocks the first memo lands in block 8, and with 1024-byte blocks in block 1.
        memo.assign(FoxMemo() ? 512 : 512, '\0');
        if (FoxMemo())
            PutBe(memo, 6, blockSize, 2);
        else if (dBase4)
            PutLe(memo, 20, blockSize, 2);
        memo.resize((memo.size() + blockSize - 1) / blockSize * blockSize, '\0');
    }
    // An empty memo gets block 0 and takes no space. Every other memo is appended at the current
    // end, which is always a block boundary, and takes whole blocks.
    auto addMemo = [&](const std::string& content) -> std::uint64_t {
        if (content.empty()) return 0;
        const std::uint64_t block = memo.size() / blockSize;
        std::string entry;
        if (FoxMemo()) {
            entry.assign(8, '\0');
            // FoxPro entry: type 1 and the text length, both big-endian, then the text.
            PutBe(entry, 0, 1, 4);
            PutBe(entry, 4, content.size(), 4);
            entry += content;
        } else if (dBase4) {
            entry = std::string("\xff\xff\x08\x00", 4) + std::string(4, '\0');
            // The stored length counts the 8-byte entry header too, matching what readMemo
            // subtracts.
            PutLe(entry, 4, content.size() + 8, 4);
            entry += content;
        } else {
            // The text ends with two 0x1A bytes, and Read stops at the first one.
            entry = content + "\x1a\x1a";
        }
        entry.resize((entry.size() + blockSize - 1) / blockSize * blockSize, '\0');
        memo += entry;
        return block;
    };

    std::string out = header;
    out.reserve(header.size() + m_records.size() * m_recordSize + 1);
    for (const TRecord& record : m_records) {
        std::string raw = record.raw;
        for (std::size_t f = 0; f < m_fields.size(); ++f) {
            const TFieldDef& field = m_fields[f];
            if (!field.IsMemo()) continue;
            const std::uint64_t block = addMemo(record.memos[f]);
            if (field.length == 4) {
                PutLe(raw, field.offset, block, 4);
            } else {
                // Block numbers are right-aligned with blanks, and block 0 is all blanks: block 8
                // in a 10-byte field is nine blanks and "8". A number with more digits than the
                // field throws before anything is written.
                std::string digits = block ? std::to_string(block) : "";
                if (digits.size() > static_cast<std::size_t>(field.length))
                    throw EXBaseError("The memo file of " + m_path + " is too large for the field " + field.name);
                digits.insert(0, field.length - digits.size(), ' ');
                raw.replace(field.offset, field.length, digits);
            }
        }
        out += raw;
    }
    // A single 0x1A byte after the last record marks the end of the file.
    out += '\x1a';
    if (hasMemo) {
        // Bytes 0 to 3 of the memo file hold the next free block, big-endian for FoxPro and
        // little-endian otherwise.
        const std::uint64_t next = memo.size() / blockSize;
        if (FoxMemo())
            PutBe(memo, 0, next, 4);
        else
            PutLe(memo, 0, next, 4);
        // The memo file is replaced before the table, so the table is never on disk pointing at
        // memo blocks that have not been written yet.
        WriteFile(MemoPath(), memo);
    }
    WriteFile(m_path, out);
}

int TTable::FieldIndex(const std::string& name) const
{
    // Names are compared without regard to case and the first match wins; -1 means no such field.
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (platform::SameText(m_fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Both deletion methods use byte 0 of the record; at() throws for a record number out of range.
bool TTable::Deleted(std::size_t record) const { return m_records.at(record).raw[0] == '*'; }

void TTable::SetDeleted(std::size_t record, bool deleted) { m_records.at(record).raw[0] = deleted ? '*' : ' '; }

TValue TTable::Get(std::size_t record, std::size_t index) const
{
    // Get decodes one field of one record into a TValue. Bytes that do not form a value of the
    // field's kind give an Empty value rather than an error.
    const TRecord& r = m_records.at(record);
    const TFieldDef& field = m_fields.at(index);
    const std::string raw = r.raw.substr(field.offset, field.length);
    TValue value;
    if (field.IsMemo()) {
        value.kind = TValue::TKind::Text;
        value.text = r.memos[index];
        return value;
    }
    switch (field.type) {
    case 'C': {
        std::string text = raw;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        value.kind = TValue::TKind::Text;
        value.text = text;
        break;
    }
    case 'N':
    case 'F': {
        // "  12.50" gives the number 12.5 with the text "12.50"; all blanks, or no leading number,
        // leave the value Empty.
        const std::string text = platform::Trim(raw);
        char* end = nullptr;
        const long double number = std::strtold(text.c_str(), &end);
        if (text.empty() || end == text.c_str()) break;
        value.kind = TValue::TKind::Number;
        value.number = number;
        value.text = text;
        break;
    }
    case 'D':
        // Eight blanks, or any text that is not a date, give an Empty value.
        if (ParseDate(raw, value.julian)) value.kind = TValue::TKind::Date;
        break;
    case 'T':
        // A day number of 0 means the date-time field is empty.
        if (raw.size() == 8 && Le32(raw, 0) != 0) {
            const auto julian = static_cast<std::int32_t>(Le32(raw, 0));
            const auto millis = static_cast<std::int32_t>(Le32(raw, 4));
            // A day outside the years 1 to 9999 or a time outside its day is no date-time: the field is empty, as
            // a date field that holds no date is.
            static const std::int32_t kFirst = JulianOf(1, 1, 1), kLast = JulianOf(9999, 12, 31);
            if (julian >= kFirst && julian <= kLast && millis >= 0 && millis < 86400000) {
                value.kind = TValue::TKind::DateTime;
                value.julian = julian;
                value.millis = millis;
            }
        }
        break;
    case 'L': {
        // T, Y, F and N in either case are read as true or false; a blank, '?' or any other byte
        // leaves the value Empty.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw.empty() ? ' ' : raw[0])));
        if (c == 'T' || c == 'Y' || c == 'F' || c == 'N') {
            value.kind = TValue::TKind::Logical;
            value.logical = c == 'T' || c == 'Y';
        }
        break;
    }
    case 'I':
        value.kind = TValue::TKind::Number;
        // The 32-bit value is signed: FF FF FF FF reads as -1.
        value.number = static_cast<std::int32_t>(Le32(raw, 0));
        break;
    case 'B': {
        // The 8 bytes are the bit pattern of a double, least significant byte first, copied into a
        // double with memcpy.
        std::uint64_t bits = static_cast<std::uint64_t>(Le32(raw, 4)) << 32 | Le32(raw, 0);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        value.kind = TValue::TKind::Number;
        value.number = d;
        break;
    }
    case 'Y': {
        // Currency is a signed 64-bit count of ten-thousandths: 123450 reads as 12.345.
        const std::int64_t units =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(Le32(raw, 4)) << 32 | Le32(raw, 0));
        value.kind = TValue::TKind::Number;
        value.number = static_cast<long double>(units) / 10000;
        break;
    }
    default: break;
    }
    return value;
}

void TTable::Set(std::size_t record, std::size_t index, const TValue& value)
{
    // Set encodes a value into one field of one record in memory. Memo texts go to memos, and
    // every other field's bytes are spliced into raw, padded to the field's width. Nothing reaches
    // disk until Write.
    TRecord& r = m_records.at(record);
    const TFieldDef& field = m_fields.at(index);
    if (field.IsMemo()) {
        r.memos[index] = TextOf(value);
        return;
    }
    std::string bytes;
    long double number = 0;
    const bool numeric = NumberOf(value, number);
    auto overflow = [&] {
        return EXBaseError("Numeric overflow: the value " + TextOf(value) + " does not fit the field " + field.name);
    };
    switch (field.type) {
    case 'C':
        // Text longer than the field is cut to its width; shorter text is padded with blanks.
        bytes = TextOf(value).substr(0, field.length);
        bytes.resize(field.length, ' ');
        break;
    case 'N':
    case 'F':
        if (numeric) {
            char buffer[128];
            // The text is right-aligned to the field's width and decimals: width 6, decimals 2 and
            // 3.14159 give "  3.14". 12345.6 gives "12345.60", which is 8 characters and throws
            // overflow. A value that is not numeric writes blanks.
            std::snprintf(buffer, sizeof buffer, "%*.*Lf", field.length, field.decimals, number);
            bytes = buffer;
            if (bytes.size() > static_cast<std::size_t>(field.length) || !std::isfinite(number)) throw overflow();
        } else {
            bytes.assign(field.length, ' ');
        }
        break;
    case 'I': {
        bytes.assign(4, '\0');
        // The value is rounded to the nearest integer and must fit a signed 32-bit number; a value
        // that is not numeric is stored as 0.
        const long double rounded = std::round(number);
        if (numeric && (rounded < std::numeric_limits<std::int32_t>::min() ||
                        rounded > std::numeric_limits<std::int32_t>::max() || !std::isfinite(number)))
            throw overflow();
        PutLe(bytes, 0, static_cast<std::uint32_t>(static_cast<std::int32_t>(numeric ? rounded : 0)), 4);
        break;
    }
    case 'B': {
        bytes.assign(8, '\0');
        // Stored as the bit pattern of the double, least significant byte first, mirroring Get.
        const double d = numeric ? static_cast<double>(number) : 0.0;
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        PutLe(bytes, 0, bits, 8);
        break;
    }
    case 'Y': {
        bytes.assign(8, '\0');
        // Scaled by 10000 and rounded: 12.34567 becomes 123457. The bound of 9.2e18 keeps the
        // result within a signed 64-bit number.
        const long double units = std::round(number * 10000);
        if (numeric && (units < -9.2e18L || units > 9.2e18L || !std::isfinite(number))) throw overflow();
        PutLe(bytes, 0, static_cast<std::uint64_t>(static_cast<std::int64_t>(numeric ? units : 0)), 8);
        break;
    }
    case 'D': {
        std::int32_t julian = 0;
        // A date-time keeps only its day. A text must be eight digits such as "20240131", and
        // anything else blanks the field.
        if (value.kind == TValue::TKind::Date || value.kind == TValue::TKind::DateTime)
            bytes = DateText(value.julian);
        else if (value.kind == TValue::TKind::Text && ParseDate(platform::Trim(value.text), julian))
            bytes = DateText(julian);
        else
            bytes.assign(8, ' ');
        break;
    }
    case 'T':
        bytes.assign(8, '\0');
        // A plain date is stored with 0 milliseconds, meaning midnight. Any other kind leaves all
        // 8 bytes zero, which Get reads as empty.
        if (value.kind == TValue::TKind::Date || value.kind == TValue::TKind::DateTime) {
            PutLe(bytes, 0, static_cast<std::uint32_t>(value.julian), 4);
            PutLe(bytes, 4, static_cast<std::uint32_t>(value.kind == TValue::TKind::DateTime ? value.millis : 0), 4);
        }
        break;
    case 'L':
        // A text counts as true only when its first character is T or Y in either case, so "x"
        // gives F. A number is true when it is nonzero, and other kinds give a blank.
        if (value.kind == TValue::TKind::Logical)
            bytes = value.logical ? "T" : "F";
        else if (value.kind == TValue::TKind::Text && !value.text.empty())
            bytes = std::string(1, std::string("TtYy").find(value.text[0]) != std::string::npos ? 'T' : 'F');
        else if (value.kind == TValue::TKind::Number)
            bytes = number != 0 ? "T" : "F";
        else
            bytes = " ";
        break;
    // The early return skips the splice below, so the record's bytes for such a field stay as they
    // were.
    default: return;  // a field kind of its own (null flags and the like) keeps its blank bytes
    }
    // Pads to the field's width before splicing, so the record keeps its size.
    bytes.resize(field.length, ' ');
    r.raw.replace(field.offset, field.length, bytes);
}

std::size_t TTable::AppendBlank()
{
    // A new record is undeleted and all blanks. Binary kinds are zero-filled instead, because
    // blanks there would read as nonzero numbers, dates or memo blocks. The new record's index is
    // returned.
    TRecord record;
    record.raw.assign(m_recordSize, ' ');
    for (const TFieldDef& field : m_fields) {
        const bool binary = field.type == 'I' || field.type == 'T' || field.type == 'Y' || field.type == '0' ||
                            (field.type == 'B' && field.length == 8) || (field.IsMemo() && field.length == 4);
        if (binary) std::fill_n(record.raw.begin() + field.offset, field.length, '\0');
    }
    record.memos.resize(m_fields.size());
    m_records.push_back(std::move(record));
    return m_records.size() - 1;
}

void TTable::RemoveRecords(std::size_t from)
{
    // A start at or past the end removes nothing.
    if (from < m_records.size())
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(from), m_records.end());
}

void TTable::Pack()
{
    // Drops every record marked '*' and keeps the order of the rest.
    std::erase_if(m_records, [](const TRecord& r) { return r.raw[0] == '*'; });
}

// Removes all records; nothing is written until Write.
void TTable::Zap() { m_records.clear(); }

bool TTable::SameValues(std::size_t a, const TTable& other, std::size_t b) const
{
    const TRecord& x = m_records.at(a);
    const TRecord& y = other.m_records.at(b);
    // Compares every byte after the deletion flag, plus all memo texts, so two records that differ
    // only in their deleted mark count as the same.
    return x.raw.compare(1, std::string::npos, y.raw, 1, std::string::npos) == 0 && x.memos == y.memos;
}

// The copy includes the deletion flag and the memos; the caller must make sure both tables have
// the same field layout.
void TTable::CopyRecord(const TTable& from, std::size_t record) { m_records.push_back(from.m_records.at(record)); }

// ---- the engine ---------------------------------------------------------------------------------------------

TEngine::TEngine() = default;

TEngine::~TEngine()
{
    // A destructor must not throw, so a failing write at close is dropped here.
    try {
        CloseTable();
    } catch (...) {  // the table's file stays as it was before it was opened
    }
}

std::string TEngine::ResolveTable(const std::string& name) const
{
    // Backslashes become slashes and .dbf is added unless the name already ends in it, in any
    // case: "data\Cust" becomes "data/Cust.dbf". A relative name is taken from the SET DEFAULT
    // folder, or from the current directory when none is set.
    std::string path = platform::ReplaceAll(Unquoted(name), "\\", "/");
    if (path.empty()) throw EXBaseError("A table name is missing");
    if (!platform::SameText(fs::path(path).extension().string(), ".dbf")) path += ".dbf";
    fs::path p(path);
    if (p.is_relative()) p = fs::path(m_default.empty() ? "." : m_default) / p;
    return FindNoCase(p.parent_path().string(), p.filename().string());
}

void TEngine::CloseTable()
{
    // Closing with nothing open does nothing.
    if (!m_table) return;
    std::unique_ptr<TTable> table = std::move(m_table);
    const bool dirty = m_dirty;
    m_dirty = false;
    // All state is cleared and the table moved out before Write, so even a throwing Write leaves
    // the engine with no table open.
    m_recno = 0;
    if (dirty) table->Write();
}

TTable& TEngine::Current()
{
    // Commands that need an open table call this first, even when they only check that one is
    // open.
    if (!m_table) throw EXBaseError("No table is open in the current work area");
    return *m_table;
}

void TEngine::Use(const std::vector<std::string>& words)
{
    // Accepts "use", "use <table>" and "use <table> exclusive" (or excl); the third word is
    // accepted and has no effect. The open table is closed, and written if changed, before the
    // next is read.
    if (words.size() > 3 || (words.size() == 3 && !Is(words[2], "exclusive") && !Is(words[2], "excl")))
        Unknown(Joined(words));
    CloseTable();
    if (words.size() == 1) return;
    m_table = std::make_unique<TTable>(TTable::Read(ResolveTable(words[1])));
    m_recno = 0;
}

void TEngine::AppendFrom(const std::vector<std::string>& words)
{
    // append from <table> [for .not. deleted()]
    const bool filtered =
        words.size() == 6 && Is(words[3], "for") && Lower(words[4]) == ".not." && Lower(words[5]) == "deleted()";
    if (words.size() != 3 && !filtered) Unknown(Joined(words));
    TTable& target = Current();
    // The source is read from its file, so it is a separate copy even when it names the same table
    // as the open one under another spelling of the path.
    const TTable source = TTable::Read(ResolveTable(words[2]));
    if (source.Path() == target.Path()) throw EXBaseError("File is in use: " + source.Path());
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // target field, source field
    // Fields are paired by name without regard to case; target fields with no match in the source
    // stay blank in the new records.
    for (std::size_t f = 0; f < target.Fields().size(); ++f) {
        const int s = source.FieldIndex(target.Fields()[f].name);
        if (s >= 0) pairs.emplace_back(f, static_cast<std::size_t>(s));
    }
    // The new records are built in a scratch table first, so a value that fails Set throws before
    // the open table gains any of them.
    TTable added = TTable::EmptyLike(target, target.Path());
    for (std::size_t r = 0; r < source.RecordCount(); ++r) {
        if ((filtered || m_deletedOn) && source.Deleted(r)) continue;
        const std::size_t n = added.AppendBlank();
        for (const auto& [t, s] : pairs) added.Set(n, t, source.Get(r, s));
    }
    for (std::size_t r = 0; r < added.RecordCount(); ++r) target.CopyRecord(added, r);
    // The record pointer moves to the last appended record; the table is marked changed and
    // written at close.
    if (added.RecordCount() > 0) m_recno = target.RecordCount() - 1;
    m_dirty = true;
}

void TEngine::Select(const std::vector<std::string>& words)
{
    // select [distinct] * from <table> [distinct] order by <field> into table <name>
    std::size_t i = 1;
    bool distinct = false;
    // Running out of words, or finding a word other than the one expected, reports the whole
    // command as unknown.
    auto next = [&]() -> const std::string& {
        if (i >= words.size()) Unknown(Joined(words));
        return words[i++];
    };
    auto expect = [&](const char* keyword) {
        if (Lower(next()) != keyword) Unknown(Joined(words));
    };
    // DISTINCT may come right after SELECT or right after the table name; ++i > 0 both sets the
    // flag and steps past the word.
    if (i < words.size() && Lower(words[i]) == "distinct") distinct = ++i > 0;
    expect("*");
    expect("from");
    const std::string from = next();
    if (i < words.size() && Lower(words[i]) == "distinct") distinct = ++i > 0;
    // Only the DISTINCT form is understood, so a SELECT without it is rejected.
    if (!distinct) Unknown(Joined(words));
    expect("order");
    expect("by");
    const std::string column = next();
    expect("into");
    expect("table");
    const std::string into = next();
    if (i != words.size()) Unknown(Joined(words));

    // The source is read from its file, so unsaved changes of the open table are not part of the
    // result.
    const TTable source = TTable::Read(ResolveTable(from));
    const int key = source.FieldIndex(column);
    if (key < 0) throw EXBaseError("SQL: Column '" + column + "' is not found");
    std::vector<std::size_t> order;
    for (std::size_t r = 0; r < source.RecordCount(); ++r)
        if (!m_deletedOn || !source.Deleted(r)) order.push_back(r);
    // Values of different kinds are ordered by the kind's declared order; values of the same kind
    // by their number, day, day and time, truth, or else by text bytes. Empty values all compare
    // equal.
    auto less = [&](std::size_t a, std::size_t b) {
        const TValue x = source.Get(a, static_cast<std::size_t>(key));
        const TValue y = source.Get(b, static_cast<std::size_t>(key));
        if (x.kind != y.kind) return x.kind < y.kind;
        switch (x.kind) {
        case TValue::TKind::Number: return x.number < y.number;
        case TValue::TKind::Date: return x.julian < y.julian;
        case TValue::TKind::DateTime: return x.julian != y.julian ? x.julian < y.julian : x.millis < y.millis;
        case TValue::TKind::Logical: return x.logical < y.logical;
        default: return x.text < y.text;
        }
    };
    // Records with equal keys keep their order in the file.
    std::stable_sort(order.begin(), order.end(), less);
    const std::string target = ResolveTable(into);
    if (target == source.Path()) throw EXBaseError("File is in use: " + target);
    TTable result = TTable::EmptyLike(source, target);
    std::vector<std::size_t> kept;
    for (std::size_t r : order) {
        // Each record is compared with every record already kept, and the first of equal records
        // in sorted order is the one kept.
        bool seen = false;
        for (std::size_t k : kept) seen = seen || source.SameValues(k, source, r);
        if (seen) continue;
        kept.push_back(r);
        result.CopyRecord(source, r);
        // The copies are undeleted, so the result has no deleted marks even when SET DELETED is
        // OFF.
        result.SetDeleted(result.RecordCount() - 1, false);
    }
    // Written at once; the result is not opened and the open table is left as it was.
    result.Write();
}

void TEngine::Execute(const std::string& command)
{
    // Execute splits the command into words and dispatches on the first one. Every shape not
    // listed below throws "Unrecognized command verb". Changes to the open table stay in memory
    // until it is closed.
    const std::vector<std::string> w = Words(command);
    if (w.empty()) Unknown(command);
    const std::string verb = Lower(w[0]);
    const std::size_t n = w.size();
    auto joined = [&] { return Joined(w); };

    if (verb == "set") {
        // The folder must exist; it then becomes the base for every relative table name.
        if (n == 4 && Is(w[1], "default") && Lower(w[2]) == "to") {
            const std::string folder = platform::ReplaceAll(Unquoted(w[3]), "\\", "/");
            std::error_code error;
            if (!fs::is_directory(folder, error)) throw EXBaseError("Invalid path or file name: " + folder);
            m_default = folder;
            return;
        }
        // Only the dot is accepted, as a no-op.
        if (n == 4 && Is(w[1], "point") && Lower(w[2]) == "to" && Unquoted(w[3]) == ".") return;
        // SET DELETED ON makes SELECT, COPY TO and APPEND FROM skip deleted records; SYSFORMATS
        // and SAFETY are accepted with no effect.
        if (n == 3 && (Lower(w[2]) == "on" || Lower(w[2]) == "off")) {
            if (Is(w[1], "deleted")) {
                m_deletedOn = Lower(w[2]) == "on";
                return;
            }
            if (Is(w[1], "sysformats") || Is(w[1], "safety")) return;
        }
        Unknown(joined());
    }
    if (verb == "use") return Use(w);
    // CLOSE DATABASES, CLOSE TABLES and CLOSE ALL all close and save the one open table.
    if (Is(w[0], "close") && n == 2 && (Is(w[1], "databases") || Is(w[1], "tables") || Lower(w[1]) == "all"))
        return CloseTable();
    if (Is(w[0], "clear") && n == 2 && Is(w[1], "memory")) return;
    if (Is(w[0], "select")) return Select(w);
    // ZAP and PACK both rewind the record pointer and mark the table changed.
    if (verb == "zap" && n == 1) {
        Current().Zap();
        m_recno = 0;
        m_dirty = true;
        return;
    }
    if (Is(w[0], "pack") && n == 1) {
        Current().Pack();
        m_recno = 0;
        m_dirty = true;
        return;
    }
    if (Is(w[0], "recall") && n == 2 && Lower(w[1]) == "all") {
        TTable& table = Current();
        for (std::size_t r = 0; r < table.RecordCount(); ++r) table.SetDeleted(r, false);
        m_dirty = true;
        return;
    }
    // "go top" or "goto top": requires an open table and moves to record 0.
    if ((verb == "go" || Is(w[0], "goto")) && n == 2 && Lower(w[1]) == "top") {
        Current();
        m_recno = 0;
        return;
    }
    if (verb == "skip" && n <= 2) {
        const TTable& table = Current();
        long long step = 1;
        if (n == 2) {
            char* end = nullptr;
            step = std::strtoll(w[1].c_str(), &end, 10);
            if (*end != '\0') Unknown(joined());
        }
        // The pointer is clamped from 0 to one past the last record: from 3, "skip -5" gives 0;
        // with 10 records, from 8, "skip 5" gives 10.
        const long long target = static_cast<long long>(m_recno) + step;
        m_recno =
            static_cast<std::size_t>(std::clamp<long long>(target, 0, static_cast<long long>(table.RecordCount())));
        return;
    }
    if (Is(w[0], "delete") && n == 3 && Lower(w[1]) == "next") {
        TTable& table = Current();
        char* end = nullptr;
        const long long count = std::strtoll(w[2].c_str(), &end, 10);
        if (*end != '\0' || count < 0) Unknown(joined());
        std::size_t last = m_recno;
        // Marks up to count records from the pointer and stops at the end. From 2, "delete next 3"
        // marks 2, 3 and 4 and leaves the pointer on 4; a count of 0 leaves the pointer as it was.
        for (long long k = 0; k < count && m_recno + k < table.RecordCount(); ++k) {
            table.SetDeleted(m_recno + k, true);
            last = m_recno + k;
        }
        m_recno = last;
        m_dirty = true;
        return;
    }
    // Any word count other than 3 or 6 is rejected inside AppendFrom.
    if (Is(w[0], "append") && n >= 3 && Lower(w[1]) == "from") return AppendFrom(w);
    if (verb == "copy" && n == 3 && Lower(w[1]) == "to") {
        const TTable& table = Current();
        const std::string target = ResolveTable(w[2]);
        if (target == table.Path()) throw EXBaseError("File is in use: " + target);
        TTable copy = TTable::EmptyLike(table, target);
        // Records keep their deletion marks in the copy; with SET DELETED ON the deleted ones are
        // left out.
        for (std::size_t r = 0; r < table.RecordCount(); ++r)
            if (!m_deletedOn || !table.Deleted(r)) copy.CopyRecord(table, r);
        copy.Write();
        return;
    }
    // Exactly five words are accepted, "index on <expression> tag <name>", so the expression must
    // be a single word.
    if (Is(w[0], "index") && n == 5 && Lower(w[1]) == "on" && Lower(w[3]) == "tag") {
        Current();  // nothing here reads an index: none is written
        return;
    }
    // A known verb used in any other shape reaches this point too, with the whole command in the
    // message.
    Unknown(joined());
}

}  // namespace xbase
