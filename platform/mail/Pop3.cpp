#include "platform/mail/Pop3.h"

#include "platform/mail/Stream.h"

#include "platform/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mail {
namespace {

// The most messages a LIST answer may name: past it the answer is not a maildrop's.
constexpr size_t kMaxListed = 10'000'000;

// The most room made ahead for a message by the size its LIST line gave; a longer message grows as it arrives.
constexpr std::size_t kReserveLimit = 16u << 20;

// "USER x" / "PASS x" / "DELE n" with CRLF must fit the 512 bytes of a POP3 command line: libetpan cuts a longer
// one without its line end and then waits for an answer that never comes.
constexpr size_t kMaxArgument = 512 - 7;

std::string Pop3Text(int code)
{
    switch (code) {
    case MAILPOP3_ERROR_BAD_STATE: return "bad state";
    case MAILPOP3_ERROR_UNAUTHORIZED: return "not authorized";
    case MAILPOP3_ERROR_STREAM: return "connection lost or timed out";
    case MAILPOP3_ERROR_DENIED: return "denied";
    case MAILPOP3_ERROR_BAD_USER: return "user name refused";
    case MAILPOP3_ERROR_BAD_PASSWORD: return "password refused";
    case MAILPOP3_ERROR_CANT_LIST: return "cannot list";
    case MAILPOP3_ERROR_CAPA_NOT_SUPPORTED: return "refused";  // libetpan's code for a STAT answered -ERR
    case MAILPOP3_ERROR_NO_SUCH_MESSAGE: return "no such message";
    case MAILPOP3_ERROR_MEMORY: return "out of memory";
    case MAILPOP3_ERROR_CONNECTION_REFUSED: return "connection refused";
    case MAILPOP3_ERROR_SSL: return "TLS failure";
    default: return "error " + std::to_string(code);
    }
}

}  // namespace

struct TPop3Client::TImpl {
    TMailSettings settings;
    detail::TProtocolLog log;
    mailpop3* pop3 = nullptr;
    bool loggedIn = false;
    std::optional<bool> pipelining;        // CAPA listed PIPELINING; asked at the first message asked ahead
    std::deque<unsigned> ahead;            // the messages whose RETR is sent and whose answer is not read yet, in order
    std::map<unsigned, std::string> kept;  // messages whose answers ahead were read before another command

    TImpl(TMailSettings s, TMailLog sink) : settings(std::move(s)), log(std::move(sink)) {}

    static void Logger(mailpop3*, int logType, const char* data, size_t size, void* context)
    {
        static_cast<TImpl*>(context)->log.Log(logType, data, size);
    }

    void Close()
    {
        UnpublishSocket(settings.activeSocket);
        if (pop3) mailpop3_free(pop3);  // closes the stream without a QUIT
        pop3 = nullptr;
        loggedIn = false;
        pipelining.reset();
        ahead.clear();
        kept.clear();
    }

    mailpop3* Session()
    {
        if (!pop3 || !loggedIn) throw EMailError(TMailErrorKind::Stream, "not connected to the POP3 server");
        return pop3;
    }

    // Throws for a failed command; a stream failure also closes the session.
    void Check(int rc, const char* what)
    {
        if (rc == MAILPOP3_NO_ERROR) return;
        TMailErrorKind kind = TMailErrorKind::Protocol;
        if (rc == MAILPOP3_ERROR_STREAM || rc == MAILPOP3_ERROR_SSL || detail::StreamClosed(pop3->pop3_stream, 20)) {
            kind = TMailErrorKind::Stream;
            Close();
        }
        throw EMailError(kind, std::string(what) + ": " + Pop3Text(rc));
    }

