#pragma once
// The unattended setup: `ostrevin <setup.ini>` configures the server from an INI file without a window, keeps a
// log in memory and writes it once, as quorlauto.log, at the end or at a critical error.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class TComObject;
class TIniFile;
}  // namespace platform

namespace ostrevin {

class TInitLoop;

// The log of a run: "yyyy-mm-dd hh:mm:ss <message><ending>" by level.
class TSetupLog {
public:
    void Info(const std::string& message);         // "..."
    void NonCritical(const std::string& message);  // ". -> non-critical error..."
    void Critical(const std::string& message);     // ". -> critical error - auto config aborted..." + advice
    const std::vector<std::string>& Lines() const { return m_lines; }
    std::string Text() const;  // every line ended with CR LF

private:
    std::vector<std::string> m_lines;
};

class TAutoSetup {
public:
    // iniPath: the setup INI; sleep: the pauses (tests give one that does not wait); status: the status texts.
    TAutoSetup(std::string iniPath, std::function<void(int)> sleep, std::function<void(const std::string&)> status);

    // The whole run; writes quorlauto.log into the data root (beside the INI when there is none). 0 when done, 1
    // after a critical error.
    int Run();
    const TSetupLog& Log() const { return m_log; }
    // Where the log was written.
    const std::string& LogPath() const { return m_logPath; }

private:
    struct ECritical : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    void Stages();
    void SetComPlusIdentity(const platform::TIniFile& ini);
    void WaitForComPlus(TInitLoop& loop);
    platform::TComObject CreateAuthentication();
    void ConfigureAuthentication(const platform::TIniFile& ini, const platform::TComObject& webGlob);
    void ConfigureWebServer(const platform::TIniFile& ini, const platform::TComObject& auth,
                            const std::string& baseFolder, const std::string& version,
                            const std::string& versionNumber);
    void ConfigureMailServiceAccount(const platform::TIniFile& ini, const platform::TComObject& auth,
                                     const std::string& versionNumber);
    void LogProviderInformation(const platform::TIniFile& ini);
    [[noreturn]] void Critical(const std::string& message);
    void Pause(const std::string& status);
    void WriteLog();

    std::string m_iniPath;
    std::function<void(int)> m_sleep;
    std::function<void(const std::string&)> m_status;
    TSetupLog m_log;
    std::string m_logPath;
};

}  // namespace ostrevin
