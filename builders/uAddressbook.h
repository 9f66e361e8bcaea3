#pragma once
// uAddressbook: the address book's frames. The left frame lists every contact of the site (the list page with its
// data embedded in a script), the right-top frame shows the selected contact's details, and the right-bottom frame
// its related records (events, notes, calls, tasks, opportunities, campaigns, mails, issues and files): as script
// data blocks for the client tables, and as HTML tables with New and Edit buttons (uAddrTabs).
//
// Related records are read with one bound statement per kind: the contact's rows (or an issue's), newest first,
// the first 30 taken by the database. Values land escaped for where they land: script strings through
// platform::JsString, quoted-key blocks through platform::JsonString, cells as HTML text, input values as HTML
// attributes.
#include <map>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace core {
class TDM;
}  // namespace core
namespace db {
class TQuery;
}  // namespace db

namespace builders {

// The rows a block or tab table shows at most.
inline constexpr int kAddrRowsShown = 30;

// "new Date(" year, month counted from 0, day ")": the client's Date constructor.
std::string ScriptDate(platform::TDateTime value);
// Each line break (CR LF, a lone CR or a lone LF) as "<br>".
std::string CrT0Br(const std::string& text);

// The contact text (GetCustomerDetails) of contacts by key, each read once by a keyed read of TableCustomer; an
// unknown or empty key gives "".
class TContactTexts {
public:
    explicit TContactTexts(core::TDM& DM) : m_dm(DM) {}
    const std::string& Of(const std::string& uniqueId);

private:
    core::TDM& m_dm;
    std::map<std::string, std::string> m_texts;
};

// Opens query on the first kAddrRowsShown rows of SELECT * FROM table whose column equals value, ordered by
// orderColumn descending (no order when empty); table and columns are the caller's fixed names.
void OpenRelated(core::TDM& DM, db::TQuery& query, const std::string& table, const std::string& column,
                 const std::string& value, const std::string& orderColumn);

// The folder of a contact's files (Addrbooks/<site>/Communications/<Unique_id>/Files) and the site's folder name as
// spelt on disk; folder "" when Unique_id is not one plain name component.
struct TContactFiles {
    std::string site;
    std::string folder;
    std::vector<std::string> names;  // the file names, in the order the file system lists them
};
TContactFiles ContactFiles(core::TDM& DM, const std::string& Unique_id);

// The address-book page: head, the contacts as script data, the client table script.
std::string LoadAddressbookFinal(core::TDM& DM);
std::string GetHeader();
// Appends the data script of every contact to page.
void GetAddressbookData(core::TDM& DM, std::string& page);
std::string GetAddressBodyScript();
// The left frame's template PageAddressbook/frameAddressLeft.htm, trimmed.
std::string GetAddressGridFinal();
// The contact's detail form; a key that names no contact shows empty values.
std::string LoadAddrTopTabsFinal(core::TDM& DM, const std::string& Unique_id);
// The script data blocks of the contact's related records.
std::string LoadAddrBotTabsFinal(core::TDM& DM, const std::string& Unique_id);
// The right-bottom data block: the contact's events and fixed sample blocks.
std::string GetAddrRightBottomLast(core::TDM& DM, const std::string& Unique_id);
// The template PageAddressbook/<DialogName>.htm filled for the event EventID (a new record's values when none has
// it). platform::EComError E_INVALIDARG naming DialogName for one that is not one plain file name, before anything
// is read.
std::string GetAddressDialogFinal(core::TDM& DM, const std::string& DialogName, const std::string& EventID,
                                  const std::string& Skin, const std::string& Language);
// The same fill for the template <folder>/<DialogName>.htm (the home and at-a-glance dialogs share it).
std::string FillEventDialog(core::TDM& DM, const std::string& folder, const std::string& DialogName,
                            const std::string& EventID, const std::string& Skin, const std::string& Language);

// ---- The contact tabs (uAddrTabs)

// The HTML tables of a contact: PagePos "Bottom" writes the script, the New buttons and the tables; any other
// PagePos the rows of one kind. platform::EComError E_INVALIDARG naming TheType for a kind word that is not one of
// the address book's.
void LoadAddrBotTabFinal(core::TDM& DM, const std::string& Unique_id, const std::string& TheType,
                         const std::string& UserID, const std::string& Language, const std::string& PagePos,
                         const std::string& Issue_id, std::string& Result);
// A grid template of PageAddressbook (GetEventsGrid.htm, GetJournalsGrid.htm), read by its byte-order mark, trimmed.
std::string GetGridTemplate(const std::string& name);

}  // namespace builders
