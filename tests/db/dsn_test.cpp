// System DSNs in the registry, driver recognition, server location and the
// ODBC installer library.
#include "db/dsn.h"

#include <odbcinst.h>

#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/process.h"
#include "net/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kdrtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Driver path given to every SQL Server DSN in these tests. Only its file name matters to the
// support check: the SupportedDrivers cases accept "msodbcsql11.dll" with no folder at all.
constexpr char kSqlNcli[] = "C:\\Windows\\System32\\sqlncli11.dll";

std::string OracleDriver(const std::string& version) {
    return BuildDir() + "\\fixtures\\db\\oracle\\" + version + "\\sqora32.dll";
}

// Every system DSN of the test prefix goes, in both views, before and after.
void ClearSystemDsns() {
    // Each pass opens SOFTWARE\ODBC in one registry view, first the 64-bit one and then the 32-bit
    // one. System DSNs of 64-bit and 32-bit drivers are kept apart in these two views.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC", 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
            // The whole ODBC.INI subtree goes, including the list of data sources, so a test
            // starts with no system DSN in either view. EmptyOrMissingList relies on that list key
            // being absent.
            RegDeleteTreeA(key, "ODBC.INI");
            RegCloseKey(key);
        }
    }
}

class DsnRegistry : public ::testing::Test {
protected:
    // Clearing in the constructor and again in the destructor keeps DSNs left by one test, even a
    // failed one, away from the next test.
    DsnRegistry() { ClearSystemDsns(); }
    ~DsnRegistry() override { ClearSystemDsns(); }
    // Every line the code under test logged while this fixture lives, in order. Tests look for
    // whole lines with Contains.
    std::vector<std::string> log() const { return sandbox_.messages(); }

    LogSandbox sandbox_;
    CaFrame frame_{nullptr};
};

}  // namespace

// IsX64Package reads the package's TEMPLATE property. The cases show that only the whole value
// "x64", in any letter case, selects the 64-bit view; a language list after it or a trailing space
// does not.
TEST(DsnPackageView, OnlyExactlyX64SelectsThe64BitView) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    const struct {
        const char* value;
        bool x64;
    } cases[] = {{"x64", true}, {"X64", true}, {"x64;1033", false}, {"Intel;1033", false}, {"x64 ", false}, {"", false}};
    // All cases share one session and overwrite the same property, so no case can see a value an
    // earlier one set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        session.setProperty("TEMPLATE", c.value);
        EXPECT_EQ(IsX64Package(session.handle()), c.x64);
        // A value given by the caller wins over the property.
        EXPECT_EQ(IsX64Package(0, c.value), c.x64 && *c.value);
    }
}

TEST_F(DsnRegistry, ValuesAndExistenceInOneView) {
    // false puts this DSN in the 32-bit view; the installer test below shows that true is the
    // 64-bit view.
    RegistryDsn dsn("Fleet32", false,
                    {{"Driver", kSqlNcli}, {"Server", "DB1\\FLEET"}, {"Database", "fleetdb"}, {"LastUser", "sa"},
                     {"UserID", "scott"}});
    EXPECT_TRUE(IsSystemDsn("Fleet32", false));
    // The same name looked up in the 64-bit view is not found and the failure is logged, so the
    // lookup never falls back to the other view.
    EXPECT_FALSE(IsSystemDsn("Fleet32", true));
    EXPECT_THAT(log(), Contains("ERROR: 'Fleet32' does not exist or is not a system DSN."));
    // An empty name is refused with false and its own log line.
    EXPECT_FALSE(IsSystemDsn("", false));
    EXPECT_THAT(log(), Contains("IsSystemDsn::dsnName is empty"));

    EXPECT_EQ(OVQueryDsn("Fleet32", kDsnDatabase, false), "fleetdb");
    EXPECT_EQ(OVQueryDsn("Fleet32", kDsnDriver, false), kSqlNcli);
    EXPECT_EQ(OVQueryDsn("Fleet32", kDsnLastUser, false), "sa");
    EXPECT_EQ(OVQueryDsn("Fleet32", kDsnServer, false), "DB1\\FLEET");
    EXPECT_EQ(OVQueryDsn("Fleet32", kDsnUserId, false), "scott");
    // Each successful read logs the DSN's key path, the value name and the text read.
    EXPECT_THAT(log(), Contains("'[SOFTWARE\\ODBC\\ODBC.INI\\Fleet32]|Server' = 'DB1\\FLEET'"));
    // The 64-bit view has no Fleet32, so the read gives an empty string, as the empty name below
    // does.
    EXPECT_EQ(OVQueryDsn("Fleet32", kDsnServer, true), "");
    EXPECT_EQ(OVQueryDsn("", kDsnServer, false), "");
    EXPECT_THAT(log(), Contains("OVQueryDsn()::dsnName is empty"));

    // A value that is there but empty is a successful read like any other; a
    // missing one is not.
    RegistryDsn empty("FleetEmpty", false, {{"Driver", kSqlNcli}, {"Server", ""}});
    EXPECT_EQ(OVQueryDsn("FleetEmpty", kDsnServer, false), "");
    EXPECT_THAT(log(), Contains("'[SOFTWARE\\ODBC\\ODBC.INI\\FleetEmpty]|Server' = ''"));
    EXPECT_EQ(OVQueryDsn("FleetEmpty", kDsnDatabase, false), "");
    EXPECT_THAT(log(), Not(Contains(testing::HasSubstr("FleetEmpty]|Database'"))));
}

