#include "mailcollect/LineServer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <deque>
#include <future>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/Helpers.h"
#include "core/MailLine.h"
#include "mailcollect/ImapWorkers.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"

namespace mailcollect {

using asio::ip::tcp;

namespace {

constexpr const char* kBanner = "Welcome to Fennary Email Service\r\n";
constexpr const char* kTooBusy = "Sorry, too many clients\r\n";
// Socket threads left without a client that stay for the next connections; any more end.
constexpr std::size_t kSpareThreads = 2;

// A failure while serving a line: logged as a client exception, and the connection closes.
class EClientError : public std::runtime_error {
public:
    EClientError(std::string className, const std::string& message)
        : std::runtime_error(message), m_class(std::move(className))
    {}
    const std::string& ClassName() const { return m_class; }

private:
    std::string m_class;
};

bool TryWhole(const std::string& text, int& value)
{
    try {
        value = core::StrToInt(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A whole number as the line protocol's numeric fields hold it.
int WholeNumber(const std::string& text)
{
    int value = 0;
    if (!TryWhole(text, value)) throw EClientError("EConvertError", "'" + text + "' is not a valid integer value");
    return value;
}

std::string TimeText(platform::TDateTime t) { return platform::FormatDateTime("ddddd tt", t); }

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

int ClientsPerThreadOf(const std::string& text)
{
    int n = 0;
    return TryWhole(text, n) && n >= 1 ? n : 1;
}

// A socket thread: its own event loop, serving up to the clients-per-thread number of connections. Its clients
// hold it (their sockets belong to its loop), so it outlives every one of them.
struct TSocketThread {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    long tid = -1;
    int clients = 0;  // guarded by the server's client lock

    TSocketThread()
    {
        auto started = std::make_shared<std::promise<long>>();
        std::future<long> id = started->get_future();
        thread = std::thread([this, started] {
            started->set_value(ThreadId());
            io.run();
        });
        tid = id.get();
    }
    ~TSocketThread() { Stop(); }
    void Stop()
    {
        work.reset();
        io.stop();
        Join();
    }
    // A thread that has no client left: its loop ends once what is queued on it (the closes of its last
    // connections) has run; whatever is posted to it afterwards runs here, on the joining thread.
    void Retire()
    {
        work.reset();
        Join();
        io.restart();
        while (io.poll() > 0) {}
    }

private:
    void Join()
    {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the last hold on a thread went inside it: it ends by itself
        else
            thread.join();
    }
};

// One accepted connection.
struct TMyClient : std::enable_shared_from_this<TMyClient> {
    TMyClient(TLineServer::TImpl& server, std::shared_ptr<TSocketThread> thread, tcp::socket socket)
        : server(server), threadHold(std::move(thread)), thread(*threadHold), socket(std::move(socket))
    {}

    TLineServer::TImpl& server;
    std::shared_ptr<TSocketThread> threadHold;  // before the socket: the loop goes after it
    TSocketThread& thread;
    tcp::socket socket;
    std::string ReceivedLine;
    platform::TDateTime ConnectTime = 0;
    std::string peerAddress, localAddress;
    int peerPort = 0, localPort = 0;

    // Only the socket thread touches these.
    std::string pending;
    std::array<char, 4096> buffer{};
    std::deque<std::string> out;
    bool writing = false, closeAfterWrite = false, closed = false;
    std::set<std::uint64_t> workers;  // the workers this connection has connected to

    void Start();
    void Read();
    void Received(std::size_t n);
    void Send(std::string text);
    void Flush();
    void CloseAfterWrite();
    void Close(const asio::error_code& error);
    void ProcessData(const std::string& line);
};

struct TLineServer::TImpl {
    TImapManager& manager;
    TLineServerEvents events;
    asio::io_context listenIo;
    tcp::acceptor acceptor{listenIo};
    std::thread listenThread;
    mutable std::mutex clientLock;                  // clients, socket threads and their counts
    std::list<std::shared_ptr<TMyClient>> clients;  // the last connected first
    std::vector<std::shared_ptr<TSocketThread>> threads;
    int clientsPerThread = 1;
    // The connections served at once and the socket threads serving them (the settings MailServiceMaxClients and
    // MailServiceMaxThreads): a connection past the first limit hears the too-busy line and is closed, and past the
    // second the least busy thread takes one more.
    std::size_t maxClients = platform::ReadCountSetting("MailServiceMaxClients", 128, 100000);
    std::size_t maxThreads = platform::ReadCountSetting("MailServiceMaxThreads", 16, 1024);
    int port = 0;
    bool stopping = false;

    TImpl(TImapManager& m, TLineServerEvents e) : manager(m), events(std::move(e)) {}

    void Display(const std::string& line) const
    {
        if (events.Log) events.Log(line);
    }

    // A socket thread with room for one more client (its count already raised): one with room, else a new one
    // while there are fewer than the limit, else the least busy. Called with the client lock held.
    std::shared_ptr<TSocketThread> ReserveThread()
    {
        std::shared_ptr<TSocketThread> chosen;
        for (auto& t : threads)
            if (t->clients < clientsPerThread) {
                chosen = t;
                break;
            }
        if (!chosen && threads.size() < maxThreads) {
            threads.push_back(std::make_shared<TSocketThread>());
            chosen = threads.back();
        }
        if (!chosen)
            chosen = *std::min_element(threads.begin(), threads.end(),
                                       [](const auto& a, const auto& b) { return a->clients < b->clients; });
        ++chosen->clients;
        return chosen;
    }

    // The too-busy line to a connection past the limit, and the close. The line fits any fresh socket's buffer.
    void Refuse(tcp::socket& accepted)
    {
        asio::error_code ignored;
        const tcp::endpoint remote = accepted.remote_endpoint(ignored);
        accepted.non_blocking(true, ignored);
        accepted.write_some(asio::buffer(std::string_view(kTooBusy)), ignored);
        accepted.shutdown(tcp::socket::shutdown_both, ignored);
        accepted.close(ignored);
        Display("Client refused: too many clients. Remote: " + remote.address().to_string() + "/" +
                std::to_string(remote.port()));
    }

    void Accept()
    {
        acceptor.async_accept([this](const asio::error_code& error, tcp::socket accepted) {
            if (error) {
                if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
                // WSocketThrdServer1BgException: the listener stays open.
                Display("Server exception occured: ESocketException: " + error.message());
                Accept();
                return;
            }
            std::shared_ptr<TSocketThread> threadHold;
            {
                std::lock_guard<std::mutex> lock(clientLock);
                if (stopping) return;
                // The connection moves to a socket thread with room for it, unless there are clients enough.
                if (clients.size() < maxClients) threadHold = ReserveThread();
            }
            if (!threadHold) {
                Refuse(accepted);
                Accept();
                return;
            }
            TSocketThread& thread = *threadHold;
            asio::error_code moved;
            tcp::socket socket(thread.io);
            tcp::endpoint own = accepted.local_endpoint(moved);
            socket.assign(own.protocol(), accepted.release(moved), moved);
            auto client = std::make_shared<TMyClient>(*this, std::move(threadHold), std::move(socket));
            // WSocketThrdServer1ClientCreate
            client->ConnectTime = platform::Now();
            asio::error_code ignored;
            tcp::endpoint remote = client->socket.remote_endpoint(ignored),
                          local = client->socket.local_endpoint(ignored);
            client->peerAddress = remote.address().to_string();
            client->peerPort = remote.port();
            client->localAddress = local.address().to_string();
            client->localPort = local.port();
            client->socket.set_option(tcp::no_delay(true), ignored);
            int count = 0, threadCount = 0;
            {
                std::lock_guard<std::mutex> lock(clientLock);
                clients.push_front(client);
                count = static_cast<int>(clients.size());
                threadCount = static_cast<int>(threads.size());
            }
            // WSocketThrdServer1ClientConnect
            Display("Client connected. Remote: " + client->peerAddress + "/" + std::to_string(client->peerPort) +
                    " Local: " + client->localAddress + "/" + std::to_string(client->localPort) + " ThrdID : $" +
                    std::to_string(thread.tid) + " ThrdCnt: #" + std::to_string(threadCount) + "\r\nThere is now " +
                    std::to_string(count) + " clients connected.");
            if (events.ClientsChanged) events.ClientsChanged(count);
            asio::post(thread.io, [client] { client->Start(); });
            Accept();
        });
    }

    // WSocketThrdServer1ClientDisconnect: the client leaves the list (and with it every binding of a worker to it).
    // A socket thread left without clients ends when there are spare ones enough.
    void Disconnected(TMyClient& client, const asio::error_code& error)
    {
        int count = 0, threadCount = 0;
        {
            std::lock_guard<std::mutex> lock(clientLock);
            clients.remove_if([&](const auto& c) { return c.get() == &client; });
            --client.thread.clients;
            count = static_cast<int>(clients.size());
            if (client.thread.clients == 0 && !stopping) {
                const auto idle =
                    std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t->clients == 0; });
                const auto own = std::find(threads.begin(), threads.end(), client.threadHold);
                if (static_cast<std::size_t>(idle) > kSpareThreads && own != threads.end()) {
                    // Ended from the listening thread: a thread cannot wait for itself.
                    asio::post(listenIo, [retired = *own] { retired->Retire(); });
                    threads.erase(own);
                }
            }
            threadCount = static_cast<int>(threads.size());
        }
        Display("Client disconnecting: " + client.peerAddress + "   " +
                "Duration: " + platform::FormatDateTime("hh:nn:ss", platform::Now() - client.ConnectTime) + " Error: " +
                std::to_string(error.value()) + " ThrdID: $" + std::to_string(client.thread.tid) + " ThrdCnt: #" +
                std::to_string(threadCount) + "\r\nThere is now " + std::to_string(count) + " clients connected.");
        if (events.ClientsChanged) events.ClientsChanged(count);
    }

    std::string Who() const
    {
        std::lock_guard<std::mutex> lock(clientLock);
        std::string text = "There are " + std::to_string(clients.size()) + " connected users:\r\n";
        for (const auto& c : clients)
            text += c->peerAddress + ":" + std::to_string(c->peerPort) + " " + TimeText(c->ConnectTime) + "\r\n";
        return text;
    }
};

void TMyClient::Start()
{
    Send(kBanner);
    Read();
}

void TMyClient::Read()
{
    auto self = shared_from_this();
    socket.async_read_some(asio::buffer(buffer), [self](const asio::error_code& error, std::size_t n) {
        if (self->closed) return;
        if (error) {
            // The client closing its end after its exchange is the clean way to leave, not an error.
            self->Close(error == asio::error::eof ? asio::error_code() : error);
            return;
        }
        self->Received(n);
        if (!self->closed && !self->closeAfterWrite) self->Read();
    });
}

// ClientDataAvailable: lines end at LF (a CR before it is dropped); a backspace removes the character before it.
void TMyClient::Received(std::size_t n)
{
    for (std::size_t i = 0; i < n && !closed && !closeAfterWrite; ++i) {
        char c = buffer[i];
        if (c == '\b') {
            if (!pending.empty()) pending.pop_back();
            continue;
        }
        if (c != '\n') {
            pending.push_back(c);
            if (pending.size() > core::kMailLineLimit + (c == '\r' ? 1 : 0)) {
                // ClientLineLimitExceeded
                server.Display("Line limit exceeded from " + peerAddress + ". Closing.");
                pending.clear();
                Close({});
                return;
            }
            continue;
        }
        std::string line;
        line.swap(pending);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        ReceivedLine = line;
        server.Display("Received from " + peerAddress + ": '" + core::MailLineForLog(line) + "'");
        try {
            ProcessData(line);
        } catch (const EClientError& e) {
            // ClientBgException
            server.Display("Client exception occured: " + e.ClassName() + ": " + e.what());
            CloseAfterWrite();
        } catch (const std::exception& e) {
            server.Display(std::string("Client exception occured: Exception: ") + e.what());
            CloseAfterWrite();
        }
    }
}

void TMyClient::Send(std::string text)
{
    if (closed || closeAfterWrite) return;
    out.push_back(std::move(text));
    Flush();
}

void TMyClient::Flush()
{
    if (writing || closed) return;
    if (out.empty()) {
        if (closeAfterWrite) Close({});
        return;
    }
    writing = true;
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(out.front()), [self](const asio::error_code& error, std::size_t) {
        self->writing = false;
        if (self->closed) return;
        if (error) {
            self->Close(error);
            return;
        }
        self->out.pop_front();
        self->Flush();
    });
}

void TMyClient::CloseAfterWrite()
{
    if (closed) return;
    closeAfterWrite = true;
    Flush();
}

void TMyClient::Close(const asio::error_code& error)
{
    if (closed) return;
    closed = true;
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    out.clear();
    server.Disconnected(*this, error);
}

void TMyClient::ProcessData(const std::string& line)
{
    if (line.empty()) throw EClientError("EStringListError", "List index out of bounds (0)");
    std::vector<std::string> fields = core::SplitMailLine(line);
    auto need = [&](std::size_t index) {
        if (fields.size() <= index)
            throw EClientError("EStringListError", "List index out of bounds (" + std::to_string(index) + ")");
    };
    auto field = [&](std::size_t index) { return index < fields.size() ? fields[index] : std::string(); };
    std::weak_ptr<void> me = std::static_pointer_cast<void>(shared_from_this());
    // A worker this connection has connected to, by field 1; anything else is unknown.
    auto worker = [&]() -> std::uint64_t {
        need(1);
        int id = WholeNumber(field(1));
        if (id <= 0 || !workers.count(static_cast<std::uint64_t>(id)) ||
            !server.manager.HasWorker(static_cast<std::uint64_t>(id)))
            throw EClientError("EMailLineError", "No IMAP connection with id " + field(1));
        return static_cast<std::uint64_t>(id);
    };
    auto handed = [&](bool ok) {
        if (!ok) throw EClientError("EMailLineError", "No IMAP connection with id " + field(1));
    };

    switch (core::ClassifyMailLine(line)) {
    case core::TMailLineCommand::Connect: {
        need(9);
        TConnectVars vars;
        vars.AccountID = field(3);
        vars.MailType = field(4);
        vars.Host = field(7);
        vars.UserName = field(9);
        vars.ImapPass = field(10);
        vars.DataFolder = field(11);
        TryWhole(field(5), vars.UseSSL);
        TryWhole(field(6), vars.UseTLS);
        TryWhole(field(8), vars.Port);
        bool isNew = false;
        std::uint64_t id = server.manager.GetThreadId(vars, isNew);
        Send(core::MailConnectReply(id, isNew));
        // The reply has gone; a line short of fields or with a field that is no number stops here.
        need(11);
        vars.UseSSL = WholeNumber(field(5));
        vars.UseTLS = WholeNumber(field(6));
        vars.Port = WholeNumber(field(8));
        workers.insert(id);
        handed(server.manager.IMAPConnect(id, vars, me));
        break;
    }
    case core::TMailLineCommand::GetTree: handed(server.manager.IMAPGetTree(worker(), me)); break;
    case core::TMailLineCommand::GetMessages: handed(server.manager.IMAPGetMessages(worker(), field(2), me)); break;
    case core::TMailLineCommand::GetThreadId:
        need(3);
        Send(core::MailThreadIdReply(server.manager.GetThreadIdFromAccountID(field(3))));
        break;
    case core::TMailLineCommand::GetMessage: {
        std::uint64_t id = worker();
        // Fields: 2 the message (key or number), 3 the file to write, 4 the mailbox it belongs to.
        handed(server.manager.IMAPGetMessage(id, field(2), field(4), field(3), me));
        break;
    }
    case core::TMailLineCommand::ImapSetVar: {
        std::uint64_t id = worker();
        // Fields: 4 action, 5 value, 6 the messages joined by ":", 7 the mailbox they belong to.
        handed(server.manager.IMAPSetVar(id, field(4), field(6), field(5), field(7), me));
        break;
    }
    case core::TMailLineCommand::Disconnect: break;
    case core::TMailLineCommand::Help: Send(core::MailHelpReply()); break;
    case core::TMailLineCommand::Exit: CloseAfterWrite(); break;
    case core::TMailLineCommand::Time: Send(TimeText(platform::Now()) + "\r\n"); break;
    case core::TMailLineCommand::Who: Send(server.Who()); break;
    case core::TMailLineCommand::ThreadException:
        // WSocketThrdServer1ThreadException: the test exception of the serving socket thread is only logged.
        server.Display("Test exception raised in socket thread " + std::to_string(thread.tid));
        break;
    case core::TMailLineCommand::Unknown: Send(core::MailUnknownReply(line)); break;
    }
}

TLineServer::TLineServer(TImapManager& manager, TLineServerEvents events)
    : m_impl(std::make_shared<TImpl>(manager, std::move(events)))
{}

TLineServer::~TLineServer()
{
    TImpl& s = *m_impl;
    asio::error_code ignored;
    asio::post(s.listenIo, [&s] {
        asio::error_code e;
        s.acceptor.close(e);
    });
    s.listenIo.stop();
    if (s.listenThread.joinable()) s.listenThread.join();
    s.acceptor.close(ignored);
    DisconnectAll();
    std::vector<std::shared_ptr<TSocketThread>> threads;
    {
        std::lock_guard<std::mutex> lock(s.clientLock);
        s.stopping = true;
        threads.swap(s.threads);
    }
    // Each thread finishes the closes posted to it before it stops.
    for (auto& t : threads) {
        std::promise<void> drained;
        asio::post(t->io, [&drained] { drained.set_value(); });
        drained.get_future().wait();
        t->Stop();
    }
    {
        std::lock_guard<std::mutex> lock(s.clientLock);
        s.clients.clear();
    }
}

void TLineServer::Listen(const std::string& address, int port)
{
    TImpl& s = *m_impl;
    asio::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address(address, error), static_cast<unsigned short>(port));
    if (error) throw std::runtime_error("Not a listening address: " + address);
    s.acceptor.open(endpoint.protocol(), error);
    if (!error) s.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) s.acceptor.bind(endpoint, error);
    if (!error) s.acceptor.listen(5, error);
    if (error) {
        asio::error_code ignored;
        s.acceptor.close(ignored);
        throw std::runtime_error("Cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message());
    }
    s.port = s.acceptor.local_endpoint().port();
    s.Accept();
    s.listenThread = std::thread([&s] { s.listenIo.run(); });
}

int TLineServer::Port() const { return m_impl->port; }

void TLineServer::SetClientsPerThread(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_impl->clientLock);
    m_impl->clientsPerThread = ClientsPerThreadOf(text);
}

