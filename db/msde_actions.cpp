// OVCheckMsde, OVCheckFWDbInstance, OVInstallMsde, OVUpgradeMsde, OVStartMsde,
// OVCreateDb, OVCreateMsdeDsn and OVRemoveDsn.
#include "db/msde_actions.h"

#include "db/msde.h"
#include "frame/frame.h"
#include "frame/installer_program.h"
#include "frame/session.h"
#include "service/service.h"
#include "util/file.h"
#include "util/log.h"
#include "util/process.h"
#include "util/product.h"
#include "util/text.h"

#include <msiquery.h>

#include <string>
#include <vector>

namespace {

// The value of KDR_DB_SERVER_TYPE that selects the product's own instance. It is compared ignoring
// case.
constexpr char kBundledServerType[] = "Bundled";

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

// Windows Installer sets VersionNT64 only on 64-bit Windows. Any non-empty value therefore selects
// the 64-bit registry view and the x64 setup.
bool Is64BitSystem(MSIHANDLE session) { return !MsiUtil_GetPropertyString(session, "VersionNT64", true).empty(); }

// The fields of CustomActionData, split at ";", exactly `count` of them
// (missing ones empty).
std::vector<std::string> ActionDataFields(MSIHANDLE session, size_t count) {
    // Util_Tokenize moves `position` past each ";", so the fields come out in order. Example:
    // "db;PC;INST" with count 5 gives "db", "PC", "INST" and two empty fields.
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    std::vector<std::string> fields;
    size_t position = 0;
    for (size_t i = 0; i < count; ++i) fields.push_back(Util_Tokenize(data, ';', position));
    return fields;
}

// The first empty field logs its line; true when none is empty.
bool AllPresent(const std::vector<std::string>& fields, const std::vector<const char*>& missingLines) {
    // Only the first missingLines.size() fields are checked, so trailing fields can be left
    // optional. OVCreateDb passes four lines for five fields, and an empty fifth field means a
    // 32-bit system.
    for (size_t i = 0; i < missingLines.size() && i < fields.size(); ++i) {
        if (fields[i].empty()) {
            Log("%s", missingLines[i]);
            return false;
        }
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    // A missing path gives INVALID_FILE_ATTRIBUTES and so false. A plain file with that name is
    // not a directory either.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- OVCheckFWDbInstance ---------------------------------------------------

struct InstanceChoice {
    // A snapshot of the session properties that OVCheckFWDbInstance decides on. They are read
    // once, so every step sees the same values.
    std::string serverType, msdeInstalled, instance, database, computer, installedVersion, expectedVersion,
        installed;
    bool system64 = false;
};

InstanceChoice ReadInstanceChoice(MSIHANDLE session) {
    InstanceChoice choice;
    MsiUtil_GetPropertyString(session, "VersionMsi", true);
    choice.msdeInstalled = MsiUtil_GetPropertyString(session, "MSDE_INSTALLED", true);
    choice.serverType = MsiUtil_GetPropertyString(session, "KDR_DB_SERVER_TYPE", true);
    choice.instance = MsiUtil_GetPropertyString(session, "MSDE_INSTANCE", true);
    choice.database = MsiUtil_GetPropertyString(session, "KDR_DB_NAME", true);
    choice.computer = MsiUtil_GetPropertyString(session, "ComputerName", true);
    choice.system64 = Is64BitSystem(session);
    choice.installedVersion = MsiUtil_GetPropertyString(session, "SQL_SERVER_INSTALLED_VERSION", true);
    choice.installed = MsiUtil_GetPropertyString(session, "Installed", true);
    choice.expectedVersion = MsiUtil_GetPropertyString(session, "SQL_EXP_VERSION", true);
    return choice;
}

// An earlier move of the install directory (for an Oracle client) is undone.
void RestoreInstallDir(MSIHANDLE session) {
    // Runs only when both properties are set. Clearing InstallDir_Changed afterwards makes a
    // second run do nothing. Both the INSTALLDIR property and its target path get the saved
    // folder; a failure to set the target path is only logged.
    const std::string changed = MsiUtil_GetPropertyString(session, "InstallDir_Changed", true);
    const std::string saved = MsiUtil_GetPropertyString(session, "INSTALLDIR_BKUP", true);
    if (changed.empty() || saved.empty()) return;
    MsiUtil_SetProperty(session, "INSTALLDIR", saved);
    MsiUtil_SetProperty(session, "InstallDir_Changed", "");
    if (MsiUtil_SetTargetPath(session, "INSTALLDIR", saved))
        Log("Successfully set target path to [%s]", saved.c_str());
    else
        Log("failed set target path to [%s]", saved.c_str());
}

bool IsInstanceUsable(const InstanceChoice& choice) {
    // All three must hold: the server type is "Bundled", MSDE_INSTALLED is "1" (as OVCheckMsde
    // sets it), and the installed version equals the expected one, ignoring case. Two empty
    // version properties also compare equal.
    return EqualsIgnoringCase(choice.serverType, kBundledServerType) && EqualsIgnoringCase(choice.msdeInstalled, "1") &&
           EqualsIgnoringCase(choice.installedVersion, choice.expectedVersion);
}

// The product database already on a usable instance is overwritten (dropped
// and created again by OVCreateDb) only when the user answers "Yes". The
// question is asked on a first installation of the product, in full UI; any
// other UI level answers "No". When the product is installed already
// (maintenance), the database is the installed product's own: it is kept
// without a question.
void DecideOverwrite(const SleepCall& sleep, MSIHANDLE session, const InstanceChoice& choice) {
    // When no such database exists, the "1" defaults set by the caller stay, so OVCreateDb creates
    // it. "Installed" is non-empty once the product is installed, which is how maintenance skips
    // the question.
    if (!DoesDatabaseExistWith(sleep, choice.database, choice.computer, choice.instance, choice.system64)) return;
    int answer = IDNO;
    if (choice.installed.empty()) {
        answer = MsiUtil_MessageBox(session, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, kMsgMsdeOverwriteDatabase,
                                    IDNO);
    } else {
        Log("The product is installed: its existing database data is kept.");
    }
    // Clearing CreateDbOK and KDR_FORMAT_DB is the only way a "No" reaches later actions. A "Yes"
    // leaves both at "1".
    if (answer == IDNO) {
        MsiUtil_SetProperty(session, "CreateDbOK", "");
        MsiUtil_SetProperty(session, "KDR_FORMAT_DB", "");
        Log("User chose not to overwrite existing database data");
    } else {
        Log("User chose to overwrite existing database data");
    }
}

// The product's instance is there but not usable (another version, which the
// package may patch before OVCreateDb runs): no question is asked for such an
// instance, so a database already on it is kept rather than dropped without
// a "Yes".
void KeepDatabaseOfUnusableInstance(const SleepCall& sleep, MSIHANDLE session, const InstanceChoice& choice) {
    // Clears the same two properties as a "No" in DecideOverwrite, without asking the user.
    if (!DoesDatabaseExistWith(sleep, choice.database, choice.computer, choice.instance, choice.system64)) return;
    MsiUtil_SetProperty(session, "CreateDbOK", "");
    MsiUtil_SetProperty(session, "KDR_FORMAT_DB", "");
    Log("The existing database on an instance that is not usable is kept: no question can be asked for it.");
}

// ---- OVInstallMsde / OVUpgradeMsde ------------------------------------------

struct SetupInputs {
    std::string sourceDir, tempFolder, instance;
    bool system64 = false;
};

// ResolveSource, then the three properties; false (logged) when one is empty
// or the instance name could change the setup's command line.
bool ReadSetupInputs(MSIHANDLE session, SetupInputs& inputs) {
    // ResolveSource sets SourceDir. A failure here is only logged; an empty SourceDir is then
    // caught by the check below.
    const UINT resolved = ::MsiDoActionA(session, "ResolveSource");
    if (resolved != ERROR_SUCCESS) Log("ResolveSource returned %u", static_cast<unsigned>(resolved));
    inputs.sourceDir = MsiUtil_GetPropertyString(session, "SourceDir", true);
    inputs.tempFolder = MsiUtil_GetPropertyString(session, "TempFolder", true);
    inputs.instance = MsiUtil_GetPropertyString(session, "MSDE_INSTANCE", true);
    inputs.system64 = Is64BitSystem(session);
    if (inputs.sourceDir.empty()) {
        Log("ERROR: SourceDir property not set.");
        return false;
    }
    if (inputs.tempFolder.empty()) {
        Log("ERROR: TempFolder property not set.");
        return false;
    }
    if (inputs.instance.empty()) {
        Log("ERROR: MSDE_INSTANCE property not set.");
        return false;
    }
    return true;
}

// The instance name is checked before any command line holds it. Only that refusal, a launch
// failure and a failing exit code post an Error-table message; missing properties and a missing
// setup file are only logged.
UINT InstallMsde(MSIHANDLE session) {
    SetupInputs inputs;
    if (!ReadSetupInputs(session, inputs)) return ERROR_INSTALL_FAILURE;
    if (!CheckInstanceName(inputs.instance)) {
        MsiUtil_PostError(session, kMsgMsdeSetupFailed);
        return ERROR_INSTALL_FAILURE;
    }
    const char* fileName = MsdeSetupFileName(inputs.system64);
    const std::string setup = Util_FindFile(inputs.sourceDir, "redist\\SQLEXPR", fileName);
    if (setup.empty()) {
        Log("ERROR: %s not found in the media.", fileName);
        return ERROR_INSTALL_FAILURE;
    }
    DWORD code = 0;
    if (!Util_LaunchProcess(setup, MsdeInstallArguments(inputs.instance), true, false, &code, false)) {
        Log("Unable to run '%s'.", setup.c_str());
        MsiUtil_PostError(session, kMsgMsdeSetupCannotRun);
        return ERROR_INSTALL_FAILURE;
    }
    // Exit codes 3010 (reboot required) and 1641 (reboot initiated) both count as success, and a
    // reboot is scheduled for the end of this installation. Every other non-zero code fails the
    // action.
    switch (code) {
    case ERROR_SUCCESS:
        return ERROR_SUCCESS;
    case ERROR_SUCCESS_REBOOT_REQUIRED:
        Log("The SQL Express installer reported that a reboot is required.");
        ::MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
        return ERROR_SUCCESS;
    case ERROR_SUCCESS_REBOOT_INITIATED:
        Log("WARNING: The SQL Express installer asked for an immediate system reboot.");
        ::MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
        return ERROR_SUCCESS;
    default:
        Log("SQL Express installer returned error code: %u", static_cast<unsigned>(code));
        MsiUtil_PostError(session, kMsgMsdeSetupFailed);
        return ERROR_INSTALL_FAILURE;
    }
}

// Unlike InstallMsde, a refused instance name is shown in a message box instead of posted as an
// error.
UINT UpgradeMsde(MSIHANDLE session) {
    SetupInputs inputs;
    if (!ReadSetupInputs(session, inputs)) return ERROR_INSTALL_FAILURE;
    if (!CheckInstanceName(inputs.instance)) {
        MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, kMsgMsdeSetupFailed, IDOK);
        return ERROR_INSTALL_FAILURE;
    }
    // The patch is always the 64-bit setup, beside the package's folder.
    const std::string setup = inputs.sourceDir + "..\\redist\\SQLEXPR\\" + MsdeSetupFileName(true);
    // The path is built from SourceDir as it stands. With SourceDir "D:\pkg\", the setup is
    // "D:\pkg\..\redist\SQLEXPR\SQLEXPR_x64_ENU.exe".
    return RunInstallerProgram(session, setup, MsdePatchArguments(inputs.instance), kMsgMsdeSetupCannotRun,
                               kMsgMsdeSetupFailed, true, false, false);
}

// ---- OVCreateDb --------------------------------------------------------------

UINT CreateDbSteps(const SleepCall& sleep, MSIHANDLE session) {
    // CustomActionData of OVCreateDb: DB_NAME;ComputerName;instance;TempFolder;VersionNT64
    const std::vector<std::string> fields = ActionDataFields(session, 5);
    // The fifth field (VersionNT64) is not checked here; when it is empty, the 32-bit registry
    // view is used.
    if (!AllPresent(fields, {"ERROR: No DB_NAME property!", "ERROR: No ComputerName property!",
                             "ERROR: No SQL Express instance name!", "ERROR: No TempFolder value!"}))
        return ERROR_INSTALL_FAILURE;
    const std::string& database = fields[0];
    const std::string& computer = fields[1];
    const std::string& instance = fields[2];
    const std::string& tempFolder = fields[3];
    const bool view64 = !fields[4].empty();
    if (view64) Log("INFO: It is a 64 bit OS");
    // The names are checked once up front, before any sqlcmd lookup. DropDatabase checks them
    // again before it builds its own command.
    if (!CheckSqlNames(database, computer, instance)) return ERROR_INSTALL_FAILURE;

    std::string sqlcmd;
    if (!FindSqlcmd(view64, "ERROR: Unable to find %s file.", sqlcmd)) return ERROR_INSTALL_FAILURE;
    std::string instanceFolder;
    // The instance's own SQLPath locates the "Data" folder, where the new database files go.
    if (!ReadMsdeInstanceFolder(instance, view64, instanceFolder)) return ERROR_INSTALL_FAILURE;
    const std::string dataFolder = AppendPath(instanceFolder, "Data");
    // A missing Data folder is created, but only that one level. If it cannot be created, the
    // action ends.
    if (!IsDirectory(dataFolder)) {
        Log("File does not exits,entered if");
        if (!::CreateDirectoryA(dataFolder.c_str(), nullptr)) {
            Log("Could not create directory %s.", dataFolder.c_str());
            return ERROR_INSTALL_FAILURE;
        }
        Log("Created directory %s.", dataFolder.c_str());
    }

    // The outcome of the wait is not checked, so the drop runs regardless. A failed drop ends the
    // action; an absent database does not.
    WaitForSqlServer(sleep, sqlcmd, computer, instance);
    if (!DropDatabase(sqlcmd, computer, instance, database, tempFolder)) return ERROR_INSTALL_FAILURE;

    // Example: database "Fleet" gives "Fleet.mdf" and "Fleet.ldf" in the Data folder. Files left
    // behind under those names are deleted after the drop, and whether the deletes succeed is not
    // checked.
    const std::string dataFile = AppendPath(dataFolder, database + ".mdf");
    const std::string logFile = AppendPath(dataFolder, database + ".ldf");
    Util_DeleteFile(dataFile, 0);
    Util_DeleteFile(logFile, 0);

    DWORD code = 0;
    if (!RunSqlcmd(sqlcmd, SqlcmdCreateArguments(computer, instance, tempFolder, database, dataFile, logFile),
                   code)) {
        Log("ERROR: Setup failed to execute %s ", sqlcmd.c_str());
        return ERROR_INSTALL_FAILURE;
    }
    if (code == 0) {
        Log("%s DB successfully created!", kProductName);
        return ERROR_SUCCESS;
    }
    // Exit codes 1801 (database exists) and 1802 (file exists) are accepted as success, just like
    // 0.
    if (code == kSqlDatabaseExists || code == kSqlDatabaseFileExists) {
        Log("The %s database already exists.", kProductName);
        return ERROR_SUCCESS;
    }
    // sqlcmd's output goes to kSqlcmdOutputFile in the temp folder, which this log line points to.
    Log("ERROR: Failed to create %s DB. For details see: %s%s", kProductName, tempFolder.c_str(),
        kSqlcmdOutputFile);
    return ERROR_INSTALL_FAILURE;
}

}  // namespace

// The steps themselves only log. Any failure posts the same Error-table message here, once, after
// CreateDbSteps returns.
UINT CreateDbWith(const SleepCall& sleep, MSIHANDLE session) {
    const UINT result = CreateDbSteps(sleep, session);
    if (result != ERROR_SUCCESS) MsiUtil_PostError(session, kMsgMsdeCreateDbFailed);
    return result;
}

// ---- OVCheckFWDbInstance, OVStartMsde -----------------------------------------

UINT CheckFWDbInstanceWith(const SleepCall& sleep, MSIHANDLE session) {
    // The action continues even when the instance is not usable: the message box only informs, and
    // the action always returns ERROR_SUCCESS.
    const InstanceChoice choice = ReadInstanceChoice(session);
    RestoreInstallDir(session);
    const bool usable = IsInstanceUsable(choice);
    if (usable) {
        Log("%s of SQL 2012 Express Edition is installed on this computer", choice.instance.c_str());
    } else {
        Log("%s of SQL 2012 Express Edition is not installed on this computer", choice.instance.c_str());
        MsiUtil_MessageBox(session, MB_OK | MB_ICONERROR, kMsgMsdeInstanceUnusable, IDOK);
    }
    // The defaults are set before the database check, so only DecideOverwrite or
    // KeepDatabaseOfUnusableInstance can clear them. When no database exists, both stay "1".
    MsiUtil_SetProperty(session, "CreateDbOK", "1");
    MsiUtil_SetProperty(session, "KDR_FORMAT_DB", "1");
    MsiUtil_SetProperty(session, "DB_DRIVER_TYPE", "MSSQL");
    // The keep branch covers an instance that OVCheckMsde found installed but whose type or
    // version does not match. When MSDE_INSTALLED is not "1", no database is looked for.
    if (usable)
        DecideOverwrite(sleep, session, choice);
    else if (EqualsIgnoringCase(choice.msdeInstalled, "1"))
        KeepDatabaseOfUnusableInstance(sleep, session, choice);
    return ERROR_SUCCESS;
}

UINT StartMsdeWith(const SleepCall& sleep, MSIHANDLE session) {
    // CustomActionData of OVStartMsde: instance
    const std::string instance = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    if (instance.empty()) {
        Log("ERROR: No SQL Express instance name.");
        return ERROR_INSTALL_FAILURE;
    }
    // Instance "FLEETDB" gives the service "MSSQL$FLEETDB".
    const std::string service = MsdeServiceName(instance);
    const DWORD code = Srvc_StartServiceWith(sleep, service.c_str());
    if (code == 0) return ERROR_SUCCESS;
    if (code == ERROR_SERVICE_REQUEST_TIMEOUT && Srvc_QueryServiceStatus(service.c_str()) == SERVICE_START_PENDING) {
        // A first start of SQL Express may take longer than the wait; the
        // database creation waits for the server again. (The same code from
        // the start call itself, with the service not pending, is a failure.)
        Log("WARNING: The %s service is still starting.", service.c_str());
        return ERROR_SUCCESS;
    }
    Log("ERROR: The %s service could not be started. Error: %u", service.c_str(), static_cast<unsigned>(code));
    return ERROR_INSTALL_FAILURE;
}

// Always returns ERROR_SUCCESS. An empty instance name leaves MSDE_INSTALLED empty, the same as an
// unlisted instance, and OVCheckFWDbInstance later reads that result.
KDR_CUSTOM_ACTION OVCheckMsde(MSIHANDLE session) {
    CaFrame frame("OVCheckMsde");
    const std::string instance = MsiUtil_GetPropertyString(session, "MSDE_INSTANCE", true);
    bool installed = false;
    if (instance.empty()) {
        Log("ERROR: No SQL Express instance name.");
    } else {
        installed = IsMsdeInstanceInstalled(instance, Is64BitSystem(session));
        if (installed) Log("%s SQL Express server instance already installed!", kProductName);
    }
    MsiUtil_SetProperty(session, "MSDE_INSTALLED", installed ? "1" : "");
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVCheckFWDbInstance(MSIHANDLE session) {
    CaFrame frame("OVCheckFWDbInstance");
    return CheckFWDbInstanceWith(::Sleep, session);
}

// KDR_SQL_DB_TYPE gets the driver name whether or not the setup succeeded.
KDR_CUSTOM_ACTION OVInstallMsde(MSIHANDLE session) {
    CaFrame frame("OVInstallMsde");
    const UINT result = InstallMsde(session);
    MsiUtil_SetProperty(session, "KDR_SQL_DB_TYPE", kMsdeOdbcDriver);
    return result;
}

KDR_CUSTOM_ACTION OVUpgradeMsde(MSIHANDLE session) {
    CaFrame frame("OVUpgradeMsde");
    const UINT result = UpgradeMsde(session);
    MsiUtil_SetProperty(session, "KDR_SQL_DB_TYPE", kMsdeOdbcDriver);
    return result;
}

KDR_CUSTOM_ACTION OVStartMsde(MSIHANDLE session) {
    CaFrame frame("OVStartMsde");
    return StartMsdeWith(::Sleep, session);
}

KDR_CUSTOM_ACTION OVCreateDb(MSIHANDLE session) {
    CaFrame frame("OVCreateDb");
    return CreateDbWith(::Sleep, session);
}

KDR_CUSTOM_ACTION OVCreateMsdeDsn(MSIHANDLE session) {
    CaFrame frame("OVCreateMsdeDsn");
    // CustomActionData of OVCreateMsdeDsn: ComputerName;instance;DB_NAME;DSN_NAME
    const std::vector<std::string> fields = ActionDataFields(session, 4);
    if (!AllPresent(fields, {"ERROR: No ComputerName value!", "ERROR: No SQL Express instance value!",
                             "ERROR: No DB_NAME value!", "ERROR: No DSN_NAME value!"}))
        return ERROR_INSTALL_FAILURE;
    // Example: ComputerName "PC" and instance "FLEETDB" give the server "PC\FLEETDB".
    const std::string server = fields[0] + "\\" + fields[1];
    const std::string& database = fields[2];
    const std::string& dsn = fields[3];
    // The result is ignored. Removing the DSN first means the add below creates it with only these
    // attributes.
    RemoveDsn(dsn, kMsdeOdbcDriver);  // a DSN of that name may not be there
    if (!CreateDsn(dsn, server, database)) {
        MsiUtil_PostError(session, kMsgMsdeCreateDsnFailed);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Removes the DSN named by CustomActionData, using kMsdeOdbcDriver. Unlike the removal inside
// OVCreateMsdeDsn, a failure here posts an Error-table message and fails the action.
KDR_CUSTOM_ACTION OVRemoveDsn(MSIHANDLE session) {
    CaFrame frame("OVRemoveDsn");
    // CustomActionData of OVRemoveDsn: DSN
    const std::string dsn = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    if (!RemoveDsn(dsn, kMsdeOdbcDriver)) {
        MsiUtil_PostError(session, kMsgMsdeRemoveDsnFailed);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}
