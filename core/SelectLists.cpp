/*
 * Turns template field tags into HTML form controls: select lists, checkboxes and read-only inputs
 * for a field of a record. GetSelect takes a tag split into parts (table word, field word, then
 * words such as "select", "date" or "time") and checks the rule table in order. The first rule
 * that matches builds the control; with no match, a lookup table named like the field or a fixed
 * list supplies the options. The builders reopen or reposition the data module's shared queries
 * (Query1, Query2, TableAccounts, TableUsers). The locale list switches the module's regional
 * locale for each row and sets it back afterwards. Texts read from rows or passed in by the caller
 * go through EscapeTemplateValue before they reach the page.
 */
#include "core/SelectLists.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>

#include "core/DataWeb.h"
#include "core/TemplateEngine.h"
#include "core/Translate.h"
#include "core/ViewPerms.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// A missing part reads as "", so rules can test the third or fourth part of a short tag without a
// size check.
std::string Part(const std::vector<std::string>& parts, std::size_t index)
{
    return index < parts.size() ? parts[index] : std::string();
}

// "selected" when the option is the wanted value, else a blank.
const char* SelectedMark(const std::string& value, const std::string& wanted)
{
    // Exact comparison with no trimming or case folding, so " 5" does not select "5".
    return value == wanted ? "selected" : " ";
}

// "<option MARK value="VALUE" >CAPTION</option>" with both texts escaped.
std::string OptionLine(const char* mark, const std::string& value, const std::string& caption)
{
    return std::string("<option ") + mark + " value=\"" + EscapeTemplateValue(value) + "\" >" +
           EscapeTemplateValue(caption) + "</option>";
}

bool IsSetFlag(const std::string& text)
{
    // After trimming and lower-casing, "true", anything that starts with "1" (so "10" too) and
    // anything that contains "checked" count as set. "0", "false" and "" do not.
    const std::string value = platform::LowerCase(platform::Trim(text));
    return value == "true" || (!value.empty() && value[0] == '1') || value.find("checked") != std::string::npos;
}

