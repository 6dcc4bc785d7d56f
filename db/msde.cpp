/*
 * Implements the helpers of db/msde.h on top of the registry, file, process and ODBC installer
 * wrappers. Registry lookups go through ReadSqlPath, which turns an unreadable or empty "SQLPath"
 * into false. Every sqlcmd run goes through RunSqlcmd, so each caller reads the exit code the same
 * way. The name checks bind the shared character rules to the system's ANSI letter classification,
 * and DropDatabase and DoesDatabaseExistWith repeat those checks before they build any command.
 * The DSN code builds one zero-separated attribute block and uses it both to add the DSN through
 * the ODBC installer and to write the log line.
 */
#include "db/msde.h"

#include "db/dsn.h"
#include "util/file.h"
#include "util/log.h"
#include "util/process.h"
#include "util/registry.h"

#include <odbcinst.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Letters of the ANSI code page, as the system classifies them.
bool IsLetter(char c) { return ::IsCharAlphaA(c) != FALSE; }

// Reads into a fixed 1024-byte buffer. An empty value fails just like a missing one, so no caller
// ever joins "Binn\sqlcmd.exe" or "Data" onto an empty folder.
bool ReadSqlPath(const std::string& key, bool view64, std::string& folder) {
    char buffer[1024] = {};
    if (!Util_GetRegString(HKEY_LOCAL_MACHINE, key, kSqlPathValue, buffer, sizeof(buffer), view64)) return false;
    folder = buffer;
    return !folder.empty();
}

// The names of a REG_MULTI_SZ value's data (a REG_SZ reads as one name).
std::vector<std::string> MultiStrings(const BYTE* data, DWORD size) {
    std::vector<std::string> names;
    const char* text = reinterpret_cast<const char*>(data);
    std::string current;
    // Walks the bytes and cuts a name at each zero. A second zero in a row ends the list, so any
    // bytes after it are ignored. Example: "A\0B\0\0" with size 6 gives "A" and "B".
    for (DWORD i = 0; i < size; ++i) {
        if (text[i] != '\0') {
            current += text[i];
        } else if (!current.empty()) {
            names.push_back(current);
            current.clear();
        } else {
            break;  // the empty entry ends the list
        }
    }
    // Data whose last name has no closing zero still yields that name.
    if (!current.empty()) names.push_back(current);
    return names;
}

}  // namespace

// ---- Locations -----------------------------------------------------------

std::string MsdeServiceName(const std::string& instance) { return "MSSQL$" + instance; }

// A missing key or value gives false. Each listed name is logged until the match, so the log shows
// every instance seen before it.
bool IsMsdeInstanceInstalled(const std::string& instance, bool view64) {
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0;
    if (!Util_GetRegData(HKEY_LOCAL_MACHINE, kSqlServerKey, kInstalledInstancesValue, data, size, view64))
        return false;
    for (const std::string& name : MultiStrings(data.get(), size)) {
        Log("Installed SQL Server instance: %s", name.c_str());
        if (_stricmp(name.c_str(), instance.c_str()) == 0) return true;
    }
    return false;
}

bool ReadSqlToolsFolder(bool view64, std::string& folder) {
    if (ReadSqlPath(kSqlToolsKey, view64, folder)) return true;
    Log("ERROR: Unable to retrieve SQLPath from %s", kSqlToolsKey);
    return false;
}

// `missingFormat` lets each caller keep its own log wording. An empty joined path is refused like
// a missing file.
bool FindSqlcmd(bool view64, const char* missingFormat, std::string& sqlcmd) {
    std::string tools;
    if (!ReadSqlToolsFolder(view64, tools)) return false;
    sqlcmd = AppendPath(tools, "Binn\\sqlcmd.exe");
    if (sqlcmd.empty() || !Util_FileExists(sqlcmd)) {
        Log(missingFormat, sqlcmd.c_str());
        return false;
    }
    return true;
}

// Example: a mapping of "FLEETDB" to "MSSQL11.FLEETDB" gives "SOFTWARE\Microsoft\Microsoft SQL
// Server\MSSQL11.FLEETDB\Setup". When there is no mapping, or the mapping is empty, the instance
// name itself takes the ID's place.
std::string MsdeInstanceSetupKey(const std::string& instance, bool view64) {
    char id[256] = {};
    if (Util_GetRegString(HKEY_LOCAL_MACHINE, kInstanceNamesKey, instance, id, sizeof(id), view64) &&
        id[0] != '\0') {
        Log("SQL Server instance %s has the instance ID %s", instance.c_str(), id);
        return std::string(kSqlServerKey) + "\\" + id + "\\Setup";
    }
    return std::string(kSqlServerKey) + "\\" + instance + "\\Setup";
}

