// The event feed of one month (LoadJSONEventsData through the call frame) for a user with two own calendars and
// one subscribed calendar of another user, against the bare statements of its two passes (the same range SELECTs
// with the contact join, every row fetched and its description, a blob the feed sends, read) through the engine's
// own API on an attachment held open; on a site of 1,000 events and one of 100,000 events spread over five years.
// Timed as interleaved pairs; prints the two median ratios member / bare (the goal is 1.5 or less). The first
// argument sets the seconds each pair runs (default 2).
//
// The data root is made once and kept in the temporary folder: <tmp>/tessaly-feed-bench-v1.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "pageengine/CallFrame.h"
#include "platform/DateTime.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "platform/db/Database.h"

namespace {

using benchutil::ExecStatement;

constexpr int kSizes[] = {1000, 100000};
const char* const kSites[] = {"F1K", "F100K"};
std::string g_root;

std::string SiteFile(int site) { return g_root + "Addrbooks/" + kSites[site] + "/Data.fdb"; }

void Fill(const std::string& file, int events)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    ExecStatement(database, "INSERT INTO USERS (USERID, USERNAME, SUBSCRIBED) VALUES ('FEEDU', 'feed', 'C3-')");
    ExecStatement(database, "INSERT INTO USERS (USERID, USERNAME) VALUES ('OTHER', 'other')");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                            "('C1', 'FEEDU', '#00ff99', 1, 0, 0)");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                            "('C2', 'FEEDU', '#3366cc', 1, 0, 0)");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                            "('C3', 'OTHER', '#cc3333', 1, 1, 1)");
    ExecStatement(database, "INSERT INTO RESOURCE (CALID, USERID, RESCOLOR, ACTIVE, PUBLIC, ALLOWMODS) VALUES "
                            "('C4', 'OTHER', '#999999', 1, 1, 0)");
    ExecStatement(database,
                  "execute block as declare i integer = 0; begin while (i < 1000) do begin insert into ADDRBOOK "
                  "(UNIQUE_ID, NAME, SURNAME) values (lpad(:i, 18, '0'), 'Name ' || :i, 'Surname ' || :i); "
                  "i = i + 1; end end");
    // Events spread evenly over five years from 2025-01-01, over the four calendars.
    benchutil::InsertSpreadEvents(database, events,
                                  "EVENTID, CALID, UNIQUE_ID, USERID, CAPTION, FSTART, FINISH, ALLDAY, MESS",
                                  "'E' || lpad(:i, 17, '0'), 'C' || (mod(:i, 4) + 1), lpad(mod(:i, 1000), 18, '0'), "
                                  "'FEEDU', 'Event ' || :i, :s, dateadd(1 hour to :s), 0, 'About ' || :i");
}

void MakeRoot()
{
    g_root = benchutil::KeptDataRoot(
        "tessaly-feed-bench-v1", {kSites[0], kSites[1]}, [](std::size_t site, const std::string& file) {
            std::cerr << "filling " << kSites[site] << " with " << kSizes[site] << " rows\n";
            Fill(file, kSizes[site]);
        });
}

// June 2027, in Unix seconds.
const platform::TDateTime kStart = platform::EncodeDate(2027, 6, 1);
const platform::TDateTime kEnd = platform::EncodeDate(2027, 7, 1);
std::string UnixText(platform::TDateTime dt) { return std::to_string(std::llround((dt - 25569) * 86400)); }

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2;
    const std::string onlySize = argc > 2 ? argv[2] : "";  // "1000" or "100000": that site alone (for a profile)
    MakeRoot();
    const std::string select =
        "SELECT E.EVENTID, E.FSTART, E.FINISH, E.ALLDAY, E.CAPTION, E.MESS, R.RESCOLOR, R.USERID, R.ALLOWMODS, "
        "A.NAME, A.SURNAME, A.UNIQUE_ID AS CONTACTKEY "
        "FROM RESOURCE R JOIN EVENTS E ON E.CALID = R.CALID LEFT JOIN ADDRBOOK A ON A.UNIQUE_ID = E.UNIQUE_ID "
        "WHERE R.ACTIVE = 1 AND E.FSTART >= ? AND E.FSTART <= ? AND ";
    const std::string own = select + "R.USERID = ? ORDER BY E.FSTART, E.EVENTID";
    const std::string subscribed =
        select + "R.PUBLIC = 1 AND R.USERID <> ? AND R.CALID IN (?) ORDER BY E.FSTART, E.EVENTID";
    for (int index = 0; index < 2; ++index) {
        if (!onlySize.empty() && onlySize != std::to_string(kSizes[index])) continue;
        const std::string site = kSites[index];
        benchutil::TRawFirebird raw(SiteFile(index));
        benchutil::RunPairs(
            "LoadJSONEventsData / its two selects (raw API) (" + std::to_string(kSizes[index]) + " events)",
            [&] {
                if (pageengine::RunMember("LoadJSONEventsData",
                                          {site, "", UnixText(kStart), UnixText(kEnd), "", "FEEDU", "English", ""})
                        .empty())
                    std::abort();
            },
            [&] {
                raw.Begin();
                raw.Run(own, {"2027-06-01", "2027-07-01", "FEEDU"}, true);
                raw.Run(subscribed, {"2027-06-01", "2027-07-01", "FEEDU", "C3"}, true);
                raw.Commit();
            },
            1.5, seconds);
    }
    db::DropPooledAttachments();
    return 0;
}