bool InWords(std::string_view list, std::string_view word)
{
    // Whole-word test on a blank-separated list: "calmin" is not found in "calminhrs calmaxhrs".
    const std::vector<std::string> words = platform::SplitText(list, ' ');
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The opening of a select: name="TABLE_FIELD" followed by the read-only word ("-" for none).
std::string SelectOpen(const std::string& extra, const std::string& name, const std::string& readOnly)
{
    // extra is written unescaped and is followed directly by size=, so a non-empty extra ends with
    // a blank; callers pass only fixed texts. Any read-only word other than "-" is written escaped
    // inside the tag.
    return "<select " + extra + "size=\"1\" name=\"" + EscapeTemplateValue(name) +
           (readOnly == "-" ? std::string("\" >") : "\" " + EscapeTemplateValue(readOnly) + ">");
}

std::string ReadOnlyInput(const std::string& text)
{
    // Every read-only field is shown as the same input named "contact", whatever field it stands
    // for.
    return "<input size=\"30\" name=\"contact\" id=\"contact\" readonly=\"readonly\" value=\"" +
           EscapeTemplateValue(text) + "\">";
}

// The blank option of a select that may stay empty: selected when nothing else is.
std::string BlankOption(bool anySelected)
{
    return std::string("<option ") + (anySelected ? "" : "selected") + " value=\"\" ></option>\r";
}

std::string TwoDigits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// One fixed list: the items offered for each of its fields under the table word table. Each item
// is both the posted value and, after translation, the caption (see GetSelectFixed).
struct TFixedList {
    std::string_view table;
    std::string_view fields;  // blank-separated
    std::vector<std::string_view> items;
};

const std::vector<TFixedList>& FixedLists()
{
    // Built on first use. A function-local static is initialised only once, even when threads race
    // to it.
    static const std::vector<TFixedList> lists = {
        {"users", "usertype", {"User", "Administrator"}},
        {"accounts", "mailtype", {"POP3"}},
        {"users", "calminhrs calmaxhrs", {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11",
                                          "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23"}},
        {"users", "calminmin calmaxmin", {"00", "15", "30", "45"}},
        {"users", "calslotmin", {"15", "30", "45", "60"}},
        {"custfields", "thetype", {"SmallString", "LargeString", "Memo"}},
    };
    return lists;
}

// One call of GetSelect, as the builders of the rule table see it.
struct TSelectCall {
    // The members refer to GetSelect's arguments and its adjusted parts, so a TSelectCall must not
    // outlive that call.
    TDM& dm;
    const std::string& language;
    const std::vector<std::string>& parts;
    const std::string& selectStr;
    const std::string& userID;
    const std::string& readOnly;
    platform::TDateTime zStart, zEnd;
};

// The general select: a lookup table named like the field, or a fixed list.
std::string GeneralSelect(const TSelectCall& c)
{
    const std::string part0 = Part(c.parts, 0), part1 = Part(c.parts, 1), part2 = Part(c.parts, 2);
    db::TQuery* lookup = nullptr;
    // A lookup table is used only for a tag whose third part is "select", and custfields.thetype
    // always takes its fixed list. GetTheTable is asked for the field word, not the table word. A
    // null result sends the tag to the fixed lists.
    if (part2 == "select" && !(part0 == "custfields" && part1 == "thetype")) lookup = c.dm.GetTheTable(part1);

    // The select's name is "table_field" wrapped in braces, with both words escaped.
    std::string html = "<div align=\"Left\">\r<select width=100 class=\"turnintodropdowndummy\" name=\"{" +
                       EscapeTemplateValue(part0) + "_" + EscapeTemplateValue(part1) + "}\">\r";
    // The fields of the fixed lists get no blank option. The test searches the text, not its
    // words, so any field word found inside it, such as "type" or "min", is treated the same way.
    if (std::string_view("calminhrs calmaxhrs calminmin calmaxmin calslotmin usertype").find(part1) ==
        std::string_view::npos)
        html += "<option  value=\"\" ></option>\r";
    std::string column = platform::UpperCase(part1);
    // Outside custfields, a THETYPE field reads the lookup table's REGARDING column.
    if (column == "THETYPE" && part0 != "custfields") column = "REGARDING";

    if (lookup) {
        // Read-only shows the stored text in the shared input instead of a list of options.
        if (c.readOnly == "readonly") return html + ReadOnlyInput(c.selectStr) + "\r</select> </div>";
        db::TField& field = lookup->FieldByName(column);  // a lookup table without the column ends the fill
        bool found = false;
        for (lookup->First(); !lookup->Eof(); lookup->Next()) {
            const std::string text = platform::Trim(field.AsString());
            // Blank entries and texts that start with "<" are not offered.
            if (text.empty() || text[0] == '<') continue;
            found = found || text == c.selectStr;
            html += OptionLine(SelectedMark(text, c.selectStr), text, text) + "\r";
        }
        // A stored value that the lookup table lacks is still offered, selected.
        if (!found && !platform::Trim(c.selectStr).empty())
            html += OptionLine("selected", c.selectStr, c.selectStr) + "\r";
        // The lookup table is put back on its first row after the walk.
        lookup->First();
    } else {
        for (const TFixedList& list : FixedLists()) {
            // Every fixed list whose table word and field word both match adds its items, in the
            // order of FixedLists.
            if (list.table != part0 || !InWords(list.fields, part1)) continue;
            html += GetSelectFixed(c.dm, c.language, c.dm.GetTheTable(part0), part1,
                                   std::vector<std::string>(list.items.begin(), list.items.end()));
        }
    }
    return html + "</select> </div>";
}

// The accounts of the signed-in user, in TableAccounts.
void OpenUserAccounts(const TSelectCall& c)
{
    // TableAccounts is reopened on this user's accounts only. GetEmailAccountsFinal then walks it
    // from its first row.
    c.dm.QueryOpen(c.dm.TableAccounts, "SELECT * FROM ACCOUNTS WHERE USERID = ?", {c.userID});
}

// The address a reminder account select preselects: a setting, none by default.
std::string ReminderSender() { return platform::ReadSetting("ReminderSender", ""); }

using TBuilder = std::function<std::string(const TSelectCall&)>;

// A rule of GetSelect: the parts it matches ("" for any) and its builder. Table words are a blank-separated list
// of words, or with tableOccurs a text the table word occurs in.
struct TSelectRule {
    // True for rules that need exactly four parts, such as events, fstart, date, select.
    bool fourParts;
    std::string_view tables;
    // When true, tables is searched as text, so any table word found inside it matches. For the
    // userid rule, "task" matches as well as "tasks".
    bool tableOccurs;
    std::string_view fields;
    // suffix is compared with the third part and suffix2 with the fourth; an empty one accepts any
    // part.
    std::string_view suffix;
    std::string_view suffix2;
    TBuilder build;
};

const std::vector<TSelectRule>& SelectRules()
{
    // Order matters, because the first matching rule builds the control. The four-part date and
    // time rules come first. The rights rule (fields view, insert, modify and delete) accepts any
    // table word.
    static const std::vector<TSelectRule> rules = {
        {true, "events", false, "", "date", "select",
         [](const TSelectCall& c) { return GetSelectTheDate(c.dm.TableEvents, c.parts[1], c.readOnly); }},
        {true, "events", false, "", "time", "select",
         [](const TSelectCall& c) {
             return GetSelectTheTime(c.dm, c.dm.TableEvents, c.parts[1], c.zStart, c.zEnd, c.readOnly);
         }},
        {true, "calls", false, "", "date", "select",
         [](const TSelectCall& c) { return GetSelectTheDate(c.dm.TableCalls, c.parts[1], c.readOnly); }},
        {true, "calls", false, "", "time", "select",
         [](const TSelectCall& c) {
             return GetSelectTheTime(c.dm, c.dm.TableCalls, c.parts[1], c.zStart, c.zEnd, c.readOnly);
         }},
        {false, "events", false, "calid", "select", "",
         [](const TSelectCall& c) {
             // Calendars come from TableResource with Resname captions. GetSelectSpes drops the
             // calendars the user may not edit.
             return GetSelectSpes(c.dm, c.parts, c.dm.TableResource, "calid", "Resname", c.selectStr, c.userID,
                                  c.readOnly, true);
         }},
        {false, "oppor orders", false, "localeid", "select", "",
         [](const TSelectCall& c) {
             // The select is named after the tag's own table word, so oppor_localeid and
             // orders_localeid each post under their own name.
             return GetSelectLocale(c.dm, c.parts[0], "localeid", c.selectStr, c.readOnly, false);
         }},
        {false, "orders", false, "language", "select", "",
         [](const TSelectCall& c) {
             return GetSelectLanguage(c.dm, "orders", "language", c.selectStr, c.readOnly, false);
         }},
        {false, "globals", false, "definvlang", "select", "",
         [](const TSelectCall& c) {
             return GetSelectLanguage(c.dm, "globals", "definvlang", c.selectStr, c.readOnly, false);
         }},
        {false, "globals", false, "basecurren currcode", "select", "",
         [](const TSelectCall& c) {
             return GetSelectLocale(c.dm, "globals", c.parts[1], c.selectStr, c.readOnly, false);
         }},
        {false, "customer calls issues notes tasks oppor events accounts campaigns orders", true, "userid", "select",
         "",
         [](const TSelectCall& c) {
             // User selects post the key, show USERNAME captions and, when the record gives no
             // user, preselect the signed-in user.
             return GetSelectSpes(c.dm, c.parts, c.dm.TableUsers, "UserID", "UserID", c.selectStr, c.userID, c.readOnly,
                                  true);
         }},
        {false, "users", true, "reportsto", "select", "",
         [](const TSelectCall& c) {
             // The preset is the REPORTSTO of TableUsers' current row, used when the tag gives no
             // value. With no current row, the signed-in user is preselected instead.
             db::TQuery& users = c.dm.TableUsers;
             const std::string reportsTo =
                 HasCurrentRow(users) ? platform::Trim(users.FieldByName("REPORTSTO").AsString()) : std::string();
             return GetSelectSpes(c.dm, c.parts, users, "UserID", "UserID", c.selectStr, c.userID, c.readOnly, true,
                                  reportsTo);
         }},
        {false, "", false, "view insert modify delete", "", "",
         [](const TSelectCall& c) {
             // The rights checkbox reads the current row of the table named by the first part. For
             // example, users, view, taskpad reads column RTASKPAD.
             return GetSelectSecurity(c.dm.GetTheTable(c.parts[0]), c.parts, c.readOnly, c.language);
         }},
        {false, "accounts", false, "email", "select", "",
         [](const TSelectCall& c) {
             OpenUserAccounts(c);
             // Mail account selects post the ACCOUNTID and preselect no account.
             return GetEmailAccountsFinal(c.dm, "email_accountid", "", "ACCOUNTID");
         }},
        {false, "fromfield", false, "emailsend", "select", "",
         [](const TSelectCall& c) {
             OpenUserAccounts(c);
             return GetEmailAccountsFinal(c.dm, "fromfield", "", "ACCOUNTID");
         }},
        {false, "events", false, "remaccount", "select", "",
         [](const TSelectCall& c) {
             OpenUserAccounts(c);
             // Reminder account selects post the address itself and preselect the address in the
             // ReminderSender setting, or none when that setting is empty.
             return GetEmailAccountsFinal(c.dm, "events_remaccount", ReminderSender(), "");
         }},
        {false, "calls", false, "remaccount", "select", "",
         [](const TSelectCall& c) {
             OpenUserAccounts(c);
             return GetEmailAccountsFinal(c.dm, "calls_remaccount", ReminderSender(), "");
         }},
    };
    return rules;
}

bool Matches(const TSelectRule& rule, const std::vector<std::string>& parts)
{
    // The checks run in order: part count, table word, field word, third part, fourth part. An
    // empty rule member accepts anything.
    if (rule.fourParts && parts.size() != 4) return false;
    const std::string part0 = Part(parts, 0);
    if (!rule.tables.empty() &&
        !(rule.tableOccurs ? rule.tables.find(part0) != std::string_view::npos : InWords(rule.tables, part0)))
        return false;
    if (!rule.fields.empty() && !InWords(rule.fields, Part(parts, 1))) return false;
    if (!rule.suffix.empty() && Part(parts, 2) != rule.suffix) return false;
    return rule.suffix2.empty() || Part(parts, 3) == rule.suffix2;
}

// The stored date-time of a column of the current row, 0 when the row or the value is missing.
platform::TDateTime StoredDateTime(db::TQuery& table, const std::string& column)
{
    if (!HasCurrentRow(table)) return 0;
    db::TField& field = table.FieldByName(column);
    return field.IsNull() ? 0 : field.AsDateTime();
}

}  // namespace

