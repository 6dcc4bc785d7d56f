// The configuration actions inside a real installation: a small package runs
// them through msiexec, the deferred ones in the system context with their
// CustomActionData set by type-51 actions, as a product package does.
#include "config/config_actions.h"
#include "harness/encrypt_standin.h"
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string DbValue(const char* name) {
    char text[2048] = {};
    DWORD size = sizeof(text) - 1;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDbInfoKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) return "<none>";
    const bool read = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == 0;
    RegCloseKey(key);
    return read ? std::string(text) : std::string("<none>");
}

// Custom actions: immediate (1), deferred in the system context (1 + 0x400 + 0x800).
PackageContent ConfigPackage() {
    PackageContent content;
    // The key must match the Source column of the type-1 and type-3073 rows below, which name the
    // Binary entry the DLL actions are loaded from.
    content.binaryFiles["kdrInstUtil"] = BuildDir() + "\\kdrInstUtil.dll";
    for (int id : {25002, 25007, 25038}) content.errors[id] = "Error " + std::to_string(id);
    // Each type-51 row sets the property named by its Source, which is the deferred action's own
    // name, to its formatted Target; msiexec hands that property's value to the deferred action as
    // CustomActionData. The bracketed properties are expanded when the setter runs, in the
    // immediate phase, and the fields are joined with ';'.
    content.extraSql = {
        "CREATE TABLE `CustomAction` (`Action` CHAR(72) NOT NULL, `Type` SHORT NOT NULL, `Source` CHAR(72), "
        "`Target` CHAR(255), `ExtendedType` LONG PRIMARY KEY `Action`)",
        "CREATE TABLE `InstallExecuteSequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), "
        "`Sequence` SHORT PRIMARY KEY `Action`)",
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
        "('OVInitOFWProperties', 1, 'kdrInstUtil', 'OVInitOFWProperties')",
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
        "('OVUpdateVarrowConfigFile', 1, 'kdrInstUtil', 'OVUpdateVarrowConfigFile')",
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
        "('Set_OVWriteDbInfo', 51, 'OVWriteDbInfo', "
        "'[OVFW_DIR];[SSL_DATA_DIR];[DB_DSN];[DB_USERNAME];[DB_PASSWORD];[TEMP_DIR];x64')",
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
        "('OVWriteDbInfo', 3073, 'kdrInstUtil', 'OVWriteDbInfo')",
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
        "('Set_OVWriteProxyInfo', 51, 'OVWriteProxyInfo', '[PROXY_PASSWORD];[OVFW_DIR];[TEMP_DIR]')",
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
        "('OVWriteProxyInfo', 3073, 'kdrInstUtil', 'OVWriteProxyInfo')",
    };
    // Each setter is numbered just before its deferred action, and both sit between
    // InstallInitialize and InstallFinalize, where deferred actions must be scheduled. The two
    // immediate actions run after CostFinalize and before InstallValidate.
    const std::vector<std::pair<std::string, int>> sequence = {
        {"CostInitialize", 800},      {"FileCost", 900},          {"CostFinalize", 1000},
        {"OVInitOFWProperties", 1030}, {"OVUpdateVarrowConfigFile", 1050}, {"InstallValidate", 1400},
        {"InstallInitialize", 1500},  {"Set_OVWriteDbInfo", 4119}, {"OVWriteDbInfo", 4120},
        {"Set_OVWriteProxyInfo", 4129}, {"OVWriteProxyInfo", 4130}, {"InstallFinalize", 6600},
    };
    // The Condition column is left NULL, so every listed action runs unconditionally.
    for (const auto& [action, number] : sequence)
        content.extraSql.push_back("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('" + action +
                                   "', " + std::to_string(number) + ")");
    return content;
}

}  // namespace

