// User and group lists as HTML rows: GetAllUsers, GetAllUsersList, GetAllGroupsList. Names and descriptions are
// escaped where they land; where the markup takes a name unquoted (attribute values, the bare argument of
// userAdd and listUsers), a name that is not plain is quoted and escaped instead, so plain names give the rows
// the pages have always had.
#include <utility>

#include "accountadmin/AuthCRM.h"
#include "accountadmin/Directory.h"
#include "accountadmin/Reports.h"
#include "platform/Accounts.h"
#include "platform/Escape.h"

namespace accountadmin {

namespace {

using platform::HtmlAttr;
using platform::HtmlText;
using platform::JsString;
using platform::UrlComponent;

// An unquoted attribute value of a name: as it is when plain, else quoted and escaped.
std::string NameAttr(const std::string& name) { return IsPlainName(name) ? name : "\"" + HtmlAttr(name) + "\""; }

// "href=JavaScript:<function>(NAME); ": the bare argument when plain, else a quoted attribute with a script string.
std::string ScriptHref(const char* scheme, const char* function, const std::string& name)
{
    // For a plain name "web_1" this gives href=JavaScript:userAdd(web_1);. Any other name goes
    // into a single-quoted script string, escaped for the script first and for the attribute
    // second, inside a double-quoted href.
    if (IsPlainName(name)) return std::string("href=") + scheme + ":" + function + "(" + name + ");";
    return std::string("href=\"") + HtmlAttr(std::string(scheme) + ":" + function + "('" + JsString(name) + "');") +
           "\"";
}

bool ShowGroupsOption(const Variant& value)
{
    // Null raises and Empty means false. A Bool is taken as it is, and an I2 or I4 passes only as
    // 0 (false) or -1 (true). Any other value or type falls through to the second message.
    switch (value.ValueType()) {
    case platform::TVarType::Null: Raise("Invalid Show Groups Option -- Null");
    case platform::TVarType::Empty: return false;
    case platform::TVarType::Bool: return value.AsBool();
    case platform::TVarType::I2:
    case platform::TVarType::I4:
        if (value.AsI4() == 0 || value.AsI4() == -1) return value.AsI4() != 0;
        break;
    default: break;
    }
    Raise("Invalid Show Group Option, should be true or false");
}

void UserRow(std::string& out, const std::string& shown, const std::string& scriptName, const std::string& display,
             const std::string& computer, const std::string& account, const std::string& currentGroup, bool showGroups)
{
    if (showGroups) {
        std::string row = "<TR><TD class=TableRow>" + HtmlText(shown) + "</TD>" + "<TD class=TableRow>" +
                          HtmlText(display) + "</TD>" + "<TD class=TableRow>";
        std::string error;
        // With groups shown, the third cell holds GroupList's answer for the bare account. An
        // error text from it raises, which in GetAllUsers ends a directory listing but costs only
        // the current account in a local one.
        const std::string groups = GroupList(computer, account, "ProfileAdministrator", error);
        if (!error.empty()) Raise("Error enumerating groups user belongs to. " + error);
        // The row is added to out only after the groups lookup succeeds, so a failing lookup adds
        // nothing.
        out += row + HtmlText(groups) + "</TD>";
    } else {
        // Without groups, the shown name links to updateField with the script name and the current
        // group. Each is escaped as a script string and then for the attribute.
        out += "<TR><TD class=TableRow><a href=\"JavaScript:updateField('" + HtmlAttr(JsString(scriptName)) + "','" +
               HtmlAttr(JsString(currentGroup)) + "');\">" + HtmlText(shown) + "</a></TD>" + "<TD class=TableRow>" +
               HtmlText(display) + "</TD>";
    }
    out += "</TR>";
}

}  // namespace

Variant GetAllUsers(TArgs& args)
{
    std::string out;
    try {
        // The provider has no blank message of its own; the trimmed-length test below refuses a
        // blank one.
        Check(args[0], {"Invalid User Provider -- Null", "Invalid User Provider -- Empty", nullptr});
        std::string provider = args.Text(0);
        if (TrimSpaces(provider).size() < 6) Raise("Invalid User Provider - zero-length or too short");
        const bool directory = provider.substr(0, 4) == "LDAP";
        if (!directory) {
            // Both prefixes are matched case-sensitively. Any provider that is not LDAP must start
            // with "WinNT".
            if (provider.substr(0, 5) != "WinNT") Raise("Invalid User Provider - should start with LDAP or WinNT");
            // The ",computer" suffix is appended here and is also what ends the host part read
            // below.
            provider += ",computer";
        }
        // Checks run in the order provider, current group, computer, then show-groups option, so
        // the first failing one decides the message. All of them run before any listing starts.
        Check(args[2], {"Invalid Current Group -- Null", "Invalid Current Group -- Empty",
                        "Invalid Current Group - 0 Length String"});
        Check(args[1], {"Invalid Computer Name -- Null", "Invalid Computer Name -- Empty",
                        "Invalid Computer Name - 0 Length String"});
        const bool showGroups = ShowGroupsOption(args[3]);
        const std::string computer = args.Text(1);
        const std::string currentGroup = args.Text(2);
        if (directory) {
            const auto dir = platform::TDirectory::Open();
            const std::string base = DirectoryBase(*dir, provider);
            const std::string domain = DirectoryDomain(*dir, base, provider);
            if (domain.empty()) Raise("Could not determine the Domain Name.");
            const auto users =
                dir->Search(base, {{"objectClass", "User"}}, {"sAMAccountName", "name", "givenName", "sn"}, 20000);
            for (const auto& user : users) {
                // The display name is given name plus surname when both are present; otherwise it
                // is the directory's name.
                const std::string display = user.Has("givenName") && user.Has("sn")
                                                ? user.First("givenName") + " " + user.First("sn")
                                                : user.First("name");
                const std::string account = user.First("sAMAccountName");
                // Both the shown name and the script name are DOMAIN\account, while the groups
                // lookup gets only the bare account.
                UserRow(out, domain + "\\" + account, domain + "\\" + account, display, computer, account, currentGroup,
                        showGroups);
            }
        } else {
            platform::CheckThisComputer(provider.substr(8, provider.find_first_of("/,", 8) - 8));
            for (const auto& user : platform::TLocalAccounts().Users()) {
                std::string row;
                try {
                    // Each local account builds its row separately, so one account's failure does
                    // not stop the listing of the accounts after it.
                    UserRow(row, user.name, user.name, user.description, computer, user.name, currentGroup, showGroups);
                } catch (const std::exception&) {  // this account's output ends where it stands
                }
                out += row;
            }
        }
    } catch (const std::exception& ex) {
        // A failure keeps the rows built so far as the result and appends a trimmed report to the
        // text already in args[4].
        args[4] = Variant(TrimmedReport(Arg(args[4]), AsComError(ex)));
    }
    return Variant(out);
}

Variant GetAllUsersList(TArgs& args)
{
    const std::string computer = Arg(args[0]);
    // The computer check and the logon with the args[1] and args[2] credentials both come before
    // any group or user is read.
    platform::CheckThisComputer(computer);
    const platform::TLocalAccounts accounts;
    accounts.Logon(Arg(args[1]), Arg(args[2]));
    // Site-group members are gathered once, so each user is matched against these lists instead of
    // reading the groups again per user.
    std::vector<std::pair<std::string, std::vector<std::string>>> siteGroups;  // name, member names
    for (const auto& group : accounts.Groups()) {
        if (!IsSiteGroup(group.name)) continue;
        std::vector<std::string> names;
        for (const auto& member : group.members) names.push_back(platform::MemberName(member));
        siteGroups.emplace_back(group.name, std::move(names));
    }
    std::string out;
    for (const auto& user : accounts.Users()) {
        const std::string& name = user.name;
        out += "<TR><TD class=TableRow width=115>" + HtmlText(name) + "</TD>" + "<TD class=TableRow width=150>" +
               HtmlText(user.fullName) + "</TD>";
        bool first = true;
        std::string options;
        for (const auto& [group, members] : siteGroups) {
            bool member = false;
            // Member names are compared to the user's name exactly, case included.
            for (const auto& m : members) member = member || m == name;
            if (!member) {
                // A site group the user is not in becomes an option of that user's add-to-group
                // select.
                options += "<option value=" + NameAttr(group) + ">" + HtmlText(group) + "&nbsp;&nbsp;" + "</option>";
                continue;
            }
            // The first group a user belongs to fills the user's own row. Each later one opens a
            // new row with an empty two-column spacer, so the groups stack under the user.
            out += first ? "<TD class=TableRow>" : "<TR><TD class=TableRow ColSpan=2></TD><TD class=TableRow>";
            first = false;
            // Group and user go into the removal link URL-encoded rather than HTML-escaped.
            out += HtmlText(group) + "<a href=./UserDelete.asp?GroupName=" + UrlComponent(group) +
                   "&UserName=" + UrlComponent(name) + "&RedirPage=ProfileAdministrators.asp" +
                   " class=ActionItem>&nbsp;<img src=./images/removeuser.gif title=Remove user from group "
                   "border=0></img></a>" +
                   "</TD></TR>";
        }
        // The select appears only when at least one site group is left to offer. If the user
        // already had group rows, a spacer row opens a new line for it.
        if (!options.empty()) {
            if (!first) out += "<tr><td class=TableRow colspan=2></td>";
            // The select's name and id are both the user's name, quoted by NameAttr when it is not
            // plain.
            out += "<td class=TableRow><select class=ItemSelect name=" + NameAttr(name) + " id=" + NameAttr(name) +
                   ">" + options + "</select>" + "<a " + ScriptHref("JavaScript", "userAdd", name) + " " +
                   "class=ActionItem>&nbsp;<img border=0 src=./images/adduser.gif></img></a>" + "</TD></TR>";
        }
    }
    return Variant(out);
}

Variant GetAllGroupsList(TArgs& args)
{
    platform::CheckThisComputer(Arg(args[0]));
    std::string out;
    const platform::TLocalAccounts accounts;
    for (const auto& group : accounts.Groups()) {
        // Only groups whose names start with KVW3SVC or KVMULTI, case included, are listed.
        if (!IsProfileGroup(group.name)) continue;
        const std::string& name = group.name;
        // The edit link carries name and description URL-encoded, while the visible cells carry
        // them HTML-escaped.
        out += "<TR><TD class=TableRow width=90><a href=\"./editGroup.asp?GroupName=" + UrlComponent(name) +
               "&GroupDescription=" + UrlComponent(group.description) +
               "\" title=\"Click here to edit/delete group\" class=graybghl>" + HtmlText(name) + "</a></TD>" +
               "<TD class=TableRow width=150>" + HtmlText(group.description) + "</TD>";
        // The input box takes the group's name as its name and id, so each group's row has its own
        // field.
        out += "<td class=TableRow><input class=UserInput name=" + NameAttr(name) + " id=" + NameAttr(name) +
               " title=\"Type user name to add here\">" + "</input>";
        // The add and list links both pass the group name through ScriptHref, so a name that is
        // not plain is quoted and escaped in each.
        out += "<a title=\"Click to add user to group\" " + ScriptHref("JavaScript", "userAdd", name) + " " +
               "class=ActionItem><img border=0 src=./images/adduser.gif></img></a><a title=\"Click to display a "
               "list of users\" " +
               ScriptHref("javascript", "listUsers", name) +
               " return false ;\"><img border=0 "
               "src=./images/listusers.gif></img></a>" +
               "</TD>";
    }
    return Variant(out);
}

}  // namespace accountadmin