std::string GetSelect(TDM& DM, const std::string& Language, const std::vector<std::string>& MyList,
                      const std::string& SelectStr, const std::string& UserID, const std::string& ReadOnly,
                      platform::TDateTime zStart, platform::TDateTime zEnd)
{
    std::vector<std::string> parts = MyList;
    // Only the field part has "-" turned into "_", so a field written "a-b" matches rules and
    // columns as "a_b". The caller's list is left unchanged.
    if (parts.size() > 1) parts[1] = platform::ReplaceAll(parts[1], "-", "_");
    const TSelectCall call{DM, Language, parts, SelectStr, UserID, ReadOnly, zStart, zEnd};
    for (const TSelectRule& rule : SelectRules())
        if (Matches(rule, parts)) return rule.build(call);
    // No rule matched, so a lookup table named like the field or a fixed list supplies the
    // options.
    return GeneralSelect(call);
}

std::string GetSelectFixed(TDM& DM, const std::string& Language, db::TQuery* TheTable, const std::string& Fieldname,
                           const std::vector<std::string>& TheList)
{
    const std::string column = platform::UpperCase(Fieldname);
    std::string current;
    // The stored value of the current row, trimmed. With no table or no current row, nothing is
    // preselected.
    if (TheTable && HasCurrentRow(*TheTable)) current = platform::Trim(TheTable->FieldByName(column).AsString());
    const bool plainCaptions = column == "CALMINHRS" || column == "CALMAXHRS" || column == "CALMAXMIN" ||
                               column == "CALMINMIN" || column == "CALSLOTMIN";
    std::map<std::string, std::string> captions;
    // Hour and minute lists show their numbers as captions. Other items show their translation
    // into Language, fetched with map::at, which throws std::out_of_range for an item the
    // translation map lacks.
    if (!plainCaptions) captions = GetTransStrings(DM, TheList, platform::UpperCase(Language));
    std::string html;
    bool found = false;
    for (const std::string& item : TheList) {
        found = found || item == current;
        html += OptionLine(SelectedMark(item, current), item, plainCaptions ? item : captions.at(item));
    }
    // A stored value that is not one of the items is still offered, selected.
    if (!found && !current.empty()) html += OptionLine("selected", current, current);
    return html;
}

