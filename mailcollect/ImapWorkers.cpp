/*
 * Runs one IMAP session per worker thread and lets a manager on the main thread hand commands to
 * those workers and report their results. TImapManager keeps the workers in a list guarded by
 * m_listLock and finds or creates them by id. A command is queued with Enqueue, taken by the
 * worker's Execute loop, and run by TImpl, which logs in when needed and retries once after a
 * dropped stream. Work files are written only below <root>Addrbooks/<site>/Email/ (WorkPath), and
 * the result is left in ResultText. The worker then posts UpdateData to the main thread and waits
 * for it, so the reply handed to the sink carries that command's fields before the next command
 * overwrites them; ending workers post WmThreadTerminated, which removes and joins them.
 */
#include "mailcollect/ImapWorkers.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "core/Helpers.h"
#include "core/MailService.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/mail/Imap.h"
#include "platform/mail/Mime.h"

namespace mailcollect {
namespace {

// Ids come from one process-wide counter starting at 1, so an id is not reused after its worker is
// gone.
std::atomic<std::uint64_t> g_nextId{1};

// The result texts of a failed command of each kind; FailureText maps a command name to them.
constexpr const char* kTreeFailure = "Error in Retrieval";
constexpr const char* kListFailure = "Error in retrieval of messages";
constexpr const char* kMessageFailure = "Error in retrieval";
constexpr const char* kConnectFailure = "Could not connect to IMAP";

// A folder (or, with file, a file) named by the line protocol, accepted only under
// <root>Addrbooks/<existing site>/Email/; its folders are made. nullopt for anything else.
std::optional<std::string> WorkPath(const std::string& root, const std::string& given, bool file)
{
    // Backslashes become slashes before the prefix test, so both separators are accepted. Example:
    // root "/d/" and given "/d/Addrbooks/S1/Email/Acc" give the parts Addrbooks, S1, Email, Acc;
    // "/d/Addrbooks/S1" must exist, and "Email/Acc" is resolved below it.
    std::string path = platform::ReplaceAll(given, "\\", "/");
    // An empty root rejects every path. The prefix test compares bytes, so case must match
    // exactly.
    if (root.empty() || path.compare(0, root.size(), root) != 0) return std::nullopt;
    std::string relative = path.substr(root.size());
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are dropped, so doubled or trailing slashes add no parts. A path equal to the
    // root gives no parts and fails the count test.
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A folder needs at least Addrbooks, the site and Email; a file needs one more part for its
    // name. Addrbooks and Email are compared with SameText, and the site name must pass
    // IsSiteFolderName.
    if (parts.size() < (file ? 4u : 3u) || !platform::SameText(parts[0], "Addrbooks") ||
        !core::IsSiteFolderName(parts[1]) || !platform::SameText(parts[2], "Email"))
        return std::nullopt;
    try {
        // Folders are made below the existing site folder only: never the site folder itself (an upgrade may have
        // it set aside for the moment).
        const std::string site = platform::ResolvePath(root, "Addrbooks/" + parts[1]);
        if (!std::filesystem::is_directory(site)) return std::nullopt;
        std::string inside;
        // The parts from Email on are joined again with single slashes and resolved against the
        // site folder.
        for (size_t i = 2; i < parts.size(); ++i) inside += (i > 2 ? "/" : "") + parts[i];
        return file ? platform::ResolveFilePath(site, inside, true) : platform::ResolvePath(site, inside, true);
    } catch (const platform::EPathError&) {
        // An EPathError from either resolve call is treated like any other rejected path.
        return std::nullopt;
    }
}

// The work files (tree, list, folder names, message) are written again at every exchange from what the server holds:
// they are replaced whole, without waiting for the disk, and a file that already holds the content is left as it is.
bool WriteWhole(const std::string& path, const std::string& content)
{
    // Leaving an unchanged file untouched means its modification time only moves when the server
    // data does.
    if (platform::FileHolds(path, content)) return true;
    std::string error;
    // Any error text is dropped; only the success flag reaches the caller.
    return platform::ReplaceFile(path, content, 0640, error, false);
}

// Compares two strings in a time that depends only on the longer length, not on where they first
// differ; GetThreadId uses it for passwords.
bool ConstantTimeEqual(const std::string& a, const std::string& b)
{
    // A size mismatch alone makes the result false, and the shorter string is padded with zero
    // bytes so the loop still covers the longer length. Example: "ab" and "abc" start with diff 1
    // and stay unequal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

}  // namespace

// Builds the reply line, with fields split by "|" and the result text last. Example: worker 3
// listing INBOX with 120 messages from 71 gives "GetMessages|120|71|3|INBOX|<payload>"; a tree
// reply gives "GetTree|3|<mailbox>|<xml>".
std::string FormatReplyLine(const TImapReply& r)
{
    std::string id = std::to_string(r.WorkerId);
    if (r.CommandName == "GetMessages")
        return "GetMessages|" + std::to_string(r.TotalMessages) + "|" + std::to_string(r.StartMessage) + "|" + id +
               "|" + r.Mailbox + "|" + r.ResultText;
    return r.CommandName + "|" + id + "|" + r.Mailbox + "|" + r.ResultText;
}

// The worker's IMAP session and its command bodies.
struct TMyIMAP::TImpl {
    TMyIMAP& w;
    // The socket slot handed to the client's settings; RequestEnd passes it to
    // mail::CancelConnections to break off a command from another thread.
    std::atomic<int> socket{-1};
    // Must stay declared after socket, since its settings hold that member's address.
    mail::TImapClient client;
    // The selection state read from the server. GetMessages and Uids take uidValidity from it, so
    // it is refreshed whenever another mailbox is selected.
    mail::TImapSelection selection;
    bool retrying = false;  // the command runs again after its connection dropped
    // The target of a move without MOVE as it stood before the first COPY of the command (none when it could not be
    // read): a message of it from before is no copy made by the command.
    std::optional<mail::TImapStatus> targetBefore;

