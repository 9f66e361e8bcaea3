#pragma once
// The page-specific steps of the template engine's whole-text stage: they run inside ParseFile at their fixed place
// (core/TemplateEngine.h) on the page text or its lines.
#include <string>
#include <vector>

#include "core/TemplateEngine.h"

namespace core {

class TDM;

// Administrator-only blocks: for an administrator (USERTYPE of the positioned TableUsers row) the markers
// "{ADMIN START}" and "{ADMIN END}" are removed and the blocks stay; for anyone else every line from one holding
// "{ADMIN START}" up to the next later line holding "{ADMIN END}" is emptied (an unclosed block empties the rest).
void AdminBlocks(TDM& DM, std::vector<std::string>& Lines);

// The name of the contact the record is about ("{fullcontact_val}"): the record of MainTableName found by LocalID
// gives the contact when State's Unique_id is empty (and becomes it). NAME and SURNAME, trimmed, with one blank
// between them, as template text; "" for no contact.
std::string FullContactName(TDM& DM, TFillState& State);

}  // namespace core
