// The dashboard framesets through the call frame: module frames by the user's view rights (read by a bound key),
// borders by browser, the layouts by name.
#include <gtest/gtest.h>

#include <regex>

#include "pageengine/CallFrame.h"
#include "pageengine/FrameSets.h"
#include "tests/pageengine/SiteRoot.h"

namespace {

using pageengine::RunMember;

// Suite fixture: one site root serves every test in the suite, and the four users added below stay
// in its database for all of them.
class FrameSetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The root is created here and deleted in TearDownTestSuite, so it lives from before the
        // first test of the suite until after the last.
        s_root = new pageenginetest::TSiteRoot;
        // FSNONE: every view right 0; FSNOTES: notes refused, calls granted; FSEMPTY: every right empty (refused, as
        // anything but 1 is); FSALL: every view right 1.
        testutil::ExecWith(s_root->SiteDatabase(),
                           "INSERT INTO USERS (USERID, USERNAME, RCALENDAR, RTASKS, ROPPOR, RCAMPAIGNS, RADDRBOOK, "
                           "REMAIL, RNOTES, RISSUES, RCALLS) VALUES ('FSNONE', 'fsnone', 0, 0, 0, 0, 0, 0, 0, 0, 0)");
        // Only RNOTES and RCALLS are given for this user, and the cases below check only its
        // frameNotes and frameCalls.
        testutil::ExecWith(s_root->SiteDatabase(),
                           "INSERT INTO USERS (USERID, USERNAME, RNOTES, RCALLS) VALUES ('FSNOTES', 'fsnotes', 0, 1)");
        testutil::ExecWith(s_root->SiteDatabase(),
                           "INSERT INTO USERS (USERID, USERNAME) VALUES ('FSEMPTY', 'fsempty')");
        testutil::ExecWith(s_root->SiteDatabase(),
                           "INSERT INTO USERS (USERID, USERNAME, RCALENDAR, RTASKS, ROPPOR, RCAMPAIGNS, RADDRBOOK, "
                           "REMAIL, RNOTES, RISSUES, RCALLS) VALUES ('FSALL', 'fsall', 1, 1, 1, 1, 1, 1, 1, 1, 1)");
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        // Resetting the pointer keeps it null outside the suite, as its definition starts it.
        s_root = nullptr;
    }

    // Renders the FrameSetGet member for site "Acme" in English, with the fourth argument empty;
    // every test except the first loop of BordersAndFixedTexts leaves the browser empty.
    static std::string Frames(const std::string& layout, const std::string& user, const std::string& browser = "")
    {
        return RunMember("FrameSetGet", {"Acme", layout, user, "", browser, "English"});
    }
    // The source of the named frame ("<none>" when the page has no such frame).
    static std::string Source(const std::string& page, const std::string& frame)
    {
        std::smatch match;
        // The frame name goes into the pattern unescaped, so callers pass plain names. `[^>]*`
        // lets other attributes stand between name and src within one tag, but src must come after
        // name. If a name occurs twice, regex_search takes the first.
        if (!std::regex_search(page, match, std::regex("<frame name=\"" + frame + "\"[^>]* src=\"([^\"]*)\"")))
            return "<none>";
        return match[1];
    }

    static pageenginetest::TSiteRoot* s_root;
};

// A non-inline static data member needs this single definition outside the class.
pageenginetest::TSiteRoot* FrameSetsTest::s_root = nullptr;

TEST_F(FrameSetsTest, ModuleFramesFollowTheViewRights)
{
    struct TCase {
        const char *layout, *user, *frame, *source;
    };
    // The FSNONE rows for MyWorkDay3 frameIssues and MyWorkDay5 frameNotes and frameCampaigns
    // expect a source although every right is 0, so those frames do not follow the rights. In
    // Basic, frameAds keeps its help page for FSNONE too.
    const TCase cases[] = {
        {"Basic", "FSNOTES", "frameNotes", ""},
        {"Basic", "FSNOTES", "frameCalls", "frameCallsMain.asp?ResultCount=10000"},
        {"Basic", "FSALL", "frameNotes", "frameNotesMain.asp?ResultCount=10000"},
        {"Basic", "FSALL", "frameEvents", "frameEventsMain.asp"},
        {"Basic", "FSALL", "frameContacts", "frameContactsMain.asp"},
        {"Basic", "FSEMPTY", "frameEvents", ""},
        {"Basic", "FSEMPTY", "frameContacts", ""},
        {"Basic", "FSNONE", "frameAds", "../help/HelpSite/HelpAtAGlance.htm"},
        {"MyWorkDay", "FSALL", "frameEvents", "frameEventsMain.asp?ResultCount=10000"},
        {"MyWorkDay", "FSALL", "frameTasks", "frameTasksMain.asp?ResultCount=10000"},
        {"MyWorkDay", "FSNOTES", "frameNotes", ""},
        {"MyWorkDay2", "FSEMPTY", "frameBlank", "frameBlank.asp?ResultCount=10000"},
        {"MyWorkDay2", "FSNONE", "frameIssues", ""},
        {"MyWorkDay3", "FSNONE", "frameIssues", "../PageReports/Pie.asp?Theme=BUSINESS"},
        {"MyWorkDay5", "FSNONE", "frameNotes", "frameNotesMain.asp?ResultCount=10000"},
        {"MyWorkDay5", "FSNONE", "frameCampaigns", "frameCampaignsMain.asp?ResultCount=10000"},
        {"Other", "FSALL", "frameCalls", "frameCallsMain.asp?ResultCount=10000"},
        {"Other", "FSEMPTY", "frameEvents", "<none>"},
        {"basic", "FSEMPTY", "frameEvents", "<none>"},  // names compared exactly: the two-column layout
    };
    for (const TCase& c : cases) {
        // The loop has a single EXPECT, so the trace names the case that failed.
        SCOPED_TRACE(std::string(c.layout) + "/" + c.user + "/" + c.frame);
        EXPECT_EQ(Source(Frames(c.layout, c.user), c.frame), c.source);
    }

    // A user id that names no user (or tries to name all) gets no module frame; the help frame stays.
    for (const char* user : {"NOBODY", "' OR ''='", ""}) {
        SCOPED_TRACE(user);
        // The page is rendered once per user id and then searched for each module frame.
        const std::string page = Frames("Basic", user);
        for (const char* frame : {"frameEvents", "frameTasks", "frameOpportunities", "frameContacts", "frameEMails",
                                  "frameNotes", "frameIssues", "frameCalls"})
            EXPECT_EQ(Source(page, frame), "") << frame;
        EXPECT_EQ(Source(page, "frameAds"), "../help/HelpSite/HelpAtAGlance.htm");
    }
}

