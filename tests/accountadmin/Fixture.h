/*
 * Sets up a per-test account store and the object that the tests call. SetUp points
 * TESSALY_REGISTRY at an ini file in a temporary folder and writes the computer name, store folder
 * and service manager settings into it. It then writes the accounts and metabase stores and only
 * after that creates the object. Call maps a member's declared parameters onto the test's values:
 * positional values go to plain parameters, and named variables go to by-reference ones. Accounts,
 * GroupNames and Members reload the stored accounts, so they see whatever the members wrote.
 */
#pragma once
// A store folder per test: the computer HOST (through its setting), local users jsmith and Administrator, the
// profile groups of the tests, metabase sites 1, 2 and 10; members of AuthCRM called through the automation layer.
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accountadmin/AuthCRM.h"
#include "platform/Accounts.h"
#include "platform/IniFile.h"
#include "platform/PasswordHash.h"
#include "platform/Registry.h"
#include "platform/Store.h"
#include "tests/support/TempDir.h"

namespace testutil {

using platform::Variant;

// Every group gets groupType 4, and its member list is empty unless one is given.
inline nlohmann::json Group(const std::string& name, const std::string& description,
                            std::vector<std::string> members = {})
{
    return {{"name", name}, {"description", description}, {"groupType", 4}, {"members", members}};
}

// The hashes are static, so HashSecret runs once per process and every test shares them. jsmith
// belongs to KVW3SVC3, KVMULTI7 and KVX under HOST, the same name as the ComputerName setting.
// KVMULTI3 holds an OFFICE account of the same name.
inline nlohmann::json FixtureAccounts()
{
    static const std::string jsmithHash = platform::HashSecret("Secret1");
    static const std::string adminHash = platform::HashSecret("Admin1");
    const std::string jsmith = "WinNT://HOST/jsmith";
    return {
        {"users",
         {{{"name", "jsmith"}, {"fullName", "John Smith"}, {"description", "Sales"}, {"password", jsmithHash}},
          {{"name", "Administrator"}, {"fullName", ""}, {"description", "Built-in account"}, {"password", adminHash}}}},
        {"groups",
         {Group("Administrators", "Administrators of the computer", {"WinNT://HOST/Administrator"}),
          Group("KVW3SVC1", "Site one"), Group("KVW3SVC2", "Site two"), Group("KVW3SVC3", "Site three", {jsmith}),
          Group("KVW3SVC9", "Site nine"), Group("KVMULTI1", "Multi one"),
          Group("KVMULTI3", "Multi three", {"WinNT://OFFICE/jsmith"}), Group("KVMULTI7", "Multi seven", {jsmith}),
          Group("KVMULTI9", "Multi nine"), Group("KVX", "Not a profile group", {jsmith})}}};
}

// Each site has a single ROOT virtual directory with no children, and its Path is built from the
// site number: "10" gives "/srv/site10".
inline nlohmann::json Site(const std::string& number, const std::string& comment, std::vector<std::string> bindings)
{
    return {{"name", number},
            {"class", "IIsWebServer"},
            {"properties", {{"ServerComment", comment}, {"ServerBindings", bindings}}},
            {"children",
             {{{"name", "ROOT"},
               {"class", "IIsWebVirtualDir"},
               {"properties", {{"Path", "/srv/site" + number}}},
               {"children", nlohmann::json::array()}}}}};
}

// Site 1 binds ":80:" with no address, site 2 has an empty comment, and site 10 has two bindings.
inline nlohmann::json FixtureMetabase()
{
    return {{"W3SVC",
             {{"class", "IIsWebService"},
              {"properties", nlohmann::json::object()},
              {"children",
               {Site("1", "Default Web Site", {":80:"}), Site("2", "", {"192.168.1.5:8080:"}),
                Site("10", "Tessaly", {"11.2.3.4:80:", "1.2.3.4:8080:"})}}}}};
}

class TStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setenv call overwrites the variable, so each test reads its own registry file rather
        // than one left by an earlier test.
        m_registry = m_dir.File("registry.ini");
        ::setenv("TESSALY_REGISTRY", m_registry.c_str(), 1);
        Setting("ComputerName", "HOST");
        Setting("StoreFolder", m_dir.File("stores"));
        Setting("ServiceManager", "record");  // whatever runs the test machine
        platform::WriteStore("accounts.json", FixtureAccounts());
        platform::WriteStore("metabase.json", FixtureMetabase());
        // The object is created last, after the settings and both stores exist.
        m_object = accountadmin::AuthCRMClass().CreateObject();
    }

    // Opens the ini file again on every call and writes the value under kControlKey.
    void Setting(const std::string& name, const std::string& value)
    {
        platform::TIniFile(m_registry).WriteString(platform::kControlKey, name, value);
    }

    // Calls a member with positional values; "pvError" (and the other by-reference parameters) are the variables
    // of refs, by name, made Empty when not given.
    Variant Call(const std::string& member, std::vector<Variant> args, std::map<std::string, Variant>* refs = nullptr)
    {
        const auto* info = m_object.ClassInfo().FindMember(member);
        EXPECT_NE(info, nullptr) << member;
        std::vector<platform::TArg> callArgs;
        std::size_t next = 0;
        // Parameters are walked in declared order, and only plain ones use up positional values.
        // For params (a, pvError, b) and args {x, y}: a=x, pvError is a reference, b=y. Missing
        // values become Empty and extra ones are ignored. The map's operator[] creates an Empty
        // entry for any by-reference name that was not given.
        for (const auto& p : info->params) {
            if (p.byRef) {
                callArgs.emplace_back(Variant::Ref(refs ? (*refs)[p.name] : m_scratch[p.name]));
            } else {
                callArgs.emplace_back(next < args.size() ? args[next] : Variant());
                ++next;
            }
        }
        return m_object.Invoke(member, callArgs);
    }

    static nlohmann::json Accounts() { return platform::LoadStore("accounts.json"); }
    static std::vector<std::string> GroupNames()
    {
        std::vector<std::string> names;
        const auto doc = Accounts();
        // Names come back in the order they are stored.
        for (const auto& g : doc["groups"]) names.push_back(g["name"]);
        return names;
    }
    static std::vector<std::string> Members(const std::string& group)
    {
        const auto doc = Accounts();
        for (const auto& g : doc["groups"]) {
            // Returns the first group with that name. An unknown group gives the same empty list
            // as a group with no members.
            if (g["name"] == group) return g["members"].get<std::vector<std::string>>();
        }
        return {};
    }

    TTempDir m_dir;
    std::string m_registry;
    platform::TComObject m_object;
    // Holds the by-reference variables when Call gets no refs map; the values last for the whole
    // test.
    std::map<std::string, Variant> m_scratch;
};

}  // namespace testutil
