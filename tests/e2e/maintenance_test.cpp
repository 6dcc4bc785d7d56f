// The maintenance actions through a real installation: the demo package is
// installed and removed with msiexec, which loads kdrInstUtil.dll into its
// custom-action server the way a customer's installation does.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "harness/process.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace kdrtest;

namespace {

const char kProductKey[] = "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward";
const char kUserKey[] = "Olvane, Inc.\\OFW";

std::string PackagePath() { return ToWindowsPath(KDR_E2E_PACKAGE); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeDir(const std::string& path) { ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path; }

// NEED_REBOOT as other components of the product record it: a DWORD in the 32-bit view.
void SetNeedReboot(std::optional<DWORD> value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == 0) {
        RegDeleteValueA(key, "NEED_REBOOT");
        RegCloseKey(key);
    }
    if (!value) return;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                              &key, nullptr),
              0);
    ASSERT_EQ(RegSetValueExA(key, "NEED_REBOOT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD)),
              0);
    RegCloseKey(key);
}

bool NeedRebootPresent() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != 0) return false;
    const bool present = RegQueryValueExA(key, "NEED_REBOOT", nullptr, nullptr, nullptr, nullptr) == 0;
    RegCloseKey(key);
    return present;
}

bool UserKeyExists() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kUserKey, 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
}

// A key that may be read and re-secured, but not opened for what resetting
// security needs (delete and take-ownership rights): owned by SYSTEM, with one
// protected entry for everyone.
void LockKey(const std::string& key) {
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr), 0);
    RegCloseKey(handle);
    BYTE everyone[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(everyone);
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
    size = sizeof(system);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    alignas(DWORD) BYTE buffer[256];
    PACL acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof(buffer), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | WRITE_DAC, everyone));
    std::string name = "MACHINE\\" + key;
    ASSERT_EQ(SetNamedSecurityInfoA(name.data(), SE_REGISTRY_KEY,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    system, nullptr, acl, nullptr),
              0u);
}

void UnlockAndDeleteKey(const std::string& key) {
    std::string name = "MACHINE\\" + key;
    // A null list grants everyone everything.
    EXPECT_EQ(SetNamedSecurityInfoA(name.data(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr),
              0u);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()), 0);
}

std::vector<std::string> Exports() {
    std::istringstream def(ReadFile(SourceDir() + "\\kdrInstUtil.def"));
    std::vector<std::string> names;
    bool inside = false;
    for (std::string line; std::getline(def, line);) {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name[0] == ';') continue;
        if (name == "EXPORTS") {
            inside = true;
        } else if (inside) {
            names.push_back(name.substr(0, name.find_first_of("=@")));
        }
    }
    return names;
}

// The install-log lines that show an export ran: its "--- CA exec" line,
// except for the exports whose frame carries another name or that write none.
std::vector<std::string> LinesShowingItRan(const std::string& exportName) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kOtherLines = {
        {"OVCheckReboot", {}},
        {"OVHideCancelButton", {}},
        // Runs its two redistributable routines, each in its own frame.
        {"OVInstallMSVCRTRedist", {"--- CA exec: OVInstallMSVCRT120Redist", "--- CA exec: OVInstallMSVCRT90Redist"}},
        // Both run the frame of the firewall routine; the direction tells them apart.
        {"OVOpenFirewall", {"--- CA exec: ConfigFirewall", "going to open firewall"}},
        {"OVCloseFirewall", {"--- CA exec: ConfigFirewall", "going to close firewall"}},
        // XML configuration: a rollback action runs only when the install fails (tests/xml).
        {"OVRollbackJettyUpdateConfig", {}},
    };
    for (const auto& [name, lines] : kOtherLines)
        if (name == exportName) return lines;
    return {"--- CA exec: " + exportName};
}

// Exports for the removal only: unregistering from the management server (in
// a repair it would drop the registration only a first install makes).
bool RunsOnRemovalOnly(const std::string& exportName) { return exportName == "OVUnregisterExtension"; }

