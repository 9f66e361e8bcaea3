// The server side of the browser calendar: the event feed of a user's own and subscribed calendars for a range,
// the external feed calendars as event sources, the update of an event after a drag, resize, drop or deletion,
// and the small fixed members of the calendar screen.
//
// The feed reads only the events of its range: one bound statement per pass, the range in SQL, the contact by a
// join. Every string value goes through platform::JsonString, so the feed always parses as JSON.
#include <array>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "builders/uLoadGrids.h"
#include "core/Calendars.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/RecordWriter.h"
#include "core/Reminders.h"
#include "core/ViewPerms.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

constexpr char kCr = '\r';
constexpr double kUnixEpoch = 25569;  // 1970-01-01 as days since 1899-12-30

// A Unix time in seconds as a date-time, with no time-zone adjustment.
platform::TDateTime UnixToDateTime(long long seconds) { return static_cast<double>(seconds) / 86400.0 + kUnixEpoch; }

// The whole text as a 64-bit integer (blanks around it allowed); platform::EConvertError for anything else.
long long StrToInt64(const std::string& text)
{
    const std::string trimmed = platform::Trim(text);
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(trimmed, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (trimmed.empty() || used != trimmed.size() || !(std::isdigit(static_cast<unsigned char>(trimmed.back()))))
        throw platform::EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

// yyyy-mm-ddThh:nn:00, written from the decoded clock for the years of four digits (two per event of a feed).
std::string FeedTime(platform::TDateTime dt)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    platform::DecodeDateTime(dt, y, m, d, h, n, s, ms);
    if (y < 1000 || y > 9999) return platform::FormatDateTime("yyyy-mm-dd\"T\"hh:nn:00", dt);
    auto two = [](int v) {
        return std::array<char, 2>{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    const auto [m1, m2] = two(m);
    const auto [d1, d2] = two(d);
    const auto [h1, h2] = two(h);
    const auto [n1, n2] = two(n);
    const char text[] = {static_cast<char>('0' + y / 1000),
                         static_cast<char>('0' + y / 100 % 10),
                         static_cast<char>('0' + y / 10 % 10),
                         static_cast<char>('0' + y % 10),
                         '-',
                         m1,
                         m2,
                         '-',
                         d1,
                         d2,
                         'T',
                         h1,
                         h2,
                         ':',
                         n1,
                         n2,
                         ':',
                         '0',
                         '0'};
    return std::string(text, sizeof text);
}

// The events of one pass: EVENTID, FSTART, FINISH, ALLDAY, CAPTION, MESS, the calendar's RESCOLOR, USERID and
// ALLOWMODS, the contact's NAME and SURNAME (NULL without a contact).
constexpr const char* kFeedSelect =
    "SELECT E.EVENTID, E.FSTART, E.FINISH, E.ALLDAY, E.CAPTION, E.MESS, R.RESCOLOR, R.USERID, R.ALLOWMODS, "
    "A.NAME, A.SURNAME, A.UNIQUE_ID AS CONTACTKEY "
    "FROM RESOURCE R JOIN EVENTS E ON E.CALID = R.CALID LEFT JOIN ADDRBOOK A ON A.UNIQUE_ID = E.UNIQUE_ID "
    "WHERE R.ACTIVE = 1 AND E.FSTART >= ? AND E.FSTART <= ? AND ";

std::string FieldText(db::TQuery& query, const char* name) { return query.FieldByName(name).AsString(); }

void AddEvents(db::TQuery& query, const std::string& userId, std::string& feed, int& count)
{
    for (; !query.Eof(); query.Next()) {
        const bool own = FieldText(query, "USERID") == userId;
        const bool editable = own || query.FieldByName("ALLOWMODS").AsInteger() == 1;
        const std::string colour = platform::JsonString(platform::Trim(FieldText(query, "RESCOLOR")));
        const std::string contact = FieldText(query, "NAME") + " " + FieldText(query, "SURNAME");
        const std::string description = platform::ReplaceAll(query.FieldByName("MESS").AsBlob(), "\r\n", "<br>");
        if (count++ > 0) feed += std::string(",") + kCr;
        feed += "{\"EventsID\":\"" + platform::JsonString(FieldText(query, "EVENTID")) + "\"";
        feed += ",\"start\":\"" + FeedTime(query.FieldByName("FSTART").AsDateTime()) + "\"";
        feed += ",\"end\":\"" + FeedTime(query.FieldByName("FINISH").AsDateTime()) + "\"";
        feed += std::string(",\"allDay\":") + (query.FieldByName("ALLDAY").AsInteger() == 1 ? "true" : "false");
        feed += ",\"url\":\"\"";
        feed += std::string(",\"editable\":") + (editable ? "true" : "false");
        feed += ",\"backgroundColor\":\"" + colour + "\"";
        feed += ",\"borderColor\":\"" + colour + "\"";
        feed += ",\"title\":\"" + platform::JsonString(FieldText(query, "CAPTION")) + "\"";
        feed += ",\"contact\":\"" + platform::JsonString(contact) + "\"";
        feed += ",\"description\":\"" + platform::JsonString(description) + "\"}";
    }
}

std::string LoadJSONEventsDataFinal(core::TDM& DM, const std::string& calStart, const std::string& calEnd,
                                    const std::string& UserID, const std::string& Users)
{
    (void)Users;  // the feed is the user's own
    platform::TDateTime start = 0;
    platform::TDateTime end = 0;
    if (!calStart.empty()) {
        start = UnixToDateTime(StrToInt64(calStart));
        end = UnixToDateTime(StrToInt64(calEnd));
    } else {
        start = platform::Now() - 3000;
        end = platform::Now() + 3000;
    }

    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERID, SUBSCRIBED FROM USERS WHERE USERID = ?", {UserID});
    if (query.Eof()) return std::string("[]") + kCr;  // no such user: no calendar
    const std::string userId = FieldText(query, "USERID");
    const std::vector<std::string> subscribed = core::SubscribedCalendarIds(FieldText(query, "SUBSCRIBED"));

    // A feed of the site is about as long as the last one: room for it is taken at once.
    const std::string kind = "event feed\n" + DM.IBDatabase1.FileName();
    std::string feed;
    feed.reserve(core::TextSizeHint(kind));
    feed = "[";
    int count = 0;
    const core::TSqlParam from = core::TSqlParam::DateTime(start);
    const core::TSqlParam to = core::TSqlParam::DateTime(end);
    // Pass 1: the user's own active calendars.
    DM.QueryOpen(query, std::string(kFeedSelect) + "R.USERID = ? ORDER BY E.FSTART, E.EVENTID", {from, to, userId});
    AddEvents(query, userId, feed, count);
    // Pass 2: the other users' active public calendars the user subscribed to.
    if (!subscribed.empty()) {
        core::TSqlParams params = {from, to, userId};
        std::string in;
        for (const std::string& id : subscribed) {
            in += in.empty() ? "?" : ",?";
            params.emplace_back(id);
        }
        DM.QueryOpen(query,
                     std::string(kFeedSelect) + "R.PUBLIC = 1 AND R.USERID <> ? AND R.CALID IN (" + in +
                         ") ORDER BY E.FSTART, E.EVENTID",
                     params);
        AddEvents(query, userId, feed, count);
    }
    query.Close();
    feed += "]";
    feed += kCr;
    core::RememberTextSize(kind, feed.size());
    return feed;
}

std::string GetGoogleCalendarsFinal(core::TDM& DM, const std::string& UserID)
{
    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT URL, RESCOLOR FROM RESOURCE WHERE USERID = ? AND ACTIVE = 1 ORDER BY CALID", {UserID});
    std::string text;
    const std::string cr(1, kCr);
    for (; !query.Eof(); query.Next()) {
        const std::string url = platform::Trim(FieldText(query, "URL"));
        if (url.empty()) continue;
        const std::string colour = FieldText(query, "RESCOLOR");
        text += cr + "{" + cr + "url: \"" + platform::JsString(url) + "\"," + cr + "ignoreTimezone: \"true\"," + cr +
                "color: \"" + (core::IsCalendarColour(colour) ? colour : "") + "\"," + cr + "textColor: \"black\"" +
                cr + "}," + cr;
    }
    query.Close();
    return text;
}

// The update after a drag, resize, drop or deletion: the event's key and "|Added", "|Modified" or "|Deleted", or
// "Error" when the user is unknown, the event may not be changed by this user, or a deletion names no event.
std::string UpdateCalendarFinal(core::TDM& DM, const std::string& id, const std::string& title,
                                const std::string& dayDelta, const std::string& minuteDelta, const std::string& Action,
                                const std::string& UserID)
{
    // The member's gate asks the modify right; a deletion asks the delete right too.
    if (Action == "Delete") DM.Caller.Require(core::TRight::Delete, "Calendar");
    std::string result = "Error";
    const int days = core::StrToInt(dayDelta);
    const int minutes = core::StrToInt(minuteDelta);

    db::TQuery& query = DM.Query1;
    DM.QueryOpen(query, "SELECT USERID FROM USERS WHERE USERID = ?", {UserID});
    if (query.Eof()) return result;

    db::TQuery& events = DM.TableEvents;
    std::string key = id;
    DM.QueryOpen(events, "SELECT * FROM EVENTS WHERE EVENTID = ?", {key});
    bool added = false;
    if (events.Eof()) {
        if (Action == "Delete") return result;  // nothing to delete, and nothing is made
        // A move or resize of an event that is not there (deleted meanwhile, or a wrong id) makes none.
        if (Action == "Moved" || Action == "Resized")
            throw platform::EComError(platform::E_INVALIDARG, "id: there is no event '" + id + "' to change");
        key = core::InsertRecord(DM, events, "EVENTS", "", UserID);
        core::GiveEventDefaultCalendar(DM, key, UserID);
        DM.QueryOpen(events, "SELECT * FROM EVENTS WHERE EVENTID = ?", {key});
        added = true;
    } else {
        const std::string calid = platform::Trim(events.FieldByName("CALID").AsString());
        const bool allowed = calid.empty() ? platform::Trim(events.FieldByName("USERID").AsString()) == UserID
                                           : core::IsEditableCalendar(DM, calid, UserID);
        if (!allowed) return result;
    }

    if (Action == "Delete") {
        DM.QueryExec(query, "DELETE FROM EVENTS WHERE EVENTID = ?", {key});
        DM.IBTransaction1.CommitRetaining();
        return key + "|Deleted";
    }

    const double shift = days + minutes / 1440.0;
    const platform::TDateTime oldStart = events.FieldByName("FSTART").AsDateTime();
    const platform::TDateTime newStart = Action == "Resized" ? oldStart : oldStart + shift;
    const platform::TDateTime newFinish = events.FieldByName("FINISH").AsDateTime() + shift;
    if (Action == "Resized" && newFinish < newStart)
        throw platform::EComError(platform::E_INVALIDARG, std::string(days < 0 ? "dayDelta" : "minuteDelta") +
                                                              ": the resized event would end before it starts");
    DM.QueryExec(query, "UPDATE EVENTS SET CAPTION = ?, FSTART = ?, FINISH = ? WHERE EVENTID = ?",
                 {title, core::GetDate(newStart), core::GetDate(newFinish), key});
    result = key + (added ? "|Added" : "|Modified");
    DM.IBTransaction1.CommitRetaining();
    DM.IBTransaction1.Commit();
    DM.IBTransaction1.StartTransaction();
    DM.QueryOpen(events, "SELECT * FROM EVENTS WHERE EVENTID = ?", {key});
    if (!events.Eof()) core::UpdateReminder(DM, events, UserID);
    return result;
}

constexpr const char* kDraggableItems[] = {"Meeting", "Phone call", "Lunch", "Site visit", "Follow-up"};

// The sample draggable items of the calendar screen; the second item's inline style tells the two lists apart.
std::string DraggableBlock(const std::string& secondStyle)
{
    std::string text = "<div id=\"external-events\">";
    text += kCr;
    text += "<h4>Draggable Events</h4>";
    for (std::size_t i = 0; i < std::size(kDraggableItems); ++i) {
        text += kCr;
        text += "<div class=\"external-event\"";
        if (i == 1) text += " style=\"" + secondStyle + "\"";
        text += ">" + std::string(kDraggableItems[i]) + "</div>";
    }
    text += kCr;
    text += "</div>";
    return text;
}

constexpr const char* kCalendarItems = R"(<?xml version="1.0" encoding="UTF-8"?>
<ResultSet totalResultsAvailable="2" totalResultsReturned="2" firstResultPosition="1">
<Result id="1"><Title>Sample Business</Title><Address>1 Main Street</Address><City>Springfield</City>
<Phone>(555) 555-0100</Phone><Rating>4</Rating></Result>
<Result id="2"><Title>Sample Business</Title><Address>1 Main Street</Address><City>Springfield</City>
<Phone>(555) 555-0100</Phone><Rating>4</Rating></Result>
</ResultSet>
)";

// The sample grid page of the calendar screen over the address book, "datestart" the start of the first event in
// the standing order of EVENTS.
std::string GetEventsJSONPageSmall(core::TDM& DM, const std::string& PageStart, const std::string& RowsPerPage)
{
    db::TQuery& first = DM.Query1;
    DM.QueryOpen(first, "SELECT FIRST 1 FSTART FROM EVENTS ORDER BY FSTART DESC, EVENTID DESC");
    const std::string dateStart =
        platform::FormatDateTime("yyyy-mm-dd hh:nn AM/PM", first.Eof() ? 0 : first.Field(0).AsDateTime());
    first.Close();
    using F = TKeyFormat;
    const std::vector<TKey> keys = {
        {"unique_id", F::Text, "UNIQUE_ID"}, {"name", F::Text, "NAME"},        {"UserID", F::Text, "USERID"},
        {"surname", F::Text, "SURNAME"},     {"company", F::Text, "COMPANY"},  {"email", F::Text, "EMAIL"},
        {"datestart", F::Fixed, dateStart},  {"date", F::Fixed, "2010-01-01"}, {"desc", F::Fixed, "tst"},
        {"age", F::Fixed, "5512"},           {"title", F::Fixed, "mr"},        {"country", F::Fixed, "pdi"}};
    TGridSql sql;
    sql.table = "ADDRBOOK";
    sql.keyColumn = "UNIQUE_ID";
    sql.order = " ORDER BY UNIQUE_ID";
    const TPaging paging = PagingOf(RowsPerPage, PageStart);
    TDetailContext context(DM, "");
    std::vector<std::string> records;
    const long long total = WriteGridRows(context, DM.TableCustomer, sql, paging, keys, false, records);
    return JoinTrimmed(GridHeader(paging.pageSize, total, 0, 10), records);
}

const pageengine::TBuilderRegistration kLoadJSONEventsData("LoadJSONEventsData", [](pageengine::TCall& call) {
    return LoadJSONEventsDataFinal(call.DM(), call.Arg("calStart"), call.Arg("calEnd"), call.Arg("UserID"),
                                   call.Arg("Users"));
});

const pageengine::TBuilderRegistration kLoadEventsSources("LoadEventsSources", [](pageengine::TCall& call) {
    return LoadJSONEventsDataFinal(call.DM(), call.Arg("calStart"), call.Arg("calEnd"), call.Arg("UserID"),
                                   call.Arg("Users"));
});

const pageengine::TBuilderRegistration kGetGoogleCalendars("GetGoogleCalendars", [](pageengine::TCall& call) {
    return GetGoogleCalendarsFinal(call.DM(), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kUpdateCalendar("updateCalendar", [](pageengine::TCall& call) {
    return UpdateCalendarFinal(call.DM(), call.Arg("id"), call.Arg("title"), call.Arg("dayDelta"),
                               call.Arg("minuteDelta"), call.Arg("Action"), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kLoadDraggableEvents("LoadDraggableEvents", [](pageengine::TCall&) {
    return DraggableBlock("background-color:#3366CC");
});

const pageengine::TBuilderRegistration kLoadDraggableContacts("LoadDraggableContacts", [](pageengine::TCall&) {
    return DraggableBlock("background-color:#009933");
});

const pageengine::TBuilderRegistration kGetCalendarItems("GetCalendarItems", [](pageengine::TCall&) {
    return std::string(kCalendarItems);
});

const pageengine::TBuilderRegistration kLoadEventsJSONPage("LoadEventsJSONPage",
                                                           [](pageengine::TCall&) { return std::string(); });

const pageengine::TBuilderRegistration kLoadEventsJSONPageSmall("LoadEventsJSONPageSmall", [](pageengine::TCall& call) {
    return GetEventsJSONPageSmall(call.DM(), call.Arg("PageStart"), call.Arg("RowsPerPage"));
});

}  // namespace

}  // namespace builders
