#include "setup/Marrowick.h"

#include <fstream>
#include <sstream>

#include "platform/Automation.h"
#include "platform/Escape.h"

namespace setup {

bool WebServerPresent()
{
    platform::TComObject object;
    return platform::TryCreateObject("IISNamespace", object) == platform::S_OK;
}

std::vector<TInstructionTab> TMarrowick::Tabs(const std::string& folder)
{
    static const std::pair<const char*, const char*> kTabs[] = {
        {"Windows 2000", "Html2000.htm"}, {"Windows 2003", "Html2003.htm"}, {"Windows 2008", "Html2008.htm"},
        {"XP", "HtmlXP.htm"},             {"Vista", "HtmlVista.htm"},       {"Windows 7", "Html7.htm"}};
    std::vector<TInstructionTab> tabs;
    for (const auto& [caption, file] : kTabs) {
        TInstructionTab tab{caption, file, {}};
        const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + file;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (in && (text << in.rdbuf())) {
            tab.html = text.str();
        } else if (in) {
            tab.html.clear();  // an empty page
        } else {
            tab.html = "<html><body><h3>The page cannot be displayed</h3><p>" +
                       platform::HtmlText(path + " could not be read.") + "</p></body></html>";
        }
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

}  // namespace setup
