// The command lines this library sends the install-utility tool: one pure
// builder per command, the real line and the masked log form made together,
// and the quoting by the C runtime's rules in one function. Standard library
// only: built into the DLL and, for the fuzzers (tests/fuzz), natively.
#pragma once

#include <string>

// The management-server extension description, in the install directory.
inline constexpr const char kExtensionFileName[] = "extension.xml";
// The name "encrypt" stores the proxy password under (-U).
inline constexpr const char kProxyPasswordName[] = "proxypassword";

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
