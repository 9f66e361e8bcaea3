#include "platform/ComError.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/Registry.h"
#include "platform/Strings.h"

namespace platform {

std::string HResultHex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buffer;
}

std::string HResultText(HRESULT hr)
{
    switch (static_cast<std::uint32_t>(hr)) {
    case 0x00000000u: return "success";
    case 0x00000001u: return "success (false)";
    case 0x80004001u: return "not implemented";
    case 0x80004002u: return "interface not supported";
    case 0x80004003u: return "invalid pointer";
    case 0x80004005u: return "unspecified failure";
    case 0x8000FFFFu: return "unexpected failure";
    case 0x8007000Eu: return "out of memory";
    case 0x80070057u: return "invalid argument";
    case 0x80070005u: return "access denied";
    case 0x80070522u: return "a required privilege is not held";
    case 0x80020003u: return "member not found";
    case 0x80020004u: return "parameter not found";
    case 0x80020005u: return "type mismatch";
    case 0x80020006u: return "unknown name";
    case 0x80020009u: return "exception occurred";
    case 0x8002000Au: return "overflow";
    case 0x8002000Eu: return "invalid number of parameters";
    case 0x80040111u: return "class not available";
    case 0x80040154u: return "class not registered";
    case 0x80040201u: return "class registration failed";
    case 0x800401F3u: return "invalid class string";
    case 0x80080005u: return "server execution failed";
    case 0x80030070u: return "no space left on the file system";
    case 0x80040E38u: return "changed by someone else, try again";
    case 0x800706BAu: return "the database server is not available";
    case 0x80010108u: return "the change may or may not be stored: look before repeating it";
    case 0x80040211u: return "the mail server did not take the message";
    default: return Failed(hr) ? "failure" : "success";
    }
}

namespace {

// Settings that hold a secret, with the built-in value each has when it is not set.
struct TSecretSetting {
    const char* name;
    const char* builtIn;
};
constexpr TSecretSetting kSecretSettings[] = {
    {"DatabasePassword", "plovertin"}, {"PasswordKey", ""}, {"ProfAdminPassword", "qyx"}, {"HostToken", ""}};

std::string MaskSecrets(std::string text)
{
    for (const TSecretSetting& secret : kSecretSettings) {
        std::string value;
        try {
            value = Trim(ReadSetting(secret.name, secret.builtIn));
        } catch (const std::exception&) {
            continue;  // an unreadable setting: nothing of it can be in the text either
        }
        if (!value.empty()) text = ReplaceAll(std::move(text), value, "*****");
    }
    return text;
}

// A path inside the data root as the caller may see it: relative to the root ("Addrbooks/Acme/x.htm"), the root
// itself as "[data root]", so that no answer shows where the data root lies; nothing for a path outside it. A
// root of "/" keeps every path as it stands.
std::optional<std::string> InsideRoot(const std::string& path, const std::string& dataRoot)
{
    if (dataRoot.empty() || dataRoot[0] != '/') return std::nullopt;
    const std::string root = std::filesystem::path(dataRoot).lexically_normal().string();
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    if (root == "/") return path;  // every path, as it stands (the host's own log)
    const std::string prefix = root.back() == '/' ? root : root + "/";
    if (normal == prefix.substr(0, prefix.size() - 1) || normal == prefix) return std::string("[data root]");
    if (normal.rfind(prefix, 0) == 0) return normal.substr(prefix.size());
    return std::nullopt;
}

// Absolute paths begin with "/" at the start or after a blank, a quote, "(", "[", "<", "=" or ",", and run to the
// next blank, quote or closing mark.
std::string CutOutsidePaths(const std::string& text, const std::string& dataRoot)
{
    static constexpr std::string_view kBefore = " \t'\"([<=,";
    static constexpr std::string_view kEnd = " \t'\")]>,;";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool starts = text[i] == '/' && (i == 0 || kBefore.find(text[i - 1]) != std::string_view::npos);
        if (!starts) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && kEnd.find(text[end]) == std::string_view::npos) ++end;
        std::string path = text.substr(i, end - i);
        while (path.size() > 1 && (path.back() == '.' || path.back() == ':'))  // the sentence's own mark
            path.pop_back();
        out += InsideRoot(path, dataRoot).value_or("[path]");
        i += path.size();
    }
    return out;
}

bool IsStackLine(const std::string& line)
{
    const std::string trimmed = Trim(line);
    return (trimmed.size() > 1 && trimmed[0] == '#' && trimmed[1] >= '0' && trimmed[1] <= '9') ||
           trimmed.rfind("at ", 0) == 0 || trimmed.rfind("in ", 0) == 0;
}

}  // namespace

std::string PublicDescription(const std::string& description, const std::string& dataRoot)
{
    std::string joined;
    for (const std::string& line : SplitLines(MaskSecrets(description))) {
        if (Trim(line).empty() || IsStackLine(line)) continue;
        joined += (joined.empty() ? "" : "; ") + Trim(line);
    }
    joined = CutOutsidePaths(joined, dataRoot);
    constexpr std::size_t kLimit = 1000;
    if (joined.size() > kLimit) {
        std::size_t cut = kLimit;
        while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        joined = joined.substr(0, cut) + "...";
    }
    return joined;
}

EComError::EComError(HRESULT code, const std::string& description, std::string source, std::string interfaceId)
    : std::runtime_error(description), m_code(code), m_description(description), m_source(std::move(source)),
      m_interfaceId(std::move(interfaceId))
{}

}  // namespace platform
