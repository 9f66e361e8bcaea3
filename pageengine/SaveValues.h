#pragma once
// The posted values of a dialog save as the parameters of its statements (DialogSave.cpp): each value read by its
// column's kind, the SET list of the UPDATE, the date and times of an event or a call, and the refusal of a value
// the engine could not take. A value is refused with platform::EComError E_INVALIDARG naming its posted field:
//
//   items_quantity takes a number, not 'three'
//   customer_company: the value is longer than 60 characters
//   events_finish: the end (2026-12-22 13:30) comes before the start (2026-12-22 14:30)
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/DataQuery.h"
#include "core/PostedValues.h"
#include "platform/DateTime.h"

namespace core {
class TDM;
}

namespace db {
struct TColumnInfo;
class EDatabaseError;
}  // namespace db

namespace pageengine {

// The value posted as the field posted ("table_field") as the parameter of its column: numbers parsed (a blank
// number is 0), a blank date or time NULL, everything else the text. A value that is no number of a number column
// is refused.
core::TSqlParam PostedColumnValue(const db::TColumnInfo& column, const std::string& posted, const std::string& value);

// The SET list of the UPDATE statement: each column once, the first posted value winning.
struct TSetList {
    std::vector<std::string> columns;
    core::TSqlParams values;
    std::vector<std::string> fields;  // the posted name of each value ("" for a value the save adds itself)

    bool Holds(const std::string& column) const;
    void Add(const std::string& column, core::TSqlParam value, std::string field = {});
    // Sets the column's value, replacing a posted one.
    void Put(const std::string& column, core::TSqlParam value);
    // "A = ?, B = ?".
    std::string Text() const;
};

// Refuses the posted value of the set that the engine could not take in the statement that failed with error: a
// text longer than its column (the error says which value), or a date or time it cannot read (each posted one tried
// on its own, on dm's connection). Returns when no posted value is to blame.
void RefuseUnfitValue(core::TDM& dm, const std::vector<db::TColumnInfo>& columns, const TSetList& set,
                      const db::EDatabaseError& error);

// The date and times of an event or call, collected from its posted fields in their order. A part a field names
// is read when it is collected: what cannot be read is refused, naming the field, before the save writes anything.
struct TDateParts {
    std::optional<int> year, month, day, startHour, startMinute, finishHour, finishMinute;
    std::optional<core::TPostedDate> finishDate;  // "finish" posted with its own date
    bool startTimeInDate = false;                 // the start time came with the date value
    std::string finishField;                      // the first field of the finish posted with a value
    void Clear() { *this = TDateParts{}; }
    void ClearTimes() { startHour.reset(), startMinute.reset(), finishHour.reset(), finishMinute.reset(); }
    // Keeps field as the finish's name when it is the first finish field posted with a value.
    void NoteFinish(const std::string& field, const std::string& value);

    // "fstart", "ftimestamp": the date, and its time when the value carries one.
    void SetDate(const std::string& field, const std::string& value);
    // "finish": the finish with its own date; a blank value sets nothing.
    void SetFinish(const std::string& field, const std::string& value);
    // A number part from low to high; a blank value clears it. what says what the part is ("an hour").
    static void SetNumber(std::optional<int>& part, const std::string& field, const std::string& value, int low,
                          int high, const char* what);

    // The start and finish; nothing when no date was posted. The finish is the start's day at the finish time,
    // or the posted finish; without a finish time, a start time that came with the date serves for both. A posted
    // finish before the start is refused, naming the finish's field; field names the date in its refusals.
    std::optional<std::pair<platform::TDateTime, platform::TDateTime>> Times(const std::string& field) const;

private:
    static core::TPostedDate Read(const std::string& field, const std::string& value);
    std::optional<std::pair<platform::TDateTime, platform::TDateTime>> PostedTimes(const std::string& field) const;
};

}  // namespace pageengine
