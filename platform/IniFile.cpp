/*
 * Reads and edits INI files by parsing the whole file into a list of lines that keeps each raw
 * line beside what it means, so an edit changes only the lines it touches and writes the rest back
 * as they stood. Every read loads the file afresh and uses the first matching section and key.
 * Every write goes through Modify, which takes the lock unless it is held, loads the file, lets a
 * lambda edit the lines and saves only when the lambda reports a change. Save puts the file in
 * place with ReplaceFile. A TIniFile handed out by Locked carries m_lockHeld, so its writes skip
 * the lock its caller already holds.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/Files.h"
#include "platform/Strings.h"

namespace platform {

namespace {

// One line of the file as it stands, with what it means.
struct TLine {
    // Other covers blank lines, comments and any line that is neither a header nor holds "="; such
    // lines are written back unchanged and never match a name.
    enum Kind { Other, Section, Entry } kind = Other;
    std::string text;   // the raw line without its line break
    std::string name;   // section name or key
    std::string value;  // value of an entry
};

struct TDocument {
    std::vector<TLine> lines;
    // Set from the first line only; Save ends every line with it, so a file with mixed line ends
    // is written back with one kind throughout.
    bool crlf = false;
    bool bom = false;  // began with a UTF-8 byte-order mark, which a write keeps
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Classifies one line by its trimmed text. A "[" without "]" stays Other, and text after "]" is
// ignored ("[a] x" names section "a"). An entry splits at the first "=", so " Key = a=b " gives
// key "Key" and value "a=b".
TLine ParseLine(std::string text)
{
    TLine line;
    line.text = std::move(text);
    const std::string trimmed = Trim(line.text);
    if (trimmed.empty() || trimmed[0] == ';') return line;
    if (trimmed[0] == '[') {
        const size_t close = trimmed.find(']');
        if (close != std::string::npos) {
            line.kind = TLine::Section;
            line.name = Trim(trimmed.substr(1, close - 1));
        }
        return line;
    }
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) return line;
    line.kind = TLine::Entry;
    line.name = Trim(trimmed.substr(0, eq));
    line.value = Trim(trimmed.substr(eq + 1));
    return line;
}

// Splits at "\n" and drops one trailing "\r" per line. A final line break adds no empty line:
// "a\n\nb\n" gives the lines "a", "" and "b", and empty content gives no lines.
TDocument ParseText(const std::string& content)
{
    TDocument doc;
    size_t pos = 0;
    // A UTF-8 byte-order mark at the start is not part of the first line.
    if (content.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
        pos = kUtf8Bom.size();
        doc.bom = true;
    }
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string text = content.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
            if (doc.lines.empty()) doc.crlf = true;
        }
        doc.lines.push_back(ParseLine(std::move(text)));
        pos = end + 1;
    }
    return doc;
}

// Reads the bytes unchanged (binary, so each "\r" reaches ParseText); nullopt when the file cannot
// be opened.
std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A missing or unreadable file reads as an empty document, so reads answer their defaults and the
// first write creates the file.
TDocument Load(const std::string& path)
{
    const auto content = ReadWholeFile(path);
    return content ? ParseText(*content) : TDocument{};
}

// Index of the header of the first section with this name, or npos.
size_t FindSection(const TDocument& doc, const std::string& section)
{
    for (size_t i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == TLine::Section && SameText(doc.lines[i].name, section)) return i;
    return std::string::npos;
}

// One past the last line of the section whose header is at index header.
size_t SectionEnd(const TDocument& doc, size_t header)
{
    // The section runs up to the next header of any name, so blank lines and comments before that
    // header belong to it.
    size_t i = header + 1;
    while (i < doc.lines.size() && doc.lines[i].kind != TLine::Section) ++i;
    return i;
}

// Looks only in the first section of that name and answers the first matching key there, so later
// duplicates are never seen.
const TLine* FindEntry(const TDocument& doc, const std::string& section, const std::string& key)
{
    const size_t header = FindSection(doc, section);
    if (header == std::string::npos) return nullptr;
    const size_t end = SectionEnd(doc, header);
    for (size_t i = header + 1; i < end; ++i)
        if (doc.lines[i].kind == TLine::Entry && SameText(doc.lines[i].name, key)) return &doc.lines[i];
    return nullptr;
}

void CheckName(const std::string& what, const std::string& name, const char* forbidden)
{
    // Checks the untrimmed name. The string is built with length 3 so that it holds the NUL; a
    // plain "\r\n\0" literal would end at the NUL.
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        name.find_first_of(forbidden) != std::string::npos)
        throw EIniFileError("INI " + what + " name holds a character it cannot hold");
}

void CheckValue(const std::string& value)
{
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw EIniFileError("INI value holds a line break");
}

// Writes the document to a temporary file beside path and renames it into place; keeps the file's mode.
void Save(const std::string& path, const TDocument& doc)
{
    // The mark is kept: without it a reader would take what follows it (a second mark, say) as the first line's start.
    std::string content(doc.bom ? kUtf8Bom : std::string_view());
    const char* eol = doc.crlf ? "\r\n" : "\n";
    for (const TLine& line : doc.lines) {
        content += line.text;
        content += eol;
    }
    std::string error;
    // 0644 applies only when the file does not exist yet; an existing file keeps its mode.
    if (!ReplaceFile(path, content, 0644, error)) throw EIniFileError(error);
}

// Loads, edits and saves the file under its lock (taken here unless the caller holds it); edit returns false when
// nothing changed.
void Modify(const std::string& path, bool lockHeld, const std::function<bool(TDocument&)>& edit)
{
    TFileLock lock;
    std::string error;
    // The lock is held from before the load until after the save, so another writer cannot load
    // the old text and overwrite this change. When lockHeld is set, the Locked call of the caller
    // holds it.
    if (!lockHeld && !lock.Lock(path, 0644, error)) throw EIniFileError(error);
    TDocument doc = Load(path);
    // An edit that changes nothing leaves the file as it is, without a rewrite.
    if (edit(doc)) Save(path, doc);
}

}  // namespace

TIniFile::TIniFile(std::string path) : m_path(std::move(path)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    const TDocument doc = Load(m_path);
    const TLine* entry = FindEntry(doc, section, key);
    return entry ? entry->value : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // Names and value are checked before trimming, so a forbidden character padded with blanks is
    // still caught.
    CheckName("section", section, "]");
    CheckName("key", key, "=");
    CheckValue(value);
    const std::string sectionName = Trim(section);
    const std::string keyName = Trim(key);
    if (sectionName.empty()) throw EIniFileError("INI section name is empty");
    // Its line would read as a comment or a section header: the value would be lost, or take the keys below.
    if (!keyName.empty() && (keyName[0] == ';' || keyName[0] == '['))
        throw EIniFileError("INI key name begins with a character it cannot begin with");
    Modify(m_path, m_lockHeld, [&](TDocument& doc) {
        // Parsed rather than filled in by hand, so the line carries the name and value a later
        // read of the file would parse from it.
        TLine line = ParseLine(keyName + "=" + Trim(value));
        size_t header = FindSection(doc, sectionName);
        // A missing section is appended at the end of the file together with the entry, with no
        // blank line before it.
        if (header == std::string::npos) {
            doc.lines.push_back(ParseLine("[" + sectionName + "]"));
            doc.lines.push_back(std::move(line));
            return true;
        }
        const size_t end = SectionEnd(doc, header);
        size_t insertAt = header + 1;
        for (size_t i = header + 1; i < end; ++i) {
            if (doc.lines[i].kind == TLine::Entry && SameText(doc.lines[i].name, keyName)) {
                // The value compares with regard to case, and an equal value writes nothing.
                // Otherwise the whole line is replaced, so its key takes the spelling of keyName.
                if (doc.lines[i].value == line.value) return false;
                doc.lines[i] = std::move(line);
                return true;
            }
            // insertAt follows the last non-blank line, so a new key goes before the blank lines
            // that end the section: in "[a]", "x=1", "", "[b]" it lands at index 2, right after
            // "x=1".
            if (!Trim(doc.lines[i].text).empty()) insertAt = i + 1;
        }
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
        return true;
    });
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::vector<std::string> keys;
    const TDocument doc = Load(m_path);
    const size_t header = FindSection(doc, section);
    if (header == std::string::npos) return keys;
    const size_t end = SectionEnd(doc, header);
    for (size_t i = header + 1; i < end; ++i) {
        if (doc.lines[i].kind != TLine::Entry) continue;
        bool seen = false;
        // Keys that repeat without regard to case are listed once, in the spelling of their first
        // occurrence.
        for (const auto& k : keys) seen = seen || SameText(k, doc.lines[i].name);
        if (!seen) keys.push_back(doc.lines[i].name);
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> sections;
    const TDocument doc = Load(m_path);
    for (const TLine& line : doc.lines) {
        if (line.kind != TLine::Section) continue;
        bool seen = false;
        for (const auto& s : sections) seen = seen || SameText(s, line.name);
        if (!seen) sections.push_back(line.name);
    }
    return sections;
}

void TIniFile::EraseSection(const std::string& section)
{
    Modify(m_path, m_lockHeld, [&](TDocument& doc) {
        bool changed = false;
        size_t header;
        // Searched again after each erase because FindSection answers the first occurrence. Each
        // pass removes a header with its lines up to the next header, comments and blank lines
        // included.
        while ((header = FindSection(doc, section)) != std::string::npos) {
            const size_t end = SectionEnd(doc, header);
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                            doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
            changed = true;
        }
        return changed;
    });
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    Modify(m_path, m_lockHeld, [&](TDocument& doc) {
        const size_t header = FindSection(doc, section);
        if (header == std::string::npos) return false;
        // Only the first section of that name is searched, but every entry of the key within it is
        // removed; end drops with each erase so that it still marks the next header.
        size_t end = SectionEnd(doc, header);
        bool changed = false;
        for (size_t i = header + 1; i < end;) {
            if (doc.lines[i].kind == TLine::Entry && SameText(doc.lines[i].name, key)) {
                doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
                --end;
                changed = true;
            } else {
                ++i;
            }
        }
        return changed;
    });
}

bool TIniFile::SectionExists(const std::string& section) const
{
    // Each check loads the file on its own, so two checks may see different versions unless they
    // run inside Locked.
    return FindSection(Load(m_path), section) != std::string::npos;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return FindEntry(Load(m_path), section, key) != nullptr;
}

void TIniFile::Locked(const std::function<void(TIniFile&)>& body)
{
    // An object that already holds the lock runs body directly: locking again through a new
    // descriptor would wait on the flock this process already holds.
    if (m_lockHeld) {
        body(*this);
        return;
    }
    TFileLock lock;
    std::string error;
    if (!lock.Lock(m_path, 0644, error)) throw EIniFileError(error);
    // A second object rather than this one, so m_lockHeld is set only for body's use. The lock
    // goes when lock leaves scope, also when body throws.
    TIniFile held(m_path);
    held.m_lockHeld = true;
    body(held);
}

std::vector<TIniSection> TIniFile::ReadAll() const
{
    std::vector<TIniSection> result;
    const TDocument doc = Load(m_path);
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        // Skips a header unless it is the first one with that name, so later duplicates and their
        // entries are left out, as in every other read.
        if (doc.lines[i].kind != TLine::Section || FindSection(doc, doc.lines[i].name) != i) continue;
        TIniSection section{doc.lines[i].name, {}};
        const size_t end = SectionEnd(doc, i);
        for (size_t j = i + 1; j < end; ++j) {
            if (doc.lines[j].kind != TLine::Entry) continue;
            bool seen = false;
            for (const auto& v : section.values) seen = seen || SameText(v.first, doc.lines[j].name);
            if (!seen) section.values.emplace_back(doc.lines[j].name, doc.lines[j].value);
        }
        result.push_back(std::move(section));
    }
    return result;
}

}  // namespace platform
