// Edition and upgrade handling: OVDetectFWProductsInstalled refuses to
// install one edition of the product over the other; OVHandleISOUpgrade
// records the package's folder on its medium in the installer's source list.
#include "setup/upgrade.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "util/log.h"
#include "util/registry.h"

#include <msiquery.h>

#include <cstring>
#include <string>

namespace {

constexpr int kErrorEditionChange = 25096;
constexpr int kErrorMediaPackage = 28046;

// The package being installed is the download service under this name only.
constexpr const char kDownloadServicePackageName[] = "Olvane Nimbara Fleetward Download Service";
// Names under which the download service may be installed.
constexpr const char* const kDownloadServiceInstalledNames[] = {
    "Olvane Fleetward Download Service",
    "Olvane Nimbara Fleetward Download Service",
    "Olvane Castrel Fleetward Download Service",
};

constexpr const char kInstallerProductsKey[] = "SOFTWARE\\Classes\\Installer\\Products\\";
constexpr const char kSourceListMediaKey[] = "\\SourceList\\Media";
constexpr const char kMediaPackageValue[] = "MediaPackage";

bool EqualsIgnoringCase(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// Sets Product_FWDS for the edition being installed ("1" for the download service).
void PublishEdition(MSIHANDLE session, bool downloadService) {
    MsiUtil_SetProperty(session, "Product_FWDS", downloadService ? "1" : "");
}

// Compares the package's edition with the installed product's; 1603 after
// posting 25096 when they differ.
UINT CompareWithInstalledEdition(MSIHANDLE session, bool downloadServicePackage) {
    const std::string oldVersion = MsiUtil_GetPropertyString(session, "PRODUCT_VERSION_OLD", true);
    if (oldVersion.empty()) {
        Log("INFO: FW products are not installed on this machine");
        return ERROR_SUCCESS;
    }
    const std::string installed = MsiUtil_GetPropertyString(session, "FWPRODUCT_INSTALLED", true);
    Log("INFO: %s is already installed", installed.c_str());
    if (IsDownloadServiceInstalled(installed) != downloadServicePackage) {
        MsiUtil_PostError(session, kErrorEditionChange);
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// Key of the product's media source list, or empty for a malformed code.
std::string MediaSourceListKey(const std::string& productCode) {
    const std::string packed = PackProductCode(productCode);
    if (packed.empty()) return std::string();
    return kInstallerProductsKey + packed + kSourceListMediaKey;
}

UINT RecordMediaPackagePath(MSIHANDLE session) {
    const std::string productCode = MsiUtil_GetPropertyString(session, "ProductCode", true);
    const std::string key = MediaSourceListKey(productCode);
    if (key.empty()) {
        Log("ERROR : Invalid ProductCode %s", productCode.c_str());
        return ERROR_INSTALL_FAILURE;
    }

    const UINT resolved = ::MsiDoActionA(session, "ResolveSource");
    if (resolved != ERROR_SUCCESS) Log("ResolveSource returned %u", static_cast<unsigned>(resolved));
    const std::string sourceDir = MsiUtil_GetPropertyString(session, "SourceDir", true);
    if (sourceDir.empty()) {
        Log("ERROR : Failed to retrieve SourceDir property");
        return ERROR_INSTALL_FAILURE;
    }

    const std::string mediaPath = MediaPackagePath(sourceDir);
    Log("MediaPackagePath :%s", mediaPath.c_str());
    Log(" mediaPackageRegSubKey : %s", key.c_str());
    // The installer keeps its per-product keys in the native (64-bit) view.
    if (!Util_SetRegValue(HKEY_LOCAL_MACHINE, key, kMediaPackageValue, REG_SZ, mediaPath.c_str(),
                          static_cast<DWORD>(mediaPath.size()), 0, true)) {
        Log("ERROR : Could not set MediaPackage registry entry. Please verify your access and privileges");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string MediaPackagePath(const std::string& sourceDir) {
    std::string dir = sourceDir;
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    const size_t slash = dir.find_last_of('\\');
    if (slash == std::string::npos) return "\\";
    return dir.substr(slash) + "\\";
}

bool IsDownloadServicePackage(const std::string& productName) {
    return EqualsIgnoringCase(productName, kDownloadServicePackageName);
}

bool IsDownloadServiceInstalled(const std::string& installedName) {
    for (const char* name : kDownloadServiceInstalledNames)
        if (EqualsIgnoringCase(installedName, name)) return true;
    return false;
}

KDR_CUSTOM_ACTION OVDetectFWProductsInstalled(MSIHANDLE session) {
    CaFrame frame("OVDetectFWProductsInstalled");
    const std::string version = MsiUtil_GetPropertyString(session, "ProductVersion", true);
    const std::string name = MsiUtil_GetPropertyString(session, "ProductName", true);
    bool downloadService = false;
    UINT result = ERROR_SUCCESS;
    if (version.empty() || name.empty()) {
        Log("Failed to get [ProductName:%s] or [ProductVersion:%s] ", name.c_str(), version.c_str());
    } else {
        downloadService = IsDownloadServicePackage(name);
        result = CompareWithInstalledEdition(session, downloadService);
    }
    PublishEdition(session, downloadService);
    return result;
}

KDR_CUSTOM_ACTION OVHandleISOUpgrade(MSIHANDLE session) {
    CaFrame frame("OVHandleISOUpgrade");
    const UINT result = RecordMediaPackagePath(session);
    if (result != ERROR_SUCCESS) MsiUtil_MessageBox(session, MB_ICONWARNING, kErrorMediaPackage, IDOK);
    return result;
}
