/*
 * Checks the message-record payload both ways, the fixed-width message keys, and the folder tree
 * XML with its icon choice and attribute escaping.
 */
#include <gtest/gtest.h>

#include "core/MailService.h"

namespace {

TEST(MailService, RecordsKeepTheirFieldsWhateverTheTextHolds)
{
    core::TMessageRecord r;
    // Text that would break the payload is replaced, not escaped: the bar comes back as another
    // character, CR and LF each as a space, and the last character's bytes change too, so every
    // field keeps its place.
    r.subject = "a|b\r\nc \xC3\xBD";  // bar, line break and the record separator itself
    r.date = 46023.5;
    r.key = core::MakeMessageKey(42, "INBOX", 7);
    r.uid = "42";
    r.flags = core::MessageFlagSetToStr({"\\Seen", "\\Answered", "$Junk"});
    std::string payload = core::JoinMessageRecords({r, core::TMessageRecord{}});
    std::vector<core::TMessageRecord> back = core::ParseMessagePayload(payload);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].subject, "a\xC2\xA6"
                               "b  c y\xCC\x81");
    EXPECT_DOUBLE_EQ(back[0].date, 46023.5);
    // Only \\Answered and \\Seen come back, in that order, each followed by a space; $Junk is
    // dropped.
    EXPECT_EQ(back[0].flags, "\\Answered \\Seen ");
    // The default record's empty text fields come back as "_".
    EXPECT_EQ(back[1].subject, "_");
    EXPECT_EQ(back[1].from, "_");
    // A comma is read as the decimal separator, so 46023,25 is 46023.25.
    EXPECT_EQ(core::ParseMessagePayload("s|46023,25|f|t|1|1|")[0].date, 46023.25);  // "," is read too
    EXPECT_TRUE(core::ParseMessagePayload("").empty());
}

TEST(MailService, MessageKeysNameUidAndMailbox)
{
    std::string key = core::MakeMessageKey(42, "INBOX", 7);
    // Ten zero-padded uid digits come first, then eight digits that depend on both the mailbox
    // name and the number given with it, as the two inequalities below show.
    ASSERT_EQ(key.size(), 18u);
    EXPECT_EQ(key.substr(0, 10), "0000000042");
    auto parsed = core::ParseMessageKey(key);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uid, 42u);
    EXPECT_EQ(parsed->mailboxDigits, core::MailboxDigits("INBOX", 7));
    EXPECT_NE(core::MailboxDigits("INBOX", 8), core::MailboxDigits("INBOX", 7));
    EXPECT_NE(core::MailboxDigits("Sent", 7), core::MailboxDigits("INBOX", 7));
    // Keys are refused when they are too short, empty or hold a non-digit, and one of eighteen
    // digits is refused as well.
    for (const char* bad : {"7", "", "00000000001234567x", "000000000012345678"})
        EXPECT_FALSE(core::ParseMessageKey(bad)) << bad;
}

TEST(MailService, FolderTreeIconsAndEscapedNames)
{
    struct TCase {
        const char* name;
        const char* icon;
    } cases[] = {{"INBOX", "inbox"}, {"Sent Items", "Sentitems"}, {"Deleted", "DeletedItems"}, {"Drafts", "Drafts"},
                 {"Spam", "Junk"},   {"Junk E-mail", "Junk"},     {"Archive", "foldericon"}};
    // A name matched by none of the rules, such as Archive, gets foldericon.
    for (const TCase& c : cases) EXPECT_EQ(core::FolderIcon(c.name), c.icon) << c.name;
    std::string xml = core::FolderTreeXml({"INBOX", "A \"q\" & <b>"}, "ACC1");
    EXPECT_EQ(
        xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r<tree>\r<tree text=\"INBOX\"  action="
                  "\"../frameEmailRightTop.asp?EMailFolder=INBOX|AccountID=ACC1\" icon=\"./images/xp/inbox.gif\" />\r",
                  0),
        0u)
        << xml;
    // Quotes, ampersands and angle brackets in a folder name are written as entities. Lines end in
    // CR alone, and the last line has no line end.
    EXPECT_NE(xml.find("text=\"A &quot;q&quot; &amp; &lt;b&gt;\""), std::string::npos) << xml;
    EXPECT_EQ(xml.substr(xml.size() - 7), "</tree>");
}

}  // namespace
