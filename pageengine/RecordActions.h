#pragma once
// The small write operations of the dialog engine besides saving a dialog: deleting one record (from a grid, a
// contact tab or a dialog) or a stored file of a contact, and the text export of one contact with its related
// records.
#include <string>
#include <vector>

namespace core {
class TDM;
}

namespace pageengine {

// The failure text of a deletion.
inline constexpr const char* kNotDeleted = "The record could not be deleted";

// Deletes the record localId of the table word's table (held to the words of TDM::GetTheTable) and answers the
// delete reply {"replyCode":202,"replyText":"Ok","local_id":...,"operation":"Delete","TheTable":...} with the
// word as given, or kNotDeleted when the word names no table or no record was deleted. Database errors are
// raised. The order key is accepted and not needed: the key alone names the record.
std::string DeleteRecordAjaxFinal(core::TDM& DM, const std::string& TheTable, const std::string& LocalID,
                                  const std::string& site, const std::string& orderKey);

// The export text of a contact: for each section whose option name ("expbasic", "expevents", "exptasks",
// "expnotes", "expissues", "expcalls", "expoppor") occurs in MyVar and that has rows, a "TABLE:" line with the
// statement, the quoted column names and one line of quoted values per row (a double quote inside a value
// doubled), then an empty line. Lines end with CR LF.
std::string ExportIndividual(const std::string& site, core::TDM& DM, const std::string& MyVar,
                             const std::string& Unique_ID);

}  // namespace pageengine
