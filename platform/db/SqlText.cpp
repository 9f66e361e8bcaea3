/*
 * Reads SQL text without the engine. SkipLiteral is the shared scanner that steps over strings,
 * quoted names, comments and q-strings. It lets ParseParams rewrite named parameters, SplitScript
 * find terminators and SET TERM, and SkipBlanksAndComments find a statement's first character,
 * each seeing only code outside literals. IsWholeTableSelect recognises the plain "select * from
 * TABLE [order by ...]" shape, and QuoteName quotes identifiers. ParsedParams caches ParseParams
 * results per parameter mode behind one process-wide mutex.
 */
#include "platform/db/SqlText.h"

#include <cctype>
#include <mutex>
#include <unordered_map>

#include "platform/Strings.h"

namespace db::detail {
namespace {

// The cast to unsigned char keeps bytes above 127 (UTF-8 text) from reaching the ctype functions
// as negative values, which is undefined.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// When a string, a quoted name or a comment starts at i: the index just after it (the end of the text when it is
// not closed). Else i.
std::size_t SkipLiteral(const std::string& s, std::size_t i)
{
    const std::size_t n = s.size();
    const char c = s[i];
    if (c == '\'' || c == '"') {
        for (std::size_t j = i + 1; j < n; ++j) {
            // A doubled quote is part of the text. For example, 'it''s' continues past the pair
            // and ends at the final quote.
            if (s[j] == c) {
                if (j + 1 < n && s[j + 1] == c) {
                    ++j;
                    continue;
                }
                return j + 1;
            }
        }
        return n;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
        const std::size_t end = s.find('\n', i);
        // The newline is not consumed, so it is still seen by whoever counts lines or blanks after
        // the comment.
        return end == std::string::npos ? n : end;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
        const std::size_t end = s.find("*/", i + 2);
        return end == std::string::npos ? n : end + 2;
    }
    // A q-string starts only where q does not end an identifier. An opening bracket is closed by
    // its partner; any other character closes itself. For example, q'{it's}' ends just after "}'".
    if ((c == 'q' || c == 'Q') && i + 2 < n && s[i + 1] == '\'' && (i == 0 || !IsIdentChar(s[i - 1]))) {
        const char open = s[i + 2];
        char close = open;
        switch (open) {
        case '(': close = ')'; break;
        case '[': close = ']'; break;
        case '{': close = '}'; break;
        case '<': close = '>'; break;
        default: break;
        }
        // The search starts after the delimiter, so the opening character never closes the string.
        for (std::size_t j = i + 3; j + 1 < n; ++j)
            if (s[j] == close && s[j + 1] == '\'') return j + 2;
        return n;
    }
    return i;
}

bool IsComment(const std::string& s, std::size_t i)
{
    // Only the two comment openers count; strings and quoted names are not blanks to skip.
    return i + 1 < s.size() && ((s[i] == '-' && s[i + 1] == '-') || (s[i] == '/' && s[i + 1] == '*'));
}

// Index of the first character that is neither blank nor inside a comment, from i; s.size() when none.
std::size_t SkipBlanksAndComments(const std::string& s, std::size_t i)
{
    while (i < s.size()) {
        if (IsBlank(s[i])) {
            ++i;
        } else if (IsComment(s, i)) {
            i = SkipLiteral(s, i);
        } else {
            break;
        }
    }
    return i;
}

bool MatchesAt(const std::string& s, std::size_t i, const std::string& word)
{
    if (i + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(s[i + k])) != std::toupper(static_cast<unsigned char>(word[k])))
            return false;
    return true;
}

// "SET TERM <new>": true with the new terminator.
bool IsSetTerm(const std::string& statement, std::string& terminator)
{
    std::size_t i = 0;
    if (!MatchesAt(statement, i, "SET")) return false;
    i += 3;
    // Each keyword must be followed by at least one blank, so "SETTERM ^" and a bare "SET TERM"
    // are not matched.
    if (i >= statement.size() || !IsBlank(statement[i])) return false;
    while (i < statement.size() && IsBlank(statement[i])) ++i;
    if (!MatchesAt(statement, i, "TERM")) return false;
    i += 4;
    if (i >= statement.size() || !IsBlank(statement[i])) return false;
    const std::string rest = platform::Trim(statement.substr(i));
    // The new terminator is the single word that remains. For example, "SET TERM ^" gives "^",
    // while "SET TERM ^ ;" is not a SET TERM.
    if (rest.empty() || rest.find_first_of(" \t\r\n") != std::string::npos) return false;
    terminator = rest;
    return true;
}

}  // namespace

TParsedSql ParseParams(const std::string& sql, bool namedParams)
{
    TParsedSql parsed;
    parsed.sql.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size();) {
        const std::size_t end = SkipLiteral(sql, i);
        // A literal is copied as it stands, so a "?" or ":x" inside it adds no slot.
        if (end != i) {
            parsed.sql.append(sql, i, end - i);
            i = end;
            continue;
        }
        const char c = sql[i];
        if (c == '?') {
            parsed.slotNames.emplace_back();
            parsed.sql += '?';
            ++i;
        } else if (c == ':' && namedParams && i + 1 < sql.size() && IsIdentStart(sql[i + 1]) &&
                   (i == 0 || !IsIdentChar(sql[i - 1]))) {
            std::size_t j = i + 1;
            while (j < sql.size() && IsIdentChar(sql[j])) ++j;
            parsed.slotNames.push_back(sql.substr(i + 1, j - i - 1));
            parsed.sql += '?';
            i = j;
        } else {
            parsed.sql += c;
            ++i;
        }
    }
    return parsed;
}

