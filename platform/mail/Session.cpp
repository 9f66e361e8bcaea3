#include "platform/mail/Session.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/mail/Stream.h"

namespace mail {

TMailSettings TMailSettings::FromRegistry()
{
    TMailSettings settings;
    std::string timeout = platform::Trim(platform::ReadSetting("MailTimeout", "20"));
    try {
        int seconds = std::stoi(timeout);
        if (seconds > 0 && seconds <= 3600) settings.timeoutSeconds = seconds;
    } catch (const std::exception&) {}
    settings.caFile = platform::Trim(platform::ReadSetting("MailCAFile", ""));
    return settings;
}

void CheckProtocolText(std::string_view what, std::string_view value, size_t maxBytes)
{
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw EMailError(TMailErrorKind::Input, std::string(what) + " holds a line break or NUL");
    if (value.size() > maxBytes) throw EMailError(TMailErrorKind::Input, std::string(what) + " is too long");
}

namespace {

constexpr int kCancelledSocket = -2;

// Puts fd in the slot unless it is marked cancelled; false when it is (the mark stays for good).
bool StoreUnlessCancelled(std::atomic<int>& slot, int fd)
{
    int current = slot.load();
    while (current != kCancelledSocket && !slot.compare_exchange_weak(current, fd)) {}
    return current != kCancelledSocket;
}

}  // namespace

void CancelConnections(std::atomic<int>& slot)
{
    const int fd = slot.exchange(kCancelledSocket);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void PublishSocket(std::atomic<int>* slot, int fd)
{
    if (slot && !StoreUnlessCancelled(*slot, fd)) ::shutdown(fd, SHUT_RDWR);
}

void UnpublishSocket(std::atomic<int>* slot)
{
    if (slot) StoreUnlessCancelled(*slot, -1);
}

void IgnoreSigPipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGPIPE, SIG_IGN);
        // The stream debug of libetpan writes every line, passwords included, into the working folder.
        mailstream_debug = 0;
    });
}

