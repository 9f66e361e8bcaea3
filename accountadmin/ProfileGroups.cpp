// Profile groups and their members: ImportProfileAdmins, AddUserToGroup, RemoveUserFromGroup, GenerateGroups,
// AddExternalGroup, UpdateGroup.
#include <fstream>
#include <sstream>

#include "accountadmin/AuthCRM.h"
#include "accountadmin/Directory.h"
#include "accountadmin/Reports.h"
#include "platform/Accounts.h"
#include "platform/CodePage.h"
#include "platform/ComputerName.h"
#include "platform/Escape.h"
#include "platform/Metabase.h"
#include "platform/Strings.h"

namespace accountadmin {

namespace {

// The computer of a "WinNT://" provider string: the text after the prefix, up to a "/" or ",".
std::string ProviderComputer(const std::string& provider)
{
    const auto at = provider.find("WinNT://");
    std::string rest = at == std::string::npos ? provider : provider.substr(at + 8);
    return rest.substr(0, rest.find_first_of("/,"));
}

// Adds a user to a local group and returns true on success; every failure is caught and becomes
// false, with its report in error.
bool AddUser(const Variant& provider, const Variant& computer, const Variant& user, const Variant& group,
             std::string& error)
{
    try {
        Check(provider, {"Invalid Provider String -- Null", "Invalid Provider String -- Empty", nullptr});
        const std::string providerText = provider.AsText();
        // Spaces do not count towards the six-character minimum.
        if (TrimSpaces(providerText).size() < 6) Raise("Invalid Provider String - to short or zero length");
        bool ldap = false;
        if (providerText.find("LDAP://") != std::string::npos) ldap = true;
        // When both prefixes appear, WinNT wins; a string with neither is refused.
        if (providerText.find("WinNT://") != std::string::npos)
            ldap = false;
        else if (!ldap)
            Raise("Invalid Provider String - should be LDAP or WinNT");
        Check(computer, {"Invalid Computer Name -- Null", "Invalid Computer Name -- Empty",
                         "Invalid Computer Name - 0 Length String"});
        Check(user, {"Invalid User Name To Add -- Null", "Invalid User Name To Add -- Empty",
                     "Invalid User Name To Add - 0 Length String"});
        const std::string userName = user.AsText();
        if (userName.find('/') != std::string::npos) Raise("Invalid character / found in user name.");
        Check(group, {"Invalid Group Name To Add To -- Null", "Invalid Group Name To Add To-- Empty",
                      "Invalid Group Name To Add To - 0 Length String"});
        const std::string groupName = group.AsText();
        // The caller's text survives only for failures in the checks above; from here on, a
        // failure's report stands alone.
        error.clear();
        if (!ldap) {
            if (userName.find('\\') != std::string::npos)
                Raise("Users are validated locally - do not use the \\ character in user name - specify user name "
                      "only");
            // On the local path, the computer is taken from the provider string, not from the
            // computer argument.
            platform::CheckThisComputer(ProviderComputer(providerText));
            const platform::TLocalAccounts accounts;
            for (const auto& account : accounts.Users()) {
                // The user name must equal a local account name exactly, case included.
                if (account.name == userName) {
                    accounts.Group(groupName);
                    platform::AddLocalGroupMember(groupName,
                                                  "WinNT://" + platform::ComputerName() + "/" + account.name);
                    error.clear();
                    return true;
                }
            }
            Raise("The user you are trying to add does not exist. Create the user first with a Windows "
                  "Administration tool.");
        }
        if (userName.find('\\') == std::string::npos)
            Raise("User name incorrect - specify in format DomainName\\UserName.");
        const auto dir = platform::TDirectory::Open();
        const std::string base = DirectoryBase(*dir, providerText);
        // The name is split at the first backslash, so "DOM\bob" gives domain "DOM" and account
        // "bob"; only the account is looked up in the directory.
        const std::string domain = userName.substr(0, userName.find('\\'));
        const std::string account = userName.substr(userName.find('\\') + 1);
        if (dir->Search(base, {{"sAMAccountName", account}}, {"name"}, 1).empty())
            Raise("The user to add does not exist on the domain.");
        // Here the computer argument is checked, because the group that changes is on this
        // computer.
        platform::CheckThisComputer(computer.AsText());
        platform::TLocalAccounts().Group(groupName);
        platform::AddLocalGroupMember(groupName, "WinNT://" + domain + "/" + account);
        error.clear();
        return true;
    } catch (const std::exception& ex) {
        error = TrimmedReport(error, AsComError(ex));
        return false;
    }
}

// Raises on the first bad argument. RemoveUserFromGroup does not catch these, so they reach the
// caller as errors rather than in pvError.
void CheckRemoveArgs(const Variant& computer, const Variant& user, const Variant& group)
{
    Check(computer, {"Invalid Computer Name To Remove From -- Null", "Invalid Computer Name To Remove From -- Empty",
                     "Invalid Computer Name To Remove From - 0 Length String"});
    Check(user, {"Invalid User Name To Remove From -- Null", "Invalid User Name To Remove From -- Empty",
                 "Invalid User Name To Remove From - 0 Length String"});
    // The prefix test is case-sensitive.
    if (user.AsText().substr(0, 8) != "WinNT://")
        Raise("A full ADSI Path (starting with WinNT://) should be specified for the username.");
    Check(group, {"Invalid Group Name To Remove From -- Null", "Invalid Group Name To Remove From -- Empty",
                  "Invalid Group Name To Remove From - 0 Length String"});
}

// The computer must be this one; a failure's report is trimmed onto the incoming error text.
bool RemoveUser(const std::string& computer, const std::string& memberPath, const std::string& group,
                std::string& error)
{
    try {
        platform::CheckThisComputer(computer);
        platform::RemoveLocalGroupMember(group, memberPath);
        return true;
    } catch (const std::exception& ex) {
        error = TrimmedReport(error, AsComError(ex));
        return false;
    }
}

std::string Row(const char* cls, const std::string& text)
{
    // cls goes in unquoted and text goes in as given, so callers escape text first with HtmlText.
    return std::string("<tr><td class=") + cls + ">" + text + "</td></tr>";
}

// The lines of a text as a text stream reads them: CR LF, LF or CR end a line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // For example, "a\r\nb\rc\n" gives "a", "b", "c", and "a\n\nb" keeps the empty middle
            // line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // A last line without a line end is kept only when it is not empty.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string ReadAnsiFile(const std::string& path)
{
    // The file is read in binary so the bytes, line ends included, reach the code-page conversion
    // and Lines unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::EComError(platform::E_PATH_NOT_FOUND, "File not found");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw platform::EComError(platform::E_FAIL, "File cannot be read");
    // The bytes are taken as text in the ANSI code page and converted to UTF-8.
    return platform::AnsiToUtf8(bytes.str());
}

void ImportRemove(const std::string& computer, const std::string& user, const std::string& group, std::string& out)
{
    const std::string shownUser = platform::HtmlText(user);
    const std::string shownGroup = platform::HtmlText(group);
    // Only the account part is matched, so "DOM\bob" removes a member named bob whatever its
    // domain.
    const std::string account = AccountPart(user);
    const platform::TLocalGroup* found = nullptr;
    // accounts is declared outside the try because found points into it and is read after the
    // block.
    platform::TLocalAccounts accounts;
    try {
        platform::CheckThisComputer(computer);
        found = &accounts.Group(group);
    } catch (const std::exception& ex) {
        out += Row("UserInfo4", "Error: User " + shownUser + " NOT removed from Profile Group " + shownGroup + ", " +
                                    platform::HtmlText(AsComError(ex).Description()));
        return;
    }
    for (const auto& member : found->members) {
        if (platform::MemberName(member) != account) continue;
        std::string error;
        if (RemoveUser(computer, member, group, error))
            out += Row("UserInfo2", "Success: User " + shownUser + " removed from Profile Group " + shownGroup);
        else
            out += Row("UserInfo4", "Error: User " + shownUser + " NOT removed from Profile Group " + shownGroup +
                                        ", " + platform::HtmlText(error));
        // Only the first matching member is removed, so one file line removes at most one member.
        return;
    }
    out += Row("UserInfo4", "Error: User " + shownUser + " NOT removed from Profile Group " + shownGroup +
                                ", not member of the group.");
}

}  // namespace

Variant AddUserToGroup(TArgs& args)
{
    std::string error = Arg(args[4]);
    const bool added = AddUser(args[0], args[1], args[2], args[3], error);
    args[4] = Variant(error);
    return Variant(added);
}

Variant RemoveUserFromGroup(TArgs& args)
{
    CheckRemoveArgs(args[0], args[1], args[2]);
    std::string error = Arg(args[3]);
    const bool removed = RemoveUser(args.Text(0), args.Text(1), args.Text(2), error);
    args[3] = Variant(error);
    return Variant(removed);
}

// Reads a file of lines such as "+,DOM\bob,KVW3SVC1" or "-,bob,KVW3SVC1" and returns an HTML table
// with one row for each line acted on.
Variant ImportProfileAdmins(TArgs& args)
{
    std::string out = "<table>";
    const std::string authString = Arg(args[1]);
    const std::string computer = Arg(args[2]);
    // Both values are checked before the file is opened, so a missing one yields a one-row table
    // and no file access.
    if (authString.empty() || computer.empty())
        return Variant(out + "<tr><td>User Auth String or Computer Name not specified</td></tr></table>");
    const std::string fileName = Arg(args[0]);
    try {
        const auto lines = Lines(ReadAnsiFile(fileName));
        out += Row("UserInfo2", "File: " + platform::HtmlText(fileName) + " opened successfully.");
        for (const std::string& line : lines) {
            const auto first = line.find(',');
            const auto second = first == std::string::npos ? first : line.find(',', first + 1);
            // Lines with fewer than two commas, or not starting with '+' or '-', are skipped
            // silently. Finding two commas means the line has characters before line[0] is read.
            if (second == std::string::npos || (line[0] != '+' && line[0] != '-')) continue;
            const std::string user = line.substr(first + 1, second - first - 1);
            // Trailing spaces are trimmed before the group is cut out. For "+,DOM\bob,KVW3SVC1  ",
            // first is 1 and second is 9, so user is "DOM\bob" and group is "KVW3SVC1"; a group
            // containing a third comma keeps it.
            const std::string group = line.substr(0, line.find_last_not_of(' ') + 1).substr(second + 1);
            if (line[0] == '+') {
                std::string error;  // each row carries its own failure only
                // The auth string is passed as the provider string, so '+' lines follow AddUser's
                // rules for LDAP and WinNT strings.
                if (AddUser(Variant(authString), Variant(computer), Variant(user), Variant(group), error))
                    out += Row("UserInfo2", "Success: User " + platform::HtmlText(user) + " added to Profile Group " +
                                                platform::HtmlText(group));
                else
                    out += Row("UserInfo4", "Error: User " + platform::HtmlText(user) + " NOT added to Profile Group " +
                                                platform::HtmlText(group) + ", Error: " + platform::HtmlText(error));
            } else {
                ImportRemove(computer, user, group, out);
            }
        }
        out += "</table>";
    } catch (const std::exception& ex) {
        // A file that cannot be opened or read ends the output here, after "<table>" and any rows
        // already written.
        out += "An error occurred: " + platform::HtmlText(AsComError(ex).Description());
    }
    return Variant(out);
}

Variant GenerateGroups(TArgs& args)
{
    const std::string computer = Arg(args[0]);
    // This check is outside the try, so a wrong computer raises to the caller instead of returning
    // false.
    platform::CheckThisComputer(computer);
    std::vector<platform::TWebSite> sites;
    try {
        sites = platform::MetabaseSites();
    } catch (const std::exception& ex) {
        args[4] = Variant("Getting Web Server Object, " + AsComError(ex).Description());
        return Variant(false);
    }
    for (const auto& site : sites) {
        // Site "1" gives the group "KVW3SVC1".
        const std::string name = "KVW3SVC" + site.name;
        try {
            // Failures are ignored, so an existing group is kept and only its description is
            // updated below.
            platform::CreateLocalGroup(name, "", 4);
        } catch (const platform::EComError&) {  // an existing group keeps its members
        }
        try {
            // The description is the site's server comment, else "Virtual Web Server " plus the
            // site name, such as "Virtual Web Server 1".
            platform::SetLocalGroupDescription(name, site.serverComment.empty() ? "Virtual Web Server " + site.name
                                                                                : site.serverComment);
        } catch (const platform::EComError&) {}
    }
    bool removeRedundant = false;
    try {
        // A null or unconvertible value means no removal.
        removeRedundant = !args[3].IsNull() && args[3].AsBool();
    } catch (const platform::EComError&) {}
    if (removeRedundant) {
        std::vector<platform::TLocalGroup> groups;
        try {
            platform::CheckThisComputer(computer);
            groups = platform::TLocalAccounts().Groups();
        } catch (const std::exception& ex) {
            args[4] = Variant("Getting Computer Object, " + AsComError(ex).Description());
            return Variant(false);
        }
        for (const auto& group : groups) {
            if (!IsSiteGroup(group.name)) continue;
            // Drops the first seven characters, the length of "KVW3SVC", and trims spaces, so
            // "KVW3SVC12 " gives "12".
            const std::string number = TrimSpaces(group.name.substr(7));
            bool siteExists = false;
            for (const auto& site : sites) siteExists = siteExists || site.name == number;
            // A site group whose number matches no current site is deleted. Delete failures are
            // ignored, and true is still returned.
            if (!siteExists) {
                try {
                    platform::DeleteLocalGroup(group.name);
                } catch (const platform::EComError&) {}
            }
        }
    }
    return Variant(true);
}

Variant AddExternalGroup(TArgs& args)
{
    // A wrong computer raises to the caller; pvError is cleared only after this check passes.
    platform::CheckThisComputer(Arg(args[0]));
    args[4] = Variant("");
    // The first free number is taken and the group made in one update of the store, so two calls at once make
    // two groups.
    const std::string made = platform::CreateNumberedLocalGroup("KVMULTI", 1, 500, Arg(args[3]), 4);
    if (made.empty()) {
        args[4] = Variant("Could not create group after 500 attemps - Error: ");
        return Variant(false);
    }
    return Variant(true);
}

Variant UpdateGroup(TArgs& args)
{
    args[6] = Variant("");
    const std::string action = Arg(args[5]);
    try {
        // The action is matched exactly, case included. The group name is the fourth argument and
        // the new description is the fifth.
        if (action == "Update") {
            platform::CheckThisComputer(Arg(args[0]));
            platform::SetLocalGroupDescription(Arg(args[3]), Arg(args[4]));
        } else if (action == "Delete") {
            platform::CheckThisComputer(Arg(args[0]));
            platform::DeleteLocalGroup(Arg(args[3]));
        } else {
            args[6] = Variant("Error: Action should be Update or Delete");
            return Variant(false);
        }
    } catch (const std::exception& ex) {
        // The report comes from ErrorNoReport alone, not appended to earlier text, since pvError
        // was cleared on entry.
        args[6] = Variant(ErrorNoReport(AsComError(ex)));
        return Variant(false);
    }
    return Variant(true);
}

}  // namespace accountadmin