    static mail::TMailSettings Settings(std::atomic<int>* socket)
    {
        // The settings are read from the registry for each new worker; only activeSocket is set
        // here.
        mail::TMailSettings s = mail::TMailSettings::FromRegistry();
        s.activeSocket = socket;
        return s;
    }
    explicit TImpl(TMyIMAP& worker) : w(worker), client(Settings(&socket)) {}

    std::string Root() const { return w.m_manager.DataRoot(); }

    // IMAPConnect / LINEConnect.
    void Login()
    {
        // Execute still marks such a worker connected, and its keep-alives send no NOOP.
        if (w.MailType != "IMAP") return;  // counts as logged in
        // TLS is only implicit: UseTLS=1 needs UseSSL=1, and both together choose ImplicitTls. Any
        // other combination, such as UseSSL 1 with UseTLS 0, connects in plain.
        if (w.UseSSL != 1 && w.UseTLS == 1)
            throw mail::EMailError(mail::TMailErrorKind::Connect, "implicit TLS needs SSL");
        mail::TEndpoint endpoint{
            w.Host, w.Port, w.UseSSL == 1 && w.UseTLS == 1 ? mail::TSecurity::ImplicitTls : mail::TSecurity::Plain};
        client.Connect(endpoint, w.UserName, w.ImapPass);
        // A new session has nothing selected, so the old selection state is dropped.
        selection = {};
    }

    void EnsureSelected(const std::string& mailbox)
    {
        // An empty name keeps whatever mailbox is selected.
        if (mailbox.empty() || client.SelectedMailbox() == mailbox) return;
        selection = client.Select(mailbox);
    }

    std::string GetTree(const TImapCommand& c)
    {
        // A rejected work folder ends the command before the server is asked.
        std::optional<std::string> folder = WorkPath(Root(), c.DataFolder, false);
        if (!folder) return kTreeFailure;
        std::vector<std::string> boxes;
        try {
            boxes = client.ListMailboxes();
        } catch (const mail::EMailError& e) {
            // Only a dropped stream goes up to Execute for the retry. Any other listing error
            // leaves the list empty, and an empty tree is still written and returned.
            if (e.Kind() == mail::TMailErrorKind::Stream) throw;
        }
        // Both files come from the same list. The XML gets a fixed three-byte prefix and each "\r"
        // turned into "\r\n". TreeFolders.txt holds one cleaned name per line, passed through
        // Utf16LeFile.
        std::string xml = core::FolderTreeXml(boxes, w.AccountID);
        std::string names;
        for (const std::string& b : boxes) names += core::CleanMailField(b) + "\r\n";
        if (!WriteWhole(*folder + "/GetTree.xml", "\xEF\xBB\xBF" + platform::ReplaceAll(xml, "\r", "\r\n")) ||
            !WriteWhole(*folder + "/TreeFolders.txt", core::Utf16LeFile(names)))
            return kTreeFailure;
        return xml;
    }

