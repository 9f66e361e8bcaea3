// Web-server sites and virtual folders on the metabase record: CreateVirtualWebServer, CreateVirtualWebServer2,
// GetVirtualWebServers, StartVirtualWebServer, CreateVirtualDir; and AddFavorite, a link on the desktop. A site is made whole in one update
// of the store (its number taken under the store's lock) or not at all.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "accountadmin/AuthCRM.h"
#include "accountadmin/Reports.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Metabase.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace accountadmin {

namespace {

// These are the codes raised for a site with the same description, a site with the same address
// and port, and a failed virtual folder on a reused site. Each reaches the caller through the
// report's number.
inline constexpr platform::HRESULT kSameDescription = platform::MakeHResult(0x80040001u);
inline constexpr platform::HRESULT kSameBinding = platform::MakeHResult(0x80040002u);
inline constexpr platform::HRESULT kVirtualDirFailed = platform::MakeHResult(0x80040003u);

// description-number form: the trimmed description, " (", the number, ")"
std::string DescriptionNumber(const platform::EComError& e)
{
    return platform::Trim(e.Description()) + " (" + std::to_string(e.ErrorCode()) + ")";
}

// number-comma form: the number, " ," and the description
std::string NumberComma(const platform::EComError& e) { return std::to_string(e.ErrorCode()) + " ," + e.Description(); }

// A binding holds the address and port when it begins with them: "1.2.3.4:80:" is not "11.2.3.4:80:".
bool HoldsBinding(const std::string& binding, const std::string& wanted) { return binding.rfind(wanted, 0) == 0; }

// Reads a name made only of digits as a number; any other character gives 0, and so does an empty
// name. Stopping once n passes 100000000 keeps n * 10 + 9 within int. "12" gives 12, and "12a"
// gives 0.
int SiteNumber(const std::string& name)
{
    int n = 0;
    for (const char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000000) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs (in $XDG_CONFIG_HOME, else ~/.config), else
// ~/Desktop.
std::string DesktopFolder()
{
    const std::string homeVar = platform::GetEnvOr("HOME");
    // HOME falls back to "/". A relative or empty XDG_CONFIG_HOME is ignored in favour of home +
    // "/.config".
    const std::string home = !homeVar.empty() ? homeVar : "/";
    const std::string configVar = platform::GetEnvOr("XDG_CONFIG_HOME");
    const std::string config = !configVar.empty() && configVar[0] == '/' ? configVar : home + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        // A line must start with XDG_DESKTOP_DIR=" and end with a quote. The value is the text
        // between them.
        if (line.rfind(kKey, 0) != 0 || line.size() < kKey.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        // A leading $HOME is replaced with the home folder; with HOME=/h, "$HOME/Desktop" becomes
        // "/h/Desktop".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // Only a full path with no "/.." in it is taken. Otherwise later lines are tried, and then
        // ~/Desktop.
        if (!value.empty() && value.front() == '/' && value.find("/..") == std::string::npos) return value;
    }
    return home + "/Desktop";
}

// A value of a desktop entry: a backslash, line breaks and a tab written as escapes, so that it stays one value.
std::string DesktopEntryValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        // Backslashes are doubled, so a backslash in the text cannot be read back as the start of
        // an escape.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// The file of a favourite: its title, with "/", control characters and leading dots as "_" (one visible file in
// the folder), at most 200 bytes, then ".desktop".
std::string FavoriteFileName(const std::string& title)
{
    std::string name = platform::Trim(title);
    if (name.size() > 200) {
        std::size_t cut = 200;
        // Stepping back over UTF-8 continuation bytes (10xxxxxx) makes the cut fall at the start
        // of a character, which is then dropped. If a 2-byte character starts at byte 199, the
        // name keeps 199 bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)  // not inside a character
            --cut;
        name.resize(cut);
    }
    // The title is checked after trimming and cutting, so an all-space title is refused.
    if (name.empty()) throw platform::EComError(platform::E_INVALIDARG, "The favourite needs a title.");
    bool leading = true;
    for (char& c : name) {
        // leading stays true only through the run of dots at the start, so "..a.b" becomes "__a.b"
        // while inner dots stay.
        leading = leading && c == '.';
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f || leading) c = '_';
    }
    return name + ".desktop";
}

void CheckPort(const std::string& port)
{
    // SiteNumber gives 0 for any text with a non-digit, so such a port fails the range test. The
    // size limit refuses "000080" (six characters) even though its value is 80.
    const int n = SiteNumber(port);
    if (port.empty() || port.size() > 5 || n < 1 || n > 65535)
        throw platform::EComError(platform::E_INVALIDARG, "The port must be a number from 1 to 65535.");
}

// The folder of a site's root or virtual folder: a full path (a relative one would resolve against the serving
// host's working folder), and never "/" (which would serve the whole machine). Answers it in normal form.
std::string FullFolder(const std::string& path)
{
    const std::string trimmed = platform::Trim(path);
    if (trimmed.empty() || trimmed.front() != '/')
        throw platform::EComError(platform::E_INVALIDARG, "The folder '" + path +
                                                              "' is not a full path (from /): a relative folder "
                                                              "would be read from the server's working folder");
    // lexically_normal folds ".", ".." and repeated slashes without touching the disk:
    // "/srv/a/../b/" becomes "/srv/b/", and the loop below drops the trailing slash. "/.."
    // normalizes to "/" and is refused.
    std::string normal = std::filesystem::path(trimmed).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (normal == "/")
        throw platform::EComError(platform::E_INVALIDARG, "The folder / would serve the whole machine: name the "
                                                          "folder of the site");
    return normal;
}

std::string FullFolderOrEmpty(const std::string& path)
{
    try {
        // A refused folder becomes an empty text, which Inside treats as no root.
        return FullFolder(path);
    } catch (const platform::EComError&) {
        return {};
    }
}

bool Inside(const std::string& folder, const std::string& root)
{
    if (root.empty()) return false;
    // A root matches itself or anything below it after a slash, so "/srv/ab" is not inside
    // "/srv/a".
    return folder == root || folder.rfind(root + "/", 0) == 0;
}

// A virtual folder of a site lies inside the data root or inside the site's own root folder: anything else would
// serve the machine's other files.
std::string VirtualFolder(const std::string& path, const std::string& siteRoot)
{
    const std::string folder = FullFolder(path);
    // The data root comes from the DataPath setting, and only a setting that starts with "/" is
    // used.
    std::string dataRoot = platform::Trim(platform::ReadSetting("DataPath", ""));
    const std::string root = dataRoot.empty() || dataRoot.front() != '/' ? std::string() : FullFolderOrEmpty(dataRoot);
    const std::string own = siteRoot.empty() || siteRoot.front() != '/' ? std::string() : FullFolderOrEmpty(siteRoot);
    // A folder passes when it is inside either root. When both roots are empty or unusable, every
    // folder is refused.
    if (!Inside(folder, root) && !Inside(folder, own))
        throw platform::EComError(platform::E_INVALIDARG, "The folder " + folder + " is outside the data root" +
                                                              (root.empty() ? std::string() : " (" + root + ")") +
                                                              " and the site's own root folder" +
                                                              (own.empty() ? std::string() : " (" + own + ")") +
                                                              ": a virtual folder serves only the system's folders");
    return folder;
}

// Whether another program holds the address and port, so that the site cannot be served there.
bool PortTaken(const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE with a numeric port resolves the address for binding. An address that does not
    // resolve is counted as free.
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;  // not an address this machine resolves: the host reports it when it tries
    bool taken = false;
    // Each resolved address is tried until one is found taken. A socket that cannot be opened is
    // skipped.
    for (addrinfo* a = found; a && !taken; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // With SO_REUSEADDR set, only EADDRINUSE from bind counts as taken; any other bind failure
        // leaves the port counted as free.
        taken = ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 && errno == EADDRINUSE;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return taken;
}

// The checks before a start: the site has a root folder that exists, and each of its bindings is free (another
// program's port, or one another started site of ours serves, leaves the site unserved).
void CheckServable(platform::TMetaNode service, platform::TMetaNode site)
{
    std::string rootPath;
    try {
        // A missing root node or Path is turned into a message that names the site.
        rootPath = site.Child("ROOT").GetText("Path");
    } catch (const platform::EComError&) {
        throw platform::EComError(platform::E_FAIL, "Site " + site.Name() + " has no root folder: it cannot be served");
    }
    std::error_code error;
    // The root must start with "/" and be an existing directory. is_directory with an error_code
    // answers false instead of throwing.
    if (rootPath.empty() || rootPath.front() != '/' || !std::filesystem::is_directory(rootPath, error))
        throw platform::EComError(platform::E_FAIL, "The root folder of site " + site.Name() + " (" + rootPath +
                                                        ") is not a folder of this machine: it cannot be served");
    // A site already at ServerState 2 holds its own ports, so the other-program check below is
    // skipped for it, while other started sites are still compared.
    const bool started = site.GetInt("ServerState", 0) == 2;  // served already: its ports are our host's
    for (const std::string& binding : site.GetList("ServerBindings")) {
        std::string address;
        int port = 0;
        if (!platform::ParseBinding(binding, address, port))
            throw platform::EComError(platform::E_FAIL, "Site " + site.Name() + ": '" + binding + "' is not a binding");
        for (const platform::TMetaNode& other : service.Children()) {
            // Only other web sites at ServerState 2 are compared. A binding that fails to parse on
            // their side is ignored.
            if (other.Class() != "IIsWebServer" || other.Name() == site.Name() || other.GetInt("ServerState", 0) != 2)
                continue;
            for (const std::string& theirs : other.GetList("ServerBindings")) {
                std::string otherAddress;
                int otherPort = 0;
                if (platform::ParseBinding(theirs, otherAddress, otherPort) && otherPort == port &&
                    (otherAddress == address || otherAddress == "0.0.0.0" || address == "0.0.0.0"))
                    throw platform::EComError(platform::E_FAIL, "Site " + other.Name() + " already serves " + address +
                                                                    ":" + std::to_string(port) + ": site " +
                                                                    site.Name() + " cannot be served there");
            }
        }
        if (!started && PortTaken(address, port))
            throw platform::EComError(platform::E_FAIL, address + ":" + std::to_string(port) +
                                                            " is taken by another program: site " + site.Name() +
                                                            " cannot be served there");
    }
}

void ConfigureRoot(platform::TMetaNode root, const std::string& path)
{
    // The root is made readable and able to run scripts, and its path is checked by FullFolder
    // before it is stored.
    root.Put("AccessRead", true);
    root.Put("AccessScript", true);
    root.Put("Path", FullFolder(path));
    root.Put("AspEnableParentPaths", true);
    root.AppCreate2(2);
    root.Put("AppFriendlyName", "Default Application");
}

// The new site and its root, after the checks of the caller: its number is one more than the highest.
std::string CreateSite(platform::TMetaNode service, int highest, const std::string& port, const std::string& binding,
                       const std::string& comment, const std::string& rootDir)
{
    // The port is checked before any node is created, so a bad port throws before the site node
    // exists.
    CheckPort(port);
    // The new site takes highest + 1. Sites "1", "3" and "abc" give highest 3, so the new site is
    // "4". The caller finds highest inside the same metabase update, so two creations cannot take
    // the same number.
    const std::string number = std::to_string(highest + 1);
    platform::TMetaNode site = service.Create("IIsWebServer", number);
    site.Put("ServerComment", comment);
    site.Put("ServerBindings", std::vector<std::string>{binding});
    ConfigureRoot(site.Create("IIsWebVirtualDir", "ROOT"), rootDir);
    return number;
}

bool MakeVirtualDir(const std::string& server, const std::string& name, const std::string& path, std::string& error)
{
    error.clear();
    try {
        // With a name, a virtual folder is created under the site's root and must lie in the data
        // root or that site's own root. With no name, the site's root itself is pointed at the
        // path.
        platform::UpdateMetabase([&](platform::TMetaNode service) {
            platform::TMetaNode site = service.Child(server);
            if (!name.empty()) {
                const std::string folder = VirtualFolder(path, site.Child("Root").GetText("Path"));
                platform::TMetaNode dir = site.Child("Root").Create("IIsWebVirtualDir", name);
                dir.Put("Path", folder);
                dir.Put("AccessRead", true);
                dir.Put("AccessScript", true);
            } else {
                ConfigureRoot(site.Child("ROOT"), path);
            }
            return true;
        });
        return true;
    } catch (const std::exception& ex) {
        const platform::EComError e = AsComError(ex);
        error = NumberComma(e);
        // An already-existing folder gets the report prefixed with "Error: " and a note on
        // deleting the old folder.
        if (e.ErrorCode() == platform::E_ALREADY_EXISTS)
            error = "Error: " + error +
                    "\r\nNOTE: This error can occur when using an existing virtual"
                    "\r\ndirectory, especially when reinstalling. Delete"
                    "\r\nthe virtual directory from IIS (Control Panel - "
                    "\r\nAdministrative Tools) and retry clicking Create.";
        return false;
    }
}

}  // namespace

Variant CreateVirtualWebServer(TArgs& args)
{
    // result starts as "0" for failure. A clash sets it to "-" plus the clashing site's number
    // before throwing, and the catch keeps that, so callers see "0", "-N" or the new number N.
    std::string result = "0";
    args[4] = Variant("");
    try {
        const std::string port = args.Text(1);
        const std::string binding = args.Text(0) + ":" + port + ":";
        const std::string comment = args.Text(3);
        platform::UpdateMetabase([&](platform::TMetaNode service) {
            int highest = 0;
            for (const auto& site : service.Children()) {
                if (site.Class() != "IIsWebServer") continue;
                // A site with the same description is refused even when its binding differs, and
                // this test comes before the binding test.
                if (site.GetText("ServerComment") == comment) {
                    result = "-" + site.Name();
                    throw platform::EComError(kSameDescription,
                                              "A virtual web server for Tessaly Duzi has previously been created\r\n"
                                              "for this version. Please select 'Use exisiting virtual web server...'"
                                              "\r\n(Determined from the Virtual Web Server Description in IIS).");
                }
                for (const auto& b : site.GetList("ServerBindings")) {
                    if (HoldsBinding(b, binding)) {
                        result = "-" + site.Name();
                        throw platform::EComError(kSameBinding,
                                                  "A Virtual Web Server with this IP and Port already exists in IIS. "
                                                  "Please\r\nuse the 'Use existing virtual web server...' option "
                                                  "instead.");
                    }
                }
                // highest covers every web site seen, with non-numeric names counting as 0.
                highest = std::max(highest, SiteNumber(site.Name()));
            }
            result = CreateSite(service, highest, port, binding, comment, args.Text(2));
            return true;
        });
    } catch (const std::exception& ex) {
        // Any failure other than a clash, such as a bad port or folder, resets result to "0".
        if (result.rfind('-', 0) != 0) result = "0";
        args[4] = Variant(DescriptionNumber(AsComError(ex)));
    }
    return Variant(result);
}

Variant CreateVirtualWebServer2(TArgs& args)
{
    std::string result = "0";
    args[6] = Variant("");
    try {
        const std::string port = args.Text(1);
        const std::string binding = args.Text(0) + ":" + port + ":";
        // Only the exact lower-case text "use" turns on reuse; anything else refuses a clash.
        const bool use = args.Text(5) == "use";
        std::string reuse;
        platform::UpdateMetabase([&](platform::TMetaNode service) {
            int highest = 0;
            for (const auto& site : service.Children()) {
                if (site.Class() != "IIsWebServer") continue;
                for (const auto& b : site.GetList("ServerBindings")) {
                    if (!HoldsBinding(b, binding)) continue;
                    if (!use)
                        throw platform::EComError(kSameBinding,
                                                  "A Virtual Web Server with this IP and Port already exists in IIS. "
                                                  "'No Action' option selected in .ini file.");
                    // When several sites hold the binding, the last one in the store's order is
                    // the one reused.
                    result = "-" + site.Name();
                    reuse = site.Name();
                }
                highest = std::max(highest, SiteNumber(site.Name()));
            }
            // A reused site creates no new site in this update; its virtual folder is made
            // afterwards in a separate update through MakeVirtualDir.
            if (!reuse.empty()) return false;
            result = CreateSite(service, highest, port, binding, args.Text(3), args.Text(2));
            return true;
        });
        if (!reuse.empty()) {
            std::string error;
            // args[4] names the virtual folder and args[2] is its path. An empty name points the
            // reused site's root at that path instead.
            if (!MakeVirtualDir(reuse, args.Text(4), args.Text(2), error))
                throw platform::EComError(kVirtualDirFailed, "Error creating virtual directory. " + error);
        }
    } catch (const std::exception& ex) {
        // result is not reset here, so a reused site's "-N" stays even when its virtual folder
        // fails, with the report in args[6].
        args[6] = Variant(DescriptionNumber(AsComError(ex)));
    }
    return Variant(result);
}

Variant GetVirtualWebServers(TArgs& args)
{
    std::string result;
    try {
        platform::ReadMetabase([&result](platform::TMetaNode service) {
            for (const auto& site : service.Children()) {
                if (site.Class() != "IIsWebServer") continue;
                // Each site gives "number-description", then one " (address:port)" per binding,
                // and a tab ends each site.
                result += site.Name() + "-" + site.GetText("ServerComment");
                for (const auto& b : site.GetList("ServerBindings")) {
                    const auto first = b.find(':');
                    const auto second = first == std::string::npos ? first : b.find(':', first + 1);
                    const std::string part =
                        first == 0
                            ? "LocalHost:" + b.substr(1, second == std::string::npos ? std::string::npos : second - 1)
                            : b.substr(0, second);
                    result += " (" + part + ")";
                }
                result += "\t";
            }
        });
    } catch (const std::exception& ex) {
        // The report goes to args[0], and result keeps the sites listed before the failure.
        args[0] = Variant(NumberComma(AsComError(ex)));
    }
    return Variant(result);
}

Variant StartVirtualWebServer(TArgs& args)
{
    try {
        const std::string server = args.Text(0);
        platform::UpdateMetabase([&server](platform::TMetaNode service) {
            platform::TMetaNode site = service.Child(server);
            // The checks run inside the same update as the start, so a site that fails them is not
            // started.
            CheckServable(service, site);
            site.Start();
            return true;
        });
        return Variant(true);
    } catch (const std::exception& ex) {
        args[1] = Variant(NumberComma(AsComError(ex)));
        return Variant(false);
    }
}

Variant CreateVirtualDir(TArgs& args)
{
    std::string error;
    const bool made = MakeVirtualDir(args.Text(0), args.Text(1), args.Text(2), error);
    // MakeVirtualDir clears the error first, so success writes an empty text to args[3].
    args[3] = Variant(error);
    return Variant(made);
}

Variant AddFavorite(TArgs& args)
{
    args[2] = Variant("");
    try {
        std::string error;
        // The file name is worked out first, so an empty title fails before any folder or file is
        // touched.
        const std::string file = FavoriteFileName(args[1].AsText());
        const std::string folder = DesktopFolder();
        std::error_code made;
        // create_directories with an error_code does not throw; a folder that cannot be made shows
        // up as the failure of the write below.
        std::filesystem::create_directories(folder, made);
        // Name takes the trimmed title and URL takes args[0], both escaped so that each stays on
        // its own line of the entry.
        const std::string entry =
            "[Desktop Entry]\nVersion=1.0\nType=Link\nName=" + DesktopEntryValue(platform::Trim(args[1].AsText())) +
            "\nURL=" + DesktopEntryValue(args[0].AsText()) + "\nIcon=text-html\n";
        // The entry is written with mode 0644 to the desktop folder. A false result throws E_FAIL
        // carrying ReplaceFile's error text.
        if (!platform::ReplaceFile(folder + "/" + file, entry, 0644, error))
            throw platform::EComError(platform::E_FAIL, error);
        return Variant(true);
    } catch (const std::exception& ex) {
        args[2] = Variant(NumberComma(AsComError(ex)));
        return Variant(false);
    }
}

}  // namespace accountadmin
