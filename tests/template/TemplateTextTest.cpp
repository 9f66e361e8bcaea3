// The grammar and the text routines of the template engine that need no database.
#include <gtest/gtest.h>

#include "core/FieldValues.h"
#include "core/PostedValues.h"
#include "core/TemplateEngine.h"
#include "platform/DateTime.h"

namespace {

const std::string kFF = "\xC3\xBF";  // U+00FF, the item separator

// Tokens with an underscore are lower-cased and trimmed, while those without one come back exactly
// as written, spaces included. Only a token of three parts drops a final "name" part, so four-part
// and two-part tokens keep it.
TEST(TemplateGrammar, NormaliseToken)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Customer_City_Val", "customer_city_val"},    // with "_": lower-cased
        {" events_fstart_val ", "events_fstart_val"},  // and trimmed
        {"customer_city_name", "customer_city"},       // three parts ending in "name" lose it
        {"customer_city_name_val", "customer_city_name_val"},
        {"a_name", "a_name"},  // two parts keep it
        {"MyWord", "MyWord"},  // without "_": as written
        {" padded ", " padded "},
    };
    for (const auto& [token, normal] : cases) EXPECT_EQ(core::NormaliseToken(token), normal) << token;
}

// A filled value must not be read as a placeholder by a later pass, so braces become character
// references, next to the usual HTML escapes of quotes, angle brackets and ampersand.
TEST(TemplateGrammar, EscapedValuesHoldNoPlaceholder)
{
    EXPECT_EQ(core::EscapeTemplateValue("{users_password_val}"), "&#123;users_password_val&#125;");
    EXPECT_EQ(core::EscapeTemplateValue("a \"q\" <b> & 'c'"), "a &quot;q&quot; &lt;b&gt; &amp; &#39;c&#39;");
    EXPECT_EQ(core::EscapeTemplateValue("\xC3\x9Cmit \xC3\x9D"), "&#220;mit &#221;");
    // Only the first of the three leading X's is escaped, so the escaped value no longer starts
    // with the run "XXX".
    EXPECT_EQ(core::EscapeTemplateValue("XXXemailMsg"), "&#88;XXemailMsg");
    EXPECT_EQ(core::EscapeTemplateValue("1899 Elm St"), "1899 Elm St");
}

TEST(PostedValues, SplitVarsItems)
{
    using V = std::vector<std::string>;
    struct TCase {
        std::string vars;
        V names, values;
    };
    // A line break inside a value becomes the literal text "CRLF", whether written CR LF, LF CR or
    // LF, while a lone CR ends the item. An item without "=" has an empty name and keeps its text
    // as the value, so "a=1&&b" gives an empty item and then "b".
    const TCase cases[] = {
        {"a=1&b=2", {"a", "b"}, {"1", "2"}},
        {"a=1" + kFF + "b=2", {"a", "b"}, {"1", "2"}},
        {"note=line1\r\nline2", {"note"}, {"line1CRLFline2"}},
        {"note=x\n\ry\nz", {"note"}, {"xCRLFyCRLFz"}},
        {"x=&=y&z", {"x", "", ""}, {"", "y", "z"}},
        {"a=1&&b", {"a", "", ""}, {"1", "", "b"}},
        // With U+00FF in the text only it separates: "&" inside a value survives.
        {"q=Smith & Sons" + kFF + "r=a=b", {"q", "r"}, {"Smith & Sons", "a=b"}},
        {"a=x\ry", {"a", ""}, {"x", "y"}},  // a lone CR ends an item
    };
    for (const TCase& c : cases) {
        // Both lists start with "old" to show that SplitVars replaces their contents and does not
        // append to them.
        V names{"old"}, values{"old"};
        core::SplitVars(c.vars, names, values);
        EXPECT_EQ(names, c.names) << c.vars;
        EXPECT_EQ(values, c.values) << c.vars;
    }
}

// The name must match a whole item name, so "id" skips "unique_id=5" and gives 7. Only the first
// "=" splits name from value, and when U+00FF separates the items an "&" stays inside the value,
// as in "x&y=z".
TEST(PostedValues, GetValFromVarsFindsTheExactName)
{
    EXPECT_EQ(core::GetValFromVars("id", "unique_id=5&id=7"), "7");
    EXPECT_EQ(core::GetValFromVars("id", "unique_id=5" + kFF + "id=7"), "7");
    EXPECT_EQ(core::GetValFromVars("a", "a=1&b=2"), "1");
    EXPECT_EQ(core::GetValFromVars("b", "a=1" + kFF + "b=x&y=z"), "x&y=z");
    EXPECT_EQ(core::GetValFromVars("c", "a=1&b=2"), "");
    EXPECT_EQ(core::GetValFromVars("", "=1"), "");
    EXPECT_EQ(core::GetValFromVars("x", "x=a=b"), "a=b");
}

