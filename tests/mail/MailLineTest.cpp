/*
 * Checks the line protocol helpers one input at a time: how a request line is classified as a
 * command, how it splits into bar-separated fields, how backspaces are undone, how the password is
 * masked for the log, which text may stand as a field, and the exact reply strings.
 */
#include <gtest/gtest.h>

#include "core/MailLine.h"

namespace {

using core::TMailLineCommand;

// The command word is matched without regard to case on the text before the first bar. A word that
// takes no arguments, such as help, must be the whole line, and a longer word or an empty line is
// Unknown.
TEST(MailLine, LinesAndTheirCommands)
{
    struct TCase {
        const char* line;
        TMailLineCommand command;
    } cases[] = {
        {"connect|0|x|A1|IMAP|0|0|host|143|user|pw|/data/", TMailLineCommand::Connect},
        {"CONNECT|0", TMailLineCommand::Connect},  // capitals are accepted
        {"GetTree|12", TMailLineCommand::GetTree},
        {"getmessages|12|INBOX", TMailLineCommand::GetMessages},
        {"getmessage|12|0000000042123", TMailLineCommand::GetMessage},
        {"getthreadid|||A1", TMailLineCommand::GetThreadId},
        {"imapsetvar|12|||markas|read|3:5", TMailLineCommand::ImapSetVar},
        {"disconnect", TMailLineCommand::Disconnect},
        {"Help", TMailLineCommand::Help},
        {"help|x", TMailLineCommand::Unknown},  // the whole line must be the word
        {"EXIT", TMailLineCommand::Exit},
        {"time", TMailLineCommand::Time},
        {"who", TMailLineCommand::Who},
        {"threadexception", TMailLineCommand::ThreadException},
        {"getmessagesx|1", TMailLineCommand::Unknown},
        {"", TMailLineCommand::Unknown},
    };
    // Streaming the line into the failure names the case that failed.
    for (const TCase& c : cases) EXPECT_EQ(core::ClassifyMailLine(c.line), c.command) << c.line;
}

TEST(MailLine, FieldsBackspacesAndTheLoggedLine)
{
    // Exactly one trailing empty field is dropped: "a|b||" keeps one empty field, and an empty
    // line still gives one empty field, not none.
    EXPECT_EQ(core::SplitMailLine("a|b|"), (std::vector<std::string>{"a", "b"}));  // one empty last field dropped
    EXPECT_EQ(core::SplitMailLine("a|b||"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(core::SplitMailLine("a||c"), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(core::SplitMailLine(""), (std::vector<std::string>{""}));
    // Each backspace removes the character before it, so "hepl" loses "pl" and "lp" follows,
    // giving "help". Backspaces with nothing before them are ignored.
    EXPECT_EQ(core::ApplyBackspaces("hepl\b\blp"), "help");
    EXPECT_EQ(core::ApplyBackspaces("\b\bx"), "x");
    // Only connect lines, in any case, have their eleventh field replaced by "***". The fields
    // after it are kept, even an empty last one.
    EXPECT_EQ(core::MailLineForLog("connect|0|x|A1|IMAP|0|0|host|143|user|S3cret|/d/"),
              "connect|0|x|A1|IMAP|0|0|host|143|user|***|/d/");
    EXPECT_EQ(core::MailLineForLog("Connect|0|x|A1|IMAP|0|0|host|143|user|S3cret|"),
              "Connect|0|x|A1|IMAP|0|0|host|143|user|***|");
    EXPECT_EQ(core::MailLineForLog("gettree|12"), "gettree|12");
    // A bar, CR or LF would end a field or a line, so none may appear in one.
    EXPECT_TRUE(core::IsMailLineField("INBOX"));
    for (const char* bad : {"a|b", "a\rb", "a\nb"}) EXPECT_FALSE(core::IsMailLineField(bad)) << bad;
    EXPECT_EQ(core::MailConnectReply(12, true), "connect|12|new\r\n");
    EXPECT_EQ(core::MailThreadIdReply(std::nullopt), "getthreadid||\r\n");
    EXPECT_EQ(core::MailUnknownReply("x"), "Unknown command: 'x'\r\n");
    EXPECT_EQ(core::MailHelpReply().rfind("Commands are:\r\n", 0), 0u);
}

}  // namespace
