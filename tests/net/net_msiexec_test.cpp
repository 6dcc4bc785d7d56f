// The host, proxy and management-server actions in the demo package, run by
// the real msiexec: this machine's name and addresses go into their
// properties, the proxy and the management server are checked through the
// tool stand-in that the package extracts, and no password reaches the
// install log.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string DemoPackage() { return ToWindowsPath(KDR_DEMO_PACKAGE); }

class NetDemoPackage : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        UninstallPackage(DemoPackage(), {}, work_ + "\\leftover.log");
        record_ = work_ + "\\tool.record";
        SetEnvironmentVariableA("KDR_TOOL_RECORD", record_.c_str());
    }
    void TearDown() override {
        UninstallPackage(DemoPackage(), {}, work_ + "\\teardown.log");
        SetEnvironmentVariableA("KDR_TOOL_RECORD", nullptr);
    }

    std::vector<ToolRun> runsOf(const std::string& operation) const {
        std::vector<ToolRun> found;
        for (const ToolRun& run : ReadToolRuns(record_))
            if (run.operation() == operation) found.push_back(run);
        return found;
    }

    LogSandbox sandbox_;  // the setup's temp folder and the install log
    std::string work_, record_;
};

TEST_F(NetDemoPackage, DefaultInstallRunsEveryActionSuccessfully) {
    const MsiexecRun install = InstallPackage(DemoPackage(), {}, work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    for (const char* action : {"OVSetComputerFQDN", "OVUpdateFWComboBox", "OVDetectProxySettings",
                               "OVValidateProxySettings", "OVValidateCSServerInfo", "OVSetCSServerIP"})
        EXPECT_EQ(install.returnValue(action), 1) << action;

    const std::vector<std::string> log = sandbox_.messages();
    // The machine's name as the system gives it for the physical machine; the
    // action reads the DNS host name, which has no domain part here.
    char name[260] = {};
    DWORD size = sizeof(name);
    ASSERT_TRUE(GetComputerNameExA(ComputerNamePhysicalDnsHostname, name, &size));
    EXPECT_THAT(log, Contains("Setting property COMPUTER_FQDN = " + std::string(name)));
    // No proxy in the demo: detection finds none, the check asks for the input.
    EXPECT_THAT(log, Contains("ERROR: PROXY_SERVER property does not have a value!"));
    EXPECT_THAT(log, Contains("Setting property ProxySettingsOK = "));
    EXPECT_TRUE(runsOf("proxycheck").empty());
    // The demo's server is localhost: the question takes its default, OK.
    ASSERT_EQ(runsOf("csversion").size(), 1u);
    EXPECT_THAT(log, Contains("WARNING:entered localhost as IP address for CS Server."));
    EXPECT_THAT(log, Contains("Setting property CSServerInfoOK = 1"));
    EXPECT_THAT(log, Contains("Setting property CS_SERVER_IP_LOCAL = 1"));
    // Registration kept the server it was given.
    ASSERT_EQ(runsOf("extupdate").size(), 1u);
    EXPECT_EQ(runsOf("extupdate")[0].option("-v"), "localhost");
    EXPECT_THAT(log, Contains(HasSubstr("Setting property CS_SERVER_IP = ")));
}

TEST_F(NetDemoPackage, GivenProxyAndCredentialsReachTheToolAndNoLog) {
    const std::string canary = "Demo Pw 91e0";
    const MsiexecRun install =
        InstallPackage(DemoPackage(),
                       {"PROXY_SERVER=proxy.example", "CS_SERVER_IP=192.0.2.50",
                        "CS_SERVER_ADMIN_USER=ad min", "CS_SERVER_ADMIN_PASSWORD=" + canary},
                       work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    EXPECT_FALSE(install.ran("OVDetectProxySettings"));  // a proxy was given

    const std::string temp = sandbox_.dir() + "\\";
    // The port is the product's default, which the property initialisation copies.
    const std::vector<ToolRun> proxy = runsOf("proxycheck");
    ASSERT_EQ(proxy.size(), 1u);
    EXPECT_THAT(proxy[0].args, ElementsAre("-v", "proxy.example", "-p", "8080", "-U", "", "-P", "", "-C",
                                           temp + "ofw\\", "-L", temp, "-O", "proxycheck"));
    const std::vector<ToolRun> server = runsOf("csversion");
    ASSERT_EQ(server.size(), 1u);
    EXPECT_THAT(server[0].args, ElementsAre("-v", "192.0.2.50", "-p", "8443", "-U", "ad min", "-P", canary, "-C",
                                            temp + "ofw\\", "-L", temp, "-O", "csversion"));
    const std::vector<std::string> log = sandbox_.messages();
    EXPECT_THAT(log, Contains("Setting property ProxySettingsOK = 1"));
    EXPECT_THAT(log, Contains("Setting property CSServerInfoOK = 1"));
    EXPECT_THAT(log, Contains("Setting property CS_SERVER_IP_LOCAL = "));
    EXPECT_THAT(sandbox_.rawLog(), Not(HasSubstr("91e0")));
    EXPECT_THAT(sandbox_.rawLog(), HasSubstr("-U \"ad min\" -P *********** -C"));
}

}  // namespace
