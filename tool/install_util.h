// The install-utility tool: the files it needs, the command lines this
// library sends it, and the meaning of its exit codes.
//
// The tool is a separate program of the product. It is run from the tool
// directory ("ofw" under the setup's temporary folder) or, for the
// registration with the management server, from the product directory.
#pragma once

#include "util/product.h"

#include <windows.h>
#include <msi.h>

#include <cstddef>
#include <string>

// The management-server extension description, in the install directory.
inline constexpr const char kExtensionFileName[] = "extension.xml";
// The name "encrypt" stores the proxy password under (-U).
inline constexpr const char kProxyPasswordName[] = "proxypassword";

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

// The tool's command lines as printf templates ("%s" = one value; directory
// values end in a backslash, which the "\\\"" doubles before the closing
// quote). The builders below produce exactly these texts for ordinary values;
// they differ only where a value would otherwise break the command line
// apart (see InstallUtil_QuoteArgument).
namespace InstallUtilTemplate {
inline constexpr const char kXmlQuery[] = "-C \"%s\\\" -I \"%s\\\" -F \"%s%s\" -L \"%s\\\" -O xmlquery";
inline constexpr const char kDbCreate[] = "-C \"%s\\\" -L \"%s\\\" -O dbcreate";
inline constexpr const char kDbCheck[] = "-C \"%s\\\" -L \"%s\\\" -O dbcheck";
inline constexpr const char kDbUpgrade[] = "-C \"%s\\\" -L \"%s\\\" -O dbupgrade";
inline constexpr const char kExtUpdate[] =
    "-v %s -p %s -U %s -P %s -S \"%s%s\" -C \"%s\\\" -L \"%s\\\" -O extupdate";
inline constexpr const char kExtUpdateMasked[] =
    "-v %s -p %s -U %s -P *** -S \"%s%s\" -C \"%s\\\" -L \"%s\\\" -O extupdate";
inline constexpr const char kExtDelete[] = "-v %s -p %s -S \"%s%s\" -C \"%s\\\" -L \"%s\\\" -O extdelete";
inline constexpr const char kCsVersion[] = "-v %s -p %s -U %s -P %s -C \"%s\\\" -L \"%s\\\" -O csversion";
inline constexpr const char kCsVersionMasked[] =
    "-v %s -p %s -U %s -P *********** -C \"%s\\\" -L \"%s\\\" -O csversion";
inline constexpr const char kProxyCheck[] =
    "-v \"%s\" -p \"%s\" -U %s -P %s -C \"%s\\\" -L \"%s\\\" -O proxycheck";
inline constexpr const char kProxyCheckMasked[] =
    "-v \"%s\" -p \"%s\" -U %s -P *** -C \"%s\\\" -L \"%s\\\" -O proxycheck";
inline constexpr const char kInstallKeystore[] = "-C \"%s\\\" -I \"%s\\\" -L \"%s\\\" -O install-keystore";
inline constexpr const char kXmlGen[] = "-C \"%s\\\" -F \"%s\" -I \"%s\\\" -L \"%s\\\" -O xmlgen";
inline constexpr const char kEncrypt[] =
    "-P \"%s\" -C \"%s\\\" -I \"%s\\\" -L \"%s\\\" -U proxypassword -O encrypt";
inline constexpr const char kEncryptMasked[] =
    "-P *** -C \"%s\\\" -I \"%s\\\" -L \"%s\\\" -U proxypassword -O encrypt";
inline constexpr const char kFwdsCompatCheck[] = "-O fwdscompatcheck -C \"%s\\\" -L \"%s\\\"";
inline constexpr const char kCleanUpgrades[] = "-O cleanupgrades --patchStore \"%s\\\" -L. -C.";
}  // namespace InstallUtilTemplate

// One command for the tool: the arguments to run it with, the text the
// caller logs (the masked form where the arguments carry a password,
// otherwise the arguments themselves), and whether the run must keep the
// command line out of the log.
struct InstallUtilCommand {
    std::string arguments;
    std::string logged;
    bool quiet = false;
};

// The tool directory "<tempDir>\ofw\" (with a trailing backslash).
std::string InstallUtil_ToolDirectory(const std::string& tempDir);

// Builders, one per operation, values in template order. Directories are
// passed as they are (normally with a trailing backslash); a directory
// without one gets it, so the closing quote is never escaped. User names
// and passwords are passed as typed: the builder quotes them.
InstallUtilCommand InstallUtil_XmlQuery(const std::string& configDir, const std::string& installDir,
                                        const std::string& fileDir, const std::string& logDir);
InstallUtilCommand InstallUtil_DbCreate(const std::string& configDir, const std::string& logDir);
InstallUtilCommand InstallUtil_DbCheck(const std::string& configDir, const std::string& logDir);
InstallUtilCommand InstallUtil_DbUpgrade(const std::string& configDir, const std::string& logDir);
InstallUtilCommand InstallUtil_ExtUpdate(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, const std::string& installDir,
                                         const std::string& configDir, const std::string& logDir);
InstallUtilCommand InstallUtil_ExtDelete(const std::string& host, const std::string& port,
                                         const std::string& installDir, const std::string& configDir,
                                         const std::string& logDir);
InstallUtilCommand InstallUtil_CsVersion(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, const std::string& configDir,
                                         const std::string& logDir);
// The proxy check quotes the server and the port as well (an empty value is
// an empty argument): user name and password are optional here.
InstallUtilCommand InstallUtil_ProxyCheck(const std::string& server, const std::string& port, const std::string& user,
                                          const std::string& password, const std::string& toolDir,
                                          const std::string& logDir);
InstallUtilCommand InstallUtil_InstallKeystore(const std::string& configDir, const std::string& installDir,
                                               const std::string& logDir);
InstallUtilCommand InstallUtil_XmlGen(const std::string& configDir, const std::string& file,
                                      const std::string& installDir, const std::string& logDir);
InstallUtilCommand InstallUtil_Encrypt(const std::string& password, const std::string& configDir,
                                       const std::string& installDir, const std::string& logDir);
InstallUtilCommand InstallUtil_FwdsCompatCheck(const std::string& configDir, const std::string& logDir);
InstallUtilCommand InstallUtil_CleanUpgrades(const std::string& patchStore);

// One argument in double quotes by the C runtime's rules, so that the tool
// receives exactly `value`: a quote inside becomes \" and backslashes before
// a quote (or before the closing quote) are doubled. An ordinary value comes
// out as "\"" value "\"".
std::string InstallUtil_QuoteArgument(const std::string& value);
// The same, but a value without blanks, tabs or quotes stays bare (for the
// unquoted host and port slots).
std::string InstallUtil_QuoteArgumentIfNeeded(const std::string& value);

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
