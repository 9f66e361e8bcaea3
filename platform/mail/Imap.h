#pragma once
// An IMAP client session (libetpan): connect (plain or implicit TLS with a verified peer), CAPABILITY, LOGIN,
// LIST, SELECT, CHECK, FETCH of envelopes, whole messages, STORE, COPY, MOVE, EXPUNGE, NOOP, LOGOUT. Mailbox names
// are UTF-8 here and modified UTF-7 on the wire. Every read and write is bounded by the settings' timeout; after a
// stream or parse error the session counts as disconnected (EMailError Stream): log in again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/mail/Mime.h"
#include "platform/mail/Session.h"

struct mailimap_search_key;

namespace mail {

struct TImapSelection {
    std::uint32_t exists = 0;
    std::uint32_t uidValidity = 0;
};

struct TImapEnvelope {
    std::uint32_t number = 0;  // sequence number
    std::uint32_t uid = 0;
    std::string subject;                              // decoded
    std::optional<platform::TDateTime> date;          // local time, from the Date header
    std::optional<platform::TDateTime> internalDate;  // local time the server took the message in
    std::vector<TMailAddress> from, to;
    std::vector<std::string> flags;  // system flags as "\Seen", ...
};

enum class TImapFlagChange { Add, Remove };

// A message's Message-ID, Date, From and Subject header values as written (unfolded and trimmed; "" when it has
// none) and its size, by UID.
struct TImapMessageIdentity {
    std::uint32_t uid = 0;
    std::string messageId, date, from, subject;
    std::uint64_t size = 0;
    // The same message by all that is read of it (UID aside).
    bool SameMessage(const TImapMessageIdentity& other) const
    {
        return size == other.size && messageId == other.messageId && date == other.date && from == other.from &&
               subject == other.subject;
    }
};

// A mailbox's UIDNEXT and UIDVALIDITY (STATUS), zeros when the server gives none.
struct TImapStatus {
    std::uint32_t uidNext = 0;
    std::uint32_t uidValidity = 0;
};

class TImapClient {
public:
    explicit TImapClient(TMailSettings settings = TMailSettings::FromRegistry(), TMailLog log = {});
    ~TImapClient();  // closes without LOGOUT
    TImapClient(const TImapClient&) = delete;
    TImapClient& operator=(const TImapClient&) = delete;

    // Connects, reads the capabilities and logs in. Throws EMailError.
    void Connect(const TEndpoint& endpoint, const std::string& user, const std::string& password);
    bool Connected() const;
    bool HasCapability(const std::string& name) const;  // e.g. "MOVE", "UIDPLUS", "X-GM-EXT-1"

    std::vector<std::string> ListMailboxes();  // every mailbox, in the server's order
    TImapSelection Select(const std::string& mailbox);
    TImapSelection Examine(const std::string& mailbox);  // selected read-only
    const std::string& SelectedMailbox() const;          // "" when none
    // The selected mailbox as the server last told it (its EXISTS and EXPUNGE news included); zeros when none.
    TImapSelection Selection() const;
    void Check();
    // Envelopes, flags and UIDs of the sequence numbers first..last (with X-GM-MSGID when withGmailId).
    std::vector<TImapEnvelope> FetchEnvelopes(std::uint32_t first, std::uint32_t last, bool withGmailId = false);
    // The whole message (RFC822, which marks it seen).
    std::string FetchMessage(std::uint32_t id, bool byUid);
    // UIDs of the given sequence numbers (or the UIDs that still exist, byUid).
    std::vector<std::uint32_t> Uids(const std::vector<std::uint32_t>& ids, bool byUid);
    // Message-ID, Date, From, Subject and RFC822.SIZE of the UIDs of the selected mailbox (the message stays unseen).
    std::vector<TImapMessageIdentity> Identities(const std::vector<std::uint32_t>& uids);
    // UIDs of the selected mailbox whose messages are of exactly that size (UID SEARCH LARGER and SMALLER).
    std::vector<std::uint32_t> SearchSize(std::uint64_t size);
    // STATUS of a mailbox other than the selected one.
    TImapStatus Status(const std::string& mailbox);
    // UIDs of the selected mailbox whose header field holds the text (UID SEARCH HEADER).
    std::vector<std::uint32_t> SearchHeader(const std::string& field, const std::string& text);
    void Store(const std::vector<std::uint32_t>& ids, bool byUid, TImapFlagChange change,
               const std::vector<std::string>& flags);
    void Copy(const std::vector<std::uint32_t>& ids, bool byUid, const std::string& mailbox);
    void UidMove(const std::vector<std::uint32_t>& uids, const std::string& mailbox);
    void UidExpunge(const std::vector<std::uint32_t>& uids);
    void Expunge();
    void Noop();
    void Logout();  // LOGOUT and close; never throws
    void Disconnect();

private:
    std::vector<std::uint32_t> UidSearch(mailimap_search_key* key);  // takes the key

    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

}  // namespace mail