TEST_F(DsnRegistry, TrustedConnectionDecidesTheAuthentication) {
    const struct {
        const char* name;
        const char* value;  // nullptr: no such value
        bool windows;
        const char* line;
    } cases[] = {
        {"Yes", "yes", true, "DSN [Yes] uses windows authentication"},
        {"Upper", "YES", true, "DSN [Upper] uses windows authentication"},
        {"No", "No", false, "DSN [No] uses SQL authentication"},
        {"Missing", nullptr, false,
         "[SOFTWARE\\ODBC\\ODBC.INI\\Missing:Trusted_Connection] is not found; DSN uses SQL Authentication"},
        {"Empty", "", false,
         "[SOFTWARE\\ODBC\\ODBC.INI\\Empty:Trusted_Connection] is not found; DSN uses SQL Authentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> values{{"Driver", kSqlNcli}};
        // A null value leaves Trusted_Connection out entirely, so the missing case is tested apart
        // from the empty one.
        if (c.value) values["Trusted_Connection"] = c.value;
        RegistryDsn dsn(c.name, true, values);
        // Only "yes", in any letter case, means Windows authentication. "No", an empty value and a
        // missing one all mean SQL authentication, and the last two log the same "is not found"
        // line.
        EXPECT_EQ(IsWindowsAuthDsn(c.name, true), c.windows);
        EXPECT_THAT(log(), Contains(c.line));
    }
    // With no DSN key at all the answer is also SQL authentication, logged as a missing key.
    EXPECT_FALSE(IsWindowsAuthDsn("Nowhere", true));
    EXPECT_THAT(log(), Contains("[SOFTWARE\\ODBC\\ODBC.INI\\Nowhere] does not exist"));
}

TEST_F(DsnRegistry, ListHoldsTheSupportedDsnsSortedByName) {
    RegistryDsn sql("b_sql", true, {{"Driver", kSqlNcli}});
    RegistryDsn oracle("a_ora", true, {{"Driver", OracleDriver("10.2.0.3")}}, {}, "Oracle in OraHome");
    RegistryDsn old("c_old", true, {{"Driver", "C:\\WINDOWS\\SYSTEM32\\SQLSRV32.DLL"}}, {}, "SQL Server");
    RegistryDsn oldOracle("d_ora", true, {{"Driver", OracleDriver("10.2.0.2")}}, {}, "Oracle in OraHome");
    RegistryDsn other32("e_32", false, {{"Driver", kSqlNcli}});

    std::vector<std::string> texts, names;
    // true asks for the 64-bit view, which leaves out e_32 from the 32-bit view.
    EXPECT_TRUE(GetDsnList(texts, names, true));
    // Each text is the DSN name with its database kind. Only DSNs with a supported driver are
    // listed, sorted by name, so a_ora comes first though it was created second.
    EXPECT_THAT(texts, ElementsAre("a_ora (Oracle)", "b_sql (MS SQL)"));
    EXPECT_THAT(names, ElementsAre("a_ora", "b_sql"));
    // An unsupported driver is logged with its path and skipped; the listing goes on.
    EXPECT_THAT(log(), Contains("driver C:\\WINDOWS\\SYSTEM32\\SQLSRV32.DLL for DSN c_old is not supported"));
    EXPECT_THAT(log(), Contains("DSN added to list - [b_sql]"));

    texts.clear();
    names.clear();
    // The 32-bit view holds only e_32, whose driver is supported.
    EXPECT_TRUE(GetDsnList(texts, names, false));
    EXPECT_THAT(names, ElementsAre("e_32"));
}

// A list entry whose DSN key is gone (left behind by some other tool) is
// skipped like an unsupported driver; it does not hide the DSNs before it.
TEST_F(DsnRegistry, StaleLastEntryDoesNotHideTheList) {
    RegistryDsn sql("a_sql", true, {{"Driver", kSqlNcli}});
    // z_stale is created in the 64-bit view and its own key is deleted next. The data source list
    // still names it, but its Driver value can no longer be read.
    RegistryDsn stale("z_stale", true, {});
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\z_stale", KEY_WOW64_64KEY, 0);
    std::vector<std::string> texts, names;
    EXPECT_TRUE(GetDsnList(texts, names, true));
    EXPECT_THAT(names, ElementsAre("a_sql"));
    // The unreadable driver shows as an empty string, hence the two spaces between "driver" and
    // "for".
    EXPECT_THAT(log(), Contains("driver  for DSN z_stale is not supported"));
}

TEST_F(DsnRegistry, EmptyOrMissingList) {
    std::vector<std::string> texts, names;
    // The fixture removed ODBC.INI, so the list key itself is missing: the result is false and the
    // failure is logged.
    EXPECT_FALSE(GetDsnList(texts, names, true));
    EXPECT_THAT(log(), Contains("Failed to retrieve dsn list"));
    {
        RegistryDsn only("x", true, {{"Driver", kSqlNcli}});
    }  // the list key stays, empty
    // Now the list key exists but names nothing. That is also false, with a different line, and
    // names stays empty.
    EXPECT_FALSE(GetDsnList(texts, names, true));
    EXPECT_THAT(log(), Contains("No ODBC DSN created on the machine."));
    EXPECT_THAT(names, IsEmpty());
}

TEST_F(DsnRegistry, SupportedDrivers) {
    const struct {
        std::string path;
        bool sqlServer;
        bool oracle;
    } cases[] = {
        {"C:\\x\\sqlncli.dll", true, false},
        {"C:\\x\\sqlncli10.dll", true, false},
        {"C:\\x\\SQLNCLI11.DLL", true, false},
        {"msodbcsql11.dll", true, false},
        {"C:\\x\\sqlsrv32.dll", false, false},
        {"C:\\x\\msorcl32.dll", false, false},
        {"C:\\x\\sqlncli11.dll.bak", false, false},
        {"", false, false},
        {OracleDriver("10.2.0.3"), false, true},
        {OracleDriver("10.2.0.2"), false, false},
        {OracleDriver("10.1.9.9"), false, false},
        {OracleDriver("11.0.0.0"), false, true},
        {OracleDriver("none"), false, false},
        {BuildDir() + "\\fixtures\\db\\oracle\\11.0.0.0\\SQORA32.DLL", false, true},
        {"C:\\nowhere\\sqora32.dll", false, false},
    };
    // Each path goes through both checks, and IsSupportedDriver must equal their "or".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // SQL Server drivers are matched by whole file name in any letter case. A ".bak" suffix,
        // the older sqlsrv32.dll and an empty path are refused.
        EXPECT_EQ(IsSupportedSqlServerDriver(c.path), c.sqlServer);
        EXPECT_EQ(IsSupportedOracleDriver(c.path), c.oracle);
        EXPECT_EQ(IsSupportedDriver(c.path), c.sqlServer || c.oracle);
    }
    EXPECT_THAT(log(), Contains("driver [SQLNCLI11.DLL] is supported"));
    EXPECT_THAT(log(), Contains(OracleDriver("10.2.0.2") + " version is [10,2,0,2]"));
    EXPECT_THAT(log(), Contains(OracleDriver("none") + " version is []"));
    EXPECT_THAT(log(), Contains("Oracle driver is supported"));

    // Database kinds compare the whole name ignoring case, so an extra word such as "Express" or
    // an appended digit fails.
    EXPECT_TRUE(IsMsSqlServer("microsoft sql server"));
    EXPECT_FALSE(IsMsSqlServer("Microsoft SQL Server Express"));
    EXPECT_TRUE(IsOracle("ORACLE"));
    EXPECT_FALSE(IsOracle("Oracle8"));
}

