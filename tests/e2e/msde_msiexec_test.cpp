// The SQL Express actions of the demo package under msiexec, server type
// "Bundled": the setup program's stand-in on the media ("redist\SQLEXPR"
// beside the package's folder), the sqlcmd stand-in in the client tools
// folder the registry names, the test service as "MSSQL$<instance>" and the
// test setup library as the "SQL Server Native Client 11.0" driver's.
#include "db/msde.h"
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/odbc_env.h"
#include "harness/paths.h"
#include "harness/text_lines.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The instance name also appears inside the expected connection string ("\OFWE2E") and in the
// instance ID "MSSQL11.OFWE2E" that SetUp registers, so those literals must change together with
// it.
constexpr char kInstance[] = "OFWE2E";
constexpr char kDsn[] = "FleetE2E";

// Writes into the 64-bit registry view and counts the terminating null in the size, so a
// 6-character value is written as 7 bytes. Results are not checked; a failed create leaves the
// handle null.
void SetRegText(const std::string& key, const std::string& name, const std::string& value, DWORD type = REG_SZ) {
    HKEY handle = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                    &handle, nullptr);
    RegSetValueExA(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(handle);
}

// Removes the whole SQL Server tree in the 64-bit view, if the parent key opens. Runs in SetUp
// before the test's own keys are written and again in TearDown, so no instance from an earlier run
// is seen as installed.
void ClearSqlServerKeys() {
    HKEY parent = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &parent) ==
        ERROR_SUCCESS) {
        RegDeleteTreeA(parent, "Microsoft SQL Server");
        RegCloseKey(parent);
    }
}

// Looks only in the 64-bit view. TearDown clears the DSN in both views.
bool DsnInRegistry(const std::string& dsn) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\ODBC\\ODBC.INI\\" + dsn).c_str(), 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string ComputerName() {
    // The buffer is zeroed, so a failed call yields an empty name instead of garbage. The size is
    // in characters and includes room for the terminator.
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(name);
    GetComputerNameA(name, &size);
    return name;
}

class BundledDemo : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        // Removes a product left by an earlier run before the registry is reset.
        UninstallPackage(ToWindowsPath(KDR_E2E_PACKAGE), {}, work_ + "\\leftover-x.log");
        ClearSqlServerKeys();
        // The media: the package in its folder, the setup beside that folder.
        const std::string media = work_ + "\\media";
        CreateDirectoryA(media.c_str(), nullptr);
        CreateDirectoryA((media + "\\package").c_str(), nullptr);
        CreateDirectoryA((media + "\\redist").c_str(), nullptr);
        // The trailing backslash lets members append plain file names, as in setupFolder_ +
        // "setup.record".
        setupFolder_ = media + "\\redist\\SQLEXPR\\";
        CreateDirectoryA(setupFolder_.c_str(), nullptr);
        package_ = media + "\\package\\kdrdemo.msi";
        // The setup is found relative to the package's own folder. The patch test expects
        // "media\package\..\redist\SQLEXPR\SQLEXPR_x64_ENU.exe", so the package must run from this
        // copy, not from the build output.
        CopyFileA(ToWindowsPath(KDR_E2E_PACKAGE).c_str(), package_.c_str(), FALSE);
        CopyFileA(StandinPath("msdesetup").c_str(), (setupFolder_ + "SQLEXPR_x64_ENU.exe").c_str(), FALSE);
        // What the instance's setup leaves: client tools with sqlcmd, the
        // instance under its ID.
        tools_ = work_ + "\\Tools\\";
        CreateDirectoryA(tools_.c_str(), nullptr);
        CreateDirectoryA((tools_ + "Binn").c_str(), nullptr);
        CopyFileA(StandinPath("msdesqlcmd").c_str(), (tools_ + "Binn\\sqlcmd.exe").c_str(), FALSE);
        instanceFolder_ = work_ + "\\MSSQL11.OFWE2E";
        CreateDirectoryA(instanceFolder_.c_str(), nullptr);
        SetRegText(kSqlToolsKey, kSqlPathValue, tools_);
        // Maps the instance name to its ID; the third key gives that ID's folder, under which the
        // expected data files are "\Data\fleet.mdf" and "\Data\fleet.ldf".
        SetRegText(kInstanceNamesKey, kInstance, "MSSQL11.OFWE2E");
        SetRegText(std::string(kSqlServerKey) + "\\MSSQL11.OFWE2E\\Setup", kSqlPathValue, instanceFolder_);
    }
    void TearDown() override {
        // Uses the same properties as the install, so the removal sees the "Bundled" server type
        // and the DSN name.
        UninstallPackage(package_, properties(), work_ + "\\teardown-x.log");
        ClearSqlServerKeys();
        for (bool view64 : {true, false}) RemoveRegistryDsn(kDsn, view64);
    }

    std::vector<std::string> properties() const {
        return {"KDR_DB_SERVER_TYPE=Bundled", std::string("MSDE_INSTANCE=") + kInstance,
                std::string("MSDE_DSN=") + kDsn};
    }
    std::vector<std::string> setupRuns() const { return TextLines(ReadFile(setupFolder_ + "setup.record")); }
    std::vector<std::string> sqlcmdRuns() const { return TextLines(ReadFile(tools_ + "Binn\\sqlcmd.record")); }
    // Quoted path plus one space, matching how each recorded command line starts before its
    // arguments.
    std::string sqlcmd() const { return "\"" + tools_ + "Binn\\sqlcmd.exe\" "; }

    LogSandbox sandbox_;  // the setup's temp folder and the install log
    std::string work_, package_, setupFolder_, tools_, instanceFolder_;
};

