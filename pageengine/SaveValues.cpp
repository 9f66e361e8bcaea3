/*
 * Turns a dialog's posted values into SQL parameters and collects them into an UPDATE's SET list,
 * then, when that statement fails, finds which posted value the engine could not take. ColumnValue
 * reads each value by its column's type, and PostedColumnValue re-raises a conversion failure
 * under the posted field's name. TSetList keeps three parallel vectors (columns, values, fields)
 * that share one index, and RefuseUnfitValue walks them to trace an engine error back to a field.
 * TDateParts gathers the date and the start and finish parts field by field, checking each one as
 * it arrives, and Times composes them into a start and a finish.
 */
#include "pageengine/SaveValues.h"

#include <algorithm>

#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "pageengine/CallErrors.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

// A posted value as the parameter of its column. Throws platform::EConvertError for a value that is no number of a
// number column.
core::TSqlParam ColumnValue(const db::TColumnInfo& column, const std::string& value)
{
    // The trimmed text decides whether a value is blank and is what the number parsers read; the
    // default branch returns the untrimmed value, so text columns keep their spaces.
    const std::string trimmed = platform::Trim(value);
    switch (column.type) {
    case db::TFieldType::SmallInt:
    case db::TFieldType::Integer: return trimmed.empty() ? 0 : core::StrToInt(trimmed);
    case db::TFieldType::Float:
    case db::TFieldType::Double: return trimmed.empty() ? 0.0 : platform::StrToFloat(trimmed);
    case db::TFieldType::Numeric:
        if (trimmed.empty()) return 0;
        // The parsed result is discarded and only the exception matters; the text itself is passed
        // on, so a value such as "12.345678901234567" reaches the engine without the rounding a
        // double would bring.
        platform::StrToFloat(trimmed);  // a number, written exactly by the engine
        return trimmed;
    case db::TFieldType::BigInt:
    case db::TFieldType::Date:
    case db::TFieldType::Time:
    case db::TFieldType::TimeStamp:
        // A blank value here becomes NULL rather than 0 or "". Any other value goes on as text for
        // the engine to convert, and RefuseUnfitValue traces a failed conversion back to its
        // field.
        if (trimmed.empty()) return core::TSqlParam::Null();
        return trimmed;
    default: return value;
    }
}

// The SQL type a posted date or time is read as, and what the column takes in words; none for other columns.
struct TDateColumn {
    const char* sqlType;
    const char* takes;
};
// takes is the word the refusal message uses, so a timestamp that cannot be read is reported as
// "not a date".
std::optional<TDateColumn> DateColumnOf(db::TFieldType type)
{
    switch (type) {
    case db::TFieldType::Date: return TDateColumn{"DATE", "date"};
    case db::TFieldType::Time: return TDateColumn{"TIME", "time"};
    case db::TFieldType::TimeStamp: return TDateColumn{"TIMESTAMP", "date"};
    default: return std::nullopt;
    }
}

}  // namespace

core::TSqlParam PostedColumnValue(const db::TColumnInfo& column, const std::string& posted, const std::string& value)
{
    try {
        return ColumnValue(column, value);
    } catch (const platform::EConvertError& error) {
        throw UnreadableValue(posted, platform::Trim(value), error.what());
    }
}

bool TSetList::Holds(const std::string& column) const
{
    return std::any_of(columns.begin(), columns.end(),
                       [&](const std::string& c) { return platform::SameText(c, column); });
}

void TSetList::Add(const std::string& column, core::TSqlParam value, std::string field)
{
    // The match ignores case and a duplicate is dropped, so the first Add of a column wins; only
    // Put overwrites a value.
    if (Holds(column)) return;
    columns.push_back(column);
    values.push_back(std::move(value));
    fields.push_back(std::move(field));
}

void TSetList::Put(const std::string& column, core::TSqlParam value)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (platform::SameText(columns[i], column)) {
            values[i] = std::move(value);
            return;
        }
    }
    // A column Put adds has an empty field name, so RefuseUnfitValue never blames it.
    Add(column, std::move(value));
}

std::string TSetList::Text() const
{
    std::string text;
    // The separator goes in only after the first column, and an empty list gives "".
    for (const std::string& column : columns) text += (text.empty() ? "" : ", ") + column + " = ?";
    return text;
}

void RefuseUnfitValue(core::TDM& dm, const std::vector<db::TColumnInfo>& columns, const TSetList& set,
                      const db::EDatabaseError& error)
{
    // Only a value that has a posted field name and is held as text can be blamed; parsed numbers,
    // NULLs and values the save added are passed over.
    const auto posted = [&](std::size_t i) {
        return !set.fields[i].empty() && set.values[i].Kind() == core::TSqlParam::TKind::Text;
    };
    if (const auto* unfit = dynamic_cast<const db::EValueDoesNotFit*>(&error)) {
        for (std::size_t i = 0; i < set.values.size(); ++i) {
            // The first posted value whose text equals the value the error reports is refused.
            // When none matches, the function returns and the caller deals with the original
            // error.
            if (posted(i) && set.values[i].Text() == unfit->Value())
                throw platform::EComError(platform::E_INVALIDARG, set.fields[i] + ": " + unfit->Problem(), kProgId,
                                          kInterfaceId);
        }
        return;
    }
    // SQLSTATE class 22 is the SQL standard's data exception; any other failure, such as a
    // constraint or a lock, is not about a value's form.
    if (error.SqlState().rfind("22", 0) != 0) return;  // no value the engine could not convert
    for (std::size_t i = 0; i < set.values.size(); ++i) {
        const db::TColumnInfo* column = db::FindColumn(columns, set.columns[i]);
        const std::optional<TDateColumn> date = column ? DateColumnOf(column->type) : std::nullopt;
        if (!date || !posted(i)) continue;
        try {
            // Each posted date or time is cast on its own in a one-row select, so the first one
            // the engine cannot read, in SET-list order, is the one refused.
            dm.QueryOpen(dm.Query3, std::string("SELECT CAST(? AS ") + date->sqlType + ") FROM RDB$DATABASE",
                         {set.values[i]});
            dm.Query3.Close();
        } catch (const db::EDatabaseError&) {
            const std::string& value = set.values[i].Text();
            throw UnreadableValue(set.fields[i], value, "'" + value + "' is not a " + date->takes);
        }
    }
}