TEST_F(DsnRegistry, ServerLocation) {
    std::string hostName;
    // The real host name of this machine. It shows that a server named after the host counts as
    // local even though the computer name passed is "MyPC".
    Util_GetLocalHostName(hostName);
    ASSERT_FALSE(hostName.empty());
    const struct {
        std::string server;
        bool remote;
        std::string line;
    } cases[] = {
        {"MYPC\\SQLEXPRESS", false, "database server [MYPC] is local"},
        {"mypc", false, "database server [mypc] is local"},
        {"localhost", false, "[localhost] is a local database server"},
        {"LOCALHOST\\FLEET", false, "[LOCALHOST] is a local database server"},
        {"127.0.0.1", false, "[127.0.0.1] is a local database server"},
        {hostName + "\\FLEET", false, "[" + hostName + "] is a local database server"},
        {"10.255.255.1\\FLEET", true, "[10.255.255.1] is a remote database server"},
        {"", false, "IsDbServerRemote::Database server name is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Only the part before a backslash is judged, as the logged names show. It is compared
        // with the computer name ignoring case, so "mypc" matches "MyPC".
        EXPECT_EQ(IsDbServerRemote(c.server, "MyPC"), c.remote);
        // A name equal to the computer name logs "is local". localhost, the loopback address and
        // the real host name log "is a local database server". An empty name is not remote and
        // logs its own line.
        EXPECT_THAT(log(), Contains(c.line));
    }
}

// The names SQL Server and the loopback addresses give this machine are
// local without asking the resolver (on Windows the machine name resolves to
// a LAN or IPv6 address, never to these).
TEST_F(DsnRegistry, LoopbackNamesAreLocalWithoutResolving) {
    const struct {
        const char* server;
        const char* host;
    } cases[] = {
        {"(local)", "(local)"},     {"(LOCAL)\\SQLEXPRESS", "(LOCAL)"},
        {".", "."},                 {".\\SQLEXPRESS", "."},
        {"127.0.0.1", "127.0.0.1"}, {"127.0.0.1\\FLEET", "127.0.0.1"},
        {"::1", "::1"},             {"::1\\FLEET", "::1"},
        {"LocalHost", "LocalHost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // The log is counted before the call, so only the lines this call adds are compared.
        const size_t before = log().size();
        EXPECT_FALSE(IsDbServerRemote(c.server, "MyPC"));
        const auto lines = log();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        // Exactly two lines are expected, the name and the verdict. Any further line, such as one
        // about resolving the name, would fail the match.
        EXPECT_THAT(added, ElementsAre(std::string("Database server name is [") + c.server + "]",
                                       std::string("[") + c.host + "] is a local database server"));
    }
    // Both loopback spellings name this machine, and the instance part compares ignoring case.
    EXPECT_TRUE(IsSameDbInstance(".\\SQLEXPRESS", "(local)\\sqlexpress", "MyPC"));
}

TEST_F(DsnRegistry, SameInstance) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"DB1\\Fleet", "db1\\FLEET", true},         // letter case only
        {"mypc\\A", "mypc\\B", false},              // other instance
        {"localhost\\A", "MYPC\\a", true},          // both local
        {"localhost", "10.255.255.1", false},       // local and remote
        {"10.255.255.1\\A", "10.255.255.2\\A", false},
        {"10.255.255.1\\A", "10.255.255.1\\a", true},
        {"10.255.255.1", "184549121", true},        // two remote names, one address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // "MyPC" is the computer name in every case, which is why "mypc" and "MYPC" count as
        // local.
        EXPECT_EQ(IsSameDbInstance(c.a, c.b, "MyPC"), c.same);
        // Each comparison first logs both names as they were given.
        EXPECT_THAT(log(), Contains(std::string("IsSameDbInstance: ") + c.a + ", " + c.b));
    }
}