namespace detail {
namespace {

bool IsAddress(const std::string& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A connected blocking socket, or -1 with the reason in error.
int ConnectTcp(const std::string& host, int port, int timeoutSeconds, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return -1;
    }
    error = "cannot connect to " + host + ":" + service;
    int result = -1;
    for (addrinfo* ai = list; ai && result < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int c = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (c != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, timeoutSeconds * 1000);
            if (ready == 1) {
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                c = soError == 0 ? 0 : -1;
                if (soError) error += std::string(": ") + std::strerror(soError);
            } else {
                error += ": timed out";
            }
        } else if (c != 0) {
            error += std::string(": ") + std::strerror(errno);
        }
        if (c == 0) {
            int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            result = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    return result;
}

std::atomic<TStreamFactory> g_streamFactory{nullptr};

// libetpan's readers take a read of nothing (the peer closed the connection) as an empty line and read on: a
// multi-line answer cut off by the end of the connection (LIST, UIDL, CAPA) then loops for ever. The stream's
// driver is wrapped so that the end of the connection reads as the failure it is.
struct TEofDriver {
    mailstream_low_driver driver;  // first: the low stream's driver pointer leads back here
    const mailstream_low_driver* original;
};

ssize_t ReadEndAsError(mailstream_low* low, void* buffer, size_t count)
{
    const auto* wrapped = reinterpret_cast<const TEofDriver*>(low->driver);
    ssize_t n = wrapped->original->mailstream_read(low, buffer, count);
    return n == 0 && count > 0 ? -1 : n;
}

void EndAsError(mailstream* stream)
{
    mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
    if (!low || !low->driver || low->driver->mailstream_read == &ReadEndAsError) return;
    static std::mutex lock;
    static std::list<TEofDriver> drivers;  // one for each driver met; never freed (streams point to them)
    std::lock_guard<std::mutex> hold(lock);
    auto it =
        std::find_if(drivers.begin(), drivers.end(), [&](const TEofDriver& d) { return d.original == low->driver; });
    if (it == drivers.end()) {
        drivers.push_back({*low->driver, low->driver});
        drivers.back().driver.mailstream_read = &ReadEndAsError;
        it = std::prev(drivers.end());
    }
    low->driver = &it->driver;
}

// libetpan's IMAP parser ends the process on some answers that break the protocol's grammar (its error paths free
// lists it never made, and it reads the greeting's strings through a parser context it does not have). The bytes
// of an IMAP connection therefore pass a guard on their way to libetpan that follows the framing it uses (lines
// end at LF; a line ending in a literal "{n}" is followed by n raw bytes, after which the same response goes on)
// and refuses, before libetpan sees them, the shapes that end the process; the read then fails as a broken
// connection does. Only what the protocol forbids is refused (and, in a greeting, the codes that describe a
// selected mailbox or a search); free text after OK/NO/BAD/BYE/PREAUTH may hold anything but NUL and bare line
// ends. A line is held until its end (bounded); literals pass on as counted bytes. A response that goes on after
// a literal is checked a line at a time, with its nesting carried over: libetpan reads and parses each line only
// once it has the line's end, so a line refused at its end never reaches it. Where libetpan cannot parse a line
// that ends in a literal's sign, it never reads the literal; the session is then given up and cut off from its
// stream (CutOffImapStream), so that the literal's unchecked bytes are never read as answers.
class TImapGuard {
public:
    // Appends what may pass to out; false (with the reason) when the server broke the grammar.
    bool Feed(const char* data, size_t size, std::string& out)
    {
        while (size > 0) {
            if (m_literalLeft > 0) {
                size_t n = static_cast<size_t>(std::min<std::uint64_t>(m_literalLeft, size));
                out.append(data, n);
                data += n;
                size -= n;
                m_literalLeft -= n;
                continue;
            }
            const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
            size_t n = lf ? static_cast<size_t>(lf - data) + 1 : size;
            if (m_line.size() + n > kMaxLine) return Fail("a line longer than 64 MiB");
            m_line.append(data, n);
            data += n;
            size -= n;
            if (!lf) continue;
            if (!Line()) return false;
            out += m_line;
            m_line.clear();
        }
        return true;
    }
    const std::string& Reason() const { return m_reason; }

private:
    static constexpr size_t kMaxLine = 64u << 20;
    enum class TKind { Status, Data, Other };

    bool Fail(std::string reason)
    {
        m_reason = std::move(reason);
        return false;
    }

    static bool SameWord(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
               });
    }

    static size_t SkipBlanks(std::string_view text, size_t pos)
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        return pos;
    }

    // From pos (blanks skipped, as libetpan skips them): "*" or "+", else the tag up to the next blank.
    static std::string_view Lead(std::string_view text, size_t& pos)
    {
        size_t start = pos = SkipBlanks(text, pos);
        if (pos < text.size() && (text[pos] == '*' || text[pos] == '+'))
            ++pos;
        else
            while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
        return text.substr(start, pos - start);
    }

    // From pos (blanks skipped): a word of letters and digits.
    static std::string_view Name(std::string_view text, size_t& pos)
    {
        size_t start = pos = SkipBlanks(text, pos);
        while (pos < text.size() && std::isalnum(static_cast<unsigned char>(text[pos]))) ++pos;
        return text.substr(start, pos - start);
    }

    // The n of a literal "{n}" (or "{n+}") that ends body, spaces around its parts allowed as libetpan allows them.
    static std::optional<std::uint64_t> LiteralAtEnd(std::string_view body, bool& malformed)
    {
        malformed = false;
        size_t end = body.find_last_not_of(" \t");
        if (end == std::string_view::npos || body[end] != '}') return std::nullopt;
        size_t open = body.rfind('{', end);
        if (open == std::string_view::npos) return std::nullopt;
        std::string_view inner = body.substr(open + 1, end - open - 1);
        std::uint64_t n = 0;
        size_t digits = 0;
        size_t i = 0;
        while (i < inner.size() && (inner[i] == ' ' || inner[i] == '\t')) ++i;
        for (; i < inner.size() && inner[i] >= '0' && inner[i] <= '9'; ++i, ++digits)
            if ((n = n * 10 + static_cast<unsigned>(inner[i] - '0')) > 0xFFFFFFFFu) malformed = true;
        while (i < inner.size() && (inner[i] == ' ' || inner[i] == '\t' || inner[i] == '+')) ++i;
        if (digits == 0 || i != inner.size()) return std::nullopt;
        return n;
    }

