// The installation-environment actions through a real installation: the demo
// package installed and removed with msiexec, the C runtime redistributables
// in a setup folder given as SETUPEXEDIR (the C runtimes not installed) and
// the system's ODBC administrator played by the recording stand-in.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "harness/text_lines.h"
#include "setup/setup_fixtures.h"
#include "setup/upgrade.h"
#include "util/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

std::string PackagePath() { return ToWindowsPath(KDR_E2E_PACKAGE); }

constexpr const char kDemoProductCode[] = "{8e3c1f52-6a4d-4b7e-9c21-5d0f3a6b7e84}";
constexpr const char kOdbcAdministrator[] = "C:\\windows\\system32\\odbcad32.exe";

std::string MediaKey() {
    return "SOFTWARE\\Classes\\Installer\\Products\\" + PackProductCode(kDemoProductCode) + "\\SourceList\\Media";
}

class EnvironmentDemoPackage : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        product_ = work_ + "\\product\\";
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");
        setupDir_ = work_ + "\\setup";
        for (const char* installer : {"redist\\vcredist\\2013\\vcredist_x64.exe", "redist\\vcredist\\2008\\vcredist_x86.exe"}) {
            const std::string path = setupDir_ + "\\" + installer;
            Util_CreateDirectory(path.substr(0, path.find_last_of('\\') + 1));
            ASSERT_TRUE(CopyFileA(StandinPath("setupstandin").c_str(), path.c_str(), FALSE)) << path;
        }
        administrator_ = std::make_unique<OdbcAdministratorStandin>(kOdbcAdministrator, StandinPath("setupstandin"));
        ASSERT_TRUE(administrator_->ok()) << GetLastError();
        record_ = work_ + "\\runs.txt";
        SetEnvironmentVariableA("KDR_SETUP_RECORD", record_.c_str());
    }
    void TearDown() override {
        UninstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\teardown-x.log");
        administrator_.reset();
        for (const char* name : {"KDR_SETUP_RECORD", "KDR_SETUP_EXIT_vcredist_x86"}) SetEnvironmentVariableA(name, nullptr);
    }

    std::vector<std::string> properties() const {
        return {"OVFW_DIR=" + product_, "SETUPEXEDIR=" + setupDir_};
    }
    // The programs the stand-in played, with how they were shown and their command lines.
    std::vector<std::string> started() const {
        std::vector<std::string> found;
        for (const std::string& line : CompleteLines(ReadFile(record_)))
            if (line.compare(0, 6, "start|") == 0) found.push_back(line.substr(6));
        return found;
    }

    // Neither C runtime is installed: the redistributables run.
    ProductRegistration vc12Absent_{kVc12Code, false};
    ProductRegistration vc9Absent_{kVc9Code, false};
    std::unique_ptr<OdbcAdministratorStandin> administrator_;
    LogSandbox sandbox_;
    std::string work_, product_, setupDir_, record_;
};

TEST_F(EnvironmentDemoPackage, InstallRunsEveryEnvironmentActionAndUninstallRemovesItsRecords) {
    // The 9.0 runtime asks for a reboot: the install ends with 3010.
    SetEnvironmentVariableA("KDR_SETUP_EXIT_vcredist_x86", "3010");
    const MsiexecRun install = InstallPackage(PackagePath(), properties(), work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 3010u) << install.log;
    for (const char* action :
         {"OVModifyReinstallMode", "OVSyncTempFolder", "OVDetectFWProductsInstalled", "OVHandleISOUpgrade",
          "OVSetOFWInstallDir", "OVSetCSCInstallDir", "OVWriteWindowCaption", "OVCheckINSTALLDIR", "OVCheckDataDir",
          "OVStartOdbcAdministrator", "OVShowWarningMessageIfDotNetInstalled", "OVCheckDotNET",
          "OVInstallMSVCRTRedist", "OVHideCancelButton", "OVRemoveWindowCaption"})
        EXPECT_EQ(install.returnValue(action), 1) << action;

    const std::string x64 = setupDir_ + "\\redist\\vcredist\\2013\\vcredist_x64.exe";
    const std::string x86 = setupDir_ + "\\redist\\vcredist\\2008\\vcredist_x86.exe";
    EXPECT_THAT(started(), ElementsAre(std::string(kOdbcAdministrator) + "|shown|\"" + kOdbcAdministrator + "\" ",
                                       x64 + "|hidden|\"" + x64 + "\" /Q", x86 + "|hidden|\"" + x86 + "\" /Q"));

    // The package lies in the folder "e2e" of its medium (recorded after the
    // installer published the product's source list).
    EXPECT_EQ(RawRegSz(HKEY_LOCAL_MACHINE, MediaKey(), "MediaPackage", KEY_WOW64_64KEY), StoredText("\\e2e\\"));
    // The caption was saved for the run and removed at its end.
    EXPECT_EQ(RawRegSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Olvane, Inc.", "Wnd", KEY_WOW64_32KEY), std::nullopt);
    const std::vector<std::string> log = sandbox_.messages();
    EXPECT_THAT(log, Contains("INFO: FW products are not installed on this machine"));
    EXPECT_THAT(log, Contains("Saving installer window caption"));
    EXPECT_THAT(log, Contains("Util_GetTempPath: " + sandbox_.dir() + "\\"));
    EXPECT_THAT(log, Contains("Setting property DataDirOK = 1"));

    const MsiexecRun remove = UninstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\remove.log");
    ASSERT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(RawRegSz(HKEY_LOCAL_MACHINE, MediaKey(), "MediaPackage", KEY_WOW64_64KEY), std::nullopt);
    EXPECT_EQ(started().size(), 3u);  // nothing runs on removal
}

// Without .NET Framework 4.7 the install stops before anything is installed,
// as cancelled by the user (1602).
TEST_F(EnvironmentDemoPackage, MissingDotNetEndsTheInstallAsCancelled) {
    DotNetValues saved;
    DotNetValues::Write("Release", 460804);
    const MsiexecRun install = InstallPackage(PackagePath(), properties(), work_ + "\\install.log");
    EXPECT_EQ(install.exitCode, 1602u) << install.log;
    EXPECT_TRUE(install.ran("OVCheckDotNET"));
    EXPECT_NE(install.returnValue("OVCheckDotNET"), 1);  // 2 on Windows; this msiexec writes 0
    EXPECT_FALSE(install.ran("OVInstallMSVCRTRedist"));
    EXPECT_THAT(install.log, HasSubstr(".NET Framework 4.7 or later is required."));
    EXPECT_EQ(GetFileAttributesA((product_ + "readme.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
