#include "host/SiteFiles.h"

#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/Strings.h"

namespace host {

namespace {

constexpr std::string_view kCookiePrefix = "TessalySession-";

// The cookie name of a site's session: the site as its folder is spelt, URL-encoded (a cookie name is a token).
std::string CookieName(const std::string& site) { return std::string(kCookiePrefix) + platform::UrlComponent(site); }

// The cookies of the request's Cookie headers, name and value, in order.
std::vector<std::pair<std::string, std::string>> Cookies(const THttpRequest& req)
{
    std::vector<std::pair<std::string, std::string>> cookies;
    for (const auto& [name, value] : req.headers) {
        if (!platform::SameText(name, "Cookie")) continue;
        for (const std::string& pair : platform::SplitText(value, ';')) {
            const auto equals = pair.find('=');
            if (equals == std::string::npos) continue;
            cookies.emplace_back(platform::Trim(std::string_view(pair).substr(0, equals)),
                                 platform::Trim(std::string_view(pair).substr(equals + 1)));
        }
    }
    return cookies;
}

// The session of the site the request carries (the header, else the site's cookie); otherSite tells whether it
// carries only a session cookie of another site.
std::string SessionFor(const THttpRequest& req, const std::string& site, bool& otherSite)
{
    otherSite = false;
    if (std::string header = req.Header("X-Session-ID"); !header.empty()) return header;
    const std::string wanted = CookieName(site);
    for (const auto& [name, value] : Cookies(req)) {
        if (name == wanted) return UrlDecode(value, false);
        otherSite = otherSite || platform::StartsText(kCookiePrefix, name);
    }
    return {};
}

bool Refuse(THttpResponse& res, int status, const std::string& text)
{
    res = THttpResponse();
    res.SetText(status, text + "\n");
    if (status == 401) res.SetHeader("WWW-Authenticate", "Session");
    return false;
}

// What the page engine's file access answers for the file and session: 200 to serve, else the refusal's status
// (platform::EComError when it fails).
int AskFileAccess(const std::string& path, const std::string& session)
{
    const platform::TComObject access = platform::CreateObject(platform::kFileAccessProgId);
    return access.Invoke("MayReadFile", {path, session}).AsI4();
}

bool MayHaveFile(const THttpRequest& req, const platform::TSiteFile& file, const std::string& path, THttpResponse& res)
{
    bool otherSite = false;
    const std::string session = SessionFor(req, file.site, otherSite);
    if (session.empty()) {
        if (otherSite) return Refuse(res, 403, "the session of another site may not read the files of " + file.site);
        return Refuse(res, 401, "the files of " + file.site + " need a session of the site: log in first");
    }
    int status = 500;
    try {
        status = AskFileAccess(path, session);
    } catch (const platform::EComError& e) {
        if (e.ErrorCode() == platform::E_INVALIDARG) return Refuse(res, 400, e.Description());
        const bool unavailable = e.ErrorCode() == platform::RPC_E_SERVER_UNAVAILABLE;
        Refuse(res, unavailable ? 503 : 500,
               unavailable ? "the database server is not available" : "the session could not be checked");
        if (unavailable) res.SetHeader("Retry-After", "5");
        return false;
    }
    switch (status) {
    case 200: return true;
    case 401: return Refuse(res, 401, "no live session of " + file.site + ": log in again");
    case 404: return Refuse(res, 404, "not found");
    default: return Refuse(res, 403, "this session may not read that file");
    }
}

}  // namespace

void SetLoginCookie(const platform::TClassInfo& cls, const platform::TMemberInfo& member, const TCallArguments& args,
                    const std::string& answer, const std::string& dataRoot, THttpResponse& res)
{
    // The rights string begins with its first module; a refused login answers "False" or "LoggedIn".
    if (!platform::SameText(cls.progId, "Lunetta.DIRUzez") || !platform::SameText(member.name, "IsValidPassword") ||
        !platform::StartsText("Glance", answer) || dataRoot.empty())
        return;
    const int siteAt = member.ParamIndex("DataFromPath");
    const int sessionAt = member.ParamIndex("SessionID");
    if (siteAt < 0 || sessionAt < 0) return;
    const std::string site = args.Args()[static_cast<std::size_t>(siteAt)].value.AsText();
    const std::string session = args.Args()[static_cast<std::size_t>(sessionAt)].value.AsText();
    std::string folder;
    try {
        // The folder's own spelling, which the addresses of its files resolve to, whatever the login wrote.
        folder = platform::ResolvePath(dataRoot, "Addrbooks/" + site);
    } catch (const platform::EPathError&) {
        return;
    }
    const std::string name = folder.substr(folder.rfind('/') + 1);
    if (name.empty() || session.empty()) return;
    res.SetHeader("Set-Cookie",
                  CookieName(name) + "=" + platform::UrlComponent(session) + "; Path=/; HttpOnly; SameSite=Strict");
}

TFileGate SiteFileGate(const THttpRequest& req)
{
    return [&req](const platform::TSiteFile& file, const std::string& path, THttpResponse& res) {
        return MayHaveFile(req, file, path, res);
    };
}

}  // namespace host