    static bool AtomChar(unsigned char c) { return c > 0x20 && c != 0x7F && !std::strchr("(){%*\"\\]", c); }

    // "PERMANENTFLAGS (" [flag-perm *(SP flag-perm)] ")]" from the code's name on.
    static bool PermanentFlags(std::string_view code)
    {
        size_t i = sizeof "PERMANENTFLAGS" - 1;
        if (code.substr(i, 2) != " (") return false;
        i += 2;
        if (code.substr(i, 2) == ")]") return true;
        while (true) {
            if (code.substr(i, 2) == "\\*") {
                i += 2;
            } else {
                if (i < code.size() && code[i] == '\\') ++i;
                size_t start = i;
                while (i < code.size() && AtomChar(static_cast<unsigned char>(code[i]))) ++i;
                if (i == start) return false;
            }
            if (code.substr(i, 2) == ")]") return true;
            if (i >= code.size() || code[i] != ' ') return false;
            ++i;
        }
    }

    // The untagged data whose grammar is lists, strings and atoms only (a message number leads FETCH and the
    // counts); any other is left as it is.
    static bool DataName(std::string_view word)
    {
        static constexpr std::string_view kNames[] = {"FLAGS",    "LIST",       "LSUB",       "XLIST",     "STATUS",
                                                      "SEARCH",   "ESEARCH",    "CAPABILITY", "ENABLED",   "ID",
                                                      "SORT",     "NAMESPACE",  "QUOTA",      "QUOTAROOT", "ACL",
                                                      "MYRIGHTS", "LISTRIGHTS", "METADATA",   "THREAD",    "VANISHED"};
        if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
        return std::any_of(std::begin(kNames), std::end(kNames), [&](std::string_view n) { return SameWord(word, n); });
    }

    bool Status(std::string_view text)
    {
        if (text.empty() || text[0] != '[') return true;
        std::string_view code = text.substr(SkipBlanks(text, 1));
        size_t end = 0;
        while (end < code.size() && AtomChar(static_cast<unsigned char>(code[end]))) ++end;
        std::string_view name = code.substr(0, end);
        const bool listCode = SameWord(name, "PERMANENTFLAGS") || SameWord(name, "BADCHARSET");
        if (m_greeting && listCode && end < code.size() && code[end] != ']')
            return Fail("a greeting with a mailbox's or a search's list in its response code");
        if (SameWord(name, "PERMANENTFLAGS") && !PermanentFlags(code))
            return Fail("a malformed PERMANENTFLAGS response code");
        return true;
    }

