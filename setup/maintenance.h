// Maintenance custom actions: the recorded reboot request, the product's
// processes still running from its directory, the security of the product's
// registry keys and the leftovers of an installation.
#pragma once

#include <windows.h>
#include <msi.h>

extern "C" {
UINT __stdcall OVCheckReboot(MSIHANDLE session);
UINT __stdcall OVTerminateProcesses(MSIHANDLE session);
UINT __stdcall OVResetRegSecurity(MSIHANDLE session);
UINT __stdcall OVCleanupInstall(MSIHANDLE session);
}
