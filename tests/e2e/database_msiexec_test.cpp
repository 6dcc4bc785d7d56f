// The database actions of the demo package under msiexec: the package writes
// its system DSN "FleetDemo", and unixODBC answers for that name with the
// test ODBC driver playing a SQL Server, so the DSN list and the dialog's
// database check run in the custom-action server as in a real install.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/odbc_env.h"
#include "harness/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::IsSupersetOf;

namespace {

const char kDemoDsn[] = "FleetDemo";
const char kPassword[] = "Demo-Pa55";

std::string PackagePath() { return ToWindowsPath(KDR_E2E_PACKAGE); }

bool DemoDsnInRegistry() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\FleetDemo", 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class DemoDatabase : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");
    }
    void TearDown() override { UninstallPackage(PackagePath(), {}, work_ + "\\teardown-x.log"); }

    LogSandbox sandbox_;
    std::string work_;
};

TEST_F(DemoDatabase, InstallListsAndChecksTheDemoDsnThroughTheTestDriver) {
    TestDriverScript script;
    script.dbms("Microsoft SQL Server", "10.50.1600").driverName("sqlncli11.dll").database("fleet").password(kPassword);
    script.on("SELECT DB_NAME()").row({"fleet"});
    script.on("select DB_NAME();").row({"fleet"});
    script.on("SELECT databasepropertyex('master','Collation')").row({"SQL_Latin1_General_CP1_CI_AS"});
    script.on("SELECT databasepropertyex((SELECT db_name()),'Collation')").row({"SQL_Latin1_General_CP1_CI_AS"});
    script.on("select databasepropertyex((select db_name()),'Recovery')").row({"SIMPLE"});
    script.on("*");  // no version table is scripted: an empty database; every right is there
    OdbcIniDsn dsn(kDemoDsn, script);

    const MsiexecRun run =
        InstallPackage(PackagePath(), {std::string("DB_PASSWORD=") + kPassword}, work_ + "\\install.log");
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    for (const char* action : {"OVListODBCDsns", "OVGetDsnProperties", "OVCheckFWDsn", "OVDuplicateDsn",
                               "OVShowUpgradeWarningMessage", "OVValidateFWDSUpgrade"})
        EXPECT_EQ(run.returnValue(action), 1) << action;
    EXPECT_TRUE(DemoDsnInRegistry());

    // The user the check connects with is the DSN's last user, read by OVGetDsnProperties.
    EXPECT_THAT(dsn.connects(), testing::ElementsAre("fleet"));
    EXPECT_THAT(dsn.sent(), IsSupersetOf({"SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION",
                                          "SELECT databasepropertyex('master','Collation')", "use msdb;",
                                          "use \"fleet\";"}));
    const std::vector<std::string> log = sandbox_.messages();
    EXPECT_THAT(log, IsSupersetOf({"DSN added to list - [FleetDemo]", "Setting property CustomDsnOK = 1",
                                   "Successfully connected to the custom database",
                                   "The database is empty. Setup will create a new database repository.",
                                   "Setting property DatabaseOK = 1", "Setting property KDR_FORMAT_DB = 1",
                                   "Setting property KDR_SQL_DB_TYPE = SQL Server Native Client 11.0"}));
    // The password stays out of the install log. (Windows also hides it in the
    // installer's own log through MsiHiddenProperties; Wine's installer lists
    // every property at the end regardless.)
    for (const std::string& line : log) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;

    const MsiexecRun removal = UninstallPackage(PackagePath(), {}, work_ + "\\remove.log");
    EXPECT_EQ(removal.exitCode, 0u) << removal.log;
    EXPECT_FALSE(DemoDsnInRegistry());
}

}  // namespace