// Exports a plain install leaves alone: the SQL Express actions run only with
// server type "Bundled" (tests/e2e/msde_msiexec_test.cpp runs each of them),
// and those for the removal only.
bool RunsOnPlainInstall(const std::string& exportName) {
    static const std::vector<std::string> kBundledOnly = {"OVCheckMsde",  "OVCheckFWDbInstance", "OVInstallMsde",
                                                          "OVUpgradeMsde", "OVStartMsde",        "OVCreateDb",
                                                          "OVCreateMsdeDsn", "OVRemoveDsn"};
    return std::find(kBundledOnly.begin(), kBundledOnly.end(), exportName) == kBundledOnly.end() &&
           !RunsOnRemovalOnly(exportName);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every test installs the demo package into the test prefix and removes it
// again. The install log of the custom actions lands in the sandbox.
class DemoPackage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Exists(PackagePath())) << PackagePath();
        work_ = FreshTestDir("-work");
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");  // a run that died half-way
        SetNeedReboot(std::nullopt);
    }

    void TearDown() override {
        // Also after a failed install: a failure after InstallFinalize leaves the product installed.
        UninstallPackage(PackagePath(), {}, work_ + "\\teardown-x.log");
        SetNeedReboot(std::nullopt);
    }

    MsiexecRun install(const std::vector<std::string>& properties = {}) {
        return InstallPackage(PackagePath(), properties, work_ + "\\install-" + std::to_string(++runs_) + ".log");
    }

    MsiexecRun uninstall(const std::vector<std::string>& properties = {}) {
        return UninstallPackage(PackagePath(), properties, work_ + "\\remove-" + std::to_string(++runs_) + ".log");
    }

    LogSandbox sandbox_;
    std::string work_;
    int runs_ = 0;
};

TEST_F(DemoPackage, InstallRunsEveryExportAndUninstallRemovesTheProduct) {
    const std::vector<std::string> exports = Exports();
    const MsiexecRun installRun = install();
    ASSERT_EQ(installRun.exitCode, 0u) << installRun.log;
    for (const std::string& name : exports) {
        if (RunsOnPlainInstall(name))
            EXPECT_EQ(installRun.returnValue(name), 1) << name;
        else
            EXPECT_FALSE(installRun.ran(name)) << name;
    }

    const std::vector<std::string> log = sandbox_.messages();
    for (const std::string& name : exports) {
        if (!RunsOnPlainInstall(name)) continue;
        for (const std::string& line : LinesShowingItRan(name))
            EXPECT_TRUE(Contains(log, line)) << name << ": " << line << "\n" << sandbox_.rawLog();
    }

    const MsiexecRun removeRun = uninstall();
    EXPECT_EQ(removeRun.exitCode, 0u) << removeRun.log;
    EXPECT_EQ(removeRun.returnValue("OVCleanupInstall"), 1);
    for (const std::string& name : exports) {
        if (RunsOnRemovalOnly(name)) {
            EXPECT_EQ(removeRun.returnValue(name), 1) << name;
        }
    }
}

// OVResetRegSecurity is the one maintenance action that fails an install:
// with the product key's security out of reach it posts 25030 and returns
// 1602, which msiexec passes on.
TEST_F(DemoPackage, ResetRegSecurityFailureFailsTheInstall) {
    const std::string companyKey = "SOFTWARE\\Olvane, Inc.";
    const std::string blocker = companyKey + "~tmp";  // the key the reset reads the default list from
    HKEY handle;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, companyKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                              &disposition),
              0);
    RegCloseKey(handle);
    struct Restore {
        std::string blocker, created;
        ~Restore() {
            UnlockAndDeleteKey(blocker);
            if (!created.empty()) RegDeleteTreeA(HKEY_LOCAL_MACHINE, created.c_str());
        }
    } restore{blocker, disposition == REG_CREATED_NEW_KEY ? companyKey : std::string()};
    LockKey(blocker);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, blocker.c_str(), 0, STANDARD_RIGHTS_REQUIRED, &handle) == 0) {
        RegCloseKey(handle);
        GTEST_SKIP() << "this registry does not enforce key security";
    }

    const MsiexecRun run = install();
    EXPECT_EQ(run.exitCode, 1602u) << run.log;
    EXPECT_NE(run.returnValue("OVResetRegSecurity"), 1);
    EXPECT_FALSE(run.ran("OVCheckReboot"));
    EXPECT_NE(run.log.find("Resetting the registry security of the product failed."), std::string::npos) << run.log;
    EXPECT_TRUE(Contains(sandbox_.messages(), "ERROR: Failed to set default ACL on HKLM\\" + companyKey))
        << sandbox_.rawLog();
}

