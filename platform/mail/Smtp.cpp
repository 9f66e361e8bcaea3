/*
 * Sends mail over SMTP through libetpan: caller text is checked first, then `Connect` opens a
 * stream through the `detail` helpers, reads the greeting and sends EHLO (HELO as fallback). When
 * the endpoint asks for STARTTLS, `Connect` also upgrades the connection and verifies the peer.
 * `Login` and `Send` then run commands on that session, and `Quit` or `Disconnect` ends it.
 * `TImpl` owns the libetpan session, the protocol log and the `encrypted` and `sendingData` flags.
 * Its `Close` is the single teardown that every failure path, the destructor and `Quit` share.
 */
#include "platform/mail/Smtp.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/Strings.h"
#include "platform/mail/Stream.h"

namespace mail {
namespace {

// A command line, CRLF included, is at most 512 bytes; libetpan cuts a longer one without its line end and then
// waits for an answer that never comes.
constexpr size_t kMaxLine = 512;
// Cap on an address's length. `CheckProtocolText` applies it along with its refusal of CR, LF and
// NUL.
constexpr size_t kMaxAddress = 254;

// Length of padded base64 output. For example, 10 bytes become (10+2)/3*4 = 16 characters.
size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Turns libetpan result codes into short text. The two authentication-failure codes share one
// message, and any code not listed falls through to `mailsmtp_strerror`.
std::string SmtpText(int code)
{
    switch (code) {
    case MAILSMTP_ERROR_STREAM: return "connection lost or timed out";
    case MAILSMTP_ERROR_SERVICE_NOT_AVAILABLE: return "service not available";
    case MAILSMTP_ERROR_AUTH_NOT_SUPPORTED: return "the server offers no usable AUTH mechanism";
    case MAILSMTP_ERROR_AUTH_LOGIN:
    case MAILSMTP_ERROR_AUTH_AUTHENTICATION_FAILED: return "authentication failed";
    case MAILSMTP_ERROR_AUTH_REQUIRED: return "authentication required";
    case MAILSMTP_ERROR_AUTH_ENCRYPTION_REQUIRED: return "encryption required";
    case MAILSMTP_ERROR_STARTTLS_NOT_SUPPORTED: return "STARTTLS not offered";
    case MAILSMTP_ERROR_SSL: return "TLS failure";
    case MAILSMTP_ERROR_MEMORY: return "out of memory";
    default: return mailsmtp_strerror(code);
    }
}

// A TLS failure counts as a broken connection, so `Check` closes the session for either code.
bool StreamError(int rc) { return rc == MAILSMTP_ERROR_STREAM || rc == MAILSMTP_ERROR_SSL; }

}  // namespace

// Adds three refusals to `CheckProtocolText`: an empty address, any control byte or DEL, and angle
// brackets.
void CheckMailAddress(std::string_view what, std::string_view address)
{
    CheckProtocolText(what, address, kMaxAddress);
    if (address.empty()) throw EMailError(TMailErrorKind::Input, std::string(what) + " is empty");
    for (char c : address) {
        // The cast keeps bytes of 0x80 and above from turning negative, so UTF-8 addresses pass.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '<' || c == '>')
            throw EMailError(TMailErrorKind::Input, std::string(what) + " holds a character no address may hold");
    }
}

// `encrypted` is true for implicit TLS from the start, and for STARTTLS only after the peer is
// verified. `sendingData` is true only while the message body is being written.
struct TSmtpClient::TImpl {
    TMailSettings settings;
    detail::TProtocolLog log;
    mailsmtp* smtp = nullptr;
    std::string host;
    bool encrypted = false;
    bool sendingData = false;

    TImpl(TMailSettings s, TMailLog sink) : settings(std::move(s)), log(std::move(sink)) {}