// The key is built first so that the failure log names the exact key that was tried.
bool ReadMsdeInstanceFolder(const std::string& instance, bool view64, std::string& folder) {
    const std::string key = MsdeInstanceSetupKey(instance, view64);
    if (ReadSqlPath(key, view64, folder)) return true;
    Log("ERROR: Unable to retrieve SQLPath from %s ", key.c_str());
    return false;
}

// ---- Names ---------------------------------------------------------------

bool IsPlainSqlIdentifier(const std::string& name) { return IsPlainSqlIdentifierWith(name, IsLetter); }

bool IsValidComputerName(const std::string& name) { return IsValidComputerNameWith(name, IsLetter); }

bool IsValidInstanceName(const std::string& name) { return IsValidInstanceNameWith(name, IsLetter); }

// Only a refusal is logged. The message spells out the identifier rule so the log alone explains
// why the name was refused.
bool CheckDatabaseName(const std::string& database) {
    if (IsPlainSqlIdentifier(database)) return true;
    Log("ERROR: The database name '%s' is not a plain SQL Server identifier (letters, digits, _ @ # $; a letter or _ "
        "first; at most 128 characters).",
        database.c_str());
    return false;
}

bool CheckComputerName(const std::string& computer) {
    if (IsValidComputerName(computer)) return true;
    Log("ERROR: The computer name '%s' holds characters a computer name cannot hold.", computer.c_str());
    return false;
}

bool CheckInstanceName(const std::string& instance) {
    if (IsValidInstanceName(instance)) return true;
    Log("ERROR: The SQL Express instance name '%s' holds characters an instance name cannot hold.",
        instance.c_str());
    return false;
}

bool CheckSqlNames(const std::string& database, const std::string& computer, const std::string& instance) {
    return CheckDatabaseName(database) && CheckComputerName(computer) && CheckInstanceName(instance);
}

// ---- Command lines -------------------------------------------------------

std::string MsdeInstallArguments(const std::string& instance) {
    // The instance name is appended last and unquoted: "FLEETDB" ends the line with
    // "/INSTANCENAME=FLEETDB". The service runs as NT AUTHORITY\SYSTEM, and members of
    // BUILTIN\Administrators become sysadmins of the instance.
    return "/ACTION=install /IACCEPTSQLSERVERLICENSETERMS /SQLSVCACCOUNT=\"NT AUTHORITY\\SYSTEM\" /HIDECONSOLE /QS "
           "/FEATURES=SQL /SQLSYSADMINACCOUNTS=\"BUILTIN\\ADMINISTRATORS\" /INSTANCENAME=" +
           instance;
}

// This line patches an existing instance in place. "/QS" shows progress without asking for input.
std::string MsdePatchArguments(const std::string& instance) {
    return "/QS /ACTION=patch /IACCEPTSQLSERVERLICENSETERMS /INSTANCENAME=" + instance;
}

// True picks the x64 package. UpgradeMsde always passes true, whatever the system is.
const char* MsdeSetupFileName(bool system64) { return system64 ? "SQLEXPR_x64_ENU.exe" : "SQLEXPR32_x86_ENU.exe"; }

// ---- Running sqlcmd ------------------------------------------------------

bool RunSqlcmd(const std::string& sqlcmd, const std::string& arguments, DWORD& exitCode) {
    // exitCode is set to 0 before the launch. A caller reads it only when this returns true.
    exitCode = 0;
    return Util_LaunchProcess(sqlcmd, arguments, true, true, &exitCode, false);
}

// The probe line is built once, outside the loop. The sleep comes before each probe, so even an
// instance that answers at once costs one kServerWaitSleepMs. A silent instance costs 50 × 1000 ms
// = 50 s of sleep plus the run time of 50 probes.
bool WaitForSqlServer(const SleepCall& sleep, const std::string& sqlcmd, const std::string& computer,
                      const std::string& instance) {
    const std::string arguments = SqlcmdProbeArguments(computer, instance);
    for (int attempt = 1; attempt <= kServerWaitAttempts; ++attempt) {
        sleep(kServerWaitSleepMs);
        DWORD code = 0;
        if (RunSqlcmd(sqlcmd, arguments, code) && code == 0) {
            Log("The SQL Server instance %s\\%s answered (attempt %d).", computer.c_str(), instance.c_str(), attempt);
            return true;
        }
    }
    Log("WARNING: The SQL Server instance %s\\%s did not answer after %d attempts.", computer.c_str(),
        instance.c_str(), kServerWaitAttempts);
    return false;
}

// The names are checked here again, not taken on trust from the caller, because they go unquoted
// into the sqlcmd line. Exit code 3702 (database in use) and any other non-zero code both give
// false; only the log line differs.
bool DropDatabase(const std::string& sqlcmd, const std::string& computer, const std::string& instance,
                  const std::string& database, const std::string& tempFolder) {
    if (!CheckSqlNames(database, computer, instance)) return false;
    DWORD code = 0;
    if (!RunSqlcmd(sqlcmd, SqlcmdDropArguments(computer, instance, tempFolder, database), code)) {
        Log("ERROR: Setup failed to execute %s ", sqlcmd.c_str());
        return false;
    }
    if (code == 0) {
        Log("The '%s' Database has been succesfully removed.", database.c_str());
        return true;
    }
    if (code == kSqlDatabaseInUse)
        Log("Cannot drop '%s' database because it is currently in use.", database.c_str());
    else
        Log("The '%s' Database cannot be removed.", database.c_str());
    return false;
}

