// The name the web mail saves an attachment under (AttachmentFileName), from the file name a message gives it.
// What must hold: one plain file name (no "/", no NUL or other control character, not "." or "..", not empty) short
// enough to be written in the viewer folder with the temporary suffix a file replacement adds; valid UTF-8 when the
// name given is (the mail layer decodes names to UTF-8); a viewer file's own name never; and a name already used is
// never given again (the second and third attachment of one name get names of their own).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Strings.h"
#include "platform/Utf8.h"
#include "webmail/UFuncsMbox.h"

namespace {

// A broken invariant: the line of its check, then a fault the engine reports.
[[noreturn]] void Broken(int line)
{
    std::fprintf(stderr, "invariant broken: fuzz/%s.cpp line %d\n", "attachname", line);
    std::abort();
}

// ".tmp", the process id (at most seven digits) "_" and a salt (at most five digits): platform::ReplaceFile.
constexpr std::size_t kReplaceSuffix = 17;

void Check(const std::string& name, bool utf8, const std::vector<std::string>& used)
{
    if (name.empty() || name == "." || name == ".." || name.size() + kReplaceSuffix > NAME_MAX) Broken(__LINE__);
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Broken(__LINE__);
    if (name.find("..") != std::string::npos) Broken(__LINE__);
    if (name != platform::Trim(name)) Broken(__LINE__);
    if (utf8 && !platform::IsValidUtf8(name)) Broken(__LINE__);
    if (webmail::IsViewerOwnFile(platform::LowerCase(name))) Broken(__LINE__);
    for (const std::string& u : used)
        if (platform::SameText(u, name)) Broken(__LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string decoded(reinterpret_cast<const char*>(data), size);
    const bool utf8 = platform::IsValidUtf8(decoded);
    std::vector<std::string> used;
    for (int i = 0; i < 3; ++i) {
        const std::string name = webmail::AttachmentFileName(decoded, used);
        Check(name, utf8, used);
        used.push_back(name);
    }
    return 0;
}
