// Web-server sites and virtual folders on the metabase record: CreateVirtualWebServer, CreateVirtualWebServer2,
// GetVirtualWebServers, StartVirtualWebServer, CreateVirtualDir, AddFavorite. A site is made whole in one update
// of the store (its number taken under the store's lock) or not at all.
#include <cctype>

#include "accountadmin/AuthCRM.h"
#include "accountadmin/Reports.h"
#include "platform/Metabase.h"
#include "platform/Strings.h"

namespace accountadmin {

namespace {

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

int SiteNumber(const std::string& name)
{
    int n = 0;
    for (const char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000000)
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

void CheckPort(const std::string& port)
{
    const int n = SiteNumber(port);
    if (port.empty() || port.size() > 5 || n < 1 || n > 65535)
        throw platform::EComError(platform::E_INVALIDARG, "The port must be a number from 1 to 65535.");
}

void ConfigureRoot(platform::TMetaNode root, const std::string& path)
{
    root.Put("AccessRead", true);
    root.Put("AccessScript", true);
    root.Put("Path", path);
    root.Put("AspEnableParentPaths", true);
    root.AppCreate2(2);
    root.Put("AppFriendlyName", "Default Application");
}

// The new site and its root, after the checks of the caller: its number is one more than the highest.
std::string CreateSite(platform::TMetaNode service, int highest, const std::string& port, const std::string& binding,
                       const std::string& comment, const std::string& rootDir)
{
    CheckPort(port);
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
        platform::UpdateMetabase([&](platform::TMetaNode service) {
            platform::TMetaNode site = service.Child(server);
            if (!name.empty()) {
                platform::TMetaNode dir = site.Child("Root").Create("IIsWebVirtualDir", name);
                dir.Put("Path", path);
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
    std::string result = "0";
    args[4] = Variant("");
    try {
        const std::string port = args.Text(1);
        const std::string binding = args.Text(0) + ":" + port + ":";
        const std::string comment = args.Text(3);
        platform::UpdateMetabase([&](platform::TMetaNode service) {
            int highest = 0;
            for (const auto& site : service.Children()) {
                if (site.Class() != "IIsWebServer")
                    continue;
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
                highest = std::max(highest, SiteNumber(site.Name()));
            }
            result = CreateSite(service, highest, port, binding, comment, args.Text(2));
            return true;
        });
    } catch (const std::exception& ex) {
        if (result.rfind('-', 0) != 0)
            result = "0";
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
        const bool use = args.Text(5) == "use";
        std::string reuse;
        platform::UpdateMetabase([&](platform::TMetaNode service) {
            int highest = 0;
            for (const auto& site : service.Children()) {
                if (site.Class() != "IIsWebServer")
                    continue;
                for (const auto& b : site.GetList("ServerBindings")) {
                    if (!HoldsBinding(b, binding))
                        continue;
                    if (!use)
                        throw platform::EComError(kSameBinding,
                                                  "A Virtual Web Server with this IP and Port already exists in IIS. "
                                                  "'No Action' option selected in .ini file.");
                    result = "-" + site.Name();
                    reuse = site.Name();
                }
                highest = std::max(highest, SiteNumber(site.Name()));
            }
            if (!reuse.empty())
                return false;
            result = CreateSite(service, highest, port, binding, args.Text(3), args.Text(2));
            return true;
        });
        if (!reuse.empty()) {
            std::string error;
            if (!MakeVirtualDir(reuse, args.Text(4), args.Text(2), error))
                throw platform::EComError(kVirtualDirFailed, "Error creating virtual directory. " + error);
        }
    } catch (const std::exception& ex) {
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
                if (site.Class() != "IIsWebServer")
                    continue;
                result += site.Name() + "-" + site.GetText("ServerComment");
                for (const auto& b : site.GetList("ServerBindings")) {
                    const auto first = b.find(':');
                    const auto second = first == std::string::npos ? first : b.find(':', first + 1);
                    const std::string part = first == 0 ? "LocalHost:" + b.substr(1, second == std::string::npos
                                                                                         ? std::string::npos
                                                                                         : second - 1)
                                                        : b.substr(0, second);
                    result += " (" + part + ")";
                }
                result += "\t";
            }
        });
    } catch (const std::exception& ex) {
        args[0] = Variant(NumberComma(AsComError(ex)));
    }
    return Variant(result);
}

Variant StartVirtualWebServer(TArgs& args)
{
    try {
        const std::string server = args.Text(0);
        platform::UpdateMetabase([&server](platform::TMetaNode service) {
            service.Child(server).Start();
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
    args[3] = Variant(error);
    return Variant(made);
}

Variant AddFavorite(TArgs& args)
{
    // A server has no interactive desktop whose favourites could be added to.
    args[2] = Variant(NumberComma(platform::EComError(platform::E_NOTIMPL, "Not implemented")));
    return Variant(false);
}

}  // namespace accountadmin
