// The host's binding of what a caller sends to a member's parameters: form fields and query values (read by the
// form reader) bound by name, typed names ("Name:bool", "Name:i2", "Name:i4"), the command line's "Name=Value" and
// positional values, and the by-reference values as they go back in headers. What must hold: a field bound to a
// parameter is the value sent (the first field of that name, without regard to case; a typed one converted as
// its type says), a parameter without a field is Empty; a refused value is an EBadArgument naming the parameter
// (on the command line an EComError), never another failure; every command-line value reaches the call; a
// by-reference value comes back out of its header encoding as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/HttpServer.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace {

const char* const kNames[] = {"Name", "flag", "Count", "Small", "Result"};
const platform::TParamType kTypes[] = {platform::TParamType::Text, platform::TParamType::Bool, platform::TParamType::I2,
                                       platform::TParamType::I4, platform::TParamType::Variant};

// The first field of the name (without regard to case), as the host's lookup takes it.
const std::string* FirstField(const host::THeaderList& fields, const std::string& name)
{
    for (const auto& [key, value] : fields)
        if (platform::SameText(key, name)) return &value;
    return nullptr;
}

void CheckHeaderRoundTrip(const host::TCallArguments& args)
{
    for (const auto& [name, value] : args.ByRefValues())
        if (host::UrlDecode(platform::UrlComponent(value), false) != value) std::abort();
}

void Form(const platform::TMemberInfo& member, const std::string& query)
{
    host::THeaderList fields;
    host::ParseUrlEncoded(query, fields);
    const host::THeaderList sent = fields;
    host::TCallArguments args(member);
    try {
        args.BindByName([&fields](const std::string& name, std::string& value) {
            for (auto& [key, v] : fields)
                if (platform::SameText(key, name)) {
                    value = std::move(v);
                    return true;
                }
            return false;
        });
    } catch (const host::EBadArgument& e) {
        bool named = false;
        for (const auto& p : member.params) named |= e.Param() == p.name || e.Param().rfind(p.name + ":", 0) == 0;
        if (!named) std::abort();
        return;
    }
    if (args.Args().size() != member.params.size()) std::abort();
    std::size_t refs = 0;
    for (std::size_t i = 0; i < member.params.size(); ++i) {
        const platform::TParamInfo& p = member.params[i];
        const platform::Variant& bound = args.Args()[i].value;
        if (bound.IsRef() != p.byRef) std::abort();
        platform::Variant expected;
        if (const std::string* value = FirstField(sent, p.name)) {
            expected = platform::Variant(*value);
        } else {
            for (const char* type : host::TCallArguments::kArgTypes)
                if (const std::string* typed = FirstField(sent, p.name + ":" + type)) {
                    expected = host::TCallArguments::TypedValue(type, *typed);
                    break;
                }
        }
        if (!(bound.Value() == expected)) std::abort();
        if (p.byRef && args.ByRefValues().at(refs++).second != host::ResultText(expected)) std::abort();
    }
    CheckHeaderRoundTrip(args);
}

void CommandLine(const platform::TMemberInfo& member, const std::string& text)
{
    std::vector<std::string> values;
    std::size_t start = 0;
    while (values.size() < 8) {
        const std::size_t end = text.find('\n', start);
        values.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    host::TCallArguments args(member);
    try {
        args.BindCommandLine(values);
    } catch (const platform::EComError&) {
        return;  // a typed value that is not of its type, or an unknown type: the call's failure
    }
    // Every value goes to the call; by-reference parameters left unbound get an Empty variable of their own.
    std::vector<bool> bound(member.params.size(), false);
    std::vector<std::string> named;
    for (const std::string& v : values) {
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = v.substr(0, eq);
        const int index = member.ParamIndex(name.substr(0, name.find(':')));
        if (index < 0) continue;
        bound[static_cast<std::size_t>(index)] = true;
        if (name.find(':') == std::string::npos)
            named.push_back(v.substr(eq + 1));
        else
            named.push_back({});
    }
    std::size_t positional = values.size() - named.size(), unboundRefs = 0;
    for (std::size_t i = 0; i < member.params.size(); ++i)
        if (!bound[i]) {
            if (positional > 0) {
                --positional;
                continue;
            }
            if (member.params[i].byRef) ++unboundRefs;
        }
    if (args.Args().size() != values.size() + unboundRefs) std::abort();
    // The named untyped values come first, in the order sent, as they were sent (a by-reference parameter named
    // twice has one variable: the last value).
    std::vector<int> times(member.params.size(), 0);
    for (const std::string& v : values) {
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = v.substr(0, eq);
        const int index = member.ParamIndex(name.substr(0, name.find(':')));
        if (index >= 0) ++times[static_cast<std::size_t>(index)];
    }
    for (std::size_t i = 0, at = 0; i < values.size(); ++i) {
        const std::size_t eq = values[i].find('=');
        if (eq == std::string::npos) continue;
        const std::string name = values[i].substr(0, eq);
        const int index = member.ParamIndex(name.substr(0, name.find(':')));
        if (index < 0) continue;
        const bool shared =
            member.params[static_cast<std::size_t>(index)].byRef && times[static_cast<std::size_t>(index)] > 1;
        if (name.find(':') == std::string::npos && !shared && args.Args()[at].value.Value().AsText() != named[at])
            std::abort();
        ++at;
    }
    CheckHeaderRoundTrip(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    platform::TMemberInfo member;
    member.name = "Run";
    const int count = in.ConsumeIntegralInRange(1, 5);
    for (int i = 0; i < count; ++i) {
        const platform::TParamType type = kTypes[in.ConsumeIntegralInRange(0, 4)];
        member.params.emplace_back(kNames[i], type, in.ConsumeBool());
    }
    const bool form = in.ConsumeBool();
    const std::string rest = in.ConsumeRemainingBytesAsString();
    if (form)
        Form(member, rest);
    else
        CommandLine(member, rest);
    return 0;
}
