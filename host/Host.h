#pragma once
// The commands of comhost, the stand-in for the web server's script pages.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Automation.h"

namespace host {

// comhost regsvr [-u] LIBRARY
int RunRegsvr(const std::vector<std::string>& args);
// comhost call PROGID MEMBER [Name=Value | value]...
int RunCall(const std::vector<std::string>& args);
// comhost serve [--listen ADDRESS:PORT] [--data-root DIR] [--threads N] [--max-request-bytes N]
int RunServe(const std::vector<std::string>& args);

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
    // Form form: each parameter takes the value the lookup finds for its name, Empty when there is none; a field
    // named with a type ("Name:bool", "Name:i2", "Name:i4") passes a typed value as on the command line.
    template <typename Lookup>
    void BindByName(Lookup&& lookup)
    {
        for (std::size_t i = 0; i < m_member.params.size(); ++i) {
            std::string value;
            platform::Variant arg;
            if (lookup(m_member.params[i].name, value)) {
                arg = platform::Variant(value);
            } else {
                for (const char* type : kArgTypes) {
                    if (lookup(m_member.params[i].name + ":" + type, value)) {
                        arg = TypedValue(type, value);
                        break;
                    }
                }
            }
            Add(i, std::move(arg), false);
        }
    }

    const std::vector<platform::TArg>& Args() const { return m_args; }
    // The final values of the by-reference parameters, in parameter order, with their names.
    std::vector<std::pair<std::string, std::string>> ByRefValues() const;

    // The type names of typed arguments, and a value of one (EComError DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
    // when the text is not one; DISP_E_TYPEMISMATCH for an unknown type).
    static constexpr const char* kArgTypes[] = {"bool", "i2", "i4"};
    static platform::Variant TypedValue(std::string_view type, const std::string& text);

private:
    void Add(std::size_t param, platform::Variant value, bool named);

    const platform::TMemberInfo& m_member;
    std::vector<platform::Variant> m_variables;  // one per parameter; stable addresses for references
    std::vector<platform::TArg> m_args;
    std::vector<bool> m_bound;
};

// The text of a result: Empty and Null give "".
std::string ResultText(const platform::Variant& value);

}  // namespace host
