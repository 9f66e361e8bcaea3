#pragma once
// Field values of the template engine: a field placeholder ("{events_fstart_val}") turned into the field's value, a
// new record's default or an HTML control, the OPTIONS and contact-field lists, the custom-fields table of a
// contact, and the small questions of the engine and the dialog members (tab marks, translations, a dialog's main
// table, a row's user name).
//
// Token parts: a normalised token split at "_": table word, field name ("-" read as "_"), suffix ("val", "dateval",
// "timeval", "orig", "select", "tf", "list") and a further suffix.
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace db {
class TQuery;
}

namespace core {

class TDM;

// A value of a field placeholder before it is inserted.
struct TFieldValue {
    std::string Text;
    bool Markup = false;    // built by the system (a select, a check box): inserted as it is
    bool DateTime = false;  // the text of a date or time column
};

// The value of a field placeholder (strOrig is the normalised token). Data comes back as it is stored; the
// template engine escapes it where it inserts it. An unknown table word gives "Error! Table:" and the word; a
// column the table does not have raises the data-access error.
TFieldValue FieldValueFromTable(TDM& DM, const std::string& Language, const std::string& strOrig,
                                const std::string& Operation, const std::string& Unique_id,
                                const std::string& MainTableName, const std::string& UserID,
                                const std::string& ReadOnly, platform::TDateTime zStart, platform::TDateTime zEnd);


// The default of a field of a new record (table word compared exactly, field name without regard to case); ""
// for a pair that has none.
std::string GetDefaultValue(TDM& DM, const std::string& TheTable, const std::string& MyFieldname);

// A select named TABLE_FIELD (upper case) of the OPTIONS values of a field, translated, with TheEnglishVal
// selected.
std::string GetOrigSelect(TDM& DM, const std::string& TableName, const std::string& TableField,
                          const std::string& TheEnglishVal, const std::string& Language);

// The multiple select of the contact fields offered by a web-to-lead form or a workflow: with Option "available"
// (any letter case) the fields not in ShowFields (a "," list), otherwise those in it, in the offered order.
std::string GetListAvailable(const std::string& TheTable, const std::string& ShowFields, const std::string& Option);
void PrepList(const std::string& fld1, const std::string& fld2, std::vector<std::string>& MyList1,
              std::vector<std::string>& MyList2);

// The table of a contact's custom fields with their stored values (empty inputs with bEmpty). A contact without a
// CUSTVALUES row gets one (committed, retaining); an empty key gets none.
std::string GetCustomAddrFields(TDM& DM, const std::string& unique_id, bool bEmpty);

// OrigStr with every "{TabFields}" replaced by " class="selected" " when TabFields is SelectedTab, else by "".
std::string GetTabValue(const std::string& TabFields, const std::string& OrigStr, const std::string& SelectedTab);

// The translation of a translation placeholder ("{Save_lan}": "{" and "_lan}" dropped, trimmed), escaped for the
// page; "<font color=#FF0000></font>" when the translation is empty.
std::string GetLanguage(TDM& DM, const std::string& Language, const std::string& str);
// The two halves of GetLanguage: the English text of a translation placeholder, and a translation as page text.
std::string LanguagePlaceholderText(const std::string& str);
std::string LanguageValue(const std::string& translation);

// The main table word of a dialog file name ("EditTask.htm" -> "tasks"; "customer" when nothing matches).
std::string GetMainTable(const std::string& DialogName);

// The USERNAME of the user whose id the current row of Table holds in USERID; "" when there is none.
std::string GetUserNameFromID(TDM& DM, db::TQuery& Table);

}  // namespace core
