// Mail as other mail programs write it (tests/webmail/corpus: list digests, bounces, forwards of several clients,
// parts without names or with odd types, messages broken as old clients broke them), each opened through the viewer
// members as its user opens it. GMime's own tree of each message, walked here, says what must be reachable: every
// leaf as a file of the viewer folder holding its bytes or by its words in the page shown (of an alternative, one
// branch), and every attached message as a file holding it. The page and files shown are the message's own.
#include <gtest/gtest.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "pageengine/CallFrame.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "tests/support/FileText.h"
#include "tests/webmail/TestCollector.h"

namespace {

namespace fs = std::filesystem;
using pageengine::RunMember;

const std::string kCorpus = std::string(TESSALY_SOURCE_DIR) + "/tests/webmail/corpus";

// Texts a page must hold beyond what GMime finds: content that a strict parser drops (a header block without its
// blank line, a type without subtype), the footer a list adds, the style sheet kept filtered, the alternative shown.
const std::map<std::string, std::vector<std::string>> kMustShow = {
    {"old-client-no-blank-line", {"Backup of /home finished at 04:00.", "Tape 7 is full"}},
    {"old-client-part-no-blank-line",
     {"The price list follows in the next part.", "Nothing but text right after the boundary line"}},
    {"old-client-type-without-subtype", {"twelve boxes of paper"}},
    {"old-client-invalid-type", {"1432 files, no errors"}},
    {"list-footer-after-alternative", {"<b>comma separated values</b>", "users-leave@lists.example.com"}},
    {"forward-apple-mail", {"Here are the photos", "The scaffolding comes down next week."}},
    {"bounce-postfix", {"could not\nbe delivered", "Status: 5.1.1"}},
    {"outlook-invitation", {"<b>warehouse project</b>"}},  // the HTML alternative, not the calendar after it
    {"newsletter-style-sheet",
     {"<style>body{background:#f4f4f4;margin:0}.wrapper{width:600px;margin:0 auto}.header{top:0}"
      "h1{color:#2a7a2a;font-size:24px}@media screen and (max-width:600px){.wrapper{width:100% !important}}</style>",
      "<a href=\"https://garden.example.org/events\" target=\"_blank\" rel=\"noopener noreferrer\">All events</a>"}},
};

template <typename T>
struct TRef {
    T* p;
    explicit TRef(T* object) : p(object) {}
    ~TRef()
    {
        if (p) g_object_unref(p);
    }
    TRef(const TRef&) = delete;
    TRef& operator=(const TRef&) = delete;
};

std::string MemoryBytes(GMimeStream* stream)
{
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// A leaf's content with its transfer encoding undone, as GMime decodes it.
std::string Decoded(GMimeObject* leaf)
{
    TRef<GMimeStream> memory(g_mime_stream_mem_new());
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(leaf)))
        g_mime_data_wrapper_write_to_stream(content, memory.p);
    return MemoryBytes(memory.p);
}

// An attached message as GMime writes it.
std::string MessageBytes(GMimeObject* part)
{
    TRef<GMimeStream> memory(g_mime_stream_mem_new());
    if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, memory.p);
    return MemoryBytes(memory.p);
}

std::string TypeOf(GMimeObject* object)
{
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    std::string result = platform::LowerCase(type ? type : "");
    g_free(type);
    return result;
}

// What a reader sees of HTML: no head, style, script, comment or tag; the few entities decoded.
std::string Visible(std::string html)
{
    std::string lower = platform::LowerCase(html);
    for (const auto& [open, close] : std::vector<std::pair<std::string, std::string>>{{"<!--", "-->"},
                                                                                      {"<head", "</head>"},
                                                                                      {"<style", "</style>"},
                                                                                      {"<script", "</script>"},
                                                                                      {"<title", "</title>"}}) {
        for (std::size_t at; (at = lower.find(open)) != std::string::npos;) {
            std::size_t end = lower.find(close, at);
            end = end == std::string::npos ? lower.size() : end + close.size();
            html.erase(at, end - at);
            lower.erase(at, end - at);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            std::size_t end = html.find('>', i);
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        text.push_back(html[i]);
    }
    for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}})
        text = platform::ReplaceAll(text, entity, character);
    return text;
}

// The words (ASCII letters and digits, three or more) of a text.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word.push_back(c);
            continue;
        }
        if (word.size() >= 3) words.push_back(word);
        word.clear();
    }
    return words;
}

struct TViewed {
    std::string page;                          // GetEmailMsg, read as text
    std::map<std::string, std::string> files;  // the viewer folder's files other than its own, by name
    std::set<std::string> matched;             // the files a part of the message accounts for
    std::vector<std::string> unreached;        // what of the message could not be reached
};

// Whether the leaf is reachable: a file holds its bytes, or the page holds every word of its text (a part that is no
// text has words no page holds).
bool LeafReached(GMimeObject* leaf, TViewed& viewed)
{
    const bool message = GMIME_IS_MESSAGE_PART(leaf);
    const std::string bytes = message ? MessageBytes(leaf) : Decoded(leaf);
    bool reached = false;
    for (const auto& [name, content] : viewed.files)
        if (content == bytes) {
            viewed.matched.insert(name);
            reached = true;
        }
    if (reached || message) return reached;
    // A report (delivery status) or a part of a type GMime does not read as text may be read by its words when it
    // is plain ASCII text; any other part is reachable only as a file.
    std::string shown = bytes;
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n' || c == '\f';
    });
    if (!GMIME_IS_TEXT_PART(leaf) && !ascii) return false;
    if (GMIME_IS_TEXT_PART(leaf)) {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(leaf));
        if (text) shown = text;
        g_free(text);
    }
    if (TypeOf(leaf) == "text/html") shown = Visible(shown);
    const std::string page = Visible(viewed.page);
    for (const std::string& word : Words(shown))
        if (page.find(word) == std::string::npos) return false;
    return true;
}

