// The dashboard as a browser shows it from comhost serve, on a copy of the test data root (site "Acme" with the
// demo rows): FrameSetGet after a login, opened by its address with the parameters in the query in each layout, and
// every frame, chart or script it names, asked for at the address the browser makes of it. No frame shows an error
// or a script page's expression; each module frame shows the user's records, each chart frame its chart.
#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ComhostProcess.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SelectValue.h"

namespace {

using testutil::THttpAnswer;
using testutil::THttpConnection;

constexpr const char* kDashboard = "/Lunetta.DIRUzez/FrameSetGet";
// What a browser sends for an address typed in, and for a frame of a page of this server.
constexpr const char* kTyped = "Sec-Fetch-Site: none\r\nSec-Fetch-Dest: document\r\n";
constexpr const char* kFrame = "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: frame\r\n";

// Every address a page loads (frames, inline frames, scripts, pictures), in order.
std::vector<std::string> FrameSources(const std::string& page)
{
    std::vector<std::string> sources;
    for (std::size_t at = page.find(" src=\""); at != std::string::npos; at = page.find(" src=\"", at + 1)) {
        const std::size_t end = page.find('"', at + 6);
        sources.push_back(end == std::string::npos ? "?" : page.substr(at + 6, end - at - 6));
    }
    return sources;
}

// A relative address resolved as a browser resolves it against a page at base ("/A/B"): "x?y" is "/A/x?y",
// "../h/x" is "/h/x".
std::string Resolve(const std::string& base, std::string relative)
{
    std::string folder = base.substr(0, base.rfind('/') + 1);
    while (relative.rfind("../", 0) == 0) {
        relative.erase(0, 3);
        folder = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
    }
    return folder + relative;
}

// A GET that follows redirects within this server, as a browser does.
THttpAnswer Follow(THttpConnection& client, std::string target, const std::string& headers)
{
    THttpAnswer answer;
    for (int hop = 0; hop < 3; ++hop) {
        answer = client.Get(target, headers);
        if (answer.status != 308 && answer.status != 301 && answer.status != 302) break;
        target = answer.Header("Location");
    }
    return answer;
}

// What no page the browser shows may hold.
void ExpectNoErrorText(const THttpAnswer& answer, const std::string& what)
{
    for (const char* text : {"HRESULT", "Unknown name", "<%", "<!--#include", "not found"})
        EXPECT_EQ(answer.body.find(text), std::string::npos) << what << " holds " << text << ":\n" << answer.body;
}

class DashboardServe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testutil::RunProgram(COMHOST_PROGRAM, {"regsvr", TESSALY_LUNETTA}, Root() + "stderr.txt").rc, 0);
        m_server = std::make_unique<testutil::TServer>(COMHOST_PROGRAM, std::vector<std::string>{"--data-root", Root()},
                                                       Root() + "../serve.log");
        ASSERT_GT(m_server->Port(), 0) << testutil::ReadText(Root() + "../serve.log");
    }

    std::string Root() const { return m_root.Root(); }
    std::string SiteValue(const std::string& sql)
    {
        return testutil::SelectText(Root() + "Addrbooks/Acme/Data.fdb", sql);
    }

    testutil::TRegisteredDataRoot m_root;
    std::unique_ptr<testutil::TServer> m_server;
};