    bool Line()
    {
        if (m_line.size() < 2 || m_line[m_line.size() - 2] != '\r') return Fail("a line that ends without CR LF");
        std::string_view body(m_line.data(), m_line.size() - 2);
        if (body.find('\0') != std::string_view::npos) return Fail("a NUL outside a literal");
        if (!m_continued) {
            m_depth = 0;
            size_t pos = 0;
            std::string_view first = Lead(body, pos);
            size_t afterFirst = pos;
            std::string_view second = Name(body, pos);
            const bool status = (SameWord(second, "OK") || SameWord(second, "NO") || SameWord(second, "BAD") ||
                                 SameWord(second, "BYE") || SameWord(second, "PREAUTH")) &&
                                (pos == body.size() || body[pos] == ' ' || body[pos] == '\t' || body[pos] == '[');
            std::string_view rest = body.substr(SkipBlanks(body, pos));
            if (first == "+") {
                m_kind = TKind::Status;
                rest = body.substr(SkipBlanks(body, afterFirst));
            } else if (status) {
                m_kind = TKind::Status;
            } else if (first == "*" && DataName(second)) {
                m_kind = TKind::Data;
            } else {
                m_kind = TKind::Other;
            }
            if (m_kind == TKind::Status && !Status(rest)) return false;
        }
        bool malformed = false;
        std::optional<std::uint64_t> literal = LiteralAtEnd(body, malformed);
        if (malformed) return Fail("a literal longer than 4 GiB");
        if (m_kind == TKind::Status) {
            // Free text: a literal's sign at its end is text to libetpan; refused, so that both read the same lines.
            if (literal) return Fail("a status response ending in a literal's sign");
        } else if (m_kind == TKind::Data) {
            bool quoted = false;
            for (size_t i = 0; i < body.size(); ++i) {
                const char c = body[i];
                if (quoted) {
                    if (c == '\\')
                        ++i;
                    else if (c == '"')
                        quoted = false;
                } else if (c == '"') {
                    quoted = true;
                } else if (c == '(') {
                    ++m_depth;
                } else if (c == ')' && --m_depth < 0) {
                    return Fail("a ')' that closes no list");
                }
            }
            if (quoted) return Fail("a quoted string that does not close on its line");
            if (!literal && m_depth != 0) return Fail("a list that does not close");
        }
        m_continued = literal.has_value();
        m_literalLeft = literal.value_or(0);
        if (!m_continued) m_greeting = false;
        return true;
    }

    std::string m_line;
    std::uint64_t m_literalLeft = 0;
    bool m_continued = false;  // the line at hand goes on a response after a literal
    bool m_greeting = true;
    TKind m_kind = TKind::Other;
    long m_depth = 0;
    std::string m_reason;
};

// The IMAP stream's own driver: the end of the connection reads as an error, and the server's bytes pass the
// guard. One for each stream, freed with it.
struct TImapDriver {
    mailstream_low_driver driver;  // first: the low stream's driver pointer leads back here
    const mailstream_low_driver* original;
    TImapGuard guard;
    std::string ready;  // checked bytes that libetpan has not read yet, from readyAt on
    size_t readyAt = 0;
    bool failed = false;
};

ssize_t ReadImapGuarded(mailstream_low* low, void* buffer, size_t count)
{
    auto* d = reinterpret_cast<TImapDriver*>(low->driver);
    if (count == 0) return 0;
    while (d->readyAt == d->ready.size()) {
        if (d->failed) return -1;
        d->ready.clear();
        d->readyAt = 0;
        char chunk[16384];
        ssize_t n = d->original->mailstream_read(low, chunk, sizeof chunk);
        if (n <= 0) return -1;
        if (!d->guard.Feed(chunk, static_cast<size_t>(n), d->ready)) {
            // The session sees a broken connection; the log says what the server sent.
            std::fprintf(stderr, "IMAP server broke the protocol (%s); the connection is given up\n",
                         d->guard.Reason().c_str());
            d->failed = true;
        }
    }
    size_t n = std::min(count, d->ready.size() - d->readyAt);
    std::memcpy(buffer, d->ready.data() + d->readyAt, n);
    d->readyAt += n;
    return static_cast<ssize_t>(n);
}

void FreeImapGuarded(mailstream_low* low)
{
    auto* d = reinterpret_cast<TImapDriver*>(low->driver);
    low->driver = const_cast<mailstream_low_driver*>(d->original);
    d->original->mailstream_free(low);
    delete d;
}

}  // namespace

void GuardImapStream(mailstream* stream)
{
    mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
    if (!low || !low->driver || low->driver->mailstream_read == &ReadImapGuarded) return;
    const mailstream_low_driver* original = low->driver;
    if (original->mailstream_read == &ReadEndAsError)
        original = reinterpret_cast<const TEofDriver*>(original)->original;
    auto* d = new TImapDriver{*original, original, {}, {}, 0, false};
    d->driver.mailstream_read = &ReadImapGuarded;
    d->driver.mailstream_free = &FreeImapGuarded;
    low->driver = &d->driver;
}

