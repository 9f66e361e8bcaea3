#pragma once
// The few pages of the web front end that comhost stands in for: the frames of the page engine's dashboard, and
// the chart pages its chart layouts name under /PageReports/ (sample charts, Charts.h).
//
// FrameSetGet writes its frames' addresses relative to the page that shows it ("frameEventsMain.asp?ResultCount=
// 10000", "frameGlanceTop.asp"), so a browser that opens the dashboard at /Lunetta.DIRUzez/FrameSetGet asks this
// host for /Lunetta.DIRUzez/frameEventsMain.asp: a script page of the front end, which is not part of this server.
// The host answers those names with pages of its own built from the page engine's members: each module frame
// shows the module list of the phone pages (MobGetTableSearchResults, MobGetAddrSearchResults) for the user of the
// dashboard; the banner, dummy and blank frames are small fixed pages.
//
// A frame's address carries none of the dashboard's parameters. A module page asked for without a SessionID is a
// short page whose script takes DataFromPath, UserID, SessionID and Language from the dashboard around it (the
// parent frame, same origin) and asks again with them; asked for with them, it calls the member, which checks the
// session and the user's right as for any call, and answers the list as a page in a sandbox (no script), as every
// HTML fragment of a member goes out.
#include <string_view>

#include "host/HttpServer.h"

namespace host {

struct TStandInPage;

// The page the host stands in for under the class progId by that name ("frameEventsMain.asp"), or under the
// front end's folder PageReports ("Funnel.asp"); nullptr for any other.
const TStandInPage* FindStandInPage(std::string_view progId, std::string_view name);

// Answers the page. A member's failure is thrown as the call would throw it (platform::EComError, EBadArgument),
// for the caller to answer as it answers a failed call.
void ServeStandInPage(const TStandInPage& page, THttpRequest& req, THttpResponse& res);

// A name under a class that can only be a page of the front end ("DialogGet.asp"): members have no suffix.
bool IsFrontEndPageName(std::string_view name);

}  // namespace host
