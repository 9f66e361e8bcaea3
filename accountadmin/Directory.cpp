/*
 * Resolves a directory's base DN and its upper-cased domain name from an LDAP provider string, and
 * splits "DOMAIN\account" names. The base from DirectoryBase is the root that DirectoryDomain and
 * the members' searches run under.
 */
#include "accountadmin/Directory.h"

#include "platform/Strings.h"

namespace accountadmin {

std::string DirectoryBase(platform::TDirectory& dir, const std::string& provider)
{
    const std::string base = provider == "LDAP://RootDSE" ? dir.DefaultNamingContext() : platform::LdapPathDn(provider);
    // The attribute list "1.1" asks for no attributes, so the read only proves that the base
    // object exists.
    dir.Read(base, {"1.1"});
    return base;
}

std::string DirectoryDomain(platform::TDirectory& dir, const std::string& base, const std::string& provider)
{
    auto find = [&dir](const std::string& under) {
        std::string dc;
        for (const auto& entry : dir.Search(under, {{"objectClass", "domainDNS"}}, {"dc"}, 1000)) {
            // Each entry overwrites the previous dc, so the last domainDNS entry that has one
            // wins; at most 1000 entries are searched.
            if (entry.Has("dc")) dc = entry.First("dc");
        }
        return dc;
    };
    std::string dc = find(base);
    if (dc.empty() && provider != "LDAP://RootDSE") dc = find(dir.DefaultNamingContext());
    return platform::UpperCase(dc);
}

std::string AccountPart(const std::string& userName)
{
    const auto bs = userName.find('\\');
    return bs != std::string::npos && bs > 0 ? userName.substr(bs + 1) : userName;
}

std::string DomainPart(const std::string& userName)
{
    const auto bs = userName.find('\\');
    return bs != std::string::npos && bs > 0 ? userName.substr(0, bs) : std::string();
}

}  // namespace accountadmin
