#pragma once
// The conversion of an old single-site address book (a folder of xBase tables) to the table layout of a new
// version, whose empty tables lie in a template folder. Every old table's rows are appended into the new empty
// table of the same name through the xBase engine (an automation class), and the converted tables then take the
// old ones' place in the folder.
#include <functional>
#include <string>
#include <vector>

namespace setup {

// The class id the conversion creates its xBase engine by.
inline constexpr const char* kXBaseEngineClass = "{4AF6DFA3-91D2-4934-B4F9-9179C455FE72}";

struct TConversionOptions {
    std::function<void(const std::string& text)> status;  // the status panel
    std::function<void(const std::string& text)> errorBox;
    std::function<void(const std::string& text)> infoBox;
    std::function<void(bool busy)> busyCursor;  // the hourglass on and off
    std::function<void()> betweenEntries;       // the file search's hook (the window's events)
    std::string engineClass = kXBaseEngineClass;
};

inline constexpr const char* kFolderBusy =
    "Someone is busy on the Database \ror another application (e.g. Windows Explorer) is open \rand browsing the "
    "directory which contains the Database\r\rIt cannot be upgraded at this time \r\rPlease close the Database "
    "(possibly open on another computer) or \rclose the application that is browsing the directory \rand try again ";

// Whether a table file is a lookup table: its lower-cased name without the extension occurs in the list of lookup
// names ("cat.dbf" does, inside "category").
bool IsLookupTable(const std::string& fileName);

// The kinds of table and the commands that append one table (name N in the work folder, old path P with its
// double quotes), in order.
enum class TTableKind { Resource, Lookup, Email, Other };
TTableKind KindOfTable(const std::string& fileName);
std::vector<std::string> TableCommands(TTableKind kind, const std::string& N, const std::string& P);

// Converts the old address book in Folder with the empty tables of TemplateFolder. True when the converted folder
// got the name Folder back. A folder that cannot be set aside, or an engine that cannot be created, ends the
// conversion with an error box before anything changed (false). A table whose commands fail keeps its old file.
// converted, when given, gets the number of tables converted.
bool Upgraded(const std::string& Folder, const std::string& TemplateFolder, const TConversionOptions& options = {},
              int* converted = nullptr);

}  // namespace setup