std::string GetSelectTF(db::TQuery* TheTable, const std::vector<std::string>& MyList, const std::string& Default,
                        const std::string& ReadOnly)
{
    (void)TheTable;  // the caller passes the row's flag (or a new record's default) in Default
    // The checkbox is named with the table word and the upper-cased field in braces and always
    // posts "1". An unchecked box posts nothing at all.
    return "<input type=\"checkbox\" " + EscapeTemplateValue(ReadOnly) + " name=\"{" +
           EscapeTemplateValue(Part(MyList, 0)) + "_" + EscapeTemplateValue(platform::UpperCase(Part(MyList, 1))) +
           "}\" value=\"1\" " + (IsSetFlag(Default) ? "checked" : "") + ">\r";
}

std::string GetSelectSecurity(db::TQuery* TheTable, const std::vector<std::string>& MyList, const std::string& Readonly,
                              const std::string& Language)
{
    (void)Language;
    // Each right word maps to a column letter, which is put before the upper-cased third part:
    // view and taskpad read RTASKPAD. An unknown right word leaves the column empty.
    static constexpr std::pair<std::string_view, char> kLetters[] = {
        {"view", 'R'}, {"insert", 'I'}, {"modify", 'M'}, {"delete", 'D'}};
    const std::string right = Part(MyList, 1);
    std::string column;
    for (const auto& [word, letter] : kLetters)
        if (right == word) column = std::string(1, letter) + platform::UpperCase(Part(MyList, 2));
    // With no current row, as for a new record, the right starts checked.
    int value = 1;
    if (TheTable && HasCurrentRow(*TheTable)) value = TheTable->FieldByName(column).AsInteger();
    const std::string mark = value == 1 ? " Checked" : " ";
    // Read-only shows the text " Checked", or a blank, in the shared read-only input.
    if (Readonly == "readonly") return ReadOnlyInput(mark);
    return "<input type=\"checkbox\" name=\"{" + EscapeTemplateValue(Part(MyList, 0)) + "_" +
           EscapeTemplateValue(column) + "}\" value=\"1\" " + mark + ">\r";
}

