#pragma once
// Inside the access layer: reading SQL text without running it (parameters, script statements, the shape of a
// whole-table select). Not for use outside platform/db.
#include <memory>
#include <string>
#include <vector>

namespace db {
class EDatabaseError;
}

namespace db::detail {

// The statement with every ":NAME" replaced by "?", and for each "?" in order the parameter name ("" for a
// positional one). Text in strings, quoted names and comments is left alone.
struct TParsedSql {
    std::string sql;
    std::vector<std::string> slotNames;
};
TParsedSql ParseParams(const std::string& sql, bool namedParams);
// ParseParams of a text parsed before, shared: a page runs the same few texts on every call.
std::shared_ptr<const TParsedSql> ParsedParams(const std::string& sql, bool namedParams);

struct TScriptStatement {
    std::string text;  // without its terminator, trimmed
    int line = 1;      // line of its first character
};
// Statements separated by the terminator (";" until SET TERM changes it); SET TERM itself is consumed.
std::vector<TScriptStatement> SplitScript(const std::string& script);
// Throws error again, led by "Script line N: ", as the same kind of error (a caller that tells a value that does
// not fit, a conflict or a database in use from the plain error still can).
[[noreturn]] void RethrowAtLine(const EDatabaseError& error, int line);

// "select * from TABLE" with an optional "order by ...": true, with the table name and the order clause ("" or
// " order by ...").
bool IsWholeTableSelect(const std::string& sql, std::string& table, std::string& orderBy);

// A name in double quotes, inner quotes doubled.
std::string QuoteName(const std::string& name);

}  // namespace db::detail