    std::string GetMessages(const TImapCommand& c)
    {
        std::optional<std::string> folder = WorkPath(Root(), c.DataFolder, false);
        {
            std::lock_guard<std::mutex> lock(w.m_mutex);
            // Set before any check, so even a failed list reports the mailbox that was asked for.
            w.Mailbox = c.Parameter;
        }
        if (!folder) return kListFailure;
        try {
            // A mailbox that is already selected is asked for its news (EXISTS, EXPUNGE) instead of being opened again.
            if (client.SelectedMailbox() == c.Parameter)
                client.Noop();
            else
                client.Select(c.Parameter);
        } catch (const mail::EMailError& e) {
            if (e.Kind() == mail::TMailErrorKind::Stream) throw;
            // The list of a mailbox that cannot be opened is empty: the file of the previous list must not stay.
            WriteWhole(*folder + "/GetMessages.txt", EmptyList());
            std::lock_guard<std::mutex> lock(w.m_mutex);
            // A mailbox that cannot be selected returns an empty result, not kListFailure;
            // TotalMessages keeps its earlier value.
            w.StartMessage = 1;
            return "";
        }
        try {
            client.Check();
            selection = client.Selection();
            int total = static_cast<int>(selection.exists);
            // Only the newest MessageCount messages are listed. Example: with 120 messages and
            // MessageCount 50, as Enqueue sets it, start is 71 and envelopes 71 to 120 are
            // fetched. With 10 messages start is 1; with none it stays 1 and the list is empty.
            int start = std::max(1, total - w.MessageCount + 1);
            std::vector<core::TMessageRecord> records;
            if (total > 0) {
                records.reserve(static_cast<std::size_t>(total - start + 1));
                bool gmail = client.HasCapability("X-GM-EXT-1");
                for (const mail::TImapEnvelope& e : client.FetchEnvelopes(static_cast<std::uint32_t>(start),
                                                                          static_cast<std::uint32_t>(total), gmail)) {
                    core::TMessageRecord r;
                    r.subject = e.subject;
                    // A message without a readable Date header lists with the time the server took it in.
                    r.date = e.date ? *e.date : e.internalDate ? *e.internalDate : 0;
                    // From shows only the first sender's display text; To lists every bare
                    // address, joined with ", ".
                    r.from = e.from.empty() ? "" : e.from.front().DisplayText();
                    for (const mail::TMailAddress& a : e.to) r.to += (r.to.empty() ? "" : ", ") + a.address;
                    // The key binds the UID to the mailbox and its UIDVALIDITY, so Uids can later
                    // reject it once either has changed.
                    r.key = core::MakeMessageKey(e.uid, c.Parameter, selection.uidValidity);
                    r.uid = std::to_string(e.uid);
                    r.flags = core::MessageFlagSetToStr(e.flags);
                    records.push_back(std::move(r));
                }
            }
            std::string payload = core::JoinMessageRecords(records);
            // A failed write leaves TotalMessages and StartMessage as they were; they are set only
            // once the file holds the new list.
            if (!WriteWhole(*folder + "/GetMessages.txt", core::Utf16LeFile(payload))) return kListFailure;
            std::lock_guard<std::mutex> lock(w.m_mutex);
            w.TotalMessages = total;
            w.StartMessage = start;
            return payload;
        } catch (const mail::EMailError& e) {
            if (e.Kind() == mail::TMailErrorKind::Stream) throw;
            WriteWhole(*folder + "/GetMessages.txt", EmptyList());  // nor when its envelopes cannot be read
            return kListFailure;
        }
    }

    // The list file of no messages, in the same encoding as a full list.
    static std::string EmptyList() { return core::Utf16LeFile(""); }

    // The UIDs that a list of keys or of sequence numbers names; nullopt when any is malformed, stale or gone.
    std::optional<std::vector<std::uint32_t>> Uids(const std::vector<std::string>& items, const std::string& mailbox)
    {
        std::vector<std::uint32_t> uids, numbers;
        for (const std::string& item : items) {
            if (std::optional<core::TMessageKey> key = core::ParseMessageKey(item)) {
                uids.push_back(key->uid);
                // Only keys select the given mailbox. Plain numbers count in whatever mailbox is
                // selected at the time.
                EnsureSelected(mailbox);
                // A key from another mailbox, or from before a UIDVALIDITY change, does not match
                // the selected mailbox's digits and fails the whole list.
                if (client.SelectedMailbox().empty() ||
                    key->mailboxDigits != core::MailboxDigits(client.SelectedMailbox(), selection.uidValidity))
                    return std::nullopt;
            } else if (!item.empty() && item.size() <= 9 && item.find_first_not_of("0123456789") == std::string::npos &&
                       std::stoul(item) > 0) {
                // Accepted numbers have 1 to 9 digits and are above zero, so the value fits in 32
                // bits.
                numbers.push_back(static_cast<std::uint32_t>(std::stoul(item)));
            } else {
                return std::nullopt;
            }
        }
        if (uids.empty() == numbers.empty()) return std::nullopt;  // none, or keys and numbers mixed
        if (client.SelectedMailbox().empty()) return std::nullopt;
        // The server maps the UIDs of the keys, or the sequence numbers, to the UIDs that exist;
        // messages that are gone drop out.
        std::vector<std::uint32_t> found = client.Uids(uids.empty() ? numbers : uids, uids.empty() ? false : true);
        size_t wanted = (uids.empty() ? numbers : uids).size();
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        // Duplicates count in wanted but not in found, so a repeated item also fails: "5:5" wants
        // 2 and finds 1. The UIDs returned are sorted and unique.
        if (found.size() != wanted) return std::nullopt;
        return found;
    }

