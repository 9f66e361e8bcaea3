/*
 * Runs the comhost commands that work on the platform's COM layer from a shell: regsvr registers
 * or unregisters a library, call creates an object by its ProgID and invokes one member with
 * arguments taken from the command line, and stopsite stops a web-server site in the metabase.
 * TCallArguments turns command-line text into the argument list and keeps a variable for each
 * by-reference parameter, so the member's writes can be printed after Invoke returns. Every
 * failure goes to stderr as the hexadecimal HRESULT and a filtered description and gives exit code
 * 1. A usage error gives exit code 2.
 */
#include <iostream>
#include <optional>

#include "platform/Metabase.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/Utf8.h"

#include "host/Host.h"

namespace host {

// m_variables has one slot per parameter and is never resized, so the references that Add hands
// out into it stay valid for the object's life.
TCallArguments::TCallArguments(const platform::TMemberInfo& member)
    : m_member(member), m_variables(member.params.size()), m_bound(member.params.size(), false)
{}

void TCallArguments::Add(std::size_t param, platform::Variant value, bool named)
{
    // A by-reference parameter's value is moved into its slot, and the call gets a reference to
    // that slot instead, so what the callee writes back is read later by ByRefValues.
    if (param < m_member.params.size() && m_member.params[param].byRef) {
        m_variables[param] = std::move(value);
        value = platform::Variant::Ref(m_variables[param]);
    }
    // The flag lets BindCommandLine's positional pass skip parameters already given by name. A
    // named Add reads params[param].name, so it needs an index inside the parameter list.
    if (param < m_bound.size()) m_bound[param] = true;
    if (named)
        m_args.push_back(platform::Named(m_member.params[param].name, std::move(value)));
    else
        m_args.emplace_back(std::move(value));
}

// Example: for parameters (Name, Count, Out by reference) and values {"Count:i4=3", "x"}, Count
// gets the i4 value 3, "x" fills Name, and Out gets an empty variable. A text such as "a=b" whose
// part before '=' names no parameter is passed whole as a positional value.
void TCallArguments::BindCommandLine(const std::vector<std::string>& values)
{
    // Named values first; then the positional ones fill the parameters left, in order.
    std::vector<const std::string*> positional;
    for (const std::string& text : values) {
        const auto eq = text.find('=');
        const std::string_view name =
            eq == std::string::npos ? std::string_view() : std::string_view(text).substr(0, eq);
        const auto colon = name.find(':');
        // "Count:i4=3" looks up "Count", and the text after the colon (lowercased) picks the type
        // for TypedValue.
        const int named = eq == std::string::npos ? -1 : m_member.ParamIndex(name.substr(0, colon));
        if (named >= 0 && colon == std::string_view::npos)
            Add(static_cast<std::size_t>(named), platform::Variant(text.substr(eq + 1)), true);
        else if (named >= 0)
            Add(static_cast<std::size_t>(named),
                TypedValue(platform::LowerCase(name.substr(colon + 1)), text.substr(eq + 1)), true);
        else
            positional.push_back(&text);
    }
    std::size_t next = 0;
    for (const std::string* text : positional) {
        while (next < m_bound.size() && m_bound[next]) ++next;
        if (next < m_bound.size())
            Add(next, platform::Variant(*text), true);
        else
            m_args.emplace_back(platform::Variant(*text));  // one too many: the layer answers the count error
    }
    // A by-reference parameter that nothing filled still gets an empty variable, so the callee has
    // a place to write and ByRefValues has a value for it.
    for (std::size_t i = 0; i < m_member.params.size(); ++i) {
        if (!m_bound[i] && m_member.params[i].byRef) Add(i, platform::Variant(), true);
    }
}

// Values come in parameter order, with a null shown as "".
std::vector<std::pair<std::string, std::string>> TCallArguments::ByRefValues() const
{
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < m_member.params.size(); ++i) {
        if (m_member.params[i].byRef) values.emplace_back(m_member.params[i].name, ResultText(m_variables[i]));
    }
    return values;
}

// Only the types "bool", "i2" and "i4" are known, and any other gives DISP_E_TYPEMISMATCH. A text
// that does not convert throws the EComError from the Variant's conversion.
platform::Variant TCallArguments::TypedValue(std::string_view type, const std::string& text)
{
    const platform::Variant value(text);
    if (type == "bool") return platform::Variant(value.AsBool());
    if (type == "i2") return platform::Variant(value.AsI2());
    if (type == "i4") return platform::Variant(value.AsI4());
    throw platform::EComError(platform::DISP_E_TYPEMISMATCH, "Unknown argument type: " + std::string(type));
}

namespace {

// Why a text does not convert to a typed value: the layer's own failure.
std::string ConversionProblem(const platform::EComError& e)
{
    return e.ErrorCode() == platform::DISP_E_OVERFLOW ? "the number is out of range" : "the value is not of its type";
}

}  // namespace

// The conversion is only tried, to reject bad text with an EBadArgument that names the parameter.
// The value returned stays text.
platform::Variant TCallArguments::CheckedValue(const platform::TParamInfo& param, std::string text)
{
    if (!platform::IsValidUtf8(text)) throw EBadArgument(param.name, "the value is not valid UTF-8");
    const platform::Variant value(std::move(text));
    try {
        switch (param.type) {
        case platform::TParamType::Bool: value.AsBool(); break;
        case platform::TParamType::I2: value.AsI2(); break;
        case platform::TParamType::I4: value.AsI4(); break;
        case platform::TParamType::Text:
        case platform::TParamType::Variant: break;
        }
    } catch (const platform::EComError& e) {
        throw EBadArgument(param.name, ConversionProblem(e));
    }
    return value;
}

