// OVCheckFWDsn, OVGetDsnProperties, OVListODBCDsns, OVDuplicateDsn and the DSN
// validation for upgrades.
#include "db/dsn_actions.h"

#include "db/db_checks.h"
#include "db/dsn.h"
#include "db/odbc.h"
#include "frame/frame.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/log.h"
#include "util/registry.h"

#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string.h>
#include <vector>

namespace {

// Error-table ids: turned into text by MsiUtil_GetErrorMessage, shown by MsiUtil_MessageBox, or
// posted by MsiUtil_PostError.
constexpr int kMsgNoDsnProperty = 25050;
constexpr int kMsgNotSystemDsn = 25051;
constexpr int kMsgConnectFailed = 25052;
constexpr int kMsgUnsupportedServer = 25053;
constexpr int kMsgUnsupportedDriver = 25058;
constexpr int kMsgDuplicateFailed = 28097;

// UILevel value of the full interface; only at this level does OVListODBCDsns set the DB_DSN
// prompt text and DSN_COUNT.
constexpr int kFullUiLevel = 5;
// Room for the attributes handed to the ODBC installer, terminators included.
constexpr size_t kAttributeBlockSize = 1024;
// What the log shows in place of a password.
constexpr char kMask[] = "***";

// Boolean property values: "1" for true, empty text for false.
const char* Flag(bool value) { return value ? "1" : ""; }

// Joins texts with a newline between them and none after the last; an empty list gives empty text.
std::string Join(const std::vector<std::string>& texts) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += texts[i];
    }
    return joined;
}

// Converts through unsigned char so bytes above 127 are valid input to std::tolower.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void SetInstallDirTarget(MSIHANDLE session, const std::string& path, const char* successLine,
                         const char* failureLine) {
    if (MsiUtil_SetTargetPath(session, "INSTALLDIR", path))
        Log(successLine, path.c_str());
    else
        Log(failureLine, path.c_str());
}

// The 64-bit Oracle client cannot be used from below the 32-bit program
// files folder: move the install directory to "<volume>\Olvane\Tarnfield".
void MoveInstallDirForOracle(MSIHANDLE session) {
    // The original INSTALLDIR is saved only the first time, so repeated calls and
    // RestoreMovedInstallDir keep the folder chosen before any move.
    std::string directory = MsiUtil_GetPropertyString(session, "INSTALLDIR_BKUP", true);
    if (directory.empty()) {
        directory = MsiUtil_GetPropertyString(session, "INSTALLDIR", true);
        MsiUtil_SetProperty(session, "INSTALLDIR_BKUP", directory);
    }
    const std::string programFiles = MsiUtil_GetPropertyString(session, "ProgramFilesFolder", true);
    // A case-insensitive substring test: "C:\Program Files (x86)\App\" under ProgramFilesFolder
    // "C:\Program Files (x86)\" is moved, while any folder outside it is left alone.
    if (Lower(directory).find(Lower(programFiles)) == std::string::npos) return;
    char root[MAX_PATH] = {};
    // The volume root of the program files folder, e.g. "C:\", becomes the base of the new install
    // directory.
    if (!::GetVolumePathNameA(programFiles.c_str(), root, 255)) {
        Log("Error get drive name from [%s]", programFiles.c_str());
        return;
    }
    const std::string moved = AppendPath(root, "Olvane\\Tarnfield");
    MsiUtil_SetProperty(session, "INSTALLDIR", moved);
    // InstallDir_Changed marks the move, so RestoreMovedInstallDir can undo it.
    MsiUtil_SetProperty(session, "InstallDir_Changed", "1");
    SetInstallDirTarget(session, moved, "Successfully set target path to [%s]", "Failed set target path to [%s]");
}

