// The data root under "/Fennary/", read-only.
#include "host/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/Strings.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// The file types the pages use, as the web server in front of this folder knew them; any other file is not
// served (outside the folders of user content).
const char* MimeType(const std::string& extension)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "application/javascript; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"pdf", "application/pdf"},
        {"eml", "message/rfc822"},
        {"rtf", "application/rtf"},
        {"doc", "application/msword"},
        {"dot", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pps", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"tgz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"7z", "application/x-7z-compressed"},
        {"rar", "application/vnd.rar"},
    };
    for (const auto& [ext, type] : kTypes) {
        if (platform::SameText(extension, ext)) return type;
    }
    return nullptr;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return platform::SameText(name, n); });
}

// What of the data root the pages load, by its first component: the sites, the page folders (their templates, the
// trees the mail and report pages generate), the skins, images and browser libraries the pages link, the grid style
// sheet and the start page. Nothing else is served, whatever its name: the databases, the template of new sites, the
// logs, and any copy of the settings left at the top or in a folder of one's own.
bool IsServedTopLevel(const std::string& first, bool isFile)
{
    if (isFile)  // the grid style sheet, and the start page a web site on the data root opens with
        return IsOneOf(first, {"Gridstyle.css", "Default.htm", "index.html", "index.htm"});
    return IsServedFolder(first);
}

// The template folders of a site (parts below its folder): mail, fax, letter and message templates, shown as they are.
bool IsSiteTemplateFolder(const std::vector<std::string>& parts)
{
    return (parts.size() >= 4 && platform::SameText(parts[2], "Templates")) ||
           (parts.size() >= 5 && platform::SameText(parts[2], "Email") && platform::SameText(parts[3], "Templates"));
}

// The answer of a file that is not served (true: answered).
bool NotFound(THttpResponse& res)
{
    res.SetText(404, "not found\n");
    return true;
}

// A name for Content-Disposition: the plain form keeps safe ASCII only; filename* carries the name as it is.
std::string Disposition(const std::string& name)
{
    std::string plain;
    for (unsigned char c : name)
        plain += (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ' ') ? static_cast<char>(c) : '_';
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + platform::UrlComponent(name);
}

}  // namespace

bool IsServedFolder(std::string_view first)
{
    static constexpr const char* kFolders[] = {
        "Addrbooks",   "PageAddressbook", "PageCalendar", "PageCall",     "PageEmail",
        "PageHome",    "PageIssue",       "PageJournal",  "PageMaintain", "PageOpportunities",
        "PageReports", "PageTasks",       "Skins",        "Images",       "qImages",
        "yui",         "xtree",           "fullcalendar", "CSSMenus",     "Help"};
    return std::any_of(std::begin(kFolders), std::end(kFolders),
                       [first](const char* folder) { return platform::SameText(first, folder); });
}

TRange ParseRange(const std::string& header, std::uint64_t size, std::uint64_t& start, std::uint64_t& length)
{
    const std::string value = platform::Trim(header);
    if (!platform::StartsText("bytes=", value)) return TRange::Whole;  // another unit: ignored
    const std::string ranges = platform::Trim(std::string_view(value).substr(6));
    if (ranges.find(',') != std::string::npos) return TRange::Unsatisfiable;  // one range at most
    const auto dash = ranges.find('-');
    if (dash == std::string::npos) return TRange::Unsatisfiable;
    const std::string first = platform::Trim(std::string_view(ranges).substr(0, dash));
    const std::string last = platform::Trim(std::string_view(ranges).substr(dash + 1));
    const auto number = [](const std::string& text, std::uint64_t& out) {
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoull(text);
        return true;
    };
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (first.empty()) {  // the last b bytes
        if (!number(last, b) || b == 0 || size == 0) return TRange::Unsatisfiable;
        length = std::min(b, size);
        start = size - length;
        return TRange::Part;
    }
    if (!number(first, a) || a >= size) return TRange::Unsatisfiable;
    if (last.empty()) {
        b = size - 1;
    } else if (!number(last, b) || b < a) {
        return TRange::Unsatisfiable;
    }
    start = a;
    length = std::min(b, size - 1) - a + 1;
    return TRange::Part;
}

bool IsDataRoot(const std::string& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if ((platform::SameText(name, "Addrbooks") || platform::SameText(name, "Datamain")) && it->is_directory(ec))
            return true;
    }
    return false;
}

