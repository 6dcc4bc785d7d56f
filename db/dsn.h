// System DSNs in the registry, driver recognition, where the database server
// is, and the ODBC installer library ("odbccp32.dll", loaded on first use).
//
// Only system DSNs are read, under HKEY_LOCAL_MACHINE "SOFTWARE\ODBC\ODBC.INI",
// in one registry view: view64 true = 64-bit view, false = 32-bit view. The
// package's view is IsX64Package(session).
//
// The ODBC session layer is in db/odbc.h.
#pragma once

#include <windows.h>
#include <msi.h>
#include <sql.h>

#include <string>
#include <vector>

inline constexpr const char kOdbcIniKey[] = "SOFTWARE\\ODBC\\ODBC.INI";
// The list of system DSNs: one value per DSN, named after it.
inline constexpr const char kOdbcDataSourcesKey[] = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources\\";

// Values of a DSN's key, by the index OVQueryDsn takes.
enum DsnAttribute : int {
    kDsnDatabase = 0,  // "Database"
    kDsnDriver = 1,    // "Driver": full path of the driver DLL
    kDsnLastUser = 2,  // "LastUser"
    kDsnServer = 3,    // "Server"
    kDsnUserId = 4,    // "UserID"
};

// "SOFTWARE\ODBC\ODBC.INI\<dsn>"
std::string DsnKey(const std::string& dsn);

// True (64-bit view) when `templateValue` - or the "TEMPLATE" property when
// it is empty - equals "x64" ignoring case; "x64;1033" is the 32-bit view.
bool IsX64Package(MSIHANDLE session, const std::string& templateValue = std::string());

std::string OVQueryDsn(const std::string& dsn, int attributeIndex, bool view64);
bool IsSystemDsn(const std::string& dsn, bool view64);
bool IsWindowsAuthDsn(const std::string& dsn, bool view64);
// Supported system DSNs sorted by name: "DSN (MS SQL)" / "DSN (Oracle)" and
// the bare names. True when the last name's "Driver" could be read.
bool GetDsnList(std::vector<std::string>& displayTexts, std::vector<std::string>& dsnNames, bool view64);

// Names of every value of a key (HKEY_LOCAL_MACHINE or any root), in
// registry order. False when the key cannot be opened or enumerated.
bool Util_GetRegValueNames(HKEY root, const std::string& key, std::vector<std::string>& names, bool view64);

// Driver table: the family name of a driver file name ("sqlncli11.dll" ->
// "SQL Server Native Client 11.0"), ignoring case; empty when unknown.
std::string DriverFamilyName(const std::string& driverFileName);
// The file-name part of a driver path.
std::string DriverFileName(const std::string& driverPath);
bool IsSupportedSqlServerDriver(const std::string& driverPath);
// "sqora32.dll" whose file version is 10.2.x.3 or later, or 11 and later.
bool IsSupportedOracleDriver(const std::string& driverPath);
bool IsSupportedDriver(const std::string& driverPath);
// Labels: "MS SQL" / "Oracle" in the DSN list, "MSSQL" / "Oracle" as driver type.
inline constexpr const char kMsSqlLabel[] = "MS SQL";
inline constexpr const char kOracleLabel[] = "Oracle";

bool IsMsSqlServer(const std::string& vendorName);  // "Microsoft SQL Server", any case
bool IsOracle(const std::string& vendorName);       // "Oracle", any case

// True when the server (host or host\instance) is another machine.
bool IsDbServerRemote(const std::string& serverName, const std::string& computerName);
// True when both server names denote the same SQL Server instance.
bool IsSameDbInstance(const std::string& nameA, const std::string& nameB, const std::string& computerName);

// SQLConfigDataSource and SQLInstallerError of "odbccp32.dll" in the system
// directory, loaded on first use and kept for the life of the process. When
// the library or the function is missing, a message box says so and the call
// fails (FALSE, or -1 for the error call).
BOOL OdbcConfigDataSource(HWND window, WORD request, const char* driver, const char* attributes);
SQLRETURN OdbcInstallerError(WORD index, DWORD* errorCode, char* message, WORD messageMax, WORD* messageLength);
// Logs the installer's last error.
void LogOdbcInstallerError();