TEST_F(FrameSetsTest, BordersAndFixedTexts)
{
    // Each row gives a user-agent string, the text expected inside the outer frameset tag after
    // bordercolor, and what must follow the events frame's src value.
    struct TCase {
        const char* browser;
        const char* setAttr;
        const char* frameEnd;
    };
    // The second string carries its browser token only in upper case and still gets the output of
    // the first. Only the third string gets 5 and frameborder="no".
    const TCase cases[] = {
        {"Mozilla/5.0 (X11) AppleWebKit/537.36 Chrome/120.0 Safari/537.36",
         " framespacing=\"2\" border=\"2\" "
         "frameborder=\"2\" ",
         "\" > "},
        {"Mozilla/5.0 (Macintosh) Version/17.0 SAFARI/605.1.15", " framespacing=\"2\" border=\"2\" frameborder=\"2\" ",
         "\" > "},
        {"Mozilla/5.0 (X11; rv:121.0) Gecko/20100101 Firefox/121.0",
         " framespacing=\"5\" border=\"5\" frameborder=\"5\" ", "\" frameborder=\"no\"> "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.browser);
        // FSALL is used so that the events frame has a source whose ending can be checked.
        const std::string page = Frames("MyWorkDay", "FSALL", c.browser);
        // Matching is exact, spaces included, so any change to the spacing of the output breaks
        // these finds.
        EXPECT_NE(page.find(std::string("<frameset rows=\"2,0,*\" bordercolor=\"#FFFFFF\" ") + c.setAttr + "> "),
                  std::string::npos);
        EXPECT_NE(page.find(std::string("src=\"frameEventsMain.asp?ResultCount=10000") + c.frameEnd),
                  std::string::npos);
    }

    const std::string page = Frames("MyWorkDay2", "FSEMPTY");
    // rfind(x, 0) == 0 tests that the page starts with x, here GetPre() followed directly by
    // "</head> \r\n".
    EXPECT_EQ(page.rfind(pageengine::GetPre() + "</head> \r\n", 0), 0u);
    // Because GetPre() has no newline, the first line break of the page is the one after </head>.
    EXPECT_EQ(pageengine::GetPre().find('\n'), std::string::npos);
    // No script page expression reaches the browser unevaluated.
    EXPECT_NE(page.find("src=\"frameGlanceTop.asp\" border=\"0\" frameborder=\"no\">"), std::string::npos);
    // "<%" would be a script delimiter left in the output; every layout is checked with the user
    // whose rights are all empty.
    for (const char* layout : {"MyWorkDay", "MyWorkDay2", "MyWorkDay3", "MyWorkDay4", "MyWorkDay5", "Basic", "Other"})
        EXPECT_EQ(Frames(layout, "FSEMPTY").find("<%"), std::string::npos) << layout;
    EXPECT_NE(page.find("<body> <p>This page uses frames, but your browser does not support them.</p> </body> "),
              std::string::npos);
    // 31 is the length of "</noframes> </frameset> </html>", so the page must end exactly there,
    // with nothing after it.
    EXPECT_EQ(page.substr(page.size() - 31), "</noframes> </frameset> </html>");

    const std::string basic = Frames("Basic", "FSEMPTY");
    // Basic without a browser gets 10 for spacing and border, with two spaces before frameborder.
    EXPECT_NE(basic.find("<frameset rows=\"22,0,*\" bordercolor=\"#FFFFFF\" framespacing=\"10\" border=\"10\"  "
                         "frameborder=\"10\">"),
              std::string::npos);
    // In Basic's fallback text the apostrophe is written as an HTML entity.
    EXPECT_NE(basic.find("doesn&#39;t support them"), std::string::npos);
    EXPECT_NE(basic.find("<frameset cols=\"30%,*,30%\" border=\"10\" frameborder=\"5\">"), std::string::npos);

    const std::string charts = Frames("MyWorkDay4", "FSNONE");
    EXPECT_EQ(charts.find("<frame "), std::string::npos);
    EXPECT_EQ(charts.substr(charts.size() - 14), "</body></html>");
}

}  // namespace
