#include "core/Translate.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/DataGlob.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

constexpr const char* kUntranslated = "*****";
// Width of LANGUAGE.ENGLISH, the table's key: a longer text can be neither stored nor found.
constexpr std::size_t kEnglishWidth = 1000;
// A translation (a text blob) of up to this many characters comes with its row, as text: through a database server
// each blob read is three round trips more (open, read, close), several per page. A longer one comes as the blob.
constexpr const char* kTranslationInRow = "8000";

// The select list of a translation column: the text when short, else NULL; the blob when long, else NULL.
std::string TranslationColumns(const std::string& column)
{
    return std::string("IIF(CHAR_LENGTH(") + column + ") <= " + kTranslationInRow + ", CAST(" + column +
           " AS VARCHAR(" + kTranslationInRow + ")), NULL), IIF(CHAR_LENGTH(" + column + ") > " + kTranslationInRow +
           ", " + column + ", NULL)";
}

// The translation read through TranslationColumns, its two fields from first on ("" when there is none).
std::string TranslationValue(db::TQuery& query, std::size_t first)
{
    if (!query.Field(first).IsNull()) return query.Field(first).AsString();
    return query.Field(first + 1).AsString();
}

constexpr const char* kRightToLeft = "arabic azerbaijan persian yiddish urdu malay hebrew";

std::string RemoveAll(std::string text, char c)
{
    std::erase(text, c);
    return text;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offsets of the characters (UTF-8 sequences) of text.
std::vector<std::size_t> CharacterStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!IsContinuationByte(text[i])) starts.push_back(i);
    return starts;
}

std::size_t CharacterCount(const std::string& text)
{
    const auto starts = std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); });
    return static_cast<std::size_t>(starts);
}

// A column name as an SQL identifier: bare when it is a plain upper-case name, else quoted.
std::string Identifier(const std::string& name)
{
    bool plain = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) plain = false;
    if (plain) return name;
    return "\"" + platform::ReplaceAll(name, "\"", "\"\"") + "\"";
}

bool IsTestLanguage(const std::string& language) { return platform::SameText(platform::Trim(language), "TEST"); }

// The lookup and first-time insert shared by both data modules: a new text is added when add is set, and
// commitInsert runs after an insert of ours.
template <typename TCommit>
std::string Translate(db::TQuery& lookup, db::TDatabase& master, db::TTransaction& transaction, const std::string& text,
                      const std::string& language, bool add, TCommit commitInsert)
{
    std::string english = platform::ReplaceAll(text, "&nbsp;", " ");
    ReadyConnection(master, transaction);
    std::string column = LanguageColumn(master, "LANGUAGE", language);
    if (CharacterCount(english) > kEnglishWidth) {
        // Too long for the key: untranslated, and not added (the engine would refuse the value and fail the page).
        return IsTestLanguage(language) ? std::string(CharacterCount(kUntranslated), 'x') : kUntranslated;
    }

    QueryOpen(lookup, "SELECT " + TranslationColumns(column) + ",ENGLISH from LANGUAGE WHERE ENGLISH = :ENGLISH",
              {english});
    std::string result;
    bool known = !lookup.IsEmpty();
    if (known) result = TranslationValue(lookup, 0);

    if (!known && add) {
        // The text is new: add it so that the language manager lists it for translators. Another call may be
        // adding the same text right now; its row serves this call as well as ours would.
        db::TQuery insert(master, transaction);
        try {
            QueryExec(insert, "INSERT INTO LANGUAGE (ENGLISH) VALUES (:ENGLISH)", {english});
            commitInsert();
        } catch (const db::EUniqueViolation& error) {
            LogIgnoredError("translation of a new text added by another call", error.what());
        } catch (const db::EUpdateConflict& error) {
            LogIgnoredError("translation of a new text being added by another call", error.what());
        }
    }

    if (result.empty()) result = kUntranslated;
    if (IsTestLanguage(language)) result = std::string(CharacterCount(result), 'x');
    return result;
}

// The English key of a text as LANGUAGE holds it: "&nbsp;" read as a blank, without trailing blanks (the key
// compares as SQL compares, ignoring them).
std::string EnglishKey(const std::string& text)
{
    return platform::TrimRight(platform::ReplaceAll(text, "&nbsp;", " "));
}

