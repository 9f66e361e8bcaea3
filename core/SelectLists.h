#pragma once
// Selection lists of the template engine: the controls that field placeholders ask for ("_select", "_tf", the
// rights check boxes, the date and time selects). GetSelect picks the builder from the token parts.
//
// Option texts and values taken from data are escaped by EscapeTemplateValue (core/TemplateEngine.h). A control
// named "{table_field}" is named through the line pass, which drops the braces and lower-cases the name.
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace db {
class TQuery;
}

namespace core {

class TDM;

// The control of the token parts MyList (table word, field name, suffixes), with SelectStr as the value to show
// selected.
std::string GetSelect(TDM& DM, const std::string& Language, const std::vector<std::string>& MyList,
                      const std::string& SelectStr, const std::string& UserID, const std::string& ReadOnly,
                      platform::TDateTime zStart, platform::TDateTime zEnd);

// Option lines of a fixed list, the current value of the column Fieldname of TheTable selected; captions are
// translated, except the hours and minutes of the calendar settings.
std::string GetSelectFixed(TDM& DM, const std::string& Language, db::TQuery* TheTable, const std::string& Fieldname,
                           const std::vector<std::string>& TheList);

// The check box of a flag, named "{table_FIELD}", checked when Default is a set flag ("True", "1", "checked", a
// text beginning with "1"): the field's flag for an existing record, the default for a new one.
std::string GetSelectTF(db::TQuery* TheTable, const std::vector<std::string>& MyList, const std::string& Default,
                        const std::string& ReadOnly);

}  // namespace core