    // The UIDs (of the selected mailbox) whose message is not in the target yet: no message that came into the
    // target since the first run's record of it (targetBefore, which must be there) has the same Message-ID, Date, From, Subject and size. A message
    // is looked for by its Message-ID, or by its size when it has none.
    std::vector<std::uint32_t> NotYetIn(const std::vector<std::uint32_t>& uids, const std::string& target)
    {
        // The source name is kept because Examine selects the target; the source is selected again
        // at the end.
        const std::string source = client.SelectedMailbox();
        std::vector<mail::TImapMessageIdentity> wanted = client.Identities(uids);
        mail::TImapSelection there = client.Examine(target);
        // UIDs below the target's UIDNEXT of before were there already (while its UIDVALIDITY holds).
        const std::uint32_t newFrom = targetBefore->uidValidity == there.uidValidity ? targetBefore->uidNext : 0;
        std::vector<std::uint32_t> missing;
        for (std::uint32_t uid : uids) {
            // A UID whose identity the server did not return counts as not copied and is copied
            // again.
            auto own = std::find_if(wanted.begin(), wanted.end(), [&](const auto& m) { return m.uid == uid; });
            bool copied = false;
            if (own != wanted.end()) {
                try {
                    std::vector<std::uint32_t> found = own->messageId.empty()
                                                           ? client.SearchSize(own->size)
                                                           : client.SearchHeader("Message-ID", own->messageId);
                    found.erase(
                        std::remove_if(found.begin(), found.end(), [&](std::uint32_t u) { return u < newFrom; }),
                        found.end());
                    if (!found.empty())
                        for (const mail::TImapMessageIdentity& copy : client.Identities(found))
                            copied = copied || copy.SameMessage(*own);
                } catch (const mail::EMailError& e) {
                    if (e.Kind() == mail::TMailErrorKind::Stream) throw;  // a Message-ID no command may carry
                }
            }
            // A search that fails without a dropped stream also counts as not copied, so the
            // message is copied again.
            if (!copied) missing.push_back(uid);
        }
        // The caller goes on to STORE and EXPUNGE in the source, which needs it selected again;
        // this also refreshes selection.
        selection = client.Select(source);
        return missing;
    }

    std::string GetMessage(const TImapCommand& c)
    {
        // The message file must lie below the site's Email folder and have a name part.
        std::optional<std::string> path = WorkPath(Root(), c.MessageFilePath, true);
        if (!path) return kMessageFailure;
        try {
            std::optional<std::vector<std::uint32_t>> uid = Uids({c.Parameter}, c.Mailbox);
            // The parameter must name exactly one existing message, by key or by sequence number.
            if (!uid || uid->size() != 1) return kMessageFailure;
            std::string raw = client.FetchMessage(uid->front(), true);
            if (!WriteWhole(*path, raw)) return kMessageFailure;
            std::string subject = core::CleanMailField(mail::ParseMessage(raw).subject);
            // A message whose cleaned subject is empty reports kMessageFailure, although its file
            // has been written.
            return subject.empty() ? kMessageFailure : subject;
        } catch (const mail::EMailError& e) {
            if (e.Kind() == mail::TMailErrorKind::Stream) throw;
            return kMessageFailure;
        } catch (const std::runtime_error&) {
            // Any other runtime_error gives the failure text too; no retry follows.
            return kMessageFailure;
        }
    }

