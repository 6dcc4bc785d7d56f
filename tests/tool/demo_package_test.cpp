// The tool-driven actions in the demo package, installed and removed with the
// real msiexec: the tool stand-in travels in the package, is extracted by
// OVExtractSetupFiles and records every run into a file the test names.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Every install and uninstall in this file works on this one package, built from KDR_DEMO_PACKAGE
// by ToWindowsPath.
std::string PackagePath() { return ToWindowsPath(KDR_DEMO_PACKAGE); }

class ToolDemoPackage : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        product_ = work_ + "\\product\\";
        // Removes any copy left installed by an earlier run, so the install below starts from
        // nothing; its result is ignored and its log kept apart from the test's logs.
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");
        record_ = work_ + "\\tool.record";
        // Set before any msiexec run, so every tool run of install and removal is written to
        // record_, which runsOf reads.
        SetEnvironmentVariableA("KDR_TOOL_RECORD", record_.c_str());
    }
    void TearDown() override {
        // Uses the same OVFW_DIR as the tests, so a test that stops midway leaves no product
        // installed; the result is ignored because most tests have already removed it.
        UninstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\teardown-x.log");
        // Passing nullptr deletes each variable, so the exit override set by the failure test
        // cannot reach later tests in this process.
        for (const char* name : {"KDR_TOOL_RECORD", "KDR_TOOL_EXIT_extupdate"}) SetEnvironmentVariableA(name, nullptr);
    }

    // The runs of one operation, in order.
    std::vector<ToolRun> runsOf(const std::string& operation) const {
        // The record is read again on every call, so the result includes every run made up to that
        // moment, the removal's runs as well.
        std::vector<ToolRun> found;
        for (const ToolRun& run : ReadToolRuns(record_))
            if (run.operation() == operation) found.push_back(run);
        return found;
    }

    LogSandbox sandbox_;  // the setup's temp folder and the install log
    // product_ ends in a backslash, so the cwd checks below add one to the recorded working
    // directory before comparing.
    std::string work_, product_, record_;
};

TEST_F(ToolDemoPackage, InstallRunsEveryToolOperationAndUninstallUnregisters) {
    const std::string canary = "Canary Pw 5b2e";  // quotes: see the in-process tests
    // The user name holds a space so its quoting shows in the masked log line; OVFW_DATA_DIR is
    // what cleanupgrades later receives as --patchStore.
    const MsiexecRun install = InstallPackage(
        PackagePath(), {"OVFW_DIR=" + product_, "OVFW_DATA_DIR=" + work_ + "\\data\\", "CS_SERVER_ADMIN_USER=ad min",
         "CS_SERVER_ADMIN_PASSWORD=" + canary},
        work_ + "\\install.log");
    // ASSERT, because every later check depends on a finished install; the msiexec log is printed
    // to find the failing action.
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    for (const char* action : {"OVExtractSetupFiles", "OVCheckFWDbSchema", "OVCreateDbTables", "OVUpgradeOFWDbTables",
                               "OVRegisterExtension", "OVGenerateJreSSCKeys", "OVCleanOldUpgradeBundles"})
        EXPECT_EQ(install.returnValue(action), 1) << action;

    // TempFolder is the sandbox: the tool ran from its "ofw" folder.
    const std::string temp = sandbox_.dir() + "\\";
    const std::string tool = temp + "ofw\\";
    ASSERT_EQ(runsOf("dbcheck").size(), 1u);
    // dbcheck runs the extracted copy and gets the tool folder as -C, while dbcreate and dbupgrade
    // below get the product directory as -C.
    EXPECT_THAT(runsOf("dbcheck")[0].args, ElementsAre("-C", tool, "-L", temp, "-O", "dbcheck"));
    for (const char* operation : {"dbcreate", "dbupgrade"}) {
        ASSERT_EQ(runsOf(operation).size(), 1u) << operation;
        EXPECT_THAT(runsOf(operation)[0].args, ElementsAre("-C", product_, "-L", temp, "-O", operation));
    }
    ASSERT_EQ(runsOf("install-keystore").size(), 1u);
    EXPECT_THAT(runsOf("install-keystore")[0].args,
                ElementsAre("-C", tool, "-I", product_, "-L", temp, "-O", "install-keystore"));
    ASSERT_EQ(runsOf("cleanupgrades").size(), 1u);
    EXPECT_THAT(runsOf("cleanupgrades")[0].args,
                ElementsAre("-O", "cleanupgrades", "--patchStore", work_ + "\\data\\", "-L.", "-C."));

    // Registration: the installed copy of the tool, in the product directory,
    // with the credentials exactly as given; the password in no log.
    EXPECT_TRUE(runsOf("extdelete").empty());  // unregistering is for the removal only
    const std::vector<ToolRun> registered = runsOf("extupdate");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_THAT(registered[0].args,
                ElementsAre("-v", "localhost", "-p", "8443", "-U", "ad min", "-P", canary, "-S",
                            product_ + "extension.xml", "-C", product_, "-L", temp, "-O", "extupdate"));
    // The registration ran with the product directory as its working directory; the recorded path
    // has no trailing backslash.
    EXPECT_EQ(registered[0].cwd + "\\", product_);
    // Only the distinctive tail of the password is searched for, so a hit is found even if the
    // logged form changed the quoting around the space.
    EXPECT_THAT(sandbox_.rawLog(), Not(HasSubstr("5b2e")));
    // The logged command keeps the user in quotes and shows *** where the password goes.
    EXPECT_THAT(sandbox_.rawLog(), HasSubstr("-U \"ad min\" -P *** -S"));

    const MsiexecRun remove = UninstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\remove.log");
    ASSERT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVUnregisterExtension"), 1);
    const std::vector<ToolRun> unregistered = runsOf("extdelete");
    ASSERT_EQ(unregistered.size(), 1u);
    // extdelete carries no -U or -P: unregistering needs only the server address and the
    // directories.
    EXPECT_THAT(unregistered[0].args, ElementsAre("-v", "localhost", "-p", "8443", "-S", product_ + "extension.xml",
                                                  "-C", product_, "-L", temp, "-O", "extdelete"));
    EXPECT_EQ(unregistered[0].cwd + "\\", product_);
}

TEST_F(ToolDemoPackage, AFailedRegistrationFailsTheInstall) {
    // Only extupdate exits 105, the code the exit mapping reads as the CS service not running;
    // every other operation of the install still succeeds.
    SetEnvironmentVariableA("KDR_TOOL_EXIT_extupdate", "105");
    const MsiexecRun install = InstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\install.log");
    // The whole install must fail, not just the registration action.
    EXPECT_EQ(install.exitCode, 1603u) << install.log;
    EXPECT_NE(install.returnValue("OVRegisterExtension"), 1);
    // The text of the posted error reaches the msiexec log, while the tool's mapped line and the
    // action's verdict stay in the sandbox's log.
    EXPECT_THAT(install.log, HasSubstr("The product could not be registered with the management server."));
    const std::vector<std::string> log = sandbox_.messages();
    EXPECT_THAT(log, testing::IsSupersetOf({std::string("Error:: make sure CS service is running"),
                                            std::string("ERROR: OFW registeration with CS failed"),
                                            std::string("Posting error message 25085")}));
}

}  // namespace
