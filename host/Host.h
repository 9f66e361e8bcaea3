#pragma once
// The commands of comhost, the stand-in for the web server's script pages.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Automation.h"

namespace host {

// comhost regsvr [-u] LIBRARY
int RunRegsvr(const std::vector<std::string>& args);
// comhost call PROGID MEMBER [Name=Value | value]...: the answer on a line (ending with a newline; an empty one
// prints nothing), then each by-reference value on a line of its own.
int RunCall(const std::vector<std::string>& args);
// comhost serve [--listen ADDRESS:PORT] [--data-root DIR] [--threads N] [--max-request-bytes N]
int RunServe(const std::vector<std::string>& args);
// comhost stopsite SITE: the web-server site numbered SITE (as GetVirtualWebServers lists it) stopped in the
// metabase (ServerState 4); a running comhost serve closes its listeners within a second. An unknown site fails
// naming it and changes nothing.
int RunStopSite(const std::vector<std::string>& args);

// A value that does not fit its parameter (not UTF-8, not a number where one is wanted, too long), found before
// the member runs: the caller's fault, named by the parameter.
class EBadArgument : public std::runtime_error {
public:
    EBadArgument(std::string param, const std::string& problem)
        : std::runtime_error(param + ": " + problem), m_param(std::move(param))
    {}
    const std::string& Param() const { return m_param; }

private:
    std::string m_param;
};

// The arguments of one call, with a variable of its own for every by-reference parameter (so that the caller
// can show what the member wrote there).
class TCallArguments {
public:
    explicit TCallArguments(const platform::TMemberInfo& member);

    // Command-line form: "Name=Value" binds by name only when Name is one of the member's parameter names
    // (without regard to case); anything else is a positional value, and the positional values fill the
    // parameters not bound by name, in order. By-reference parameters left unbound get an Empty variable.
    // A typed name ("Name:bool=True", "Name:i2=5", "Name:i4=7") passes a boolean or an integer instead of a text.
    void BindCommandLine(const std::vector<std::string>& values);
    // Form form: each parameter takes the value the lookup finds for its name (lookup(name, value) may move it out
    // of where it was kept), Empty when there is none; a field named with a type ("Name:bool", "Name:i2",
    // "Name:i4") passes a typed value as on the command line. A value that is not UTF-8, or that does not convert
    // to the parameter's type, throws EBadArgument before anything runs. Answers the names of the parameters the
    // lookup found nothing for, by-reference ones aside (they may only bring a value back, as on the command line).
    template <typename Lookup>
    std::vector<std::string> BindByName(Lookup&& lookup)
    {
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < m_member.params.size(); ++i) {
            const platform::TParamInfo& param = m_member.params[i];
            std::string value;
            platform::Variant arg;
            bool found = lookup(param.name, value);
            if (found) {
                arg = CheckedValue(param, std::move(value));
            } else {
                for (const char* type : kArgTypes) {
                    if (lookup(param.name + ":" + type, value)) {
                        arg = CheckedTypedValue(param, type, value);
                        found = true;
                        break;
                    }
                }
            }
            if (!found && !param.byRef) missing.push_back(param.name);
            Add(i, std::move(arg), false);
        }
        return missing;
    }

    const std::vector<platform::TArg>& Args() const { return m_args; }
    // The final values of the by-reference parameters, in parameter order, with their names.
    std::vector<std::pair<std::string, std::string>> ByRefValues() const;

    // The type names of typed arguments, and a value of one (EComError DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
    // when the text is not one; DISP_E_TYPEMISMATCH for an unknown type).
    static constexpr const char* kArgTypes[] = {"bool", "i2", "i4"};
    static platform::Variant TypedValue(std::string_view type, const std::string& text);

private:
    static platform::Variant CheckedValue(const platform::TParamInfo& param, std::string text);
    static platform::Variant CheckedTypedValue(const platform::TParamInfo& param, std::string_view type,
                                               const std::string& text);

    void Add(std::size_t param, platform::Variant value, bool named);

    const platform::TMemberInfo& m_member;
    std::vector<platform::Variant> m_variables;  // one per parameter; stable addresses for references
    std::vector<platform::TArg> m_args;
    std::vector<bool> m_bound;
};

// The text of a result: Empty and Null give "".
std::string ResultText(const platform::Variant& value);

}  // namespace host