bool DoesDatabaseExist(const std::string& database, const std::string& computer, const std::string& instance,
                       bool use64BitView) {
    // Binds the real ::Sleep, so the readiness wait sleeps for real.
    return DoesDatabaseExistWith(::Sleep, database, computer, instance, use64BitView);
}

// The result of the readiness wait is not checked, so the existence test runs even when no probe
// answered. Exit code 1 is the test's "exists" answer; 0 and every other code read as absent.
bool DoesDatabaseExistWith(const SleepCall& sleep, const std::string& database, const std::string& computer,
                           const std::string& instance, bool use64BitView) {
    Log("--- func: %s()", "DoesDatabaseExist");
    if (!CheckSqlNames(database, computer, instance)) return false;
    std::string sqlcmd;
    if (!FindSqlcmd(use64BitView, "ERROR: %s file does not exists.", sqlcmd)) return false;
    WaitForSqlServer(sleep, sqlcmd, computer, instance);
    DWORD code = 0;
    if (!RunSqlcmd(sqlcmd, SqlcmdExistsArguments(computer, instance, database), code)) return false;
    if (code == 1) {
        Log("The '%s' Database does exist.", database.c_str());
        return true;
    }
    Log("The '%s' Database does not exist.", database.c_str());
    return false;
}

// ---- DSN -----------------------------------------------------------------

std::string MsdeDsnAttributeBlock(const std::string& dsn, const std::string& server, const std::string& database) {
    // The size limit counts the embedded zeros, since each zero is a char of the std::string. Each
    // entry adds its length plus one, and the closing empty entry adds one more. For example,
    // "DSN=D" takes 6 bytes.
    const std::string entries[] = {"DSN=" + dsn, "SERVER=" + server, "DATABASE=" + database,
                                   "Trusted_Connection=yes", std::string("DESCRIPTION=") + kMsdeDsnDescription};
    std::string block;
    for (const std::string& entry : entries) {
        block += entry;
        block += '\0';
    }
    block += '\0';
    // A block that fits always holds at least its final zero, so an empty result can only mean the
    // block was too large.
    if (block.size() > kDsnAttributeBlockSize) return std::string();
    return block;
}

bool CreateDsn(const std::string& dsn, const std::string& server, const std::string& database) {
    const std::string block = MsdeDsnAttributeBlock(dsn, server, database);
    if (block.empty()) {
        Log("ERROR: The attributes of the '%s' DSN do not fit in %u bytes.", dsn.c_str(),
            static_cast<unsigned>(kDsnAttributeBlockSize));
        return false;
    }
    // The log form: the entries joined by ";".
    std::string joined;
    // c_str() exposes the block with its inner zeros. Each step jumps past one entry and its zero,
    // and the loop stops at the closing empty entry. Example: "DSN=D\0SERVER=S\0\0" logs
    // "DSN=D;SERVER=S".
    for (const char* entry = block.c_str(); *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (!joined.empty()) joined += ';';
        joined += entry;
    }
    Log("DSN attributes: %s", joined.c_str());
    if (!OdbcConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, kMsdeOdbcDriver, block.c_str())) {
        Log("ERROR: Failed to configure the '%s' DSN", dsn.c_str());
        LogOdbcInstallerError();
        return false;
    }
    Log("DSN successfully configured.");
    return true;
}

bool RemoveDsn(const std::string& dsn, const std::string& driver) {
    // "DSN=<name>", its zero and the empty entry.
    const size_t size = dsn.size() + 6;
    // The "()" zero-fills the array, so both terminators are already in place after the two copies
    // below. Example: the DSN "Fleet" needs 4 + 5 + 2 = 11 bytes.
    std::unique_ptr<char[]> attributes(new (std::nothrow) char[size]());
    if (!attributes) {
        Log("ERROR: calloc() failed!");
        return false;
    }
    std::memcpy(attributes.get(), "DSN=", 4);
    // Only the name's characters are copied, without its terminator. The zeros that follow come
    // from the zero-filled array.
    std::memcpy(attributes.get() + 4, dsn.data(), dsn.size());
    // Removal is keyed by the driver as well as by the DSN name.
    if (!OdbcConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, driver.c_str(), attributes.get())) {
        Log("Failed to remove the '%s' DSN. Is it really there?.", dsn.c_str());
        LogOdbcInstallerError();
        return false;
    }
    Log("The '%s' DSN has been succesfully removed.", dsn.c_str());
    return true;
}
