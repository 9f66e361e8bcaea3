#pragma once
// The sessions of a site's own files under "/Fennary/" (platform/PrivateFiles.h): they go only to a request that
// carries a live session of that site whose caller may see them, as the page engine's file access says
// (platform::kFileAccessProgId; the host reaches no database itself).
//
// A browser fetches such a file by itself (a link, a frame, a picture) and adds no header of its own, so the login
// answer hands it the session as a cookie: when the page engine's IsValidPassword answers a rights string, the answer
// carries "Set-Cookie: TessalySession-<site>=<session id>; Path=/; HttpOnly; SameSite=Strict" (the site as its folder
// is spelt, both URL-encoded): no script reads it and no page of another site makes the browser send it. One cookie
// per site, so that sessions of several sites live side by side. A request names its session by the header
// X-Session-ID, else by the cookie of the file's site:
//
//   no session                                  401 (WWW-Authenticate: Session)
//   only the cookie of another site             403
//   a session the site does not have (ended)    401
//   a session whose caller may not see the file 403
//   a session that may                          the file
#include <string>

#include "host/Files.h"
#include "host/Host.h"
#include "host/HttpServer.h"
#include "platform/Automation.h"

namespace host {

// After a member call: sets the session cookie on res when the call was a login that opened a session (the page
// engine's IsValidPassword answering a rights string); dataRoot gives the site folder's spelling.
void SetLoginCookie(const platform::TClassInfo& cls, const platform::TMemberInfo& member, const TCallArguments& args,
                    const std::string& answer, const std::string& dataRoot, THttpResponse& res);

// The gate of a site's own files for a request (host/Files.h); it calls the page engine, so it runs on a worker.
TFileGate SiteFileGate(const THttpRequest& req);

}  // namespace host
