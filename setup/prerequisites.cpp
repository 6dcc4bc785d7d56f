// Install directory and prerequisite checks: the directories the user chose,
// the .NET Framework and the Windows service pack, the C runtime
// redistributables, the reinstall mode, the temp folder, and the directories
// of installed products.
#include "setup/prerequisites.h"

#include "frame/frame.h"
#include "frame/installer_program.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/log.h"
#include "util/registry.h"

#include <msiquery.h>

#include <cstring>
#include <string>

namespace {

// Error-table ids: the first four are posted or shown as errors, the last two are shown only as
// warning boxes.
constexpr int kErrorRedistCannotRun = 25009;
constexpr int kErrorRedistFailed = 25008;
constexpr int kErrorDotNetMissing = 25073;
constexpr int kErrorNonAsciiDir = 25128;
constexpr int kWarningDataDirSpace = 25133;
constexpr int kWarningServicePack = 28071;

// An existing installation of the product's client in a directory.
constexpr const char kClientMarkerFile[] = "zpxClient.exe";

constexpr const char kDotNetKey[] = "Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";

// Where an earlier, 32-bit product installed itself by default, and the
// program that shows it is there.
constexpr const char kDefaultProductDir[] = "C:\\Program Files (x86)\\Olvane\\Tarnfield\\Fleetward\\";
constexpr const char kProductProgram[] = "olvane-fleetwd.exe";

// Check codes and the Error-table ids shown for them.
struct DirCheckMessageRow {
    DWORD code;
    int id;
};
// DirCheckMessage scans this table in order. kDirOk and kDirEmpty have no row, so they map to 0
// and draw no box.
constexpr DirCheckMessageRow kDirCheckMessages[] = {
    {kDirOnNetwork, 25040},       {kDirHasSemicolon, 25041},      {kDirTooLong, 25042},
    {kDirNotWritable, 25043},     {kDirHoldsInstallation, 25044}, {kDirOnCdRom, 25045},
    {kDirHasExclamationMark, 25046},
};

// The C runtime redistributables, installed in this order.
struct Redistributable {
    const char* routine;
    const char* productCode;
    const char* folder;  // below SETUPEXEDIR
    const char* file;
    const char* installedLine;
    const char* missingLine;
};
// OVInstallMSVCRTRedist walks this array in order and stops at the first entry that does not
// return ERROR_SUCCESS. The second redistributable is therefore tried only after the first is
// present or installed.
constexpr Redistributable kRedistributables[] = {
    {"OVInstallMSVCRT120Redist", "{13A4EE12-23EA-3371-91EE-EFB36DDFFF3E}", "redist\\vcredist\\2013",
     "vcredist_x64.exe", "Microsoft VC 12.0 (x86) redist already installed",
     "Microsoft VC 12.0 redist (x86) not installed"},
    {"OVInstallMSVCRT90Redist", "{1F1C2DFC-2D24-3E06-BCB8-725134ADF989}", "redist\\vcredist\\2008",
     "vcredist_x86.exe", "Microsoft VC 9.0 (x86) redist already installed",
     "Microsoft VC 9.0 redist (x86) not installed"},
};

// Any byte of 0x80 or above marks the text as non-ASCII, for example an accented letter in the
// ANSI code page.
bool HasByteAbove7F(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

void ShowWarningBox(MSIHANDLE session, int id) { MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, id, IDOK); }

// The checks shared by the install and the data directory: the Error-table
// id the directory in `property` draws (0 when it is acceptable). `fine`
// tells whether it passed; a directory that is not given draws no box but
// does not pass either.
int CheckDirectoryProperty(MSIHANDLE session, const char* property, const wchar_t* wideProperty,
                           std::string& directory, bool& fine) {
    directory = MsiUtil_GetPropertyString(session, property, true);
    DWORD code = kDirOk;
    fine = false;
    // A failing rule returns its table id. An empty directory yields kDirEmpty, which maps to 0,
    // so there is no box and fine stays false.
    if (!Util_CheckInstallDir(directory, code)) return DirCheckMessage(code);
    // The narrow read turns characters outside the code page into "?": the
    // wide read sees them.
    if (HasByteAbove7F(directory) || MsiUtil_IsPropertyStringNonASCII(session, wideProperty, true))
        return kErrorNonAsciiDir;
    fine = true;
    return 0;
}

// The flag is either "1" or empty. An empty value leaves the property unset, so installer
// conditions read it as false.
void SetFlag(MSIHANDLE session, const char* property, bool set) { MsiUtil_SetProperty(session, property, set ? "1" : ""); }

bool ReadDotNetValue(const char* value, DWORD& number) {
    DWORD type = REG_NONE;
    // The read must succeed and the value must be a REG_DWORD. A value stored under another type
    // counts as absent.
    return Util_GetRegDword(HKEY_LOCAL_MACHINE, kDotNetKey, value, number, type, true) && type == REG_DWORD;
}

// The service pack of the running Windows, from the extended version
// structure, or from the plain one (no service-pack numbers) where the
// extended one is refused.
void GetServicePack(WORD& major, WORD& minor) {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    // When the extended size is refused, the structure is zeroed and read again with the plain
    // size. The service-pack fields then stay 0, giving 0.0. If both calls fail, the failure is
    // logged and 0.0 is returned.
    if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
        info = OSVERSIONINFOEXA();
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)))
            Log("GetVersionEx failed: %u", static_cast<unsigned>(::GetLastError()));
    }
    major = info.wServicePackMajor;
    minor = info.wServicePackMinor;
}

