/*
 * Exports four independent custom actions, each running inside a CaFrame and reading only its own
 * properties. OVCheckReboot turns a recorded pending reboot into an MSI reboot-at-end request and
 * then deletes the registry value that recorded it. OVTerminateProcesses ends each process named
 * in a semicolon list, passing the product directory along. OVResetRegSecurity resets the ACL of
 * the product's root key, then of its product key. OVCleanupInstall deletes two tool files, the
 * tool directory under TEMP_DIR and a per-user key, and always returns success.
 */
#include "setup/maintenance.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/log.h"
#include "util/product.h"
#include "util/reboot.h"
#include "util/registry.h"

#include <msiquery.h>

#include <string>

namespace {

constexpr int kErrorResetRegSecurity = 25030;

void RequestRebootAtEnd(MSIHANDLE session) {
    Log("Reboot required");
    // The reboot-at-end mode is set first. The registry value that recorded the need is deleted
    // only afterwards, so the request is already handed to the installer when the signal goes
    // away.
    MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
    Util_DeleteRegValue(HKEY_LOCAL_MACHINE, kProductKey, kNeedRebootValue, false);
    Log("finished signalling MSI to reboot at the end and cleaned up reboot signal registry entry");
}

void TerminateListedProcesses(const std::string& list, const std::string& directory) {
    size_t position = 0;
    // Each Util_Tokenize call moves position past the next ';'. An empty entry, as in "a;;b", is
    // skipped rather than passed on, and the loop ends once position reaches the list's end.
    while (position < list.size()) {
        const std::string name = Util_Tokenize(list, ';', position);
        if (!name.empty()) Util_TerminateProcessByName(name, directory);
    }
}

// Resets one product key; false when its security could not be reset (a
// key that does not exist is left alone and counts as done).
bool ResetProductKeySecurity(const char* key) {
    Log("Reseting security for HKLM\\%s", key);
    const DWORD result = Util_ResetRegKeySecurity(HKEY_LOCAL_MACHINE, key);
    // A key that is not there counts as done, so a machine without the product keys passes. Any
    // other code fails.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND;
}

void DeleteProductToolFiles(const std::string& productDir) {
    // The directory property ends in a backslash: the names follow directly.
    Util_DeleteFile(productDir + kOpenSslExe, 2);
    Util_DeleteFile(productDir + kEncryptLibraryFileName, 2);
}

}  // namespace

KDR_CUSTOM_ACTION OVCheckReboot(MSIHANDLE session) {
    CaFrame frame(nullptr);
    if (Util_IsRebootPending()) {
        RequestRebootAtEnd(session);
    } else {
        Log("Reboot not required");
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVTerminateProcesses(MSIHANDLE session) {
    CaFrame frame("OVTerminateProcesses");
    const std::string productDir = MsiUtil_GetPropertyString(session, "OVFW_DIR", true);
    const std::string list = MsiUtil_GetPropertyString(session, "OFW_TERMINATE_PROCESSES", true);
    if (!list.empty()) TerminateListedProcesses(list, productDir);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVResetRegSecurity(MSIHANDLE session) {
    CaFrame frame(nullptr);
    Log("%s", std::string(70, '=').c_str());
    Log("--- CA exec: %s", "OVResetRegSecurity");
    // The root key is reset first. The first failure posts 25030 and returns
    // ERROR_INSTALL_USEREXIT, so the product key is not tried after a root-key failure.
    for (const char* key : {kProductRootKey, kProductKey}) {
        if (!ResetProductKeySecurity(key)) {
            Log("ERROR: Failed to set default ACL on HKLM\\%s", key);
            MsiUtil_PostError(session, kErrorResetRegSecurity);
            return ERROR_INSTALL_USEREXIT;
        }
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVCleanupInstall(MSIHANDLE session) {
    CaFrame frame("OVCleanupInstall");
    const std::string productDir = MsiUtil_GetPropertyString(session, "OVFW_DIR", true);
    if (!productDir.empty()) DeleteProductToolFiles(productDir);
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (!tempDir.empty()) Util_RemoveDirectory(AppendPath(tempDir, kToolDirName), kRemoveSubdirectories | kRemoveFiles);
    Util_DeleteKey(HKEY_CURRENT_USER, kPerUserKey);
    return ERROR_SUCCESS;
}