    std::string SetIMAPVar(const TImapCommand& c)
    {
        // The list is split at each ":" and each item trimmed, so "3: 7" gives "3" and "7". An
        // empty list gives one empty item, which Uids rejects.
        std::vector<std::string> items;
        size_t start = 0;
        for (;;) {
            size_t colon = c.MessageNumbers.find(':', start);
            items.push_back(platform::Trim(
                c.MessageNumbers.substr(start, colon == std::string::npos ? std::string::npos : colon - start)));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        try {
            std::optional<std::vector<std::uint32_t>> uids = Uids(items, c.Mailbox);
            if (!uids) return "error";
            using mail::TImapFlagChange;
            // With "read" \Seen is added; any other value removes it.
            if (c.FlagAction == "markas") {
                client.Store(*uids, true, c.FlagValue == "read" ? TImapFlagChange::Add : TImapFlagChange::Remove,
                             {"\\Seen"});
            } else if (c.FlagAction == "more") {
                // Each "more" value maps to one flag change. An unknown value returns "error"
                // before anything is stored.
                static const struct {
                    const char* value;
                    TImapFlagChange change;
                    const char* flag;
                } kMore[] = {{"AddStar", TImapFlagChange::Add, "\\Flagged"},
                             {"RemoveStar", TImapFlagChange::Remove, "\\Flagged"},
                             {"AddAnswered", TImapFlagChange::Add, "\\Answered"},
                             {"RemoveAnswered", TImapFlagChange::Remove, "\\Answered"}};
                auto it = std::find_if(std::begin(kMore), std::end(kMore),
                                       [&](const auto& m) { return c.FlagValue == m.value; });
                if (it == std::end(kMore)) return "error";
                client.Store(*uids, true, it->change, {it->flag});
            } else if (c.FlagAction == "moveto") {
                if (client.HasCapability("MOVE")) {
                    // With MOVE the server moves the UIDs in one step, and no record of the target
                    // is needed.
                    client.UidMove(*uids, c.FlagValue);
                } else {
                    // Run again after a dropped connection, the first COPY may have been done already: what the
                    // target held before it tells a copy of this run from a message that was there.
                    // Without that record the first run ended before its COPY.
                    if (!retrying) targetBefore = client.Status(c.FlagValue);
                    // A first run copies all UIDs. A retry with a record copies only those
                    // NotYetIn finds missing, and an empty result skips the COPY.
                    std::vector<std::uint32_t> copy = retrying && targetBefore ? NotYetIn(*uids, c.FlagValue) : *uids;
                    if (!copy.empty()) client.Copy(copy, true, c.FlagValue);
                    // Every UID is marked deleted, including those left out of the COPY because
                    // NotYetIn found them in the target.
                    client.Store(*uids, true, TImapFlagChange::Add, {"\\Deleted"});
                    // With UIDPLUS only these UIDs are expunged. Without it, EXPUNGE removes every
                    // message marked \Deleted in the mailbox.
                    if (client.HasCapability("UIDPLUS"))
                        client.UidExpunge(*uids);
                    else
                        client.Expunge();
                }
            } else {
                // Any other action gives "error". A branch reports "done" only after each of its
                // server steps returned.
                return "error";
            }
            return "done";
        } catch (const mail::EMailError& e) {
            if (e.Kind() == mail::TMailErrorKind::Stream) throw;
            return "error";
        }
    }

    // Names other than these four give "error"; KeepAlive is answered by Execute before Run is
    // reached.
    std::string Run(const TImapCommand& c)
    {
        if (c.Name == "GetTree") return GetTree(c);
        if (c.Name == "GetMessages") return GetMessages(c);
        if (c.Name == "GetMessage") return GetMessage(c);
        if (c.Name == "SetIMAPVar") return SetIMAPVar(c);
        return "error";
    }

    // The failure text reported once an exception has ended a command; SetIMAPVar and unknown
    // names give "error".
    static const char* FailureText(const std::string& name)
    {
        if (name == "GetTree") return kTreeFailure;
        if (name == "GetMessages") return kListFailure;
        if (name == "GetMessage") return kMessageFailure;
        return "error";
    }

    // One command: log in when needed, run it, and after a dropped session log in again and retry once.
    std::string Execute(const TImapCommand& c)
    {
        // Every command, keep-alives included, logs in first when needed. A failed login leaves
        // Connected false, so the next command tries again.
        if (!w.Connected) {
            try {
                Login();
                w.Connected = true;
            } catch (const std::exception&) {
                return kConnectFailure;
            }
        }
        if (c.Name == "KeepAlive") {
            try {
                if (w.MailType == "IMAP") client.Noop();
            } catch (const std::exception&) {
                std::lock_guard<std::mutex> lock(w.m_mutex);
                // A failed keep-alive is only recorded here; UpdateData then ends the worker on
                // the main thread.
                w.KeepAliveFailed = true;
            }
            return "KeepAlive";
        }
        for (int attempt = 0;; ++attempt) {
            try {
                // retrying lets SetIMAPVar tell a repeat. targetBefore is cleared only on the
                // first attempt, so the record of the dropped attempt reaches the retry.
                retrying = attempt > 0;
                if (!retrying) targetBefore.reset();
                return Run(c);
            } catch (const mail::EMailError& e) {
                // There is one retry only: a second dropped stream, or any other mail error,
                // reports the command's failure text.
                if (e.Kind() != mail::TMailErrorKind::Stream || attempt > 0) return FailureText(c.Name);
                // Ends what is left of the dropped session before a fresh login.
                client.Logout();
                try {
                    Login();
                } catch (const std::exception&) {
                    // The worker counts as disconnected, so the next command logs in anew.
                    w.Connected = false;
                    return kConnectFailure;
                }
            } catch (const std::exception&) {
                return FailureText(c.Name);
            }
        }
    }
};

// The thread is started last, in the body, so it runs only once the impl and the connect values
// exist.
TMyIMAP::TMyIMAP(TImapManager& manager, std::uint64_t id, const TConnectVars& vars)
    : m_manager(manager), m_id(id), m_impl(std::make_unique<TImpl>(*this))
{
    SetConnectVars(vars);
    LastActivity = platform::Now();
    m_thread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TMyIMAP::~TMyIMAP()
{
    // RequestEnd breaks off a command waiting on the server, so Join does not wait out a timeout.
    RequestEnd();
    Join();
}

void TMyIMAP::SetConnectVars(const TConnectVars& v)
{
    // Taken because GetThreadId and GetThreadIdFromAccountID compare these fields under this lock
    // from the manager's side.
    std::lock_guard<std::mutex> lock(m_mutex);
    AccountID = v.AccountID;
    MailType = v.MailType;
    UseSSL = v.UseSSL;
    UseTLS = v.UseTLS;
    Host = v.Host;
    Port = v.Port;
    UserName = v.UserName;
    ImapPass = v.ImapPass;
    DataFolder = v.DataFolder;
}

void TMyIMAP::Enqueue(TImapCommand command)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A command without its own folder uses the one from the connect values.
        if (command.DataFolder.empty()) command.DataFolder = DataFolder;
        // Each list asks anew for the newest 50 messages, starting from 1.
        if (command.Name == "GetMessages") {
            MessageCount = 50;
            StartMessage = 1;
        }
        // CommandName is the last command queued, while CurrentCommand is the one running;
        // UpdateData compares them for keep-alives.
        CommandName = command.Name;
        // Queuing counts as activity, so a queued keep-alive also restarts the idle minute of
        // TerminateInActive.
        LastActivity = platform::Now();
        m_queue.push_back(std::move(command));
    }
    // The worker is woken after the lock is released.
    m_wake.notify_all();
}

bool TMyIMAP::Parked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only parked workers get keep-alives or are ended for being idle.
    return m_queue.empty() && !m_busy && !m_ending && !m_stopped;
}

platform::TDateTime TMyIMAP::LastActivityTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return LastActivity;
}