void CutOffImapStream(mailstream* stream)
{
    mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
    if (!low || !low->driver || low->driver->mailstream_read != &ReadImapGuarded) return;
    auto* d = reinterpret_cast<TImapDriver*>(low->driver);
    d->failed = true;
    d->ready.clear();
    d->readyAt = 0;
    stream->read_buffer_len = 0;  // and what the stream has buffered from earlier reads is dropped
}

void SetStreamFactoryForTesting(TStreamFactory factory) { g_streamFactory = factory; }

bool StreamClosed(mailstream* stream, int waitMs)
{
    mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
    int fd = low ? mailstream_low_get_fd(low) : -1;
    if (fd < 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, waitMs) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void SetServerName(struct mailstream_ssl_context* context, void* host)
{
    const std::string& name = *static_cast<const std::string*>(host);
    if (!IsAddress(name)) mailstream_ssl_set_server_name(context, const_cast<char*>(name.c_str()));
}

mailstream* OpenStream(const TEndpoint& endpoint, const TMailSettings& settings)
{
    IgnoreSigPipe();
    CheckProtocolText("host name", endpoint.host, 255);
    if (endpoint.host.empty() || endpoint.port <= 0 || endpoint.port > 65535)
        throw EMailError(TMailErrorKind::Connect, "no mail server host or port");
    if (TStreamFactory factory = g_streamFactory.load()) {
        if (mailstream* stream = factory(endpoint)) {
            EndAsError(stream);
            return stream;
        }
        throw EMailError(TMailErrorKind::Connect, "cannot connect to " + endpoint.host);
    }
    std::string error;
    int fd = ConnectTcp(endpoint.host, endpoint.port, TimeoutOf(settings), error);
    if (fd < 0) throw EMailError(TMailErrorKind::Connect, error);
    PublishSocket(settings.activeSocket, fd);
    mailstream* stream = nullptr;
    if (endpoint.security == TSecurity::ImplicitTls) {
        std::string host = endpoint.host;
        stream = mailstream_ssl_open_with_callback_timeout(fd, TimeoutOf(settings), SetServerName, &host);
        if (!stream) {
            UnpublishSocket(settings.activeSocket);
            ::close(fd);
            throw EMailError(TMailErrorKind::Tls, "TLS handshake with " + endpoint.host + " failed");
        }
        try {
            VerifyPeer(stream, endpoint.host, settings);
        } catch (...) {
            UnpublishSocket(settings.activeSocket);
            mailstream_close(stream);
            throw;
        }
    } else {
        stream = mailstream_socket_open_timeout(fd, TimeoutOf(settings));
        if (!stream) {
            UnpublishSocket(settings.activeSocket);
            ::close(fd);
            throw EMailError(TMailErrorKind::Connect, "cannot open a stream to " + endpoint.host);
        }
    }
    EndAsError(stream);
    return stream;
}

void VerifyPeer(mailstream* stream, const std::string& host, const TMailSettings& settings)
{
    carray* chain = mailstream_get_certificate_chain(stream);
    if (!chain || carray_count(chain) == 0) {
        if (chain) mailstream_certificate_chain_free(chain);
        throw EMailError(TMailErrorKind::Tls, "the mail server " + host + " sent no certificate");
    }
    std::vector<gnutls_x509_crt_t> certs;
    gnutls_x509_trust_list_t trust = nullptr;
    auto cleanup = [&] {
        for (gnutls_x509_crt_t c : certs) gnutls_x509_crt_deinit(c);
        if (trust) gnutls_x509_trust_list_deinit(trust, 1);
        mailstream_certificate_chain_free(chain);
    };
    std::string failure;
    for (unsigned i = 0; i < carray_count(chain) && failure.empty(); ++i) {
        MMAPString* der = static_cast<MMAPString*>(carray_get(chain, i));
        gnutls_x509_crt_t crt = nullptr;
        if (gnutls_x509_crt_init(&crt) < 0) {
            failure = "out of memory";
            break;
        }
        certs.push_back(crt);
        gnutls_datum_t datum{reinterpret_cast<unsigned char*>(der->str), static_cast<unsigned>(der->len)};
        if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) < 0) failure = "unreadable certificate";
    }
    if (failure.empty() && gnutls_x509_trust_list_init(&trust, 0) < 0) failure = "out of memory";
    if (failure.empty() && gnutls_x509_trust_list_add_system_trust(trust, 0, 0) < 0 && settings.caFile.empty())
        failure = "no system trust store";
    if (failure.empty() && !settings.caFile.empty() &&
        gnutls_x509_trust_list_add_trust_file(trust, settings.caFile.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0)
        failure = "the file of MailCAFile holds no certificate";
    if (failure.empty()) {
        gnutls_typed_vdata_st data[2]{};
        data[0].type = GNUTLS_DT_DNS_HOSTNAME;
        data[0].data = reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str()));
        data[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
        data[1].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
        unsigned status = 0;
        int rc = gnutls_x509_trust_list_verify_crt2(trust, certs.data(), static_cast<unsigned>(certs.size()), data, 2,
                                                    0, &status, nullptr);
        if (rc < 0) {
            failure = gnutls_strerror(rc);
        } else if (status != 0) {
            gnutls_datum_t text{};
            if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
                failure.assign(reinterpret_cast<char*>(text.data), text.size);
                gnutls_free(text.data);
            } else {
                failure = "not trusted";
            }
        }
    }
    cleanup();
    if (!failure.empty())
        throw EMailError(TMailErrorKind::Tls, "the certificate of " + host + " is refused: " + failure);
}

