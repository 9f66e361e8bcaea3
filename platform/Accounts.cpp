/*
 * Keeps local groups and users in the JSON store accounts.json and checks logons against that
 * store or, when the AccountSource setting says "system", against the system's accounts through
 * PAM. TLocalAccounts reads the store once when constructed, into groups, users and a list of
 * password hashes kept parallel to the users. The free functions that change groups each do their
 * work inside one UpdateStore callback on the stored document, so an existing TLocalAccounts does
 * not see their changes. Group and member names compare without regard to case, and errors are
 * raised as EComError with a code.
 */
#include "platform/Accounts.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ComputerName.h"
#include "platform/PasswordHash.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "platform/Strings.h"

namespace platform {

namespace {

constexpr const char* kStore = "accounts.json";

// A missing key or a value that is not a string gives "".
std::string Text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The setting is trimmed and compared case-insensitively; the default "file" and every value other
// than "system" select the store.
bool UseSystemAccounts() { return SameText(Trim(ReadSetting("AccountSource", "file")), "system"); }

// A missing or non-array "groups" is replaced by an empty array, so callers can iterate and push
// without further checks.
nlohmann::json& GroupList(nlohmann::json& doc)
{
    if (!doc.contains("groups") || !doc["groups"].is_array()) doc["groups"] = nlohmann::json::array();
    return doc["groups"];
}

// The group of that name in the document, without regard to case; E_GROUP_NOT_FOUND when there is none.
nlohmann::json& GroupIn(nlohmann::json& doc, const std::string& name)
{
    for (auto& group : GroupList(doc)) {
        if (group.is_object() && SameText(Text(group, "name"), name)) return group;
    }
    throw EComError(E_GROUP_NOT_FOUND, "The group name could not be found.");
}

// Like GroupList, this gives a group a usable "members" array even when the stored one is missing
// or malformed.
nlohmann::json& MembersOf(nlohmann::json& group)
{
    if (!group.contains("members") || !group["members"].is_array()) group["members"] = nlohmann::json::array();
    return group["members"];
}

// Wipes a text before its memory is given back.
void Wipe(std::string& text)
{
    // explicit_bzero is used because a plain write just before the memory is released may be
    // optimized away.
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace

bool IsThisComputer(std::string_view name)
{
    // An empty name never counts; ".", "localhost" and the computer name count without regard to
    // case.
    return !name.empty() && (SameText(name, ComputerName()) || name == "." || SameText(name, "localhost"));
}

void CheckThisComputer(std::string_view name)
{
    if (!IsThisComputer(name)) throw EComError(E_BAD_NETPATH, "The network path was not found.");
}

std::string MemberName(std::string_view adsPath)
{
    const auto slash = adsPath.rfind('/');
    return std::string(slash == std::string_view::npos ? adsPath : adsPath.substr(slash + 1));
}

std::string MemberDomain(std::string_view adsPath)
{
    constexpr std::string_view kPrefix = "WinNT://";
    if (adsPath.substr(0, kPrefix.size()) != kPrefix) return {};
    const std::string_view rest = adsPath.substr(kPrefix.size());
    const auto slash = rest.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rest.substr(0, slash));
}

TLocalAccounts::TLocalAccounts()
{
    // Entries that are not objects are skipped; groupType is taken only when it is an integer, so
    // otherwise the TLocalGroup default stays.
    const nlohmann::json doc = LoadStore(kStore);
    if (const auto groups = doc.find("groups"); groups != doc.end() && groups->is_array()) {
        for (const auto& g : *groups) {
            if (!g.is_object()) continue;
            TLocalGroup group;
            group.name = Text(g, "name");
            group.description = Text(g, "description");
            if (const auto t = g.find("groupType"); t != g.end() && t->is_number_integer())
                group.groupType = t->get<int>();
            if (const auto m = g.find("members"); m != g.end() && m->is_array()) {
                for (const auto& member : *m) {
                    if (member.is_string()) group.members.push_back(member.get<std::string>());
                }
            }
            m_groups.push_back(std::move(group));
        }
    }
    if (const auto users = doc.find("users"); users != doc.end() && users->is_array()) {
        for (const auto& u : *users) {
            if (!u.is_object()) continue;
            m_users.push_back({Text(u, "name"), Text(u, "fullName"), Text(u, "description")});
            // m_hashes[i] belongs to m_users[i]; Logon depends on this pairing.
            m_hashes.push_back(Text(u, "password"));
        }
    }
}

const TLocalGroup* TLocalAccounts::FindGroup(std::string_view name) const
{
    for (const auto& group : m_groups) {
        if (SameText(group.name, name)) return &group;
    }
    return nullptr;
}

const TLocalGroup& TLocalAccounts::Group(std::string_view name) const
{
    if (const TLocalGroup* group = FindGroup(name)) return *group;
    throw EComError(E_GROUP_NOT_FOUND, "The group name could not be found.");
}

// In system mode the accounts are listed anew on each call, and the users read from the store are
// not used.
std::vector<TLocalUser> TLocalAccounts::Users() const { return UseSystemAccounts() ? SystemUsers() : m_users; }

void TLocalAccounts::Logon(const std::string& user, const std::string& password) const
{
    bool ok = false;
    if (UseSystemAccounts()) {
        ok = PamLogon(user, password);
    } else {
        // The first matching name whose hash verifies wins, so a later entry with the same name is
        // still tried after an earlier one fails.
        for (std::size_t i = 0; i < m_users.size() && !ok; ++i) {
            if (SameText(m_users[i].name, user)) ok = VerifySecret(password, m_hashes[i]);
        }
    }
    // Unknown users and wrong passwords raise the same error.
    if (!ok) throw EComError(E_LOGON_FAILURE, "Logon failure: unknown user name or bad password.");
}

void CreateLocalGroup(const std::string& name, const std::string& description, int groupType)
{
    UpdateStore(kStore, [&](nlohmann::json& doc) {
        auto& groups = GroupList(doc);
        // The duplicate test ignores letter case, so "Sales" blocks "sales".
        for (const auto& group : groups) {
            if (group.is_object() && SameText(Text(group, "name"), name))
                throw EComError(E_GROUP_EXISTS, "The specified local group already exists.");
        }
        groups.push_back({{"name", name},
                          {"description", description},
                          {"groupType", groupType},
                          {"members", nlohmann::json::array()}});
        return true;
    });
}

std::string CreateNumberedLocalGroup(const std::string& prefix, int first, int last, const std::string& description,
                                     int groupType)
{
    std::string made;
    UpdateStore(kStore, [&](nlohmann::json& doc) {
        auto& groups = GroupList(doc);
        // With prefix "team", first 1 and last 3, and team1 taken, team2 is created and returned.
        // When no number is free, or first exceeds last, the callback returns false and the result
        // is "".
        for (int n = first; n <= last; ++n) {
            const std::string name = prefix + std::to_string(n);
            bool taken = false;
            for (const auto& group : groups)
                taken = taken || (group.is_object() && SameText(Text(group, "name"), name));
            if (!taken) {
                groups.push_back({{"name", name},
                                  {"description", description},
                                  {"groupType", groupType},
                                  {"members", nlohmann::json::array()}});
                made = name;
                return true;
            }
        }
        return false;
    });
    return made;
}

void SetLocalGroupDescription(const std::string& name, const std::string& description)
{
    UpdateStore(kStore, [&](nlohmann::json& doc) {
        GroupIn(doc, name)["description"] = description;
        return true;
    });
}

void DeleteLocalGroup(const std::string& name)
{
    UpdateStore(kStore, [&](nlohmann::json& doc) {
        auto& groups = GroupList(doc);
        // GroupIn throws when the group is absent; otherwise it returns a reference into this same
        // array, so the loop erases by matching addresses.
        const nlohmann::json& target = GroupIn(doc, name);
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            if (&*it == &target) {
                groups.erase(it);
                break;
            }
        }
        return true;
    });
}

void AddLocalGroupMember(const std::string& group, const std::string& adsPath)
{
    UpdateStore(kStore, [&](nlohmann::json& doc) {
        auto& members = MembersOf(GroupIn(doc, group));
        // Adding an existing member, compared without regard to case, throws instead of making a
        // second entry.
        for (const auto& member : members) {
            if (member.is_string() && SameText(member.get<std::string>(), adsPath))
                throw EComError(E_MEMBER_IN_GROUP, "The specified account name is already a member of the group.");
        }
        members.push_back(adsPath);
        return true;
    });
}

void RemoveLocalGroupMember(const std::string& group, const std::string& adsPath)
{
    UpdateStore(kStore, [&](nlohmann::json& doc) {
        auto& members = MembersOf(GroupIn(doc, group));
        // Only the first matching member is removed; the throw below is reached only when none
        // matched.
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it->is_string() && SameText(it->get<std::string>(), adsPath)) {
                members.erase(it);
                return true;
            }
        }
        throw EComError(E_MEMBER_NOT_IN_GROUP, "The specified account name is not a member of the group.");
    });
}