bool ServeDataFile(const std::string& root, const std::string& relative, const std::string& range, bool ifRange,
                   THttpResponse& res, bool dataRoot, const TFileGate* gate)
{
    if (root.empty()) return NotFound(res);
    std::string resolved;
    try {
        resolved = platform::ResolvePath(root, relative);
    } catch (const platform::EPathError&) {
        return NotFound(res);
    }
    std::error_code ec;
    const fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return NotFound(res);
    // The file where a link leads, when it exists; else the path as named, whose answer must not tell that either.
    fs::path file = fs::canonical(resolved, ec);
    const bool exists = !ec;
    if (!exists) {
        std::string base = root;  // as ResolvePath put it before the path's components
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string below = resolved.substr(std::min(resolved.size(), base.size()));
        while (!below.empty() && below.front() == '/') below.erase(0, 1);
        file = canonicalRoot / below;
    }
    // Inside the root (no link leading out), and never a private file.
    const fs::path inside = file.lexically_relative(canonicalRoot);
    if (inside.empty() || *inside.begin() == ".." || inside == "." || platform::IsPrivateFile(file.string()))
        return NotFound(res);
    std::vector<std::string> parts;
    for (const auto& part : inside) parts.push_back(part.string());
    for (const std::string& part : parts) {
        if (!part.empty() && part.front() == '.') return NotFound(res);  // hidden folders too
    }

    if (dataRoot && !IsServedTopLevel(parts.front(), parts.size() == 1)) return NotFound(res);

    const std::string name = parts.back();
    const auto dot = name.rfind('.');
    const char* type = dot == std::string::npos ? nullptr : MimeType(name.substr(dot + 1));
    const bool inSite = dataRoot && platform::SameText(parts[0], "Addrbooks");
    if (inSite && parts.size() < 3) return NotFound(res);  // Addrbooks itself holds the sites only
    // Everything of a site is what its users, its mail and its administrators brought in: a download, except the
    // template folders.
    const bool siteTemplate = inSite && IsSiteTemplateFolder(parts);
    const bool download = inSite && !siteTemplate;
    const bool viewerPage = inSite && parts.size() == 6 && platform::SameText(parts[2], "Email") &&
                            platform::SameText(parts[3], "Attach") &&
                            (platform::SameText(name, "mimefile.asp") || platform::SameText(name, "mimefiletext.asp"));
    if (!download && !type) return NotFound(res);

    // A site's own file goes only where the gate lets it, whether or not it exists: its names cannot be walked.
    const std::optional<platform::TSiteFile> siteFile =
        dataRoot ? platform::SiteFileOf(parts) : std::optional<platform::TSiteFile>();
    if (siteFile) {
        if (!gate || !*gate) return false;
        std::string path;
        for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
        if (!(*gate)(*siteFile, path, res)) return true;
    }
    if (!exists) return NotFound(res);

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return NotFound(res);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotFound(res);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    res = THttpResponse();
    if (viewerPage) {
        // A mail's text as the viewer shows it: HTML, but without scripts, forms or the system's origin; its links
        // open in a window of their own.
        res.SetHeader("Content-Type", "text/html; charset=utf-8");
        res.SetHeader("Content-Security-Policy", kSandboxedPage);
    } else if (download) {
        // Whatever a user or a mail brought in goes out as a download, never as a page of this origin.
        res.SetHeader("Content-Type", type ? type : "application/octet-stream");
        res.SetHeader("Content-Disposition", Disposition(name));
    } else {
        res.SetHeader("Content-Type", type);
        // A site's template is shown, but a page or drawing of it runs no script with this origin.
        if (siteTemplate && (platform::StartsText("text/html", type) || platform::StartsText("image/svg", type)))
            res.SetHeader("Content-Security-Policy", "sandbox");
    }
    // Never kept by a cache that others share.
    if (siteFile) res.SetHeader("Cache-Control", "private");
    res.SetHeader("Accept-Ranges", "bytes");
    std::uint64_t start = 0;
    std::uint64_t length = size;
    // A range with If-Range cannot be checked (no validators are sent): the whole file answers.
    const TRange kind = range.empty() || ifRange ? TRange::Whole : ParseRange(range, size, start, length);
    if (kind == TRange::Unsatisfiable) {
        ::close(fd);
        res.SetText(416, "range not satisfiable\n");
        res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
        return true;
    }
    if (kind == TRange::Part) {
        res.status = 206;
        res.SetHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) +
                                           "/" + std::to_string(size));
    } else {
        start = 0;
        length = size;
    }
    res.fileFd = fd;
    res.fileOffset = start;
    res.fileLength = length;
    return true;
}

}  // namespace host
