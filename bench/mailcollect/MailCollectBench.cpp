// The POP3 run of brannock against the bare protocol, on the test mail servers' dovecot (tools/mail-sandbox):
//   Collect:  one run storing 2,000 messages of about 3 KB into an empty site (files, rows, commits)
//   BareRetr: the same 2,000 messages fetched by a RETR loop on a raw socket, one connection
// while another process writes to the same disk, making each megabyte durable. Timed as interleaved pairs (at least
// five; the site emptied before each, outside the timing); prints the median ratio of the times, run / bare loop, in
// wall and CPU time (goal <= 2, a rate of 0.5 or more of the bare loop's). The first argument sets the seconds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/support/Paired.h"
#include "mailcollect/Collector.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/LineConnection.h"
#include "bench/support/MailSandbox.h"
#include "tools/DataRoot.h"

namespace {

constexpr int kMessages = 2000;

struct TSetup {
    std::string dir, root, siteFile, user, accountId = "BENCHACCOUNT";
    int port = 0;
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

void Prepare()
{
    TSetup& s = Setup();
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-mailbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    s.dir = pattern;
    ::setenv("TESSALY_REGISTRY", (pattern + "/registry.ini").c_str(), 1);
    tools::DataRootOptions options;
    options.root = pattern + "/root";
    options.sites = {"Bench"};
    options.registryFile = pattern + "/registry.ini";
    tools::DataRootResult result = tools::MakeDataRoot(options);
    s.root = result.root;
    s.siteFile = result.sites.at(0).folder + "/Data.fdb";

    testutil::TMailSandbox& box = benchutil::MailSandbox();
    s.user = box.NewUser();
    s.port = box.Port("pop3");
    std::string body;
    while (body.size() < 2900) body += "The quick brown fox jumps over the lazy dog, line after line of it.\r\n";
    for (int i = 0; i < kMessages; ++i)
        box.Deliver(s.user, "From: Sender <sender@example.com>\r\nTo: rcpt@example.com\r\nSubject: Message " +
                                std::to_string(i) + "\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\nMessage-ID: <" +
                                std::to_string(i) + "@example.com>\r\n\r\n" + body);

    db::TDatabase site;
    site.SetFileName(s.siteFile);
    db::TTransaction transaction(site);
    db::TQuery insert(site, transaction);
    insert.SetSQL("INSERT INTO ACCOUNTS (ACCOUNTID, NAME, MAILTYPE, ACTIVE, POPSERVER, POPPORT, USERNAME, PASSWORD) "
                  "VALUES (?, 'Bench', 'POP3', 1, '127.0.0.1', ?, ?, ?)");
    insert.Param(0).SetAsString(s.accountId);
    insert.Param(1).SetAsInteger(s.port);
    insert.Param(2).SetAsString(s.user);
    insert.Param(3).SetAsString(testutil::TMailSandbox::Password(s.user));
    insert.ExecSQL();
    transaction.Commit();
}

void EmptySite()
{
    TSetup& s = Setup();
    db::TDatabase site;
    site.SetFileName(s.siteFile);
    db::TTransaction transaction(site);
    db::TQuery del(site, transaction);
    del.SetSQL("DELETE FROM EMAIL");
    del.ExecSQL();
    transaction.Commit();
    // The stored files are moved aside, not deleted, until the end: ext4 without a journal passes over the inodes
    // freed in the last minutes when it makes a file, each time from the start of the group, so deleting 2,000
    // files here made every file of the next run cost several times what it costs after no deletion.
    static int round = 0;
    std::error_code ec;
    std::filesystem::rename(s.root + "Addrbooks/Bench/Email", s.dir + "/stored-" + std::to_string(++round), ec);
}

void Collect()
{
    mailcollect::TCollector collector(Setup().root, {});
    collector.CheckMailExecute();
}

// The bare protocol on a raw socket: log in, RETR every message to its final dot, QUIT.
void BareRetr()
{
    testutil::TLineConnection pop(Setup().port);
    const auto expectOk = [&] {
        const std::optional<std::string> line = pop.ReadLine();
        if (!line || line->rfind("+OK", 0) != 0) std::abort();
    };
    expectOk();
    pop.SendLine("USER " + Setup().user);
    expectOk();
    pop.SendLine("PASS " + testutil::TMailSandbox::Password(Setup().user));
    expectOk();
    std::size_t bytes = 0;
    for (int i = 1; i <= kMessages; ++i) {
        pop.SendLine("RETR " + std::to_string(i));
        expectOk();
        for (std::optional<std::string> line = pop.ReadLine(); line && *line != "."; line = pop.ReadLine())
            bytes += line->size() + 2;
    }
    pop.SendLine("QUIT");
    expectOk();
    if (bytes < kMessages * 2900u) std::abort();
}

// Another process writing to the same disk as the run: 1 MB at a time, each made durable, until it is killed.
pid_t StartWriter()
{
    const std::string file = Setup().dir + "/writer.bin";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    static char block[1 << 20];
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int round = 0; fd >= 0; ++round) {
        if (round % 64 == 0) ::ftruncate(fd, 0), ::lseek(fd, 0, SEEK_SET);
        if (::write(fd, block, sizeof block) < 0) break;
        ::fdatasync(fd);
    }
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1;
    Prepare();
    const pid_t writer = StartWriter();
    benchutil::RunPairs("POP3 run / bare RETR loop on a raw socket, a writer beside (goal <= 2: >= 0.5x the rate)",
                        Collect, BareRetr, 2.0, seconds, 1, 5, EmptySite);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    db::DropPooledAttachments();
    std::error_code ec;
    std::filesystem::remove_all(Setup().dir, ec);
    return 0;
}
