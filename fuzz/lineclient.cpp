// The mail service's answers as the page engine's client reads them: hostile bytes cut into lines as the client
// cuts them (at LF, a CR before it dropped, or pieces of the greatest length) and taken by its answer steps, and
// the GetMessages payload reader. What must hold: nothing ends the process; a record read from a payload holds no
// "|" in a field; and what the collector's server writes reads back to what it wrote: the connect and thread-id
// replies give the worker id and state, the GetMessages reply its total, start and records (fields cleaned, the
// date to 15 digits), the GetTree reply the tree and the GetMessage reply the subject.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/MailLine.h"
#include "core/MailService.h"
#include "mailcollect/ImapWorkers.h"
#include "platform/Strings.h"
#include "webmail/MailClient.h"

namespace {

// The client's cut of received text into lines (longer lines go as pieces of this size).
constexpr std::size_t kPiece = 30000;

webmail::TMailClientSettings Settings()
{
    webmail::TMailClientSettings s;
    s.waitSeconds = 1;
    return s;
}

void Hostile(std::string received)
{
    webmail::TfrmClient client(Settings());
    for (;;) {
        std::size_t end = received.find('\n');
        std::string line;
        if (end != std::string::npos && end < kPiece) {
            line = received.substr(0, end);
            received.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
        } else if (received.size() >= kPiece) {
            line = received.substr(0, kPiece);
            received.erase(0, kPiece);
        } else {
            break;
        }
        client.HandleLine(line);
        for (const core::TMessageRecord& r : core::ParseMessagePayload(client.Reply()))
            for (const std::string* f : {&r.subject, &r.from, &r.to, &r.key, &r.uid, &r.flags})
                if (f->find('|') != std::string::npos) std::abort();
    }
    (void)core::ParseMessagePayload(received);
}

// A field of a line as the client sends it (the mailbox of a command): no "|", CR or LF.
std::string LineField(FuzzedDataProvider& in)
{
    std::string text = in.ConsumeRandomLengthString(64);
    for (char& c : text)
        if (c == '|' || c == '\r' || c == '\n') c = '_';
    return text;
}

std::string Printed(double date)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", date);
    return text;
}

std::string Expected(const std::string& text) { return text.empty() ? "_" : core::CleanMailField(text); }

// A reply line through the client's answer steps, as the client receives it (CRLF taken off).
void Take(webmail::TfrmClient& client, std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.size() >= kPiece) return;  // a longer line reaches the client in pieces
    client.HandleLine(line);
}

void RoundTrip(FuzzedDataProvider& in)
{
    webmail::TfrmClient client(Settings());
    const std::uint64_t id = in.ConsumeIntegral<std::uint64_t>();
    const bool isNew = in.ConsumeBool();
    Take(client, core::MailConnectReply(id, isNew));
    if (client.WorkerId() != std::to_string(id) || client.WorkerState() != (isNew ? "new" : "old")) std::abort();
    const bool known = in.ConsumeBool();
    Take(client, core::MailThreadIdReply(known ? std::optional<std::uint64_t>(id) : std::nullopt));
    if (client.WorkerId() != (known ? std::to_string(id) : std::string()) || !client.WorkerState().empty())
        std::abort();

    mailcollect::TImapReply reply;
    reply.WorkerId = id;
    reply.Mailbox = LineField(in);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        std::vector<core::TMessageRecord> records(in.ConsumeIntegralInRange(0, 4));
        for (core::TMessageRecord& r : records) {
            r.subject = in.ConsumeRandomLengthString(64);
            r.date = in.ConsumeFloatingPointInRange(-700000.0, 3000000.0);
            r.from = in.ConsumeRandomLengthString(32);
            r.to = in.ConsumeRandomLengthString(32);
            r.key = in.ConsumeRandomLengthString(20);
            r.uid = in.ConsumeRandomLengthString(12);
            r.flags = in.ConsumeRandomLengthString(24);
        }
        reply.CommandName = "GetMessages";
        reply.TotalMessages = in.ConsumeIntegral<int>();
        reply.StartMessage = in.ConsumeIntegral<int>();
        reply.ResultText = core::JoinMessageRecords(records);
        const std::string line = mailcollect::FormatReplyLine(reply);
        if (line.size() >= kPiece) return;
        Take(client, line);
        if (client.Total() != reply.TotalMessages || client.Start() != reply.StartMessage) std::abort();
        const std::vector<core::TMessageRecord> read = core::ParseMessagePayload(client.Reply());
        if (read.size() != records.size()) std::abort();
        for (std::size_t i = 0; i < read.size(); ++i) {
            const core::TMessageRecord& w = records[i];
            const core::TMessageRecord& r = read[i];
            // The client trims the line's end: blanks closing the last record's flags.
            std::string flags = core::CleanMailField(w.flags);
            if (i + 1 == read.size()) flags = platform::TrimRight(flags);
            if (r.subject != Expected(w.subject) || r.from != Expected(w.from) || r.to != Expected(w.to) ||
                r.key != core::CleanMailField(w.key) || r.uid != core::CleanMailField(w.uid) || r.flags != flags ||
                Printed(r.date) != Printed(w.date))
                std::abort();
        }
        break;
    }
    case 1: {
        std::vector<std::string> boxes;
        for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) boxes.push_back(in.ConsumeRandomLengthString(32));
        reply.CommandName = "GetTree";
        reply.ResultText = core::FolderTreeXml(boxes, LineField(in));
        const std::string line = mailcollect::FormatReplyLine(reply);
        if (line.size() >= kPiece) return;
        Take(client, line);
        if (client.Reply() != reply.ResultText) std::abort();
        break;
    }
    default: {
        reply.CommandName = "GetMessage";
        reply.ResultText = core::CleanMailField(in.ConsumeRandomLengthString(200));
        Take(client, mailcollect::FormatReplyLine(reply));
        // The client trims the line's end.
        if (client.Reply() != platform::TrimRight(reply.ResultText)) std::abort();
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1) {
        FuzzedDataProvider in(data + 1, size - 1);
        RoundTrip(in);
    } else {
        Hostile(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    return 0;
}