    // libetpan calls this with the `TImpl` as context. `Connect` registers it only when the sink
    // is active.
    static void Logger(mailsmtp*, int logType, const char* data, size_t size, void* context)
    {
        auto* self = static_cast<TImpl*>(context);
        // The message itself is not a protocol line: Send logs its size instead.
        if (self->sendingData &&
            (logType == MAILSTREAM_LOG_TYPE_DATA_SENT || logType == MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE))
            return;
        self->log.Log(logType, data, size);
    }

    // Closes without QUIT (mailsmtp_free would send one).
    void Close()
    {
        // The socket is unpublished first, so a later cancel cannot shut down a descriptor that
        // has already been closed. The stream is closed here and detached, so `mailsmtp_free`
        // finds none. A second call finds `smtp` null and only resets the flags.
        UnpublishSocket(settings.activeSocket);
        if (smtp) {
            if (smtp->stream) mailstream_close(smtp->stream);
            smtp->stream = nullptr;
            mailsmtp_free(smtp);
        }
        smtp = nullptr;
        encrypted = false;
        sendingData = false;
    }

    // A missing session throws the `Stream` kind, so callers treat it like a lost connection and
    // reconnect.
    mailsmtp* Session()
    {
        if (!smtp || !smtp->stream) throw EMailError(TMailErrorKind::Stream, "not connected to the SMTP server");
        return smtp;
    }

    // Folds a multi-line reply onto one line and puts the code in front, as in "550 mailbox
    // unavailable".
    std::string ServerText() const
    {
        std::string text = smtp && smtp->response ? platform::Trim(smtp->response) : std::string();
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        if (smtp && smtp->response_code > 0) text = std::to_string(smtp->response_code) + " " + text;
        return text;
    }

    // Throws for a failed command; a stream failure (or a server that hung up) also closes the session.
    void Check(int rc, const std::string& what, TMailErrorKind kind = TMailErrorKind::Protocol)
    {
        if (rc == MAILSMTP_NO_ERROR) return;
        // Besides libetpan's stream codes, the stream itself is probed: a server that answered and
        // then hung up also counts as a lost connection.
        if (StreamError(rc) || !smtp || detail::StreamClosed(smtp->stream, 20)) {
            Close();
            throw EMailError(TMailErrorKind::Stream, what + ": " + SmtpText(rc));
        }
        // The server's own reply is preferred to the libetpan text when there is one.
        std::string text = ServerText();
        throw EMailError(kind, what + ": " + (text.empty() ? SmtpText(rc) : text));
    }