void TMyIMAP::RequestEnd()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_ending keeps GetThreadId from handing this worker out again.
        m_ending = true;
    }
    // A command that waits for a silent server ends now instead of at the timeout.
    mail::CancelConnections(m_impl->socket);
    // The stop request ends the worker's wait for a command and its wait for the take-over; the
    // loop then ends after the current command.
    m_thread.request_stop();
    m_wake.notify_all();
}

bool TMyIMAP::Stopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

void TMyIMAP::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

void TMyIMAP::Execute(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        TImapCommand command;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait returns false once a stop is requested while nothing is queued, which ends
            // the loop.
            if (!m_wake.wait(lock, stop, [&] { return !m_queue.empty(); })) break;
            command = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            CurrentCommand = command.Name;
            // A copy stays in m_current for UpdateData, which reads its Client, and for
            // ToEveryWorker, which reads its MessageFilePath.
            m_current = command;
        }
        // Runs without the lock, so the manager can queue commands and read state meanwhile.
        std::string result = m_impl->Execute(command);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ResultText = result;
        }
        // The take-over on the main thread; the worker waits for it, or for its end.
        auto done = std::make_shared<std::pair<std::mutex, bool>>();
        // Both are shared with the posted task, so they outlive this loop turn when a stop ends
        // the wait before the task runs.
        auto doneSignal = std::make_shared<std::condition_variable_any>();
        std::uint64_t id = m_id;
        m_manager.PostToMain([id, done, doneSignal](TImapManager& manager) {
            manager.UpdateData(id);
            std::lock_guard<std::mutex> lock(done->first);
            done->second = true;
            doneSignal->notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(done->first);
            // The wait keeps the next command from overwriting ResultText and CurrentCommand
            // before UpdateData has read them.
            doneSignal->wait(lock, stop, [&] { return done->second; });
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
    }
    m_impl->client.Logout();  // bounded by MailTimeout
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ResultText = "Stopped";
        // m_stopped is what WmThreadTerminated looks for before it removes the worker.
        m_stopped = true;
        m_busy = false;
    }
    // The main thread then removes and joins this worker; the join returns once this function has
    // ended.
    m_manager.PostToMain([](TImapManager& manager) { manager.WmThreadTerminated(); });
}

