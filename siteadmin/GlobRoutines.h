#pragma once
// What the site administration adds to the master data module: the form-name clean-up, the one-statement query
// helper and the site list.
#include <string>

#include "core/DataGlob.h"

namespace siteadmin {

// Text with every character from the blank to "/" (codes 32 to 47) and every "@" replaced by "_".
std::string RemIllegal(core::TDMGlob& dm, const std::string& Text);
// Closes Query, gives it the statement with its values bound in order, opens it and answers true.
bool ExecQuery(core::TDMGlob& dm, db::TQuery& Query, const std::string& SQL, const core::TSqlParams& params = {});
// The site list: a link to a new profile, then one row per SSITE row with its form, count, delete and suspend links.
std::string GetTheGroups(core::TDMGlob& dm);

}  // namespace siteadmin
