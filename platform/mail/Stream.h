#pragma once
// Inside the mail folder only: opening a libetpan stream with a bounded connect, TLS with SNI and a verified
// peer, and the redacting protocol logger.
#include <libetpan/libetpan.h>

#include <string>

#include "platform/mail/Session.h"

namespace mail::detail {

// A TCP connection to the endpoint within the timeout, wrapped as a stream (plain, or TLS for ImplicitTls, whose
// peer is verified before this returns). Throws EMailError(Connect or Tls).
mailstream* OpenStream(const TEndpoint& endpoint, const TMailSettings& settings);

// Makes the server's bytes of an IMAP stream (from OpenStream) pass a guard before libetpan reads them: an answer
// whose shape would end the process inside libetpan's parser fails the read, as a broken connection does.
void GuardImapStream(mailstream* stream);

// After this, reads of a guarded IMAP stream fail at once. Called before the session is freed: libetpan logs out
// as it frees a session and would otherwise read on past an answer it could not parse, taking the raw bytes of a
// literal it never reached for answers of their own.
void CutOffImapStream(mailstream* stream);

// Tests and fuzz targets only: while a factory is set, OpenStream (after its checks of the endpoint) answers the
// stream the factory makes instead of connecting; a null stream fails as a refused connection. nullptr restores
// the connection.
using TStreamFactory = mailstream* (*)(const TEndpoint& endpoint);
void SetStreamFactoryForTesting(TStreamFactory factory);

// The peer's chain of a TLS stream checked against the system store (and the settings' CA file) and host.
// Throws EMailError(Tls).
void VerifyPeer(mailstream* stream, const std::string& host, const TMailSettings& settings);

// True when the peer has closed the connection (or the stream has none), waiting up to waitMs for the close to
// arrive: a server that answers an error and hangs up (dovecot's kick) leaves a session that only looks alive.
bool StreamClosed(mailstream* stream, int waitMs);

// The callback that sends the host name (SNI) when it is a name, not an address.
void SetServerName(struct mailstream_ssl_context* context, void* host);

// Turns libetpan's log calls into lines for a TMailLog. Anything sent from a credential command (PASS, LOGIN,
// AUTH, AUTHENTICATE) up to the server's next final answer is written "***".
class TProtocolLog {
public:
    explicit TProtocolLog(TMailLog sink) : m_sink(std::move(sink)) {}
    void Log(int logType, const char* data, size_t size);
    bool Active() const { return static_cast<bool>(m_sink); }

private:
    TMailLog m_sink;
    bool m_secret = false;
};

// Seconds as libetpan takes them.
inline time_t TimeoutOf(const TMailSettings& settings)
{
    return settings.timeoutSeconds > 0 ? settings.timeoutSeconds : 20;
}

}  // namespace mail::detail
