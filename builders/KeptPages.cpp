#include "builders/KeptPages.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/DataQuery.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

// Page ends and begins kept per table, condition and order; the oldest goes first.
constexpr std::size_t kAnchorsKept = 32;

// One column of a grid's order.
struct TTerm {
    std::string column;
    bool desc = false;
    bool nullable = true;
};

// The columns of " ORDER BY A [ASC|DESC], B ...": none when the order is anything else (an expression, NULLS
// placed by hand).
std::optional<std::vector<TTerm>> ParseOrder(const std::string& order)
{
    const std::string text = platform::Trim(order);
    const std::string upper = platform::UpperCase(text);
    if (upper.rfind("ORDER BY ", 0) != 0) return std::nullopt;
    std::vector<TTerm> terms;
    for (const std::string& part : platform::SplitText(text.substr(9), ',')) {
        std::vector<std::string> words;
        std::string word;
        for (const char c : part + " ") {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) words.push_back(platform::UpperCase(word));
                word.clear();
            } else {
                word += c;
            }
        }
        if (words.empty() || words.size() > 2) return std::nullopt;
        const std::string& name = words[0];
        if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return std::nullopt;
        for (const char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return std::nullopt;
        TTerm term;
        term.column = name;
        if (words.size() == 2) {
            if (words[1] != "ASC" && words[1] != "DESC") return std::nullopt;
            term.desc = words[1] == "DESC";
        }
        terms.push_back(std::move(term));
    }
    if (terms.empty()) return std::nullopt;
    return terms;
}

// Whether a column's values compare in a statement exactly as they were read (as what core::TSqlParam binds).
bool Seekable(db::TFieldType type)
{
    using T = db::TFieldType;
    switch (type) {
    case T::SmallInt:
    case T::Integer:
    case T::BigInt:
    case T::Float:
    case T::Double:
    case T::Numeric:
    case T::Date:
    case T::TimeStamp:
    case T::Boolean:
    case T::Char:
    case T::VarChar: return true;
    default: return false;
    }
}

// A field's value as a parameter that compares equal to it.
core::TSqlParam ValueOf(const db::TField& field)
{
    using T = db::TFieldType;
    if (field.IsNull()) return core::TSqlParam::Null();
    switch (field.DataType()) {
    case T::SmallInt:
    case T::Integer:
    case T::BigInt: return core::TSqlParam(static_cast<long long>(field.AsInt64()));
    case T::Float:
    case T::Double: return core::TSqlParam(field.AsFloat());
    case T::Date:
    case T::TimeStamp: return core::TSqlParam::DateTime(field.AsDateTime());
    case T::Boolean: return core::TSqlParam(field.AsBoolean());
    default: return core::TSqlParam(field.AsString());  // texts, and decimals in their exact digits
    }
}

// ---- What is kept, as text

void Encode(std::string& out, const core::TSqlParam& value)
{
    using K = core::TSqlParam::TKind;
    char bits[24];
    switch (value.Kind()) {
    case K::Null: out += 'N'; return;
    case K::Text: out += 'T' + std::to_string(value.Text().size()) + ':' + value.Text(); return;
    case K::Integer: out += 'I' + std::to_string(value.Integer()) + ';'; return;
    case K::Boolean: out += value.Boolean() ? "B1;" : "B0;"; return;
    case K::Float:
    case K::DateTime:
        std::snprintf(bits, sizeof bits, "%016llx;",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value.Float())));
        out += value.Kind() == K::Float ? 'F' : 'D';
        out += bits;
        return;
    }
}

// Reads what Encode wrote at text[at...]; none for a text it did not write.
std::optional<core::TSqlParam> Decode(const std::string& text, std::size_t& at)
{
    if (at >= text.size()) return std::nullopt;
    const char kind = text[at++];
    if (kind == 'N') return core::TSqlParam::Null();
    const std::size_t end = text.find(kind == 'T' ? ':' : ';', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string head = text.substr(at, end - at);
    at = end + 1;
    try {
        switch (kind) {
        case 'T': {
            const std::size_t length = std::stoul(head);
            if (at + length > text.size()) return std::nullopt;
            core::TSqlParam value(text.substr(at, length));
            at += length;
            return value;
        }
        case 'I': return core::TSqlParam(std::stoll(head));
        case 'B': return core::TSqlParam(head == "1");
        case 'F':
            return core::TSqlParam(std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(head, nullptr, 16))));
        case 'D':
            return core::TSqlParam::DateTime(
                std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(head, nullptr, 16))));
        default: return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Where a page began or ended: the row's place in the order (1 the first) and the values of its order's columns.
struct TAnchor {
    long long position = 0;
    core::TSqlParams values;
};

