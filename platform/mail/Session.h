#pragma once
// What every mail protocol client of this folder shares: the error type, the settings that bound a connection,
// the checks on caller text before it reaches a protocol command, and the caller's log sink.
//
// Settings (registry stand-in, Control key): MailTimeout (seconds for each connect, read and write; default 20)
// and MailCAFile (a PEM file of extra trust anchors beside the system store).
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mail {

enum class TMailErrorKind {
    Input,     // caller text refused before anything was sent (CR, LF, NUL, too long)
    Connect,   // no connection (refused, unreachable, timed out)
    Tls,       // handshake failed or the peer's certificate is not trusted for the host
    Login,     // the server refused the credentials
    Stream,    // the connection broke or timed out during a command: log out and reconnect
    Protocol,  // the server answered a command with an error
};

class EMailError : public std::runtime_error {
public:
    EMailError(TMailErrorKind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    TMailErrorKind Kind() const { return m_kind; }

private:
    TMailErrorKind m_kind;
};

enum class TSecurity { Plain, ImplicitTls, StartTls };

struct TEndpoint {
    std::string host;
    int port = 0;
    TSecurity security = TSecurity::Plain;
};

struct TMailSettings {
    int timeoutSeconds = 20;
    std::string caFile;  // empty: the system store alone
    // When set, the socket of the open connection is published here (-1 when none), so that a signal handler can
    // shut it down (shutdown(2) is async-signal-safe) and a blocked read ends at once. CancelConnections marks the
    // slot for good: a connection published after the mark is shut down as it is published.
    std::atomic<int>* activeSocket = nullptr;
    // MailTimeout and MailCAFile from the registry stand-in.
    static TMailSettings FromRegistry();
};

// Receives one protocol line at a time, sent ("C: ") or received ("S: "), with credentials already replaced by
// "***".
using TMailLog = std::function<void(const std::string& line)>;

// Throws EMailError(Input) naming `what` (never the value) when value holds CR, LF or NUL or is longer than
// maxBytes.
void CheckProtocolText(std::string_view what, std::string_view value, size_t maxBytes = 998);

// Called by every client before it opens a connection: a peer that closes must not end the process.
void IgnoreSigPipe();

// Marks slot cancelled and shuts down the connection published in it (async-signal-safe): a connection made
// meanwhile, not yet published, is shut down by PublishSocket, so its first read fails instead of waiting for the
// server.
void CancelConnections(std::atomic<int>& slot);
// Publishes fd in slot (none: nothing to do); a cancelled slot shuts fd down instead.
void PublishSocket(std::atomic<int>* slot, int fd);
// Takes the published socket back; a cancelled slot stays cancelled.
void UnpublishSocket(std::atomic<int>* slot);

}  // namespace mail