// Adds to known the stored translations of those of texts that LANGUAGE holds, by English key: one statement per
// 128 texts. A text too long for the key, or empty, is not looked for.
void ReadKnown(db::TDatabase& master, db::TTransaction& transaction, const std::vector<std::string>& texts,
               const std::string& language, std::map<std::string, std::string>& known)
{
    constexpr std::size_t kChunk = 128;
    std::vector<std::string> english;
    for (const std::string& text : texts) {
        std::string key = EnglishKey(text);
        if (CharacterCount(key) <= kEnglishWidth && !key.empty()) english.push_back(std::move(key));
    }
    std::sort(english.begin(), english.end());
    english.erase(std::unique(english.begin(), english.end()), english.end());
    if (english.empty()) return;
    ReadyConnection(master, transaction);
    const std::string column = LanguageColumn(master, "LANGUAGE", language);
    db::TQuery lookup(master, transaction);
    for (std::size_t first = 0; first < english.size(); first += kChunk) {
        const std::size_t count = std::min(kChunk, english.size() - first);
        // The list is padded to a power of two, so that a few statement texts serve every page and stay prepared.
        // The places beyond the texts hold NULL, which matches nothing and costs next to nothing: 20 texts in 32
        // places read as fast as in 20. The last text again in each cost an index search for it (15% longer).
        std::size_t marked = 1;
        while (marked < count) marked *= 2;
        std::string marks;
        TSqlParams values;
        for (std::size_t i = 0; i < marked; ++i) {
            marks += i ? ",?" : "?";
            if (i < count)
                values.emplace_back(english[first + i]);
            else
                values.emplace_back(TSqlParam::Null());
        }
        QueryOpen(lookup,
                  "SELECT ENGLISH, " + TranslationColumns(column) + " FROM LANGUAGE WHERE ENGLISH IN (" + marks + ")",
                  values);
        for (; !lookup.Eof(); lookup.Next())
            known[platform::TrimRight(lookup.Field(0).AsString())] = TranslationValue(lookup, 1);
        lookup.Close();
    }
}

// One text on either data module, added when new and add is set.
std::string TranslateOne(TDM& dm, const std::string& text, const std::string& language, bool add)
{
    // The insert stays in the call's master transaction and is committed when the call ends.
    return Translate(dm.TableLanguage, dm.IBDatabase2, dm.IBTransaction2, text, language, add, [] {});
}

std::string TranslateOne(TDMGlob& dm, const std::string& text, const std::string& language, bool add)
{
    return Translate(dm.TableLanguage, dm.IBDatabase1, dm.IBTransaction1, text, language, add,
                     [&dm] { dm.IBTransaction1.CommitRetaining(); });
}

template <typename TModule>
std::map<std::string, std::string> TranslateAll(TModule& dm, const std::vector<std::string>& texts,
                                                const std::string& language)
{
    TTranslations translations(dm, language);
    translations.Read(texts);
    std::map<std::string, std::string> result;
    for (const std::string& text : texts) result[text] = translations.Of(text);
    return result;
}

template <typename TModule>
std::string TranslateList(TModule& dm, const std::string& language, const std::string& list, bool keepBlanks,
                          const TMayAddTexts& mayAdd)
{
    std::vector<std::string> items;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type bar = list.find('|', start);
        items.push_back(list.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    TTranslations translations(dm, language, mayAdd);
    translations.Read(items);
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) result += '|';
        result += translations.Of(items[i]);
    }
    result += IsRightToLeft(language) ? "|rtl" : "|ltr";
    if (!keepBlanks) result = platform::ReplaceAll(result, " ", "&nbsp;");
    return result;
}

// SplitInTwo without the final touches: the two parts of text as they stand.
void SplitRaw(const std::string& text, std::string& line1, std::string& line2)
{
    line1 = text;
    line2.clear();
    std::vector<std::size_t> starts = CharacterStarts(text);
    const long n = static_cast<long>(starts.size());
    if (n <= 16) return;
    const long m = n / 2;
    auto isBlank = [&](long position) { return text[starts[position - 1]] == ' '; };  // 1-based
    for (long i = 0;; ++i) {
        long right = m + i;
        long left = m - i;
        bool tested = false;
        for (long position : {right, left}) {
            bool inRange = position == right ? right < n : left >= 1;
            if (!inRange) continue;
            tested = true;
            if (isBlank(position)) {
                std::size_t at = starts[position - 1];
                line1 = text.substr(0, at);
                line2 = text.substr(at + 1);
                return;
            }
        }
        if (!tested) return;
    }
}

std::string FinishLine(const std::string& line) { return RemoveAll(platform::ReplaceAll(line, " ", "&nbsp;"), '-'); }

}  // namespace