std::string EncodeAnchors(const std::vector<TAnchor>& anchors)
{
    std::string text;
    for (const TAnchor& anchor : anchors) {
        text += std::to_string(anchor.position) + ';' + std::to_string(anchor.values.size()) + ';';
        for (const core::TSqlParam& value : anchor.values) Encode(text, value);
    }
    return text;
}

std::vector<TAnchor> DecodeAnchors(const std::string& text, std::size_t valueCount)
{
    std::vector<TAnchor> anchors;
    std::size_t at = 0;
    while (at < text.size()) {
        TAnchor anchor;
        const std::size_t one = text.find(';', at);
        const std::size_t two = one == std::string::npos ? one : text.find(';', one + 1);
        if (two == std::string::npos) return {};
        try {
            anchor.position = std::stoll(text.substr(at, one - at));
            if (std::stoul(text.substr(one + 1, two - one - 1)) != valueCount) return {};
        } catch (const std::exception&) {
            return {};
        }
        at = two + 1;
        for (std::size_t i = 0; i < valueCount; ++i) {
            std::optional<core::TSqlParam> value = Decode(text, at);
            if (!value) return {};
            anchor.values.push_back(std::move(*value));
        }
        anchors.push_back(std::move(anchor));
    }
    return anchors;
}

// The condition and its values as one key.
std::string FilterKey(const TGridSql& sql)
{
    std::string key = sql.where;
    key += '\x1e';
    for (const core::TSqlParam& value : sql.params) Encode(key, value);
    return key;
}

// The one column of the table's primary key, "" when it has none or several; kept with the attachment.
std::string SinglePrimaryKey(db::TQuery& like, const std::string& table)
{
    db::TDatabase& database = like.Database();
    const std::string key = "grid: primary key of " + table;
    if (std::optional<std::string> kept = database.KeptValue(key, std::chrono::hours(1))) return *kept;
    core::ReadyConnection(database, like.Transaction());
    db::TQuery query(database, like.Transaction());
    core::QueryOpen(query,
                    "SELECT S.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS S ON "
                    "S.RDB$INDEX_NAME = C.RDB$INDEX_NAME WHERE C.RDB$RELATION_NAME = ? AND "
                    "C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'",
                    {table});
    std::vector<std::string> columns;
    for (; !query.Eof(); query.Next()) columns.push_back(platform::Trim(query.Field(0).AsString()));
    query.Close();
    const std::string column = columns.size() == 1 ? columns[0] : "";
    database.KeepValue(key, column);
    return column;
}

}  // namespace

struct TGridPage::TState {
    db::TQuery& query;
    const TGridSql& sql;
    TPaging paging;
    bool withUserName;

    std::optional<db::TRowsMark> mark;  // taken before anything is read
    std::string countKey, anchorKey;
    std::optional<long long> keptTotal;
    std::vector<TTerm> terms;  // the order's columns, when the page may be sought
    std::vector<TAnchor> anchors;
    bool reversed = false;
    long long walked = 0;

    TState(db::TQuery& q, const TGridSql& s, const TPaging& p, bool names)
        : query(q), sql(s), paging(p), withUserName(names)
    {}

    db::TDatabase& Database() const { return query.Database(); }

    // The order's text, each way.
    std::string Order(bool reverse) const
    {
        if (!reverse) return sql.order;
        std::string text = " ORDER BY ";
        for (std::size_t i = 0; i < terms.size(); ++i) {
            text += (i ? ", " : "") + terms[i].column;
            text += terms[i].desc == reverse ? " ASC" : " DESC";
        }
        return text;
    }

    // Whether the page may be sought: an order over exactly comparable columns that ends in the primary key.
    bool LearnOrder()
    {
        std::optional<std::vector<TTerm>> parsed = ParseOrder(sql.order);
        if (!parsed) return false;
        const std::string key = SinglePrimaryKey(query, sql.table);
        if (key.empty() || !platform::SameText(parsed->back().column, key)) return false;
        const db::TTableColumns columns(Database(), sql.table);
        for (TTerm& term : *parsed) {
            const db::TColumnInfo* column = columns.Find(term.column);
            if (!column || !Seekable(column->type)) return false;
            term.nullable = column->nullable && !platform::SameText(term.column, key);
        }
        terms = std::move(*parsed);
        return true;
    }

