/*
 * Reaches the LDAP directory named by the settings and turns its results and failures into this
 * library's types and EComError codes. Open configures one OpenLDAP handle, owned by TImpl and
 * unbound when the TDirectory is destroyed, and binds the library's own identity when one is set;
 * m_ownIdentity then tells LogonUser whether to bind straight through DirectoryUserDN or to find
 * the account first. Search, Read and DefaultNamingContext all go through RunSearch, which copies
 * each result entry into a TDirEntry with lower-cased attribute names. Values are escaped before
 * they reach filter or DN text, and any non-success code goes through LdapFailure.
 */
#include "platform/Directory.h"

#include <ldap.h>
#include <string.h>

#include <cstdio>

#include "platform/Accounts.h"
#include "platform/ComError.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace platform {

namespace {

// The detail, when not empty, is appended in parentheses, so Open can pass "" when it has nothing
// to add.
[[noreturn]] void Unreachable(const std::string& detail)
{
    throw EComError(E_DOMAIN_UNREACHABLE, "The specified domain either does not exist or could not be contacted." +
                                              (detail.empty() ? std::string() : " (" + detail + ")"));
}

// Sorts library codes into three kinds: a refused logon becomes E_DIRECTORY_LOGON, a server that
// cannot be reached becomes E_DOMAIN_UNREACHABLE with the library's text, and a missing object
// gets its own code. Anything else becomes E_FAIL carrying the library's text.
[[noreturn]] void LdapFailure(int rc)
{
    if (rc == LDAP_INVALID_CREDENTIALS || rc == LDAP_INAPPROPRIATE_AUTH || rc == LDAP_UNWILLING_TO_PERFORM)
        throw EComError(E_DIRECTORY_LOGON, "The directory refused the logon.");
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) Unreachable(::ldap_err2string(rc));
    if (rc == LDAP_NO_SUCH_OBJECT) throw EComError(MakeHResult(0x80072030u), "There is no such object on the server.");
    throw EComError(E_FAIL, std::string("Directory error: ") + ::ldap_err2string(rc));
}

// Attribute names are stored and looked up lower-cased, so "sAMAccountName" and "samaccountname"
// find the same values.
std::string Lower(std::string_view text) { return LowerCase(text); }

}  // namespace

// For example "a*(b)" becomes "a\2a\28b\29"; every other byte, non-ASCII included, is copied as it
// is.
std::string LdapFilterValue(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            char buffer[4];
            // Four bytes hold the backslash, two lower-case hex digits and the NUL.
            std::snprintf(buffer, sizeof buffer, "\\%02x", static_cast<unsigned char>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

std::string LdapDnValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // A space is kept only between the first and last characters, so " ab " becomes
        // "\20ab\20". A comma becomes "\2c", so an account name cannot add an RDN of its own.
        // Bytes from 0x80 up are kept, so UTF-8 text passes unchanged.
        const bool inner = i > 0 && i + 1 < value.size();
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@' || c >= 0x80 || (c == ' ' && inner)) {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "\\%02x", c);
            out += buffer;
        }
    }
    return out;
}

std::string LdapFilterText(const TDirFilter& filter)
{
    std::string text;
    for (const auto& [attr, value] : filter) {
        // Attribute names are ours, never a caller's: letters, digits and "-" only.
        for (const char c : attr) {
            // An empty filter, for example, gives "(objectClass=*)"; {{"cn","x"},{"sn","y"}} gives
            // "(&(cn=x)(sn=y))".
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                throw EComError(E_INVALIDARG, "not an attribute name: " + attr);
        }
        text += "(" + attr + "=" + LdapFilterValue(value) + ")";
    }
    if (filter.size() > 1) text = "(&" + text + ")";
    return filter.empty() ? "(objectClass=*)" : text;
}

bool TDirEntry::Has(std::string_view attr) const { return attrs.count(Lower(attr)) != 0; }