std::string LanguageColumn(db::TDatabase& database, const std::string& table, const std::string& language)
{
    const std::string word = platform::Trim(language);
    if (!word.empty()) {
        // The database keeps the table's columns; a language it lacks is looked for once more in the catalogue.
        db::TTableColumns columns(database, table);
        if (const db::TColumnInfo* column = columns.FindFresh(word)) return Identifier(column->name);
    }
    throw EUnknownLanguage("The language of the request has no column in " + table, language);
}

std::string GetTransString(TDM& dm, const std::string& text, const std::string& language)
{
    return TranslateOne(dm, text, language, true);
}

std::map<std::string, std::string> GetTransStrings(TDM& dm, const std::vector<std::string>& texts,
                                                   const std::string& language)
{
    return TranslateAll(dm, texts, language);
}

std::map<std::string, std::string> GetTransStrings(TDMGlob& dm, const std::vector<std::string>& texts,
                                                   const std::string& language)
{
    return TranslateAll(dm, texts, language);
}

void TTranslations::Read(const std::vector<std::string>& texts)
{
    // A text read before is known already: a page whose parts read their captions in turn (the tables of a chart
    // page) asks only for those it has not read.
    std::vector<std::string> wanted;
    for (const std::string& text : texts)
        if (!m_known.contains(text)) wanted.push_back(text);
    std::map<std::string, std::string> stored;  // by English key
    if (m_dm != nullptr)
        ReadKnown(m_dm->IBDatabase2, m_dm->IBTransaction2, wanted, m_language, stored);
    else
        ReadKnown(m_glob->IBDatabase1, m_glob->IBTransaction1, wanted, m_language, stored);
    // Each text read is answered as shown, so that Of, which a page calls for every row, only looks it up.
    for (const std::string& text : wanted) {
        const auto found = stored.find(EnglishKey(text));
        if (found == stored.end()) continue;
        std::string translation = found->second.empty() ? std::string(kUntranslated) : found->second;
        if (IsTestLanguage(m_language)) translation = std::string(CharacterCount(translation), 'x');
        m_known[text] = std::move(translation);
    }
}

bool TTranslations::MayAdd()
{
    if (!m_mayAddAnswer) m_mayAddAnswer = !m_mayAdd || m_mayAdd();
    return *m_mayAddAnswer;
}

std::string TTranslations::Of(const std::string& text)
{
    const auto found = m_known.find(text);
    if (found == m_known.end()) {  // new, too long, or not read: one by one, as each time it is shown
        const bool add = MayAdd();
        return m_dm != nullptr ? TranslateOne(*m_dm, text, m_language, add)
                               : TranslateOne(*m_glob, text, m_language, add);
    }
    return found->second;
}

std::string GetTransString(TDMGlob& dm, const std::string& text, const std::string& language)
{
    return TranslateOne(dm, text, language, true);
}

std::string GetNoSpaceTrans(TDM& dm, const std::string& text, const std::string& language)
{
    return platform::ReplaceAll(platform::HtmlText(GetTransString(dm, text, language)), " ", "&nbsp;");
}

void SplitInTwo(const std::string& text, std::string& line1, std::string& line2)
{
    SplitRaw(text, line1, line2);
    line1 = FinishLine(line1);
    line2 = FinishLine(line2);
}

std::string Get2LineTransString(TDM& dm, const std::string& text, const std::string& language)
{
    std::string line1;
    std::string line2;
    SplitRaw(GetTransString(dm, text, language), line1, line2);
    line1 = FinishLine(platform::HtmlText(line1));
    line2 = FinishLine(platform::HtmlText(line2));
    std::string result = "<nobr>" + line1 + "</nobr>";
    if (!line2.empty()) result += "<br><nobr>" + line2 + "</nobr>";
    return result;
}

bool IsRightToLeft(const std::string& language)
{
    std::string lower = platform::LowerCase(platform::Trim(language));
    return !lower.empty() && std::string_view(kRightToLeft).find(lower) != std::string_view::npos;
}

std::string TranslateFinal(TDM& dm, const std::string& language, const std::string& list, bool keepBlanks,
                           const TMayAddTexts& mayAdd)
{
    return TranslateList(dm, language, list, keepBlanks, mayAdd);
}

std::string TranslateFinalGlob(TDMGlob& dm, const std::string& language, const std::string& list, bool keepBlanks,
                               const TMayAddTexts& mayAdd)
{
    return TranslateList(dm, language, list, keepBlanks, mayAdd);
}

}  // namespace core