    void Hello()
    {
        // Any EHLO failure other than a broken stream falls back to HELO. A stream failure goes to
        // `Check`, which closes and throws.
        int rc = mailesmtp_ehlo(Session());
        if (rc == MAILSMTP_NO_ERROR) return;
        if (StreamError(rc)) Check(rc, "EHLO");
        Check(mailsmtp_helo(Session()), "HELO");
    }
};

TSmtpClient::TSmtpClient(TMailSettings settings, TMailLog log)
    : m_impl(std::make_unique<TImpl>(std::move(settings), std::move(log)))
{}

TSmtpClient::~TSmtpClient() { m_impl->Close(); }

void TSmtpClient::Connect(const TEndpoint& endpoint)
{
    // Any earlier session is dropped, so `Connect` also serves to reconnect.
    m_impl->Close();
    TEndpoint first = endpoint;
    // A STARTTLS endpoint is opened in plain text and upgraded after the first EHLO.
    if (first.security == TSecurity::StartTls) first.security = TSecurity::Plain;
    mailstream* stream = detail::OpenStream(first, m_impl->settings);
    // The session does not own the stream yet, so on failure the stream is closed here.
    m_impl->smtp = mailsmtp_new(0, nullptr);
    if (!m_impl->smtp) {
        mailstream_close(stream);
        m_impl->Close();
        throw EMailError(TMailErrorKind::Connect, "out of memory");
    }
    m_impl->host = endpoint.host;
    m_impl->encrypted = endpoint.security == TSecurity::ImplicitTls;
    mailsmtp_set_timeout(m_impl->smtp, detail::TimeoutOf(m_impl->settings));
    // No logger is installed when the sink is inactive.
    if (m_impl->log.Active()) mailsmtp_set_logger(m_impl->smtp, &TImpl::Logger, m_impl.get());
    int rc = mailsmtp_connect(m_impl->smtp, stream);  // the session owns the stream from here, or has closed it
    if (rc != MAILSMTP_NO_ERROR) {
        std::string text = m_impl->ServerText();
        m_impl->Close();
        throw EMailError(TMailErrorKind::Connect,
                         "no SMTP greeting from " + endpoint.host + ": " + (text.empty() ? SmtpText(rc) : text));
    }
    m_impl->Hello();
    if (endpoint.security != TSecurity::StartTls) return;
    // An endpoint that asks for STARTTLS is never left in plain text: a server that does not offer
    // it ends the session.
    if (!(m_impl->smtp->esmtp & MAILSMTP_ESMTP_STARTTLS)) {
        m_impl->Close();
        throw EMailError(TMailErrorKind::Tls, "the SMTP server " + endpoint.host + " does not offer STARTTLS");
    }
    rc = mailsmtp_socket_starttls_with_callback(m_impl->smtp, detail::SetServerName, &m_impl->host);
    if (rc != MAILSMTP_NO_ERROR) {
        // After a TLS failure the last reply predates the handshake, so only the libetpan text is
        // reported.
        std::string text = rc == MAILSMTP_ERROR_SSL ? std::string() : m_impl->ServerText();
        m_impl->Close();
        throw EMailError(TMailErrorKind::Tls,
                         "STARTTLS with " + endpoint.host + " failed: " + (text.empty() ? SmtpText(rc) : text));
    }
    // A failed verification closes the session before rethrowing, so no unverified connection
    // stays open.
    try {
        detail::VerifyPeer(m_impl->smtp->stream, endpoint.host, m_impl->settings);
    } catch (...) {
        m_impl->Close();
        throw;
    }
    m_impl->encrypted = true;
    m_impl->Hello();  // the extensions offered before the handshake count for nothing
}

bool TSmtpClient::Connected() const { return m_impl->smtp && m_impl->smtp->stream; }

bool TSmtpClient::Encrypted() const { return Connected() && m_impl->encrypted; }

bool TSmtpClient::Offers(std::string_view extension) const
{
    if (!Connected()) return false;
    const int esmtp = m_impl->smtp->esmtp;
    // `AUTH` is judged by the mechanism bits alone, without the flag that only marks the list as
    // parsed.
    if (platform::SameText(std::string(extension), "AUTH")) return (m_impl->smtp->auth & ~MAILSMTP_AUTH_CHECKED) != 0;
    static const struct {
        const char* name;
        int flag;
    } kFlags[] = {{"STARTTLS", MAILSMTP_ESMTP_STARTTLS}, {"SIZE", MAILSMTP_ESMTP_SIZE},
                  {"8BITMIME", MAILSMTP_ESMTP_8BITMIME}, {"PIPELINING", MAILSMTP_ESMTP_PIPELINING},
                  {"DSN", MAILSMTP_ESMTP_DSN},           {"EXPN", MAILSMTP_ESMTP_EXPN}};
    // Names match regardless of case, and an unlisted name gives false.
    for (const auto& f : kFlags)
        if (platform::SameText(std::string(extension), f.name)) return (esmtp & f.flag) != 0;
    return false;
}

void TSmtpClient::Login(const std::string& user, const std::string& password, TSmtpAuth method)
{
    CheckProtocolText("user name", user, kMaxLine);
    CheckProtocolText("password", password, kMaxLine);
    // The longest line any mechanism here sends is PLAIN's: "AUTH PLAIN " and base64 of user NUL user NUL
    // password; LOGIN sends user and password on lines of their own.
    const size_t plain = std::strlen("AUTH PLAIN ") + Base64Length(2 * user.size() + password.size() + 2) + 2;
    const size_t login = Base64Length(std::max(user.size(), password.size())) + 2;
    // `Default` is measured by the PLAIN line and `Login` by the longer of its two lines.
    if ((method == TSmtpAuth::Default ? plain : login) > kMaxLine)
        throw EMailError(TMailErrorKind::Input, "user name and password are too long for an AUTH line");
    mailsmtp* smtp = m_impl->Session();
    int rc = MAILSMTP_NO_ERROR;
    if (method == TSmtpAuth::Login) {
        char hostName[256] = "localhost";
        // Passing size minus one leaves the zero-filled last byte, so a truncated name still ends
        // in NUL.
        if (::gethostname(hostName, sizeof hostName - 1) != 0) std::strcpy(hostName, "localhost");
        rc = mailesmtp_auth_sasl(smtp, "LOGIN", hostName, nullptr, nullptr, user.c_str(), user.c_str(),
                                 password.c_str(), nullptr);
    } else {
        rc = mailsmtp_auth(smtp, user.c_str(), password.c_str());
    }
    if (rc == MAILSMTP_NO_ERROR) return;
    // Stream failures go through `Check`, which closes the session and throws `Stream`. A refusal
    // throws `Login` and keeps the session open.
    if (StreamError(rc) || detail::StreamClosed(smtp->stream, 20)) m_impl->Check(rc, "AUTH");
    std::string text = m_impl->ServerText();
    throw EMailError(TMailErrorKind::Login,
                     "SMTP login refused: " + SmtpText(rc) + (text.empty() ? "" : " (" + text + ")"));
}

void TSmtpClient::Send(const std::string& from, const std::vector<std::string>& recipients, std::string_view message)
{
    // Every input is checked before any command is sent.
    CheckMailAddress("sender address", from);
    if (recipients.empty()) throw EMailError(TMailErrorKind::Input, "no recipient");
    for (const std::string& to : recipients) CheckMailAddress("recipient address", to);
    if (message.find('\0') != std::string_view::npos)
        throw EMailError(TMailErrorKind::Input, "the message holds a NUL byte");
    mailsmtp* smtp = m_impl->Session();
    // libetpan ends the data with CRLF "." CRLF itself: one line end of the message's own goes.
    if (message.size() >= 2 && message.substr(message.size() - 2) == "\r\n") message.remove_suffix(2);
    try {
        m_impl->Check(mailesmtp_mail_size(smtp, from.c_str(), 0, nullptr, message.size()), "MAIL FROM");
        for (const std::string& to : recipients) m_impl->Check(mailsmtp_rcpt(smtp, to.c_str()), "RCPT TO " + to);
        m_impl->Check(mailsmtp_data(smtp), "DATA");
        if (m_impl->log.Active()) {
            std::string line = "<message of " + std::to_string(message.size()) + " bytes>";
            m_impl->log.Log(MAILSTREAM_LOG_TYPE_DATA_SENT, line.data(), line.size());
        }
        // Set only around the body write, so `Logger` drops body lines. The catch clears it too.
        m_impl->sendingData = true;
        int rc = mailsmtp_data_message(smtp, message.data(), message.size());
        m_impl->sendingData = false;
        m_impl->Check(rc, "end of DATA");
    } catch (const EMailError& e) {
        m_impl->sendingData = false;
        // After a refused command, RSET clears the transaction so the session can send again. A
        // `Stream` error has already closed the session.
        if (e.Kind() != TMailErrorKind::Stream && Connected()) mailsmtp_reset(smtp);
        throw;
    }
}

void TSmtpClient::Quit()
{
    // `Close` runs afterwards in every case, so `Quit` also works on a dead connection.
    if (Connected()) {
        // mailsmtp_quit sends QUIT and closes without waiting for the answer.
        mailsmtp_quit(m_impl->smtp);
    }
    m_impl->Close();
}

// Ends the session without sending QUIT.
void TSmtpClient::Disconnect() { m_impl->Close(); }

}  // namespace mail
