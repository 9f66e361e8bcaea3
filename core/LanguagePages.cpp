/*
 * Serves two pages: the language manager's grid, a JSON text built line by line from a fixed name
 * list, and the address book's alphabet bar, HTML list items made from one row of the ALPHABET
 * table. GetLanguagesJSONPage walks LanguageNames and has AddLangList append each record's lines
 * to one shared vector, then joins them. GetAlphabet readies the second connection before it
 * queries.
 */
#include "core/LanguagePages.h"

#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/Translate.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr int kDefaultRowsPerPage = 20;

}  // namespace

// Built once at the first call, as a function-local static, and shared by every later caller; the
// grid's record order and its totalRecords follow this list.
const std::vector<std::string>& LanguageNames()
{
    static const std::vector<std::string> names = {
        "Afrikaans",
        "Albanian",
        "Arabic",
        "Armenian",
        "Azerbaijan",
        "Basque",
        "Belarusian",
        "Bengali",
        "Bulgarian",
        "Catalan",
        "Chinese_Simplified",
        "Chinese_Traditional",
        "Croatian",
        "Czech",
        "Danish",
        "Dutch",
        "English",
        "Estonian",
        "Filipino",
        "Finnish",
        "French",
        "Galician",
        "Georgian",
        "German",
        "Gujarati",
        "Greek",
        "Haitian_Creole",
        "Hebrew",
        "Hindi",
        "Hungarian",
        "Icelandic",
        "Indonesian",
        "Irish",
        "Italian",
        "Japanese",
        "Kannada",
        "Korean",
        "Latin",
        "Latvian",
        "Lithuanian",
        "Macedonian",
        "Malay",
        "Maltese",
        "Norwegian",
        "Persian",
        "Polish",
        "Portuguese",
        "Romanian",
        "Russian",
        "Serbian",
        "Slovak",
        "Slovenian",
        "Spanish",
        "Swahili",
        "Swedish",
        "Tamil",
        "Telugu",
        "Thai",
        "Turkish",
        "Ukrainian",
        "Urdu",
        "Vietnamese",
        "Welsh",
        "Yiddish",
        "Test",
    };
    return names;
}

// The separator goes on a line of its own before the record, so the first record is called with ""
// and each later one with ",".
void AddLangList(const std::string& separator, std::vector<std::string>& lines, const std::string& name)
{
    if (!separator.empty()) lines.push_back(separator);
    lines.push_back("{\"unique_id\":\"" + name + "\",");
    lines.push_back("\"Languageid\":\"" + name + "\",");
    lines.push_back("\"Language\":\"" + name + "\",");
    lines.push_back("\"country\":\"pdi\"}");
}

std::string GetLanguagesJSONPage(const std::string& sortOn, const std::string& sortValue,
                                 const std::string& rowsPerPage, const std::string& pageStart,
                                 const std::string& sortDirection)
{
    (void)sortOn, (void)sortValue, (void)pageStart, (void)sortDirection;  // the page always lists every language
    // WholeNumberOr gives the page size: "50" stays "50", while "abc" or "" become "20".
    const std::string pageSize = std::to_string(WholeNumberOr(rowsPerPage, kDefaultRowsPerPage));
    std::vector<std::string> lines = {
        "{\"recordsReturned\":" + pageSize + ",",
        "\"totalRecords\":" + std::to_string(LanguageNames().size()) + ",",
        "\"startIndex\":0,",
        "\"sort\":null,",
        "\"dir\":\"asc\",",
        "\"pageSize\":" + pageSize + ",",
        "\"records\":[",
    };
    bool first = true;
    for (const std::string& name : LanguageNames()) {
        AddLangList(first ? "" : ",", lines, name);
        first = false;
    }
    lines.push_back("]");
    lines.push_back("}");

    // Every line, the last one included, ends with CR LF.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += kLineBreak;
    }
    return text;
}

std::string GetAlphabet(TDM& dm, const std::string& language)
{
    ReadyConnection(dm.IBDatabase2, dm.IBTransaction2);
    std::string column = LanguageColumn(dm.IBDatabase2, "ALPHABET", language);
    db::TQuery& alphabet = dm.TableAlphabet;
    // The column is aliased as THELANGUAGE so that the field is read by one name whatever language
    // was asked for.
    dm.QueryOpen(alphabet, "SELECT " + column + " THELANGUAGE FROM ALPHABET");
    // Only the first row counts; an empty table leaves just the "*" item.
    std::string letters = alphabet.IsEmpty() ? "" : alphabet.FieldByName("THELANGUAGE").AsString();

    auto item = [](const std::string& letter) {
        // The letter is escaped twice, first for the JavaScript string and then for the HTML
        // attribute holding it; the link text is escaped for HTML only.
        return "<li><a data-ajax=\"false\" class=cssmouseover href=\"Javascript:SelectChar('" +
               platform::HtmlAttr(platform::JsString(letter)) + "');\">" + platform::HtmlText(letter) + "</a></li>";
    };
    std::string text = item("*");
    std::string::size_type start = 0;
    // Looping while start <= size also takes the piece after the final blank. Runs of blanks give
    // empty pieces, which the trim skips. Example: "A B  C" gives items A, B and C, and the loop
    // ends with start at size + 1.
    while (start <= letters.size()) {
        std::string::size_type blank = letters.find(' ', start);
        if (blank == std::string::npos) blank = letters.size();
        std::string letter = platform::Trim(letters.substr(start, blank - start));
        if (!letter.empty()) text += item(letter);
        start = blank + 1;
    }
    return text;
}

}  // namespace core
