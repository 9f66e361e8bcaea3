#pragma once
// A POP3 client session (libetpan): connect (plain or implicit TLS with a verified peer), USER/PASS, STAT,
// LIST with UIDL, RETR (also sent ahead to a server that takes commands ahead of their answers), DELE, RSET, QUIT.
// Every read and write is bounded by the settings' timeout; after a stream error the session counts as
// disconnected.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mail/Session.h"

namespace mail {

struct TPop3Stat {
    int count = 0;
    std::int64_t size = 0;  // bytes
};

struct TPop3MessageInfo {
    unsigned number = 0;
    std::uint32_t size = 0;
    std::string uidl;  // empty when the server gave none
};

class TPop3Client {
public:
    explicit TPop3Client(TMailSettings settings = TMailSettings::FromRegistry(), TMailLog log = {});
    ~TPop3Client();  // disconnects without QUIT
    TPop3Client(const TPop3Client&) = delete;
    TPop3Client& operator=(const TPop3Client&) = delete;

    // Connects and logs in. User name and password are checked before anything is sent (no CR, LF, NUL; the
    // command within 512 bytes). Throws EMailError.
    void Connect(const TEndpoint& endpoint, const std::string& user, const std::string& password);
    bool Connected() const;

    TPop3Stat Stat();
    // Every message not marked deleted, in the server's order; uidl empty when the server has no UIDL.
    std::vector<TPop3MessageInfo> List();
    std::string Retrieve(unsigned number);  // the message as the server holds it (CRLF lines)
    // Asks for messages now, before the caller needs them, when the server takes commands ahead of their answers
    // (its CAPA answer lists PIPELINING; asked once per session): the server then sends them while the caller works
    // on the messages before, and Retrieve reads them. Any other command first reads the answers ahead and keeps
    // their messages for Retrieve. At most kMaxAhead messages are asked ahead or kept at a time, and they are asked
    // in groups, in one write, once half of that room is free; numbers asked ahead already, kept, deleted or not in
    // the list are passed over, and without PIPELINING nothing is asked. A run over many messages hands the next
    // ones after each Retrieve:
    //
    //   for (size_t i = 0; i < numbers.size(); ++i) {
    //       std::string message = pop.Retrieve(numbers[i]);
    //       pop.RetrieveAhead({numbers.begin() + i + 1, numbers.begin() + std::min(numbers.size(), i + 9)});
    //       Store(message);  // the server sends the next ones meanwhile
    //   }
    static constexpr size_t kMaxAhead = 8;
    void RetrieveAhead(const std::vector<unsigned>& numbers);
    void Delete(unsigned number);
    void Reset();  // RSET
    // QUIT (the server then deletes what was marked) and close; never throws.
    void Quit();
    // Closes without QUIT: nothing marked is deleted.
    void Disconnect();

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

}  // namespace mail
