// The login checks: AuthenticateUser (local accounts and directory) and GetGroupList.
#include <memory>

#include "accountadmin/AuthCRM.h"
#include "accountadmin/Directory.h"
#include "accountadmin/Reports.h"
#include "platform/Accounts.h"
#include "platform/Strings.h"

namespace accountadmin {

namespace {

constexpr const char* kServerAdmin = "ServerAdministrator";
constexpr const char* kProfileAdmin = "ProfileAdministrator";

const char* MembershipMessage(const std::string& loginType)
{
    return loginType == kServerAdmin ? "User Authenticated, but Group Membership Incorrect for Server Administrator."
                                     : "User Authenticated, but Group Membership Incorrect for Profile Administrator.";
}

// A member of a local group is the user when its account name is the same (case included) and its path's domain
// is the user's (without regard to case): a local account and a domain account of one name are two people.
bool IsMember(const std::string& memberPath, const std::string& account, const std::string& domain, bool local)
{
    if (platform::MemberName(memberPath) != account) return false;
    const std::string memberDomain = platform::MemberDomain(memberPath);
    // For a local login the domain argument is ignored, and the member's domain must name this
    // computer instead.
    return local ? platform::IsThisComputer(memberDomain) : platform::SameText(memberDomain, domain);
}

// Collects matches as two ';'-terminated lists kept in step, one entry per match. For example,
// names "A;B;" go with descriptions "x;;" when B has no description.
struct TGroupsFound {
    std::string names;
    std::string descriptions;
    void Add(const std::string& name, const std::string& description)
    {
        names += name + ";";
        descriptions += description + ";";
    }
};

// The profile groups of this computer that hold the account.
void ProfileGroups(const platform::TLocalAccounts& accounts, const std::string& account, const std::string& domain,
                   bool local, TGroupsFound& found)
{
    for (const auto& group : accounts.Groups()) {
        if (!IsProfileGroup(group.name)) continue;
        for (const auto& member : group.members) {
            // The list drops the first two characters of the group name, so "KVW3SVC1" would be
            // listed as "W3SVC1". A group holding the account under two member paths is listed
            // twice.
            if (IsMember(member, account, domain, local)) found.Add(group.name.substr(2), group.description);
        }
    }
}

std::string LocalLogin(const std::string& target, const std::string& userName, const std::string& password,
                       const std::string& adminGroup, const std::string& loginType, TGroupsFound& found,
                       std::string& result, std::string& error)
{
    platform::CheckThisComputer(target);
    const platform::TLocalAccounts accounts;
    // A refused password throws here; on this path AuthenticateUser turns a logon failure into
    // "Username/password does not exist.".
    accounts.Logon(userName, password);
    for (const auto& group : accounts.Groups()) {
        // result is set on each pass, so it is non-empty exactly when this computer has at least
        // one local group, and the raise below fires only when there is none.
        result = userName;
        // The admin group is matched by its trimmed name and recorded in full, unlike the
        // shortened profile-group names.
        if (TrimSpaces(group.name) == adminGroup && loginType == kServerAdmin) {
            for (const auto& member : group.members) {
                if (IsMember(member, userName, "", true)) found.Add(group.name, group.description);
            }
        }
    }
    if (loginType == kProfileAdmin) ProfileGroups(accounts, userName, "", true, found);
    if (result.empty()) Raise("Login credentials (username and/or password) incorrect.");
    // This overwrites the caller's incoming error text: it becomes "" when some group matched,
    // else the membership message.
    error = found.names.empty() ? MembershipMessage(loginType) : "";
    return result;
}

void DirectoryLogin(const std::string& computer, const std::string& provider, const std::string& userName,
                    const std::string& password, const std::string& adminGroup, const std::string& loginType,
                    TGroupsFound& found, std::string& result, std::string& error)
{
    // The logon comes first: a directory that lets only bound users read shows nothing before it.
    const auto dir = platform::TDirectory::Open();
    dir->LogonUser(userName, password);
    const std::string base = DirectoryBase(*dir, provider);
    const std::string account = AccountPart(userName);
    std::string cn;
    // The user is found by sAMAccountName, which is the part after any backslash, with at most one
    // result; result becomes that entry's LDAP path.
    const auto users = dir->Search(base, {{"sAMAccountName", account}}, {"name", "cn"}, 1);
    if (!users.empty()) {
        result = platform::LdapPath(users.front().dn);
        cn = users.front().First("cn");
    }
    if (result.empty()) Raise("Login credentials (username and/or password) incorrect.");
    if (loginType == kServerAdmin) {
        const auto groups = dir->Search(base, {{"sAMAccountName", adminGroup}}, {"name"}, 1);
        // result is already set when this raises, so AuthenticateUser still returns the user's
        // path along with the report.
        if (groups.empty()) Raise("Server Admin Group specified on Authentication Provider setup does not exist.");
        const auto group = dir->Read(groups.front().dn, {"member", "description"});
        for (const auto& member : group.All("member")) {
            // The member's name is "CN=" + its cn; the attribute type of a name is without regard to case.
            const std::string rdn = platform::FirstRdn(member);
            // For example, member "CN=Bob Smith,OU=Staff,DC=x" gives "CN=Bob Smith", and its rest
            // "Bob Smith" must equal the user's cn exactly. The group is recorded as its first RDN
            // with "CN=" kept, such as "CN=Web Admins".
            if (platform::SameText(rdn.substr(0, 3), "CN=") && rdn.substr(3) == cn)
                found.Add(platform::FirstRdn(group.dn), group.First("description"));
        }
        if (found.names.empty()) error = MembershipMessage(loginType);
        // A server-administrator login ends here; it checks neither the computer argument nor the
        // local profile groups.
        return;
    }
    // The profile path reads this computer's local groups, so the computer argument must name this
    // computer.
    platform::CheckThisComputer(computer);
    std::string domain = DomainPart(userName);
    // The domain comes from "DOM\bob" when one is given, else from the directory. It is compared
    // without regard to case with each member path's domain.
    if (domain.empty()) domain = DirectoryDomain(*dir, base, provider);
    ProfileGroups(platform::TLocalAccounts(), account, domain, false, found);
    if (found.names.empty()) error = MembershipMessage(loginType);
}

}  // namespace

Variant AuthenticateUser(TArgs& args)
{
    // Argument order follows the table: 0 computer, 1 provider string, 2 user, 3 password, 4 and 5
    // the group outputs, 6 admin group, 7 login type, 8 error.
    Variant& groupList = args[4];
    Variant& groupNames = args[5];
    Variant& pvError = args[8];
    std::string result;
    bool local = false;  // a local account's logon (the directory's own identity is refused with a report)
    try {
        // The checks run in this order, with the provider string before the computer, so the first
        // failing check decides the report.
        Check(args[1],
              {"Invalid NT Domain -- Null", "Invalid NT Domain -- Empty", "Invalid NT Domain - 0 Length String"});
        Check(args[0], {"Invalid Computer Name -- Null", "Invalid Computer Name -- Empty",
                        "Invalid Computer Name - 0 Length String"});
        Check(args[2],
              {"Invalid User Name -- Null", "Invalid User Name -- Empty", "Invalid User Name - 0 Length String"});
        Check(args[3], {"Invalid Password -- Null", "Invalid Password -- Empty", "Invalid Password - 0 Length String"});
        Check(args[6],
              {"Invalid Admin Group -- Null", "Invalid Admin Group -- Empty", "Invalid Admin Group - 0 Length String"});
        Check(args[7], {"Login Type -- Null", nullptr, nullptr});
        const std::string loginType = Arg(args[7]);
        if (loginType != kServerAdmin && loginType != kProfileAdmin)
            Raise("Login Type should be ServerAdministrator or ProfileAdministrator");
        // A failed check above leaves the caller's group values as they were; from here on they
        // hold at least "".
        groupList = Variant("");
        groupNames = Variant("");
        const std::string domain = args.Text(1);
        TGroupsFound found;
        std::string error = Arg(pvError);
        // publish is declared after found, so its destructor runs while found still exists: on
        // normal exit, on the early return, and while an exception leaves the try block.
        struct TPublish {  // the groups found so far reach the caller on every path
            Variant& list;
            Variant& names;
            TGroupsFound& found;
            ~TPublish()
            {
                list = Variant(found.names);
                names = Variant(found.descriptions);
            }
        } publish{groupList, groupNames, found};
        // Both prefixes are compared case-sensitively: "LDAP" selects the directory and "WinNT"
        // selects the local accounts.
        if (domain.substr(0, 4) == "LDAP") {
            DirectoryLogin(args.Text(0), domain, args.Text(2), args.Text(3), args.Text(6), loginType, found, result,
                           error);
        } else if (domain.substr(0, 5) == "WinNT") {
            local = true;
            LocalLogin(domain.size() > 8 ? domain.substr(8) : std::string(), args.Text(2), args.Text(3), args.Text(6),
                       loginType, found, result, error);
        } else {
            pvError = Variant("Invalid Authentication Provider String.");
            return Variant("");
        }
        // On the directory path, error still holds the incoming text when groups were found, so
        // that text comes back unchanged.
        pvError = Variant(error);
    } catch (const std::exception& ex) {
        const platform::EComError e = AsComError(ex);
        // A refused name or password is said in words, from the directory and the local accounts alike.
        const bool refused =
            e.ErrorCode() == platform::E_DIRECTORY_LOGON || (local && e.ErrorCode() == platform::E_LOGON_FAILURE);
        // Any other failure is appended to the error text the caller passed in.
        pvError = Variant(refused ? std::string("Username/password does not exist.") : AppendedReport(Arg(pvError), e));
    }
    return Variant(result);
}

std::string GroupList(const std::string& computer, const std::string& userName, const std::string& loginType,
                      std::string& error)
{
    std::string result;
    try {
        platform::CheckThisComputer(computer);
        const platform::TLocalAccounts accounts;
        for (const auto& group : accounts.Groups()) {
            // Server administrators are matched against the trimmed name "Administrators" and
            // joined by CR LF; profile administrators are matched against site groups and joined
            // by ';'.
            const bool admins = TrimSpaces(group.name) == "Administrators" && loginType == kServerAdmin;
            const bool site = IsSiteGroup(group.name) && loginType == kProfileAdmin;
            if (!admins && !site) continue;
            for (const auto& member : group.members) {
                // Only the member's account name is compared, exactly, so a user of that name from
                // any domain matches.
                if (platform::MemberName(member) == userName) result += group.name + (admins ? "\r\n" : ";");
            }
        }
    } catch (const std::exception& ex) {
        error = AppendedReport(error, AsComError(ex));
        // A failure part way through discards any groups already found, so the result is either
        // complete or "".
        result.clear();
    }
    return result;
}

Variant GetGroupList(TArgs& args)
{
    std::string error = Arg(args[3]);
    // The first argument, named sNTDomain in the table, is passed as the computer, which must be
    // this one.
    const std::string result = GroupList(Arg(args[0]), Arg(args[1]), Arg(args[2]), error);
    args[3] = Variant(error);
    return Variant(result);
}

}  // namespace accountadmin
