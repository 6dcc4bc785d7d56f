// Custom actions that prepare the install-utility tool and run it: schema
// creation, check and upgrade, registration with the management server,
// keystore installation and clean-up of old upgrade bundles.
#pragma once

#include <windows.h>
#include <msi.h>

extern "C" {
UINT __stdcall OVExtractSetupFiles(MSIHANDLE session);
UINT __stdcall OVCreateDbTables(MSIHANDLE session);
UINT __stdcall OVUpgradeOFWDbTables(MSIHANDLE session);
UINT __stdcall OVCheckFWDbSchema(MSIHANDLE session);
UINT __stdcall OVRegisterExtension(MSIHANDLE session);
UINT __stdcall OVUnregisterExtension(MSIHANDLE session);
UINT __stdcall OVCleanOldUpgradeBundles(MSIHANDLE session);
UINT __stdcall OVGenerateJreSSCKeys(MSIHANDLE session);
}