// An earlier move of the install directory is undone when another DSN is chosen.
void RestoreMovedInstallDir(MSIHANDLE session) {
    const std::string changed = MsiUtil_GetPropertyString(session, "InstallDir_Changed", true);
    const std::string saved = MsiUtil_GetPropertyString(session, "INSTALLDIR_BKUP", true);
    // Both the change flag and the saved folder are required; INSTALLDIR_BKUP is kept, so a later
    // move still starts from the original folder.
    if (changed.empty() || saved.empty()) return;
    MsiUtil_SetProperty(session, "INSTALLDIR", saved);
    MsiUtil_SetProperty(session, "InstallDir_Changed", "");
    SetInstallDirTarget(session, saved, "Successfully set target path to [%s]", "failed set target path to [%s]");
}

// Attributes whose value is a password; their values are never logged.
bool IsPasswordAttribute(const std::string& name) {
    return _stricmp(name.c_str(), "PWD") == 0 || _stricmp(name.c_str(), "Password") == 0;
}

// A text value of a 32-bit DSN key read with its real size.
bool ReadWholeText(const std::string& key, const std::string& name, std::string& value) {
    // Always reads the 32-bit view, the source view of DuplicateDsnTo64Bit.
    DWORD size = 0;
    if (!Util_GetRegValueSize(HKEY_LOCAL_MACHINE, key, name, size, false)) return false;
    // The buffer is one byte larger and zero-filled, so the text is terminated even when the
    // stored value is not.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (!Util_GetRegString(HKEY_LOCAL_MACHINE, key, name, buffer.data(), static_cast<DWORD>(buffer.size()), false))
        return false;
    value = buffer.data();
    return true;
}

}  // namespace

