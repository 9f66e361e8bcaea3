#pragma once
// A libetpan stream whose peer is a buffer: reads hand out the buffer's bytes (the server's side of a session) and
// then the end of the stream; writes are taken and dropped. The mail clients get it through the stream factory
// in place of a connection, so that a fuzz target feeds them server answers without a socket.
#include <libetpan/libetpan.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mail/Session.h"
#include "platform/mail/Stream.h"

namespace fuzzmail {

struct TServerBytes {
    const std::uint8_t* data = nullptr;
    std::size_t left = 0;
};

// What the next stream made serves.
inline TServerBytes& NextServerBytes()
{
    static TServerBytes bytes;
    return bytes;
}

inline ssize_t Read(mailstream_low* s, void* buffer, std::size_t count)
{
    auto* bytes = static_cast<TServerBytes*>(s->data);
    std::size_t n = count < bytes->left ? count : bytes->left;
    if (n) std::memcpy(buffer, bytes->data, n);
    bytes->data += n;
    bytes->left -= n;
    return static_cast<ssize_t>(n);
}
inline ssize_t Write(mailstream_low*, const void*, std::size_t count) { return static_cast<ssize_t>(count); }
inline int Close(mailstream_low*) { return 0; }
inline int Fd(mailstream_low*) { return -1; }
inline void Free(mailstream_low* s)
{
    delete static_cast<TServerBytes*>(s->data);
    std::free(s);
}
inline void Cancel(mailstream_low*) {}
inline struct mailstream_cancel* GetCancel(mailstream_low*) { return nullptr; }
inline carray* Chain(mailstream_low*) { return nullptr; }
inline int Idle(mailstream_low*) { return -1; }

inline mailstream_low_driver g_driver = {Read, Write, Close, Fd, Free, Cancel, GetCancel, Chain, Idle, Idle, Idle};

inline mailstream* MakeStream(const mail::TEndpoint&)
{
    mailstream_low* low = mailstream_low_new(new TServerBytes(NextServerBytes()), &g_driver);
    if (!low) return nullptr;
    mailstream* stream = mailstream_new(low, 8192);
    if (!stream) mailstream_low_free(low);
    return stream;
}

// Once per process: every mail client connects to the buffer.
inline void UseMemoryStreams()
{
    static const bool once = (mail::detail::SetStreamFactoryForTesting(&MakeStream), true);
    (void)once;
}

// The password the targets log in with: what the client sends never shows it.
constexpr const char* kPassword = "pw-Kestrel-71";

// Runs a client's steps on the buffer: a stream failure must leave the client disconnected.
template <typename TClient>
struct TRun {
    TClient& client;
    // Runs one step; false when the session is gone.
    template <typename F>
    bool Step(F step)
    {
        try {
            step();
        } catch (const mail::EMailError& e) {
            if (e.Kind() == mail::TMailErrorKind::Stream && client.Connected()) std::abort();
        }
        return client.Connected();
    }
};

// Ends the process when a line the client sent ("C: ...") shows the password.
inline void CheckNoPasswordSent(const std::vector<std::string>& log)
{
    for (const std::string& line : log)
        if (line.rfind("C: ", 0) == 0 && line.find(kPassword) != std::string::npos) std::abort();
}

}  // namespace fuzzmail
