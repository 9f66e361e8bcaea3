#pragma once
// The data root under "/Fennary/", read-only: only the folders the pages load and the file types they use, never a
// private file, everything of a site (its template folders aside) only as a download, and a site's own files only
// to a session that may see them (host/SiteFiles.h).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/HttpServer.h"
#include "platform/PrivateFiles.h"

namespace host {

// The policy of HTML that a mail or a request brought in (the mail viewer's pages, HTML member answers): a sandbox
// (no script, an origin of its own, no form) whose links may open a window of their own, outside the sandbox.
inline constexpr const char* kSandboxedPage = "sandbox allow-popups allow-popups-to-escape-sandbox";

enum class TRange { Whole, Part, Unsatisfiable };

// A Range header against a file of size bytes: one range at most ("bytes=a-b", "bytes=a-", "bytes=-n"); several,
// or one outside the file, cannot be satisfied. A unit other than bytes is ignored (Whole).
TRange ParseRange(const std::string& header, std::uint64_t size, std::uint64_t& start, std::uint64_t& length);

// The gate of a site's own files (platform/PrivateFiles.h) for one request: true when the request may have the file
// (path: below the data root, as the disk spells it), else false with the refusal set on res.
using TFileGate = std::function<bool(const platform::TSiteFile& file, const std::string& path, THttpResponse& res)>;

// Answers a GET or HEAD of relative under root: the file (or one range of it), or 404, or 416. A data root is held
// to the folders the pages load and serves its sites as downloads; another folder (a web site's own root) serves
// what it holds under the same rules of private files and types. A site's own file of a data root goes out only
// where gate lets it (with "Cache-Control: private"), asked before it is known whether the file exists. The gate
// asks the database, which the event threads never wait for: without one, such a file is not answered and false
// is returned, for the caller to ask again on a worker with a gate. True when res holds the answer.
bool ServeDataFile(const std::string& root, const std::string& relative, const std::string& range, bool ifRange,
                   THttpResponse& res, bool dataRoot = true, const TFileGate* gate = nullptr);
// True when first names a folder of the data root that "/Fennary/" serves (the sites, the page folders, the skins,
// images and browser libraries), without regard to case.
bool IsServedFolder(std::string_view first);
// True when the folder is a data root (it holds the sites or the master database), whatever the letter case.
bool IsDataRoot(const std::string& folder);

}  // namespace host