    // A command of ours on the session's stream; its lines read one at a time (without the line end; nullptr when
    // the connection failed).
    void Send(std::string_view command, const char* what)
    {
        mailstream* stream = pop3->pop3_stream;
        mailstream_set_privacy(stream, 1);
        if (mailstream_write(stream, command.data(), command.size()) != static_cast<ssize_t>(command.size()) ||
            mailstream_flush(stream) != 0)
            Check(MAILPOP3_ERROR_STREAM, what);
    }
    const char* ReadLine(MMAPString* line) { return mailstream_read_line_remove_eol(pop3->pop3_stream, line); }

    // LIST and UIDL, read here, not by libetpan: its readers took a message number of 0, one past the end or a gap
    // in the numbers as a place in their table and wrote or read outside it, or left a place unset that was freed
    // later (a hostile server ended the process). The first LIST of a session numbers the messages 1 to their
    // count, each once; an answer that does not is unreadable, and the session closes, leaving no table for
    // libetpan to read the answer again in its own way. The table is libetpan's own, as its LIST makes it.
    void ListIfNeeded()
    {
        mailpop3* session = Session();
        if (session->pop3_msg_tab) return;
        std::unique_ptr<MMAPString, void (*)(MMAPString*)> buffer(mmap_string_new(""), mmap_string_free);
        if (!buffer) Check(MAILPOP3_ERROR_MEMORY, "LIST");
        Send("LIST\r\n", "LIST");
        const char* status = ReadLine(buffer.get());
        if (!status) Check(MAILPOP3_ERROR_STREAM, "LIST");
        if (std::strncmp(status, "+OK", 3) != 0) Check(MAILPOP3_ERROR_CANT_LIST, "LIST");
        std::vector<std::pair<unsigned long, std::uint32_t>> listed;
        bool readable = true;
        for (;;) {
            const char* text = ReadLine(buffer.get());
            if (!text) Check(MAILPOP3_ERROR_STREAM, "LIST");
            if (mailstream_is_end_multiline(text)) break;
            unsigned long number = 0, size = 0;
            const char* rest = nullptr;
            if (!MessageLine(text, number, rest)) continue;
            Number(rest, size, rest);
            listed.emplace_back(number, static_cast<std::uint32_t>(size));
            readable = readable && listed.size() <= kMaxListed;
        }
        std::vector<bool> seen(readable ? listed.size() : 0, false);
        for (const auto& [number, size] : listed) {
            if (!readable || number < 1 || number > listed.size() || seen[number - 1]) {
                readable = false;
                break;
            }
            seen[number - 1] = true;
        }
        if (!readable) {
            Close();
            throw EMailError(TMailErrorKind::Stream, "LIST: the server's message numbers are not 1 to their count");
        }
        carray* table = carray_new(listed.empty() ? 1 : static_cast<unsigned>(listed.size()));
        if (!table || carray_set_size(table, static_cast<unsigned>(listed.size())) != 0) {
            if (table) carray_free(table);
            Close();
            throw EMailError(TMailErrorKind::Stream, "LIST: out of memory");
        }
        for (unsigned i = 0; i < listed.size(); ++i) carray_set(table, i, nullptr);
        for (const auto& [number, size] : listed) {
            auto* info = static_cast<mailpop3_msg_info*>(std::calloc(1, sizeof(mailpop3_msg_info)));
            if (!info) {
                for (unsigned i = 0; i < listed.size(); ++i) std::free(carray_get(table, i));
                carray_free(table);
                Close();
                throw EMailError(TMailErrorKind::Stream, "LIST: out of memory");
            }
            info->msg_index = static_cast<unsigned>(number);
            info->msg_size = size;
            carray_set(table, static_cast<unsigned>(number - 1), info);
        }
        session->pop3_msg_tab = table;
        session->pop3_deleted_count = 0;

        // UIDL: an unknown number is passed over; a server without UIDL leaves the identities empty.
        Send("UIDL\r\n", "UIDL");
        status = ReadLine(buffer.get());
        if (!status) Check(MAILPOP3_ERROR_STREAM, "UIDL");
        if (std::strncmp(status, "+OK", 3) != 0) return;
        for (;;) {
            const char* text = ReadLine(buffer.get());
            if (!text) Check(MAILPOP3_ERROR_STREAM, "UIDL");
            if (mailstream_is_end_multiline(text)) break;
            unsigned long number = 0;
            const char* rest = nullptr;
            if (!MessageLine(text, number, rest)) continue;
            if (number < 1 || number > carray_count(table)) continue;
            auto* info = static_cast<mailpop3_msg_info*>(carray_get(table, static_cast<unsigned>(number - 1)));
            char* uidl = strdup(rest);
            if (!info || !uidl) {
                std::free(uidl);
                continue;
            }
            std::free(info->msg_uidl);
            info->msg_uidl = uidl;
        }
    }

