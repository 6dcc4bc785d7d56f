// Helpers on the installer's user interface: the saved window caption that
// lets message boxes find their owner, the Cancel button, and the ODBC
// administrator started from a dialog button.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// Value under HKEY_LOCAL_MACHINE "SOFTWARE\Olvane, Inc." (32-bit view) that
// holds the installer window's caption (read by Util_GetInstallerWindow).
inline constexpr const char kWindowCaptionValue[] = "Wnd";

// The operating system's ODBC administrator: "odbcad32.exe" in the system
// directory (empty when that directory is unknown).
std::string OdbcAdministratorPath();

extern "C" {
UINT __stdcall OVWriteWindowCaption(MSIHANDLE session);
UINT __stdcall OVRemoveWindowCaption(MSIHANDLE session);
UINT __stdcall OVHideCancelButton(MSIHANDLE session);
UINT __stdcall OVStartOdbcAdministrator(MSIHANDLE session);
}
