// ODBC data sources for tests, in the two places a program here looks:
//
// - unixODBC's private configuration, <build>/odbc (wine-run.sh exports
//   ODBCSYSINI there): what SQLConnect sees. OdbcIniDsn adds a DSN for its
//   lifetime; the files are rewritten from this process's DSNs each time, so
//   what a crashed test left behind is gone at the next write. Drivers
//   registered there: "KdrTestDriver" (tests/db/driver, scripted),
//   "SQLite3" and "PostgreSQL" (the distribution's drivers).
// - The Windows registry (HKLM "SOFTWARE\ODBC\ODBC.INI" in either view):
//   what the product reads about system DSNs. RegistryDsn writes one for its
//   lifetime.
// A test that reads a DSN from the registry and connects needs both.
//
//   kdrtest::TestDriverScript script;
//   script.dbms("Microsoft SQL Server", "10.50.1600").driverName("sqlncli11.dll")
//         .database("fleet").password("secret");
//   script.on("SELECT DB_NAME()").row({"fleet"});
//   script.on("use msdb;").error("42000", 916, "no access to msdb");
//   kdrtest::OdbcIniDsn dsn("KdrSql", script);       // odbc.ini + KdrSql.script
//   kdrtest::RegistryDsn reg("KdrSql", true, {{"Driver", "C:\\x\\sqlncli11.dll"}, {"Server", "db1"}});
//   ... ConnectToDsn("KdrSql", "sa", "secret") ...
//   EXPECT_EQ(dsn.sent(), (std::vector<std::string>{"SELECT DB_NAME()", "use msdb;"}));
//
// The private PostgreSQL server (started on loopback by wine-run.sh when
// PostgreSQL is installed) is reached through PostgresDsn().
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kdrtest {

inline constexpr char kTestDriver[] = "KdrTestDriver";
inline constexpr char kSqliteDriver[] = "SQLite3";
inline constexpr char kPostgresDriver[] = "PostgreSQL";

// Windows path of the private unixODBC configuration directory.
std::string OdbcConfigDir();
// "Z:\a\b" -> "/a/b" (for attributes the Linux drivers read).
std::string ToUnixPath(const std::string& windowsPath);

// The script the test driver answers from; see tests/db/driver/kdrtestodbc.c.
class TestDriverScript {
public:
    TestDriverScript& dbms(const std::string& name, const std::string& version);
    TestDriverScript& driverName(const std::string& fileName);
    TestDriverScript& driverVersion(const std::string& version);
    TestDriverScript& server(const std::string& name);
    TestDriverScript& database(const std::string& name);
    TestDriverScript& password(const std::string& password);  // other passwords are refused
    TestDriverScript& loginError(const std::string& sqlState, long native, const std::string& message);
    // Starts the answer to exactly `sql` ("*": any statement without its own).
    TestDriverScript& on(const std::string& sql);
    // Answer parts, for the statement of the last on(): a row (nullptr-free;
    // use kNull for a NULL column), a failing record, an information record.
    TestDriverScript& row(const std::vector<std::string>& columns);
    TestDriverScript& error(const std::string& sqlState, long native, const std::string& message);
    TestDriverScript& info(const std::string& sqlState, long native, const std::string& message);

    static const std::string kNull;  // "\N"
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A DSN in the private odbc.ini for the lifetime of the object.
class OdbcIniDsn {
public:
    // A DSN of the test driver answering from `script` (written to
    // <odbc dir>\<dsn>.script; the statement record is cleared).
    OdbcIniDsn(const std::string& dsn, const TestDriverScript& script);
    // A DSN of any registered driver with its attributes (e.g. SQLite3 with
    // {"Database", ToUnixPath(file)}).
    OdbcIniDsn(const std::string& dsn, const std::string& driver, const std::map<std::string, std::string>& attributes);
    ~OdbcIniDsn();
    OdbcIniDsn(const OdbcIniDsn&) = delete;
    OdbcIniDsn& operator=(const OdbcIniDsn&) = delete;

    const std::string& name() const { return dsn_; }
    // Replaces the script; takes effect at the next connect.
    void setScript(const TestDriverScript& script);
    // Statements the test driver received through this DSN, in order.
    std::vector<std::string> sent() const;
    // User names of the connect attempts, in order.
    std::vector<std::string> connects() const;

private:
    std::string dsn_;
    std::string scriptPath_;  // Windows path, empty for other drivers
};

// The private PostgreSQL server: a DSN for it (database "kdrtest", user
// "kdr" with password "kdrpass") while the object lives. available() is
// false when the server is not running.
class PostgresDsn {
public:
    explicit PostgresDsn(const std::string& dsn = "KdrPostgres");
    bool available() const { return dsn_ != nullptr; }
    static constexpr const char* kUser = "kdr";
    static constexpr const char* kPassword = "kdrpass";
    static constexpr const char* kDatabase = "kdrtest";

private:
    std::unique_ptr<OdbcIniDsn> dsn_;
};

// A system DSN in the registry (HKLM "SOFTWARE\ODBC\ODBC.INI\<dsn>" with
// the values given, and its entry under "ODBC Data Sources" naming
// `driverDescription`) in one view, removed again by the destructor.
class RegistryDsn {
public:
    RegistryDsn(const std::string& dsn, bool view64, const std::map<std::string, std::string>& texts,
                const std::map<std::string, DWORD>& numbers = {},
                const std::string& driverDescription = "SQL Server Native Client 11.0");
    ~RegistryDsn();
    RegistryDsn(const RegistryDsn&) = delete;
    RegistryDsn& operator=(const RegistryDsn&) = delete;

private:
    std::string dsn_;
    bool view64_;
};

// Removes a registry DSN (its key and its list entry) in one view.
void RemoveRegistryDsn(const std::string& dsn, bool view64);

// A driver registration for the ODBC installer (HKLM
// "SOFTWARE\ODBC\ODBCINST.INI\<name>", 64-bit view) whose setup library is
// the test's kdrtestsetup.dll (tests/db/driver/kdrtestsetup.cpp): with it,
// SQLConfigDataSource adds and removes DSNs in the registry of the calling
// process's view. Removed again by the destructor.
class TestSetupDriver {
public:
    explicit TestSetupDriver(const std::string& name = "KdrSetupDriver",
                             const std::string& driverPath = "C:\\windows\\system32\\sqlncli11.dll");
    ~TestSetupDriver();
    TestSetupDriver(const TestSetupDriver&) = delete;
    TestSetupDriver& operator=(const TestSetupDriver&) = delete;

    const std::string& name() const { return name_; }
    // Every later ConfigDSN call fails (returns FALSE) when true.
    void setFailing(bool failing);
    // One line per ConfigDSN call: "<request>|<driver>|<attr>,<attr>,...".
    // The installer hands ConfigDSN the mapped request: ODBC_ADD_SYS_DSN (4)
    // arrives as ODBC_ADD_DSN (1), ODBC_REMOVE_SYS_DSN (6) as 3.
    std::vector<std::string> calls() const;

private:
    std::string name_;
    std::string record_;
};

}  // namespace kdrtest