    // The answer to a RETR sent for the message of `info`, read here, not by libetpan: its reader appends each line
    // as a C string, so a line holding a NUL byte lost the rest of the line. Lines keep their bytes and their own
    // line ends; a leading "." of a line is removed.
    std::string ReadMessage(const mailpop3_msg_info& info)
    {
        mailstream* stream = Session()->pop3_stream;
        std::unique_ptr<MMAPString, void (*)(MMAPString*)> line(mmap_string_new(""), mmap_string_free);
        if (!line) Check(MAILPOP3_ERROR_MEMORY, "RETR");
        auto next = [&] {
            mmap_string_truncate(line.get(), 0);
            if (!mailstream_read_line(stream, line.get())) Check(MAILPOP3_ERROR_STREAM, "RETR");
            return std::string_view(line->str, line->len);
        };
        const std::string_view status = next();
        if (status.rfind("+OK", 0) != 0) Check(MAILPOP3_ERROR_NO_SUCH_MESSAGE, "RETR");
        std::string message;
        // The size the server gave in LIST is only a hint: a hostile one (up to 4 GiB) must not decide the memory
        // taken.
        message.reserve(std::min<std::size_t>(info.msg_size, kReserveLimit));
        for (;;) {
            std::string_view text = next();
            if (text == ".\r\n" || text == ".\n") return message;
            if (text.empty() || text.back() != '\n') Check(MAILPOP3_ERROR_STREAM, "RETR");
            if (text.front() == '.') text.remove_prefix(1);
            message.append(text);
        }
    }

    // The message of the list entry `number` (1 to the count), nullptr when there is none.
    mailpop3_msg_info* Info(unsigned number)
    {
        mailpop3_msg_info* info = nullptr;
        if (mailpop3_get_msg_info(Session(), number, &info) != MAILPOP3_NO_ERROR) return nullptr;
        return info;
    }

    // Before any other command: the answers to the RETRs sent ahead are read and their messages kept for
    // Retrieve. A refusal of one is not kept: Retrieve asks again and hears it itself. A broken stream throws.
    void Settle()
    {
        while (!ahead.empty()) {
            const unsigned number = ahead.front();
            ahead.pop_front();
            mailpop3_msg_info none{};
            const mailpop3_msg_info* info = Info(number);
            try {
                kept[number] = ReadMessage(info ? *info : none);
            } catch (const EMailError& e) {
                if (e.Kind() == TMailErrorKind::Stream) throw;
            }
        }
    }

    // Whether the server takes commands ahead of their answers (RFC 2449): CAPA, asked once per session. A server
    // that refuses CAPA does not.
    bool Pipelining()
    {
        if (pipelining) return *pipelining;
        std::unique_ptr<MMAPString, void (*)(MMAPString*)> buffer(mmap_string_new(""), mmap_string_free);
        if (!buffer) Check(MAILPOP3_ERROR_MEMORY, "CAPA");
        Send("CAPA\r\n", "CAPA");
        const char* status = ReadLine(buffer.get());
        if (!status) Check(MAILPOP3_ERROR_STREAM, "CAPA");
        bool listed = false;
        if (std::strncmp(status, "+OK", 3) == 0) {
            for (;;) {
                const char* text = ReadLine(buffer.get());
                if (!text) Check(MAILPOP3_ERROR_STREAM, "CAPA");
                if (mailstream_is_end_multiline(text)) break;
                const std::string_view name(text, std::strcspn(text, " \t"));
                listed = listed || platform::SameText(name, "PIPELINING");
            }
        }
        pipelining = listed;
        return listed;
    }

