#pragma once
// sallowby's line server: the mail-service line protocol on a TCP socket (loopback by default). Each accepted
// connection (TMyClient) is served on a socket thread that serves up to "Clients Per Thread" connections; its lines
// are parsed there (ProcessData), worker commands are handed to the IMAP manager, and the workers' results come back
// through WMDataReady on the main thread, which posts each reply line to the socket thread of the client that sent
// the command.
//
// A connection may command only the workers it has connected to (a connect line with the account's settings and
// password); any other worker id is treated as unknown: logged and the connection closed.
//
// Bounds: at most MailServiceMaxClients connections at once (default 128; one more hears "Sorry, too many clients"
// and is closed before it is served) on at most MailServiceMaxThreads socket threads (default 16; past it the least
// busy thread takes more than its clients-per-thread number). A socket thread left without clients ends, unless it is
// one of two kept spare.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mailcollect {

class TImapManager;
struct TImapReply;

struct TLineServerEvents {
    // Display: a log line, from any thread.
    std::function<void(const std::string&)> Log;
    // The number of connected clients changed (from a socket thread).
    std::function<void(int clients)> ClientsChanged;
};

class TLineServer {
public:
    TLineServer(TImapManager& manager, TLineServerEvents events);
    ~TLineServer();  // stops listening, closes every client and ends the socket threads
    TLineServer(const TLineServer&) = delete;
    TLineServer& operator=(const TLineServer&) = delete;

    // Starts listening (backlog 5). Throws std::runtime_error when the address cannot be bound.
    void Listen(const std::string& address, int port);
    // The port listened on (the one the system chose for port 0).
    int Port() const;
    // The clients each socket thread serves from now on (the window's box; a text that is no whole number counts
    // as 1).
    void SetClientsPerThread(const std::string& text);
    int ClientCount() const;
    int SocketThreadCount() const;

    // "Disconnect All": closes every client connection.
    void DisconnectAll();
    // WMDataReady: the reply line of a worker's result to the client of its command, if that client is still
    // connected; otherwise it is dropped. Returns the line (without CRLF).
    std::string WMDataReady(const TImapReply& reply);

    struct TImpl;

private:
    std::shared_ptr<TImpl> m_impl;
};

// How the window's clients-per-thread text counts: a whole number from 1 up, else 1.
int ClientsPerThreadOf(const std::string& text);

}  // namespace mailcollect
