// Services and network addresses: the services store on an injected clock and sleeper, adapters injected; units
// through a systemctl of the test's own.
#include <filesystem>

#include "platform/DateTime.h"
#include "platform/Network.h"
#include "platform/Services.h"
#include "tests/accountadmin/Fixture.h"
#include "tests/support/FileText.h"

namespace {

using platform::Variant;

// Adds a store of four services in different states, and replaces the clock and the sleeper so
// that waiting moves fake time forward instead of real time.
class ServicesTest : public testutil::TStoreTest {
protected:
    void SetUp() override
    {
        TStoreTest::SetUp();
        // In these tests status 1 reads as Stopped and status 4 as Running. pendingSeconds is 2
        // for the first service and 100 for Slow1, and Off1 is disabled.
        platform::WriteStore(
            "services.json",
            {{"services",
              {{{"name", "TessalyEmail"}, {"status", 1}, {"account", "LocalSystem"}, {"pendingSeconds", 2}},
               {{"name", "Hesketon3400"}, {"status", 4}, {"account", "LocalSystem"}},
               {{"name", "Slow1"}, {"status", 1}, {"account", "LocalSystem"}, {"pendingSeconds", 100}},
               {{"name", "Off1"}, {"status", 1}, {"account", "LocalSystem"}, {"startType", "disabled"}}}}});
        m_now = platform::EncodeDateTime(2026, 1, 5, 10, 0, 0, 0);
        platform::SetNowForTests([this] { return m_now; });
        // Counts each sleep and advances the fake clock by ms as a fraction of a day: 750 ms adds
        // 750/86400000 of a day.
        platform::SetServiceSleeperForTests([this](int ms) {
            ++m_sleeps;
            m_now += ms / 86400000.0;
        });
    }
    // Clears every injected hook so that later tests get the real clock, sleeper and adapter list.
    void TearDown() override
    {
        platform::ResetNow();
        platform::SetServiceSleeperForTests({});
        platform::SetNetworkAdaptersForTests({});
    }

    std::string Status(const std::string& computer, const std::string& prefix, const std::string& version,
                       std::string* error = nullptr)
    {
        // pvError starts as "old", so a member that leaves it untouched would show up in the
        // checks.
        std::map<std::string, Variant> refs{{"pvError", "old"}};
        // The tests show that the service looked up is prefix followed by version: "Hesketon" and
        // "3400" find Hesketon3400.
        const std::string result = Call("GetMergeServiceStatus", {computer, prefix, version}, &refs).AsText();
        if (error) *error = refs["pvError"].AsText();
        return result;
    }
    std::string Perform(const std::string& computer, const std::string& name, const std::string& action)
    {
        std::map<std::string, Variant> refs{{"pvError", "old"}};
        // The third argument is always passed as an empty string here.
        Call("PerformServiceAction", {computer, name, "", action}, &refs);
        return refs["pvError"].AsText();
    }

