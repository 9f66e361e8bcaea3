#include "core/SelectLists.h"

#include <algorithm>
#include <string_view>

#include "core/DataWeb.h"
#include "core/TemplateEngine.h"
#include "core/Translate.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

bool Occurs(std::string_view word, std::string_view list) { return list.find(word) != std::string_view::npos; }

std::string Part(const std::vector<std::string>& parts, std::size_t index)
{
    return index < parts.size() ? parts[index] : std::string();
}

// "selected" when the option is the wanted value, else a blank.
const char* SelectedMark(const std::string& value, const std::string& wanted)
{
    return value == wanted ? "selected" : " ";
}

bool IsSetFlag(const std::string& text)
{
    const std::string value = platform::LowerCase(platform::Trim(text));
    return value == "true" || value == "checked" || (!value.empty() && value[0] == '1') ||
           value.find("checked") != std::string::npos;
}

struct TFixedList {
    std::string_view table;
    std::string_view fields;  // blank-separated
    std::vector<std::string_view> items;
};

const std::vector<TFixedList>& FixedLists()
{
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

bool InWords(std::string_view list, std::string_view word)
{
    const std::vector<std::string> words = platform::SplitText(list, ' ');
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::string GetSelectFixed(TDM& DM, const std::string& Language, db::TQuery* TheTable, const std::string& Fieldname,
                           const std::vector<std::string>& TheList)
{
    const std::string column = platform::UpperCase(Fieldname);
    std::string current;
    if (TheTable && TheTable->FieldExists(column))
        current = platform::Trim(TheTable->FieldByName(column).AsString());
    const bool plainCaptions = column == "CALMINHRS" || column == "CALMAXHRS" || column == "CALMAXMIN" ||
                               column == "CALMINMIN" || column == "CALSLOTMIN";
    std::string html;
    for (const std::string& item : TheList) {
        const std::string caption =
            plainCaptions ? item : GetTransString(DM, item, platform::UpperCase(Language));
        html += std::string("<option ") + SelectedMark(item, current) + " value=\"" + EscapeTemplateValue(item) +
                "\" >" + EscapeTemplateValue(caption) + "</option>";
    }
    return html;
}

std::string GetSelect(TDM& DM, const std::string& Language, const std::vector<std::string>& MyList,
                      const std::string& SelectStr, const std::string& UserID, const std::string& ReadOnly,
                      platform::TDateTime zStart, platform::TDateTime zEnd)
{
    (void)UserID;
    (void)zStart;
    (void)zEnd;
    std::vector<std::string> parts = MyList;
    if (parts.size() > 1)
        parts[1] = platform::ReplaceAll(parts[1], "-", "_");
    const std::string part0 = Part(parts, 0), part1 = Part(parts, 1), part2 = Part(parts, 2);

    // The general select: a lookup table named like the field, or a fixed list.
    db::TQuery* lookup = nullptr;
    if (part2 == "select" && !(part0 == "custfields" && part1 == "thetype"))
        lookup = DM.GetTheTable(part1);

    std::string html = "<div align=\"Left\">\r<select width=100 class=\"turnintodropdowndummy\" name=\"{" +
                       EscapeTemplateValue(part0) + "_" + EscapeTemplateValue(part1) + "}\">\r";
    if (!Occurs(part1, "calminhrs calmaxhrs calminmin calmaxmin calslotmin usertype"))
        html += "<option  value=\"\" ></option>\r";
    std::string column = platform::UpperCase(part1);
    if (column == "THETYPE" && part0 != "custfields")
        column = "REGARDING";

    if (lookup) {
        if (ReadOnly == "readonly") {
            html += "<input size=\"30\" name=\"contact\" id=\"contact\" readonly=\"readonly\" value=\"" +
                    EscapeTemplateValue(SelectStr) + "\">\r";
        } else {
            bool found = false;
            db::TField* field = nullptr;
            if (lookup->FieldExists(column))
                field = &lookup->FieldByName(column);
            for (lookup->First(); field && !lookup->Eof(); lookup->Next()) {
                const std::string text = platform::Trim(field->AsString());
                if (text.empty() || text[0] == '<')
                    continue;
                found = found || text == SelectStr;
                html += std::string("<option ") + SelectedMark(text, SelectStr) + " value=\"" +
                        EscapeTemplateValue(text) + "\" >" + EscapeTemplateValue(text) + "</option>\r";
            }
            // A stored value no longer in the list stays selectable, so saving the dialog keeps it.
            if (!found && !platform::Trim(SelectStr).empty())
                html += "<option selected value=\"" + EscapeTemplateValue(SelectStr) + "\" >" +
                        EscapeTemplateValue(SelectStr) + "</option>\r";
            lookup->First();
        }
    } else {
        for (const TFixedList& list : FixedLists()) {
            if (list.table != part0 || !InWords(list.fields, part1))
                continue;
            std::vector<std::string> items(list.items.begin(), list.items.end());
            html += GetSelectFixed(DM, Language, DM.GetTheTable(part0), part1, items);
        }
    }
    return html + "</select> </div>";
}

std::string GetSelectTF(db::TQuery* TheTable, const std::vector<std::string>& MyList, const std::string& Default,
                        const std::string& ReadOnly)
{
    (void)TheTable;
    return "<input type=\"checkbox\" " + EscapeTemplateValue(ReadOnly) + " name=\"{" +
           EscapeTemplateValue(Part(MyList, 0)) + "_" + EscapeTemplateValue(platform::UpperCase(Part(MyList, 1))) +
           "}\" value=\"1\" " + (IsSetFlag(Default) ? "checked" : "") + ">\r";
}

}  // namespace core
