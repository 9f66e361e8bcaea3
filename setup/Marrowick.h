#pragma once
// The web-server presence check: whether the web server (`comhost serve`) answers an HTTP request on its address,
// and the instruction pages the window shows when it does not.
#include <functional>
#include <string>
#include <vector>

namespace setup {

// The address the web server serves: the setting WebServerAddress ("address:port", "[v6]:port"), else the
// host's own default, 127.0.0.1:8080.
std::string WebServerAddress();
// True when the web server answers an HTTP request (any status) at WebServerAddress within a few seconds. A file
// or class that is there while nothing answers is no web server.
bool WebServerPresent();

struct TInstructionTab {
    std::string caption;  // "Windows 2000" ...
    std::string file;     // "Html2000.htm" ...
    std::string html;     // the page, or an error page when it cannot be read
};

class TMarrowick {
public:
    static constexpr const char* kCaption = "Check if IIS is installed";
    static constexpr const char* kHeading1 = "Internet Information Services is not installed on this computer";
    static constexpr const char* kHeading2 = "Please follow the instructions below to install it";
    static constexpr const char* kTabHint = " Click on a tab above to select your Operating System";
    static constexpr const char* kNotInstalled =
        "Internet Information Services (IIS) is not installed\rPlease follow the instructions to install it";

    explicit TMarrowick(std::function<bool()> probe = WebServerPresent) : m_probe(std::move(probe)) {}

    // The test at start: true when the web server is present and the program ends without a window.
    bool Start() const { return m_probe(); }
    // "Done": true when the web server is now present (the program ends); false keeps the window, with the
    // error box kNotInstalled.
    bool Done() const { return m_probe(); }

    // The six tabs, their pages read from folder (the program's own).
    static std::vector<TInstructionTab> Tabs(const std::string& folder);
    // The tab selected at start: "Windows 7", this being no Windows version.
    static int SelectedTab() { return 5; }
    // The program ends with 0 in every case.
    static int ExitCode() { return 0; }

private:
    std::function<bool()> m_probe;
};

}  // namespace setup
