// The frames of the page engine's dashboard, as comhost stands in for them (see Pages.h).
#include "host/Pages.h"

#include <algorithm>
#include <string>

#include "host/Charts.h"
#include "host/Files.h"
#include "host/Host.h"
#include "platform/Automation.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace host {

namespace {

constexpr const char* kPageEngine = "Lunetta.DIRUzez";
constexpr const char* kReportPages = "PageReports";
constexpr const char* kHtml = "text/html; charset=utf-8";

struct TFixedArg {
    const char* name;
    const char* value;
};

}  // namespace

// One page: its name under the page engine, its heading, and the member that builds its list with the arguments
// the page fixes (the dashboard's DataFromPath, UserID, SessionID and Language come with the request; every other
// parameter is empty). A page without a member is fixed: the banner, or an empty frame.
struct TStandInPage {
    const char* name;
    const char* title;
    const char* member;
    TFixedArg args[2];
};

namespace {

// The frames FrameSetGet names (the module frames by their view right, the banner, the dummy frame that dialogs
// post into, and the blank frame of "MyWorkDay2"). The module frames list the user's own records and those of
// nobody, newest first; the mail frame lists the user's mail accounts.
const TStandInPage kPages[] = {
    {"frameEventsMain.asp", "Events", "MobGetTableSearchResults", {{"TheType", "Events"}, {}}},
    {"frameTasksMain.asp", "Tasks", "MobGetTableSearchResults", {{"TheType", "Tasks"}, {}}},
    {"frameOpportunitiesMain.asp", "Opportunities", "MobGetTableSearchResults", {{"TheType", "Oppor"}, {}}},
    {"frameCampaignsMain.asp", "Campaigns", "MobGetTableSearchResults", {{"TheType", "Campaigns"}, {}}},
    {"frameEMailsMain.asp", "Mail accounts", "MobGetTableSearchResults", {{"TheType", "Accounts"}, {}}},
    {"frameNotesMain.asp", "Notes", "MobGetTableSearchResults", {{"TheType", "Notes"}, {}}},
    {"frameIssuesMain.asp", "Issues", "MobGetTableSearchResults", {{"TheType", "Issues"}, {}}},
    {"frameCallsMain.asp", "Calls", "MobGetTableSearchResults", {{"TheType", "Calls"}, {}}},
    {"frameContactsMain.asp", "Contacts", "MobGetAddrSearchResults", {{"SearchOn", "SURNAME"}, {}}},
    {"frameGlanceTop.asp", "At a glance", nullptr, {}},
    {"frameDummyMainTop.asp", "", nullptr, {}},
    {"frameBlank.asp", "", nullptr, {}},
};

// The chart pages of the chart layouts (MyWorkDay3, MyWorkDay4), named from the dashboard as "../PageReports/...":
// sample charts (Charts.h).
const TStandInPage kChartPages[] = {
    {"Funnel.asp", "Pipeline by stage", nullptr, {}},
    {"categoryHorizontalBar.asp", "Leads by source", nullptr, {}},
    {"Skew.asp", "Opportunities by stage", nullptr, {}},
    {"Gauge.asp", "Quota reached", nullptr, {}},
    {"Pie.asp", "Opportunities by outcome", nullptr, {}},
    {"Bar.asp", "Closed per quarter", nullptr, {}},
    {"Lines.asp", "Opportunities per month", nullptr, {}},
};

// The dashboard's parameters that a module page passes on to its member.
constexpr const char* kContext[] = {"DataFromPath", "UserID", "SessionID", "Language"};

// The value of the request's first field of that name (compared without regard to case); "" when there is none.
std::string Field(const THttpRequest& req, std::string_view name)
{
    for (const auto& [key, value] : req.fields) {
        if (platform::SameText(key, name)) return value;
    }
    return "";
}

// The look of the pages: the lists of the phone pages without their phone style sheet, and without the delete
// link beside each record (the dashboard shows; the module's own pages change).
constexpr const char* kStyle =
    "body{margin:6px;font:13px/1.35 sans-serif;color:#222;background:#fff}"
    "h1{font-size:14px;margin:0 0 4px;padding-bottom:2px;border-bottom:1px solid #c9d2dc}"
    "ul{list-style:none;margin:0;padding:0}li{padding:3px 0;border-bottom:1px solid #eef1f4}"
    "li>a{color:inherit;text-decoration:none;display:block}li>a+a{display:none}"
    "h3{font-size:13px;margin:0}p{margin:0;color:#555}"
    "li[data-role=list-divider]{font-weight:bold;background:#f3f5f7}.ui-li-count{float:right;color:#777}";

std::string Head(const TStandInPage& page)
{
    return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") +
           platform::HtmlText(page.title) + "</title><style>" + kStyle + "</style></head>\n";
}

// A module page asked for without the dashboard's parameters: it asks again with those of the dashboard around it.
// The values go into the address through URLSearchParams and nowhere into the page.
std::string ForwardingPage(const TStandInPage& page)
{
    return Head(page) + "<body><h1>" + platform::HtmlText(page.title) + "</h1>\n" +
           R"(<p id="note">This frame of the dashboard shows the records of the dashboard's user. Open the dashboard itself with its parameters in the address: /Lunetta.DIRUzez/FrameSetGet?DataFromPath=...&amp;FrameSet=...&amp;UserID=...&amp;SessionID=...&amp;ModifyFrames=...&amp;Language=...</p>
<script>
(function () {
  var names = ["DataFromPath", "UserID", "SessionID", "Language"];
  var outer;
  try {
    outer = window.parent !== window ? new URLSearchParams(window.parent.location.search) : null;
  } catch (e) {
    outer = null;
  }
  if (!outer) return;
  var own = new URLSearchParams(window.location.search);
  var taken = {};
  var session = false;
  outer.forEach(function (value, key) {
    names.forEach(function (name) {
      if (key.toLowerCase() !== name.toLowerCase() || taken[name]) return;
      taken[name] = true;
      own.set(name, value);
      if (name === "SessionID" && value) session = true;
    });
  });
  if (session) window.location.replace(window.location.pathname + "?" + own.toString());
})();
</script>
</body></html>
)";
}

