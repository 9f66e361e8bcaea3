#pragma once
// What the members do with the directory (LDAP provider strings), on top of platform/Directory.h.
#include <string>

#include "platform/Directory.h"

namespace accountadmin {

// The base DN of a provider string: the default naming context for exactly "LDAP://RootDSE", else the DN of the
// path. The base object is read once (the bind of the base object); a missing one fails.
std::string DirectoryBase(platform::TDirectory& dir, const std::string& provider);
// The directory's domain name, upper-cased: the dc of the last domainDNS entry under base, else (for a provider
// other than "LDAP://RootDSE") under the default naming context; "" when there is none.
std::string DirectoryDomain(platform::TDirectory& dir, const std::string& base, const std::string& provider);
// The account part of "DOMAIN\account" (a backslash after the first character), else the name itself.
std::string AccountPart(const std::string& userName);
// The domain part of such a name; "" when there is none.
std::string DomainPart(const std::string& userName);

}  // namespace accountadmin
