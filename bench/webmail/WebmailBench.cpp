// The web mail's message lists against the bare work they rest on:
//   POP3: a page of 20 (LoadEmailJSONPage through the call frame) in a folder of 100,000 rows, first and deep,
//         against the same count and paged select through the engine's own API on an attachment held open (goal:
//         1.5 or less);
//   IMAP: a page of the last 50 through sallowby (running in this process, its worker "old", the rows known)
//         against its budget: two bare FETCHes of the same 50 messages on a raw socket, logged in with the mailbox
//         selected, on the sandbox's dovecot, and one line-protocol round trip. Goal: page <= the budget. It is
//         timed twice: the FETCHes ask for the envelopes alone, then for the items the page's FETCH asks for. The
//         collector refreshes the folder tree after every connect and sends LIST, NOOP and CHECK besides the
//         FETCH, which the page pays for.
// Each timed as interleaved pairs; prints the medians of the pair ratios, of wall time and of the process's CPU time.
// The first argument sets the seconds each pair series runs (default 3); a second, "pop3" or "imap", runs those
// pairs alone (for a profile).
// The POP3 data root is made once and kept: <tmp>/tessaly-webmail-bench-v1. Remove it to start again.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "mailcollect/ServerControl.h"
#include "pageengine/CallFrame.h"
#include "platform/mail/Mime.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/LineConnection.h"
#include "bench/support/MailSandbox.h"
#include "tests/support/MainLoop.h"