    // A line of a LIST or UIDL answer: a message number, blanks, then rest (its size or identity). false for any
    // other line.
    static bool MessageLine(const char* text, unsigned long& number, const char*& rest)
    {
        if (!Number(text, number, rest) || (*rest != ' ' && *rest != '\t')) return false;
        while (*rest == ' ' || *rest == '\t') ++rest;
        return true;
    }

    // The decimal digits at text (at least one, without a sign) as a number (kept from growing past the greatest
    // count); rest is where they end.
    static bool Number(const char* text, unsigned long& value, const char*& rest)
    {
        value = 0;
        rest = text;
        while (*rest >= '0' && *rest <= '9') {
            if (value < 0xFFFFFFFFul) value = value * 10 + static_cast<unsigned long>(*rest - '0');
            ++rest;
        }
        if (value > 0xFFFFFFFFul) value = 0xFFFFFFFFul;
        return rest != text;
    }
};

TPop3Client::TPop3Client(TMailSettings settings, TMailLog log)
    : m_impl(std::make_unique<TImpl>(std::move(settings), std::move(log)))
{}

TPop3Client::~TPop3Client() { m_impl->Close(); }

void TPop3Client::Connect(const TEndpoint& endpoint, const std::string& user, const std::string& password)
{
    CheckProtocolText("user name", user, kMaxArgument);
    CheckProtocolText("password", password, kMaxArgument);
    if (endpoint.security == TSecurity::StartTls)
        throw EMailError(TMailErrorKind::Input, "POP3 STLS is not offered by this client");
    m_impl->Close();
    mailstream* stream = detail::OpenStream(endpoint, m_impl->settings);
    m_impl->pop3 = mailpop3_new(0, nullptr);
    if (!m_impl->pop3) {
        m_impl->Close();
        mailstream_close(stream);
        throw EMailError(TMailErrorKind::Connect, "out of memory");
    }
    mailpop3_set_timeout(m_impl->pop3, detail::TimeoutOf(m_impl->settings));
    if (m_impl->log.Active()) mailpop3_set_logger(m_impl->pop3, &TImpl::Logger, m_impl.get());
    int rc = mailpop3_connect(m_impl->pop3, stream);  // the session owns the stream from here
    if (rc != MAILPOP3_NO_ERROR) {
        m_impl->Close();
        throw EMailError(TMailErrorKind::Connect, "no POP3 greeting from " + endpoint.host + ": " + Pop3Text(rc));
    }
    rc = mailpop3_user(m_impl->pop3, user.c_str());
    if (rc == MAILPOP3_NO_ERROR) rc = mailpop3_pass(m_impl->pop3, password.c_str());
    if (rc != MAILPOP3_NO_ERROR) {
        m_impl->Close();
        throw EMailError(rc == MAILPOP3_ERROR_STREAM ? TMailErrorKind::Stream : TMailErrorKind::Login,
                         "POP3 login refused: " + Pop3Text(rc));
    }
    m_impl->loggedIn = true;
}

bool TPop3Client::Connected() const { return m_impl->pop3 && m_impl->loggedIn; }

TPop3Stat TPop3Client::Stat()
{
    m_impl->Settle();
    mailpop3_stat_response* response = nullptr;
    m_impl->Check(mailpop3_stat(m_impl->Session(), &response), "STAT");
    TPop3Stat result{static_cast<int>(response->msgs_count), static_cast<std::int64_t>(response->msgs_size)};
    mailpop3_stat_resp_free(response);
    return result;
}