std::vector<TScriptStatement> SplitScript(const std::string& script)
{
    std::vector<TScriptStatement> statements;
    std::string terminator = ";";
    std::size_t start = 0;
    int line = 1;  // line of position `lineAt`
    std::size_t lineAt = 0;
    // Counts newlines on from where it last stopped, so the script is scanned once. It relies on
    // being asked for positions in ascending order, which finish does.
    auto lineOf = [&](std::size_t pos) {
        for (; lineAt < pos; ++lineAt)
            if (script[lineAt] == '\n') ++line;
        return line;
    };
    auto finish = [&](std::size_t end) {
        // Leading blanks and comments are skipped, so the line is that of the statement's first
        // real character. A piece with nothing else, as between ";;", is dropped.
        const std::size_t first = SkipBlanksAndComments(script, start);
        if (first >= end) return;
        std::string text = platform::TrimRight(script.substr(first, end - first));
        std::string newTerminator;
        // SET TERM is consumed: it only changes the terminator for the rest of the script.
        if (IsSetTerm(text, newTerminator)) {
            terminator = newTerminator;
            return;
        }
        statements.push_back({std::move(text), lineOf(first)});
    };
    for (std::size_t i = 0; i < script.size();) {
        const std::size_t end = SkipLiteral(script, i);
        if (end != i) {
            i = end;
            continue;
        }
        // Matched only outside literals and regardless of case, so a terminator inside a string or
        // comment does not split.
        if (MatchesAt(script, i, terminator)) {
            finish(i);
            i += terminator.size();
            start = i;
            continue;
        }
        ++i;
    }
    // Text after the last terminator still counts as a statement.
    finish(script.size());
    return statements;
}

bool IsWholeTableSelect(const std::string& sql, std::string& table, std::string& orderBy)
{
    std::string text = platform::Trim(sql);
    while (!text.empty() && (text.back() == ';' || IsBlank(text.back()))) text.pop_back();
    std::size_t i = 0;
    auto word = [&](const char* w) {
        const std::string s = w;
        if (!MatchesAt(text, i, s)) return false;
        i += s.size();
        // The word must end there: "selectx" or "fromage" does not match.
        if (i < text.size() && IsIdentChar(text[i])) return false;
        return true;
    };
    auto blanks = [&](bool required) {
        const std::size_t from = i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        return !required || i > from;
    };
    if (!word("select") || !blanks(true) || text.compare(i, 1, "*") != 0) return false;
    ++i;
    if (!blanks(true) || !word("from") || !blanks(true)) return false;
    // The name must start with a letter, so quoted names are not recognised. It is upper-cased, as
    // an unquoted name is stored.
    if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return false;
    const std::size_t nameStart = i;
    while (i < text.size() && IsIdentChar(text[i])) ++i;
    table = platform::UpperCase(text.substr(nameStart, i - nameStart));
    orderBy.clear();
    if (i == text.size()) return true;
    if (!blanks(true)) return false;
    if (!word("order") || !blanks(true) || !word("by") || !blanks(true)) return false;
    const std::string rest = text.substr(i);
    // The order clause may hold only identifiers, blanks, commas and dots. For example, "order by
    // NAME desc, ID" is accepted; a parenthesis, quote or operator rejects the whole text.
    for (char c : rest)
        if (!IsIdentChar(c) && !IsBlank(c) && c != ',' && c != '.') return false;
    orderBy = " order by " + rest;
    return !rest.empty();
}

// For example, a"b becomes "a""b".
std::string QuoteName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

std::shared_ptr<const TParsedSql> ParsedParams(const std::string& sql, bool namedParams)
{
    // Texts are few (the system's own statements); one built of values would only fill the table, which is emptied
    // when it reaches its bound.
    constexpr std::size_t kBound = 2048;
    // Used until the process ends, by any thread.
    static auto* lock = new std::mutex();
    static auto* parsed = new std::unordered_map<std::string, std::shared_ptr<const TParsedSql>>[2];
    // One map per mode, because the same text parses differently with and without named
    // parameters.
    auto& known = parsed[namedParams ? 1 : 0];
    {
        std::lock_guard guard(*lock);
        if (const auto found = known.find(sql); found != known.end()) return found->second;
    }
    // Parsed outside the lock. Two threads may parse the same text; emplace keeps the first
    // result, and both results are equal.
    auto made = std::make_shared<const TParsedSql>(ParseParams(sql, namedParams));
    std::lock_guard guard(*lock);
    // Clearing the map does not free results already handed out; their shared pointers keep them
    // alive.
    if (known.size() >= kBound) known.clear();
    known.emplace(sql, made);
    return made;
}

}  // namespace db::detail
