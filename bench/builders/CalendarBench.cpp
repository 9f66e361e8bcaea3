// The calendar pages through the call frame against the bare statements they run, read through on attachments
// held open: GetMonth (June 2027, one user of three and the shared rows) with its range SELECT, GetWeek (a week of
// every user) with its range SELECT, GetYear (2027, one user) with the SELECT of its start days; each also reads the
// calendars, and on the master database its two captions, as the page does. On a site of
// 1,000 events and one of 100,000 events spread over five years; on the first, GetWeek also for a caller with a
// session, whose frame reads the session and its user's rights in one statement more. Timed as interleaved pairs;
// prints the median ratios page / bare (the goal is 1.5 or less, and the same ratio on both sites). The first
// argument sets the seconds each pair runs (default 2); a second, "month", "week", "year" or "session", runs that
// page alone, and a third,
// "1000" or "100000", on that site alone (for a profile).
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-calendar-bench-v1.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/support/KeptRoot.h"
#include "bench/support/PageStatements.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"

namespace {

using benchutil::ExecStatement;

constexpr int kSizes[] = {1000, 100000};
const char* const kSites[] = {"C1K", "C100K"};
std::string g_root;

std::string SiteFile(int site) { return g_root + "Addrbooks/" + kSites[site] + "/Data.fdb"; }

void Fill(const std::string& file, int events)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    for (const char* user : {"CALU0", "CALU1", "CALU2"})
        ExecStatement(database,
                      std::string("INSERT INTO USERS (USERID, USERNAME) VALUES ('") + user + "', '" + user + "')");
    for (int c = 1; c <= 4; ++c)
        ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                                "('C" +
                                    std::to_string(c) + "', 'CALU0', '#00ff99', " + (c == 4 ? "0" : "1") + ", 0, 0)");
    // Events over three users and four calendars (one inactive); every tenth event is shared (USERID of five
    // blanks).
    benchutil::InsertSpreadEvents(database, events, "EVENTID, CALID, USERID, CAPTION, CONTACT, FSTART, FINISH, ALLDAY",
                                  "'E' || lpad(:i, 17, '0'), 'C' || (mod(:i, 4) + 1), iif(mod(:i, 10) = 9, '     ', "
                                  "'CALU' || mod(:i, 3)), 'Event ' || :i, 'Contact ' || :i, :s, "
                                  "dateadd(1 hour to :s), 0");
}

void MakeRoot()
{
    g_root = benchutil::KeptDataRoot(
        "tessaly-calendar-bench-v1", {kSites[0], kSites[1]}, [](std::size_t site, const std::string& file) {
            std::cerr << "filling " << kSites[site] << " with " << kSizes[site] << " events\n";
            Fill(file, kSizes[site]);
        });
}

constexpr const char* kRange = "SELECT EVENTID, CALID, FSTART, FINISH, CAPTION, CONTACT FROM EVENTS "
                               "WHERE FSTART >= ? AND FSTART < ?";

// Each page's bare work: its statements as the page runs them, every row fetched: the captions' translations on the
// master database; on the site the calendars, then the page's range statement with
// the range (and one user, when given).
void Bare(benchutil::TRawFirebird& site, benchutil::TRawFirebird& master, const std::string& sql, const char* from,
          const char* to, const char* user, const char* view)
{
    master.Begin();
    site.Begin();
    site.Run("SELECT CALID, RESCOLOR, ACTIVE FROM RESOURCE ORDER BY RESID");
    if (user)
        site.Run(sql, {from, to, user});
    else
        site.Run(sql, {from, to});
    benchutil::RunCaptions(master, {"Events", view});
    site.Commit();
    master.Commit();
}

// The session a caller of the week page names: its user may view the calendar, and it was used just now.
constexpr const char* kSession = "calendar-bench-session";
constexpr const char* kSessionSql =
    "SELECT S.SESSIONID AS SESSION_ID, S.USERID AS SESSION_USERID, S.ISCONTACT AS SESSION_ISCONTACT, "
    "S.LASTSEEN AS SESSION_LASTSEEN, U.* FROM SESSIONS S LEFT JOIN USERS U ON S.ISCONTACT = 0 AND "
    "U.USERID = S.USERID WHERE S.SESSIONID = ?";

void OpenSession(int site)
{
    db::TDatabase database;
    database.SetFileName(SiteFile(site));
    database.Open();
    ExecStatement(database, "UPDATE USERS SET RCALENDAR = 1 WHERE USERID = 'CALU1'");
    ExecStatement(database, std::string("UPDATE OR INSERT INTO SESSIONS (SESSIONID, USERID, ISCONTACT, STARTED, "
                                        "LASTSEEN) VALUES ('") +
                                kSession +
                                "', 'CALU1', 0, current_timestamp, "
                                "current_timestamp) MATCHING (SESSIONID)");
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string onlySize = argc > 3 ? argv[3] : "";
    const auto runs = [&](const char* page) { return only.empty() || only == page; };
    MakeRoot();
    const std::string month =
        std::string(kRange) + " AND ((USERID = ?) or (USERID = '     ')) ORDER BY FSTART DESC, EVENTID DESC";
    const std::string week = std::string(kRange) + " ORDER BY FSTART DESC, EVENTID DESC";
    const std::string yearDays = "SELECT CAST(FSTART AS DATE) FROM EVENTS WHERE FSTART >= ? AND FSTART < ? AND "
                                 "((USERID = ?) or (USERID = '     ')) GROUP BY 1";
    for (int index = 0; index < 2; ++index) {
        if (!onlySize.empty() && onlySize != std::to_string(kSizes[index])) continue;
        const std::string site = kSites[index];
        const std::string size = " (" + std::to_string(kSizes[index]) + " events)";
        const auto page = [](const char* name, std::vector<std::string> args) {
            return [name, args] {
                if (pageengine::RunMember(name, args).empty()) std::abort();
            };
        };
        benchutil::TRawFirebird raw(SiteFile(index));
        benchutil::TRawFirebird master(g_root + "Datamain/Datamain.fdb");
        if (runs("month"))
            benchutil::RunPairs(
                "GetMonth / its statements (raw API)" + size,
                page("GetMonth", {site, "2027", "6", "Blue", "English", "", "CALU1"}),
                [&] { Bare(raw, master, month, "2027-06-01", "2027-07-01", "CALU1", "Month"); }, 1.5, seconds);
        if (runs("week"))
            benchutil::RunPairs(
                "GetWeek / its statements (raw API)" + size,
                page("GetWeek", {site, "2027", "6", "16", "Blue", "English", "", ""}),
                [&] { Bare(raw, master, week, "2027-06-13", "2027-06-20", nullptr, "Week"); }, 1.5, seconds);
        if (runs("year"))
            benchutil::RunPairs(
                "GetYear / its statements (raw API)" + size,
                page("GetYear", {site, "2027", "Blue", "English", "", "CALU1"}),
                [&] { Bare(raw, master, yearDays, "2027-01-01", "2028-01-01", "CALU1", "Year"); }, 1.5, seconds);
        if (runs("session") && index == 0) {
            OpenSession(index);
            benchutil::RunPairs(
                "GetWeek, a session's / its statements (raw API)" + size,
                page("GetWeek", {site, "2027", "6", "16", "Blue", "English", kSession, ""}),
                [&] {
                    raw.Begin();
                    raw.Run(kSessionSql, {kSession});
                    Bare(raw, master, week, "2027-06-13", "2027-06-20", nullptr, "Week");
                },
                1.5, seconds);
        }
    }
    db::DropPooledAttachments();
    return 0;
}
