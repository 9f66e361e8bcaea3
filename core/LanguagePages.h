#pragma once
// The language manager's grid page (every language column of LANGUAGE, one record each) and the alphabet bar of
// the address book (the index letters of a language from ALPHABET).
#include <string>
#include <vector>

namespace core {

class TDM;

// The 65 languages of LANGUAGE in mixed case ("Afrikaans" ... "Chinese_Simplified" ... "Yiddish", "Test"), in the
// order the language manager lists them.
const std::vector<std::string>& LanguageNames();

// One record of the language page: a line holding separator first when separator is not empty, then the record's
// four lines.
void AddLangList(const std::string& separator, std::vector<std::string>& lines, const std::string& name);

// The language manager's grid page, each line followed by CR LF. Every language is listed whatever the paging and
// sorting arguments say; "recordsReturned" and "pageSize" are the page size in effect: rowsPerPage read as a whole
// number, 20 when it is not one.
std::string GetLanguagesJSONPage(const std::string& sortOn, const std::string& sortValue,
                                 const std::string& rowsPerPage, const std::string& pageStart,
                                 const std::string& sortDirection);

// The alphabet bar: an "*" item, then one item per index letter of language (ALPHABET's first row, letters
// separated by blanks), each a link calling the page's SelectChar. Throws EUnknownLanguage (core/Translate.h) for a
// language that is not a column of ALPHABET.
std::string GetAlphabet(TDM& dm, const std::string& language);

}  // namespace core