TImapManager::TImapManager(std::string dataRoot, TExecutor mainThread, TSink sink)
    : m_guard(std::make_shared<TGuard>()), m_dataRoot(core::AddBackSlash(dataRoot)), m_executor(std::move(mainThread)),
      m_sink(std::move(sink))
{
    // Posted tasks reach the manager only through this pointer, which the destructor clears.
    m_guard->manager = this;
}

TImapManager::~TImapManager()
{
    {
        std::lock_guard<std::mutex> lock(m_guard->mutex);
        // Clearing under the guard's mutex waits for a task already running and turns every later
        // task into nothing.
        m_guard->manager = nullptr;
    }
    // A worker waiting for a take-over that will now never run is freed by its stop request.
    TerminateAllThreads();
}

void TImapManager::PostToMain(std::function<void(TImapManager&)> fn)
{
    std::shared_ptr<TGuard> guard = m_guard;
    // The task holds the guard, not this, so running it after the manager is gone does nothing.
    m_executor([guard, fn = std::move(fn)] {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (guard->manager) fn(*guard->manager);
    });
}

TMyIMAP* TImapManager::Find(std::uint64_t id)
{
    // Linear search; every caller holds m_listLock.
    for (auto& w : m_workers)
        if (w && w->Id() == id) return w.get();
    return nullptr;
}

std::uint64_t TImapManager::GetThreadId(const TConnectVars& v, bool& isNew)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    for (auto& w : m_workers) {
        if (!w) continue;
        std::lock_guard<std::mutex> wl(w->m_mutex);
        // Reuse needs the same account, host, port, user and password, and a worker that is not
        // ending.
        bool same = w->AccountID == v.AccountID && w->Host == v.Host && w->Port == v.Port &&
                    w->UserName == v.UserName && ConstantTimeEqual(w->ImapPass, v.ImapPass) && !w->m_ending;
        if (same) {
            isNew = false;
            return w->Id();
        }
    }
    // The new worker starts its thread at once, under the list lock, with the given connect
    // values.
    std::uint64_t id = g_nextId++;
    m_workers.push_back(std::make_unique<TMyIMAP>(*this, id, v));
    isNew = true;
    return id;
}

std::optional<std::uint64_t> TImapManager::GetThreadIdFromAccountID(const std::string& accountId)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    for (auto& w : m_workers) {
        if (!w) continue;
        std::lock_guard<std::mutex> wl(w->m_mutex);
        // Returns the first worker of the account, even one that is ending.
        if (w->AccountID == accountId) return w->Id();
    }
    return std::nullopt;
}

bool TImapManager::HasWorker(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return Find(id) != nullptr;
}

bool TImapManager::HandOver(std::uint64_t id, TImapCommand command)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    TMyIMAP* w = Find(id);
    // false when no worker has that id, for example after it was removed.
    if (!w) return false;
    w->Enqueue(std::move(command));
    return true;
}

bool TImapManager::IMAPConnect(std::uint64_t id, const TConnectVars& vars, std::weak_ptr<void> client)
{
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        TMyIMAP* w = Find(id);
        if (!w) return false;
        // The new values apply to later logins; the tree is then asked for with the new data
        // folder.
        w->SetConnectVars(vars);
    }
    return IMAPGetTree(id, std::move(client), vars.DataFolder);
}

bool TImapManager::IMAPGetTree(std::uint64_t id, std::weak_ptr<void> client, const std::string& dataFolder)
{
    TImapCommand c;
    c.Name = "GetTree";
    c.DataFolder = dataFolder;
    c.Client = std::move(client);
    return HandOver(id, std::move(c));
}

bool TImapManager::IMAPGetMessages(std::uint64_t id, const std::string& mailbox, std::weak_ptr<void> client)
{
    TImapCommand c;
    c.Name = "GetMessages";
    c.Parameter = mailbox;
    c.Client = std::move(client);
    return HandOver(id, std::move(c));
}

bool TImapManager::IMAPGetMessage(std::uint64_t id, const std::string& message, const std::string& mailbox,
                                  const std::string& path, std::weak_ptr<void> client)
{
    TImapCommand c;
    c.Name = "GetMessage";
    c.Parameter = message;
    c.Mailbox = mailbox;
    c.MessageFilePath = path;
    c.Client = std::move(client);
    return HandOver(id, std::move(c));
}

