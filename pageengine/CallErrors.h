#pragma once
// The failures of a member call in its caller's words: a value of the call that could not be read names its
// parameter and what that parameter takes; a database failure says what went wrong without the engine's text,
// which goes to the log.
#include <optional>
#include <string>

#include "platform/ComError.h"

namespace db {
class EDatabaseError;
}

namespace pageengine {

class TCall;

// What a parameter takes, by its name ("a month from 1 to 12"); "" for a name the table does not know.
std::string ParameterTakes(const std::string& param);

// A value sent under name (a parameter, or a field posted inside one) that could not be read, as the conversion's
// message says ("'abc' is not a valid integer value"): E_INVALIDARG "<name> takes <what>, not '<value>'", what being
// the parameter's own (ParameterTakes) or else what the message says was expected.
platform::EComError UnreadableValue(const std::string& name, const std::string& value, const std::string& message);

// A conversion failure whose message quotes a value ("'abc' is not a valid integer value", "'13' is not a month")
// that one of the call's arguments holds: E_INVALIDARG "<Param> takes <what>, not '<value>'". Nothing when no
// argument holds the value (it came from stored data or from inside a posted text).
std::optional<platform::EComError> UnreadableArgument(const std::string& message, const TCall& call);

// A database failure as the caller may read it (a conflict, a value that does not fit, a refusal), logged with the
// engine's own text under the member's name. A lost or refused connection to a database server keeps its text,
// which names the server and what it answered.
platform::EComError DatabaseFailure(const db::EDatabaseError& error, const std::string& member);

}  // namespace pageengine