TEST_F(DashboardServe, EveryFrameShowsWhatTheSystemBuildsForTheUser)
{
    THttpConnection client(m_server->Port(), 30000);
    const std::string session = testutil::LoginOver(client, "Acme", "admin", testutil::kTestAdminPassword);
    ASSERT_FALSE(session.empty());
    const std::string admin = SiteValue("SELECT USERID FROM USERS WHERE USERNAME = 'admin'");
    const std::string context = "DataFromPath=Acme&UserID=" + admin + "&SessionID=" + session + "&Language=English";

    // What each frame shows of the site's demo rows (the frames without data: banner, dummy and blank).
    const struct {
        const char* page;
        const char* shows;
    } kFrames[] = {
        {"frameEventsMain.asp", "Meeting with John Smith"},
        {"frameTasksMain.asp", "Send the proposal to Acme"},
        {"frameOpportunitiesMain.asp", "Widgets for the new plant"},
        {"frameCampaignsMain.asp", "Spring newsletter"},
        {"frameContactsMain.asp", "Garcia"},
        {"frameEMailsMain.asp", "Demo POP3"},
        {"frameNotesMain.asp", "Prefers mail to phone calls"},
        {"frameIssuesMain.asp", "Invoice address is wrong"},
        {"frameCallsMain.asp", "Offer discussed"},
        {"frameGlanceTop.asp", "At a glance"},
        {"HelpAtAGlance.htm", "At a glance"},
        {"frameDummyMainTop.asp", "<body></body>"},
        {"frameBlank.asp", "<body></body>"},
        // The charts of MyWorkDay3 and MyWorkDay4.
        {"Funnel.asp", "<svg"},
        {"categoryHorizontalBar.asp", "<svg"},
        {"Skew.asp", "<svg"},
        {"Gauge.asp", "<svg"},
        {"Pie.asp", "<svg"},
        {"Bar.asp", "<svg"},
        {"Lines.asp", "<svg"},
    };
    std::set<std::string> seen;
    // Every layout the page engine ships.
    for (const char* layout : {"Basic", "MyWorkDay", "MyWorkDay2", "MyWorkDay3", "MyWorkDay4", "MyWorkDay5", "Other"}) {
        const std::string address =
            std::string(kDashboard) + "?" + context + "&FrameSet=" + layout + "&ModifyFrames=Mozilla%2F5.0%20Chrome";
        const THttpAnswer dashboard = client.Get(address, kTyped);
        ASSERT_EQ(dashboard.status, 200) << layout << ": " << dashboard.body;
        ExpectNoErrorText(dashboard, layout);
        const std::vector<std::string> sources = FrameSources(dashboard.body);
        ASSERT_GE(sources.size(), 6u) << dashboard.body;

        for (const std::string& source : sources) {
            const std::string what = std::string(layout) + " " + source;
            ASSERT_FALSE(source.empty()) << what;  // the administrator may view every module
            const std::string page = source.substr(0, source.find('?')).substr(source.rfind('/') + 1);
            const auto frame =
                std::find_if(std::begin(kFrames), std::end(kFrames), [&page](const auto& f) { return page == f.page; });
            ASSERT_NE(frame, std::end(kFrames)) << what;
            seen.insert(page);
            const std::string target = Resolve(kDashboard, source);

            // As the frame asks: a module page without the dashboard's parameters passes them on with its script.
            const std::string referer =
                "Referer: http://127.0.0.1:" + std::to_string(m_server->Port()) + address + "\r\n";
            THttpAnswer answer = Follow(client, target, kFrame + referer);
            EXPECT_EQ(answer.status, 200) << what << ": " << answer.body;
            EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8") << what;
            ExpectNoErrorText(answer, what);
            if (answer.body.find("window.parent.location.search") != std::string::npos) {
                EXPECT_EQ(answer.body.find(frame->shows), std::string::npos) << what;
                answer = Follow(client, target + (target.find('?') == std::string::npos ? "?" : "&") + context, kFrame);
                EXPECT_EQ(answer.status, 200) << what << ": " << answer.body;
                ExpectNoErrorText(answer, what);
                // The user's records, in a page that runs no script of this origin.
                EXPECT_EQ(answer.Header("Content-Security-Policy").rfind("sandbox", 0), 0u) << what;
                EXPECT_EQ(answer.body.find("<script"), std::string::npos) << what;
                // Every demo record has its dates: none shows the day a missing date stands for.
                EXPECT_EQ(answer.body.find("1899"), std::string::npos) << what << ":\n" << answer.body;
            }
            EXPECT_NE(answer.body.find(frame->shows), std::string::npos) << what << ":\n" << answer.body;
        }
    }
    EXPECT_EQ(seen.size(), std::size(kFrames));  // every frame name of these layouts was shown
}

TEST_F(DashboardServe, PagesOfTheFrontEndThatTheListsLinkToAreNamedNotFailed)
{
    THttpConnection client(m_server->Port(), 30000);
    for (const char* page : {"/Lunetta.DIRUzez/DialogGet.asp?Dialog=Calendar%5CDetails.htm&unique_id=1",
                             "/Lunetta.DIRUzez/DeleteTheRecord.asp?thetype=Events&local_id=1"}) {
        const THttpAnswer answer = client.Get(page, kFrame);
        EXPECT_EQ(answer.status, 404) << page;
        EXPECT_NE(answer.body.find("is a page of the web front end, which is not part of this server"),
                  std::string::npos)
            << page << ": " << answer.body;
        ExpectNoErrorText(answer, page);
    }
    // A name that is no member and no page is the call's failure, as before.
    EXPECT_NE(client.Get("/Lunetta.DIRUzez/NoSuchMember", kFrame).body.find("Unknown name: NoSuchMember"),
              std::string::npos);
    // The front end's folders, named from a member's page as "../Folder/...", are the data root's.
    const THttpAnswer help = client.Get("/help/HelpSite/HelpAtAGlance.htm?x=1", kFrame);
    EXPECT_EQ(help.status, 308);
    EXPECT_EQ(help.Header("Location"), "/Fennary/help/HelpSite/HelpAtAGlance.htm?x=1");
    EXPECT_EQ(client.Get("/Images/a%20b.gif", kFrame).Header("Location"), "/Fennary/Images/a%20b.gif");
    EXPECT_EQ(client.Request("POST", "/Images/a.gif", kFrame).status, 405);
    // Nothing else of the top is sent there: the databases and settings stay unserved.
    for (const char* other : {"/Datamain/Datamain.fdb", "/Data/x/y", "/registry.ini"}) {
        const THttpAnswer answer = client.Get(other, kFrame);
        EXPECT_NE(answer.status, 200) << other;
        EXPECT_EQ(answer.Header("Location"), "") << other;
    }
}

}  // namespace
