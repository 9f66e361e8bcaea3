// The address book on a site of 100,000 contacts and 100,000 events: the list page (LoadAddressbook through the call
// frame, every contact embedded) against the bare SELECT of its five columns read through, and the tab page of one
// contact (LoadAddrTab "all": the user's rights, then the first 30 rows of each kind) against the same keyed
// statements with the translations of its captions read on the master database, as the page does, through the engine's own API on attachments held open. A tenth of the events belong to the contact.
// Timed as interleaved pairs; prints the two median ratios member / bare (the goal is 1.5 or less). The first
// argument sets the seconds each pair runs (default 5); a second, "list" or "tab", runs that pair alone.
//
// The data root is made once and kept in the temporary folder between runs: <tmp>/tessaly-addressbook-bench-v1.
#include <cstdlib>

#include "bench/support/KeptRoot.h"
#include "bench/support/PageStatements.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"

namespace {

using benchutil::ExecStatement;

// The captions of the tab page, whose translations it reads in one statement.
const std::vector<std::string> kTabCaptions = {"Date",       "Edit",       "Edit Call",       "Edit Campaign",
                                               "Edit Event", "Edit Issue", "Edit Note",       "Edit Opportunity",
                                               "Edit Task",  "New Call",   "New Email",       "New Event",
                                               "New Issue",  "New Note",   "New Opportunity", "New Task",
                                               "Reply",      "Status",     "Subject",         "Upload files"};

constexpr const char* kSite = "AB100K";
constexpr const char* kContact = "000000000000000007";
constexpr const char* kUser = "BENCHU";

std::string g_root;

std::string SiteFile() { return g_root + "Addrbooks/" + kSite + "/Data.fdb"; }

void Fill(const std::string& file)
{
    db::TDatabase database;
    database.SetFileName(file);
    database.Open();
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100000) do begin "
                            "insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, IDSTATUS) values "
                            "(lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'Lead'); "
                            "i = i + 1; end end");
    // Every tenth event is the contact's; the others spread over the first thousand contacts.
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100000) do begin "
                            "insert into EVENTS (EVENTID, UNIQUE_ID, CAPTION, FSTART, FINISH, MESS) values "
                            "('E' || lpad(:i, 17, '0'), iif(mod(:i, 10) = 0, '" +
                                std::string(kContact) +
                                "', lpad(mod(:i, 1000), 18, '0')), 'Event ' || :i, dateadd(:i minute to "
                                "timestamp '2020-01-01 08:00:00'), dateadd(:i + 30 minute to timestamp "
                                "'2020-01-01 08:00:00'), 'Line one' || ascii_char(13) || ascii_char(10) || "
                                "'line two'); i = i + 1; end end");
    ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100) do begin "
                            "insert into NOTES (NOTE_ID, UNIQUE_ID, SUBJECT, THETYPE, FTIMESTAMP) values "
                            "('N' || :i, '" +
                                std::string(kContact) +
                                "', 'Note ' || :i, 'Note', dateadd(:i day to timestamp '2020-01-01 08:00:00')); "
                                "i = i + 1; end end");
    ExecStatement(database, "insert into USERS (USERID, USERNAME, ICALENDAR, ITASKS, INOTES, IEMAIL, ICALLS, IISSUES, "
                            "IOPPOR) values ('" +
                                std::string(kUser) + "', 'bench', 1, 1, 1, 1, 1, 1, 1)");
}

const char* const kKinds[][2] = {{"EVENTS", "FSTART"},    {"TASKPAD", "DUEDATE"}, {"NOTES", "FTIMESTAMP"},
                                 {"CALLS", "FTIMESTAMP"}, {"EMAIL", "SND"},       {"ISSUES", "SUBMITTED"},
                                 {"OPPOR", "ESCLSEDATE"}};

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    const std::string only = argc > 2 ? argv[2] : "";  // "list" or "tab": that pair alone (for a profile)
    g_root = benchutil::KeptDataRoot("tessaly-addressbook-bench-v1", {kSite},
                                     [](std::size_t, const std::string& file) { Fill(file); });
    // One untimed call of each member first: the site's pages are read into the cache before either side is timed.
    pageengine::RunMember("LoadAddressbook", {kSite, "", "English"});
    pageengine::RunMember("LoadAddrTab", {kSite, kContact, "all", "", kUser, "English", "Empty"});
    {
        benchutil::TRawFirebird site(SiteFile());
        benchutil::TRawFirebird master(g_root + "Datamain/Datamain.fdb");
        if (only != "tab") {
            benchutil::RunPairs(
                "LoadAddressbook / its select (raw API)",
                [] {
                    std::string text = pageengine::RunMember("LoadAddressbook", {kSite, "", "English"});
                    if (text.empty()) std::abort();
                },
                [&] {
                    site.Begin();
                    site.Run("SELECT UNIQUE_ID, SURNAME, NAME, COMPANY, IDSTATUS FROM ADDRBOOK");
                    site.Commit();
                },
                1.5, seconds, 2, 10);
        }
        if (only != "list") {
            benchutil::RunPairs(
                "LoadAddrTab / its statements (raw API)",
                [] {
                    std::string text =
                        pageengine::RunMember("LoadAddrTab", {kSite, kContact, "all", "", kUser, "English", "Empty"});
                    if (text.empty()) std::abort();
                },
                [&] {
                    master.Begin();
                    site.Begin();
                    site.Run("SELECT ICALENDAR, ITASKS, INOTES, IEMAIL, ICALLS, IISSUES, IOPPOR FROM USERS "
                             "WHERE USERID = ?",
                             {kUser});
                    for (const auto& kind : kKinds)
                        site.Run(std::string("SELECT FIRST 30 * FROM ") + kind[0] + " WHERE UNIQUE_ID = ? ORDER BY " +
                                     kind[1] + " DESC",
                                 {kContact});
                    benchutil::RunCaptions(master, kTabCaptions);
                    site.Commit();
                    master.Commit();
                },
                1.5, seconds);
        }
    }
    db::DropPooledAttachments();
    return 0;
}
