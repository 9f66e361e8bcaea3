// The POP3 run of brannock (mailcollect/Collector.h): one run (TCollector::TImpl) walks sites and accounts and hands
// each new message to the account's store (mailcollect/MessageStore.h), and the window's manual actions.
#include "mailcollect/Collector.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/Helpers.h"
#include "core/LogToFile.h"
#include "core/MailHandshake.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "platform/db/Database.h"
#include "platform/mail/Mime.h"
#include "platform/mail/Pop3.h"
#include "mailcollect/MessageStore.h"

namespace mailcollect {
namespace {

namespace fs = std::filesystem;

// Files ending in this suffix count as half-written. RemoveUnnamedFiles deletes them whether or
// not a row names them.
constexpr const char* kTempSuffix = ".eml.tmp";
// This is the most UIDLs one lookup query in CollectNew asks for. For example, 250 UIDLs take
// three queries, with 100, 100 and 50 placeholders.
constexpr size_t kLookupChunk = 100;

// Holds one ACCOUNTS row as CollectSite reads it. The id and host are trimmed. The port default is
// always replaced by POPPORT. tls is true only when both SECUREIN and POPUSETLS are 1.
struct TAccount {
    std::string id, name, host, user, password, mailType;
    int port = 110;
    bool tls = false;
    // The ids of the site's accounts (this one among them, active or not) that name the same mailbox: the same
    // server (without regard to case), port and login. A UIDL is unique within one mailbox only.
    std::set<std::string> sameMailbox;
};

// The host is compared without regard to case, but the port and user must match exactly. The
// password is not compared, so two accounts with one login but different passwords still share
// their UIDLs.
bool SameMailbox(const TAccount& a, const TAccount& b)
{
    return platform::SameText(a.host, b.host) && a.port == b.port && a.user == b.user;
}

// The size check comes first, so compare is never given a start past the text. An empty end always
// matches.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first `limit` characters of UTF-8 text (the columns count characters).
std::string CutChars(const std::string& text, size_t limit)
{
    // Each DecodeUtf8 call steps pos over one character, and pos ends after `limit` characters or
    // at the end of the text. For example, "héllo" with a limit of 2 gives "hé", which is 3 bytes.
    size_t pos = 0, count = 0;
    while (pos < text.size() && count < limit) {
        platform::DecodeUtf8(text, pos);
        ++count;
    }
    return text.substr(0, pos);
}

// display chooses DisplayText for the window's view in Retrieve, and bare addresses for the MTO
// column. An empty list gives "".
std::string JoinAddresses(const std::vector<mail::TMailAddress>& list, bool display)
{
    std::string out;
    for (const mail::TMailAddress& a : list) {
        if (!out.empty()) out += ", ";
        out += display ? a.DisplayText() : a.address;
    }
    return out;
}

// Both longs are always passed, so the format may use zero, one or two %ld. snprintf cuts the
// result to 159 bytes.
std::string Format(const char* format, long a, long b = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

// The folder beside the executable. DefaultAttachmentPath proposes every saved attachment inside
// it.
std::string AttachFolder() { return platform::ExecutableFolder() + "/Attach"; }

// Text within the limit comes back unchanged. Longer text is cut after the last whole character
// that ends at or before byte `limit`, and its full size is appended. For example, 300 bytes with
// a limit of 200 give at most 200 bytes plus "... (300 bytes)", so the result can be longer than
// the limit.
std::string ShownText(const std::string& text, size_t limit)
{
    if (text.size() <= limit) return text;
    size_t cut = 0;  // whole UTF-8 characters
    while (cut < text.size()) {
        size_t next = cut;
        platform::DecodeUtf8(text, next);
        if (next > limit) break;
        cut = next;
    }
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Holds the state behind one collector. pop, connected and currentAccount describe the open POP3
// session that the window's manual actions (Retrieve, Delete, Purge, Disconnect) act on. steps is
// shared with the store's thread, which is why it has a lock.
struct TCollector::TImpl {
    TCollector& owner;
    std::string root;
    TCollectorEvents events;
    std::unique_ptr<core::TLogToFile> fileLog;
    std::unique_ptr<mail::TPop3Client> pop;
    // Changed only through SetConnected, so ConnectedChanged fires only on a real change.
    // CollectNew's loop stops once a manual action clears it.
    bool connected = false;
    // Purge sets this. CheckMailExecute runs again for as long as it is set.
    bool purgeRequested = false;
    std::string currentAccount;  // the id of the account being collected
    // The message from the last successful manual Retrieve. DefaultAttachmentPath and
    // SaveAttachment index into its attachments.
    mail::TMailMessage lastMessage;
    std::map<std::string, int> steps;
    std::mutex stepsLock;
    // Can be replaced by the DatabaseTimeout setting. OpenDatabase uses it only to decide when to
    // report, never to abandon an open.
    std::chrono::seconds databaseTimeout{60};

    TImpl(TCollector& o, std::string r, TCollectorEvents e) : owner(o), root(std::move(r)), events(std::move(e))
    {
        // A file log exists only when a log file is named. Without one, LogToFile does nothing.
        if (!events.logFile.empty()) {
            fileLog = std::make_unique<core::TLogToFile>();
            fileLog->IncDateTime = true;
            fileLog->IncSeparator = true;
            fileLog->Separator = " ";
            fileLog->DateTimeFormatStr = "yyyy-mm-dd hh:nn:ss";
        }
        // A zero or negative setting keeps 60 seconds. Text that stoi cannot read, or a value out
        // of range, throws a std::exception that is caught here, which also keeps 60.
        try {
            const int seconds = std::stoi(platform::Trim(platform::ReadSetting("DatabaseTimeout", "60")));
            if (seconds > 0) databaseTimeout = std::chrono::seconds(seconds);
        } catch (const std::exception&) {
            // not a number: the default
        }
    }

    // Opens the database; when that has not returned within the bound (the engine waits for a lock another
    // process holds), DatabaseStuck is told on a watch thread while the open goes on waiting.
    void OpenDatabase(db::TDatabase& database, const std::string& file)
    {
        // These locals are shared with the watch thread by reference. TJoin below keeps them alive
        // until that thread has ended.
        std::mutex mutex;
        std::condition_variable opened;
        bool done = false;
        std::thread watch([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate form returns true as soon as done is set, so a quick open ends the
            // thread without a report. On timeout it reports once and ends, while Open keeps
            // waiting.
            if (opened.wait_for(lock, databaseTimeout, [&] { return done; })) return;
            // The mutex is released before the callback runs, so TJoin can set done without
            // waiting on the lock. The join still waits until the callback returns.
            lock.unlock();
            const std::string line = "The database engine did not open " + file + " within " +
                                     std::to_string(databaseTimeout.count()) +
                                     " seconds: another process holds its lock files";
            if (events.DatabaseStuck)
                events.DatabaseStuck(line);
            else
                owner.LogToFile(line);
        });
        // The destructor runs whether Open returns or throws. It sets done under the lock, wakes
        // the watch thread and joins it. Without this, destroying a joinable std::thread would
        // call std::terminate, and the thread would also outlive the locals it refers to.
        struct TJoin {
            std::mutex& mutex;
            std::condition_variable& opened;
            bool& done;
            std::thread& watch;
            ~TJoin()
            {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    done = true;
                }
                opened.notify_all();
                watch.join();
            }
        } join{mutex, opened, done, watch};
        database.SetFileName(file);
        database.Open();
    }

    void Status(const std::string& text)
    {
        // Every status line is shortened the same way as memo lines.
        if (events.Status) events.Status(ShownText(text, kShownLineBytes));
    }

    // Called by the run and by the task that stores its batches.
    void Step(const char* name)
    {
        // The count is taken under the lock, but AfterStep is called after the lock is released.
        // The callback may therefore run on the store's thread at the same time as on the run's
        // thread.
        int count;
        {
            std::lock_guard<std::mutex> lock(stepsLock);
            count = ++steps[name];
        }
        if (events.AfterStep) events.AfterStep(name, count);
    }

    void SetConnected(bool value)
    {
        if (connected == value) return;
        connected = value;
        if (events.ConnectedChanged) events.ConnectedChanged(value);
    }

    void EndSession()
    {
        // Quit is sent only when a client exists. pop is kept after it, so Connected() and later
        // calls still reach the same client object.
        if (pop) pop->Quit();
        SetConnected(false);
    }

    void RunOnce();
    void CollectSite(const std::string& siteName);
    void RemoveUnnamedFiles(db::TTransaction& transaction, const std::string& siteFolder, const TAccount& account);
    void CollectAccount(db::TTransaction& transaction, const std::string& siteFolder, const TAccount& account);
    // The new messages of the account stored; answers how many.
    int CollectNew(db::TTransaction& transaction, const std::string& siteFolder, const TAccount& account, int count);
};

TCollector::TCollector(std::string dataRoot, TCollectorEvents events)
    : m_impl(std::make_unique<TImpl>(*this, std::move(dataRoot), std::move(events)))
{}

// Ending the session sends QUIT. Under POP3, the server then deletes any messages the window
// marked with Delete.
TCollector::~TCollector() { m_impl->EndSession(); }

void TCollector::Log(const std::string& whole)
{
    // The memo and the file both receive the same shortened text.
    const std::string text = ShownText(whole, kShownLineBytes);
    if (m_impl->events.MemoLine) m_impl->events.MemoLine(text);
    LogToFile(text);
}

void TCollector::LogToFile(const std::string& text)
{
    // Nothing is written without a file log. Writes are serialised by the log's own lock, and any
    // exception is swallowed.
    if (m_impl->fileLog) {
        try {
            auto lock = m_impl->fileLog->Lock();
            m_impl->fileLog->WriteToLogFile(text, 0, m_impl->events.logFile);
        } catch (const std::exception&) {
            // the log file is a convenience; the run goes on without it
        }
    }
}

void TCollector::CheckMailExecute()
{
    // When a purge ended the session during a run, the run is repeated so that it sees what
    // remains on the server. A stop request ends the repeats.
    do {
        m_impl->purgeRequested = false;
        m_impl->RunOnce();
    } while (m_impl->purgeRequested && !m_stop);
}

void TCollector::TImpl::RunOnce()
{
    // "Done" on every way out of the run, so that the next request can start one.
    struct TDone {
        TImpl& impl;
        ~TDone()
        {
            try {
                core::SetIniFileValue(core::MailHandshakeFile(impl.root), "Comment", core::kMailDone);
            } catch (const std::exception& e) {
                impl.owner.Log(std::string("Cannot write Done: ") + e.what());
            }
        }
    } done{*this};
    try {
        // root is joined without a separator, so it must already end in one.
        if (!fs::is_directory(root + "Addrbooks")) {
            owner.Log("No Addrbooks folder in " + root);
            return;
        }
        owner.Log("Mail run started");  // before the database engine, which may wait for another process
        std::vector<std::string> sites;
        {
            // Everything in this scope ends before the first site database is opened. Only the
            // site names outlive it.
            db::TDatabase master;
            OpenDatabase(master, platform::ResolvePath(root, "Datamain/Datamain.FDB"));
            db::TTransaction transaction(master);
            transaction.StartTransaction();
            db::TQuery query(master, transaction);
            query.SetSQL("SELECT SITENAME FROM SSITE");
            for (query.Open(); !query.Eof(); query.Next()) sites.push_back(query.FieldByName("SITENAME").AsString());
            transaction.Commit();
        }
        if (events.MemoCleared) events.MemoCleared();
        for (const std::string& site : sites) {
            // A stop is checked between sites. A failing site is logged, and the next one is still
            // tried.
            if (owner.m_stop) break;
            try {
                CollectSite(site);
            } catch (const std::exception& e) {
                owner.Log("Site " + site + ": " + e.what());
            }
        }
        // The status is set even after a stop. The outer catch covers failures of the Addrbooks
        // check and the master database.
        Status("Completed");
    } catch (const std::exception& e) {
        owner.Log(std::string("The run ended: ") + e.what());
    }
}

void TCollector::TImpl::CollectSite(const std::string& siteName)
{
    // Only the last path component is kept. For example, " C:\Sites\North " becomes "North", which
    // must then pass IsSiteFolderName.
    std::string name = platform::Trim(siteName);
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (!core::IsSiteFolderName(name)) {
        owner.Log("Site skipped, not a folder name: " + name);
        return;
    }
    std::string siteFolder = platform::ResolvePath(root, "Addrbooks/" + name);
    std::string file = platform::ResolvePath(siteFolder, "DATA.FDB");
    // A site without a DATA.FDB is skipped without a log line.
    if (!fs::is_regular_file(file)) return;
    owner.Log(name);
    db::TDatabase site;
    OpenDatabase(site, file);
    db::TTransaction transaction(site);
    transaction.StartTransaction();
    std::vector<TAccount> accounts;
    {
        db::TQuery query(site, transaction);
        query.SetSQL("SELECT * FROM ACCOUNTS WHERE ACTIVE = 1");
        for (query.Open(); !query.Eof(); query.Next()) {
            TAccount a;
            a.id = platform::Trim(query.FieldByName("ACCOUNTID").AsString());
            a.name = query.FieldByName("NAME").AsString();
            a.host = platform::Trim(query.FieldByName("POPSERVER").AsString());
            a.port = query.FieldByName("POPPORT").AsInteger();
            a.user = query.FieldByName("USERNAME").AsString();
            a.password = query.FieldByName("PASSWORD").AsString();
            a.mailType = platform::Trim(query.FieldByName("MAILTYPE").AsString());
            a.tls = query.FieldByName("SECUREIN").AsInteger() == 1 && query.FieldByName("POPUSETLS").AsInteger() == 1;
            accounts.push_back(std::move(a));
        }
        // Every account, active or not, is read to fill sameMailbox. For example, an active
        // account A and an inactive account B, both on "POP.HOST" and "pop.host" with port 110 and
        // user "joe", give A.sameMailbox = {A, B}.
        query.SetSQL("SELECT ACCOUNTID, POPSERVER, POPPORT, USERNAME FROM ACCOUNTS");
        for (query.Open(); !query.Eof(); query.Next()) {
            TAccount other;
            other.id = platform::Trim(query.FieldByName("ACCOUNTID").AsString());
            other.host = platform::Trim(query.FieldByName("POPSERVER").AsString());
            other.port = query.FieldByName("POPPORT").AsInteger();
            other.user = query.FieldByName("USERNAME").AsString();
            for (TAccount& a : accounts)
                if (SameMailbox(a, other)) a.sameMailbox.insert(other.id);
        }
        // The own id is always in the set. Because it is a set, this does nothing when the second
        // query has already matched the account with itself.
        for (TAccount& a : accounts) a.sameMailbox.insert(a.id);
    }
    // The header list is cleared for each site. The window then shows only this site's messages,
    // and TakesRow further limits it to the current account.
    owner.m_headers.clear();
    if (events.HeadersCleared) events.HeadersCleared();
    for (const TAccount& account : accounts) {
        if (owner.m_stop) break;
        // IMAP accounts are served by the IMAP collector; their server does not speak POP3.
        if (platform::SameText(account.mailType, "IMAP")) continue;
        Status(account.name);
        CollectAccount(transaction, siteFolder, account);
    }
    transaction.Commit();
    site.Close();
}

// Removes the message files of the account's folder that no row of the account names, and half-written ones: what
// a killed run left between writing a file and committing its row. Nobody else writes there meanwhile: a run holds
// the run lock for its whole length, and this run writes the account's files only after this.
void TCollector::TImpl::RemoveUnnamedFiles(db::TTransaction& transaction, const std::string& siteFolder,
                                           const TAccount& account)
{
    if (!core::IsSiteFolderName(account.id)) return;  // refused when its messages are collected
    const std::string folder = platform::ResolvePath(siteFolder, "Email/Accounts/" + account.id);
    std::error_code ec;
    // A missing folder, or one that cannot be read as a folder, means there is nothing to remove.
    if (!fs::is_directory(folder, ec)) return;
    std::set<std::string> named;
    {
        db::TQuery query(transaction.Database(), transaction);
        query.SetSQL("SELECT UNIQ_EMAIL FROM EMAIL WHERE ACCOUNTID = ?");
        query.Param(0).SetAsString(account.id);
        // Keys are trimmed on the right so they compare equal to file names, which carry no
        // trailing blanks.
        for (query.Open(); !query.Eof(); query.Next()) named.insert(platform::TrimRight(query.Field(0).AsString()));
    }
    int removed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A name ending in ".eml.tmp" does not end in ".eml", so it needs its own test. For
        // example, "k1.eml" with a row "k1" stays, "k2.eml" without a row goes, "k3.eml.tmp"
        // always goes, and any other name is left alone.
        const bool unnamed =
            EndsWith(name, kTempSuffix) || (EndsWith(name, ".eml") && !named.count(name.substr(0, name.size() - 4)));
        // Directories and anything that cannot be checked as a regular file are left in place.
        if (!unnamed || !entry.is_regular_file(ec)) continue;
        // remove answers false with no error when the file is already gone. Only a real error is
        // logged.
        if (fs::remove(entry.path(), ec))
            ++removed;
        else if (ec)
            owner.Log("Account " + account.name + ": cannot remove " + name + ": " + ec.message());
    }
    if (removed > 0)
        owner.Log("Account " + account.name + ": removed " + std::to_string(removed) +
                  " message files that no row names");
}

void TCollector::TImpl::CollectAccount(db::TTransaction& transaction, const std::string& siteFolder,
                                       const TAccount& account)
{
    // A failed cleanup is logged, and collection of the account still goes on.
    try {
        RemoveUnnamedFiles(transaction, siteFolder, account);
    } catch (const std::exception& e) {
        owner.Log("Account " + account.name + ": " + e.what());
    }
    Status("Connecting....");
    // Any previous session is quit before a new client replaces it. The window's actions then see
    // the new currentAccount only with a fresh session.
    EndSession();
    currentAccount = account.id;
    mail::TMailSettings settings = mail::TMailSettings::FromRegistry();
    // The client registers its socket here, so RequestStop can cancel a read that is waiting on
    // the server.
    settings.activeSocket = &owner.m_activeSocket;
    pop = std::make_unique<mail::TPop3Client>(settings);
    try {
        mail::TEndpoint endpoint{account.host, account.port,
                                 account.tls ? mail::TSecurity::ImplicitTls : mail::TSecurity::Plain};
        pop->Connect(endpoint, account.user, account.password);
        SetConnected(true);
        Status("Connected");
        mail::TPop3Stat stat = pop->Stat();
        if (events.Status2)
            events.Status2(stat.count, Format("Mail takes up %ldK on the server", static_cast<long>(stat.size / 1024)));
        int collected = 0;
        if (stat.count <= 0)
            Status("No messages on server");
        else
            collected = CollectNew(transaction, siteFolder, account, stat.count);
        owner.Log("Account " + account.name + ": " + std::to_string(collected) + " new " +
                  (collected == 1 ? "message" : "messages") + " collected (" + std::to_string(stat.count) +
                  " on the server)");
    } catch (const std::exception& e) {
        owner.Log("Account " + account.name + ": " + e.what());
    }
    // Reached after a success and after a logged std::exception alike, so the session is quit
    // either way.
    EndSession();
}

int TCollector::TImpl::CollectNew(db::TTransaction& transaction, const std::string& siteFolder, const TAccount& account,
                                  int count)
{
    // The list is taken before the folder checks. An account id that is not a folder name still
    // throws, and CollectAccount logs it.
    std::vector<mail::TPop3MessageInfo> list = pop->List();
    if (!core::IsSiteFolderName(account.id)) throw std::runtime_error("account id is not a folder name");
    const std::string relative = "Email/Accounts/" + account.id;
    std::string folder = platform::ResolvePath(siteFolder, relative);
    // The folders that may hold a new entry when the account folder is made here: those from its parent up to the
    // site folder.
    std::vector<std::string> newFolders;
    // When the account folder is absent, it is resolved with the third argument set. newFolders
    // then names its parents up to the site folder for the store.
    if (std::error_code ec; !fs::is_directory(folder, ec)) {
        folder = platform::ResolvePath(siteFolder, relative, true);
        // For example, a folder Site/Email/Accounts/7 gives Site/Email/Accounts, Site/Email and
        // Site.
        const fs::path accounts = fs::path(folder).parent_path();
        newFolders = {accounts.string(), accounts.parent_path().string(), siteFolder};
    }
    db::TDatabase& database = transaction.Database();
    // The UIDLs already stored for this mailbox (in any account of the site that names it), looked up for the whole
    // list before the first RETR.
    std::set<std::string> known;  // and those of the list taken below
    {
        std::vector<std::string> uids;
        // Messages without a UIDL are left out here and in `fresh` below, so they are never
        // collected.
        for (const mail::TPop3MessageInfo& info : list)
            if (std::string uid = platform::Trim(info.uidl); !uid.empty()) uids.push_back(std::move(uid));
        db::TQuery lookup(database, transaction);
        // The lookup happens in chunks of kLookupChunk. For example, 250 UIDLs are asked as 0–99,
        // 100–199 and 200–249.
        for (size_t first = 0; first < uids.size(); first += kLookupChunk) {
            size_t n = std::min(kLookupChunk, uids.size() - first);
            std::string marks;
            for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
            std::string sql = "SELECT UDL, ACCOUNTID FROM EMAIL WHERE UDL IN (" + marks + ")";
            // The SQL changes only when the number of placeholders changes. With 250 UIDLs it is
            // set for the first chunk, reused for the second and set again for the last.
            if (lookup.SQL() != sql) lookup.SetSQL(sql);
            for (size_t i = 0; i < n; ++i) lookup.Param(i).SetAsString(uids[first + i]);
            for (lookup.Open(); !lookup.Eof(); lookup.Next())
                if (account.sameMailbox.count(platform::Trim(lookup.Field(1).AsString())))
                    known.insert(platform::TrimRight(lookup.Field(0).AsString()));  // "=" ignores trailing blanks
            lookup.Close();
        }
    }
    // The new messages in the server's order, each UIDL once.
    std::vector<std::pair<const mail::TPop3MessageInfo*, std::string>> fresh;
    // insert(...).second is false for stored UIDLs and for repeats within the list. For example,
    // list UIDLs "a", "b", "a" with "b" stored give only the first "a".
    for (const mail::TPop3MessageInfo& info : list)
        if (std::string uid = platform::Trim(info.uidl); !uid.empty() && known.insert(uid).second)
            fresh.emplace_back(&info, std::move(uid));

    // Prepared once per account. Each new row sets READ to 0, FOLDERID to '1' and RCV into three
    // date columns. ACCOUNTID is bound once, below.
    db::TQuery insert(database, transaction);
    insert.SetSQL("INSERT INTO EMAIL (UNIQ_EMAIL,RED,MFROM,MTO,SBJ,ACCOUNTID,FOLDERID,UDL,RCV,SND,MODIFIED,ATH,SIZ) "
                  "VALUES (:UNIQ_EMAIL,0,:MFROM,:MTO,:SBJ,:ACCOUNTID,'1',:UDL,:RCV,:RCV,:RCV,:ATH,:SIZ)");
    db::TParam& key = insert.ParamByName("UNIQ_EMAIL");
    db::TParam& from = insert.ParamByName("MFROM");
    db::TParam& to = insert.ParamByName("MTO");
    db::TParam& subject = insert.ParamByName("SBJ");
    db::TParam& udl = insert.ParamByName("UDL");
    db::TParam& received = insert.ParamByName("RCV");
    db::TParam& attachment = insert.ParamByName("ATH");
    db::TParam& size = insert.ParamByName("SIZ");
    insert.ParamByName("ACCOUNTID").SetAsString(account.id);
    // Until the account ends, only the store's thread uses the database.
    TStoreHooks hooks;
    // The hooks capture the query, its parameters and the transaction by reference. They stay
    // valid only because Finish runs before CollectNew leaves, on both the normal path and the
    // exception path.
    hooks.insert = [&](const TStoredRow& r) {
        key.SetAsString(r.key);
        from.SetAsString(r.from);
        to.SetAsString(r.to);
        subject.SetAsString(r.subject);
        udl.SetAsString(r.udl);
        received.SetAsDateTime(r.date);
        attachment.SetAsInteger(r.attachment);
        size.SetAsInteger(r.size);
        insert.ExecSQL();
    };
    // Commits retaining keep the site's transaction open for the accounts that follow.
    hooks.commit = [&] { transaction.CommitRetaining(); };
    hooks.rollback = [&] { transaction.RollbackRetaining(); };
    hooks.step = [this](const char* step) { Step(step); };
    TMessageStore store(folder, std::move(newFolders), std::move(hooks));
    int added = 0;
    try {
        // fresh holds pointers into list. list must therefore stay unchanged until the loop ends.
        for (size_t i = 0; i < fresh.size(); ++i) {
            if (owner.m_stop) break;
            const mail::TPop3MessageInfo& info = *fresh[i].first;
            const std::string& uid = fresh[i].second;
            // The position shown is the server's message number against the server's total, not a
            // count of new messages.
            Status(Format("Messsage %ld of %ld", static_cast<long>(info.number), static_cast<long>(count)));
            if (events.ProcessMessages) events.ProcessMessages();
            if (!connected) break;  // the operator disconnected or purged

            // The message is fetched whole before the next ones are asked ahead. A read that fails
            // throws to the catch below.
            std::string raw = pop->Retrieve(info.number);
            // The server sends the next messages while this one is read and handed to the store.
            std::vector<unsigned> next;
            // At most kMaxAhead of the following new messages are asked for, in server order.
            for (size_t j = i + 1; j < fresh.size() && j <= i + mail::TPop3Client::kMaxAhead; ++j)
                next.push_back(fresh[j].first->number);
            pop->RetrieveAhead(next);
            mail::TMailMessage message;
            // When the header cannot be parsed, the message stays empty. Its row is then stored
            // with empty fields, and the date falls back to now.
            try {
                message = mail::ParseMessage(raw);
            } catch (const std::exception& e) {
                owner.Log("Message " + uid + " has no readable header: " + e.what());
            }
            platform::TDateTime date = message.date ? *message.date : platform::Now();
            THeaderRow row{ShownText(message.subject),
                           ShownText(message.FromText()),
                           platform::FormatDateTime("ddddd", date),
                           info.size,
                           ShownText(message.messageId),
                           ShownText(uid),
                           info.number,
                           account.id};
            owner.m_headers.push_back(row);
            if (events.HeaderAdded) events.HeaderAdded(row);

            TStoredRow stored;
            // Quotes are removed from the sender. Each field is then cut to its column's length in
            // characters.
            stored.from = CutChars(platform::ReplaceAll(message.FromText(), "\"", ""), 1000);
            stored.to = CutChars(JoinAddresses(message.to, false), 4000);
            stored.subject = CutChars(message.subject, 1000);
            stored.udl = CutChars(uid, 255);
            stored.date = date;
            stored.attachment = message.HasAttachment() ? 1 : 0;
            // Stored in whole kilobytes. For example, 5000 bytes are stored as 4.
            stored.size = static_cast<int>(info.size / 1024);
            // added counts messages handed to the store. Whether they are committed is decided in
            // the store.
            store.Add(std::move(raw), std::move(stored));
            ++added;
        }
    } catch (...) {
        // What was fetched so far is stored with its files; the first failure is the account's.
        try {
            // The messages fetched so far are still stored. A failure of Finish is only logged, so
            // the original exception is the one rethrown to CollectAccount.
            store.Finish();
        } catch (const std::exception& e) {
            owner.Log("Account " + account.name + ": " + e.what());
        }
        throw;
    }
    store.Finish();
    Status("Connected");
    return added;
}

void TCollector::RequestStop()
{
    // CollectNew and the site loops see m_stop between messages and sites. The cancel ends a wait
    // that is already under way.
    m_stop = true;
    mail::CancelConnections(m_activeSocket);  // a read that waits for the server returns now
}

// All three must hold: the run believes it is connected, a client exists, and the client still
// reports a connection.
bool TCollector::Connected() const { return m_impl->connected && m_impl->pop && m_impl->pop->Connected(); }

bool TCollector::TakesRow(size_t row) const
{
    // m_headers holds every account of the site. Only rows of the account whose session is open
    // are taken, since message numbers belong to one session.
    return Connected() && row < m_headers.size() && m_headers[row].accountId == m_impl->currentAccount;
}

bool TCollector::Retrieve(size_t row, TRetrieved& result)
{
    // Rows of other accounts, or those seen while disconnected, answer false without touching the
    // server.
    if (!TakesRow(row)) return false;
    try {
        const THeaderRow& header = m_headers[row];
        m_impl->Status("Retrieving message \"" + header.messageId + "\"");
        // The message is fetched again from the server by its session number, not taken from the
        // store.
        mail::TMailMessage message = mail::ParseMessage(m_impl->pop->Retrieve(header.number));
        // result is reset only after a successful parse. On failure the caller's result stays
        // untouched.
        result = TRetrieved();
        result.from = message.FromText();
        result.to = JoinAddresses(message.to, true);
        result.cc = JoinAddresses(message.cc, true);
        result.subject = message.subject;
        if (message.date) result.date = platform::FormatDateTime("dd mmm yyyy hh:mm:ss", *message.date);
        result.receiptTo = message.dispositionNotificationTo;
        result.organization = message.organization;
        // priority is passed on one higher than the parser's value.
        result.priority = message.priority + 1;
        for (const mail::TMailPart& part : message.parts) {
            if (part.IsAttachment())
                result.attachments.push_back({part.SuggestedFileName(), part.contentType});
            else if (part.contentType.rfind("text/", 0) == 0)
                result.text += part.Text();
        }
        m_impl->Status("Decoding attachments (" + std::to_string(message.parts.size()) + ")");
        // Replaced only on success, so the attachment indexes keep referring to the last message
        // shown.
        m_impl->lastMessage = std::move(message);
        return true;
    } catch (const std::exception& e) {
        Log(std::string("Retrieve: ") + e.what());
        return false;
    }
}

void TCollector::Delete(size_t row)
{
    if (!TakesRow(row)) return;
    try {
        // Under POP3 this only marks the message. The server deletes it at QUIT, which Purge
        // sends.
        m_impl->pop->Delete(m_headers[row].number);
    } catch (const std::exception& e) {
        Log(std::string("Delete: ") + e.what());
    }
}

void TCollector::SelectAllForDeletion()
{
    // TakesRow inside Delete skips rows of other accounts, so only the current account's messages
    // are marked.
    for (size_t i = 0; i < m_headers.size(); ++i) Delete(i);
}

void TCollector::Purge()
{
    if (!Connected()) return;
    // connected becomes false, so CollectNew's loop stops at its next check. CheckMailExecute then
    // runs again.
    m_impl->EndSession();  // QUIT: the server deletes the marked messages
    m_impl->purgeRequested = true;
}

void TCollector::Disconnect()
{
    if (!Connected()) return;
    try {
        // Under POP3, RSET removes the deletion marks before QUIT, so a disconnect deletes
        // nothing.
        m_impl->pop->Reset();
    } catch (const std::exception&) {
        // When RSET fails, only a status line is shown, and the session is still ended.
        m_impl->Status("Your POP server doesn't have Reset feature");
    }
    m_impl->EndSession();
}

std::string TCollector::DefaultAttachmentPath(size_t index) const
{
    // The index counts attachments only, not every part.
    std::vector<const mail::TMailPart*> attachments;
    for (const mail::TMailPart& part : m_impl->lastMessage.parts)
        if (part.IsAttachment()) attachments.push_back(&part);
    if (index >= attachments.size()) return {};
    // Backslashes become slashes, so filename() drops any folder part of the suggested name. For
    // example, "..\..\a.txt" gives "a.txt".
    std::string name =
        fs::path(platform::ReplaceAll(attachments[index]->SuggestedFileName(), "\\", "/")).filename().string();
    // Names that would reach outside AttachFolder, or an empty name, fall back to "attachment".
    if (name.empty() || name == "." || name == "..") name = "attachment";
    return AttachFolder() + "/" + name;
}

void TCollector::SaveAttachment(size_t index, const std::string& fileName)
{
    std::vector<const mail::TMailPart*> attachments;
    for (const mail::TMailPart& part : m_impl->lastMessage.parts)
        if (part.IsAttachment()) attachments.push_back(&part);
    // An index out of range or an empty file name does nothing, with no log line.
    if (index >= attachments.size() || fileName.empty()) return;
    // An earlier file of that name stays whole until the new one is complete.
    std::string error;
    // The file is written with mode 0644. A failure is logged and not thrown.
    if (!platform::ReplaceFile(fileName, attachments[index]->bytes, 0644, error)) Log("cannot save " + error);
}

}  // namespace mailcollect
