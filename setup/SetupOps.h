#pragma once
// The operations the setup wizard and the unattended setup share: the identity of the COM+ application, the
// initialisation loop that waits until the site administration class starts, the web-server presence test, the
// shortcut files and the version number. The setup reaches WebGlob and AuthCRM only through the automation layer,
// created by class id and called by the dispids of their member tables; no library is linked.
#include <functional>
#include <string>
#include <vector>

#include "platform/Automation.h"
#include "platform/Services.h"

namespace ostrevin {

inline constexpr const char* kComPlusApplication = "DIRUzez";
inline constexpr const char* kServicePrefix = "TessalyEmail";

// The characters 1, 3, 5 and 7 of a version text ("3.4.0.0" gives "3400"); a missing position adds nothing.
std::string VersionNumber(const std::string& versionText);

// Writes Fennary.url (address) and DUVAza.url (address + mobileSuffix) into folder, replacing both. False, with
// the message in error, when one cannot be written.
bool WriteShortcuts(const std::string& folder, const std::string& address, const std::string& mobileSuffix,
                    std::string& error);

// The outcome of SetComPlusDetails.
enum class TComPlusResult { Set, NotFound, Failed };
// Sets the identity of the COM+ application "DIRUzez": the trimmed user, or "Interactive User" when it is empty.
// The password is checked against nothing and kept nowhere. message gets a failure's text.
TComPlusResult SetComPlusDetails(const std::string& user, const std::string& password, std::string& message);

// True when the web-server stand-in (class IISNamespace) can be created; the object is released at once.
bool IISInstalled();

// The mail service's unit: the IMAP collector (the setting MailServiceProgram, else sallowby beside this program
// or in the build tree's mailcollect folder) with this registry file, as the account, restarted after a failure.
platform::TServiceUnit MailServiceUnit(const std::string& name, const std::string& account);
// Where systemd runs the services: installs that unit (and systemd reloads); nothing under the record. False,
// with the reason in message, when it cannot be written.
bool InstallMailService(const std::string& name, const std::string& account, std::string& message);

// A text member of a class called by dispid with its arguments; by-reference arguments are Variant::Ref.
std::string CallText(const platform::TComObject& object, platform::DispId dispid,
                     const std::vector<platform::TArg>& args = {});

// The initialisation loop: each tick (every 2000 ms) counts its time and, within 8000 ms of attempts, makes one
// attempt to create WebGlob (status "Attempt n to Initialize TessalyDuzi Components.", a one-second pause first).
class TInitLoop {
public:
    enum class TTick { Failed, Ready, TimedOut };
    static constexpr int kTickMs = 2000;
    static constexpr int kLimitMs = 8000;

    // sleep: the pause (tests give one that does not wait); status: the status panel.
    TInitLoop(std::function<void(int)> sleep, std::function<void(const std::string&)> status);

    TTick Tick();
    // Counting afresh (after a new identity).
    void Restart();
    int Attempts() const { return m_attempts; }
    const platform::TComObject& WebGlob() const { return m_webGlob; }
    static std::string AttemptText(int attempt);

private:
    std::function<void(int)> m_sleep;
    std::function<void(const std::string&)> m_status;
    int m_attempts = 0;
    int m_timeSpent = 0;
    platform::TComObject m_webGlob;
};

// Overwrites a secret's characters before it is dropped.
void Wipe(std::string& secret);

}  // namespace ostrevin