std::string GetSelectLocale(TDM& DM, const std::string& TheTable, const std::string& TheField,
                            const std::string& SelectStr, const std::string& ReadOnly, bool AddBlank)
{
    db::TQuery& locales = DM.Query2;
    // Query2 is reopened here and closed before returning, so a caller must not rely on its rows
    // across this call.
    DM.QueryOpen(locales, "SELECT * FROM LOCALE ORDER BY COUNTRY");
    const std::string wanted = platform::Trim(SelectStr);
    if (ReadOnly == "readonly") {
        std::string country;
        // Read-only: the input shows the COUNTRY of the last row with the wanted id, and stays
        // empty when no row has it.
        for (; !locales.Eof(); locales.Next())
            if (platform::Trim(locales.FieldByName("LOCALEID").AsString()) == wanted)
                country = locales.FieldByName("COUNTRY").AsString();
        locales.Close();
        return ReadOnlyInput(country);
    }
    std::string html = SelectOpen("", TheTable + "_" + TheField, ReadOnly);
    const int localeBefore = DM.Regional.GetMyLocaleID();
    bool found = false;
    for (; !locales.Eof(); locales.Next()) {
        const std::string id = platform::Trim(locales.FieldByName("LOCALEID").AsString());
        // The module's locale is switched to each row's id only to read that locale's currency
        // symbol. It is set back to the earlier id after the loop. An id that ICU does not know
        // gives no symbol.
        DM.Regional.SetMyLocaleID(locales.FieldByName("LOCALEID").AsInteger());
        found = found || id == wanted;
        // Each caption reads "COUNTRY (LANGUAGE)", then a non-breaking space and the currency
        // symbol.
        html += std::string("<option ") + SelectedMark(id, wanted) + " value=\"" + EscapeTemplateValue(id) + "\" >" +
                EscapeTemplateValue(locales.FieldByName("COUNTRY").AsString() + " (" +
                                    locales.FieldByName("LANGUAGE").AsString() + ")") +
                "&nbsp;" + EscapeTemplateValue(DM.Regional.GetSysCurrencySymbol()) + "</option>\r";
    }
    locales.Close();
    DM.Regional.SetMyLocaleID(localeBefore);
    // A stored id missing from LOCALE is still offered, selected. The blank option is selected
    // only when no row had the wanted id.
    if (!found && !wanted.empty()) html += OptionLine("selected", wanted, wanted) + "\r";
    if (AddBlank) html += BlankOption(found);
    return html + "\r</select>";
}

