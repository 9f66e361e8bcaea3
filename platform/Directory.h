#pragma once
// The directory of the account library: an LDAP server named by the setting DirectoryServer (an ldap:// or
// ldaps:// URL; certificates are verified), reached with OpenLDAP's client library. Searches take their filter as
// structured values (attribute, value pairs that must all match), escaped by the RFC 4515 rules: a value is never
// spliced into filter text. With no DirectoryServer set, opening answers as an unreachable domain does.
//
// Most directories let only bound users read. The library's own identity, the settings DirectoryBindDN and
// DirectoryBindPassword (a secret like the others: never logged or answered), is bound when the connection opens;
// without it the connection starts anonymous, and a user's logon binds as that user through the DN that the
// setting DirectoryUserDN makes of the account name ("%s" stands for it, escaped as a DN value), then searches.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A value for an LDAP filter: "*", "(", ")", "\" and NUL as \XX (RFC 4515).
std::string LdapFilterValue(std::string_view value);
// A value for a DN: every character other than a letter, digit, space inside, "-", "_", "." or "@" as \XX
// (RFC 4514).
std::string LdapDnValue(std::string_view value);

struct TDirEntry {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attrs;  // attribute names lower-cased

    bool Has(std::string_view attr) const;
    std::string First(std::string_view attr) const;  // "" when there is none
    const std::vector<std::string>& All(std::string_view attr) const;
};

// (attribute, value) pairs that all must match.
using TDirFilter = std::vector<std::pair<std::string, std::string>>;
// The filter text of such pairs: "(a=v)" for one, "(&(a=v)(b=w))" for more.
std::string LdapFilterText(const TDirFilter& filter);

class TDirectory {
public:
    // Connects to DirectoryServer and binds DirectoryBindDN when it is set (E_LOGON_FAILURE, naming the setting, when refused).
    // EComError E_DOMAIN_UNREACHABLE when no server is set or it does not answer.
    static std::unique_ptr<TDirectory> Open();
    ~TDirectory();
    TDirectory(const TDirectory&) = delete;
    TDirectory& operator=(const TDirectory&) = delete;

    // A simple bind; a refused one is EComError E_DIRECTORY_LOGON.
    void Bind(const std::string& dn, const std::string& password);
    // The logon of a user named as the caller gives it ("DOMAIN\account" or "account"): with DirectoryUserDN set
    // and no identity of the library's own, bound at once with the DN made of the account; otherwise the account's
    // entry is found by its sAMAccountName under the default naming context, then bound with its DN. No such
    // account, or a wrong password: E_DIRECTORY_LOGON. An empty password is refused (it would be an anonymous
    // bind). The connection is then the user's.
    void LogonUser(const std::string& userName, const std::string& password);

    // The defaultNamingContext of the root DSE, else its first namingContexts value; "" when neither is there.
    std::string DefaultNamingContext();
    // Subtree search under base; sizeLimit 0 means none. A size limit reached answers the entries found.
    std::vector<TDirEntry> Search(const std::string& base, const TDirFilter& filter,
                                  const std::vector<std::string>& attrs, int sizeLimit);
    // One entry by its DN (base scope), any class.
    TDirEntry Read(const std::string& dn, const std::vector<std::string>& attrs);

private:
    TDirectory() = default;
    bool m_ownIdentity = false;
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// "LDAP://" + dn, the directory path of an entry; and back ("" when path is not an LDAP path). A server part
// ("LDAP://server/dn") is dropped: the server is the setting's.
std::string LdapPath(const std::string& dn);
std::string LdapPathDn(std::string_view path);
// The first RDN of a DN ("CN=John Smith" of "CN=John Smith,DC=office"), as the directory names a member.
std::string FirstRdn(std::string_view dn);

}  // namespace platform
