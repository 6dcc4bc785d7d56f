// The firewall rule of the demo package through msiexec: the system's
// netsh.exe is replaced by the stand-in that records its command lines, and a
// test service under the name of the firewall service makes the firewall look
// running (this Wine has none). The SOAP port is one the system hands out
// when the test runs, given on the command line of every run.
#include "harness/free_port.h"
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/netsh.h"
#include "harness/paths.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

std::string PackagePath() { return ToWindowsPath(KDR_E2E_PACKAGE); }

class DemoPackageFirewall : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");
        netsh_.emplace(work_ + "\\netsh.txt");
        ASSERT_TRUE(netsh_->installed()) << netsh_->error();
        ASSERT_TRUE(firewall_.installed()) << firewall_.createError();
        ASSERT_TRUE(firewall_.start());
        ASSERT_TRUE(firewall_.waitFor(SERVICE_RUNNING));
        const std::vector<std::string> ports = FreeTcpPorts(1);
        ASSERT_EQ(ports.size(), 1u);
        port_ = ports[0];
        openRule_ = "advfirewall firewall add rule protocol=TCP localport=\"" + port_ +
                    "\" name=\"Olvane Fleetward Ports\" dir=in action=allow";
        closeRule_ = "advfirewall firewall delete rule protocol=TCP localport=\"" + port_ + "\" name=all ";
    }

    MsiexecRun installWithPort(const std::string& log) {
        return InstallPackage(PackagePath(), {"SOAP_PORT=" + port_}, work_ + "\\" + log);
    }
    MsiexecRun removeWithPort(const std::string& log) {
        return UninstallPackage(PackagePath(), {"SOAP_PORT=" + port_}, work_ + "\\" + log);
    }

    void TearDown() override {
        removeWithPort("teardown-x.log");
        netsh_.reset();
    }

    // netsh's arguments, one entry per run since the last call.
    std::vector<std::string> takeNetshRuns() { return netsh_->takeRuns(); }

    LogSandbox sandbox_;
    TestService firewall_{"MpsSvc", {}};
    std::string work_;
    std::optional<NetshStandin> netsh_;
    std::string port_, openRule_, closeRule_;
};

// The rule of the product's SOAP port: an install clears it and adds it, a
// removal clears it.
TEST_F(DemoPackageFirewall, InstallOpensTheSoapPortAndRemovalClosesIt) {
    const MsiexecRun install = installWithPort("install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    EXPECT_EQ(install.returnValue("OVCloseFirewall"), 1);
    EXPECT_EQ(install.returnValue("OVOpenFirewall"), 1);
    EXPECT_THAT(takeNetshRuns(), ElementsAre(closeRule_, openRule_));

    const MsiexecRun remove = removeWithPort("remove.log");
    ASSERT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVCloseFirewall"), 1);
    EXPECT_FALSE(remove.ran("OVOpenFirewall"));
    EXPECT_THAT(takeNetshRuns(), ElementsAre(closeRule_));
}

// netsh refusing the change fails the install (opening) but not the removal
// (closing only warns).
TEST_F(DemoPackageFirewall, ARefusedRuleFailsTheInstallButNotTheRemoval) {
    netsh_->setExit(1);
    const MsiexecRun install = installWithPort("install.log");
    EXPECT_EQ(install.exitCode, 1603u) << install.log;
    EXPECT_NE(install.returnValue("OVOpenFirewall"), 1);
    EXPECT_THAT(install.log, HasSubstr("The firewall rules of the product could not be changed."));
    EXPECT_THAT(sandbox_.messages(),
                testing::Contains("ERROR: Failed to open Windows firewall for TCP port " + port_ + "."));

    netsh_->setExit(0);
    ASSERT_EQ(installWithPort("install-2.log").exitCode, 0u);
    takeNetshRuns();
    netsh_->setExit(1);
    const MsiexecRun remove = removeWithPort("remove.log");
    EXPECT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVCloseFirewall"), 1);
    EXPECT_THAT(takeNetshRuns(), ElementsAre(closeRule_));
    EXPECT_THAT(sandbox_.messages(),
                testing::Contains("ERROR: Failed to close Windows firewall for TCP port " + port_ + "."));
}

}  // namespace
