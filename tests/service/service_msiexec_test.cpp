// The service and port actions in the demo package, run by the real msiexec:
// OVControlService starts the service that KDR_CONTROL_SERVICE names on
// install and stops it on removal, OVServiceConfigRestart sets restart
// actions, OVStopOFWService finds no agent, OVValidatePortSettings checks the
// ports, which the test chooses free when it runs.
#include "harness/free_port.h"
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string DemoPackage() { return ToWindowsPath(KDR_DEMO_PACKAGE); }

// The log lines from the start of `action`'s frame up to the next frame.
std::vector<std::string> LinesOfAction(const std::vector<std::string>& lines, const std::string& action) {
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("--- CA exec: ", 0) == 0) inside = line == "--- CA exec: " + action;
        if (inside) found.push_back(line);
    }
    return found;
}

}  // namespace

TEST(DemoPackageServices, InstallStartsAndRemovalStopsTheNamedService) {
    TestService service("kdrTestDemo", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    LogSandbox sandbox;
    const std::string work = FreshTestDir("-work");
    UninstallPackage(DemoPackage(), {}, work + "\\leftover.log");

    // SOAP and SSL ports as the system hands them out, the web port from its band.
    const std::vector<std::string> ports = FreeTcpPorts(2);
    ASSERT_EQ(ports.size(), 2u);
    const std::string web = FreeTcpPortIn(9000, 9100, ports);
    if (web.empty()) GTEST_SKIP() << "no port of the web band 9000-9100 is free on this machine";
    const std::string& soap = ports[0];
    const std::string& ssl = ports[1];

    const size_t linesBefore = sandbox.messages().size();  // the removal of a leftover may log too
    const MsiexecRun install =
        InstallPackage(DemoPackage(),
                       {"KDR_CONTROL_SERVICE=kdrTestDemo;1", "SOAP_PORT=" + soap, "WEB_PORT=" + web,
                        "SSL_PORT=" + ssl},
                       work + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    for (const char* action : {"OVValidatePortSettings", "OVStopOFWService", "OVControlService",
                               "OVServiceConfigRestart"})
        EXPECT_EQ(install.returnValue(action), 1) << action;
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));
    const std::vector<std::string> installLines = sandbox.messages();
    const std::vector<std::string> check =
        LinesOfAction({installLines.begin() + static_cast<long>(linesBefore), installLines.end()},
                      "OVValidatePortSettings");

    const MsiexecRun remove = UninstallPackage(DemoPackage(), {"KDR_CONTROL_SERVICE=kdrTestDemo;0"},
                                               work + "\\remove.log");
    EXPECT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVControlService"), 1);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));

    const auto lines = sandbox.messages();
    EXPECT_THAT(lines, Contains("OVControlService service name kdrTestDemo start:1"));
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrTestDemo service STARTED Error: 0"));
    EXPECT_THAT(lines, Contains("Srvc_StopService:: kdrTestDemo service STOPPED"));
    EXPECT_THAT(lines, Contains("--- CA exec: OVServiceConfigRestart"));
    // The demo package's database check also runs; its DSN has no server
    // here, which it logs as its own connect failure.
    EXPECT_THAT(lines, Not(Contains(testing::AllOf(HasSubstr("ERROR: Failed to"),
                                                   Not(HasSubstr("ERROR: Failed to connect to DSN: "))))));
    EXPECT_THAT(lines, Contains("Srvc_IsService::done Service does NOT EXIST"));
    // The install's port check: all three ports from the command line, each
    // accepted, none the same.
    EXPECT_THAT(check, testing::IsSupersetOf({"port " + soap + " is OK!", "port " + web + " is OK!",
                                              "port " + ssl + " is OK!"}));
    EXPECT_THAT(check, Not(Contains(HasSubstr("rror"))));
    EXPECT_THAT(check, Not(Contains(HasSubstr("Invalid"))));
}