TEST(ConfigMsiexec, DeferredActionsStoreThePasswordsFromCustomActionData) {
    LogSandbox sandbox;  // msiexec inherits TEMP: the install log lands here
    const std::string root = FreshTestDir("-setup");
    const std::string installDir = root + "\\Fleetward\\";
    const std::string sslDir = root + "\\ssl\\";
    const std::string tempDir = root + "\\temp\\";
    const std::string toolDir = tempDir + "ofw\\";
    // The directories keep their trailing backslash, as do the property values passed to msiexec
    // and the paths expected in the tool's argument list.
    for (const std::string& dir : {installDir, sslDir, tempDir}) CreateDirectoryA(dir.c_str(), nullptr);
    // Records every run of the tool in toolDir, so the test can read back the operation and
    // arguments of each run.
    ToolStandin tool(toolDir);
    ASSERT_TRUE(CopyFileA((BuildDir() + "\\standins\\kdrEncryptInstUtil.dll").c_str(),
                          (toolDir + "kdrEncryptInstUtil.dll").c_str(), FALSE));
    // The defaults the tool's xmlquery keeps in place.
    WriteFile(toolDir + "configvalues.txt", "db_dsn=DefaultDSN\r\nweb_port=$WEB_PORT\r\n");
    // Removes a package left from an earlier run, so BuildPackage writes a fresh database.
    DeleteFileA((root + "\\package.msi").c_str());
    ASSERT_EQ(BuildPackage(root + "\\package.msi", ConfigPackage()), 0u);
    // Clears the key before the install, so the values read afterwards can only come from this
    // install.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDbInfoKey, KEY_WOW64_64KEY, 0);

    // Quotes are left out: msiexec's own command line does not pass them on
    // under Wine (the in-process tests cover them).
    const std::string dbPassword = "CanaryDb-41;x y";
    // The DB password contains the ';' that separates CustomActionData fields, plus a space. The
    // proxy password looks like further tool options and holds a backslash. The checks below
    // require each one to arrive whole, and the Canary prefixes are what the log is searched for.
    const std::string proxyPassword = "CanaryProxy-42 -O dbcreate;a\\b";
    const MsiexecRun run =
        InstallPackage(root + "\\package.msi",
                       {"OVFW_DIR=" + installDir, "SSL_DATA_DIR=" + sslDir, "TEMP_DIR=" + tempDir,
                        "WEB_PORT=9090", "DB_USERNAME=fleet", "DB_PASSWORD=" + dbPassword,
                        "PROXY_PASSWORD=" + proxyPassword},
                       root + "\\install.log");
    // On failure the install log is printed with the assertion.
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    // In an msiexec log, "return value 1" is a custom action's success. Each action is checked by
    // name, so a failure shows which one it was.
    for (const char* action : {"OVInitOFWProperties", "OVUpdateVarrowConfigFile", "OVWriteDbInfo", "OVWriteProxyInfo"})
        EXPECT_EQ(run.returnValue(action), 1) << action;

    // The DSN came from the defaults, the port from the command line.
    const std::string cipher = DbValue("3");
    EXPECT_EQ(DbValue("1"), "DefaultDSN");
    EXPECT_EQ(DbValue("2"), "fleet");
    EXPECT_EQ(DecryptWithStandin(sslDir, cipher), dbPassword);
    // The file comes back in key order with CRLF endings. $WEB_PORT is replaced by the
    // command-line value 9090, the user is added, and the password appears only as cipher text.
    EXPECT_EQ(ReadFile(toolDir + "configvalues.txt"),
              "db_dsn=DefaultDSN\r\ndb_password=" + cipher + "\r\ndb_user=fleet\r\nweb_port=9090\r\n");

    const auto runs = tool.runs();
    // There are exactly two runs: the xmlquery that fills in defaults, then the proxy password
    // encryption.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].operation(), "xmlquery");
    // The proxy password is a single argv element even though it contains " -O dbcreate", so it
    // was not split on spaces.
    EXPECT_THAT(runs[1].args, ElementsAre("-P", proxyPassword, "-C", toolDir, "-I", installDir, "-L", tempDir, "-U",
                                          "proxypassword", "-O", "encrypt"));
    EXPECT_EQ(ReadToolSecret(toolDir, "proxypassword"), proxyPassword);

    const std::string installLog = sandbox.rawLog();
    // This line shows the raw log covers the deferred action, so the two absence checks after it
    // are not passing on an empty log.
    EXPECT_THAT(installLog, HasSubstr("--- CA exec: OVWriteDbInfo"));
    EXPECT_THAT(installLog, Not(HasSubstr("CanaryDb")));
    EXPECT_THAT(installLog, Not(HasSubstr("CanaryProxy")));
    // Removes the registry values again so later tests start without them.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDbInfoKey, KEY_WOW64_64KEY, 0);
}
