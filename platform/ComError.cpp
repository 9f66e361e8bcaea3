#include "platform/ComError.h"

#include <cstdio>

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
    default: return Failed(hr) ? "failure" : "success";
    }
}

EComError::EComError(HRESULT code, const std::string& description, std::string source, std::string interfaceId)
    : std::runtime_error(description), m_code(code), m_description(description), m_source(std::move(source)),
      m_interfaceId(std::move(interfaceId))
{
}

}  // namespace platform
