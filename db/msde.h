// The product's own SQL Server Express instance ("Bundled" server type):
// where its programs and folders are, the command lines of its setup program
// and of sqlcmd.exe, the names that may go into them, and the product
// database and DSN created on it.
//
//   std::string sqlcmd;
//   if (!CheckSqlNames(database, computer, instance)) fail;   // before any command runs
//   if (!FindSqlcmd(view64, sqlcmd)) fail;                     // registry "SQLPath" + "Binn\sqlcmd.exe"
//   WaitForSqlServer(::Sleep, sqlcmd, computer, instance);     // readiness probe, 50 x 1 s
//   DropDatabase(sqlcmd, computer, instance, database, tempFolder);
//
// Command lines: one pure builder per line (tested byte for byte; the sqlcmd
// ones are in db/sql_text.h). None of them carries a secret (sqlcmd runs with
// Windows authentication, "-E"), so each is logged as it is run. The names
// filled into them are never quoted: CheckSqlNames refuses every name that
// could change what a line does, and every caller checks before it runs
// anything. File paths go into SQL literals escaped.
//
// Registry: everything is read under HKEY_LOCAL_MACHINE in one view (view64
// true = 64-bit view). Running programs: Util_LaunchProcess (util/process.h).
// The custom actions built on this are in db/msde_actions.cpp.
#pragma once

#include "db/sql_text.h"
#include "service/service.h"

#include <windows.h>

#include <string>

// ---- Locations -----------------------------------------------------------

inline constexpr const char kSqlServerKey[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server";
// Multi-string value of kSqlServerKey listing the installed instance names.
inline constexpr const char kInstalledInstancesValue[] = "InstalledInstances";
inline constexpr const char kSqlToolsKey[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\110\\Tools\\ClientSetup";
// Maps an instance name (value name) to its instance ID ("MSSQL11.<name>").
inline constexpr const char kInstanceNamesKey[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
inline constexpr const char kSqlPathValue[] = "SQLPath";

// The driver of every DSN this subsystem creates or removes.
inline constexpr const char kMsdeOdbcDriver[] = "SQL Server Native Client 11.0";
inline constexpr const char kMsdeDsnDescription[] = "Olvane Nimbara Fleetward Repository Data Source";
// Room for the DSN attribute block, terminators included.
inline constexpr size_t kDsnAttributeBlockSize = 1024;

// Readiness wait: up to this many probes, each after one sleep.
inline constexpr int kServerWaitAttempts = 50;
inline constexpr DWORD kServerWaitSleepMs = 1000;

// sqlcmd exit codes relied on.
inline constexpr DWORD kSqlDatabaseInUse = 3702;
inline constexpr DWORD kSqlDatabaseExists = 1801;
inline constexpr DWORD kSqlDatabaseFileExists = 1802;

// The instance's service: "MSSQL$" + instance name.
std::string MsdeServiceName(const std::string& instance);

// True when "InstalledInstances" lists `instance`, ignoring case.
bool IsMsdeInstanceInstalled(const std::string& instance, bool view64);

// "SQLPath" of kSqlToolsKey; false (logged) when it cannot be read.
bool ReadSqlToolsFolder(bool view64, std::string& folder);
// The tools folder joined with "Binn\sqlcmd.exe"; false when the folder cannot
// be read or the file is not there (`missingFormat` is the log line, with the
// path, for a missing file).
bool FindSqlcmd(bool view64, const char* missingFormat, std::string& sqlcmd);
// The instance's "Setup" key: "<instance ID>\Setup" when "Instance Names\SQL"
// maps the name to an ID (SQL Server 2012 and later), else "<name>\Setup".
std::string MsdeInstanceSetupKey(const std::string& instance, bool view64);
// "SQLPath" of the instance's Setup key; false (logged) when it cannot be read.
bool ReadMsdeInstanceFolder(const std::string& instance, bool view64, std::string& folder);

// ---- Names ---------------------------------------------------------------

// A regular SQL Server identifier: a letter or "_" first, then letters,
// digits, "_", "@", "#", "$"; at most 128 characters.
bool IsPlainSqlIdentifier(const std::string& name);
// Characters a Windows computer name may hold: letters, digits and
// ! @ # $ % ^ & ' ) ( . - _ { } ~ (none of blanks, quotes, \ / : * ? < > | ; , =).
bool IsValidComputerName(const std::string& name);
// Characters a SQL Server instance name may hold: letters, digits, "_" and
// "$", the first a letter or "_".
bool IsValidInstanceName(const std::string& name);
// Each check logs "ERROR: ..." naming the field and the value when it fails.
bool CheckDatabaseName(const std::string& database);
bool CheckComputerName(const std::string& computer);
bool CheckInstanceName(const std::string& instance);
// All three; stops at the first refusal.
bool CheckSqlNames(const std::string& database, const std::string& computer, const std::string& instance);

// ---- Command lines -------------------------------------------------------

// The setup program's arguments.
std::string MsdeInstallArguments(const std::string& instance);
std::string MsdePatchArguments(const std::string& instance);
// The setup program's file name on the media: 64-bit or 32-bit system.
const char* MsdeSetupFileName(bool system64);

// sqlcmd.exe arguments: db/sql_text.h.

// ---- Running sqlcmd ------------------------------------------------------

// Runs sqlcmd with `arguments` (hidden) and waits; false when it did not start.
bool RunSqlcmd(const std::string& sqlcmd, const std::string& arguments, DWORD& exitCode);
// Up to kServerWaitAttempts times: `sleep` kServerWaitSleepMs, run the probe;
// true at the first probe that ran and ended with 0. The caller goes on
// either way (a slow first start may still answer the next command). The
// actions pass ::Sleep (SleepCall: service/service.h).
bool WaitForSqlServer(const SleepCall& sleep, const std::string& sqlcmd, const std::string& computer,
                      const std::string& instance);
// The drop command; true when it ended with 0 (dropped, or not there).
// Refuses (false, nothing run) names CheckSqlNames refuses.
bool DropDatabase(const std::string& sqlcmd, const std::string& computer, const std::string& instance,
                  const std::string& database, const std::string& tempFolder);
// Finds sqlcmd, waits for the server, runs the existence test: true when it
// ended with 1. Refuses (false, nothing run) names CheckSqlNames refuses.
bool DoesDatabaseExist(const std::string& database, const std::string& computer, const std::string& instance,
                       bool use64BitView);
// The same with the readiness wait's sleep passed in.
bool DoesDatabaseExistWith(const SleepCall& sleep, const std::string& database, const std::string& computer,
                           const std::string& instance, bool use64BitView);

// ---- DSN -----------------------------------------------------------------

// "DSN=<dsn>", "SERVER=<server>", "DATABASE=<database>",
// "Trusted_Connection=yes", "DESCRIPTION=..." each ended by a zero, then the
// empty entry; empty when the block would not fit kDsnAttributeBlockSize.
std::string MsdeDsnAttributeBlock(const std::string& dsn, const std::string& server, const std::string& database);
// Adds the system DSN with kMsdeOdbcDriver through the ODBC installer.
bool CreateDsn(const std::string& dsn, const std::string& server, const std::string& database);
// Removes the system DSN of `driver`; false (logged) when the installer fails.
bool RemoveDsn(const std::string& dsn, const std::string& driver);
