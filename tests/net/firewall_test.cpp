/*
 * Drives the firewall custom actions OVOpenFirewall and OVCloseFirewall through a package session
 * and checks the netsh command lines they produce. The fixture puts a recorder in place of netsh
 * whose exit code and presence each case sets. SetUp removes any SharedAccess or MpsSvc service,
 * so netsh can run only after runFirewallService installs one under the chosen name. Each test
 * then compares the session's posted errors and warnings and its log lines with its cases.
 * FirewallArguments is also checked directly per OS class, and one test reruns this executable
 * under other Wine-reported Windows versions, where the FirewallChild test opens the firewall.
 */
#include "net/firewall.h"

#include "harness/netsh.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/process.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// The system's netsh.exe replaced by the stand-in, which records every
// command line it is started with and exits with a chosen code. The firewall
// service is a test service under the name the test asks for.
class Firewall : public testing::Test {
protected:
    void SetUp() override {
        // Both service names the firewall actions accept are removed, so a service left by an
        // earlier test cannot make the "service stopped" case run netsh.
        for (const char* name : {"SharedAccess", "MpsSvc"}) TestService::Remove(name);
        // The recorder's log lives under FreshTestDir(); tests that compare whole run lists rely
        // on it starting empty.
        netsh_.emplace(FreshTestDir() + "\\netsh.txt");
        // If the recorder could not take netsh's place, no later expectation about runs would mean
        // anything, so the test stops here with its error.
        ASSERT_TRUE(netsh_->installed()) << netsh_->error();
    }

    void TearDown() override {
        service_.reset();
        netsh_.reset();
    }

    void setNetshExit(unsigned code) { netsh_->setExit(code); }

    // Installs and starts a test service standing for the firewall service.
    void runFirewallService(const char* name = "MpsSvc") {
        // The service is created with an empty argument list; the firewall actions only look for
        // it under its name.
        service_ = std::make_unique<TestService>(name, std::vector<std::string>{});
        ASSERT_TRUE(service_->installed()) << service_->createError();
        ASSERT_TRUE(service_->start());
        // Without this wait the action could find the service not yet running and take the skipped
        // path.
        ASSERT_TRUE(service_->waitFor(SERVICE_RUNNING));
    }

    // Command lines netsh was started with, without the program part.
    std::vector<std::string> netshRuns() const { return netsh_->runs(); }

    // Errors come before warnings, so a test expecting exactly one message finds it at index 0
    // whichever kind it is.
    static std::vector<PostedMessage> posted(const PackageSession& session) {
        std::vector<PostedMessage> result = session.messagesOfKind(INSTALLMESSAGE_ERROR);
        for (const PostedMessage& m : session.messagesOfKind(INSTALLMESSAGE_WARNING)) result.push_back(m);
        return result;
    }

    std::optional<NetshStandin> netsh_;
    std::unique_ptr<TestService> service_;
};

// Gives the two message numbers the firewall actions post distinct texts, so a posted message's
// text shows which number was used.
PackageContent FirewallPackage() {
    PackageContent content;
    content.errors[25012] = "rule not changed";
    content.errors[25013] = "netsh not run";
    return content;
}

}  // namespace