std::string TDirEntry::First(std::string_view attr) const
{
    const auto& values = All(attr);
    return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& TDirEntry::All(std::string_view attr) const
{
    // A static empty vector lets All return a reference even for an attribute the entry lacks.
    static const std::vector<std::string> kNone;
    const auto it = attrs.find(Lower(attr));
    return it == attrs.end() ? kNone : it->second;
}

struct TDirectory::TImpl {
    LDAP* ld = nullptr;
    ~TImpl()
    {
        // Unbinding also releases the handle; it is skipped when ldap_initialize never set one.
        if (ld) ::ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

TDirectory::~TDirectory() = default;

std::unique_ptr<TDirectory> TDirectory::Open()
{
    const std::string url = Trim(ReadSetting("DirectoryServer", ""));
    if (url.empty()) Unreachable("");
    if (!StartsText("ldap://", url) && !StartsText("ldaps://", url))
        Unreachable("DirectoryServer is not an ldap:// or ldaps:// URL");
    std::unique_ptr<TDirectory> dir(new TDirectory());
    dir->m_impl = std::make_unique<TImpl>();
    // If this throws, dir is destroyed on the way out and TImpl cleans up whatever handle was
    // made.
    if (::ldap_initialize(&dir->m_impl->ld, url.c_str()) != LDAP_SUCCESS || !dir->m_impl->ld) Unreachable("");
    LDAP* ld = dir->m_impl->ld;
    int version = LDAP_VERSION3;
    ::ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ::ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // Demanding a verified certificate takes effect only on a new TLS context, which is why
    // LDAP_OPT_X_TLS_NEWCTX must follow it (0 asks for a client context).
    int demand = LDAP_OPT_X_TLS_DEMAND;
    ::ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    int fresh = 0;
    ::ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &fresh);
    // Ten seconds serves both as the connect limit and as the limit for each synchronous
    // operation.
    timeval timeout{10, 0};
    ::ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ::ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout);
    const std::string bindDn = Trim(ReadSetting("DirectoryBindDN", ""));
    if (!bindDn.empty()) {
        try {
            dir->Bind(bindDn, ReadSetting("DirectoryBindPassword", ""));
        } catch (const EComError& e) {
            // Only a refused logon is restated to name the settings; an unreachable server and
            // other errors pass through unchanged.
            if (e.ErrorCode() != E_DIRECTORY_LOGON) throw;
            throw EComError(E_LOGON_FAILURE, "The directory refused the logon of DirectoryBindDN (" + bindDn +
                                                 "): check it and DirectoryBindPassword.");
        }
        // Set only after Bind returned, so a failed bind leaves LogonUser on its DirectoryUserDN
        // path.
        dir->m_ownIdentity = true;
    }
    return dir;
}

void TDirectory::Bind(const std::string& dn, const std::string& password)
{
    if (password.empty())  // an empty password is an anonymous bind that "succeeds"
        LdapFailure(LDAP_INVALID_CREDENTIALS);
    berval cred{};
    // The password is copied so the copy can be wiped after the bind without touching the caller's
    // string.
    std::string secret = password;
    cred.bv_val = secret.data();
    cred.bv_len = secret.size();
    const int rc = ::ldap_sasl_bind_s(m_impl->ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    // A DN that is not one names nobody: a refused logon like any other.
    if (rc != LDAP_SUCCESS) LdapFailure(rc == LDAP_INVALID_DN_SYNTAX ? LDAP_INVALID_CREDENTIALS : rc);
}

void TDirectory::LogonUser(const std::string& userName, const std::string& password)
{
    if (password.empty()) LdapFailure(LDAP_INVALID_CREDENTIALS);
    std::string account = userName;
    // "OFFICE\jsmith" becomes "jsmith". A backslash at the very start is left in place, since bs
    // must be above 0.
    if (const auto bs = account.find('\\'); bs != std::string::npos && bs > 0) account = account.substr(bs + 1);
    const std::string userDn = Trim(ReadSetting("DirectoryUserDN", ""));
    if (!m_ownIdentity && !userDn.empty()) {
        const auto at = userDn.find("%s");
        if (at == std::string::npos)
            throw EComError(E_FAIL, "The setting DirectoryUserDN holds no %s for the account name.");
        // With DirectoryUserDN "CN=%s,OU=Staff,DC=office" and account "Smith, J", the DN is
        // "CN=Smith\2c J,OU=Staff,DC=office". Only the first %s is replaced.
        Bind(userDn.substr(0, at) + LdapDnValue(account) + userDn.substr(at + 2), password);
        return;
    }
    // "1.1" asks for no attributes, as only the DN is needed. The limit of 2 is enough to tell one
    // match from several, and both no match and several matches are refused alike.
    const auto found = Search(DefaultNamingContext(), {{"sAMAccountName", account}}, {"1.1"}, 2);
    if (found.size() != 1) LdapFailure(LDAP_INVALID_CREDENTIALS);
    Bind(found.front().dn, password);
}

std::string TDirectory::DefaultNamingContext()
{
    // The empty DN read at base scope is the root DSE.
    const TDirEntry root = Read("", {"defaultNamingContext", "namingContexts"});
    const std::string context = root.First("defaultNamingContext");
    return context.empty() ? root.First("namingContexts") : context;
}

namespace {

std::vector<TDirEntry> RunSearch(LDAP* ld, const std::string& base, int scope, const std::string& filter,
                                 const std::vector<std::string>& attrs, int sizeLimit)
{
    std::vector<char*> attrList;
    // The C API wants a NULL-terminated char* array; the pointers stay valid only while attrs
    // lives.
    for (const auto& a : attrs) attrList.push_back(const_cast<char*>(a.c_str()));
    attrList.push_back(nullptr);
    LDAPMessage* result = nullptr;
    timeval timeout{30, 0};
    const int rc = ::ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), attrList.data(), 0, nullptr, nullptr,
                                       &timeout, sizeLimit, &result);
    // A reached size limit still carries the entries found so far, so it is treated as success.
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
        if (result) ::ldap_msgfree(result);
        LdapFailure(rc);
    }
    std::vector<TDirEntry> entries;
    for (LDAPMessage* e = ::ldap_first_entry(ld, result); e; e = ::ldap_next_entry(ld, e)) {
        TDirEntry entry;
        if (char* dn = ::ldap_get_dn(ld, e)) {
            entry.dn = dn;
            ::ldap_memfree(dn);
        }
        BerElement* ber = nullptr;
        for (char* a = ::ldap_first_attribute(ld, e, &ber); a; a = ::ldap_next_attribute(ld, e, ber)) {
            // operator[] creates the key even when no values come back, so Has reports such an
            // attribute with an empty list.
            auto& values = entry.attrs[Lower(a)];
            if (berval** vals = ::ldap_get_values_len(ld, e, a)) {
                // Values are copied by their length, so values holding NUL bytes survive whole.
                for (int i = 0; vals[i]; ++i) values.emplace_back(vals[i]->bv_val, vals[i]->bv_len);
                ::ldap_value_free_len(vals);
            }
            ::ldap_memfree(a);
        }
        // 0 frees the BerElement without its buffer.
        if (ber) ::ber_free(ber, 0);
        entries.push_back(std::move(entry));
    }
    ::ldap_msgfree(result);
    return entries;
}

}  // namespace

