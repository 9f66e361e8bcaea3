// An IMAP server's answers, as bytes of the connection (a memory stream, no socket; libetpan parses them): the
// greeting, CAPABILITY, LOGIN, LIST of the folders, SELECT, FETCH of envelopes, UIDs, Message-IDs and whole
// messages, a header search, STORE, NOOP and LOGOUT, as the collector and the web mail's worker run them. Nothing
// the server sends ends the process; a failure is an EMailError, and after a stream failure the session is
// disconnected; the password never shows in the protocol log's lines of what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/MemoryStream.h"
#include "platform/mail/Imap.h"

using fuzzmail::kPassword;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzmail::UseMemoryStreams();
    fuzzmail::NextServerBytes() = {data, size};
    std::vector<std::string> log;
    mail::TMailSettings settings;
    settings.timeoutSeconds = 1;
    {
        mail::TImapClient imap(settings, [&log](const std::string& line) { log.push_back(line); });
        fuzzmail::TRun<mail::TImapClient> run{imap};
        bool connected = false;
        try {
            imap.Connect({"imap.example.test", 143}, "fuzzer", kPassword);
            connected = true;
        } catch (const mail::EMailError&) {
            if (imap.Connected()) std::abort();
        }
        if (connected) {
            (void)imap.HasCapability("MOVE");
            mail::TImapSelection selection;
            const bool alive =
                run.Step([&] { imap.ListMailboxes(); }) && run.Step([&] { selection = imap.Select("INBOX"); });
            if (alive && imap.SelectedMailbox() == "INBOX") {
                const std::uint32_t last = selection.exists == 0 ? 1 : (selection.exists < 5 ? selection.exists : 5);
                std::vector<std::uint32_t> uids;
                run.Step([&] {
                    for (const mail::TImapEnvelope& e : imap.FetchEnvelopes(1, last))
                        if (e.uid && uids.size() < 3) uids.push_back(e.uid);
                }) &&
                    run.Step([&] {
                        imap.Uids({1, last}, false);
                    }) &&
                    run.Step([&] { imap.FetchMessage(1, false); }) &&
                    run.Step([&] { imap.FetchMessage(uids.empty() ? 7 : uids.front(), true); }) &&
                    run.Step([&] { imap.Identities(uids.empty() ? std::vector<std::uint32_t>{7} : uids); }) &&
                    run.Step([&] { imap.SearchHeader("Message-ID", "<a@b>"); }) &&
                    run.Step([&] { imap.Store({1}, false, mail::TImapFlagChange::Add, {"\\Seen"}); }) &&
                    run.Step([&] { imap.Noop(); });
            }
            imap.Logout();
            if (imap.Connected()) std::abort();
        }
    }
    // What the server sends is its own (it may echo anything); what we sent never shows the password.
    fuzzmail::CheckNoPasswordSent(log);
    return 0;
}
