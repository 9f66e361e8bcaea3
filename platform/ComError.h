#pragma once
// Result codes and the error type of the automation layer (our stand-in for COM).
// A result code is a 32-bit signed value: negative means failure, as on the platform the system was written for.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

using HRESULT = std::int32_t;

constexpr HRESULT MakeHResult(std::uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
// No live session names the caller (a login is needed): the host answers 401.
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
// The caller's session holds no right to this work: the host answers 403.
inline constexpr HRESULT E_PRIVILEGE_NOT_HELD = MakeHResult(0x80070522u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005u);
// A row the call would change was changed by someone else at the same time: nothing of the call's change was
// stored, and the caller may try again (a host answers 409).
inline constexpr HRESULT DB_E_CONCURRENCYVIOLATION = MakeHResult(0x80040E38u);
// The database server is not available (stopped, restarting, unreachable): the call changed nothing, and the
// caller may try again later (a host answers 503). The platform's "server unavailable" code.
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = MakeHResult(0x800706BAu);
// The database server's answer to the commit of the call's changes never came (the connection went meanwhile):
// they may or may not be stored, so the caller looks before repeating them (a host answers 504, never 503, which
// promises that nothing was stored). The platform's "disconnected" code.
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
// The file system the call writes to has no space left: nothing of the call's change was stored, and the call works
// again once space is freed (a host answers 507). The platform's "medium full" code.
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);
// The mail server did not take a message (no connection, TLS, login, or its refusal): nothing was sent, and the
// description says why (a host answers 502).
inline constexpr HRESULT MAIL_E_NOT_SENT = MakeHResult(0x80040211u);

// "0x8000FFFF": eight upper-case hex digits.
std::string HResultHex(HRESULT hr);
// A short fixed text for a result code ("unknown name", "class not registered", ...); safe to show to a client.
std::string HResultText(HRESULT hr);

// The description of a failure as a caller outside the process may see it (an HTTP answer, comhost's standard
// error): the values of the secret settings (database password, password key, fixed administrator password, host
// token) become "*****", an absolute path outside dataRoot becomes "[path]" (dataRoot empty: every absolute
// path), lines of a stack trace are dropped, the other lines are joined by "; ", and the text is cut to 1000 bytes.
std::string PublicDescription(const std::string& description, const std::string& dataRoot);

// A failure of the automation layer or of a member: the result code, a description, the source (the ProgID of
// the class) and the interface id. what() is the description.
class EComError : public std::runtime_error {
public:
    EComError(HRESULT code, const std::string& description, std::string source = {}, std::string interfaceId = {});

    HRESULT ErrorCode() const noexcept { return m_code; }
    const std::string& Description() const noexcept { return m_description; }
    const std::string& Source() const noexcept { return m_source; }
    const std::string& InterfaceId() const noexcept { return m_interfaceId; }

private:
    HRESULT m_code;
    std::string m_description;
    std::string m_source;
    std::string m_interfaceId;
};

}  // namespace platform