// No firewall service runs in this test, so both actions return 0 without running netsh or posting
// anything, and each logs the skip once, hence the count of 2.
TEST_F(Firewall, ServiceStoppedRunsNoNetsh) {
    PackageSession session(FirewallPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Port, protocol and rule name are separated by ';'.
    session.setCustomActionData("8443;TCP;Rule");

    EXPECT_EQ(session.run(OVOpenFirewall), 0u);
    EXPECT_EQ(session.run(OVCloseFirewall), 0u);

    EXPECT_TRUE(netshRuns().empty());
    EXPECT_TRUE(posted(session).empty());
    const auto lines = session.logMessages();
    EXPECT_THAT(lines, Contains("--- CA exec: ConfigFirewall"));
    EXPECT_THAT(lines, Contains("going to open firewall"));
    EXPECT_THAT(lines, Contains("going to close firewall"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Firewall configuration skipped because the Windows Firewall service is not running."),
              2);
}

// Each case runs one action, and the recorded runs must equal the case list in order, one run per
// action. A missing protocol ("8443", "8443;;") becomes TCP and a missing name becomes the
// package's default name. Closing passes the protocol text as given (udp stays lower case) and
// ignores the name, using name=all.
TEST_F(Firewall, RulesOnNewerWindows) {
    runFirewallService("MpsSvc");
    PackageSession session(FirewallPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();

    struct Case {
        bool open;
        const char* data;
        const char* arguments;
    };
    const Case cases[] = {
        {true, "8443", "advfirewall firewall add rule protocol=TCP localport=\"8443\" name=\"Olvane Fleetward Ports\" "
                       "dir=in action=allow"},
        {true, "8443;;", "advfirewall firewall add rule protocol=TCP localport=\"8443\" name=\"Olvane Fleetward "
                         "Ports\" dir=in action=allow"},
        {true, "9090;UDP;Fleetward web", "advfirewall firewall add rule protocol=UDP localport=\"9090\" "
                                         "name=\"Fleetward web\" dir=in action=allow"},
        {false, "8443", "advfirewall firewall delete rule protocol=TCP localport=\"8443\" name=all "},
        {false, "9090;udp;ignored", "advfirewall firewall delete rule protocol=udp localport=\"9090\" name=all "},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        session.setCustomActionData(c.data);
        EXPECT_EQ(session.run(c.open ? OVOpenFirewall : OVCloseFirewall), 0u) << c.data;
        expected.push_back(c.arguments);
    }
    EXPECT_EQ(netshRuns(), expected);
    EXPECT_TRUE(posted(session).empty());

    const auto lines = session.logMessages();
    // Contains asks for at least one such line; the first, second and fourth cases all lack a
    // protocol.
    EXPECT_THAT(lines, Contains("ERROR: The CustomActionData property did not pass port type, defaulting to TCP"));
    // The rule name matters only when opening.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ERROR: The CustomActionData property did not pass the firewallexception description for "
                         "the port."),
              2);
    // The expected launch line is kCommand followed directly by the first case's arguments, with
    // nothing added between them.
    EXPECT_THAT(lines,
                Contains(std::string("Attempting to launch [") + NetshStandin::kCommand + cases[0].arguments + "]"));
}

// Every case runs once opening and once closing. Opening returns 1603 and closing returns 0. Each
// run posts exactly one message, and its field 1 holds the case's message number.
TEST_F(Firewall, FailuresAreErrorsWhenOpeningAndWarningsWhenClosing) {
    runFirewallService("SharedAccess");  // the older service counts as well
    PackageSession session(FirewallPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();

    struct Case {
        const char* data;
        unsigned netshExit;
        bool removeNetsh;
        int message;
        const char* logged;  // with %s for "open"/"close"
        bool netshRuns;
    };
    const Case cases[] = {
        {"8443;TCP;Rule", 1, false, 25012, "ERROR: Failed to %s Windows firewall for TCP port 8443.", true},
        {"8443;TCP;Rule", 0, true, 25013, "ERROR: Failed to configure Windows firewall. Unable to run 'netsh' utility.",
         false},
        {";TCP;Rule", 0, false, 25012, "ERROR: The CustomActionData property did not pass port value.", false},
        {"", 0, false, 25012, "ERROR: The CustomActionData property did not pass port value.", false},
        // Values that would change netsh's command line are refused.
        {"8443\" name=\"all;TCP;Rule", 0, false, 25012, nullptr, false},
        {"8443\\;TCP;Rule", 0, false, 25012, nullptr, false},
        {"8443;TCP localport=1-65535;Rule", 0, false, 25012, nullptr, false},
    };
    // The open pass runs all cases before the close pass, so netsh's exit code and data carry over
    // only from the previous case, and each case sets both again.
    for (const bool open : {true, false}) {
        for (const Case& c : cases) {
            const std::string label = std::string(open ? "open " : "close ") + c.data;
            // Only the "unable to run" case takes netsh away, and it is put back at the end of the
            // iteration so later cases can run it.
            if (c.removeNetsh) netsh_->setPresent(false);
            setNetshExit(c.netshExit);
            session.setCustomActionData(c.data);
            // Messages are cleared for each case, so posted() holds only this run's message; runs
            // are counted as a difference because the recorder's list keeps growing.
            session.clearMessages();
            const size_t runsBefore = netshRuns().size();

            EXPECT_EQ(session.run(open ? OVOpenFirewall : OVCloseFirewall), open ? 1603u : 0u) << label;

            // Only the nonzero-exit case reaches netsh. An empty port, a refused value and a
            // missing netsh all stop before a run is recorded.
            EXPECT_EQ(netshRuns().size(), runsBefore + (c.netshRuns ? 1 : 0)) << label;
            const auto messages = posted(session);
            ASSERT_EQ(messages.size(), 1u) << label;
            // The type value differs between the opening and the closing run of the same case.
            EXPECT_EQ(messages[0].type, open ? 0x01000030u : 0x02000030u) << label;
            EXPECT_THAT(messages[0].text, HasSubstr(c.message == 25012 ? "rule not changed" : "netsh not run")) << label;
            EXPECT_EQ(messages[0].fields.at(1), std::to_string(c.message)) << label;
            // Refused values have no fixed log line, so only the posted message is checked for
            // them.
            if (c.logged != nullptr) {
                char line[256];
                // The single %s is filled with the action, e.g. "ERROR: Failed to open Windows
                // firewall for TCP port 8443." for the first case when opening.
                std::snprintf(line, sizeof(line), c.logged, open ? "open" : "close");
                EXPECT_THAT(session.logMessages(), Contains(line)) << label;
            }
            if (c.removeNetsh) netsh_->setPresent(true);
        }
    }
}

// The rule name goes into netsh's command line only when opening: there a
// name that could end its quotes is refused before netsh runs, with the
// rule-change message; closing does not use it.
TEST_F(Firewall, RuleNamesThatCouldEndTheirQuotesAreRefusedWhenOpening) {
    runFirewallService("MpsSvc");
    PackageSession session(FirewallPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // The first name ends its quotes with '"'; the second ends in a backslash that would escape
    // the closing quote on the command line.
    for (const char* data : {"8443;TCP;Rule\" dir=out", "8443;TCP;Rule\\"}) {
        SCOPED_TRACE(data);
        session.setCustomActionData(data);
        session.clearMessages();
        const size_t runsBefore = netshRuns().size();

        EXPECT_EQ(session.run(OVOpenFirewall), 1603u);
        EXPECT_EQ(netshRuns().size(), runsBefore);
        const auto messages = posted(session);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].fields.at(1), "25012");

        // Closing with the same data returns 0 and runs netsh once, because its command uses
        // name=all and never the rule name.
        EXPECT_EQ(session.run(OVCloseFirewall), 0u);
        ASSERT_EQ(netshRuns().size(), runsBefore + 1);
        EXPECT_EQ(netshRuns().back(), "advfirewall firewall delete rule protocol=TCP localport=\"8443\" name=all ");
    }
}

// Classes 1 and 7 give the "firewall set/delete portopening" template and classes 8 and 9 give the
// "advfirewall" one; the delete rule keeps a trailing space after name=all.
TEST(FirewallCommands, TemplateFollowsTheWindowsClass) {
    struct Case {
        bool open;
        int osClass;
        const char* arguments;
    };
    const Case cases[] = {
        {true, 7, "firewall set portopening protocol=TCP port=\"8443\" name=\"Rule\" scope=ALL"},
        {false, 7, "firewall delete portopening protocol=TCP port=\"8443\""},
        {true, 1, "firewall set portopening protocol=TCP port=\"8443\" name=\"Rule\" scope=ALL"},
        {true, 8, "advfirewall firewall add rule protocol=TCP localport=\"8443\" name=\"Rule\" dir=in action=allow"},
        {false, 8, "advfirewall firewall delete rule protocol=TCP localport=\"8443\" name=all "},
        {true, 9, "advfirewall firewall add rule protocol=TCP localport=\"8443\" name=\"Rule\" dir=in action=allow"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirewallArguments(c.open, c.osClass, "TCP", "8443", "Rule"), c.arguments) << c.osClass;
}

// The Windows version a process sees is fixed when it starts: each case runs
// this program again with Wine told to report that version for it, and that
// child opens the firewall (FirewallChild below).
TEST_F(Firewall, OpenOnOtherWindowsVersions) {
    runFirewallService("MpsSvc");
    // Wine's AppDefaults key is named after the executable's file name, so the directory part of
    // the module path is cut off.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string exe = self;
    exe = exe.substr(exe.find_last_of('\\') + 1);
    const std::string appKey = "Software\\Wine\\AppDefaults\\" + exe;

    struct Case {
        const char* version;
        int osClass;
        const char* arguments;
    };
    const Case cases[] = {
        {"winxp64", 7, "firewall set portopening protocol=TCP port=\"8443\" name=\"Olvane Fleetward Ports\" scope=ALL"},
        {"win2k", 5, "firewall set portopening protocol=TCP port=\"8443\" name=\"Olvane Fleetward Ports\" scope=ALL"},
        {"vista", 8, "advfirewall firewall add rule protocol=TCP localport=\"8443\" name=\"Olvane Fleetward Ports\" "
                     "dir=in action=allow"},
        {"nt40", 4, "firewall set portopening protocol=TCP port=\"8443\" name=\"Olvane Fleetward Ports\" scope=ALL"},
    };
    for (const Case& c : cases) {
        // The value size counts the terminating null, as REG_SZ data needs.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, appKey.c_str(), "Version", REG_SZ, c.version,
                                  static_cast<DWORD>(strlen(c.version) + 1)),
                  0);
        // The child runs only the FirewallChild tests and reads the expected OS class from
        // KDR_CHILD_OS_CLASS; a gtest run exits with 0 only if its tests pass.
        const ProcessResult child = RunProgram(self, {"--gtest_filter=FirewallChild.*"},
                                               {{"KDR_CHILD_OS_CLASS", std::to_string(c.osClass)}});
        EXPECT_EQ(child.exitCode, 0u) << c.version;
    }
    // The per-program key is removed after the loop, so later runs of this executable see the
    // default version again.
    RegDeleteTreeA(HKEY_CURRENT_USER, appKey.c_str());

    // The children's netsh runs land in this fixture's recorder, one per case in case order. nt40
    // (4), win2k (5) and winxp64 (7) all use the portopening template, and vista (8) uses
    // advfirewall.
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.arguments);
    EXPECT_EQ(netshRuns(), expected);
}

TEST(FirewallChild, OpenWithOnlyAPort) {
    const char* expected = std::getenv("KDR_CHILD_OS_CLASS");
    // Without the variable this test was not started by the parent and has no class to check
    // against.
    if (expected == nullptr) GTEST_SKIP() << "runs as a child of Firewall.OpenOnOtherWindowsVersions";
    const int osClass = std::atoi(expected);
    PackageSession session(FirewallPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setCustomActionData("8443");

    EXPECT_EQ(Util_GetOSVersion(), osClass);
    EXPECT_EQ(session.run(OVOpenFirewall), 0u);
    // Class 9 is the path for a version that cannot be classified, which logs the major version it
    // saw; none of the parent's cases passes 9.
    if (osClass == 9) {
        EXPECT_THAT(session.logMessages(), Contains(HasSubstr("NT OS Type is unknown: Major: ")));
    }
}
