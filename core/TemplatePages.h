#pragma once
// The page-specific steps of the template engine's whole-text stage: they run inside ParseFile at their fixed place
// (core/TemplateEngine.h) on the page text or its lines.
#include <string>
#include <vector>

#include "core/TemplateEngine.h"

namespace core {

class TDM;

// The e-mail dialog ("{email_mfrom_val}" present, a file named "EditEmail..."): TableEmail on the message LocalID
// and TableAccounts on its account; "Compose" empties the addresses, subject and body; another operation swaps
// sender and recipient (a reply goes to the sender), "Forward" then empties the recipient and the body, any other
// the body; then the sender-account list "{fromfield_select}" and "{email_action_val}".
void EmailDialogRule(TDM& DM, TFillState& State, std::string& Text);

// A new order's basic page: the first "{orders_inv_date_val}" becomes today, "{orders_exch_rate_val}" "1", and the
// currency-locale and invoice-language lists preselect the site's GLOBALS.CURRCODE and DEFINVLANG.
void NewOrderRule(TDM& DM, TFillState& State, std::string& Text);

// The translation editor of a language column (State's Unique_id, held to the columns of LANGUAGE): every English
// text once in a text area for a translation service and once as an input with its translation. "" for a name
// that is no language column.
std::string LanguageEditor(TDM& DM, TFillState& State);
// The language column of LANGUAGE that name (from a request) stands for, matched without regard to letter case and
// spelt as the table spells it; "" for any other name.
std::string KnownLanguageColumn(TDM& DM, const std::string& name);

// Administrator-only blocks: for an administrator (USERTYPE of the positioned TableUsers row) the markers
// "{ADMIN START}" and "{ADMIN END}" are removed and the blocks stay; for anyone else every line from one holding
// "{ADMIN START}" up to the next later line holding "{ADMIN END}" is emptied (an unclosed block empties the rest).
void AdminBlocks(TDM& DM, std::vector<std::string>& Lines);

// The name of the contact the record is about ("{fullcontact_val}"): the record of MainTableName found by LocalID
// gives the contact when State's Unique_id is empty (and becomes it). NAME and SURNAME, trimmed, with one blank
// between them, as template text; "" for no contact.
std::string FullContactName(TDM& DM, TFillState& State);

}  // namespace core
