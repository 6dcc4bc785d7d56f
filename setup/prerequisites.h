// Install directory and prerequisite checks run from the setup's dialogs and
// its UI sequence: the install and data directories, the .NET Framework, the
// Windows service pack, the C runtime redistributables, the reinstall mode,
// the temp folder and an existing product installation.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// Directory check codes of Util_CheckInstallDir.
inline constexpr DWORD kDirOk = 0;
inline constexpr DWORD kDirEmpty = 1626;
inline constexpr DWORD kDirOnNetwork = 2009;
inline constexpr DWORD kDirOnCdRom = 2011;
inline constexpr DWORD kDirTooLong = 3002;
inline constexpr DWORD kDirHasSemicolon = 3003;
inline constexpr DWORD kDirHoldsInstallation = 3004;
inline constexpr DWORD kDirHasExclamationMark = 3005;
inline constexpr DWORD kDirNotWritable = 3017;

// A directory name of this many characters or more is too long.
inline constexpr size_t kDirMaxLength = 201;

// Checks a directory the user chose for the product; true when `code` is 0.
bool Util_CheckInstallDir(const std::string& directory, DWORD& code);

// The Error-table id shown for a non-zero check code (0 for 1626 and unknown codes).
int DirCheckMessage(DWORD code);

// Free space (MB) below which the data directory only draws a warning.
inline constexpr unsigned long kDataDirMinFreeMB = 122880;
bool IsDataDirSpaceLow(unsigned long freeMB);

// The .NET Framework 4.7 test on the values "Install" and "Release" (missing
// values count as absent).
inline constexpr DWORD kDotNetMinRelease = 460805;
bool IsDotNetSufficient(bool hasInstall, DWORD install, bool hasRelease, DWORD release);

// REINSTALLMODE with every "o" (reinstall if older) made "e" (older or
// equal); `changed` tells whether anything was replaced.
std::string ReinstallModeWithEqualVersions(const std::string& mode, bool& changed);

// `path` with its first occurrence of `from`, compared ignoring case,
// replaced by `to`; `path` itself when `from` is empty or absent.
std::string ReplaceIgnoringCase(const std::string& path, const std::string& from, const std::string& to);

extern "C" {
UINT __stdcall OVCheckINSTALLDIR(MSIHANDLE session);
UINT __stdcall OVCheckDataDir(MSIHANDLE session);
UINT __stdcall OVCheckDotNET(MSIHANDLE session);
UINT __stdcall OVShowWarningMessageIfDotNetInstalled(MSIHANDLE session);
UINT __stdcall OVInstallMSVCRTRedist(MSIHANDLE session);
UINT __stdcall OVModifyReinstallMode(MSIHANDLE session);
UINT __stdcall OVSyncTempFolder(MSIHANDLE session);
UINT __stdcall OVSetOFWInstallDir(MSIHANDLE session);
UINT __stdcall OVSetCSCInstallDir(MSIHANDLE session);
}
