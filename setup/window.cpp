// Installer window and dialog helpers.
#include "setup/window.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/log.h"
#include "util/process.h"
#include "util/product.h"
#include "util/registry.h"

#include <string>

namespace {

constexpr int kErrorOdbcAdministrator = 25058;
constexpr const char kOdbcAdministrator[] = "odbcad32.exe";

}  // namespace

// A zero length means the call failed. A length at or above the buffer size means the buffer was
// too small, since the call then returns the size it needs. Either way an empty path comes back
// instead of a truncated one.
std::string OdbcAdministratorPath() {
    char systemDir[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(systemDir, sizeof(systemDir));
    if (length == 0 || length >= sizeof(systemDir)) {
        Log("GetSystemDirectory failed: %u", static_cast<unsigned>(::GetLastError()));
        return std::string();
    }
    return AppendPath(systemDir, kOdbcAdministrator);
}

// The result of the registry write is not checked, so this action returns success even when
// nothing was saved. The last argument false matches the one OVRemoveWindowCaption deletes with.
KDR_CUSTOM_ACTION OVWriteWindowCaption(MSIHANDLE session) {
    CaFrame frame("OVWriteWindowCaption");
    Log("Saving installer window caption");
    const std::string caption = MsiUtil_GetPropertyString(session, "ProductName", true);
    // Stored without a terminating zero: the length is the text's.
    Util_SetRegValue(HKEY_LOCAL_MACHINE, kProductRootKey, kWindowCaptionValue, REG_SZ, caption.c_str(),
                     static_cast<DWORD>(caption.size()), 0, false);
    return ERROR_SUCCESS;
}

// Deletes the value that OVWriteWindowCaption saved, and returns success whether or not it was
// there.
KDR_CUSTOM_ACTION OVRemoveWindowCaption(MSIHANDLE) {
    CaFrame frame("OVRemoveWindowCaption");
    Log("Removing installer window caption");
    Util_DeleteRegValue(HKEY_LOCAL_MACHINE, kProductRootKey, kWindowCaptionValue, false);
    return ERROR_SUCCESS;
}

// Runs without a CaFrame, so nothing is logged for it.
KDR_CUSTOM_ACTION OVHideCancelButton(MSIHANDLE session) {
    MsiUtil_HideCancelButton(session);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVStartOdbcAdministrator(MSIHANDLE session) {
    CaFrame frame("OVStartOdbcAdministrator");
    // From the system directory only: never a program of that name that
    // happens to lie in the installer's current directory.
    const std::string administrator = OdbcAdministratorPath();
    // An unknown system directory and a failed launch both end the same way: the 25058 message
    // box, then 1603.
    if (administrator.empty() || !Util_LaunchProcess(administrator, "", true, false, nullptr, false)) {
        MsiUtil_MessageBox(session, MB_OK | MB_ICONERROR, kErrorOdbcAdministrator, IDOK);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}
