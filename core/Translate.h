#pragma once
// Translation of the English texts of pages through the master database's LANGUAGE table (one row per English
// text, one column per language), and the helpers that make translated captions fit buttons.
//
//   std::string caption = core::GetTransString(dm, "Send Quick Message", "german");
//   std::string list = core::TranslateFinal(dm, "hebrew", "Yes|No", true);   // "...|...|rtl"
//
// A language names a column of LANGUAGE, given in any letter case. It reaches SQL only as the table's own column
// name: a language that is not one of the table's columns fails the call with EUnknownLanguage before any statement
// runs.
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace db {
class TDatabase;
}  // namespace db

namespace core {

class TDM;
class TDMGlob;

// A language (or another column word) that names no column of the table it is looked up in. Word is the language
// as it was given.
class EUnknownLanguage : public std::runtime_error {
public:
    EUnknownLanguage(const std::string& message, std::string word)
        : std::runtime_error(message), m_word(std::move(word))
    {}
    const std::string& Word() const { return m_word; }

private:
    std::string m_word;
};

// The column of table that holds language: the table's own column whose name equals the trimmed language without
// regard to letter case (underscores are part of the name), written as an SQL identifier. Throws EUnknownLanguage
// when the table has no such column. The column list is kept per database file and table, and read again once
// before a language is refused, so a column added later is found.
std::string LanguageColumn(db::TDatabase& database, const std::string& table, const std::string& language);

// The translation of text: "&nbsp;" in text is read as a blank; a text not yet in LANGUAGE is added (ENGLISH
// alone) and, like a text without a translation, gives "*****"; in the language TEST every character of the
// result shows as "x". The site module's insert is committed with the call; the master module commits it at once
// (retaining). Another call adding the same text at the same moment does not make this one fail.
std::string GetTransString(TDM& dm, const std::string& text, const std::string& language);
std::string GetTransString(TDMGlob& dm, const std::string& text, const std::string& language);

// The translations of several texts at once, each as GetTransString gives it (a text given twice: as its last
// lookup gives it): the known texts are read with one statement per 128 texts, only new or over-long ones go one by
// one (new ones are added).
std::map<std::string, std::string> GetTransStrings(TDM& dm, const std::vector<std::string>& texts,
                                                   const std::string& language);
std::map<std::string, std::string> GetTransStrings(TDMGlob& dm, const std::vector<std::string>& texts,
                                                   const std::string& language);

// Whether a call may add the texts LANGUAGE does not hold yet to the table, which every site shares: asked once,
// and only when a text turns out to be new. Empty: it may.
using TMayAddTexts = std::function<bool()>;

// A call's translations of texts it knows ahead: Read looks them up together (one statement per 128 texts), Of
// answers a text as GetTransString does. A text that Read did not find (new, too long, or not read) goes through
// GetTransString each time it is asked for, so a new text is added and shows as a new one where it is first
// shown, and as stored wherever it is shown again. A new text is answered the same when mayAdd refuses, but not
// added.
class TTranslations {
public:
    TTranslations(TDM& dm, std::string language, TMayAddTexts mayAdd = {})
        : m_dm(&dm), m_language(std::move(language)), m_mayAdd(std::move(mayAdd))
    {}
    TTranslations(TDMGlob& dm, std::string language, TMayAddTexts mayAdd = {})
        : m_glob(&dm), m_language(std::move(language)), m_mayAdd(std::move(mayAdd))
    {}
    void Read(const std::vector<std::string>& texts);
    std::string Of(const std::string& text);

private:
    bool MayAdd();

    TDM* m_dm = nullptr;
    TDMGlob* m_glob = nullptr;
    std::string m_language;
    TMayAddTexts m_mayAdd;
    std::optional<bool> m_mayAddAnswer;
    std::map<std::string, std::string> m_known;  // the texts read that the table holds, as they show
};

// The translation as HTML text with every blank as "&nbsp;".
std::string GetNoSpaceTrans(TDM& dm, const std::string& text, const std::string& language);

// Splits a caption for two-line buttons. Texts of up to 16 characters stay on Line1; a longer one is cut at the
// blank nearest its middle (the right-hand candidate first). In both lines every blank becomes "&nbsp;" and every
// "-" is removed.
void SplitInTwo(const std::string& text, std::string& line1, std::string& line2);

// The translation, escaped as HTML text and split by SplitInTwo: "<nobr>" Line1 "</nobr>", followed by
// "<br><nobr>" Line2 "</nobr>" when Line2 is not empty.
std::string Get2LineTransString(TDM& dm, const std::string& text, const std::string& language);

// True when the trimmed, lower-cased language occurs in "arabic azerbaijan persian yiddish urdu malay hebrew".
bool IsRightToLeft(const std::string& language);

// Translates a list of English items separated by "|": the translations joined by "|", then "|rtl" or "|ltr".
// Without keepBlanks every blank of the result becomes "&nbsp;". New items are added only when mayAdd allows.
std::string TranslateFinal(TDM& dm, const std::string& language, const std::string& list, bool keepBlanks,
                           const TMayAddTexts& mayAdd = {});
std::string TranslateFinalGlob(TDMGlob& dm, const std::string& language, const std::string& list, bool keepBlanks,
                               const TMayAddTexts& mayAdd = {});

}  // namespace core