std::vector<TLocalUser> SystemUsers(const std::string& loginDefs)
{
    // The range starts at 1000 to 60000. It changes only for lines whose second word is all
    // digits, and a missing file keeps it unchanged.
    unsigned long uidMin = 1000, uidMax = 60000;
    std::ifstream defs(loginDefs);
    for (std::string line; std::getline(defs, line);) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 10);
        // strtoul leaves end before any non-digit, so a value such as "100x" is skipped.
        if (value.empty() || *end != '\0') continue;
        if (key == "UID_MIN")
            uidMin = number;
        else if (key == "UID_MAX")
            uidMax = number;
    }
    // getpwent walks one process-wide cursor.
    static std::mutex cursorLock;
    std::lock_guard lock(cursorLock);
    std::vector<TLocalUser> users;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) {
        // Both bounds are inclusive.
        if (pw->pw_uid < uidMin || pw->pw_uid > uidMax) continue;
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // The full name is the GECOS text before its first comma; the description stays empty.
        users.push_back({pw->pw_name, gecos.substr(0, gecos.find(',')), ""});
    }
    ::endpwent();
    return users;
}

namespace {

// Passes the password to Converse through PAM's application data pointer.
struct TPamConversation {
    const std::string* password;
};

int Converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    // Message counts outside 1..PAM_MAX_NUM_MSG are refused before anything is allocated.
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    // calloc zeroes every reply, so messages that are not prompts are left with a null resp.
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    const auto* conversation = static_cast<const TPamConversation*>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            // The library wipes and frees the replies it is given.
            replies[i].resp = ::strdup(conversation->password->c_str());
            // On a failed copy, earlier replies are wiped and freed along with the array, because
            // PAM receives nothing to release.
            if (!replies[i].resp) {
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp) {
                        ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                        std::free(replies[j].resp);
                    }
                }
                std::free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

}  // namespace

bool PamLogon(const std::string& user, const std::string& password)
{
    // A private copy is made so it can be wiped afterwards without touching the caller's string.
    std::string secret = password;
    TPamConversation conversation{&secret};
    const pam_conv conv{&Converse, &conversation};
    const std::string service = Trim(ReadSetting("PamService", "tessaly"));
    pam_handle_t* handle = nullptr;
    // A blank PamService setting falls back to "tessaly".
    int rc = ::pam_start(service.empty() ? "tessaly" : service.c_str(), user.c_str(), &conv, &handle);
    // PAM_DISALLOW_NULL_AUTHTOK refuses an empty password. pam_acct_mgmt runs only after
    // authentication succeeds and checks whether the account may be used.
    if (rc == PAM_SUCCESS) rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT);
    // pam_end receives the last status, and the copy of the password is wiped whatever the
    // outcome.
    if (handle) ::pam_end(handle, rc);
    Wipe(secret);
    return rc == PAM_SUCCESS;
}

}  // namespace platform