void TProtocolLog::Log(int logType, const char* data, size_t size)
{
    if (!m_sink) return;
    std::string text(data ? data : "", data ? size : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (logType == MAILSTREAM_LOG_TYPE_DATA_SENT || logType == MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE) {
        // "[tag ]COMMAND ..." : the command word is the first or the second word.
        std::string upper = platform::UpperCase(text.substr(0, 40));
        auto word = [&](size_t index) {
            size_t pos = 0;
            for (size_t i = 0; i < index; ++i) {
                pos = upper.find(' ', pos);
                if (pos == std::string::npos) return std::string();
                ++pos;
            }
            size_t end = upper.find(' ', pos);
            return upper.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        };
        static const char* const kCredentialWords[] = {"PASS", "LOGIN", "AUTH", "AUTHENTICATE", "APOP"};
        for (const char* w : kCredentialWords) {
            for (size_t index = 0; index < 2; ++index) {
                if (word(index) == w) {
                    m_secret = true;
                    size_t start = 0;
                    for (size_t i = 0; i < index && start != std::string::npos; ++i) {
                        start = text.find(' ', start);
                        if (start != std::string::npos) ++start;
                    }
                    size_t cut = start == std::string::npos ? std::string::npos : text.find(' ', start);
                    if (cut == std::string::npos) cut = text.size();
                    m_sink("C: " + text.substr(0, cut) + " ***");
                    return;
                }
            }
        }
        // libetpan marks USER private too; anything else private that no rule above named stays hidden.
        bool privateData = logType == MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE && word(0) != "USER";
        if (m_secret || privateData) {
            m_sink("C: ***");
            return;
        }
        m_sink("C: " + text);
    } else if (logType == MAILSTREAM_LOG_TYPE_DATA_RECEIVED) {
        // A continuation ("+ ..." or "334 ...") keeps what follows secret; any other answer ends it.
        bool continuation = text == "+" || text.rfind("+ ", 0) == 0 || text.rfind("334", 0) == 0;
        if (m_secret && !continuation) m_secret = false;
        m_sink("S: " + text);
    }
}

}  // namespace detail
}  // namespace mail