void GetSortedLanguageNames(TDM& DM, std::vector<std::string>& MyList)
{
    // The option list comes from the query's column names, not from its row. Every column of
    // LANGUAGE except UNIQUE_ID becomes a choice, ENGLISH included.
    DM.QueryOpen(DM.Query2, "SELECT * FROM LANGUAGE WHERE ENGLISH = ?", {"Edit"});
    MyList.clear();
    for (const std::string& name : DM.Query2.FieldNames())
        if (!platform::SameText(name, "UNIQUE_ID")) MyList.push_back(name);
    DM.Query2.Close();
    // Sorted by character value, so upper-case names come before lower-case ones.
    std::sort(MyList.begin(), MyList.end());
}

std::string GetSelectLanguage(TDM& DM, const std::string& TheTable, const std::string& TheField,
                              const std::string& SelectStr, const std::string& ReadOnly, bool AddBlank)
{
    std::vector<std::string> names;
    GetSortedLanguageNames(DM, names);
    std::string html = SelectOpen("", TheTable + "_" + TheField, ReadOnly);
    bool found = false;
    for (const std::string& name : names) {
        // Options match SelectStr exactly; only the emptiness test trims it.
        found = found || name == SelectStr;
        html += OptionLine(SelectedMark(name, SelectStr), name, name) + "\r";
    }
    if (!found && !platform::Trim(SelectStr).empty()) html += OptionLine("selected", SelectStr, SelectStr) + "\r";
    if (AddBlank) html += BlankOption(found);
    return html + "\r</select>";
}