    platform::TDateTime m_now = 0;
    int m_sleeps = 0;
};

TEST_F(ServicesTest, StatusTextPaddedThenTheAccount)
{
    std::string error;
    // The status word, 7 letters, is followed by 18 spaces and then the account.
    EXPECT_EQ(Status(".", "Hesketon", "3400", &error), "Running" + std::string(18, ' ') + "LocalSystem");
    EXPECT_EQ(error, "");
    // HOST matches the ComputerName setting, so it is treated like ".".
    EXPECT_EQ(Status("HOST", "TessalyEmail", "", &error), "Stopped" + std::string(18, ' ') + "LocalSystem");
    // Any other computer name gives an empty result and an RPC error.
    EXPECT_EQ(Status("FAR", "Hesketon", "3400", &error), "");
    EXPECT_EQ(error, "Error No: -2147023174. Description: The RPC server is unavailable.");
    EXPECT_EQ(Status(".", "Nothing", "", &error), "");
    EXPECT_EQ(error,
              "Error No: -2147023836. Description: The specified service does not exist as an installed service.");
    // A quote in the name is refused with the naming rule.
    EXPECT_EQ(Status(".", "Tess'", "1", &error), "");
    EXPECT_EQ(error, "Error No: -2147024809. Description: A service name holds only letters, digits, \"_\", \"-\" "
                     "and \".\".");
}

// The rows run in order against the same store, so each row sees the effects of the ones before
// it. Row 3 starts the first service, and row 8 stops Hesketon3400, so row 9 is refused.
TEST_F(ServicesTest, PerformServiceActionTable)
{
    const std::string startRefused = "Incorrect service status for starting service, status should be <I>Stopped</I>. "
                                     "Please retry in a few seconds.";
    struct TCase {
        const char* computer;
        const char* name;
        const char* action;
        std::string error;
        int sleeps;
    };
    // The lower-case "start" is refused, so actions match by case. Slow1 needs 100 s, but 60
    // sleeps of 750 ms come to only 45 s, so the wait gives up. Failures here read "code. text
    // (n)", unlike the "Error No: … Description:" form used by Status.
    const TCase cases[] = {
        {".", "TessalyEmail", "start", "Action incorrect, should be Start or Stop", 0},
        {".", "Hesketon3400", "Start", startRefused, 0},
        {".", "TessalyEmail", "Start", "", 3},  // settles after 2 s: three sleeps of 750 ms
        {".", "Slow1", "Start", "Problem performing requested service stop/start action.", 60},
        {".", "Off1", "Start",
         "-2147023838. The service cannot be started, either because it is disabled or because it has no enabled "
         "devices associated with it. (6)",
         0},
        {"FAR", "Hesketon3400", "Stop", "-2147023174. The RPC server is unavailable. (1)", 0},
        {".", "Tess'x", "Stop", "-2147024809. A service name holds only letters, digits, \"_\", \"-\" and \".\". (1)",
         0},
        {".", "Hesketon3400", "Stop", "", 0},
        {".", "Hesketon3400", "Stop",
         "Incorrect service status for stopping service, status should be <I>Running</I>. Please retry in a few "
         "seconds.",
         0},
    };
    for (const auto& c : cases) {
        // The sleep count is reset for every row.
        m_sleeps = 0;
        EXPECT_EQ(Perform(c.computer, c.name, c.action), c.error) << c.name << " " << c.action;
        EXPECT_EQ(m_sleeps, c.sleeps) << c.name << " " << c.action;
    }
    // After the table, the first service stays Running and Hesketon3400 stays Stopped.
    EXPECT_EQ(Status(".", "TessalyEmail", "").substr(0, 7), "Running");
    EXPECT_EQ(Status(".", "Hesketon3400", "").substr(0, 7), "Stopped");
}

TEST_F(ServicesTest, ServiceAccounts)
{
    struct TCase {
        const char* name;
        const char* user;
        std::string error, account;
    };
    // A bare name gets the ".\\" prefix, while "HOST\\" and domain names are kept as given. An
    // empty user sets LocalSystem. That row comes before the failing rows, so those rows can check
    // that LocalSystem is kept.
    const TCase cases[] = {
        {"TessalyEmail", "jsmith", "", ".\\jsmith"},
        {"TessalyEmail", "HOST\\Administrator", "", "HOST\\Administrator"},
        {"TessalyEmail", "OFFICE\\svc", "", "OFFICE\\svc"},  // another domain's: its directory answers for it
        {"TessalyEmail", "", "", "LocalSystem"},
        // An account this computer does not have: refused as under systemd, and the service keeps its account.
        {"TessalyEmail", "nosuchuser",
         "Error No: -2147024809 occurred when trying to set username or password. There is no account nosuchuser "
         "on this computer",
         ""},
        {"TessalyEmail", ".\\nosuchuser",
         "Error No: -2147024809 occurred when trying to set username or password. There is no account nosuchuser "
         "on this computer",
         ""},
        {"Missing", "jsmith", "Error No: 1060 occurred when trying to set username or password.", ""},
        {"Bad'name", "jsmith",
         "Error No: -2147024809 occurred when trying to set username or password. A service name holds only letters, "
         "digits, \"_\", \"-\" and \".\".",
         ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, Variant> refs{{"pvError", "old"}};
        // SetServiceAccount returns empty text in every case, and the outcome is only in pvError.
        EXPECT_EQ(Call("SetServiceAccount", {c.name, "", c.user, "pw"}, &refs).AsText(), "");
        EXPECT_EQ(refs["pvError"].AsText(), c.error) << c.user;
        std::map<std::string, Variant> get{{"pvError", "old"}};
        // Only the first service exists, so a failed set can be read back only for it.
        if (c.error.empty()) {
            EXPECT_EQ(Call("GetServiceAccount", {c.name, ""}, &get).AsText(), c.account);
            EXPECT_EQ(get["pvError"].AsText(), "");
        } else if (std::string(c.name) == "TessalyEmail") {
            EXPECT_EQ(Call("GetServiceAccount", {c.name, ""}, &get).AsText(), "LocalSystem") << c.user;
        }
    }
    // The password "pw" must not appear anywhere in the saved services store.
    EXPECT_EQ(platform::LoadStore("services.json").dump().find("pw"), std::string::npos);
    std::map<std::string, Variant> get{{"pvError", "old"}};
    // For a missing service, GetServiceAccount gives empty text and no error, unlike
    // SetServiceAccount's 1060.
    EXPECT_EQ(Call("GetServiceAccount", {"Missing", ""}, &get).AsText(), "");
    EXPECT_EQ(get["pvError"].AsText(), "");
}

TEST_F(ServicesTest, AddressesOfTheAdapters)
{
    platform::SetNetworkAdaptersForTests([] {
        return std::vector<platform::TNetAdapter>{{"eth0", {"10.0.0.1"}}, {"eth1", {"10.0.1.1"}}};
    });
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    // Every address, including the last, is followed by CRLF, in adapter order.
    EXPECT_EQ(Call("GetIPs", {}, &refs).AsText(), "10.0.0.1\r\n10.0.1.1\r\n");
    EXPECT_EQ(refs["pvError"].AsText(), "");
    // The adapter name matches regardless of case, and the second argument is a 0-based index into
    // that adapter's addresses.
    EXPECT_EQ(Call("GetIPForConnection", {"ETH1", std::int16_t{0}}, &refs).AsText(), "10.0.1.1");
    // eth0 has only one address, so index 1 gives empty text. An unknown adapter also gives empty
    // text.
    EXPECT_EQ(Call("GetIPForConnection", {"eth0", std::int16_t{1}}, &refs).AsText(), "");
    EXPECT_EQ(Call("GetIPForConnection", {"wlan0", std::int16_t{0}}, &refs).AsText(), "");

    platform::SetNetworkAdaptersForTests([] {
        return std::vector<platform::TNetAdapter>{{"br0", {"192.0.2.1", "192.0.2.2", "2001:db8::1"}}};
    });
    // Index 2 picks the third address, here the IPv6 one.
    EXPECT_EQ(Call("GetIPForConnection", {"br0", std::int16_t{2}}, &refs).AsText(), "2001:db8::1");
    EXPECT_EQ(Call("GetIPs", {}, &refs).AsText(), "192.0.2.1\r\n192.0.2.2\r\n2001:db8::1\r\n");

    // When the lister throws, GetIPs reports the thrown code and text in pvError.
    // GetIPForConnection instead reports its own fixed message.
    platform::SetNetworkAdaptersForTests(
        []() -> std::vector<platform::TNetAdapter> { throw platform::EComError(platform::E_FAIL, "no list"); });
    EXPECT_EQ(Call("GetIPs", {}, &refs).AsText(), "");
    EXPECT_EQ(refs["pvError"].AsText(), "No: -2147467259, Description: no list");
    EXPECT_EQ(Call("GetIPForConnection", {"br0", std::int16_t{0}}, &refs).AsText(), "");
    EXPECT_EQ(refs["pvError"].AsText(), "Error with registry parsing getting IP address.");
}

// Runs on the real adapter list: loopback "lo" must be left out, and no address may contain '%'.
TEST_F(ServicesTest, TheMachinesOwnAdapters)
{
    const auto adapters = platform::NetworkAdapters();
    for (const auto& adapter : adapters) {
        EXPECT_NE(adapter.name, "lo");
        for (const auto& address : adapter.addresses) EXPECT_EQ(address.find('%'), std::string::npos);
    }
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    Call("GetIPs", {}, &refs);
    EXPECT_EQ(refs["pvError"].AsText(), "");
}

// Where systemd runs the machine the members act on units through systemctl: here one of the test's own, which
// keeps the unit's state in a file and records its calls.
TEST_F(ServicesTest, UnderSystemdTheMembersActOnUnits)
{
    const std::string dir = m_dir.File("systemd");
    std::filesystem::create_directories(dir + "/units");
    // The unit as the setup writes it, in the unit folder.
    testutil::WriteText(dir + "/units/TessalyEmail.service", "# Written by the Tessaly setup. The logon account is "
                                                             "the drop-in TessalyEmail.service.d/account.conf.\n");
    // The fake unit state in key=value lines: loaded, inactive, no User, and FragmentPath inside
    // the unit folder.
    testutil::WriteText(dir + "/state", "LoadState=loaded\nActiveState=inactive\nUser=\nFragmentPath=" + dir +
                                            "/units/TessalyEmail.service\n");
    const std::string systemctl = dir + "/systemctl";
    // The fake systemctl appends each call's arguments to "calls". For show it answers by the
    // fourth argument, and only the first service reads the state file. ssh.service lives outside
    // the unit folder, Stray.service lives inside it, and any other name is not-found. start and
    // stop flip ActiveState. daemon-reload copies User from the drop-in into the state and empties
    // it when the drop-in is missing.
    testutil::WriteText(systemctl,
                        "#!/bin/sh\n"
                        "d='" +
                            dir +
                            "'\n"
                            "echo \"$*\" >> \"$d/calls\"\n"
                            "case \"$1\" in\n"
                            "show) if [ \"$4\" = TessalyEmail.service ]; then cat \"$d/state\"; "
                            "elif [ \"$4\" = ssh.service ]; then printf 'LoadState=loaded\\nActiveState=active"
                            "\\nUser=\\nFragmentPath=/lib/systemd/system/ssh.service\\n'; "
                            "elif [ \"$4\" = Stray.service ]; then printf 'LoadState=loaded\\nActiveState=active"
                            "\\nUser=\\nFragmentPath=" +
                            dir +
                            "/units/Stray.service\\n'; "
                            "else echo LoadState=not-found; fi ;;\n"
                            "start) sed -i s/=inactive/=active/ \"$d/state\" ;;\n"
                            "stop) sed -i s/=active/=inactive/ \"$d/state\" ;;\n"
                            "daemon-reload) u=$(sed -n 's/^User=//p' \"$d/units/TessalyEmail.service.d/account.conf\" "
                            "2>/dev/null); sed -i \"s/^User=.*/User=$u/\" \"$d/state\" ;;\n"
                            "esac\n");
    // owner_all gives the owner read, write and execute, so the script can be run.
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
    Setting("ServiceManager", "systemd");
    Setting("SystemctlProgram", systemctl);
    Setting("SystemdUnitFolder", dir + "/units");

    // An inactive unit reads as Stopped, and an empty User reads as LocalSystem.
    EXPECT_EQ(Status(".", "TessalyEmail", ""), "Stopped" + std::string(18, ' ') + "LocalSystem");
    EXPECT_EQ(Perform(".", "TessalyEmail", "Start"), "");
    // The prefix-plus-version lookup works under systemd too.
    EXPECT_EQ(Status(".", "Tessaly", "Email"), "Running" + std::string(18, ' ') + "LocalSystem");
    // The state is now active, so a second start is refused.
    EXPECT_EQ(Perform(".", "TessalyEmail", "Start"),
              "Incorrect service status for starting service, status should be <I>Stopped</I>. Please retry in a few "
              "seconds.");

    // An account of this computer (one every Debian system has).
    std::map<std::string, Variant> refs{{"pvError", "old"}};
    // Secret9 is checked at the end: no file in the folder may contain it.
    EXPECT_EQ(Call("SetServiceAccount", {"TessalyEmail", "", "nobody", "Secret9"}, &refs).AsText(), "");
    EXPECT_EQ(refs["pvError"].AsText(), "");
    EXPECT_EQ(testutil::ReadText(dir + "/units/TessalyEmail.service.d/account.conf"),
              "# The logon account, set by SetServiceAccount.\n[Service]\nUser=nobody\n");
    refs["pvError"] = Variant("");
    // Reads back nobody, which daemon-reload copied from the drop-in into the state.
    EXPECT_EQ(Call("GetServiceAccount", {"TessalyEmail", ""}, &refs).AsText(), "nobody");
    // What is refused says why, and changes nothing: an account that does not exist, another domain's account, a
    // unit of the machine that is not ours, and one in our folder that the setup did not write.
    testutil::WriteText(dir + "/units/Stray.service", "[Service]\nExecStart=/bin/true\n");
    const struct {
        const char* service;
        const char* user;
        std::string why;
    } refused[] = {
        {"TessalyEmail", "svcmail-not-here", "There is no account svcmail-not-here on this computer"},
        {"TessalyEmail", "OFFICE\\svc", "A unit runs as a user of this computer, not of the domain OFFICE."},
        {"ssh", "nobody", "ssh.service is not a unit of this system"},
        {"Stray", "nobody", "Stray.service is not a unit of this system"},
    };
    for (const auto& c : refused) {
        refs["pvError"] = Variant("");
        Call("SetServiceAccount", {c.service, "", c.user, "pw"}, &refs);
        // Calling rfind at position 0 only tests that the message begins with the expected text,
        // so more text may follow.
        EXPECT_EQ(refs["pvError"].AsText().rfind("Error No: -2147024809 occurred when trying to set username or "
                                                 "password. " +
                                                     c.why,
                                                 0),
                  0u)
            << refs["pvError"].AsText();
    }
    // The refused calls leave no drop-in folders behind and do not change the first service's
    // drop-in.
    EXPECT_FALSE(std::filesystem::exists(dir + "/units/ssh.service.d"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/units/Stray.service.d"));
    EXPECT_EQ(testutil::ReadText(dir + "/units/TessalyEmail.service.d/account.conf"),
              "# The logon account, set by SetServiceAccount.\n[Service]\nUser=nobody\n");
    // LocalSystem is root, without a drop-in.
    refs["pvError"] = Variant("");
    // LocalSystem with an empty password removes the drop-in file.
    Call("SetServiceAccount", {"TessalyEmail", "", "LocalSystem", ""}, &refs);
    EXPECT_EQ(refs["pvError"].AsText(), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/units/TessalyEmail.service.d/account.conf"));

    EXPECT_EQ(Perform(".", "TessalyEmail", "Stop"), "");
    EXPECT_EQ(Status(".", "TessalyEmail", "").substr(0, 7), "Stopped");
    std::string error;
    // An unknown unit gets the same message as an unknown service in the store.
    EXPECT_EQ(Status(".", "Nope", "", &error), "");
    EXPECT_EQ(error, "Error No: -2147023836. Description: The specified service does not exist as an installed "
                     "service.");
    const std::string calls = testutil::ReadText(dir + "/calls");
    // start and stop use --no-block and put "--" before the unit name. daemon-reload must also
    // appear after the drop-in changes.
    EXPECT_NE(calls.find("start --no-block -- TessalyEmail.service\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("stop --no-block -- TessalyEmail.service\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("daemon-reload\n"), std::string::npos) << calls;
    // Walks every file under the folder, the calls log included.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(testutil::ReadText(entry.path()).find("Secret9"), std::string::npos) << entry.path();
        }
    }
}

}  // namespace