namespace {

using benchutil::ExecStatement;

constexpr int kRows = 100000;
std::string g_root, g_imapUser;
std::unique_ptr<testutil::TMainLoop> g_loop;
std::unique_ptr<mailcollect::TServerControl> g_collector;

std::string SiteFile() { return g_root + "Addrbooks/MailBench/Data.fdb"; }

void Prepare()
{
    g_root =
        benchutil::KeptDataRoot("tessaly-webmail-bench-v1", {"MailBench"}, [](std::size_t, const std::string& file) {
            std::cerr << "filling MailBench with " << kRows << " messages\n";
            db::TDatabase database;
            database.SetFileName(file);
            database.Open();
            ExecStatement(database, "insert into USERS (USERID, USERNAME) values ('BU', 'benchuser')");
            ExecStatement(database, "insert into ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID) values ('BP', "
                                    "'bench@example.com', 'POP3', 'BU')");
            ExecStatement(database,
                          "execute block as declare i integer = 0; begin while (i < " + std::to_string(kRows) +
                              ") do begin insert into EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, SBJ, MFROM, MTO, "
                              "RCV, SND, SIZ, ATH, RED) values (lpad(:i, 18, '0'), 'BP', '1', 'Subject ' || :i, "
                              "'\"Ann\" <ann@example.com>', 'bob@example.com', dateadd(mod(:i * 7919, 100000) "
                              "minute to timestamp '2020-01-01 00:00:00'), timestamp '2020-01-01 00:00:00', 3, "
                              "0, 0); i = i + 1; end end");
        });
    // The IMAP account on the sandbox, and the collector in this process.
    testutil::TMailSandbox& box = benchutil::MailSandbox();
    g_imapUser = box.NewUser();
    for (int i = 1; i <= 120; ++i)
        box.Deliver(g_imapUser, "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Message " +
                                    std::to_string(i) + "\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\n\r\nbody\r\n");
    db::TDatabase database;
    database.SetFileName(SiteFile());
    database.Open();
    ExecStatement(database, "delete from ACCOUNTS where ACCOUNTID = 'BI'");
    ExecStatement(database, "delete from EMAIL where ACCOUNTID = 'BI'");
    ExecStatement(database, "insert into ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID, POPSERVER, POPPORT, USERNAME, "
                            "PASSWORD, SECUREIN, POPUSETLS) values ('BI', 'imap@example.com', 'IMAP', 'BU', "
                            "'127.0.0.1', " +
                                std::to_string(box.Port("imap")) + ", '" + g_imapUser + "', '" +
                                testutil::TMailSandbox::Password(g_imapUser) + "', 0, 0)");
    g_loop = std::make_unique<testutil::TMainLoop>();
    mailcollect::TServerControlEvents events;
    events.MainThread = [](std::function<void()> fn) { g_loop->Post(std::move(fn)); };
    g_collector = std::make_unique<mailcollect::TServerControl>(g_root, events);
    g_collector->Start("127.0.0.1", benchutil::NextPort());
    platform::RegWriteString(platform::kControlKey, "MailServicePort", std::to_string(g_collector->Port()));
}

// One IMAP command on a raw socket: sends it with its tag and reads to the tagged answer; answers the lines read.
std::size_t ImapCommand(testutil::TLineConnection& imap, const std::string& tag, const std::string& command)
{
    imap.SendLine(tag + " " + command);
    for (std::size_t lines = 1;; ++lines) {
        const std::optional<std::string> line = imap.ReadLine();
        if (!line) std::abort();
        if (line->rfind(tag + " ", 0) == 0) {
            if (line->compare(tag.size() + 1, 2, "OK") != 0) std::abort();
            return lines;
        }
    }
}

// The IMAP page of the last 50 messages, through the call frame.
void ImapPage()
{
    if (pageengine::RunMember("LoadEmailJSONPage",
                              {"MailBench", "", "", "", "0", "50", "INBOX", "", "", "BU", "BI", "BU", "English"})
            .empty())
        std::abort();
}

// A libetpan session on the sandbox, logged in with INBOX selected: the library's own calls, none of ours.
struct TBareImap {
    mailimap* imap = mailimap_new(0, nullptr);
    TBareImap()
    {
        const int port = benchutil::MailSandbox().Port("imap");
        if (!imap ||
            mailimap_socket_connect(imap, "127.0.0.1", static_cast<std::uint16_t>(port)) !=
                MAILIMAP_NO_ERROR_NON_AUTHENTICATED ||
            mailimap_login(imap, g_imapUser.c_str(), testutil::TMailSandbox::Password(g_imapUser).c_str()) !=
                MAILIMAP_NO_ERROR ||
            mailimap_select(imap, "INBOX") != MAILIMAP_NO_ERROR)
            std::abort();
    }
    ~TBareImap() { mailimap_free(imap); }
    // LIST, NOOP, CHECK and the FETCH of the page's 50 (envelope, flags, UID, arrival date), each answer parsed by
    // the library and freed; the Date header of each envelope read by GMime and its subject decoded.
    void PageExchange()
    {
        clist* boxes = nullptr;
        if (mailimap_list(imap, "", "*", &boxes) != MAILIMAP_NO_ERROR) std::abort();
        mailimap_list_result_free(boxes);
        if (mailimap_noop(imap) != MAILIMAP_NO_ERROR || mailimap_check(imap) != MAILIMAP_NO_ERROR) std::abort();
        mailimap_set* set = mailimap_set_new_interval(71, 120);
        mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
        clist* result = nullptr;
        if (mailimap_fetch(imap, set, type, &result) != MAILIMAP_NO_ERROR) std::abort();
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        int envelopes = 0;
        for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
            auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
            for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
                auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
                if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC ||
                    item->att_data.att_static->att_type != MAILIMAP_MSG_ATT_ENVELOPE)
                    continue;
                mailimap_envelope* env = item->att_data.att_static->att_data.att_env;
                if (GDateTime* date = g_mime_utils_header_decode_date(env->env_date)) g_date_time_unref(date);
                g_free(g_mime_utils_header_decode_text(nullptr, env->env_subject));
                ++envelopes;
            }
        }
        mailimap_fetch_list_free(result);
        if (envelopes != 50) std::abort();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const std::string only = argc > 2 ? argv[2] : "";
    Prepare();
    if (only != "imap") {
        benchutil::TRawFirebird raw(SiteFile());
        const std::string where = " WHERE E.FOLDERID = ? AND E.ACCOUNTID = ? AND ((USERID = ?) or (USERID = '     '))";
        for (const bool deep : {false, true}) {
            const long long first = deep ? kRows - 20 : 0;
            const std::string start = std::to_string(first);
            benchutil::RunPairs(
                std::string("POP3 page of 20 / count and page (raw API) (") + (deep ? "deep)" : "first)"),
                [&] {
                    if (pageengine::RunMember("LoadEmailJSONPage", {"MailBench", "", "", "", start, "20", "1", "", "",
                                                                    "BU", "BP", "BU", "English"})
                            .empty())
                        std::abort();
                },
                [&] {
                    raw.Begin();
                    raw.Run("SELECT COUNT(*) FROM EMAIL E JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID" + where,
                            {"1", "BP", "BU"});
                    raw.Run("SELECT E.UNIQ_EMAIL, E.SND, E.MFROM, E.MTO, E.FLAG, E.SIZ, E.ATH, E.RED, E.SBJ, "
                            "A.USERID FROM EMAIL E LEFT JOIN ACCOUNTS A ON A.ACCOUNTID = E.ACCOUNTID" +
                                where +
                                " ORDER BY E.ACCOUNTID DESC, E.FOLDERID DESC, E.RCV DESC, E.UNIQ_EMAIL DESC "
                                "ROWS ? TO ?",
                            {"1", "BP", "BU", std::to_string(first + 1), std::to_string(first + 20)});
                    raw.Commit();
                },
                1.5, seconds);
        }
    }
    if (only != "pop3") {
        // The IMAP budget: two bare FETCHes of the 50 envelopes on a raw, logged-in socket with the mailbox
        // selected, and one line-protocol round trip with the collector.
        testutil::TLineConnection imap(benchutil::MailSandbox().Port("imap"));
        imap.ReadLine();
        ImapCommand(imap, "a1",
                    "LOGIN \"" + g_imapUser + "\" \"" + testutil::TMailSandbox::Password(g_imapUser) + "\"");
        ImapCommand(imap, "a2", "SELECT INBOX");
        testutil::TLineConnection line(g_collector->Port());
        line.ReadLine();
        // Twice: with FETCHes of the envelopes alone, and with FETCHes of the items the page lists (flags, UID and
        // the arrival date besides), which the server takes longer to answer.
        for (const char* items : {"ENVELOPE", "(ENVELOPE FLAGS UID INTERNALDATE)"}) {
            const std::string fetch = std::string("FETCH 71:120 ") + items;
            benchutil::RunPairs(
                "IMAP page of 50 / (2 x bare " + fetch + " + one round trip)", ImapPage,
                [&] {
                    for (const char* tag : {"f1", "f2"})
                        if (ImapCommand(imap, tag, fetch) < 51) std::abort();
                    line.SendLine("getthreadid|||BI");
                    if (!line.ReadLine()) std::abort();
                },
                1.0, seconds);
        }
        // The page's own exchange on raw sockets: what the collector sends the IMAP server for it, and the line
        // connection the page opens, with its three exchanges. What the page takes beyond this is this system's
        // own work (the library's parse of the answers among it).
        benchutil::RunPairs(
            "IMAP page of 50 / its own exchange on raw sockets (LIST, NOOP, CHECK, FETCH; line connect + 3 lines)",
            ImapPage,
            [&] {
                testutil::TLineConnection page(g_collector->Port());
                if (!page.ReadLine()) std::abort();
                for (int i = 0; i < 2; ++i) {
                    page.SendLine("getthreadid|||BI");
                    if (!page.ReadLine()) std::abort();
                }
                ImapCommand(imap, "l", "LIST \"\" \"*\"");
                ImapCommand(imap, "n", "NOOP");
                ImapCommand(imap, "c", "CHECK");
                if (ImapCommand(imap, "f", "FETCH 71:120 (ENVELOPE FLAGS UID INTERNALDATE)") < 51) std::abort();
                page.SendLine("getthreadid|||BI");
                if (!page.ReadLine()) std::abort();
            },
            1.5, seconds);
        // The page's bare work: its exchange through the libraries it rests on (libetpan's session, answers parsed
        // and freed; GMime's date and subject decoding), the line connection with its three exchanges on a raw
        // socket, and the page's three statements on the raw API (the account's type, its row, the look-up of the
        // listed keys). What the page takes beyond this is this system's own work: the collector's threads, its
        // list of the messages and its file, the page's rows.
        TBareImap bareImap;
        benchutil::TRawFirebird raw(SiteFile());
        mail::ParseMailDate("Tue, 01 Jul 2025 10:20:30 +0000");  // GMime started, as the collector has it
        benchutil::RunPairs(
            "IMAP page of 50 / its bare work (line connect + 3 lines; libetpan LIST, NOOP, CHECK, FETCH; GMime "
            "dates; 3 statements on the raw API)",
            ImapPage,
            [&] {
                testutil::TLineConnection page(g_collector->Port());
                if (!page.ReadLine()) std::abort();
                raw.Begin();
                raw.Run("SELECT MAILTYPE FROM ACCOUNTS WHERE ACCOUNTID = ?", {"BI"});
                raw.Run("SELECT * FROM ACCOUNTS WHERE ACCOUNTID = ?", {"BI"});
                for (int i = 0; i < 2; ++i) {
                    page.SendLine("getthreadid|||BI");
                    if (!page.ReadLine()) std::abort();
                }
                bareImap.PageExchange();
                page.SendLine("getthreadid|||BI");
                if (!page.ReadLine()) std::abort();
                if (raw.Run("SELECT UNIQ_EMAIL FROM EMAIL WHERE ACCOUNTID = ? AND UNIQ_EMAIL BETWEEN ? AND ? "
                            "ORDER BY ACCOUNTID, UNIQ_EMAIL ROWS ?",
                            {"BI", "0", "z", "200"}) != 50)
                    std::abort();
                raw.Commit();
            },
            1.5, seconds);
    }
    g_collector.reset();
    g_loop.reset();
    db::DropPooledAttachments();
    return 0;
}