std::vector<TDirEntry> TDirectory::Search(const std::string& base, const TDirFilter& filter,
                                          const std::vector<std::string>& attrs, int sizeLimit)
{
    return RunSearch(m_impl->ld, base, LDAP_SCOPE_SUBTREE, LdapFilterText(filter), attrs, sizeLimit);
}

TDirEntry TDirectory::Read(const std::string& dn, const std::vector<std::string>& attrs)
{
    // A size limit of 1 is enough, since a base-scope search matches at most the entry itself.
    auto entries = RunSearch(m_impl->ld, dn, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 1);
    if (entries.empty()) LdapFailure(LDAP_NO_SUCH_OBJECT);
    return std::move(entries.front());
}

std::string LdapPath(const std::string& dn) { return "LDAP://" + dn; }

std::string LdapPathDn(std::string_view path)
{
    constexpr std::string_view kPrefix = "LDAP://";
    if (path.substr(0, kPrefix.size()) != kPrefix) return {};
    std::string_view rest = path.substr(kPrefix.size());
    const auto slash = rest.find('/');
    const auto eq = rest.find('=');
    if (slash != std::string_view::npos && (eq == std::string_view::npos || slash < eq)) rest = rest.substr(slash + 1);
    return std::string(rest);
}

std::string FirstRdn(std::string_view dn)
{
    // A "," escaped with a backslash belongs to the value.
    for (std::size_t i = 0; i < dn.size(); ++i) {
        // The backslash skips the character after it, so "CN=Smith\, John,DC=office" gives
        // "CN=Smith\, John". A DN with no unescaped comma is returned whole.
        if (dn[i] == '\\')
            ++i;
        else if (dn[i] == ',')
            return std::string(dn.substr(0, i));
    }
    return std::string(dn);
}

}  // namespace platform