std::string ListPage(const TStandInPage& page, const std::string& list)
{
    return Head(page) + "<body><h1>" + platform::HtmlText(page.title) + "</h1>\n" + list + "\n</body></html>\n";
}

std::string FixedPage(const TStandInPage& page)
{
    if (const std::string chart = SampleChart(page.name); !chart.empty())
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + platform::HtmlText(page.title) +
               "</title></head><body style=\"margin:4px;height:92vh;font:12px sans-serif;color:#345\"><b>" +
               platform::HtmlText(page.title) + "</b> (sample data)\n" + chart + "\n</body></html>\n";
    if (*page.title == '\0')
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title></title></head><body></body></html>\n";
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + platform::HtmlText(page.title) +
           "</title></head><body style=\"margin:0 6px;font:bold 13px/20px sans-serif;color:#345\">" +
           platform::HtmlText(page.title) + "</body></html>\n";
}

// The value of one of the member's parameters: fixed by the page, taken from the dashboard, or empty.
std::string Argument(const TStandInPage& page, const THttpRequest& req, const std::string& name)
{
    for (const TFixedArg& arg : page.args) {
        if (arg.name && platform::SameText(arg.name, name)) return arg.value;
    }
    for (const char* context : kContext) {
        if (platform::SameText(context, name)) return Field(req, context);
    }
    return "";
}

}  // namespace

const TStandInPage* FindStandInPage(std::string_view progId, std::string_view name)
{
    const auto find = [name](const auto& pages) -> const TStandInPage* {
        const auto it = std::find_if(std::begin(pages), std::end(pages),
                                     [name](const TStandInPage& page) { return platform::SameText(page.name, name); });
        return it == std::end(pages) ? nullptr : &*it;
    };
    if (platform::SameText(progId, kPageEngine)) return find(kPages);
    if (platform::SameText(progId, kReportPages)) return find(kChartPages);
    return nullptr;
}

void ServeStandInPage(const TStandInPage& page, THttpRequest& req, THttpResponse& res)
{
    if (!page.member) {
        res.SetText(200, FixedPage(page), kHtml);
        res.SetHeader("Content-Security-Policy", kSandboxedPage);
        return;
    }
    if (platform::Trim(Field(req, "SessionID")).empty()) {
        res.SetText(200, ForwardingPage(page), kHtml);
        return;
    }
    const platform::TComObject object = platform::CreateObject(kPageEngine);
    const platform::TMemberInfo* member = object.ClassInfo().FindMember(page.member);
    if (!member) throw platform::EComError(platform::DISP_E_UNKNOWNNAME, std::string("Unknown name: ") + page.member);
    TCallArguments args(*member);
    args.BindByName([&page, &req](const std::string& name, std::string& value) {
        value = Argument(page, req, name);
        return true;
    });
    const std::string list = ResultText(object.Invoke(member->dispid, args.Args()));
    res.SetText(200, ListPage(page, list), kHtml);
    res.SetHeader("Content-Security-Policy", kSandboxedPage);
}

bool IsFrontEndPageName(std::string_view name) { return name.find('.') != std::string_view::npos; }

}  // namespace host
