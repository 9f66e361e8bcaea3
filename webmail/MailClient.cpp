/*
 * A line-based TCP client for a mail service. Each public call opens a connection, waits for the
 * greeting, sends a connect line with the account's fields, runs one or more exchanges and then
 * closes. Lines go out as "command|workerId|field..." ending in CRLF. WaitFor drives asio one
 * handler at a time, feeding received lines to HandleLine until the expected word is seen, the
 * connection closes or the wait runs out. HandleLine leaves the worker id and state, the reply and
 * the paging numbers in members that callers read afterwards. m_expected doubles as the wait
 * state: kFound ends any wait, and every failure leaves the reply "Error".
 */
#include "webmail/MailClient.h"

#include <array>
#include <asio.hpp>
#include <chrono>

#include "core/DataQuery.h"
#include "core/Helpers.h"
#include "core/MailLine.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace webmail {

using asio::ip::tcp;

namespace {

// HandleLine compares the whole first field of a trimmed line with this text, so Open's greeting
// wait ends only on an exact match.
constexpr const char* kGreeting = "Welcome to Fennary Email Service";
constexpr const char* kError = "Error";
constexpr const char* kFound = "found";
// Answers are taken in pieces of at most this many bytes; a longer line arrives as several pieces.
constexpr std::size_t kPiece = 30000;

// The text after the n-th "|" ("" when there are fewer).
std::string AfterBar(const std::string& line, int n)
{
    // Example: for "a|b|c|d", n=3 gives "d", n=0 gives the whole line, and n=4 gives "".
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = line.find('|', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return line.substr(at);
}

}  // namespace

TMailClientSettings TMailClientSettings::FromRegistry()
{
    TMailClientSettings s;
    s.address = platform::ReadSetting("MailServiceAddress", s.address);
    // Port 23 is used when the setting is missing or is not a whole number.
    s.port = core::WholeNumberOr(platform::ReadSetting("MailServicePort", "23"), 23);
    s.waitSeconds = static_cast<int>(platform::ReadCountSetting("MailServiceWait", 60, 3600));
    return s;
}

// Each client has its own io_context. The reading flag keeps at most one read outstanding, and
// received holds bytes that have not yet been split into lines.
struct TfrmClient::TImpl {
    asio::io_context io;
    tcp::socket socket{io};
    std::array<char, 8192> buffer{};
    std::string received;
    bool reading = false;
};

TfrmClient::TfrmClient(TMailClientSettings settings)
    : m_impl(std::make_unique<TImpl>()), m_settings(std::move(settings))
{}

TfrmClient::~TfrmClient() { Close(); }

void TfrmClient::Close()
{
    asio::error_code ignored;
    if (m_impl->socket.is_open()) {
        m_impl->socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_impl->socket.close(ignored);
    }
    // Handlers of the closed socket end with operation_aborted; a fresh loop for the next exchange.
    m_impl->io.restart();
    m_impl->io.poll();
    m_impl->io.restart();
    // Bytes left from the old connection are dropped so they are never parsed as answers to the
    // next one.
    m_impl->received.clear();
    m_impl->reading = false;
}

void TfrmClient::HandleLine(const std::string& raw)
{
    // The line is split on every "|". An empty line still yields one empty field, so fields[0]
    // always exists.
    std::string line = platform::Trim(raw);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    const std::string& word = fields[0];
    // Only these two answers carry the worker id and state. A state of "new" makes the callers ask
    // for the tree first.
    if (word == "connect" || word == "getthreadid") {
        m_workerId = field(1);
        m_workerState = field(2);
    }
    // A SetIMAPVar answer ends the wait whatever word was expected, taking the text after its
    // third "|".
    if (word == "SetIMAPVar") {
        m_reply = AfterBar(line, 3);
        m_expected = kFound;
    }
    // This runs before the branches below set m_reply. WaitFor reads the reply only after
    // HandleLine returns, so it sees the value those branches set.
    if (word == m_expected) m_expected = kFound;
    if (word == "GetTree") {
        // The tree follows the worker id and the mailbox, whose name may hold "<?" itself.
        const std::size_t tree = fields.size() > 3 ? line.size() - AfterBar(line, 3).size() : 0;
        std::size_t at = line.find("<?", tree);
        m_reply = at == std::string::npos ? line : line.substr(at);
    }
    // This is a prefix test, so any word starting with "GetMessages" counts. Field 1 is the total,
    // field 2 the start, and the reply is everything after the fifth "|".
    if (word.rfind("GetMessages", 0) == 0) {
        m_reply = AfterBar(line, 5);
        m_total = core::WholeNumberOr(field(1), 0);
        m_start = core::WholeNumberOr(field(2), 0);
    }
    // An exact match is required, so "GetMessages" does not reach this branch.
    if (word == "GetMessage") m_reply = AfterBar(line, 3);
}

bool TfrmClient::Open(const TMailConnectFields& account)
{
    // Closing first drops any earlier connection and the bytes it left behind.
    Close();
    m_reply.clear();
    m_error.clear();
    m_expected = kGreeting;
    m_workerState.clear();
    m_workerId.clear();
    asio::error_code error;
    tcp::endpoint endpoint;
    // A literal address is used directly; any other text is resolved as a host name and the first
    // result taken.
    asio::ip::address address = asio::ip::make_address(m_settings.address, error);
    if (error) {
        tcp::resolver resolver(m_impl->io);
        auto found = resolver.resolve(m_settings.address, std::to_string(m_settings.port), error);
        if (!error && !found.empty()) endpoint = *found.begin();
    } else {
        endpoint = tcp::endpoint(address, static_cast<unsigned short>(m_settings.port));
    }
    if (!error) {
        bool done = false;
        m_impl->socket.async_connect(endpoint, [&](const asio::error_code& e) {
            error = e;
            done = true;
        });
        // The loop runs for at most waitSeconds. If the connect is still pending, Close inside
        // Open runs the aborted handler while done and error are still in scope.
        m_impl->io.run_for(std::chrono::seconds(m_settings.waitSeconds));
        if (!done) {
            Close();
            error = asio::error::timed_out;
        }
        m_impl->io.restart();
    }
    if (error) {
        m_error = "Connection failed, error #" + std::to_string(error.value());
        // A reply of "Error" with kFound already set makes a later WaitFor return at once.
        m_reply = kError;
        m_expected = kFound;
        Close();
        return false;
    }
    asio::error_code ignored;
    // Disabling Nagle makes each short command line go out immediately instead of waiting to be
    // batched.
    m_impl->socket.set_option(tcp::no_delay(true), ignored);
    if (WaitFor(kGreeting) == kError) return false;
    std::vector<std::string> fields = {account.UserID,   account.AccountID, account.MailType, account.SecureIn,
                                       account.UseTls,   account.Server,    account.Port,     account.UserName,
                                       account.Password, account.WorkFolder};
    // The fields must stay in this order, since the line carries them by position after the worker
    // id.
    return Exchange("connect", "connect", fields);
}

bool TfrmClient::SendCommand(const std::string& command, const std::vector<std::string>& arguments)
{
    // The worker id is always the second field. Before the connect answer it is empty, so the
    // connect line reads "connect||UserID|...".
    std::string line = command + "|" + m_workerId;
    for (const std::string& a : arguments) {
        // One field holding "|" or a line break refuses the whole line, so nothing partial is
        // written.
        if (!core::IsMailLineField(a)) {
            core::LogIgnoredError("TfrmClient", "a field of the " + command +
                                                    " line holds \"|\" or a line break; the line is not sent");
            return false;
        }
        line += "|" + a;
    }
    line += "\r\n";
    asio::error_code error;
    asio::write(m_impl->socket, asio::buffer(line), error);
    // The command is recorded even when the write fails.
    m_sent.push_back(command);
    return !error;
}

std::string TfrmClient::WaitFor(const std::string& expected)
{
    m_expected = expected;
    // The deadline covers the whole wait, not each line.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.waitSeconds);
    TImpl& s = *m_impl;
    for (;;) {
        // The collector may have sent its tree during an earlier wait, such as the greeting or the
        // connect. An XML reply already stored then ends a GetTree wait with no new line.
        if (m_expected == "GetTree" && m_reply.rfind("<?xml", 0) == 0) m_expected = kFound;
        if (m_expected == kFound) return m_reply;
        // Whole lines (or pieces of the greatest length) already received.
        std::size_t end = s.received.find('\n');
        // A newline found beyond kPiece bytes is not used; the first kPiece bytes go out below as
        // a piece instead.
        if (end != std::string::npos && end < kPiece) {
            std::string line = s.received.substr(0, end);
            s.received.erase(0, end + 1);
            // Both "\n" and "\r\n" endings are accepted.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            HandleLine(line);
            continue;
        }
        // Each piece of a long line is handled as if it were a line of its own.
        if (s.received.size() >= kPiece) {
            std::string piece = s.received.substr(0, kPiece);
            s.received.erase(0, kPiece);
            HandleLine(piece);
            continue;
        }
        // The socket is closed either by the read handler after an error or by Close after a
        // timeout; both end the wait with "Error".
        if (!s.socket.is_open()) {
            m_reply = kError;
            m_expected = kFound;
            continue;
        }
        if (!s.reading) {
            s.reading = true;
            s.socket.async_read_some(asio::buffer(s.buffer), [this](const asio::error_code& error, std::size_t n) {
                TImpl& impl = *m_impl;
                impl.reading = false;
                if (error) {
                    // A closed connection: the exchange answers "Error".
                    asio::error_code ignored;
                    impl.socket.close(ignored);
                    return;
                }
                impl.received.append(impl.buffer.data(), n);
            });
        }
        auto now = std::chrono::steady_clock::now();
        // run_one_for returns 0 when no handler ran in time or the loop stopped. The loop is
        // restarted while time remains; past the deadline the wait fails and the connection is
        // closed.
        if (now >= deadline || s.io.run_one_for(deadline - now) == 0) {
            if (std::chrono::steady_clock::now() < deadline)
                s.io.restart();
            else {
                m_reply = kError;
                m_expected = kFound;
                Close();
            }
        }
    }
}

bool TfrmClient::Exchange(const std::string& expected, const std::string& command,
                          const std::vector<std::string>& arguments)
{
    m_expected = expected;
    // A refused or failed send fails the exchange without waiting for an answer.
    if (!SendCommand(command, arguments)) {
        m_reply = kError;
        m_expected = kFound;
        return false;
    }
    return WaitFor(expected) != kError;
}

std::string TfrmClient::GetEMailJSONPage(const TMailConnectFields& account, const std::string& theFolder,
                                         const std::string& pageStart, const std::string& rowsPerPage, int& total,
                                         int& start)
{
    total = 0;
    start = 0;
    if (!Open(account)) return kError;
    // A worker in state "new" must load the tree before it can list messages.
    if (m_workerState == "new" && !Exchange("GetTree", "gettree", {theFolder})) return kError;
    if (!Exchange("GetMessages", "getmessages", {theFolder, pageStart, rowsPerPage})) return kError;
    // total and start stay 0 unless every exchange succeeded. On the failure paths the connection
    // stays open until the next Open or the destructor closes it.
    total = m_total;
    start = m_start;
    Close();
    return m_reply;
}

std::string TfrmClient::GetMyEmailFoldersFinalIMAP(const TMailConnectFields& account)
{
    if (!Open(account)) return kError;
    // The collector refreshes the tree after every connect and sends its answer by itself.
    if (WaitFor("GetTree") == kError) return kError;
    Close();
    return m_reply;
}

std::string TfrmClient::GetEMailMessage(const TMailConnectFields& account, const std::string& message,
                                        const std::string& filePath, const std::string& mailbox)
{
    if (!Open(account)) return kError;
    if (m_workerState == "new" &&
        (!Exchange("GetTree", "gettree", {mailbox}) || !Exchange("GetMessages", "getmessages", {mailbox})))
        return kError;
    if (!Exchange("GetMessage", "getmessage", {message, filePath, mailbox})) return kError;
    Close();
    return m_reply;
}

std::string TfrmClient::SetIMAPVar(const TMailConnectFields& account, const std::string& action,
                                   const std::string& info, const std::string& keys, const std::string& mailbox)
{
    // The account is copied so the caller's fields are untouched, and the mail type is forced to
    // IMAP.
    TMailConnectFields fields = account;
    fields.MailType = "IMAP";
    if (!Open(fields)) return kError;
    if (!Exchange("imapsetvar", "imapsetvar",
                  {account.UserID, m_workerId, action, info, platform::ReplaceAll(keys, "|", ":"), mailbox}))
        return kError;
    Close();
    return m_reply;
}

}  // namespace webmail