// Connects with the DSN, user and password properties and runs the server, schema and vendor
// checks in order; any step that fails adds one error text and skips the later steps. The outcome
// is written to the DatabaseOK, KDR_FORMAT_DB, CurrentDbSchemaFound and DbUpgradeRequired
// properties and always returns ERROR_SUCCESS.
UINT CheckFWDsn(MSIHANDLE session) {
    const std::string dsn = MsiUtil_GetPropertyString(session, "DB_DSN", true);
    const std::string user = MsiUtil_GetPropertyString(session, "DB_USERNAME", true);
    // The password is read with a different flag from the other two properties.
    const std::string password = MsiUtil_GetPropertyString(session, "DB_PASSWORD", false);

    SqlProperties properties;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool checked = false;  // a supported server whose schema could be read
    bool passed = false;

    DbConnection connection = ConnectToDsn(dsn, user, password);
    if (!connection) {
        Log("Error connecting to database");
        errors.push_back(MsiUtil_GetErrorMessage(session, kMsgConnectFailed));
    } else {
        Log("Successfully connected to the custom database");
        // The user name is passed in because the connection's user is stored in properties.dbUser.
        ReadSqlPropertiesFromDbServer(connection.get(), properties, user);
        if (!IsDbTypeSupported(connection.get(), properties)) {
            errors.push_back(MsiUtil_GetErrorMessage(session, kMsgUnsupportedServer));
        } else {
            // The state is stored here because CheckDbData only fills existingSchemaVersion.
            properties.schemaState = CheckDbData(session, connection.get(), properties);
            if (properties.schemaState == kSchemaUnreadable) {
                // What the database holds is unknown: it is neither new nor usable.
                Log("Error reading the database schema version");
                errors.push_back(MsiUtil_GetErrorMessage(session, kMsgConnectFailed));
            } else {
                checked = true;
                if (properties.schemaState == kSchemaEmpty)
                    Log("The database is empty. Setup will create a new database repository.");
                else if (properties.schemaState == kSchemaUpgradeRequired)
                    Log("The database need to be upgraded");
                // The && short-circuits, so the Oracle validation runs only when the SQL Server
                // validation returned true.
                passed = ValidateMsSqlDatabase(session, connection.get(), properties, errors, warnings) &&
                         ValidateOracleDatabase(session, connection.get(), properties, errors);
            }
        }
    }

    const std::string errorText = Join(errors);
    const std::string warningText = Join(warnings);
    // A server that could not be reached, is not supported or whose schema
    // could not be read is never usable, even when the package has no text to
    // say so.
    bool usable = false;
    // The database is usable when the checks ran and either passed or failed without adding any
    // error text. For example, a failed validation with an empty errors list still sets DatabaseOK
    // to "1".
    if (!checked || (!passed && !errorText.empty())) {
        if (!errorText.empty()) {
            const std::string title = MsiUtil_GetPropertyString(session, "TitleError", true);
            MsiUtil_MessageBoxText(session, MB_OK | MB_ICONERROR, title + errorText, IDOK);
        }
    } else {
        usable = true;
        if (properties.schemaState == kSchemaCurrent) Log("database schema already found and is of current version");
        Log("warningMessage is <%s>", warningText.c_str());
        // Warnings are shown only after a full pass, never together with an error box.
        if (passed && !warningText.empty()) {
            const std::string title = MsiUtil_GetPropertyString(session, "TitleWarning", true);
            MsiUtil_MessageBoxText(session, MB_OK | MB_ICONWARNING, title + warningText, IDOK);
        }
    }

    // Disconnects only after the message boxes; the result properties below need only the local
    // copies.
    if (connection) DisconnectFromDb(connection);

    // driverType is empty when the connection failed, so an earlier KDR_SQL_DB_TYPE value is left
    // unchanged.
    if (!properties.driverType.empty()) MsiUtil_SetProperty(session, "KDR_SQL_DB_TYPE", properties.driverType);
    MsiUtil_SetProperty(session, "DatabaseOK", Flag(usable));
    // KDR_FORMAT_DB and CurrentDbSchemaFound are written only in their own schema state; otherwise
    // they keep their previous value.
    if (properties.schemaState == kSchemaEmpty) MsiUtil_SetProperty(session, "KDR_FORMAT_DB", Flag(usable));
    if (properties.schemaState == kSchemaCurrent) MsiUtil_SetProperty(session, "CurrentDbSchemaFound", Flag(usable));
    const bool upgrade = properties.schemaState == kSchemaUpgradeRequired;
    // Always written, even when the database is not usable, so an earlier "1" is cleared on a
    // later run.
    MsiUtil_SetProperty(session, "DbUpgradeRequired", Flag(upgrade));
    if (upgrade) {
        char version[32] = {};
        // For example, an existing schema version of 100 is stored as the text "100".
        std::snprintf(version, sizeof(version), "%ld", properties.existingSchemaVersion);
        MsiUtil_SetProperty(session, "DB_EXISTING_VERSION", version);
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVCheckFWDsn(MSIHANDLE session) {
    CaFrame frame("OVCheckFWDsn");
    return CheckFWDsn(session);
}

// Checks the DSN named by DB_DSN step by step: it must be set, must be a system DSN and must use a
// supported driver. The first failure picks the warning message, and a success writes the driver,
// authentication and user properties.
KDR_CUSTOM_ACTION OVGetDsnProperties(MSIHANDLE session) {
    CaFrame frame("OVGetDsnProperties");
    const std::string computerName = MsiUtil_GetPropertyString(session, "ComputerName", true);
    MsiUtil_GetPropertyString(session, "LogonUser", true);
    const std::string dsn = MsiUtil_GetPropertyString(session, "DB_DSN", true);
    // The registry view follows the package, 64-bit only for TEMPLATE "x64".
    const bool view64 = IsX64Package(session);

    int messageId = 0;
    bool ok = false;
    if (dsn.empty()) {
        Log("ERROR: Failed to get property string for DB_DSN");
        messageId = kMsgNoDsnProperty;
    } else if (!IsSystemDsn(dsn, view64)) {
        messageId = kMsgNotSystemDsn;
    } else {
        const std::string driver = OVQueryDsn(dsn, kDsnDriver, view64);
        if (!IsSupportedDriver(driver)) {
            messageId = kMsgUnsupportedDriver;
        } else {
            const std::string database = OVQueryDsn(dsn, kDsnDatabase, view64);
            const std::string server = OVQueryDsn(dsn, kDsnServer, view64);
            // Undone before the driver branch, so switching from an Oracle DSN to a SQL Server DSN
            // restores the original install directory.
            RestoreMovedInstallDir(session);

            std::string driverType;
            std::string user;
            bool remote = false;
            bool windowsAuth = false;
            // Exactly one branch runs, because IsSupportedDriver already accepted one of the two
            // driver kinds.
            if (IsSupportedSqlServerDriver(driver)) {
                driverType = "MSSQL";
                user = OVQueryDsn(dsn, kDsnLastUser, view64);
                remote = IsDbServerRemote(server, computerName);
                windowsAuth = IsWindowsAuthDsn(dsn, false);
            } else if (IsSupportedOracleDriver(driver)) {
                driverType = "Oracle";
                user = OVQueryDsn(dsn, kDsnUserId, view64);
                // A non-empty VersionNT64 means a 64-bit Windows; only then is the install
                // directory moved out of the 32-bit program files folder.
                if (!MsiUtil_GetPropertyString(session, "VersionNT64", true).empty()) MoveInstallDirForOracle(session);
            }
            if (!database.empty()) MsiUtil_SetProperty(session, "KDR_DB_NAME", database);
            MsiUtil_SetProperty(session, "DB_DRIVER", driver);
            MsiUtil_SetProperty(session, "DB_DRIVER_TYPE", driverType);
            MsiUtil_SetProperty(session, "DB_DSN_WINDOWS_AUTH", Flag(windowsAuth));
            MsiUtil_SetProperty(session, "DB_DSN_SERVER_REMOTE", Flag(remote));
            MsiUtil_SetProperty(session, "DB_AUTH_TYPE", windowsAuth ? "Windows NT" : "SQL");
            // With Windows authentication the user name is cleared, because the connection uses
            // the logged-on account.
            MsiUtil_SetProperty(session, "DB_USERNAME", windowsAuth ? std::string() : user);
            ok = true;
        }
    }
    // CustomDsnOK is written on every path, so a failed check clears an earlier success.
    MsiUtil_SetProperty(session, "CustomDsnOK", Flag(ok));
    if (!ok) MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, messageId, IDOK);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVListODBCDsns(MSIHANDLE session) {
    CaFrame frame("OVListODBCDsns");
    const bool view64 = IsX64Package(session);
    std::vector<std::string> displayTexts;
    std::vector<std::string> dsnNames;
    // The combo box is filled only when at least one DSN name could be listed.
    if (GetDsnList(displayTexts, dsnNames, view64)) {
        if (!MsiUtil_PopulateComboBox(session, "DB_DSN", dsnNames, displayTexts))
            Log("Error occurs while populating the combobox for property %s", "DB_DSN");
    }
    if (MsiUtil_GetPropertyInt(session, "UILevel") == kFullUiLevel) {
        // With the full interface, DB_DSN gets a prompt text: with no supported DSN, for example,
        // it asks the user to create one and DSN_COUNT becomes "0".
        const char* key = dsnNames.empty() ? "OLVDatabaseServerCreateDSN" : "OLVDatabaseServerChooseDSN";
        MsiUtil_SetProperty(session, "DB_DSN", MsiUtil_GetUIText(session, key));
        MsiUtil_SetProperty(session, "DSN_COUNT", std::to_string(dsnNames.size()));
    }
    return ERROR_SUCCESS;
}

// Copies a DSN that exists only in the 32-bit view into a new 64-bit system DSN through the ODBC
// installer. It returns false when the name is empty, a 64-bit key already exists, no 32-bit key
// exists, or any read or the installer call fails.
bool DuplicateDsnTo64Bit(const std::string& dsn) {
    if (dsn.empty()) {
        Log("dsnName [%s] is empty", dsn.c_str());
        return false;
    }
    const std::string key = DsnKey(dsn);
    if (Util_DoesKeyExist(HKEY_LOCAL_MACHINE, key, true)) {
        Log("DSN [%s] is already a 64-bit system DSN", dsn.c_str());
        return false;
    }
    if (!Util_DoesKeyExist(HKEY_LOCAL_MACHINE, key, false)) {
        Log("DSN [%s] is not a 32-bit system DSN", dsn.c_str());
        return false;
    }
    std::vector<std::string> names;
    if (!Util_GetRegValueNames(HKEY_LOCAL_MACHINE, key, names, false)) {
        Log("Error get value names from [%s]", key.c_str());
        return false;
    }

    // name=value entries, each ending in a zero, and an empty entry at the end.
    // The logged form of an entry shows a password's value as kMask.
    struct Entry {
        std::string text;
        std::string logged;
    };
    std::vector<Entry> entries;
    // The attribute block must fit in kAttributeBlockSize bytes; each entry costs its length plus
    // its zero, so "DSN=Sales" raises used from 1 to 11.
    size_t used = 1;  // the final empty entry
    auto add = [&](const std::string& name, const std::string& value) {
        const std::string entry = name + "=" + value;
        // An entry that would overflow the block is dropped whole, not cut; a later, shorter entry
        // can still fit.
        if (used + entry.size() + 1 > kAttributeBlockSize) return;
        entries.push_back({entry, IsPasswordAttribute(name) ? name + "=" + kMask : entry});
        used += entry.size() + 1;
    };
    // DSN comes first and is skipped in the loop below, so it is never repeated; Driver goes
    // separately as the driver name, and LastUser is copied after the DSN is created.
    add("DSN", dsn);
    for (const std::string& name : names) {
        if (_stricmp(name.c_str(), "DSN") == 0 || _stricmp(name.c_str(), "Driver") == 0 ||
            _stricmp(name.c_str(), "LastUser") == 0)
            continue;
        char text[260] = {};
        DWORD number = 0;
        DWORD type = REG_NONE;
        if (!Util_GetRegValue(HKEY_LOCAL_MACHINE, key, name, text, number, type, false)) continue;
        // Text values that are empty are not copied; types other than text and DWORD are skipped.
        if (type == REG_SZ && text[0] != '\0') {
            // The first read holds at most 259 bytes: take the value whole.
            std::string value;
            if (ReadWholeText(key, name, value)) add(name, value);
        } else if (type == REG_DWORD) {
            char value[32] = {};
            // DWORD values are passed as decimal text, e.g. 1433 becomes "1433".
            std::snprintf(value, sizeof(value), "%ld", static_cast<long>(number));
            add(name, value);
        }
    }
    std::string block;
    std::string logged;
    for (const Entry& entry : entries) {
        block += entry.text;
        // The std::string keeps the embedded zeros, so c_str() exposes the whole zero-separated
        // block, ended by the extra zero below.
        block += '\0';
        logged += entry.logged + ",";
    }
    block += '\0';
    Log("DSN attributes: %s", logged.c_str());

    char driverName[260] = {};
    // The driver name is the 32-bit value named after the DSN under ODBC Data Sources, the form
    // SQLConfigDataSource expects.
    if (!Util_GetRegString(HKEY_LOCAL_MACHINE, kOdbcDataSourcesKey, dsn, driverName, sizeof(driverName), false)) {
        Log("Error get driver name");
        return false;
    }
    if (!OdbcConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, driverName, block.c_str())) {
        Log("ERROR: Failed to duplicate the DSN '%s'", dsn.c_str());
        LogOdbcInstallerError();
        return false;
    }
    Log("DSN successfully duplicated.");

    // LastUser is copied as-is from the 32-bit key to the 64-bit key; when the 32-bit key is gone,
    // the 64-bit LastUser value is deleted instead.
    if (Util_DoesKeyExist(HKEY_LOCAL_MACHINE, key, false)) {
        char lastUser[260] = {};
        if (!Util_GetRegString(HKEY_LOCAL_MACHINE, key, "LastUser", lastUser, sizeof(lastUser), false))
            Log("Error getting LastUesr from 32-bit key.");
        else if (!Util_SetRegValue(HKEY_LOCAL_MACHINE, key, "LastUser", REG_SZ, lastUser,
                                   static_cast<DWORD>(std::strlen(lastUser) + 1), 0, true))
            Log("Error setting LastUesr under 64-bit key.");
    } else if (!Util_DeleteRegValue(HKEY_LOCAL_MACHINE, key, "LastUser", true)) {
        Log("Error deleting LastUser from 64-bit key.");
    }
    return true;
}

// Decides whether DB_DSN has a usable 64-bit twin and sets OFW_DB_DSN_DUPLICATED to "1" when it
// does. The flag is cleared first, so every early return leaves it empty.
KDR_CUSTOM_ACTION OVDuplicateDsn(MSIHANDLE session) {
    CaFrame frame("OVDuplicateDsn");
    const std::string dsn = MsiUtil_GetPropertyString(session, "DB_DSN", true);
    // Only the first DSN seen is kept in DB_DSN_EXISTING; later runs do not overwrite it.
    if (MsiUtil_GetPropertyString(session, "DB_DSN_EXISTING", true).empty())
        MsiUtil_SetProperty(session, "DB_DSN_EXISTING", dsn);
    MsiUtil_SetProperty(session, "OFW_DB_DSN_DUPLICATED", "");

    // A found older product means the DSN was made for the 32-bit view, which is the view the
    // driver is read from.
    const bool is32Bit = !MsiUtil_GetPropertyString(session, "OLDPRODUCTFOUND", true).empty();
    Log("--- Is this a 32-bit DSN: %d ---", is32Bit ? 1 : 0);
    const std::string driver = OVQueryDsn(dsn, kDsnDriver, !is32Bit);
    Log("--- dbdriver = %s ---", driver.c_str());
    // Only SQL Server DSNs are considered; for any other driver the flag stays empty.
    if (!IsSupportedSqlServerDriver(driver)) return ERROR_SUCCESS;
    Log("--- Do not duplicate if the DSN already exists ---");

    bool duplicated = false;
    if (!Util_DoesKeyExist(HKEY_LOCAL_MACHINE, DsnKey(dsn), true)) {
        Log("--- No 64-bit DSN exists. Duplicate DSN ---");
        if (!DuplicateDsnTo64Bit(dsn)) {
            MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, kMsgDuplicateFailed, IDOK);
            return ERROR_SUCCESS;
        }
        duplicated = true;
    } else if (!is32Bit) {
        Log("--- 64-bit DSN already exists. Do nothing ---");
        duplicated = true;
    } else {
        const std::string computerName = MsiUtil_GetPropertyString(session, "ComputerName", true);
        // When both views hold the DSN, it counts as duplicated only if Database, the server
        // instance and LastUser all match across the two views.
        duplicated = OVQueryDsn(dsn, kDsnDatabase, false) == OVQueryDsn(dsn, kDsnDatabase, true) &&
                     IsSameDbInstance(OVQueryDsn(dsn, kDsnServer, false), OVQueryDsn(dsn, kDsnServer, true),
                                      computerName) &&
                     OVQueryDsn(dsn, kDsnLastUser, false) == OVQueryDsn(dsn, kDsnLastUser, true);
    }
    if (duplicated) {
        Log("--- Duplicate DSN = TRUE ---");
        MsiUtil_SetProperty(session, "OFW_DB_DSN_DUPLICATED", "1");
    }
    return ERROR_SUCCESS;
}

// Stops the upgrade with ERROR_INSTALL_FAILURE when DB_DSN is not a system DSN in the package's
// view or its driver is not supported; an empty DB_DSN fails the first check.
UINT ValidateDsnForUpgrade(MSIHANDLE session) {
    CaFrame frame("ValidateDsnForUpgrade");
    const bool view64 = IsX64Package(session);
    const std::string dsn = MsiUtil_GetPropertyString(session, "DB_DSN", true);
    if (!IsSystemDsn(dsn, view64)) {
        MsiUtil_PostError(session, kMsgNotSystemDsn);
        return ERROR_INSTALL_FAILURE;
    }
    if (!IsSupportedDriver(OVQueryDsn(dsn, kDsnDriver, view64))) {
        MsiUtil_PostError(session, kMsgUnsupportedDriver);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}