std::string GetSelectSpes(TDM& DM, const std::vector<std::string>& MyList, db::TQuery& TheTableList,
                          const std::string& TheField, const std::string& TheFieldReal, const std::string& SelectStr,
                          const std::string& UserID, const std::string& ReadOnly, bool AddBlank,
                          const std::string& fallback)
{
    std::string wanted = SelectStr;
    std::string captionColumn = TheFieldReal;
    // User lists: an empty value falls back to fallback, or else to the signed-in user. The
    // options post the key column and show USERNAME. Other lists take their captions from
    // TheFieldReal.
    if (platform::UpperCase(TheFieldReal) == "USERID") {
        if (wanted.empty()) wanted = fallback.empty() ? UserID : fallback;
        captionColumn = "USERNAME";
    }
    wanted = platform::Trim(wanted);
    db::TQuery& rows = DM.Query1;
    // The rows are read through Query1 with the SQL that StandingSQL gives for TheTableList.
    // TheTableList's own rows and position are not used.
    DM.QueryOpen(rows, DM.StandingSQL(TheTableList));
    const bool calendars = platform::SameText(TheField, "calid");

    if (ReadOnly == "readonly") {
        std::string caption;
        for (; !rows.Eof(); rows.Next())
            if (platform::Trim(rows.FieldByName(TheField).AsString()) == wanted)
                caption = rows.FieldByName(captionColumn).AsString();
        rows.Close();
        return ReadOnlyInput(caption);
    }
    std::string html = SelectOpen(" class=\"required\" ", Part(MyList, 0) + "_" + Part(MyList, 1), ReadOnly);
    bool found = false;
    std::vector<std::pair<std::string, std::string>> options;  // read first: the calendar test moves other queries
    for (; !rows.Eof(); rows.Next()) {
        const std::string value = platform::Trim(rows.FieldByName(TheField).AsString());
        if (value.empty() || value[0] == '<') continue;
        options.emplace_back(value, rows.FieldByName(captionColumn).AsString());
    }
    rows.Close();
    for (const auto& [value, caption] : options) {
        // Calendar lists keep only the calendars that IsEditableCalendar allows for UserID.
        if (calendars && !IsEditableCalendar(DM, value, UserID)) continue;
        found = found || value == wanted;
        html += OptionLine(SelectedMark(value, wanted), value, caption) + "\r";
    }
    // A wanted value that was not offered is added, selected. For example, a calendar the user may
    // not edit but the record is on keeps its caption from the rows read. A value found in no row
    // shows its key as caption.
    if (!found && !wanted.empty()) {
        std::string caption = wanted;
        for (const auto& [value, text] : options)
            if (value == wanted) caption = text;
        html += OptionLine("selected", wanted, caption) + "\r";
    }
    // The blank option is selected only when the wanted value is empty, since any other wanted
    // value already has a selected option.
    if (AddBlank) html += BlankOption(found || !wanted.empty());
    return html + "\r</select>";
}

std::string GetSelectTheDate(db::TQuery& TheTable, const std::string& TheField, const std::string& ReadOnly)
{
    const std::string column = platform::UpperCase(TheField);
    // With no row or a null value, day, month and year stay 0, so no option of the three selects
    // is selected.
    const platform::TDateTime stored = StoredDateTime(TheTable, column);
    int year = 0, month = 0, day = 0;
    if (stored != 0) platform::DecodeDate(stored, year, month, day);
    const std::string disabled = ReadOnly == "readonly" ? "disabled" : "";
    // Builds three selects, named events_COLUMN_day, _month and _year: days 1 to 31, months 1 to
    // 12, and a year list that ignores its 0.
    return GetDayMonthYearSelect(column, day, 31, "_day", disabled) +
           GetDayMonthYearSelect(column, month, 12, "_month", disabled) +
           GetDayMonthYearSelect(column, year, 0, "_year", disabled);
}

std::string GetDayMonthYearSelect(const std::string& FieldName, int CurrentValue, int EndNum,
                                  const std::string& TheType, const std::string& disabled)
{
    int first = 1, last = EndNum;
    if (TheType == "_year") {
        int month = 0, day = 0;
        // Years run from the current year to 40 years later; EndNum is not used for them.
        platform::DecodeDate(platform::Now(), first, month, day);
        last = first + 40;
    }
    // The format settings are built once for the process, and their shortMonthNames give the month
    // captions.
    static const platform::TFormatSettings system;
    std::string html = "<select " + EscapeTemplateValue(disabled) + " name=\"events_" +
                       EscapeTemplateValue(FieldName + TheType) + "\" size=\"1\">";
    auto option = [&](int number) {
        const std::string caption = TheType == "_month" && number >= 1 && number <= 12
                                        ? system.shortMonthNames[number - 1]
                                        : std::to_string(number);
        return std::string("<option") + (number == CurrentValue ? " selected" : "") + " value=\"" +
               std::to_string(number) + "\">" + caption + "</option>\r";
    };
    // A stored year outside the offered range stays selectable.
    if (CurrentValue > 0 && CurrentValue < first) html += option(CurrentValue);
    // Example: a stored year five years back gets its own option before the current year's.
    for (int number = first; number <= last; ++number) html += option(number);
    // A stored value past the last option is added at the end, for instance a year 50 years ahead.
    if (CurrentValue > last) html += option(CurrentValue);
    return html + "\r</select>";
}