int TLineServer::ClientCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->clientLock);
    return static_cast<int>(m_impl->clients.size());
}

int TLineServer::SocketThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->clientLock);
    return static_cast<int>(m_impl->threads.size());
}

void TLineServer::DisconnectAll()
{
    std::vector<std::future<void>> done;
    {
        // Posted under the lock, as a reply line is: a listed client's thread takes the close before it can end.
        // Posted after the lock, the close of a client that left meanwhile could reach a thread already retired,
        // where it would never run and this would wait for ever.
        std::lock_guard<std::mutex> lock(m_impl->clientLock);
        for (const std::shared_ptr<TMyClient>& c : m_impl->clients) {
            auto closed = std::make_shared<std::promise<void>>();
            done.push_back(closed->get_future());
            asio::post(c->thread.io, [c, closed] {
                c->Close({});
                closed->set_value();
            });
        }
    }
    for (auto& d : done) d.wait();
}

std::string TLineServer::WMDataReady(const TImapReply& reply)
{
    std::string line = FormatReplyLine(reply);
    if (std::shared_ptr<void> target = reply.Client.lock()) {
        auto client = std::static_pointer_cast<TMyClient>(target);
        // Posted under the lock: a listed client's thread takes the line before it can end.
        std::lock_guard<std::mutex> lock(m_impl->clientLock);
        const auto& clients = m_impl->clients;
        const bool listed = std::find(clients.begin(), clients.end(), client) != clients.end();
        if (listed) asio::post(client->thread.io, [client, line] { client->Send(line + "\r\n"); });
    }
    return line;
}

}  // namespace mailcollect