bool TImapManager::IMAPSetVar(std::uint64_t id, const std::string& action, const std::string& numbers,
                              const std::string& value, const std::string& mailbox, std::weak_ptr<void> client)
{
    TImapCommand c;
    c.Name = "SetIMAPVar";
    c.FlagAction = action;
    c.FlagValue = value;
    c.MessageNumbers = numbers;
    c.Mailbox = mailbox;
    c.Client = std::move(client);
    return HandOver(id, std::move(c));
}

void TImapManager::ToEveryWorker(const std::string& command, const std::string& parameter)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    for (auto& w : m_workers) {
        if (!w) continue;
        TImapCommand c;
        c.Name = command;
        c.Parameter = parameter;
        // A GetMessage sent to all workers writes to the file path of each worker's current or
        // last command.
        if (command == "GetMessage") {
            std::lock_guard<std::mutex> wl(w->m_mutex);
            c.MessageFilePath = w->m_current.MessageFilePath;
        }
        w->Enqueue(std::move(c));
    }
}

void TImapManager::TerminateThread(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    if (TMyIMAP* w = Find(id)) w->RequestEnd();
}

void TImapManager::TerminateAllThreads()
{
    std::vector<std::unique_ptr<TMyIMAP>> ending;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        for (auto& w : m_workers)
            if (w) {
                // Every worker is asked to end before any is joined, so they wind down in
                // parallel.
                w->RequestEnd();
                ending.push_back(std::move(w));
            }
        m_workers.clear();
    }
    ending.clear();  // joins each, outside the lock
}

void TImapManager::TerminateInActive()
{
    platform::TDateTime now = platform::Now();
    std::vector<std::unique_ptr<TMyIMAP>> ending;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Workers moved out leave null slots in m_workers rather than being erased, which is why
        // every loop over the list skips them.
        for (auto it = m_workers.rbegin(); it != m_workers.rend(); ++it) {
            auto& w = *it;
            // whole minutes between the two times at least 1
            if (w && w->Parked() && (now - w->LastActivityTime()) * 24 * 60 >= 1.0 - 1e-9) {
                w->RequestEnd();
                ending.push_back(std::move(w));
            }
        }
    }
    ending.clear();
}

void TImapManager::KeepAlive()
{
    std::lock_guard<std::mutex> lock(m_listLock);
    for (auto& w : m_workers) {
        if (!w || !w->Parked()) continue;
        {
            std::lock_guard<std::mutex> wl(w->m_mutex);
            // Cleared before queuing, so no earlier result is left for the keep-alive.
            w->ResultText.clear();
        }
        TImapCommand c;
        c.Name = "KeepAlive";
        w->Enqueue(std::move(c));
    }
}

int TImapManager::IMAPConnectCount()
{
    std::lock_guard<std::mutex> lock(m_listLock);
    // Counts the non-null slots, so workers that are ending but not yet removed still count.
    return static_cast<int>(
        std::count_if(m_workers.begin(), m_workers.end(), [](const auto& w) { return w != nullptr; }));
}

void TImapManager::WmThreadTerminated()
{
    std::vector<std::unique_ptr<TMyIMAP>> stopped;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Takes only workers whose thread has left its loop; destroying them joins them outside
        // the lock.
        for (auto it = m_workers.rbegin(); it != m_workers.rend(); ++it)
            if (*it && (*it)->Stopped()) stopped.push_back(std::move(*it));
    }
    stopped.clear();
}

void TImapManager::UpdateData(std::uint64_t id)
{
    // Runs on the main thread once for each finished command, posted by the worker, which waits
    // for it.
    TImapReply reply;
    bool send = false, end = false;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        TMyIMAP* w = Find(id);
        // The worker may already be removed; then nothing is reported.
        if (!w) return;
        std::lock_guard<std::mutex> wl(w->m_mutex);
        w->LastActivity = platform::Now();
        // A keep-alive produces no reply. CommandName is cleared only when no other command was
        // queued after it.
        if (w->CurrentCommand == "KeepAlive") {
            w->ResultText.clear();
            if (w->CommandName == "KeepAlive") w->CommandName.clear();
            end = w->KeepAliveFailed;
        } else {
            reply.CommandName = w->CurrentCommand;
            reply.WorkerId = id;
            reply.Mailbox = w->Mailbox;
            reply.TotalMessages = w->TotalMessages;
            reply.StartMessage = w->StartMessage;
            reply.ResultText = w->ResultText;
            reply.Client = w->m_current.Client;
            send = true;
        }
    }
    // TerminateThread takes m_listLock itself, so it runs only after the lock above is released;
    // the sink also runs outside every lock.
    if (end) TerminateThread(id);
    if (send && m_sink) m_sink(reply);
}

}  // namespace mailcollect
