// The upgrade checks that end in the upgrade warning: the download-service
// edition's compatibility check by the install-utility tool, and the DSN
// validation for upgrade.
#pragma once

#include <windows.h>
#include <msi.h>

extern "C" {
UINT __stdcall OVValidateFWDSUpgrade(MSIHANDLE session);
UINT __stdcall OVShowUpgradeWarningMessage(MSIHANDLE session);
}
