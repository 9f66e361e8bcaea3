#include "siteadmin/GlobRoutines.h"

#include "platform/Escape.h"
#include "platform/db/Database.h"

namespace siteadmin {

std::string RemIllegal(core::TDMGlob&, const std::string& Text)
{
    std::string result = Text;
    for (char& c : result) {
        if ((c >= 32 && c <= 47) || c == '@') c = '_';
    }
    return result;
}

bool ExecQuery(core::TDMGlob& dm, db::TQuery& Query, const std::string& SQL, const core::TSqlParams& params)
{
    dm.QueryOpen(Query, SQL, params);
    return true;
}

std::string GetTheGroups(core::TDMGlob& dm)
{
    std::string html = "<a href=\"./SiteListProfile.asp?GroupName=MyGroup&SiteName=New Profile \" target=\"rtop\" "
                       "title=\"Click here to create a new profile\">[New Profile]</a><br><hr><table>";
    ExecQuery(dm, dm.TableSites, "SELECT * FROM SSITE");
    int row = 0;
    for (; !dm.TableSites.Eof(); dm.TableSites.Next()) {
        ++row;
        const std::string site = dm.TableSites.FieldByName("SITENAME").AsString();
        const std::string url = platform::UrlComponent(site);
        // "\\tid" is a backslash followed by "tid", not a tab: only a backslash before a double quote stands for
        // the quote alone in the page's text, every other one is part of it. Browsers read it as an attribute of
        // that odd name and ignore it; the field is found by its name, and the page has always carried it so.
        html += "<tr><td align=left width=150><FORM name=\"X" + platform::HtmlAttr(RemIllegal(dm, site)) +
                std::to_string(row) +
                "\" method=\"post\" target=\"OnlyNewSite\" action=\"../BuildReport.asp\">\r\n"
                "<input type=\"hidden\" width=\"0\" name=\"txtUserName\" \\tid=txtUserName value=\"" +
                platform::HtmlAttr(site) + "\">\r\n";
        html += "<a href=\"./SiteListProfile.asp?GroupName=MyProfiles&SiteName=" + url + "\" target=\"rtop\">" +
                platform::HtmlText(site) + "</a></td>\r\n";
        html += "<td align=\"right\">" + dm.TableSites.FieldByName("NUMALLOWED").AsString() + "&nbsp;&nbsp;</td>";
        html += "<td align=\"right\"><a href=\"siteDelete.Asp?GroupName=MyProfiles&SiteName=" + url +
                "\" target=\"rtop\"><img border=\"0\" src=\"../images/DeleteSite.gif\" "
                "title=\"Click here to delete this profile\" ></a> </td>";
        html += "<td align=\"right\"><a href=\"siteSuspend.Asp?GroupName=MyProfiles&SiteName=" + url +
                "\" target=\"rbottom\" >";
        if (dm.TableSites.FieldByName("SUSPEND").AsInteger() == 0)
            html += "<img border=\"0\" src=\"../images/Go.gif\" title=\"Click here to suspend profile\" ></a>";
        else
            html += "<img border=\"0\" src=\"../images/Stop.gif\" title=\"Click here to resume profile\" ></a>";
        html += "</td>\r\n</form></tr>";
    }
    return html + "</table>";
}

}  // namespace siteadmin