platform::Variant TCallArguments::CheckedTypedValue(const platform::TParamInfo& param, std::string_view type,
                                                    const std::string& text)
{
    try {
        return TypedValue(type, text);
    } catch (const platform::EComError& e) {
        // The error names the argument as written, for example "Count:i4".
        throw EBadArgument(param.name + ":" + std::string(type), ConversionProblem(e));
    }
}

std::string ResultText(const platform::Variant& value) { return value.IsNull() ? std::string() : value.AsText(); }

namespace {

// A member call's failure: its description without secrets, paths outside the data root or stack lines. A
// registration names the operator's own library file, whose path stays (dataRoot "/").
int Failure(platform::HRESULT hr, const std::string& description, std::optional<std::string> dataRoot = {})
{
    // With no root given, the DataPath setting is read at the time of the failure.
    if (!dataRoot) {
        try {
            dataRoot = platform::Trim(platform::ReadSetting("DataPath", ""));
        } catch (const std::exception&) {
            dataRoot = "";  // without a readable data root every absolute path is cut
        }
    }
    std::cerr << platform::HResultHex(hr) << " " << platform::PublicDescription(description, *dataRoot) << "\n";
    return 1;
}

}  // namespace

int RunRegsvr(const std::vector<std::string>& args)
{
    // "-u" or "/u" counts only as the first argument, so "regsvr -u lib" and "regsvr lib" are
    // accepted, while "regsvr lib extra" prints the usage.
    const bool unregister = !args.empty() && (args[0] == "-u" || args[0] == "/u");
    if (args.size() != (unregister ? 2u : 1u)) {
        std::cerr << "usage: comhost regsvr [-u] LIBRARY\n";
        return 2;
    }
    const std::string& library = args.back();
    std::string description;
    const platform::HRESULT hr = platform::RegisterServer(library, unregister, &description);
    // The root "/" keeps the library's own path in the message.
    if (platform::Failed(hr)) return Failure(hr, description, "/");
    std::cout << (unregister ? "unregistered " : "registered ") << library << "\n";
    return 0;
}

int RunCall(const std::vector<std::string>& given)
{
    // "--session ID" first names the session of a member that has no SessionID parameter of its own.
    std::vector<std::string> args = given;
    std::string session;
    // "--session" is recognised only as the first two arguments. Elsewhere it is passed on as a
    // value.
    if (args.size() >= 2 && args[0] == "--session") {
        session = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        std::cerr << "usage: comhost call [--session ID] PROGID MEMBER [Name=Value | value]...\n";
        return 2;
    }
    // A command of the machine reaches the administration classes, and holds that standing in the page engine too.
    const platform::TCallerSessionScope sessionScope(session, "", true);
    try {
        const platform::TComObject object = platform::CreateObject(args[0]);
        const platform::TMemberInfo* member = object.ClassInfo().FindMember(args[1]);
        if (!member) return Failure(platform::DISP_E_UNKNOWNNAME, "Unknown name: " + args[1]);
        TCallArguments callArgs(*member);
        callArgs.BindCommandLine(std::vector<std::string>(args.begin() + 2, args.end()));
        const std::string text = ResultText(object.Invoke(member->dispid, callArgs.Args()));
        // The answer ends with a newline, as a shell command's does; an empty one prints nothing.
        std::cout << text;
        if (!text.empty() && text.back() != '\n') std::cout << "\n";
        const auto byRef = callArgs.ByRefValues();
        // Each by-reference value is printed on a line of its own, without its name, after the
        // result.
        for (const auto& [name, value] : byRef) std::cout << value << "\n";
        std::cout.flush();
        return 0;
    } catch (const platform::EComError& e) {
        // No root is passed here, so the description is cut against DataPath.
        return Failure(e.ErrorCode(), e.Description());
    } catch (const std::exception& e) {
        return Failure(platform::E_UNEXPECTED, e.what());
    }
}

int RunStopSite(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::cerr << "usage: comhost stopsite SITE\n";
        return 2;
    }
    const std::string& number = args[0];
    try {
        // The lambda returns after stopping the first IIsWebServer child whose name equals the
        // text exactly, so "01" does not match site "1". If no child matches, it throws
        // E_PATH_NOT_FOUND.
        platform::UpdateMetabase([&number](platform::TMetaNode service) {
            for (platform::TMetaNode site : service.Children()) {
                if (site.Class() != "IIsWebServer" || site.Name() != number) continue;
                site.Stop();
                return true;
            }
            throw platform::EComError(platform::E_PATH_NOT_FOUND,
                                      "SITE: there is no web-server site " + number +
                                          " (GetVirtualWebServers lists each as <number>-<description>)");
        });
    } catch (const platform::EComError& e) {
        return Failure(e.ErrorCode(), e.Description(), "/");
    } catch (const std::exception& e) {
        return Failure(platform::E_UNEXPECTED, e.what(), "/");
    }
    std::cout << "site " << number << " stopped\n";
    return 0;
}

}  // namespace host
