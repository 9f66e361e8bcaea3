/*
 * Keeps side rows and files in step with a site's records. ModifyReminder turns an event row's
 * reminder columns into REMINDERS rows due a number of minutes before its FSTART. The calendar
 * helpers make sure a user has a RESOURCE calendar and put events without a calendar into it. The
 * audit log writer appends timed lines to a file of the day through the shared process logger.
 * Each database write here is followed by a retaining commit of IBTransaction1, so the change is
 * stored before the function returns while the call's open queries stay open. The USERS lookups
 * move TableUsers with Locate, and only the user-name lookup moves it back.
 */
#include "core/Reminders.h"

#include "core/DataWeb.h"
#include "core/Helpers.h"
#include "core/LogToFile.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// Left-pads a single digit with one zero: 7 gives "07", 12 stays "12".
std::string TwoDigits(int value)
{
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// The site folder without its last character, the "/" it ends in. A data module without a site
// throws ELogError before any path is built from it.
std::string SiteRoot(TDM& dm)
{
    std::string folder = dm.SiteFolder();
    if (folder.empty()) throw ELogError("The audit log needs a site");
    folder.pop_back();
    return folder;
}

}  // namespace

void UpdateReminder(TDM& dm, db::TQuery& query, const std::string& userID)
{
    // A flag of exactly 1 turns that kind of reminder on; any other value removes its row. Each
    // ModifyReminder call commits on its own, so the popup row is already stored when the email
    // call runs.
    const int popup = query.FieldByName("REMPOPUP").AsInteger();
    const int popupMinutes = query.FieldByName("REMPOPMIN").AsInteger();
    const int email = query.FieldByName("REMEMAIL").AsInteger();
    const int emailMinutes = query.FieldByName("REMEMLMIN").AsInteger();
    ModifyReminder(dm, query, "eventid", userID, popupMinutes, popup == 1, "popup", "event");
    ModifyReminder(dm, query, "eventid", userID, emailMinutes, email == 1, "email", "event");
}

platform::TDateTime ReminderDue(platform::TDateTime start, int minutes)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    // TDateTime counts days, so minutes are divided by 1440 before they are taken off. Decoding
    // and re-encoding with zero milliseconds drops the fraction of a second. Example: a start of
    // 10:00:00.500 with 90 minutes gives 08:30:00.
    platform::DecodeDateTime(start - minutes / 1440.0, y, m, d, h, n, s, ms);
    return platform::EncodeDateTime(y, m, d, h, n, s, 0);
}

void ModifyReminder(TDM& dm, db::TQuery& query, const std::string& keyField, const std::string& userID, int minutes,
                    bool on, const std::string& remType, const std::string& transType)
{
    // The key column is upper-cased to match the field names, so "eventid" reads EVENTID. The due
    // time is worked out before the on test but is only used when the row is kept.
    const std::string localID = query.FieldByName(platform::UpperCase(keyField)).AsString();
    const platform::TDateTime due = ReminderDue(query.FieldByName("FSTART").AsDateTime(), minutes);
    const TSqlParams row = {localID, transType, remType};

    // Off: every row of this record and kind is deleted. When there is no such row, the statement
    // changes nothing and the commit still runs.
    if (!on) {
        dm.QueryExec(dm.Query1, "DELETE FROM REMINDERS WHERE LOCALID = ? AND TRANSTYPE = ? AND REMTYPE = ?", row);
        dm.IBTransaction1.CommitRetaining();
        return;
    }

    db::TQuery& reminders = dm.TableReminders;
    dm.QueryOpen(reminders, "SELECT * FROM REMINDERS WHERE LOCALID = ? AND TRANSTYPE = ? AND REMTYPE = ?", row);
    // With no row for this record and kind, one is inserted. Otherwise the existing row, matched
    // by the same three keys, gets the current user and the new due time.
    if (reminders.IsEmpty()) {
        dm.QueryExec(reminders,
                     "INSERT INTO REMINDERS (LOCALID, TRANSTYPE, REMTYPE, USERID, REMDATE) VALUES (?, ?, ?, ?, ?)",
                     {localID, transType, remType, userID, TSqlParam::DateTime(due)});
    } else {
        // A new time starts over: a mail that failed for the old time is not retried for it.
        const bool marksFailures = reminders.FieldExists("MAILFAILED");
        dm.QueryExec(
            reminders,
            std::string("UPDATE REMINDERS SET LOCALID = ?, TRANSTYPE = ?, REMTYPE = ?, USERID = ?, REMDATE = ?") +
                (marksFailures ? ", MAILFAILED = NULL" : "") + " WHERE LOCALID = ? AND TRANSTYPE = ? AND REMTYPE = ?",
            {localID, transType, remType, userID, TSqlParam::DateTime(due), localID, transType, remType});
    }
    dm.IBTransaction1.CommitRetaining();
}