// Accepted forms are a date alone, or a date with "HH:MM" or "HH:MM:SS", with spaces around
// allowed, and milliseconds always decode to zero. The cases near 1899-12-30 check the round trip
// on both sides of that day.
TEST(PostedValues, DateTextsOfDateColumns)
{
    struct TCase {
        const char* text;
        int year, month, day, hour, minute, second;
    };
    const TCase cases[] = {
        {"2024-02-29", 2024, 2, 29, 0, 0, 0},
        {" 2024-02-29 13:45 ", 2024, 2, 29, 13, 45, 0},
        {"2024-02-29 13:45:10", 2024, 2, 29, 13, 45, 10},
        // Before 1899-12-30 the day counts below zero and the time of day forwards.
        {"1899-12-29 06:00", 1899, 12, 29, 6, 0, 0},
        {"0024-02-29 01:10", 24, 2, 29, 1, 10, 0},
        {"1899-12-30 18:00", 1899, 12, 30, 18, 0, 0},
    };
    for (const TCase& c : cases) {
        int y, mo, d, h, mi, s, ms;
        platform::DecodeDateTime(core::ParsePostedDateTime(c.text), y, mo, d, h, mi, s, ms);
        EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
                  (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, 0}))
            << c.text;
    }
    // The empty text, an impossible day, slashes, an hour of 25, a bare hour and four time parts
    // all throw EConvertError.
    for (const char* text : {"", "2024-02-30", "2024/02/01", "2024-02-01 25:00", "2024-02-01 10", "2024-02-01 1:2:3:4"})
        EXPECT_THROW(core::ParsePostedDateTime(text), platform::EConvertError) << text;
}

// The text is split at the first "_" into table and rest, then at the first "=" into field and
// value. Without "_" all three come back empty. Without "=" only the table is filled, as
// "customer_city" shows.
TEST(PostedValues, ParseFields)
{
    struct TCase {
        const char *item, *table, *field, *value;
    };
    const TCase cases[] = {
        {"customer_e_mail=a=b", "customer", "e_mail", "a=b"},
        {"events_fstart=", "events", "fstart", ""},
        {"nounderscore=1", "", "", ""},
        {"customer_city", "customer", "", ""},
    };
    for (const TCase& c : cases) {
        // Each output is preset to "x" so the checks prove it is always overwritten.
        std::string table = "x", field = "x", value = "x";
        core::ParseFields(c.item, table, field, value);
        EXPECT_EQ(table, c.table) << c.item;
        EXPECT_EQ(field, c.field) << c.item;
        EXPECT_EQ(value, c.value) << c.item;
    }
}

// AccountEvent.htm gives accounts, not events. The same table comes back with or without ".htm",
// and both CalendarView.htm and EditContact give customer.
TEST(FieldValues, GetMainTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"EditNote.htm", "notes"},
        {"JournalEntry", "notes"},
        {"EditCall.htm", "calls"},
        {"EditTask.htm", "tasks"},
        {"AccountEvent.htm", "accounts"},
        {"EditEvent", "events"},
        {"EditEmail.htm", "email"},
        {"EditTeam", "teams"},
        {"EditUser", "users"},
        {"Options.htm", "global"},
        {"EditIssue", "issues"},
        {"EditOppor", "oppor"},
        {"EditOrder", "orders"},
        {"CalendarView.htm", "customer"},
        {"EditContact", "customer"},
    };
    for (const auto& [dialog, table] : cases) EXPECT_EQ(core::GetMainTable(dialog), table) << dialog;
}

// Each "{tab}" placeholder becomes the class attribute only when the tab named is the selected
// tab; otherwise the placeholders are simply removed.
TEST(FieldValues, GetTabValue)
{
    EXPECT_EQ(core::GetTabValue("DefaultFields", "<a{DefaultFields}>x</a>{DefaultFields}", "DefaultFields"),
              "<a class=\"selected\" >x</a> class=\"selected\" ");
    EXPECT_EQ(core::GetTabValue("CustomFields", "<a{CustomFields}>", "DefaultFields"), "<a>");
}

TEST(FieldValues, GetListAvailable)
{
    // The available list holds the known fields that are not in the comma list. Its items are
    // trimmed, so " name " and " email" are both left out.
    const std::string available = core::GetListAvailable("WEBTOLEAD", " name , email", "Available");
    EXPECT_EQ(available.rfind("<select size=\"10\" multiple name=\"WEBTOLEAD_availableItems\" "
                              "id=\"WEBTOLEAD_availableItems\" style=\"width:120px;\">\r\n",
                              0),
              0u);
    for (const char* shown : {"mr_ms", "company", "surname", "phone", "fax", "mobilphone"})
        EXPECT_NE(available.find("value=\"" + std::string(shown) + "\""), std::string::npos) << shown;
    EXPECT_EQ(available.find("value=\"name\""), std::string::npos);
    EXPECT_EQ(available.find("value=\"email\""), std::string::npos);

    // The selected list follows a fixed field order rather than the order given, so "email,name"
    // lists Name first, and its select element is named with "_showfields".
    const std::string selected = core::GetListAvailable("WORKFLOW", "email,name", "selected");
    EXPECT_EQ(selected, "<select size=\"10\" multiple name=\"WORKFLOW_showfields\" id=\"WORKFLOW_showfields\" "
                        "style=\"width:120px;\">\r\n<option value=\"name\">Name</option>\r\n"
                        "<option value=\"email\">Email</option>\r\n</select>\r\n");
}

}  // namespace