    // The rows after anchor in the order (reversed: in the reverse order), the anchor's own row first when
    // inclusive, read from their first-th to their last-th.
    void OpenAfter(const TAnchor& anchor, bool reverse, bool inclusive, long long first, long long last)
    {
        // After the anchor: a column further on, or an equal one and the rest after; the key is never NULL.
        std::string after;
        core::TSqlParams afterValues;
        for (std::size_t i = terms.size(); i-- > 0;) {
            const TTerm& term = terms[i];
            const core::TSqlParam& value = anchor.values[i];
            const bool null = value.Kind() == core::TSqlParam::TKind::Null;
            const bool desc = term.desc != reverse;
            const bool key = i + 1 == terms.size();
            std::string further;
            core::TSqlParams furtherValues;
            if (!desc) {  // NULLs stand first
                further = null ? term.column + " IS NOT NULL" : term.column + (key && inclusive ? " >= ?" : " > ?");
                if (!null) furtherValues.push_back(value);
            } else if (!null) {  // NULLs stand last
                further = term.nullable ? "(" + term.column + " < ? OR " + term.column + " IS NULL)"
                                        : term.column + (key && inclusive ? " <= ?" : " < ?");
                furtherValues.push_back(value);
            }
            if (after.empty()) {
                after = further.empty() ? "1 = 0" : further;
                afterValues = furtherValues;
                continue;
            }
            std::string same = null ? term.column + " IS NULL" : term.column + " = ?";
            core::TSqlParams values = furtherValues;
            if (!null) values.push_back(value);
            values.insert(values.end(), afterValues.begin(), afterValues.end());
            after = further.empty() ? "(" + same + " AND " + after + ")"
                                    : "(" + further + " OR (" + same + " AND " + after + "))";
            afterValues = std::move(values);
        }

        // A bound on the first sought column, which the index walks from.
        const TTerm& lead = terms[0];
        const core::TSqlParam& leadValue = anchor.values[0];
        const bool leadNull = leadValue.Kind() == core::TSqlParam::TKind::Null;
        const bool leadDesc = lead.desc != reverse;
        const std::string order = Order(reverse);
        const std::string joiner = sql.where.empty() ? " WHERE " : " AND ";
        auto withBound = [&](const std::string& bound, const core::TSqlParams& boundValues) {
            core::TSqlParams values = sql.params;
            values.insert(values.end(), boundValues.begin(), boundValues.end());
            values.insert(values.end(), afterValues.begin(), afterValues.end());
            return std::make_pair(sql.where + joiner + (bound.empty() ? "" : bound + " AND ") + after, values);
        };
        if (!leadDesc && !leadNull) {
            auto [where, values] = withBound(lead.column + " >= ?", {leadValue});
            OpenRows(query, sql.table, where, values, order, first, last, withUserName);
        } else if (leadDesc && leadNull) {
            auto [where, values] = withBound(lead.column + " IS NULL", {});
            OpenRows(query, sql.table, where, values, order, first, last, withUserName);
        } else if (!leadDesc || !lead.nullable) {
            auto [where, values] = withBound(leadDesc ? lead.column + " <= ?" : "",
                                             leadDesc ? core::TSqlParams{leadValue} : core::TSqlParams{});
            OpenRows(query, sql.table, where, values, order, first, last, withUserName);
        } else {
            // Descending from a value, NULLs last: the rows up to the value walk the index from it, the NULLs follow
            // them; each part is read no further than the page needs, and the two are put in order.
            auto [upTo, upToValues] = withBound(lead.column + " <= ?", {leadValue});
            core::TSqlParams values = upToValues;
            values.emplace_back(last);
            values.insert(values.end(), sql.params.begin(), sql.params.end());
            values.emplace_back(last);
            values.emplace_back(first);
            values.emplace_back(last);
            const std::string rows = RowsSelect(sql.table, withUserName);
            core::QueryPrep(query, StripCRNL("SELECT * FROM (SELECT * FROM (" + rows + upTo + order +
                                             " ROWS ?) SEEK$A UNION ALL SELECT * FROM (" + rows + sql.where + joiner +
                                             lead.column + " IS NULL" + order + " ROWS ?) SEEK$B) SEEK$U" + order +
                                             " ROWS ? TO ?"));
            core::BindParams(query, values);
            core::ReadyConnection(query.Database(), query.Transaction());
            query.Open();
        }
    }
};

TGridPage::TGridPage(db::TQuery& query, const TGridSql& sql, const TPaging& paging, bool withUserName)
    : m_state(std::make_unique<TState>(query, sql, paging, withUserName))
{}

TGridPage::~TGridPage() = default;

bool TGridPage::Reversed() const { return m_state->reversed; }

long long TGridPage::Walked() const { return m_state->walked; }

