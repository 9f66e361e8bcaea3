#pragma once
// Side records and side files a site keeps in step with its main records: the reminder rows of a calendar event,
// a user's default calendar, the site's daily audit log, and lookups on USERS (administrator test, user name) and
// the tab marks of a dialog page.
#include <string>

#include "platform/DateTime.h"

namespace db {
class TQuery;
}

namespace core {

class TDM;

// Brings the "popup" and "email" REMINDERS rows of the current event of query (a query on EVENTS) in line with
// its REMPOPUP/REMPOPMIN and REMEMAIL/REMEMLMIN columns. Commits (retaining).
void UpdateReminder(TDM& dm, db::TQuery& query, const std::string& userID);

// Keeps (inserts or updates) or, when on is false, removes the reminder row of the current row of query: LOCALID
// the row's keyField column, the kind transType/remType, due minutes before its FSTART. Commits (retaining).
void ModifyReminder(TDM& dm, db::TQuery& query, const std::string& keyField, const std::string& userID, int minutes,
                    bool on, const std::string& remType, const std::string& transType);

// When a reminder is due: minutes before start, to the second.
platform::TDateTime ReminderDue(platform::TDateTime start, int minutes);

// Gives the user the calendar "My Calendar" when the user has none. True when one was added; the site transaction
// is then committed and a new one started.
bool AddCalendarIfNotExists(TDM& dm, const std::string& userID);

// Puts an event that has no calendar into its user's default calendar (the user's first, made as above when the
// user has none), so that it shows; the site transaction is committed (retaining). Nothing for an unknown user or
// an event that has a calendar.
void GiveEventDefaultCalendar(TDM& dm, const std::string& eventID, const std::string& userID);

// Appends one entry to the site's audit log of the day, LogFiles/Log<yyyymmdd>.log in the site folder, through
// the process-wide file logger. Throws core::ELogError when the file cannot be written.
void WriteStringToLog(TDM& dm, const std::string& text);
// The audit log file of a site folder (ending in "/") for a day, and the line an entry at a time begins with.
std::string AuditLogFileName(const std::string& siteFolder, platform::TDateTime day);
std::string AuditLogEntry(platform::TDateTime time, const std::string& text);

// True when the user with that key (blanks around it ignored) has USERTYPE "Administrator"; TableUsers stays on
// that row. An unknown user is no administrator.
bool IsAdministrator(TDM& dm, const std::string& userID);

// The USERNAME of the user with that key, or "" when there is none; TableUsers goes back to the row it was on.
std::string GetUsernameFromUserID(TDM& dm, const std::string& userID);

// The tab marks of a dialog page: "default", "addresses" or "custom" marks the first, second or third tab as
// selected; any other word leaves all three empty.
void SetActiveTab(TDM& dm, const std::string& selectedTab);

}  // namespace core
