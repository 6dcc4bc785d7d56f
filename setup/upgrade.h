// Edition and upgrade handling: which edition of the product the package
// installs over which installed one, and where on its medium the package
// lies, so that the installer finds it again for an upgrade run from another
// medium.
#pragma once

#include "setup/product_code.h"

#include <windows.h>
#include <msi.h>

#include <string>

// The package's folder relative to the root of its medium, from the source
// directory: "C:\media\setup\" -> "\setup\". A drive root ("D:\") has no
// folder name: the package lies at the root of the medium, recorded as "\".
std::string MediaPackagePath(const std::string& sourceDir);

// Whether a display name is the download-service edition, for the package
// being installed and for the installed product (the names differ).
bool IsDownloadServicePackage(const std::string& productName);
bool IsDownloadServiceInstalled(const std::string& installedName);

extern "C" {
UINT __stdcall OVDetectFWProductsInstalled(MSIHANDLE session);
UINT __stdcall OVHandleISOUpgrade(MSIHANDLE session);
}