// The reboot record turns into msiexec's 3010; NEED_REBOOT = 1 is consumed,
// any other stored value is left alone, and the marker file counts only when
// there is no value.
TEST_F(DemoPackage, CheckRebootTurnsTheRecordIntoARebootAtTheEnd) {
    struct Case {
        const char* name;
        std::optional<DWORD> needReboot;
        bool marker;
        DWORD exitCode;
        bool valueLeft;
        const char* logLine;
    };
    const Case cases[] = {
        {"value 1", 1, false, 3010, false, "Reboot required"},
        {"value 0 beats the marker", 0, true, 0, true, "Reboot not required"},
        {"no record", std::nullopt, false, 0, false, "Reboot not required"},
        {"marker only", std::nullopt, true, 3010, false, "Reboot required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNeedReboot(c.needReboot);
        const std::string marker = sandbox_.dir() + "\\ovreboot.tmp";
        if (c.marker) WriteFile(marker, "");
        else DeleteFileA(marker.c_str());
        DeleteFileA(sandbox_.logPath().c_str());

        const MsiexecRun run = install();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
        EXPECT_EQ(run.returnValue("OVCheckReboot"), 1);
        EXPECT_EQ(NeedRebootPresent(), c.valueLeft);
        EXPECT_TRUE(Contains(sandbox_.messages(), c.logLine)) << sandbox_.rawLog();
        if (c.marker) {
            EXPECT_TRUE(Exists(marker));  // the marker belongs to whoever wrote it
        }

        SetNeedReboot(std::nullopt);
        DeleteFileA(marker.c_str());
        const MsiexecRun removeRun = uninstall();
        EXPECT_EQ(removeRun.exitCode, 0u) << removeRun.log;
    }
}

// Only the listed programs that run from the product directory are ended.
TEST_F(DemoPackage, TerminateProcessesEndsListedProgramsRunningFromTheProductDirectory) {
    const std::string product = work_ + "\\product", other = work_ + "\\product-other";
    Lingerer inProduct(product, "lingerer.exe");
    Lingerer elsewhere(other, "lingerer.exe");
    ASSERT_TRUE(inProduct.program().running());
    ASSERT_TRUE(elsewhere.program().running());

    const MsiexecRun run = install({"OVFW_DIR=" + product + "\\", "OFW_TERMINATE_PROCESSES=absent.exe;;lingerer.exe"});
    EXPECT_EQ(run.exitCode, 0u) << run.log;
    EXPECT_EQ(run.returnValue("OVTerminateProcesses"), 1);
    EXPECT_EQ(inProduct.program().wait(10000), 0xFFFFFFFFu);  // TerminateProcess(handle, 0xFFFFFFFF)
    EXPECT_TRUE(elsewhere.program().running());
}

// Installer leftovers go at the end of the install and of the uninstall;
// everything else in those folders stays. The encryption library and
// openssl.exe left in the product directory are working ones: storing the
// database connection loads the library and the certificate generation runs
// openssl.exe during the install, before the clean-up removes them.
TEST_F(DemoPackage, CleanupRemovesLeftoversOnInstallAndOnUninstall) {
    const std::string product = work_ + "\\product", temp = work_ + "\\setup-temp";
    MakeDir(product);
    MakeDir(temp);
    auto leaveLeftovers = [&] {
        WriteFile(product + "\\keep.txt", "x");
        ASSERT_TRUE(CopyFileA(StandinPath("openssl").c_str(), (product + "\\openssl.exe").c_str(), FALSE));
        ASSERT_TRUE(CopyFileA((BuildDir() + "\\standins\\kdrEncryptInstUtil.dll").c_str(),
                              (product + "\\kdrEncryptInstUtil.dll").c_str(), FALSE));
        CreateDirectoryA((temp + "\\ofw").c_str(), nullptr);
        CreateDirectoryA((temp + "\\ofw\\sub").c_str(), nullptr);
        WriteFile(temp + "\\ofw\\sub\\configvalues.txt", "x");
        WriteFile(temp + "\\keep.txt", "x");
        // Volatile like the keys the library creates there (a volatile parent takes no other kind).
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Olvane, Inc.\\OFW\\Extra", 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        RegCloseKey(key);
    };
    auto expectCleaned = [&] {
        EXPECT_FALSE(Exists(product + "\\openssl.exe"));
        EXPECT_FALSE(Exists(product + "\\kdrEncryptInstUtil.dll"));
        EXPECT_TRUE(Exists(product + "\\keep.txt"));
        EXPECT_FALSE(Exists(temp + "\\ofw"));
        EXPECT_TRUE(Exists(temp + "\\keep.txt"));
        EXPECT_FALSE(UserKeyExists());
    };
    const std::vector<std::string> properties = {"OVFW_DIR=" + product + "\\", "TEMP_DIR=" + temp + "\\"};

    leaveLeftovers();
    const MsiexecRun installRun = install(properties);
    EXPECT_EQ(installRun.exitCode, 0u) << installRun.log;
    EXPECT_EQ(installRun.returnValue("OVWriteDbInfo"), 1);
    EXPECT_EQ(installRun.returnValue("OVCleanupInstall"), 1);
    {
        SCOPED_TRACE("install");
        expectCleaned();
    }

    leaveLeftovers();
    const MsiexecRun removeRun = uninstall(properties);
    EXPECT_EQ(removeRun.exitCode, 0u) << removeRun.log;
    {
        SCOPED_TRACE("uninstall");
        expectCleaned();
    }
}

}  // namespace
