#include "core/SiteState.h"

#include "core/DataWeb.h"

namespace core {

void RefuseSuspendedSite(TDM& dm, const std::string& site)
{
    db::TQuery& query = dm.Query2;  // master
    dm.QueryOpen(query, "SELECT COUNT(*) FROM SSITE WHERE UPPER(SITENAME) = UPPER(?) AND SUSPEND = 1", {site});
    const bool suspended = query.Field(0).AsInt64() > 0;
    query.Close();
    if (suspended)
        throw platform::EComError(kSiteSuspendedError, "The site '" + site +
                                                           "' is suspended: its server administrator can resume it "
                                                           "(SuspendSite)");
}

}  // namespace core
