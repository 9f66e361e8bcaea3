/*
 * Runs an unattended configuration from a setup INI file and writes a time-stamped log of it. Run
 * calls Stages, which goes through numbered steps in order: the COM+ identity, a start-up test,
 * the account component, authentication, the web-server site, the mail service account and the
 * provider information. A step that cannot go on calls TAutoSetup::Critical, which logs the
 * failure and throws ECritical to end the run; lesser failures are logged as non-critical and the
 * run goes on. TSetupLog only collects lines in memory, and WriteLog saves them once at the end.
 * The optional sleep and status callbacks are used for pauses and progress text.
 */
#include "setup/AutoSetup.h"

#include <cstdint>
#include <filesystem>
#include <limits>

#include "accountadmin/AuthCRMMembers.h"
#include "core/Helpers.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/Version.h"
#include "setup/SetupOps.h"
#include "siteadmin/WebGlobTable.h"

namespace fs = std::filesystem;

namespace ostrevin {

namespace {

const char* const kAdviceManual = " -> Please run global setup application manually from TessalyDuzi program group...";
const char* const kAdviceWebServer =
    "=> Please run global setup application after installation to configure web server";

std::string Stamp() { return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()); }

// Replaces every occurrence of a placeholder, compared without regard to case.
std::string ReplaceNoCase(std::string text, const std::string& placeholder, const std::string& value)
{
    // Compares against a lower-case copy; the search resumes after the inserted value, so a value
    // that itself holds the placeholder is not replaced again. Example: "81<VersionAsNumber>" with
    // value "5" becomes "815".
    const std::string lowerPlaceholder = platform::LowerCase(placeholder);
    std::size_t at = 0;
    // The lower-case copy is made again on each pass because every replacement changes the text.
    while ((at = platform::LowerCase(text).find(lowerPlaceholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
    return text;
}

// A value of the setup INI, blanks around it dropped.
std::string Read(const platform::TIniFile& ini, const char* section, const char* key, const std::string& fallback)
{
    // The fallback is trimmed too, so a default never carries outer blanks.
    return platform::Trim(ini.ReadString(section, key, fallback));
}

// A whole number within [low, high], or false.
bool WholeNumber(const std::string& text, long low, long high, long& value)
{
    // StrToInt throws on text that is not a number; that becomes false. An out-of-range number
    // also gives false, though value is still set: "70000" against [0, 65535] fails.
    try {
        value = core::StrToInt(text);
    } catch (const std::exception&) {
        return false;
    }
    return value >= low && value <= high;
}

}  // namespace

// Every line gets the stamp in front, and info lines end with "...".
void TSetupLog::Info(const std::string& message) { m_lines.push_back(Stamp() + " " + message + "..."); }

void TSetupLog::NonCritical(const std::string& message)
{
    m_lines.push_back(Stamp() + " " + message + ". -> non-critical error...");
}

void TSetupLog::Critical(const std::string& message)
{
    // A critical entry always adds a second line with the advice to run the setup by hand.
    m_lines.push_back(Stamp() + " " + message + ". -> critical error - auto config aborted...");
    m_lines.push_back(Stamp() + " " + kAdviceManual);
}

std::string TSetupLog::Text() const
{
    std::string text;
    // Lines are joined with CRLF, including after the last line.
    for (const std::string& line : m_lines) text += line + "\r\n";
    return text;
}

TAutoSetup::TAutoSetup(std::string iniPath, std::function<void(int)> sleep,
                       std::function<void(const std::string&)> status)
    : m_iniPath(std::move(iniPath)), m_sleep(std::move(sleep)), m_status(std::move(status))
{}

void TAutoSetup::Critical(const std::string& message)
{
    // Logging before the throw puts the message in the log that Run still writes after catching
    // ECritical.
    m_log.Critical(message);
    throw ECritical(message);
}

void TAutoSetup::Pause(const std::string& status)
{
    // Both callbacks may be empty: with neither, Pause does nothing, and without sleep there is no
    // one-second wait.
    if (m_status) m_status(status);
    if (m_sleep) m_sleep(1000);
}

void TAutoSetup::WriteLog()
{
    // The log folder is the registry's DataPath when that names an existing folder; otherwise the
    // INI's folder, or the current folder when the INI path has no folder part.
    std::string folder = platform::Trim(platform::RegReadString(platform::kControlKey, "DataPath"));
    // The error_code overload keeps is_directory from throwing on a path it cannot check.
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) folder = fs::path(m_iniPath).parent_path().string();
    m_logPath = (fs::path(folder.empty() ? "." : folder) / "quorlauto.log").string();
    std::string failure;
    // A failed write only reaches the status callback; Run still returns its own status.
    if (!platform::ReplaceFile(m_logPath, m_log.Text(), 0644, failure) && m_status) m_status(failure);
}

int TAutoSetup::Run()
{
    // Only ECritical becomes status 1, and the log is written in both cases; any other exception
    // leaves Run before WriteLog.
    int status = 0;
    try {
        Stages();
    } catch (const ECritical&) {
        status = 1;
    }
    WriteLog();
    return status;
}

// The stages of a run, in order; a critical failure in any ends the run (ECritical). An INI without sections runs
// every stage with its defaults; one with sections runs the stages it names (a section, or of the identities the
// key of the COM+ user or of the service user) besides the start-up test, and the others change and log nothing.
void TAutoSetup::Stages()
{
    // 1. The INI.
    if (m_status) m_status("Automatic configuration in progress, please wait...");
    if (m_status) m_status("Reading configuration file...");
    m_log.Info("Automatic configuration started");
    const platform::TIniFile ini(m_iniPath);
    m_log.Info("File: " + m_iniPath + " opened");
    // An INI with no sections at all means "run everything with defaults".
    const bool every = ini.ReadSections().empty();
    // With a key, the step is asked for only when that key exists in the section; without one,
    // when the section exists.
    const auto asked = [&ini, every](const char* section, const char* key = nullptr) {
        return every || (key ? ini.ValueExists(section, key) : ini.SectionExists(section));
    };

    if (asked("Identities", "COMPlusUserName")) SetComPlusIdentity(ini);  // 2.
    // The start-up test always runs, whatever the INI names, because steps 5 and 6 need the object
    // it yields.
    TInitLoop loop(m_sleep, m_status);                                    // 3. The start-up test.
    WaitForComPlus(loop);
    // loop stays in scope for the rest of Stages, so webGlob stays usable through step 6.
    const platform::TComObject& webGlob = loop.WebGlob();
    // Created whether or not steps 6 and 7 are asked for; a failure here ends the run.
    const platform::TComObject auth = CreateAuthentication();            // 4.
    if (asked("Authentication")) ConfigureAuthentication(ini, webGlob);  // 5.

    // 6. The web-server site. The version is named either way: the merging service program's beside the data,
    // else this build's (and then no version number goes into the names below).
    if (asked("Virtual Web Server")) Pause("Configuring virtual web server...");
    // An empty answer selects this build's version for the log line.
    const std::string version = platform::Trim(CallText(webGlob, siteadmin::kGetVersion));
    const std::string versionNumber = VersionNumber(version);
    // Logged even when the site is not configured, since step 7 also uses the version number.
    m_log.Info("Version of TessalyDuzi: " + (version.empty() ? platform::Version() + " (this build)" : version));
    if (asked("Virtual Web Server"))
        ConfigureWebServer(ini, auth, CallText(webGlob, siteadmin::kGetBaseFolder), version, versionNumber);

    if (asked("Identities", "ServiceUserName")) ConfigureMailServiceAccount(ini, auth, versionNumber);  // 7.
    if (asked("Information")) LogProviderInformation(ini);                                              // 8.

    // 9. Done.
    Pause("Auto configuration completed...");
    m_log.Info("Auto configuration completed");
}

// 2. The COM+ identity.
void TAutoSetup::SetComPlusIdentity(const platform::TIniFile& ini)
{
    // Missing keys give empty user and password, which are passed on as they are.
    const std::string user = Read(ini, "Identities", "COMPlusUserName", "");
    std::string password = Read(ini, "Identities", "COMPlusPassword", "");
    std::string message;
    const TComPlusResult result = SetComPlusDetails(user, password, message);
    // The password is wiped before either Critical call can throw, so it is never left in memory
    // past this point.
    Wipe(password);
    if (result == TComPlusResult::Failed) Critical("Identity for COM+ package could not be set (user: " + user + ")");
    if (result == TComPlusResult::NotFound)
        Critical(std::string("Pellmoor COM+ package: ") + kComPlusApplication + " not found");
    m_log.Info("Identity for DIRUzez COM+ package successfully set (user: " + user + ")");
    m_log.Info("Identity for Dunvale COM+ package successfully set (user: " + user + ")");
}

// 3. The start-up test: ticks until the site administration answers, or the time is up (critical).
void TAutoSetup::WaitForComPlus(TInitLoop& loop)
{
    // Each pass asks the loop for one tick and waits kTickMs between ticks; without a sleep
    // callback it ticks with no wait.
    for (;;) {
        const TInitLoop::TTick tick = loop.Tick();
        if (tick == TInitLoop::TTick::Ready) break;
        if (tick == TInitLoop::TTick::TimedOut)
            Critical(std::string("COM+ package (") + kComPlusApplication + ") cannot be initialized");
        if (m_sleep) m_sleep(TInitLoop::kTickMs);
    }
    m_log.Info(std::string("COM+ package (") + kComPlusApplication + ") successfully initialized");
}

// 4. The account library.
platform::TComObject TAutoSetup::CreateAuthentication()
{
    if (m_status) m_status("Creating authentication component...");
    platform::TComObject auth;
    // A failed creation is critical; the object is returned by value to Stages.
    if (platform::Failed(platform::TryCreateObject(accountadmin::kAuthClsid, auth)))
        Critical("Could not create Authentication Component");
    return auth;
}

// 5. Authentication.
void TAutoSetup::ConfigureAuthentication(const platform::TIniFile& ini, const platform::TComObject& webGlob)
{
    Pause("Configuring authentication...");
    // The provider is matched here without trimming, but trimmed and lower-cased for the other
    // kinds, so " Local " counts as local.
    const std::string provider = ini.ReadString("Authentication", "Provider", "TessalyDuzi");
    std::string group;
    if (platform::SameText(provider, "TessalyDuzi")) {
        const std::string user = Read(ini, "Authentication", "ServerUserName", "Administrator");
        std::string password = Read(ini, "Authentication", "ServerPassword", "lintwerk");
        Wipe(password);  // read as the setup always did; nothing uses it
        m_log.Info("Server Administrator username set to " + user);
    } else {
        const std::string kind = platform::LowerCase(platform::Trim(provider));
        // Only "local" and "domain" give a default group; any other provider leaves group empty
        // and goes to the non-critical branch.
        if (kind == "local") {
            m_log.Info("Authentication provider string set to WinNT://" +
                       CallText(webGlob, siteadmin::kGetTheComputerName));
            group = Read(ini, "Authentication", "ServerAdministratorGroup", "Administrators");
        } else if (kind == "domain") {
            m_log.Info("Authentication provider string set to LDAP://RootDSE");
            group = Read(ini, "Authentication", "ServerAdministratorGroup", "Domain Admins");
        }
        if (!group.empty()) {
            m_log.Info("Server Administrator group set to " + group);
        } else {
            m_log.NonCritical("Authentication provider group not specified");
            m_log.Info("=> Fix in Global Setup Application - Authentication tab after install");
        }
    }
}

// 6. The web-server site on the configured address and port, started, and the shortcuts to it; what fails here is
// logged as non-critical with the advice to finish it in the global setup application.
void TAutoSetup::ConfigureWebServer(const platform::TIniFile& ini, const platform::TComObject& auth,
                                    const std::string& baseFolder, const std::string& version,
                                    const std::string& versionNumber)
{
    using platform::TArg;
    using platform::Variant;
    // Without the installation folder there is no site root, so the whole step ends here as
    // non-critical.
    if (baseFolder.empty()) {
        m_log.NonCritical("Problem obtaining the base folder (installation folder) name");
        m_log.Info(kAdviceWebServer);
        return;
    }
    const std::string connection = platform::LowerCase(Read(ini, "Virtual Web Server", "NetworkConnectionName", ""));
    const std::string indexText = Read(ini, "Virtual Web Server", "IPIndex", "0");
    long index = 0;
    // IPIndex must fit a 16-bit integer because it is passed as one; the default "0" always
    // passes.
    if (!WholeNumber(indexText, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(),
                     index)) {
        m_log.NonCritical("IPIndex value not numeric.");
        m_log.Info(kAdviceWebServer);
        return;
    }
    // A given address wins; the connection name and index are only used to look one up when it is
    // empty.
    std::string address = platform::LowerCase(Read(ini, "Virtual Web Server", "IPAddress", ""));
    if (!address.empty()) {
        m_log.Info("Specific IP Address will be used to create virtual web server: " + address);
    } else {
        Variant error("");
        // The lookup's error text is not read; only an empty answer counts as failure.
        address = CallText(
            auth, accountadmin::kDispGetIPForConnection,
            {TArg(Variant(connection)), TArg(Variant(static_cast<std::int16_t>(index))), TArg(Variant::Ref(error))});
        if (address.empty()) {
            m_log.NonCritical("Error getting IP Addresses for Network Connection: " + connection +
                              ", IPIndex: " + indexText);
            m_log.Info("=> Could be that this network connection is disabled or IP Index specified does not exist");
            m_log.Info(kAdviceWebServer);
            return;
        }
        m_log.Info("IP Address (" + connection + ", Index: " + indexText +
                   ") will be used to create virtual web server: " + address);
    }
    // The port text is lower-cased, then the version number is put in place of the placeholder.
    // With an empty version number, "80<versionasnumber>" becomes "80".
    const std::string port = ReplaceNoCase(platform::LowerCase(Read(ini, "Virtual Web Server", "TCPPortNumber", "")),
                                           "<versionasnumber>", versionNumber);
    m_log.Info("Port Number to create virtual server on : " + port);
    long portNumber = 0;
    // An invalid port is logged and turned into 0.
    if (!WholeNumber(port, 0, 65535, portNumber)) {
        m_log.NonCritical("Port number not numeric (value: " + port + ")");
        m_log.Info("=> Please run global setup application after installation to configure virtual web server");
        portNumber = 0;
    }
    // Port 0, whether written that way or set above, ends the step without creating a site.
    if (portNumber == 0) return;
    // With an empty version the placeholder is replaced by nothing.
    const std::string description =
        ReplaceNoCase(Read(ini, "Virtual Web Server", "VirtualWebServerDescription", "TessalyDuzi V<versionasstring>"),
                      "<versionasstring>", version);
    const std::string directory = Read(ini, "Virtual Web Server", "VirtualWebDirectoryName", "");
    const std::string action = platform::LowerCase(Read(ini, "Virtual Web Server", "ActionIfExists", "No Action"));
    m_log.Info("Attempting to create virtual web server");
    m_log.Info("=> IP Address: " + address);
    m_log.Info("=> Port: " + port);
    m_log.Info("=> Root folder: " + baseFolder);
    m_log.Info("=> Virtual Directory: " + directory);
    m_log.Info("=> Description: " + description);
    Variant error("");
    const std::string answer =
        CallText(auth, accountadmin::kDispCreateVirtualWebServer2,
                 {TArg(Variant(address)), TArg(Variant(port)), TArg(Variant(baseFolder)), TArg(Variant(description)),
                  TArg(Variant(directory)), TArg(Variant(action)), TArg(Variant::Ref(error))});
    // The answer is read as a 32-bit number: non-numeric text or 0 means failure, below 0 means a
    // site already exists on that address and port, above 0 is the new server's number.
    long server = 0;
    if (!WholeNumber(answer, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                     server))
        server = 0;
    if (server == 0) {
        // The failure text comes from the error variant filled by the call.
        m_log.NonCritical(error.AsText());
        return;
    }
    if (server < 0) {
        m_log.Info("A virtual web server is already configured on the specified IP and port.");
        m_log.Info(directory.empty()
                       ? std::string("Virtual ROOT has been set to the TessalyDuzi installation folder")
                       : "Virtual directory: " + directory + " has been set to the TessalyDuzi installation folder");
    } else {
        m_log.Info("Virtual web server created (server number: " + std::to_string(server) + ")");
        m_log.Info("Virtual ROOT has been set to the TessalyDuzi installation folder");
        if (!directory.empty())
            m_log.Info("Note: Virtual directory (" + directory +
                       ") not created because virtual ROOT was pointed to installation folder");
        m_log.Info("An Attempt will be made to start the virtual web server");
        // The new server is named by its number as text and passed by reference, as the start call
        // expects.
        Variant serverName(std::to_string(server));
        Variant startError("");
        const bool started = auth.Invoke(accountadmin::kDispStartVirtualWebServer,
                                         {TArg(Variant::Ref(serverName)), TArg(Variant::Ref(startError))})
                                 .AsBool();
        if (!started) {
            m_log.NonCritical("Attempting to start virtual web server failed");
            m_log.Info("=> Try starting the virtual web server from an IIS administration tool after installation");
            return;
        }
    }
    std::string url = "http://" + address + (port == "80" ? "/" : ":" + port + "/");
    // The directory goes into the address only for an existing site; a new site's root is already
    // the installation folder.
    if (server < 0 && !directory.empty()) url += directory;
    std::string failure;
    // A failure to write shortcuts is non-critical, and the address is logged either way.
    if (!WriteShortcuts(baseFolder, url, "/mobi", failure)) m_log.NonCritical(failure);
    m_log.Info("TessalyDuzi can be accessed at: " + url);
}

// 7. The mail service's account.
void TAutoSetup::ConfigureMailServiceAccount(const platform::TIniFile& ini, const platform::TComObject& auth,
                                             const std::string& versionNumber)
{
    using platform::TArg;
    using platform::Variant;
    Pause("Configuring identities...");
    // Without the key the service runs as LocalSystem with an empty password.
    const std::string user = Read(ini, "Identities", "ServiceUserName", "LocalSystem");
    std::string password = Read(ini, "Identities", "ServicePassword", "");
    std::string unitMessage;
    // A failed install is only logged; the account is still set on the component afterwards.
    if (!InstallMailService(kServicePrefix + versionNumber, user, unitMessage)) m_log.NonCritical(unitMessage);
    Variant error("");
    // The call's return value is not used; only the error text decides what is logged.
    auth.Invoke(accountadmin::kDispSetServiceAccount,
                {TArg(Variant(kServicePrefix)), TArg(Variant(versionNumber)), TArg(Variant(user)),
                 TArg(Variant(password)), TArg(Variant::Ref(error))});
    // Wiped after the call that needs it, on every path out of the step.
    Wipe(password);
    if (!error.AsText().empty())
        m_log.NonCritical(error.AsText());
    else
        m_log.Info("Account for Merging Service successfully set to " + user);
}

// 8. The service provider's information (logged only).
void TAutoSetup::LogProviderInformation(const platform::TIniFile& ini)
{
    Pause("Configuring service provider information...");
    m_log.Info("Organization Name set to " + Read(ini, "Information", "OrganizationName", ""));
    m_log.Info("Support email set to " + Read(ini, "Information", "SupportEmail", ""));
    m_log.Info("Support Telephone# set to " + Read(ini, "Information", "SupportTel", ""));
    m_log.Info("Support Fax# set to " + Read(ini, "Information", "SupportFax", ""));
    m_log.Info("Support Default Logo URL set to " + Read(ini, "Information", "DefaultLogoURL", ""));
    // The value is trimmed and lower-cased first, so " TRUE " turns tips on; anything other than
    // "true" turns them off.
    m_log.Info(platform::LowerCase(Read(ini, "Information", "ShowTips", "False")) == "true"
                   ? "Tips will show when users log in"
                   : "Tips will not show when users log in");
}

}  // namespace ostrevin
