/*
 * Installer custom actions that drive the install utility. Most of them run the tool from the
 * directory InstallUtil_ToolDirectory derives from their temp folder, which OVExtractSetupFiles
 * fills from the Binary table; extension registration runs the tool from the install directory
 * instead. Each action opens a CaFrame and reads its inputs from a property or from
 * CustomActionData split on ';'. It checks each field with its own log message, builds a command
 * and runs it. A failure becomes a posted Error-table id plus 1603. Unregistering and bundle
 * clean-up return success even when they fail.
 */
#include "tool/tool_actions.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/log.h"

#include <msiquery.h>

#include <string>
#include <vector>

namespace {

// Error-table ids posted through MsiUtil_PostError when an action fails; they replace whatever
// code the tool mapping gave.
constexpr int kErrorDbTablesNotCreated = 25003;
constexpr int kErrorRegistrationFailed = 25085;
constexpr int kErrorKeystoreFailed = 25113;
constexpr int kErrorSchemaCheckFailed = 25127;

constexpr char kFieldSeparator = ';';

// Whether `path` is a link (symbolic link, junction, any reparse point).
bool IsLink(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // A missing path (INVALID_FILE_ATTRIBUTES) counts as not a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// dbcreate and dbupgrade: the same inputs, their own messages.
UINT RunSchemaOperation(MSIHANDLE session, bool upgrade) {
    CaFrame frame(upgrade ? "OVUpgradeOFWDbTables" : "OVCreateDbTables");
    bool succeeded = false;
    // CustomActionData of OVCreateDbTables and OVUpgradeOFWDbTables: OVFW_DIR;TempFolder
    const std::string data = MsiUtil_GetCustomActionData(session, true);
    if (!data.empty()) {
        size_t position = 0;
        const std::string installDir = Util_Tokenize(data, kFieldSeparator, position);
        const std::string tempFolder = Util_Tokenize(data, kFieldSeparator, position);
        if (installDir.empty()) {
            Log(upgrade ? "ERROR: The CustomActionData property did not pass OVFW_DIR value."
                        : "ERROR: The CustomActionData property has no OVFW_DIR info.");
        } else if (tempFolder.empty()) {
            Log(upgrade ? "ERROR: The CustomActionData property did not pass TempFolder value."
                        : "ERROR: The CustomActionData property has no TempFolder info.");
        } else {
            // installDir becomes the -C configuration directory and tempFolder the -L log
            // directory, while the program itself runs from the tool directory under tempFolder.
            const InstallUtilCommand command = upgrade ? InstallUtil_DbUpgrade(installDir, tempFolder)
                                                       : InstallUtil_DbCreate(installDir, tempFolder);
            // Any non-success mapping, including the management-server ids, counts as failure; the
            // mapped code is dropped.
            succeeded = RunInstallUtil(session, InstallUtil_ToolDirectory(tempFolder), command) == ERROR_SUCCESS;
        }
    }
    // Empty CustomActionData also reaches the failure path, so it posts an error as well.
    if (succeeded) return ERROR_SUCCESS;
    if (upgrade) {
        Log("DB schema upgrade failed.");
        MsiUtil_PostError(session, kErrorSchemaCheckFailed);
    } else {
        MsiUtil_PostError(session, kErrorDbTablesNotCreated);
    }
    return ERROR_INSTALL_FAILURE;
}

// extupdate / extdelete with the management server; the data hold the
// administrator's password, so they are never logged.
UINT RunExtensionRegistration(MSIHANDLE session, bool unregister) {
    CaFrame frame(unregister ? "OVUnregisterExtension" : "OVRegisterExtension");
    bool succeeded = false;
    // CustomActionData of OVRegisterExtension: OVFW_DIR;host;port;user;password;TEMP_DIR
    // CustomActionData of OVUnregisterExtension: OVFW_DIR;host;port;TEMP_DIR
    const std::string data = MsiUtil_GetCustomActionData(session, false);
    if (!data.empty()) {
        // Registration: OVFW_DIR;host;port;user;password;TEMP_DIR, where the
        // password may hold the separator itself. Removal: OVFW_DIR;host;port;TEMP_DIR.
        std::vector<std::string> fields;
        if (unregister) {
            size_t position = 0;
            // Removal reads four fields, then inserts two empty strings at index 3 to match
            // registration's six slots: [dir, host, port, "", "", temp].
            for (int i = 0; i < 4; ++i) fields.push_back(Util_Tokenize(data, kFieldSeparator, position));
            fields.insert(fields.begin() + 3, 2, std::string());
        } else {
            // fields[0] to fields[5] are read below, so this split must give at least six entries
            // even when the password holds ';'.
            fields = Util_SplitAroundSecret(data, kFieldSeparator, 4, 1);
        }
        const std::string& installDir = fields[0];
        const std::string& host = fields[1];
        const std::string& port = fields[2];
        const std::string& user = fields[3];
        const std::string& password = fields[4];
        const std::string& tempDir = fields[5];

        if (installDir.empty()) {
            Log("ERROR: The CustomActionData property did not pass OVFW_DIR value.");
        } else if (host.empty()) {
            Log("ERROR: The CustomActionData property did not pass CS Server IP address.");
        } else if (port.empty()) {
            Log("ERROR: The CustomActionData property did not pass CS Server port value.");
        } else if (!unregister && user.empty()) {
            Log("ERROR: The CustomActionData property did not pass CS Server username.");
        } else if (!unregister && password.empty()) {
            Log("ERROR: The CustomActionData property did not pass CS server password.");
        } else if (tempDir.empty()) {
            Log("ERROR: The CustomActionData property did not pass TEMP_DIR value.");
        } else {
            // installDir serves as both the install directory, for the extension file, and the
            // configuration directory.
            const InstallUtilCommand command =
                unregister ? InstallUtil_ExtDelete(host, port, installDir, installDir, tempDir)
                           : InstallUtil_ExtUpdate(host, port, user, password, installDir, installDir, tempDir);
            // Only the masked form is logged, so a registration password appears as ***.
            Log("INFO: Reg/UnReg extn command: [\"%s\"]", command.logged.c_str());
            Util_SetCurrentDirectory(installDir);
            // For registration the tool runs from installDir, not from the tool directory.
            succeeded = RunInstallUtil(session, installDir, command) == ERROR_SUCCESS;
        }
    }
    if (succeeded) return ERROR_SUCCESS;
    // A failed removal returns success and posts no error.
    if (unregister) {
        // Uninstall goes on without the management server.
        Log("INFO: OFW unregisteration from CS failed");
        return ERROR_SUCCESS;
    }
    Log("ERROR: OFW registeration with CS failed");
    MsiUtil_PostError(session, kErrorRegistrationFailed);
    return ERROR_INSTALL_FAILURE;
}

}  // namespace

KDR_CUSTOM_ACTION OVExtractSetupFiles(MSIHANDLE session) {
    CaFrame frame("OVExtractSetupFiles");
    const std::string tempFolder = MsiUtil_GetPropertyString(session, "TempFolder", true);
    if (tempFolder.empty()) {
        Log("ERROR: unable to retrieve TempFolder value");
        return ERROR_FUNCTION_FAILED;
    }
    const std::string tempDir = Util_SetTrailingBackslash(tempFolder, true);
    // TEMP_DIR is published for later actions; OVCheckFWDbSchema reads it back.
    MsiUtil_SetProperty(session, "TEMP_DIR", tempDir);

    const std::string toolDir = AppendPath(tempDir, kToolDirName);
    // The trailing backslash makes the last component a directory to create.
    if (!Util_CreateDirectory(Util_SetTrailingBackslash(toolDir, true))) {
        Log("Could not create directory %s.", toolDir.c_str());
        return ERROR_FUNCTION_FAILED;
    }
    // A link in its place would put the tool, and later its clean-up,
    // wherever the link points.
    if (IsLink(toolDir)) {
        Log("ERROR: The tool directory %s is a link; it is not used.", toolDir.c_str());
        return ERROR_FUNCTION_FAILED;
    }

    // Every file is tried; any failure fails the action.
    UINT result = ERROR_SUCCESS;
    // Auxiliary programs are extracted first, then the tool's files. A failed file does not stop
    // the loop.
    for (const char* name : kAuxiliaryProgramFiles) {
        if (MsiUtil_ExtractBinaryToDir(session, name, toolDir) != ERROR_SUCCESS) result = ERROR_FUNCTION_FAILED;
    }
    for (const char* name : kInstallUtilFiles) {
        if (MsiUtil_ExtractBinaryToDir(session, name, toolDir) != ERROR_SUCCESS) result = ERROR_FUNCTION_FAILED;
    }

    // A failed pmx_common rename returns at once and skips the pmx_types rename; a failed
    // pmx_types rename only marks the result.
    if (!Util_MoveFile(AppendPath(toolDir, kPmxCommonExtracted), AppendPath(toolDir, kPmxCommonInstalled))) {
        return ERROR_FUNCTION_FAILED;
    }
    if (!Util_MoveFile(AppendPath(toolDir, kPmxTypesExtracted), AppendPath(toolDir, kPmxTypesInstalled))) {
        result = ERROR_FUNCTION_FAILED;
    }
    return result;
}

KDR_CUSTOM_ACTION OVCreateDbTables(MSIHANDLE session) { return RunSchemaOperation(session, false); }

KDR_CUSTOM_ACTION OVUpgradeOFWDbTables(MSIHANDLE session) { return RunSchemaOperation(session, true); }

KDR_CUSTOM_ACTION OVCheckFWDbSchema(MSIHANDLE session) {
    CaFrame frame("OVCheckFWDbSchema");
    // Emptied first, so only a 207 from this run leaves KDR_DB_UPGRADE at "1".
    MsiUtil_SetProperty(session, "KDR_DB_UPGRADE", "");
    bool succeeded = false;
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (tempDir.empty()) {
        Log("ERROR: unable to retrieve TempFolder property value");
    } else {
        const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
        // The tool directory is used both to find the program and as the -C configuration
        // directory; TEMP_DIR is the log directory.
        succeeded = RunInstallUtil(session, toolDir, InstallUtil_DbCheck(toolDir, tempDir)) == ERROR_SUCCESS;
    }
    if (succeeded) return ERROR_SUCCESS;
    Log("DB schema check failed.");
    MsiUtil_PostError(session, kErrorSchemaCheckFailed);
    return ERROR_INSTALL_FAILURE;
}

KDR_CUSTOM_ACTION OVRegisterExtension(MSIHANDLE session) { return RunExtensionRegistration(session, false); }

KDR_CUSTOM_ACTION OVUnregisterExtension(MSIHANDLE session) { return RunExtensionRegistration(session, true); }

KDR_CUSTOM_ACTION OVCleanOldUpgradeBundles(MSIHANDLE session) {
    CaFrame frame("OVCleanOldUpgradeBundles");
    // CustomActionData of OVCleanOldUpgradeBundles: OVFW_DATA_DIR;TEMP_DIR
    const std::string data = MsiUtil_GetCustomActionData(session, true);
    // Without data nothing runs and the action succeeds.
    if (data.empty()) return ERROR_SUCCESS;
    size_t position = 0;
    const std::string dataDir = Util_Tokenize(data, kFieldSeparator, position);
    const std::string tempDir = Util_Tokenize(data, kFieldSeparator, position);
    if (dataDir.empty() || tempDir.empty()) {
        Log("ERROR: The CustomActionData property has no OVFW_DATA_DIR: [%s] or TEMP_DIR: [%s] info.",
            dataDir.c_str(), tempDir.c_str());
        // Incomplete data is logged, but the action still succeeds.
        return ERROR_SUCCESS;
    }
    const InstallUtilCommand command = InstallUtil_CleanUpgrades(dataDir);
    Log("Cleanup command: [\"%s\"]", command.logged.c_str());
    // Old bundles that stay behind never fail the installation.
    RunInstallUtil(session, InstallUtil_ToolDirectory(tempDir), command);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVGenerateJreSSCKeys(MSIHANDLE session) {
    CaFrame frame("OVGenerateJreSSCKeys");
    bool succeeded = false;
    // CustomActionData of OVGenerateJreSSCKeys: OVFW_DIR;TEMP_DIR
    const std::string data = MsiUtil_GetCustomActionData(session, true);
    if (!data.empty()) {
        size_t position = 0;
        const std::string installDir = Util_Tokenize(data, kFieldSeparator, position);
        const std::string tempDir = Util_Tokenize(data, kFieldSeparator, position);
        if (installDir.empty() || tempDir.empty()) {
            Log("ERROR: The CustomActionData property has no OVFW_DIR: [%s] or TEMPDIR: [%s] info.",
                installDir.c_str(), tempDir.c_str());
        } else {
            const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
            // The tool directory is the -C configuration directory, installDir goes to -I and
            // tempDir to -L.
            succeeded = RunInstallUtil(session, toolDir, InstallUtil_InstallKeystore(toolDir, installDir, tempDir)) ==
                        ERROR_SUCCESS;
        }
    }
    if (succeeded) return ERROR_SUCCESS;
    // Empty or incomplete data reaches this point too and posts the keystore error.
    MsiUtil_PostError(session, kErrorKeystoreFailed);
    return ERROR_INSTALL_FAILURE;
}
