// Services and network addresses: GetMergeServiceStatus, PerformServiceAction (with its wait), GetIPs,
// SetServiceAccount, GetServiceAccount, GetIPForConnection.
#include <iostream>

#include "accountadmin/AuthCRM.h"
#include "accountadmin/Reports.h"
#include "platform/Network.h"
#include "platform/Services.h"
#include "platform/Strings.h"

namespace accountadmin {

namespace {

// The service name prefix + version; it goes into a path of the service manager, so only a plain name passes.
std::string ServiceName(const Variant& prefix, const Variant& version)
{
    // Prefix and version are joined with no separator. Null or Empty parts give nothing, so two
    // empty parts make an empty name, which the plain-name test refuses.
    const std::string name = Arg(prefix) + Arg(version);
    if (!IsPlainName(name))
        throw platform::EComError(platform::E_INVALIDARG,
                                  "A service name holds only letters, digits, \"_\", \"-\" and \".\".");
    return name;
}

std::string StatusText(int status)
{
    static const char* const kTexts[] = {"Stopped",          "Start pending", "Stop pending", "Running",
                                         "Continue pending", "Pause pending", "Paused",       "Error"};
    // Codes 1 to 8 index the table in order (1 Stopped, 4 Running, 8 Error). Any other value gives
    // the fallback text.
    return status >= 1 && status <= 8 ? kTexts[status - 1] : "Could not be determined";
}

std::string ErrorNoDescription(const platform::EComError& e)
{
    return "Error No: " + std::to_string(e.ErrorCode()) + ". Description: " + e.Description();
}

// Waits until the service reaches the status: at most 61 reads and 60 sleeps of 750 ms. Read errors count as a
// status that is not the one wanted.
std::string WaitForServiceStatus(int wanted, const std::string& computer, const std::string& name)
{
    for (int counter = 0;; ++counter) {
        int status = 0;
        try {
            // A read that throws leaves status at 0, which is never one of the wanted statuses (1
            // or 4), so polling goes on.
            status = platform::ServiceStatus(computer, name).status;
        } catch (const std::exception&) {}
        if (status == wanted) return {};
        if (counter + 1 > 60) return "Problem performing requested service stop/start action.";
        // Sixty sleeps of 750 ms put the longest wait at about 45 seconds, plus the time the reads
        // take.
        platform::ServiceSleep(750);
    }
}

std::string SetAccountMessage(const std::string& code)
{
    return "Error No: " + code + " occurred when trying to set username or password.";
}

}  // namespace

Variant GetMergeServiceStatus(TArgs& args)
{
    // The error output is cleared first, so a successful call leaves it empty.
    args[3] = Variant("");
    try {
        const std::string name = ServiceName(args[1], args[2]);
        const platform::TServiceInfo info = platform::ServiceStatus(Arg(args[0]), name);
        std::string text = StatusText(info.status);
        // The text is padded to 25 columns so the account always starts in the same column.
        // "Running" (7 characters) gets 18 spaces, and even the longest text (23 characters) is
        // padded.
        if (text.size() < 25) text.append(25 - text.size(), ' ');
        return Variant(text + info.account);
    } catch (const std::exception& ex) {
        args[3] = Variant(ErrorNoDescription(AsComError(ex)));
        return Variant("");
    }
}

Variant PerformServiceAction(TArgs& args)
{
    args[4] = Variant("");
    // marker records the last step reached and is appended to a caught error's report. For
    // example, a throw from StopService reports "<code>. <description> (9)".
    std::string marker = " (1)";
    try {
        const std::string action = Arg(args[3]);
        if (action != "Start" && action != "Stop") {
            marker = " (2)";
            args[4] = Variant("Action incorrect, should be Start or Stop");
            return Variant();
        }
        const std::string computer = Arg(args[0]);
        const std::string name = ServiceName(args[1], args[2]);
        const int status = platform::ServiceStatus(computer, name).status;
        marker = " (5)";
        std::string waitError;
        if (action == "Start") {
            // In StatusText's numbering, 1 is Stopped and 4 is Running. A service in any other
            // state, such as a pending one, is refused with a retry message rather than acted on.
            if (status != 1) {
                marker = " (8)";
                args[4] = Variant("Incorrect service status for starting service, status should be <I>Stopped</I>. "
                                  "Please retry in a few seconds.");
                return Variant();
            }
            marker = " (6)";
            platform::StartService(computer, name);
            marker = " (7)";
            // A timed-out wait is not thrown. Its text goes to args[4] below, and the call still
            // returns an empty Variant.
            waitError = WaitForServiceStatus(4, computer, name);
        } else {
            if (status != 4) {
                args[4] = Variant("Incorrect service status for stopping service, status should be <I>Running</I>. "
                                  "Please retry in a few seconds.");
                return Variant();
            }
            marker = " (9)";
            platform::StopService(computer, name);
            marker = " (10)";
            waitError = WaitForServiceStatus(1, computer, name);
            marker = " (11)";
        }
        if (!waitError.empty()) args[4] = Variant(waitError);
    } catch (const std::exception& ex) {
        const platform::EComError e = AsComError(ex);
        args[4] = Variant(std::to_string(e.ErrorCode()) + ". " + e.Description() + marker);
    }
    return Variant();
}

Variant GetIPs(TArgs& args)
{
    args[0] = Variant("");
    try {
        std::string result;
        for (const auto& adapter : platform::NetworkAdapters()) {
            for (const auto& address : adapter.addresses) {
                // Each non-empty address of each adapter gets its own CRLF-ended line. An adapter
                // with no addresses adds nothing.
                if (!address.empty()) result += address + "\r\n";
            }
        }
        return Variant(result);
    } catch (const std::exception& ex) {
        const platform::EComError e = AsComError(ex);
        args[0] = Variant("No: " + std::to_string(e.ErrorCode()) + ", Description: " + e.Description());
        return Variant("");
    }
}

Variant SetServiceAccount(TArgs& args)
{
    const std::string user = Arg(args[2]);
    std::string account = user;
    // An empty user or "LocalSystem" selects that account. A name without a backslash is qualified
    // as local ("web" becomes ".\web"), while "DOMAIN\web" is kept as it is.
    if (user.empty() || user == "LocalSystem")
        account = "LocalSystem";  // and an empty password
    else if (account.find('\\') == std::string::npos)
        account = ".\\" + account;
    // The password goes to the service manager only; the stand-in keeps none.
    try {
        const std::string name = ServiceName(args[0], args[1]);
        // A false result is not thrown. It is reported with the fixed code 1060 in the message.
        if (platform::ChangeServiceAccount(name, account)) {
            args[4] = Variant("");
            // Under systemd the account change succeeds without applying a password, so a note
            // goes to standard error while args[4] stays empty.
            if (platform::ServiceManager() == platform::TServiceManager::Systemd && !Arg(args[3]).empty())
                std::cerr << "SetServiceAccount: " << name << " runs as " << account
                          << "; a systemd unit takes no password, the one given was not stored" << std::endl;
        } else
            args[4] = Variant(SetAccountMessage("1060"));
    } catch (const platform::EComError& e) {
        // A refused account or unit says why after the report.
        args[4] = Variant(e.ErrorCode() == platform::E_INVALIDARG
                              ? SetAccountMessage(std::to_string(e.ErrorCode())) + " " + e.Description()
                              : SetAccountMessage(""));
    } catch (const std::exception&) {
        // A non-COM exception gets the message with an empty code.
        args[4] = Variant(SetAccountMessage(""));
    }
    // The return value is always empty; success or failure is told only through args[4].
    return Variant("");
}

Variant GetServiceAccount(TArgs& args)
{
    args[2] = Variant("");
    try {
        // An account the service manager cannot give becomes an empty result with no error text.
        return Variant(platform::ServiceAccount(ServiceName(args[0], args[1])).value_or(""));
    } catch (const std::exception& ex) {
        args[2] = Variant(ErrorNoDescription(AsComError(ex)));
        return Variant("");
    }
}

Variant GetIPForConnection(TArgs& args)
{
    args[2] = Variant("");
    std::vector<platform::TNetAdapter> adapters;
    try {
        // The adapters are read before any argument is looked at, so a read failure gives its
        // fixed message whatever the arguments are.
        adapters = platform::NetworkAdapters();
    } catch (const std::exception&) {
        args[2] = Variant("Error with registry parsing getting IP address.");
        return Variant("");
    }
    const std::string connection = args.Text(0);
    // args[1] is read as a 16-bit integer index into the matching adapter's address list.
    const int index = args[1].AsI2();
    for (const auto& adapter : adapters) {
        // The first adapter whose name matches by SameText decides the result. An index out of
        // range there gives an empty text, and later adapters are not tried.
        if (!platform::SameText(adapter.name, connection)) continue;
        if (index >= 0 && static_cast<std::size_t>(index) < adapter.addresses.size())
            return Variant(adapter.addresses[static_cast<std::size_t>(index)]);
        return Variant("");
    }
    return Variant("");
}

}  // namespace accountadmin