void TDateParts::NoteFinish(const std::string& field, const std::string& value)
{
    // Only the first non-blank finish field is recorded; later ones leave it unchanged.
    if (finishField.empty() && !platform::Trim(value).empty()) finishField = field;
}

void TDateParts::SetDate(const std::string& field, const std::string& value)
{
    const core::TPostedDate date = Read(field, value);
    year = date.year, month = date.month, day = date.day;
    startTimeInDate = date.hasTime;
    // A date posted without a time leaves startHour and startMinute as other fields set them.
    if (date.hasTime) startHour = date.hour, startMinute = date.minute;
}

void TDateParts::SetFinish(const std::string& field, const std::string& value)
{
    if (platform::Trim(value).empty()) return;
    finishDate = Read(field, value);
}

void TDateParts::SetNumber(std::optional<int>& part, const std::string& field, const std::string& value, int low,
                           int high, const char* what)
{
    if (platform::Trim(value).empty()) {
        part.reset();
        return;
    }
    int number = 0;
    try {
        number = core::StrToInt(value);
    } catch (const platform::EConvertError&) {
        // A value that does not parse is turned into low - 1, so it falls into the same
        // out-of-range refusal; for example, hour "ab" with a range of 0 to 23 is refused as "is
        // not an hour (0 to 23)".
        number = low - 1;
    }
    if (number < low || number > high)
        throw platform::EComError(platform::E_INVALIDARG, field + ": '" + value + "' is not " + what + " (" +
                                                              std::to_string(low) + " to " + std::to_string(high) +
                                                              ")");
    part = number;
}

core::TPostedDate TDateParts::Read(const std::string& field, const std::string& value)
{
    try {
        return core::ReadPostedDate(value);
    } catch (const platform::EConvertError& e) {
        throw platform::EComError(platform::E_INVALIDARG, field + ": " + e.what());
    }
}

std::optional<std::pair<platform::TDateTime, platform::TDateTime>> TDateParts::Times(const std::string& field) const
{
    const auto times = PostedTimes(field);
    // The order check applies only when a finish field was posted with a value; for example, a
    // start of 14:30 and a finish of 13:30 on the same day is refused under that field's name.
    if (times && !finishField.empty() && times->second < times->first) {
        const auto shown = [](platform::TDateTime t) { return platform::FormatDateTime("yyyy-mm-dd hh:nn", t); };
        throw platform::EComError(platform::E_INVALIDARG, finishField + ": the end (" + shown(times->second) +
                                                              ") comes before the start (" + shown(times->first) + ")");
    }
    return times;
}

std::optional<std::pair<platform::TDateTime, platform::TDateTime>>
TDateParts::PostedTimes(const std::string& field) const
{
    // Without a year no date was posted, and nothing is returned, even if hours or minutes are
    // set.
    if (!year) return std::nullopt;
    if (!month || !day)
        throw platform::EComError(platform::E_INVALIDARG, field + ": the date needs a year, a month and a day");
    platform::TDateTime date = 0;
    // TryEncodeDate rejects a day that does not exist, such as 2025-02-30, instead of throwing its
    // own error.
    if (!platform::TryEncodeDate(*year, *month, *day, date))
        throw platform::EComError(platform::E_INVALIDARG, field + ": " + std::to_string(*year) + "-" +
                                                              std::to_string(*month) + "-" + std::to_string(*day) +
                                                              " is no day of the calendar");
    const platform::TDateTime start =
        platform::ComposeDateTime(date, platform::EncodeTime(startHour.value_or(0), startMinute.value_or(0), 0, 0));
    if (finishDate)
        return std::make_pair(
            start, platform::ComposeDateTime(platform::EncodeDate(finishDate->year, finishDate->month, finishDate->day),
                                             platform::EncodeTime(finishDate->hour, finishDate->minute, 0, 0)));
    // When no finish time is set, a start time taken from the date value also serves as the
    // finish. Otherwise the finish is on the start's day, and a missing finish hour or minute
    // counts as 0.
    if (!finishHour && !finishMinute && startTimeInDate) return std::make_pair(start, start);
    return std::make_pair(start, platform::ComposeDateTime(date, platform::EncodeTime(finishHour.value_or(0),
                                                                                      finishMinute.value_or(0), 0, 0)));
}

}  // namespace pageengine