std::string GetSelectTheTime(TDM& DM, db::TQuery& TheTable, const std::string& TheField, platform::TDateTime zStart,
                             platform::TDateTime zEnd, const std::string& ReadOnly)
{
    (void)ReadOnly;
    const std::string column = platform::UpperCase(TheField);
    platform::TDateTime shown = 0;
    // The time shown is chosen in this order. When the module's event times are set, the passed
    // start or end is used if given, else the module's event time. Otherwise the passed time is
    // used if given, and last the row's stored value. With none of these the time is 0, which
    // shows midnight.
    if (column == "FSTART" && DM.EventTimesSet)
        shown = zStart != 0 ? zStart : DM.EventStart;
    else if (column == "FINISH" && DM.EventTimesSet)
        shown = zEnd != 0 ? zEnd : DM.EventFinish;
    else if (column == "FSTART" && zStart != 0)
        shown = zStart;
    else if (column == "FINISH" && zEnd != 0)
        shown = zEnd;
    else
        shown = StoredDateTime(TheTable, column);
    int hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeTime(shown, hour, minute, second, msec);
    // Hours run 0 to 23 in steps of 1. Minutes run 0 to 55 in twelve steps of 5 (EndNum 11 times
    // 5).
    return GetHoursMinutesSelect(DM, column, hour, 23, "_hrs") + ":" +
           GetHoursMinutesSelect(DM, column, minute, 11, "_minutes");
}

std::string GetHoursMinutesSelect(TDM& DM, const std::string& FieldName, int CurrentValue, int EndNum,
                                  const std::string& TheType)
{
    (void)DM;
    const int step = TheType == "_minutes" ? 5 : 1;
    std::string html = "<select name=\"events_" + EscapeTemplateValue(FieldName + TheType) + "\" size=\"1\">";
    auto option = [&](int value) {
        // Values are posted as two-digit texts but compared as numbers, so a CurrentValue of 5
        // selects "05".
        const std::string text = TwoDigits(value);
        return std::string("<option") + (value == CurrentValue ? " selected" : "") + " value=\"" + text + "\">" + text +
               "</option>\r";
    };
    // Example with step 5: a stored minute of 17 gets its own option, added at k 4 (value 20), so
    // it lands between 15 and 20. With step 1, no whole number lies between two steps.
    for (int k = 0; k <= EndNum; ++k) {
        const int value = k * step;
        // A stored minute between two steps stays selectable, in its place.
        if (CurrentValue > value - step && CurrentValue < value && k > 0) html += option(CurrentValue);
        html += option(value);
    }
    // A value past the last step, such as minute 58 after 55, is added at the end.
    if (CurrentValue > EndNum * step) html += option(CurrentValue);
    return html + "</select>";
}

std::string GetEmailAccountsFinal(TDM& DM, const std::string& Fieldname, const std::string& DefaultAcc,
                                  const std::string& ValueField)
{
    db::TQuery& accounts = DM.CheckTableOpen(DM.TableAccounts);
    std::string html = "<select size=\"1\" name=\"" + EscapeTemplateValue(Fieldname) + "\">";
    // Walks the accounts from the first row. Accounts with a blank EMAIL are not offered.
    for (accounts.First(); !accounts.Eof(); accounts.Next()) {
        const std::string email = platform::Trim(accounts.FieldByName("EMAIL").AsString());
        if (email.empty()) continue;
        const std::string value = ValueField.empty() ? email : accounts.FieldByName(ValueField).AsString();
        // Preselects the account whose trimmed address equals DefaultAcc exactly. An empty
        // DefaultAcc marks none, since every offered address is non-empty.
        html += std::string("<option ") + (email == DefaultAcc ? "selected" : "") + " value=\"" +
                EscapeTemplateValue(value) + "\">" + EscapeTemplateValue(email) + "</option>";
    }
    return html + "</select>";
}

}  // namespace core
