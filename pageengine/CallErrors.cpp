#include "pageengine/CallErrors.h"

#include <string_view>

#include "core/DataQuery.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

struct TTakes {
    std::string_view param;
    std::string_view takes;
};

// The parameters of the members whose values are numbers or dates, and what each takes.
constexpr TTakes kTakes[] = {
    {"Year", "a year from 1 to 9999"},
    {"Month", "a month from 1 to 12"},
    {"Day", "a day of the month from 1 to 31"},
    {"hrs", "an hour from 0 to 23"},
    {"minutes", "a minute from 0 to 59"},
    {"calStart", "a time in whole seconds since 1970-01-01"},
    {"calEnd", "a time in whole seconds since 1970-01-01"},
    {"dayDelta", "a whole number of days"},
    {"minuteDelta", "a whole number of minutes"},
    {"RowsPerPage", "a whole number of rows"},
    {"PageStart", "a whole number (the first row, from 0)"},
    {"StartIndex", "a whole number (the first row, from 0)"},
};

// The quoted value at the start of a conversion message: "'abc' is not ..." gives "abc".
std::optional<std::string> QuotedValue(const std::string& message)
{
    if (message.empty() || message.front() != '\'') return std::nullopt;
    const auto end = message.find("' is not ");
    if (end == std::string::npos) return std::nullopt;
    return message.substr(1, end - 1);
}

// What the message says was expected, for a parameter the table does not know.
std::string TakesFromMessage(const std::string& message)
{
    if (message.find("integer") != std::string::npos) return "a whole number";
    if (message.find("floating point") != std::string::npos) return "a number";
    if (message.find("amount") != std::string::npos) return "an amount";
    if (message.find("date") != std::string::npos) return "a date";
    const auto is = message.find("' is not ");
    return is == std::string::npos ? std::string("another value") : message.substr(is + 9);
}

}  // namespace

std::string ParameterTakes(const std::string& param)
{
    for (const TTakes& entry : kTakes) {
        if (platform::SameText(entry.param, param)) return std::string(entry.takes);
    }
    return {};
}

platform::EComError UnreadableValue(const std::string& name, const std::string& value, const std::string& message)
{
    std::string takes = ParameterTakes(name);
    if (takes.empty()) takes = TakesFromMessage(message);
    return platform::EComError(platform::E_INVALIDARG, name + " takes " + takes + ", not '" + value + "'", kProgId,
                               kInterfaceId);
}

std::optional<platform::EComError> UnreadableArgument(const std::string& message, const TCall& call)
{
    const std::optional<std::string> value = QuotedValue(message);
    if (!value) return std::nullopt;
    // The parameter that holds the value: one of the known number and date parameters first (several may hold
    // the same text, an empty one above all), else the first that holds it when it is not empty.
    const std::string wanted = platform::Trim(*value);
    const std::string* found = nullptr;
    for (const std::string& name : call.Member().params) {
        if (platform::Trim(call.Arg(name)) != wanted) continue;
        if (!ParameterTakes(name).empty()) {
            found = &name;
            break;
        }
        if (!found && !wanted.empty()) found = &name;
    }
    if (!found) return std::nullopt;
    return UnreadableValue(*found, *value, message);
}

platform::EComError DatabaseFailure(const db::EDatabaseError& error, const std::string& member)
{
    core::LogIgnoredError(member + " failed in the database", error.what());
    std::string text = "The database refused the call; the server's log has the details";
    platform::HRESULT code = platform::E_UNEXPECTED;  // as every other failure that leaves a member
    if (const auto* fit = dynamic_cast<const db::EValueDoesNotFit*>(&error)) {
        text = "A value does not fit its field: " + fit->Problem();
        code = platform::E_INVALIDARG;
    } else if (dynamic_cast<const db::EUniqueViolation*>(&error)) {
        text = "The record was not saved: another record has the same key or value";
    } else if (dynamic_cast<const db::EUpdateConflict*>(&error)) {
        text = "The record was changed by someone else meanwhile: load it again and repeat the change";
    } else if (dynamic_cast<const db::ELostConnection*>(&error) ||
               std::string_view(error.what()).rfind("Database server ", 0) == 0) {
        // The installation's own trouble (a server gone, refused credentials): the text names the server and what
        // it answered, and never a password, so that the administrator knows what to mend.
        text = error.what();
    } else if (dynamic_cast<const db::EDatabaseInUse*>(&error)) {
        text = "The database is in use by another program";
    }
    return platform::EComError(code, text, kProgId, kInterfaceId);
}

}  // namespace pageengine