bool AddCalendarIfNotExists(TDM& dm, const std::string& userID)
{
    // Query3 is reused and closed at the end, so a caller must not rely on its rows across this
    // call.
    db::TQuery& query = dm.Query3;
    dm.QueryOpen(query, "SELECT * FROM RESOURCE WHERE USERID = ?", {userID});
    const bool missing = query.IsEmpty();
    if (missing) {
        dm.QueryExec(query,
                     "INSERT INTO RESOURCE (USERID, RESCOLOR, CALID, RESNAME, ACTIVE, PUBLIC, ALLOWMODS)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {userID, "#00ff99", NewUnique_id(), "My Calendar", 1, 0, 0});
        // Committed at once, so that the calendar exists for every later call. A retaining commit keeps the
        // call's other queries open, where ending the transaction would close them under their users.
        dm.IBTransaction1.CommitRetaining();
    }
    query.Close();
    return missing;
}

void GiveEventDefaultCalendar(TDM& dm, const std::string& eventID, const std::string& userID)
{
    db::TQuery& query = dm.Query3;
    dm.QueryOpen(query, "SELECT COUNT(*) FROM USERS WHERE USERID = ?", {userID});
    // A blank key, or a key that no USERS row has, ends here before any calendar is made for it.
    const bool known = !platform::Trim(userID).empty() && query.Field(0).AsInt64() > 0;
    query.Close();
    if (!known) return;
    AddCalendarIfNotExists(dm, userID);
    // The first calendar the user made (keys grow with the time they were made).
    dm.QueryOpen(query, "SELECT FIRST 1 CALID FROM RESOURCE WHERE USERID = ? ORDER BY CALID", {userID});
    // An empty result or a blank CALID leaves the event as it is.
    const std::string calid = query.Eof() ? std::string() : query.Field(0).AsString();
    query.Close();
    if (calid.empty()) return;
    // Only an event whose CALID is null or blank is changed, so a calendar the event already has
    // is never replaced. An eventID with no row updates nothing.
    dm.QueryExec(query, "UPDATE EVENTS SET CALID = ? WHERE EVENTID = ? AND (CALID IS NULL OR TRIM(CALID) = '')",
                 {calid, eventID});
    dm.IBTransaction1.CommitRetaining();
}

std::string AuditLogFileName(const std::string& siteFolder, platform::TDateTime day)
{
    std::string root = siteFolder;
    // The folder may come with or without its trailing "/", so SiteRoot's result and the raw site
    // folder give the same file name.
    if (!root.empty() && root.back() == '/') root.pop_back();
    return platform::ResolvePath(root, "LogFiles") + "/Log" + platform::FormatDateTime("yyyymmdd", day) + ".log";
}

std::string AuditLogEntry(platform::TDateTime time, const std::string& text)
{
    int h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeTime(time, h, n, s, ms);
    // Uses a 12-hour clock: hour 0 reads 12 AM and hour 12 reads 12 PM. Example: 13:05:09 gives
    // "01:05:09 PM", then two blanks and the text.
    const int hour12 = h % 12 == 0 ? 12 : h % 12;
    return TwoDigits(hour12) + ":" + TwoDigits(n) + ":" + TwoDigits(s) + (h < 12 ? " AM" : " PM") + "  " + text;
}

void WriteStringToLog(TDM& dm, const std::string& text)
{
    const std::string site = SiteRoot(dm);
    const platform::TDateTime now = platform::Now();
    platform::ResolvePath(site, "LogFiles", true);
    const std::string file = AuditLogFileName(site, now);

    TLogToFile& logger = ProcessLogger();
    // Held from pointing the logger at this site's file to the end of the write: another thread's entry for
    // another site can neither re-point it in between nor land in this file.
    auto lock = logger.Lock();
    // These are settings of the shared logger, so they are set again on every write. It adds no
    // time of its own, since AuditLogEntry already begins with the time.
    logger.LogFileName = file;
    logger.IncDateTime = false;
    logger.IncSeparator = true;
    logger.Separator = "  ";
    logger.WriteToLogFile(AuditLogEntry(now, text), 0, "", "All", false, 1);
}

bool IsAdministrator(TDM& dm, const std::string& userID)
{
    db::TQuery& users = dm.CheckTableOpen(dm.TableUsers);
    // Locate leaves TableUsers on the user's row. The type comparison is exact, so "administrator"
    // in another letter case does not count.
    if (!users.Locate("USERID", platform::Trim(userID))) return false;
    return users.FieldByName("USERTYPE").AsString() == "Administrator";
}

std::string GetUsernameFromUserID(TDM& dm, const std::string& userID)
{
    db::TQuery& users = dm.CheckTableOpen(dm.TableUsers);
    const bool hadRow = HasCurrentRow(users);
    // The current row's key is kept so that Locate can return to it after the lookup. A table with
    // no current row is left wherever the lookup put it.
    const std::string previous = hadRow ? users.FieldByName("USERID").AsString() : std::string();
    std::string name;
    if (users.Locate("USERID", platform::Trim(userID))) name = users.FieldByName("USERNAME").AsString();
    if (hadRow) users.Locate("USERID", previous);
    return name;
}

void SetActiveTab(TDM& dm, const std::string& selectedTab)
{
    // All three marks are cleared first, so a mark left by an earlier page on the same data module
    // does not stay.
    dm.TabMark1.clear();
    dm.TabMark2.clear();
    dm.TabMark3.clear();
    const std::string selected = "class=\"selected\"";
    if (selectedTab == "default")
        dm.TabMark1 = selected;
    else if (selectedTab == "addresses")
        dm.TabMark2 = selected;
    else if (selectedTab == "custom")
        dm.TabMark3 = selected;
}

}  // namespace core
