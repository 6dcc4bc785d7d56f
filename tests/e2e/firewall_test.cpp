// The firewall rule of the demo package through msiexec: the system's
// netsh.exe is replaced by the stand-in that records its command lines, and a
// test service under the name of the firewall service makes the firewall look
// running (this Wine has none).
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

constexpr const char kOpenRule[] =
    "advfirewall firewall add rule protocol=TCP localport=\"9091\" name=\"Olvane Fleetward Ports\" dir=in "
    "action=allow";
constexpr const char kCloseRule[] = "advfirewall firewall delete rule protocol=TCP localport=\"9091\" name=all ";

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
    }

    void TearDown() override {
        UninstallPackage(PackagePath(), {}, work_ + "\\teardown-x.log");
        netsh_.reset();
    }

    // netsh's arguments, one entry per run since the last call.
    std::vector<std::string> takeNetshRuns() { return netsh_->takeRuns(); }

    LogSandbox sandbox_;
    TestService firewall_{"MpsSvc", {}};
    std::string work_;
    std::optional<NetshStandin> netsh_;
};

// The rule of the product's SOAP port: an install clears it and adds it, a
// removal clears it.
TEST_F(DemoPackageFirewall, InstallOpensTheSoapPortAndRemovalClosesIt) {
    const MsiexecRun install = InstallPackage(PackagePath(), {}, work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    EXPECT_EQ(install.returnValue("OVCloseFirewall"), 1);
    EXPECT_EQ(install.returnValue("OVOpenFirewall"), 1);
    EXPECT_THAT(takeNetshRuns(), ElementsAre(kCloseRule, kOpenRule));

    const MsiexecRun remove = UninstallPackage(PackagePath(), {}, work_ + "\\remove.log");
    ASSERT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVCloseFirewall"), 1);
    EXPECT_FALSE(remove.ran("OVOpenFirewall"));
    EXPECT_THAT(takeNetshRuns(), ElementsAre(kCloseRule));
}

// netsh refusing the change fails the install (opening) but not the removal
// (closing only warns).
TEST_F(DemoPackageFirewall, ARefusedRuleFailsTheInstallButNotTheRemoval) {
    netsh_->setExit(1);
    const MsiexecRun install = InstallPackage(PackagePath(), {}, work_ + "\\install.log");
    EXPECT_EQ(install.exitCode, 1603u) << install.log;
    EXPECT_NE(install.returnValue("OVOpenFirewall"), 1);
    EXPECT_THAT(install.log, HasSubstr("The firewall rules of the product could not be changed."));
    EXPECT_THAT(sandbox_.messages(),
                testing::Contains("ERROR: Failed to open Windows firewall for TCP port 9091."));

    netsh_->setExit(0);
    ASSERT_EQ(InstallPackage(PackagePath(), {}, work_ + "\\install-2.log").exitCode, 0u);
    takeNetshRuns();
    netsh_->setExit(1);
    const MsiexecRun remove = UninstallPackage(PackagePath(), {}, work_ + "\\remove.log");
    EXPECT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVCloseFirewall"), 1);
    EXPECT_THAT(takeNetshRuns(), ElementsAre(kCloseRule));
    EXPECT_THAT(sandbox_.messages(),
                testing::Contains("ERROR: Failed to close Windows firewall for TCP port 9091."));
}

}  // namespace