TEST_F(DsnRegistry, InstallerAddsAndRemovesThroughTheDriversSetupLibrary) {
    // Registers a driver under this name whose setup library records every request it receives.
    TestSetupDriver driver("KdrSetupDriver", kSqlNcli);
    // The literal's own terminating zero follows the last entry's zero, ending the zero-separated
    // list with a double zero.
    const char attributes[] = "DSN=KdrAdded\0Server=db1\0Port=1433\0";
    // ODBC_ADD_SYS_DSN reaches the registry through the setup library named in the driver's
    // registration.
    ASSERT_TRUE(OdbcConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "KdrSetupDriver", attributes));
    // This process is 64-bit: the DSN lands in the 64-bit view.
    EXPECT_TRUE(IsSystemDsn("KdrAdded", true));
    EXPECT_EQ(OVQueryDsn("KdrAdded", kDsnServer, true), "db1");
    EXPECT_EQ(OVQueryDsn("KdrAdded", kDsnDriver, true), kSqlNcli);
    ASSERT_FALSE(driver.calls().empty());
    // The recorded request shows the attributes with commas where the block had zero bytes.
    EXPECT_THAT(driver.calls().back(), HasSubstr("|KdrSetupDriver|DSN=KdrAdded,Server=db1,Port=1433,"));

    // Removal takes only the DSN name; afterwards the DSN is gone from the 64-bit view.
    ASSERT_TRUE(OdbcConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, "KdrSetupDriver", "DSN=KdrAdded\0"));
    EXPECT_FALSE(IsSystemDsn("KdrAdded", true));

    // The setup library refuses: the installer reports "Request Failed".
    driver.setFailing(true);
    // With the setup library refusing, the call returns false and the installer keeps an error
    // record for the next query.
    EXPECT_FALSE(OdbcConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "KdrSetupDriver", attributes));
    LogOdbcInstallerError();
    EXPECT_THAT(log(), Contains("2: SQLInstallerError returned error code = 11, Message = Request Failed"));
}

