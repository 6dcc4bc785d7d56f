/*
 * Two exported custom actions that end in the upgrade warning. OVValidateFWDSUpgrade first runs
 * the tool's compatibility check from the tool folder under TEMP_DIR, then the DSN validation,
 * then the warning. OVShowUpgradeWarningMessage runs only the DSN validation and the warning. Each
 * step stops the action at the first failure. The ids below are Error-table rows.
 */
#include "db/upgrade_check.h"

#include "db/dsn_actions.h"
#include "frame/frame.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/log.h"

#include <string>

namespace {

constexpr int kMsgUpgradeNotAllowed = 25095;
constexpr int kMsgUpgradeWarning = 25141;

// With less than full UI, MsiUtil_MessageBox returns IDOK without a box; the answer is not used
// either way.
void ShowUpgradeWarning(MSIHANDLE session) { MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, kMsgUpgradeWarning, IDOK); }

}  // namespace

KDR_CUSTOM_ACTION OVValidateFWDSUpgrade(MSIHANDLE session) {
    CaFrame frame("OVValidateFWDSUpgrade");
    bool allowed = false;
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (tempDir.empty()) {
        Log("ERROR: unable to retrieve TEMP_DIR property value");
    } else {
        const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
        // The upgrade is allowed only when RunInstallUtil gives ERROR_SUCCESS, so any other code
        // counts as a failed check.
        allowed = RunInstallUtil(session, toolDir, InstallUtil_FwdsCompatCheck(toolDir, tempDir)) == ERROR_SUCCESS;
    }
    if (!allowed) {
        Log("FWDS upgrade is not allowed.");
        MsiUtil_PostError(session, kMsgUpgradeNotAllowed);
        return ERROR_INSTALL_FAILURE;
    }
    // Any failed validation becomes 1603, and no warning is shown.
    if (ValidateDsnForUpgrade(session) != ERROR_SUCCESS) return ERROR_INSTALL_FAILURE;
    ShowUpgradeWarning(session);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVShowUpgradeWarningMessage(MSIHANDLE session) {
    CaFrame frame("OVShowUpgradeWarningMessage");
    // Unlike OVValidateFWDSUpgrade, this action returns the validation's own code unchanged.
    const UINT result = ValidateDsnForUpgrade(session);
    if (result == ERROR_SUCCESS) ShowUpgradeWarning(session);
    return result;
}