// Whether everything of the object is reachable; what is not goes to viewed.unreached. Of an alternative one
// branch will do, but what no branch says again (a calendar, a picture) is needed from every branch.
bool Reached(GMimeObject* object, const std::string& where, TViewed& viewed)
{
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const bool alternative = TypeOf(object) == "multipart/alternative";
        bool all = true, any = false;
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            const std::string at = where + "." + std::to_string(i + 1);
            if (!alternative) {
                all = Reached(child, at, viewed) && all;
                continue;
            }
            TViewed branch = viewed;
            branch.unreached.clear();
            const bool whole = Reached(child, at, branch);
            any = any || whole;
            viewed.matched = branch.matched;
            for (const std::string& missing : branch.unreached)  // a part no other branch stands for
                if (missing.find("text/plain") == std::string::npos && missing.find("text/html") == std::string::npos)
                    viewed.unreached.push_back(missing), all = false;
        }
        if (alternative && !any) viewed.unreached.push_back(where + " multipart/alternative: no branch");
        return alternative ? any && all : all;
    }
    if (LeafReached(object, viewed)) return true;
    viewed.unreached.push_back(where + " " + TypeOf(object));
    return false;
}

class MailCorpus : public webmailtest::TMailSiteSuite {
protected:
    static void SetUpTestSuite()
    {
        g_mime_init();
        s_root = new pageenginetest::TSiteRoot;
        Exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('MC1', 'corpususer')");
        Exec("INSERT INTO ACCOUNTS (ACCOUNTID, EMAIL, MAILTYPE, USERID) VALUES ('CA1', 'me@example.com', 'POP3', "
             "'MC1')");
    }
    static std::string Member(const char* name, const std::string& key)
    {
        return RunMember(name, {"Acme", key, "", "", "", "MC1", "English"});
    }
};

TEST_F(MailCorpus, EveryPartOfEveryMessageIsReachableOnItsOwnPage)
{
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(kCorpus))
        if (entry.path().extension() == ".eml") messages.push_back(entry.path());
    std::sort(messages.begin(), messages.end());
    ASSERT_GE(messages.size(), 20u);
    const std::string accounts = s_root->SiteFolder() + "Email/Accounts/CA1/";
    const std::string viewer = s_root->SiteFolder() + "Email/Attach/MC1/";
    fs::create_directories(accounts);
    int number = 0;
    for (const fs::path& path : messages) {
        const std::string name = path.stem().string();
        SCOPED_TRACE(name);
        const std::string raw = testutil::ReadText(path.string());
        const std::string key = "CORPUS" + std::to_string(++number);
        testutil::WriteText(accounts + key + ".eml", raw);
        Exec("INSERT INTO EMAIL (UNIQ_EMAIL, ACCOUNTID, FOLDERID, MTO, MFROM, SBJ, RED) VALUES (?, 'CA1', '1', "
             "'me@example.com', 'sender@example.com', ?, 0)",
             {key, "corpus " + name});

        // The header shown is the message's own, and so is what the folder holds.
        const std::string header = RunMember("GetEmailViewSubj", {"Acme", key, "", "", "", "MC1", "English", ""});
        EXPECT_NE(header.find("<td>corpus " + platform::HtmlText(name) + "</td>"), std::string::npos) << header;
        EXPECT_EQ(testutil::ReadText(viewer + "test.eml"), raw);
        TViewed viewed;
        viewed.page = Member("GetEmailMsg", key);
        const std::string attachments = Member("GetEmailAttach", key);
        for (const auto& entry : fs::directory_iterator(viewer)) {
            const std::string file = entry.path().filename().string();
            if (file == "test.eml" || file == "mimefile.asp" || file == "mimefiletext.asp") continue;
            viewed.files[file] = testutil::ReadText(entry.path().string());
            EXPECT_NE(attachments.find(">" + platform::HtmlText(file) + "</a>"), std::string::npos)
                << file << " is not listed: " << attachments;
        }
        const std::string view = Member("GetEmailView", key);
        EXPECT_TRUE(view.ends_with(fs::exists(viewer + "mimefile.asp") ? "/Mimefile.asp" : "/mimefiletext.asp"));

        // GMime's tree of the message: every part reachable.
        TRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
        TRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
        TRef<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
        ASSERT_NE(message.p, nullptr);
        GMimeObject* body = g_mime_message_get_mime_part(message.p);
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(Reached(body, "1", viewed)) << ::testing::PrintToString(viewed.unreached) << "\npage:\n"
                                                << viewed.page;
        // Each file is a part of this message (nothing of the message before).
        for (const auto& [file, content] : viewed.files)
            EXPECT_TRUE(viewed.matched.count(file) > 0 || raw.find(content) != std::string::npos)
                << file << " is no part of the message";
        if (auto must = kMustShow.find(name); must != kMustShow.end()) {
            for (const std::string& text : must->second) {
                EXPECT_NE(platform::ReplaceAll(viewed.page, "\r", "").find(text), std::string::npos)
                    << text << "\npage:\n"
                    << viewed.page;
            }
        }
    }
}

}  // namespace