TEST_F(DsnRegistry, InstallerWithoutTheDriversRegistration) {
    // No driver of this name is registered, so the installer finds no setup library to call.
    EXPECT_FALSE(OdbcConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "KdrNoSuchDriver", "DSN=KdrAdded\0"));
    DWORD code = 0;
    char message[1000] = {};
    WORD length = 0;
    // Record 1 is read directly, so the logged line can be compared with the installer's own
    // message text.
    EXPECT_EQ(OdbcInstallerError(1, &code, message, sizeof(message), &length), SQL_SUCCESS);
    EXPECT_EQ(code, 6u);  // ODBC_ERROR_COMPONENT_NOT_FOUND
    LogOdbcInstallerError();
    // LogOdbcInstallerError writes the same code and message, with the number before the colon as
    // part of its line.
    EXPECT_THAT(log(), Contains(std::string("2: SQLInstallerError returned error code = 6, Message = ") + message));
}

// A process that cannot load the installer library tells the user in a box,
// and both calls fail. Wine is told not to load the library for the probe
// program only (its per-program DLL overrides).
TEST(OdbcInstallerLibrary, MissingLibraryShowsTheInstallerBox) {
    LogSandbox sandbox;
    const char overrides[] = "Software\\Wine\\AppDefaults\\odbcinst_probe.exe\\DllOverrides";
    // Nine bytes: the eight letters of "disabled" and their terminating zero.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, overrides, "odbccp32", REG_SZ, "disabled", 9), ERROR_SUCCESS);
    const std::string result = FreshTestDir() + "\\probe.txt";
    // The probe writes what its calls returned, and each box it would show, to the file named by
    // its argument.
    const ProcessResult run = RunProgram(BuildDir() + "\\fixtures\\db\\odbcinst_probe.exe", {result});
    // The override is removed before any assertion, because a failing ASSERT leaves the test at
    // once and would keep the library disabled for the probe.
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\odbcinst_probe.exe");
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\odbcinst_probe.exe");
    // Exit code 0 only means the probe ran to its end; the failures are in its file.
    ASSERT_EQ(run.exitCode, 0u);
    const std::string box = "box|ODBC Installer Error|The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.\n";
    // "config=0" is the configuration call's false result and "error=-1" is SQL_ERROR from the
    // error query. They are followed by the same box line three times.
    EXPECT_EQ(ReadFile(result), "config=0\nerror=-1\n" + box + box + box);
    EXPECT_THAT(sandbox.messages(), Contains("1: SQLInstallerError returned error code = 0, Message = "));
}