std::vector<TPop3MessageInfo> TPop3Client::List()
{
    m_impl->ListIfNeeded();
    carray* table = nullptr;
    m_impl->Check(mailpop3_list(m_impl->Session(), &table), "LIST");
    std::vector<TPop3MessageInfo> result;
    for (unsigned i = 0; table && i < carray_count(table); ++i) {
        auto* info = static_cast<mailpop3_msg_info*>(carray_get(table, i));
        if (!info || info->msg_deleted) continue;
        result.push_back({info->msg_index, info->msg_size, info->msg_uidl ? info->msg_uidl : ""});
    }
    return result;  // the table belongs to the session
}

std::string TPop3Client::Retrieve(unsigned number)
{
    m_impl->ListIfNeeded();
    mailpop3* session = m_impl->Session();
    mailpop3_msg_info* info = nullptr;
    m_impl->Check(mailpop3_get_msg_info(session, number, &info), "RETR");
    if (!info || info->msg_deleted) m_impl->Check(MAILPOP3_ERROR_NO_SUCH_MESSAGE, "RETR");
    if (!m_impl->ahead.empty() && m_impl->ahead.front() == number) {
        m_impl->ahead.pop_front();
        return m_impl->ReadMessage(*info);
    }
    auto kept = m_impl->kept.find(number);
    if (kept == m_impl->kept.end()) {
        m_impl->Settle();  // it may be among those ahead
        kept = m_impl->kept.find(number);
    }
    if (kept != m_impl->kept.end()) {
        std::string message = std::move(kept->second);
        m_impl->kept.erase(kept);
        return message;
    }
    m_impl->Send("RETR " + std::to_string(number) + "\r\n", "RETR");
    return m_impl->ReadMessage(*info);
}

void TPop3Client::RetrieveAhead(const std::vector<unsigned>& numbers)
{
    m_impl->ListIfNeeded();
    const std::deque<unsigned>& ahead = m_impl->ahead;
    const size_t taken = ahead.size() + m_impl->kept.size();
    const size_t room = taken < kMaxAhead ? kMaxAhead - taken : 0;
    if (room == 0 || room < (kMaxAhead + 1) / 2) return;  // asked in groups: one write for several
    std::vector<unsigned> asked;
    for (unsigned number : numbers) {
        if (asked.size() == room) break;
        if (m_impl->kept.count(number) || std::find(ahead.begin(), ahead.end(), number) != ahead.end() ||
            std::find(asked.begin(), asked.end(), number) != asked.end())
            continue;
        const mailpop3_msg_info* info = m_impl->Info(number);
        if (info && !info->msg_deleted) asked.push_back(number);
    }
    if (asked.empty() || !m_impl->Pipelining()) return;
    std::string commands;
    for (unsigned number : asked) commands += "RETR " + std::to_string(number) + "\r\n";
    m_impl->Send(commands, "RETR");
    m_impl->ahead.insert(m_impl->ahead.end(), asked.begin(), asked.end());
}

void TPop3Client::Delete(unsigned number)
{
    m_impl->ListIfNeeded();
    m_impl->Settle();
    m_impl->Check(mailpop3_dele(m_impl->Session(), number), "DELE");
}

void TPop3Client::Reset()
{
    m_impl->Settle();
    m_impl->Check(mailpop3_rset(m_impl->Session()), "RSET");
}

void TPop3Client::Quit()
{
    if (m_impl->pop3 && m_impl->loggedIn) {
        try {
            m_impl->Settle();  // QUIT's answer comes after those ahead
        } catch (const EMailError&) {
            // the stream broke: closed below without QUIT
        }
        if (m_impl->pop3) mailpop3_quit(m_impl->pop3);
    }
    m_impl->Close();
}

void TPop3Client::Disconnect() { m_impl->Close(); }

}  // namespace mail
