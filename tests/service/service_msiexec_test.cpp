// The service and port actions in the demo package, run by the real msiexec:
// OVControlService starts the service that KDR_CONTROL_SERVICE names on
// install and stops it on removal, OVServiceConfigRestart sets restart
// actions, OVStopOFWService finds no agent, OVValidatePortSettings checks the
// ports.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string DemoPackage() { return ToWindowsPath(KDR_DEMO_PACKAGE); }

}  // namespace

TEST(DemoPackageServices, InstallStartsAndRemovalStopsTheNamedService) {
    TestService service("kdrTestDemo", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    LogSandbox sandbox;
    const std::string work = FreshTestDir("-work");
    UninstallPackage(DemoPackage(), {}, work + "\\leftover.log");

    const MsiexecRun install =
        InstallPackage(DemoPackage(),
                       {"KDR_CONTROL_SERVICE=kdrTestDemo;1", "SSL_PORT=18444"},
                       work + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    for (const char* action : {"OVValidatePortSettings", "OVStopOFWService", "OVControlService",
                               "OVServiceConfigRestart"})
        EXPECT_EQ(install.returnValue(action), 1) << action;
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));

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
    // SOAP and web port come from the product's defaults; the SSL port from the command line.
    EXPECT_THAT(lines, Contains("--- CA exec: OVValidatePortSettings"));
    EXPECT_THAT(lines, Contains("port 18444 is OK!"));
    EXPECT_THAT(lines, Contains("Srvc_IsService::done Service does NOT EXIST"));
}
