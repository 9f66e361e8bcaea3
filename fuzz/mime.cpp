// A whole Internet message as the mail collectors and the web mail read it: parsed (GMime underneath), its headers
// decoded, its leaf parts walked with their texts and attachment names. Messages nest as deep as a sender likes;
// the walks keep their own stacks, so the deep seeds (over a thousand levels of multiparts and of attached
// messages) must pass within the size bound of mime.options. What must hold: the only failure is the one for bytes
// without a message header; every decoded text (subject, names, addresses, file names, part texts) is UTF-8; the
// content types are lower case and the priority is 1..5.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Utf8.h"
#include "platform/mail/Mime.h"

namespace {

// A broken invariant: the line of its check, then a fault the engine reports.
[[noreturn]] void Broken(int line)
{
    std::fprintf(stderr, "invariant broken: fuzz/%s.cpp line %d\n", "mime", line);
    std::abort();
}

void CheckUtf8(std::string_view text, int line)
{
    if (!platform::IsValidUtf8(text)) Broken(line);
}

void CheckAddresses(const std::vector<mail::TMailAddress>& list)
{
    for (const mail::TMailAddress& a : list) {
        CheckUtf8(a.name, __LINE__);
        CheckUtf8(a.address, __LINE__);
        CheckUtf8(a.DisplayText(), __LINE__);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    mail::TMailMessage message;
    try {
        message = mail::ParseMessage(raw);
    } catch (const std::runtime_error& error) {
        if (std::strcmp(error.what(), "not an Internet message") != 0) Broken(__LINE__);
        return 0;
    }
    CheckAddresses(message.from);
    CheckAddresses(message.to);
    CheckAddresses(message.cc);
    CheckUtf8(message.FromText(), __LINE__);
    CheckUtf8(message.subject, __LINE__);
    CheckUtf8(message.dispositionNotificationTo, __LINE__);
    CheckUtf8(message.organization, __LINE__);
    if (message.priority < 1 || message.priority > 5) Broken(__LINE__);
    bool attachment = false;
    for (const mail::TMailPart& part : message.parts) {
        for (char c : part.contentType)
            if (c >= 'A' && c <= 'Z') Broken(__LINE__);
        CheckUtf8(part.fileName, __LINE__);
        CheckUtf8(part.Text(), __LINE__);
        // Every part is shown as text or saved as a file, under a name (its own or made up) that is UTF-8.
        if (part.IsText() == part.IsAttachment()) Broken(__LINE__);
        if (part.IsAttachment() && part.SuggestedFileName().empty()) Broken(__LINE__);
        CheckUtf8(part.SuggestedFileName(), __LINE__);
        attachment = attachment || part.IsAttachment();
    }
    if (attachment != message.HasAttachment()) Broken(__LINE__);
    return 0;
}