TEST_F(BundledDemo, InstallsStartsCreatesAndRemovalRemovesTheDsn) {
    // A service with the instance's service name must exist, or starting the instance has nothing
    // to wait for. The test then expects it to end up running.
    TestService service(std::string("MSSQL$") + kInstance, {"--start-pending=400"});
    ASSERT_TRUE(service.installed()) << service.createError();
    TestSetupDriver driver(kMsdeOdbcDriver);

    const MsiexecRun install = InstallPackage(package_, properties(), work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    for (const char* action : {"OVCheckMsde", "OVCheckFWDbInstance", "OVInstallMsde", "OVStartMsde", "OVCreateDb",
                               "OVCreateMsdeDsn"})
        EXPECT_EQ(install.returnValue(action), 1) << action;
    // No installed instance is listed in the registry, so the instance is installed rather than
    // patched.
    EXPECT_FALSE(install.ran("OVUpgradeMsde"));
    EXPECT_THAT(setupRuns(), ElementsAre("\"" + setupFolder_ + "SQLEXPR_x64_ENU.exe\" " +
                                         MsdeInstallArguments(kInstance)));
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));

    const std::string computer = ComputerName();
    const std::string temp = sandbox_.dir() + "\\";
    const std::string data = instanceFolder_ + "\\Data\\";
    // The order matters: a probe of the server, then the drop, then the create, each with the
    // sandbox folder as the temp folder.
    EXPECT_THAT(sqlcmdRuns(),
                ElementsAre(sqlcmd() + SqlcmdProbeArguments(computer, kInstance),
                            sqlcmd() + SqlcmdDropArguments(computer, kInstance, temp, "fleet"),
                            sqlcmd() + SqlcmdCreateArguments(computer, kInstance, temp, "fleet", data + "fleet.mdf",
                                                             data + "fleet.ldf")));
    EXPECT_TRUE(DsnInRegistry(kDsn));
    EXPECT_EQ(driver.calls().back(), "1|SQL Server Native Client 11.0|DSN=FleetE2E,SERVER=" + computer +
                                         "\\OFWE2E,DATABASE=fleet,Trusted_Connection=yes,DESCRIPTION=Olvane Nimbara "
                                         "Fleetward Repository Data Source,");

    const MsiexecRun remove = UninstallPackage(package_, properties(), work_ + "\\remove.log");
    ASSERT_EQ(remove.exitCode, 0u) << remove.log;
    EXPECT_EQ(remove.returnValue("OVRemoveDsn"), 1);
    EXPECT_FALSE(DsnInRegistry(kDsn));
}

// With the instance there, the install patches it; its existing database
// is kept, since a silent install answers the overwrite question "No".
TEST_F(BundledDemo, AnInstalledInstanceIsPatchedAndASilentInstallKeepsItsDatabase) {
    TestService service(std::string("MSSQL$") + kInstance, {});
    ASSERT_TRUE(service.installed()) << service.createError();
    TestSetupDriver driver(kMsdeOdbcDriver);
    // The string is built with 8 characters ("OFWE2E", its null and the literal's null), and
    // SetRegText writes 9 bytes. The trailing empty string ends the REG_MULTI_SZ list.
    SetRegText(kSqlServerKey, kInstalledInstancesValue, std::string("OFWE2E\0", 8), REG_MULTI_SZ);
    WriteFile(tools_ + "Binn\\sqlcmd.script", "exists 1\n");

    std::vector<std::string> withVersion = properties();
    withVersion.push_back("SQL_SERVER_INSTALLED_VERSION=11.0.2100.60");
    const MsiexecRun install = InstallPackage(package_, withVersion, work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    EXPECT_FALSE(install.ran("OVInstallMsde"));
    EXPECT_EQ(install.returnValue("OVUpgradeMsde"), 1);
    EXPECT_FALSE(install.ran("OVCreateDb"));
    EXPECT_EQ(install.returnValue("OVCreateMsdeDsn"), 1);
    // Built from the package path without normalizing "..", since the recorded command line keeps
    // that form.
    const std::string patch = work_ + "\\media\\package\\..\\redist\\SQLEXPR\\SQLEXPR_x64_ENU.exe";
    EXPECT_THAT(setupRuns(), ElementsAre("\"" + patch + "\" " + MsdePatchArguments(kInstance)));
    const std::string computer = ComputerName();
    // Only the probe and the existence check run. There is no drop or create, because the silent
    // answer keeps the database.
    EXPECT_THAT(sqlcmdRuns(), ElementsAre(sqlcmd() + SqlcmdProbeArguments(computer, kInstance),
                                          sqlcmd() + SqlcmdExistsArguments(computer, kInstance, "fleet")));
    EXPECT_THAT(sandbox_.messages(), testing::Contains("User chose not to overwrite existing database data"));
}

}  // namespace
