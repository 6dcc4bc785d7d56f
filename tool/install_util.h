// The install-utility tool: the files it needs, running it with the command
// lines this library sends it (built in tool/install_util_commands.h,
// included here), and the meaning of its exit codes.
//
// The tool is a separate program of the product. It is run from the tool
// directory ("ofw" under the setup's temporary folder) or, for the
// registration with the management server, from the product directory.
#pragma once

#include "tool/install_util_commands.h"
#include "util/product.h"

#include <windows.h>
#include <msi.h>

#include <cstddef>
#include <string>

// Files carried in the package's Binary table (row name = file name) and
// extracted into the tool directory, in extraction order: first the two
// auxiliary programs (also used by the certificate generation and the
// password encryption), then the tool with its companion files.
inline constexpr const char* const kAuxiliaryProgramFiles[] = {
    kOpenSslExe,
    kEncryptLibraryFileName,
};
inline constexpr const char* const kInstallUtilFiles[] = {
    "libeay32.dll",      "log4cpp.dll",      "ssleay32.dll",    "libexpat.dll",
    "tokclient.dll",     "qel-types.dll",    "pmx_common.dll",  "trnlib.dll",
    "pmx_types.dll",     "ovacore.dll",      "ovomi.dll",       "msvcp90.dll",
    "msvcr90.dll",       "msvcp120.dll",     "msvcr120.dll",    kConfigValuesFileName,
    "kdrInstallUtils_config.xml", kInstallUtilExe, "jetty-ofw.xml", "jetty-ofw-ssl.xml",
};
inline constexpr size_t kAuxiliaryProgramFileCount = sizeof(kAuxiliaryProgramFiles) / sizeof(kAuxiliaryProgramFiles[0]);
inline constexpr size_t kInstallUtilFileCount = sizeof(kInstallUtilFiles) / sizeof(kInstallUtilFiles[0]);

// Two files are renamed after extraction (the tool loads them by the dashed names).
inline constexpr const char kPmxCommonExtracted[] = "pmx_common.dll";
inline constexpr const char kPmxCommonInstalled[] = "pmx-common.dll";
inline constexpr const char kPmxTypesExtracted[] = "pmx_types.dll";
inline constexpr const char kPmxTypesInstalled[] = "pmx-types.dll";

// The tool directory "<tempDir>\ofw\" (with a trailing backslash).
std::string InstallUtil_ToolDirectory(const std::string& tempDir);

// Runs "kdrInstallUtils.exe" from `toolDirectory`, waits for it and maps its
// exit code (MapInstallUtilExitCode). 1603 when it cannot be run, also when
// `toolDirectory` gives no program path (empty, or too long to join): nothing
// is started then. `quiet` keeps the command line out of the log.
UINT RunInstallUtil(MSIHANDLE session, const std::wstring& toolDirectory, const std::wstring& arguments, bool quiet);
// Convenience for narrow callers: the same with a built command.
UINT RunInstallUtil(MSIHANDLE session, const std::string& toolDirectory, const InstallUtilCommand& command);

// Error-table ids the tool's management-server exit codes map to.
inline constexpr int kErrorCsUnreachable = 25125;
inline constexpr int kErrorCsNotSupported = 25131;
inline constexpr int kErrorCsCredentialsWrong = 25132;
inline constexpr int kErrorCsCheckFailed = 25140;

// Logs the tool's exit code and gives 0, 1603 or one of the Error-table ids
// above. 207 sets KDR_DB_UPGRADE to "1" and gives 0.
UINT MapInstallUtilExitCode(MSIHANDLE session, DWORD exitCode);
