#pragma once
// The CSV contact import: a file the user uploaded into the site's Import/<UserID>/ folder is read with a column map
// chosen from its heading line (PageImport/*.tpl of the data root) and every record that is not already a contact
// becomes a new ADDRBOOK row owned by the user.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {
class TDM;
}

namespace builders {

class ECsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file the caller named that is not one the import reads (missing, no heading line, another separator, no known
// heading): the caller's fault, answered as a refused request; nothing was stored.
class ECsvRefused : public ECsvError {
public:
    using ECsvError::ECsvError;
};

// One record of a CSV file: its values and the line of the file it begins on (1-based).
struct TCsvRecord {
    int line = 0;
    std::vector<std::string> values;
};

struct TCsvFile {
    std::vector<std::string> headings;  // the first record
    std::vector<TCsvRecord> records;    // the records after it, up to a record "XXX"
};

// The bytes of a CSV file as UTF-8: a UTF-8 or UTF-16 byte-order mark is honoured and removed; without one, well-formed
// UTF-8 stays as it is and other bytes are read in the ANSI code page.
std::string DecodeCsvText(std::string_view bytes);

// Parses CSV text line by line: CR LF, LF or CR ends a line, and each line is one record, except that a line
// that begins with a double quote and a comma continues the record before it (up to five such lines), joined
// without the line break. Values are separated by commas; a value that begins with a double quote is quoted and
// holds commas and doubled quotes ("" is one "); any other double quote is dropped, and so is a quote that opens a
// value not closed on its record's line (logged with its line): a quote never joins lines. Records of only empty
// values (empty lines among them) are skipped; a record line "XXX" ends the file.
TCsvFile ParseCsv(std::string_view text);

// The map file for a heading line: "CSVAct6.tpl" or "CSVAc6Mod.tpl" for a line holding "PADATE" or "ADDR1" (the
// second when it also holds "SURNAME"), else "Outlook.tpl" for a line holding "E-mail Address", else
// "Act7Later.tpl". The tests are case-sensitive.
std::string GetTemplate(const std::string& firstLine);

// A column map: one entry per heading (compared without regard to case), its fields in order of preference.
struct TColumnMap {
    std::vector<std::pair<std::string, std::vector<std::string>>> headings;
};

// Reads a map file (installation text): lines FIELD=Header, both sides trimmed; a line without "=" or with an empty
// Header is ignored. Of several lines with one Header, the line that sorts last (case-insensitively, as
// "Header=FIELD") comes first.
TColumnMap SetupStart(const std::string& templateFile);

// The fields a heading is mapped to, joined by "," (the preferred one first); "" when none.
std::string GetFieldName(const std::string& OutlookName, const TColumnMap& map);

// What an import did with the records of a file.
struct TImportCounts {
    int read = 0;                      // records read (after the heading line)
    int imported = 0;                  // new contacts
    int duplicates = 0;                // found in the address book already
    std::vector<std::string> refused;  // "Line N: reason", one per record refused
    // "N Imported<br>M Duplicates not Imported"; when records were refused, followed by "<br>R Refused<br>T Records
    // read", a line per refused record and "<br>The file is kept".
    std::string Text() const;
};

// The import of one file. MyFile is the CSV file, TemplatePath the folder of the maps. Throws, storing nothing,
// ECsvRefused for a file that is not the CSV file the import reads (no heading line, another separator, no heading
// its map knows) and ECsvError for a missing map. A record the database refuses is counted with its reason and the import goes on.
TImportCounts ImportFilesFinal(core::TDM& dm, const std::string& UserID, const std::string& MyFile,
                               const std::string& TemplatePath);

}  // namespace builders
