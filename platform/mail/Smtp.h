#pragma once
// An SMTP client session (libetpan): connect (plain, implicit TLS, or STARTTLS), EHLO, AUTH, MAIL, one RCPT per
// recipient, DATA, QUIT. A TLS peer is verified before anything else is sent over the connection, so no credential
// and no message reaches a server that is not trusted for its host. Every connect, read and write is bounded by the
// settings' timeout; after a stream error the session counts as disconnected (EMailError Stream).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/Session.h"

namespace mail {

enum class TSmtpAuth {
    Default,  // the strongest mechanism the server offers (DIGEST-MD5, CRAM-MD5, PLAIN, LOGIN)
    Login,    // SASL LOGIN, whatever the server lists
};

class TSmtpClient {
public:
    explicit TSmtpClient(TMailSettings settings = TMailSettings::FromRegistry(), TMailLog log = {});
    ~TSmtpClient();  // closes without QUIT
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    // Connects, reads the greeting and says EHLO (HELO when the server knows no EHLO). With StartTls the server
    // must offer STARTTLS: otherwise EMailError(Tls) and the connection is closed with nothing else sent; after
    // the handshake the peer is verified and EHLO is said again. Throws EMailError.
    void Connect(const TEndpoint& endpoint);
    bool Connected() const;
    bool Encrypted() const;
    // An extension of the last EHLO answer ("STARTTLS", "AUTH", "SIZE", "8BITMIME", "PIPELINING", "DSN").
    bool Offers(std::string_view extension) const;

    // AUTH. User name and password are checked before anything is sent (no CR, LF, NUL; every line of the
    // exchange within 512 bytes). A refusal is EMailError(Login).
    void Login(const std::string& user, const std::string& password, TSmtpAuth method = TSmtpAuth::Default);

    // MAIL FROM, one RCPT per recipient, DATA with the message (CRLF lines; dot-stuffed here). Every address is
    // checked before the first command (at most 254 bytes, no control characters, no angle brackets); a refused
    // command is EMailError(Protocol) with the server's answer, and the transaction is reset.
    void Send(const std::string& from, const std::vector<std::string>& recipients, std::string_view message);

    // QUIT and close; never throws.
    void Quit();
    void Disconnect();

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// Throws EMailError(Input) naming `what` when the address is empty, longer than 254 bytes, or holds a control
// character or an angle bracket (it would leave the <...> of MAIL or RCPT).
void CheckMailAddress(std::string_view what, std::string_view address);

}  // namespace mail