UINT InstallRedistributable(MSIHANDLE session, const Redistributable& redist) {
    CaFrame frame(redist.routine);
    // Only INSTALLSTATE_DEFAULT counts as installed. Any other state, such as absent or
    // advertised, leads to running the installer.
    if (::MsiQueryProductStateA(redist.productCode) == INSTALLSTATE_DEFAULT) {
        Log("%s", redist.installedLine);
        return ERROR_SUCCESS;
    }
    Log("%s", redist.missingLine);
    const std::string setupDir = MsiUtil_GetPropertyString(session, "SETUPEXEDIR", true);
    if (setupDir.empty()) {
        Log("ERROR: SETUPEXEDIR property value cannot be retrieved.");
        return ERROR_INSTALL_FAILURE;
    }
    std::string installer = Util_FindFile(setupDir, redist.folder, redist.file);
    // An installer that is nowhere is reported under the path it was expected at.
    if (installer.empty()) installer = AppendPath(AppendPath(setupDir, redist.folder), redist.file);
    // The redistributable runs with "/Q", and its result becomes the routine's result. A failure
    // here therefore stops OVInstallMSVCRTRedist before the next entry.
    return RunInstallerProgram(session, installer, "/Q", kErrorRedistCannotRun, kErrorRedistFailed, true, true,
                               false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure rules

bool Util_CheckInstallDir(const std::string& directory, DWORD& code) {
    code = kDirOk;
    if (directory.empty()) {
        Log("ERROR: No directory provided.");
        code = kDirEmpty;
    } else {
        // The root is built from the first character, e.g. "D:\Data" gives "D:\". A UNC path such
        // as "\\srv\x" gives a root with no drive letter, which is why the "\\" prefix is tested
        // separately.
        const char root[] = {directory[0], ':', '\\', '\0'};
        const UINT driveType = ::GetDriveTypeA(root);
        // Only the first failing rule is reported. For example, a network path containing a
        // semicolon reports kDirOnNetwork, not kDirHasSemicolon.
        if (driveType == DRIVE_REMOTE || directory.compare(0, 2, "\\\\") == 0) {
            code = kDirOnNetwork;
        } else if (driveType == DRIVE_CDROM) {
            code = kDirOnCdRom;
        } else if (directory.find(';') != std::string::npos) {
            code = kDirHasSemicolon;
        } else if (directory.find('!') != std::string::npos) {
            code = kDirHasExclamationMark;
        } else if (directory.size() >= kDirMaxLength) {
            code = kDirTooLong;
        } else if (Util_FileExists(directory)) {
            if (!File_IsWritableDir(directory)) {
                Log("WARNING: The given directory is not writable: %s", directory.c_str());
                code = kDirNotWritable;
            } else if (Util_FileExists(AppendPath(directory, kClientMarkerFile))) {
                Log("WARNING: The install directory already exists and is not empty.");
                code = kDirHoldsInstallation;
            }
        }
    }
    Log("%s::done Res: %ld", "Util_CheckInstallDir", static_cast<long>(code));
    return code == kDirOk;
}

int DirCheckMessage(DWORD code) {
    for (const DirCheckMessageRow& row : kDirCheckMessages)
        if (row.code == code) return row.id;
    return 0;
}

// The comparison is strict, so exactly kDataDirMinFreeMB free still passes.
bool IsDataDirSpaceLow(unsigned long freeMB) { return freeMB < kDataDirMinFreeMB; }

bool IsDotNetSufficient(bool hasInstall, DWORD install, bool hasRelease, DWORD release) {
    // Install must be exactly 1 and Release at least kDotNetMinRelease. If either value is
    // missing, the check fails whatever the other holds.
    return hasInstall && install == 1 && hasRelease && release >= kDotNetMinRelease;
}

// Every 'o' becomes 'e', e.g. "omus" gives "emus" with changed true. In REINSTALLMODE this also
// reinstalls files whose version equals the installed one. A mode without 'o' comes back as given,
// with changed false.
std::string ReinstallModeWithEqualVersions(const std::string& mode, bool& changed) {
    std::string result = mode;
    changed = false;
    for (char& c : result) {
        if (c == 'o') {
            c = 'e';
            changed = true;
        }
    }
    return result;
}

std::string ReplaceIgnoringCase(const std::string& path, const std::string& from, const std::string& to) {
    // An empty search text, or one longer than the path, leaves the path unchanged.
    if (from.empty() || from.size() > path.size()) return path;
    for (size_t i = 0; i + from.size() <= path.size(); ++i) {
        // The loop bound guarantees that at least from.size() characters remain at i. Only the
        // first match, compared without regard to case, is replaced. For example, "c:\program
        // files (x86)\O\" with from "C:\Program Files (x86)\" and to "C:\Program Files\" gives
        // "C:\Program Files\O\".
        if (_strnicmp(path.c_str() + i, from.c_str(), from.size()) == 0)
            return path.substr(0, i) + to + path.substr(i + from.size());
    }
    return path;
}

// ---------------------------------------------------------------------------
// Exports

KDR_CUSTOM_ACTION OVCheckINSTALLDIR(MSIHANDLE session) {
    CaFrame frame("OVCheckINSTALLDIR");
    std::string directory;
    bool fine = false;
    const int id = CheckDirectoryProperty(session, "INSTALLDIR", L"INSTALLDIR", directory, fine);
    // The flag is written before any box appears, so a rejected directory leaves InstallDirOK
    // empty even while the warning is shown.
    SetFlag(session, "InstallDirOK", fine);
    if (id != 0) ShowWarningBox(session, id);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVCheckDataDir(MSIHANDLE session) {
    CaFrame frame("OVCheckDataDir");
    std::string directory;
    bool fine = false;
    const int id = CheckDirectoryProperty(session, "OVFW_DATA_DIR", L"OVFW_DATA_DIR", directory, fine);
    SetFlag(session, "DataDirOK", fine);
    // Free space is measured only for a directory that passed. A low-space warning does not clear
    // DataDirOK.
    if (id != 0) {
        ShowWarningBox(session, id);
    } else if (fine) {
        const unsigned long freeMB = OVGetFreeDiskSpaceInMB(directory);
        if (IsDataDirSpaceLow(freeMB)) {
            Log("WARNING: %lu MB free for the data directory, less than %lu MB", freeMB, kDataDirMinFreeMB);
            ShowWarningBox(session, kWarningDataDirSpace);
        }
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVCheckDotNET(MSIHANDLE session) {
    CaFrame frame("OVCheckDotNET");
    DWORD install = 0, release = 0;
    const bool hasInstall = ReadDotNetValue("Install", install);
    const bool hasRelease = ReadDotNetValue("Release", release);
    if (IsDotNetSufficient(hasInstall, install, hasRelease, release)) {
        MsiUtil_SetProperty(session, "DotNetInstalled", "1");
        return ERROR_SUCCESS;
    }
    // The property is cleared before the error is posted. ERROR_INSTALL_USEREXIT then ends the
    // installation.
    MsiUtil_SetProperty(session, "DotNetInstalled", "");
    Log("ERROR: Minimum required .NET Framework version 4.7 is not installed on the system.");
    MsiUtil_PostError(session, kErrorDotNetMissing);
    return ERROR_INSTALL_USEREXIT;
}

KDR_CUSTOM_ACTION OVShowWarningMessageIfDotNetInstalled(MSIHANDLE session) {
    CaFrame frame("OVShowWarningMessageIfDotNetInstalled");
    // The service pack is read only when VersionNT is 600, and the warning appears only at exactly
    // 1.0. Any other pack only gets logged.
    if (MsiUtil_GetPropertyInt(session, "VersionNT") == 600) {
        WORD major = 0, minor = 0;
        GetServicePack(major, minor);
        Log("Windows OS is with service Pack %d.%d ", major, minor);
        if (major == 1 && minor == 0) ShowWarningBox(session, kWarningServicePack);
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVInstallMSVCRTRedist(MSIHANDLE session) {
    for (const Redistributable& redist : kRedistributables) {
        // The first result other than ERROR_SUCCESS is returned as it is, leaving the later
        // redistributables unattempted.
        const UINT result = InstallRedistributable(session, redist);
        if (result != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVModifyReinstallMode(MSIHANDLE session) {
    CaFrame frame("OVModifyReinstallMode");
    bool changed = false;
    const std::string mode =
        ReinstallModeWithEqualVersions(MsiUtil_GetPropertyString(session, "REINSTALLMODE", true), changed);
    // The property is written back only when some 'o' was replaced, so a mode without 'o' stays
    // untouched.
    if (changed) MsiUtil_SetProperty(session, "REINSTALLMODE", mode);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVSyncTempFolder(MSIHANDLE session) {
    CaFrame frame("OVSyncTempFolder");
    char buffer[MAX_PATH] = {};
    Util_GetTempPath(sizeof(buffer), buffer);
    const std::string logDir = buffer;
    Log("Util_GetTempPath: %s", logDir.c_str());
    std::string tempDir = MsiUtil_GetPropertyString(session, "TempFolder", true);
    Log("TempFolder: %s", tempDir.c_str());
    // The paths are compared without regard to case. When they differ, TempFolder's target path is
    // moved to the temp path. In every case TEMP_DIR is set to the folder in use, which
    // OVCleanupInstall later reads to remove the tool directory.
    if (_stricmp(logDir.c_str(), tempDir.c_str()) != 0) {
        MsiUtil_SetTargetPath(session, "TempFolder", logDir);
        tempDir = logDir;
    }
    MsiUtil_SetProperty(session, "TEMP_DIR", tempDir);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVSetOFWInstallDir(MSIHANDLE session) {
    CaFrame frame("OVSetOFWInstallDir");
    const std::string productDir = MsiUtil_GetPropertyString(session, "OVFW_DIR", true);
    if (productDir.empty()) {
        Log("ERROR: Setup failed to detect Fleetward installation on the computer");
    } else if (_stricmp(productDir.c_str(), kDefaultProductDir) != 0) {
        Log("INFO: Custom install path. Not changing the OVFW_DIR");
    } else {
        const std::string program = AppendPath(productDir, kProductProgram);
        if (!Util_FileExists(program)) {
            Log("ERROR: Setup failed to find %s", program.c_str());
        } else {
            Log("Fleetward is installed under [%s]", productDir.c_str());
            const std::string programFiles = MsiUtil_GetPropertyString(session, "ProgramFilesFolder", true);
            const std::string programFiles64 = MsiUtil_GetPropertyString(session, "ProgramFiles64Folder", true);
            // Without both folders there is nothing to move the path to.
            if (programFiles.empty() || programFiles64.empty())
                Log("ERROR: Program Files folders unknown. Not changing the OVFW_DIR");
            else
                MsiUtil_SetProperty(session, "OVFW_DIR", ReplaceIgnoringCase(productDir, programFiles, programFiles64));
        }
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVSetCSCInstallDir(MSIHANDLE session) {
    CaFrame frame("OVSetCSCInstallDir");
    const std::string clientDir = MsiUtil_GetPropertyString(session, "TFCLIENT_INSTALLED", true);
    if (clientDir.empty()) {
        // A missing TFCLIENT_INSTALLED value is only logged. The action still returns success and
        // leaves CSCLIENT_INSTALLDIR and InstallDirOK as they were.
        Log("ERROR: Setup failed to detect Castrelon                 Client installation on the computer");
    } else {
        MsiUtil_SetProperty(session, "CSCLIENT_INSTALLDIR", clientDir);
        // The detected client directory is marked accepted here without the directory checks that
        // OVCheckINSTALLDIR runs.
        MsiUtil_SetProperty(session, "InstallDirOK", "1");
    }
    return ERROR_SUCCESS;
}
