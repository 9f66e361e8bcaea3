#pragma once
// Selection lists of the template engine: the controls that field placeholders ask for ("_select", "_tf", the
// rights check boxes, the date and time selects, the lookup lists). GetSelect picks the builder from the token
// parts through one table of rules.
//
// A stored value always stays selectable, so that opening and saving a dialog never changes it: a value missing
// from a list (a minute that is no multiple of 5, a year before the offered range, a lookup value since removed) is
// added as the selected option. Option texts and values taken from data are escaped by EscapeTemplateValue
// (core/TemplateEngine.h). A control named "{table_field}" is named through the line pass, which drops the braces
// and lower-cases the name.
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

// The rights check box of the parts (table word, "view"/"insert"/"modify"/"delete", module): the column R, I, M or
// D followed by the module of TheTable's current row; checked for 1, and when the query has no row.
std::string GetSelectSecurity(db::TQuery* TheTable, const std::vector<std::string>& MyList, const std::string& Readonly,
                              const std::string& Language);

// The currency locales of the LOCALE table, named TheTable_TheField, SelectStr (a locale id) selected, each with
// the locale's currency symbol. The data module's locale is the same afterwards.
std::string GetSelectLocale(TDM& DM, const std::string& TheTable, const std::string& TheField,
                            const std::string& SelectStr, const std::string& ReadOnly, bool AddBlank);

// The language columns of LANGUAGE (every column but UNIQUE_ID), sorted.
void GetSortedLanguageNames(TDM& DM, std::vector<std::string>& MyList);
// A select of the language columns named TheTable_TheField, SelectStr selected.
std::string GetSelectLanguage(TDM& DM, const std::string& TheTable, const std::string& TheField,
                              const std::string& SelectStr, const std::string& ReadOnly, bool AddBlank);

// A select of the rows of TheTableList (TableUsers or TableResource, read through Query1 with its standing
// statement), named by the parts, values from TheField and captions from TheFieldReal (USERNAME for "UserID").
// For users an empty SelectStr selects fallback, or UserID when fallback is empty too; calendars are listed only
// when the user may change them.
std::string GetSelectSpes(TDM& DM, const std::vector<std::string>& MyList, db::TQuery& TheTableList,
                          const std::string& TheField, const std::string& TheFieldReal, const std::string& SelectStr,
                          const std::string& UserID, const std::string& ReadOnly, bool AddBlank,
                          const std::string& fallback = "");

// Day, month and year selects of a date column of TheTable's current row.
std::string GetSelectTheDate(db::TQuery& TheTable, const std::string& TheField, const std::string& ReadOnly);
// One select named "events_" FieldName TheType ("_day", "_month", "_year"): 1 to EndNum, or the current year to 40
// years on.
std::string GetDayMonthYearSelect(const std::string& FieldName, int CurrentValue, int EndNum,
                                  const std::string& TheType, const std::string& disabled);

// Hour and minute selects of a time column (FSTART and FINISH follow the calendar selection when there is one).
std::string GetSelectTheTime(TDM& DM, db::TQuery& TheTable, const std::string& TheField, platform::TDateTime zStart,
                             platform::TDateTime zEnd, const std::string& ReadOnly);
// One select named "events_" FieldName TheType: hours 00 to 23 ("_hrs") or minutes 00 to 55 in steps of 5
// ("_minutes").
std::string GetHoursMinutesSelect(TDM& DM, const std::string& FieldName, int CurrentValue, int EndNum,
                                  const std::string& TheType);

// A select named Fieldname of the accounts of TableAccounts as it stands (from its first row), values from the
// column ValueField (the address when empty), the account whose address is DefaultAcc selected.
std::string GetEmailAccountsFinal(TDM& DM, const std::string& Fieldname, const std::string& DefaultAcc,
                                  const std::string& ValueField);

}  // namespace core