bool TGridPage::Open()
{
    TState& s = *m_state;
    const long long start = s.paging.start;
    const long long size = s.paging.pageSize;
    if (size <= 0) return false;
    db::TDatabase& database = s.Database();
    core::ReadyConnection(database, s.query.Transaction());
    // A call that has written reads its own rows, which no other call sees yet: nothing kept serves it.
    if (!s.query.Transaction().Wrote()) s.mark = database.MarkRows(s.sql.table);
    if (s.mark) {
        s.countKey = "count\x1e" + FilterKey(s.sql);
        if (std::optional<std::string> kept = database.KeptRowsValue(s.sql.table, s.countKey)) {
            try {
                s.keptTotal = std::stoll(*kept);
            } catch (const std::exception&) {
                s.keptTotal.reset();
            }
        }
        if (s.keptTotal && start >= *s.keptTotal) return false;  // past the end: no statement
        if (s.LearnOrder()) {
            s.anchorKey = "pages\x1e" + FilterKey(s.sql) + '\x1e' + s.sql.order;
            if (std::optional<std::string> kept = database.KeptRowsValue(s.sql.table, s.anchorKey))
                s.anchors = DecodeAnchors(*kept, s.terms.size());
        }
    }

    // The nearest way to the page: the rows it walks before the page's first. A place kept serves the rows after
    // it, or before it; the page's own first or last row, the page itself (the place counts as one row nearer).
    enum class TWay { Start, After, Before, End };
    TWay way = TWay::Start;
    long long walked = start;
    const TAnchor* from = nullptr;
    bool inclusive = false;
    for (const TAnchor& anchor : s.anchors) {
        const long long p = anchor.position;
        if (p <= start + 1) {
            const long long before = p <= start ? p : p - 1;
            if (start - before < walked) {
                way = TWay::After;
                walked = start - before;
                from = &anchor;
                inclusive = p > start;
            }
        } else if (p >= start + size) {
            const long long to = p > start + size ? p : p + 1;
            if (to - 1 - (start + size) < walked) {
                way = TWay::Before;
                walked = to - 1 - (start + size);
                from = &anchor;
                inclusive = p == start + size;
            }
        }
    }
    if (s.keptTotal && std::max(0LL, *s.keptTotal - (start + size)) < walked) {
        way = TWay::End;
        walked = std::max(0LL, *s.keptTotal - (start + size));
    }

    s.walked = walked;
    switch (way) {
    case TWay::Start:
        OpenRows(s.query, s.sql.table, s.sql.where, s.sql.params, s.sql.order, start + 1, start + size, s.withUserName);
        break;
    case TWay::After: s.OpenAfter(*from, false, inclusive, walked + 1, walked + size); break;
    case TWay::Before:
        s.reversed = true;
        s.OpenAfter(*from, true, inclusive, walked + 1, from->position - (inclusive ? 0 : 1) - start);
        break;
    case TWay::End:
        s.reversed = true;
        OpenRows(s.query, s.sql.table, s.sql.where, s.sql.params, s.Order(true), walked + 1, *s.keptTotal - start,
                 s.withUserName);
        break;
    }
    return !s.query.Eof();
}

long long TGridPage::Total(long long rowsOnPage)
{
    TState& s = *m_state;
    db::TDatabase& database = s.Database();
    if (s.mark && !s.terms.empty() && rowsOnPage > 0 && s.query.Active()) {
        // Where this page began and ended, among those kept (the page's own places replace older ones).
        auto valuesHere = [&]() {
            core::TSqlParams values;
            for (std::size_t i = 0; i < s.terms.size(); ++i)
                values.push_back(ValueOf(s.query.FieldByName(s.terms[i].column)));
            return values;
        };
        const long long first = s.paging.start + 1, last = s.paging.start + rowsOnPage;
        s.query.First();
        TAnchor begin{s.reversed ? last : first, valuesHere()};
        s.query.Last();
        TAnchor end{s.reversed ? first : last, valuesHere()};
        for (TAnchor* anchor : {&begin, &end}) {
            std::erase_if(s.anchors, [&](const TAnchor& kept) { return kept.position == anchor->position; });
            s.anchors.push_back(std::move(*anchor));
        }
        if (s.anchors.size() > kAnchorsKept)
            s.anchors.erase(s.anchors.begin(), s.anchors.begin() + static_cast<long>(s.anchors.size() - kAnchorsKept));
        database.KeepRowsValue(*s.mark, s.anchorKey, EncodeAnchors(s.anchors));
    }
    // Rows read first: a page that holds the last of them needs no count (a statement less, a round trip less
    // through a server).
    std::optional<long long> total = TotalFromPage(s.paging, rowsOnPage);
    if (!total) total = s.keptTotal;
    if (!total) total = CountRows(s.query, s.sql.table, s.sql.where, s.sql.params);
    if (s.mark && total != s.keptTotal) database.KeepRowsValue(*s.mark, s.countKey, std::to_string(*total));
    return *total;
}

}  // namespace builders
