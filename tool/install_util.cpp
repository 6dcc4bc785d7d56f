#include "tool/install_util.h"

#include "frame/session.h"
#include "util/file.h"
#include "util/log.h"
#include "util/process.h"

#include <vector>

namespace {

std::string WithTrailingBackslash(const std::string& directory) {
    if (!directory.empty() && directory.back() == '\\') return directory;
    return directory + '\\';
}

// A directory slot of the templates: "<dir>\" with the closing quote never escaped.
std::string DirectoryArgument(const std::string& directory) {
    return InstallUtil_QuoteArgument(WithTrailingBackslash(directory));
}

InstallUtilCommand Plain(std::string arguments, bool quiet) {
    InstallUtilCommand command;
    command.logged = arguments;
    command.arguments = std::move(arguments);
    command.quiet = quiet;
    return command;
}

}  // namespace

std::string InstallUtil_ToolDirectory(const std::string& tempDir) {
    return Util_SetTrailingBackslash(AppendPath(tempDir, kToolDirName), true);
}

std::string InstallUtil_QuoteArgument(const std::string& value) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string InstallUtil_QuoteArgumentIfNeeded(const std::string& value) {
    if (!value.empty() && value.find_first_of(" \t\n\v\"") == std::string::npos) return value;
    return InstallUtil_QuoteArgument(value);
}

InstallUtilCommand InstallUtil_XmlQuery(const std::string& configDir, const std::string& installDir,
                                        const std::string& fileDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -I " + DirectoryArgument(installDir) + " -F " +
                     InstallUtil_QuoteArgument(fileDir + kConfigValuesFileName) + " -L " +
                     DirectoryArgument(logDir) + " -O xmlquery",
                 false);
}

InstallUtilCommand InstallUtil_DbCreate(const std::string& configDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O dbcreate", false);
}

InstallUtilCommand InstallUtil_DbCheck(const std::string& configDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O dbcheck", false);
}

InstallUtilCommand InstallUtil_DbUpgrade(const std::string& configDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O dbupgrade",
                 false);
}

InstallUtilCommand InstallUtil_ExtUpdate(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, const std::string& installDir,
                                         const std::string& configDir, const std::string& logDir) {
    const std::string head =
        "-v " + InstallUtil_QuoteArgumentIfNeeded(host) + " -p " + InstallUtil_QuoteArgumentIfNeeded(port) +
        " -U " + InstallUtil_QuoteArgument(user) + " -P ";
    const std::string tail = " -S " + InstallUtil_QuoteArgument(installDir + kExtensionFileName) + " -C " +
                             DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O extupdate";
    InstallUtilCommand command;
    command.arguments = head + InstallUtil_QuoteArgument(password) + tail;
    command.logged = head + "***" + tail;
    command.quiet = true;
    return command;
}

InstallUtilCommand InstallUtil_ExtDelete(const std::string& host, const std::string& port,
                                         const std::string& installDir, const std::string& configDir,
                                         const std::string& logDir) {
    return Plain("-v " + InstallUtil_QuoteArgumentIfNeeded(host) + " -p " + InstallUtil_QuoteArgumentIfNeeded(port) +
                     " -S " + InstallUtil_QuoteArgument(installDir + kExtensionFileName) + " -C " +
                     DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O extdelete",
                 true);
}

namespace {

InstallUtilCommand Credentials(const std::string& host, const std::string& port, const std::string& user,
                               const std::string& password, const std::string& configDir, const std::string& logDir,
                               const char* mask, const char* operation) {
    const std::string head =
        "-v " + InstallUtil_QuoteArgumentIfNeeded(host) + " -p " + InstallUtil_QuoteArgumentIfNeeded(port) +
        " -U " + InstallUtil_QuoteArgument(user) + " -P ";
    const std::string tail =
        " -C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O " + operation;
    InstallUtilCommand command;
    command.arguments = head + InstallUtil_QuoteArgument(password) + tail;
    command.logged = head + mask + tail;
    command.quiet = true;
    return command;
}

}  // namespace

InstallUtilCommand InstallUtil_CsVersion(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, const std::string& configDir,
                                         const std::string& logDir) {
    return Credentials(host, port, user, password, configDir, logDir, "***********", "csversion");
}

InstallUtilCommand InstallUtil_ProxyCheck(const std::string& server, const std::string& port, const std::string& user,
                                          const std::string& password, const std::string& toolDir,
                                          const std::string& logDir) {
    const std::string head = "-v " + InstallUtil_QuoteArgument(server) + " -p " + InstallUtil_QuoteArgument(port) +
                             " -U " + InstallUtil_QuoteArgument(user) + " -P ";
    const std::string tail = " -C " + DirectoryArgument(toolDir) + " -L " + DirectoryArgument(logDir) + " -O proxycheck";
    InstallUtilCommand command;
    command.arguments = head + InstallUtil_QuoteArgument(password) + tail;
    command.logged = head + "***" + tail;
    command.quiet = true;
    return command;
}

InstallUtilCommand InstallUtil_InstallKeystore(const std::string& configDir, const std::string& installDir,
                                               const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -I " + DirectoryArgument(installDir) + " -L " +
                     DirectoryArgument(logDir) + " -O install-keystore",
                 false);
}

InstallUtilCommand InstallUtil_XmlGen(const std::string& configDir, const std::string& file,
                                      const std::string& installDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -F " + InstallUtil_QuoteArgument(file) + " -I " +
                     DirectoryArgument(installDir) + " -L " + DirectoryArgument(logDir) + " -O xmlgen",
                 false);
}

InstallUtilCommand InstallUtil_Encrypt(const std::string& password, const std::string& configDir,
                                       const std::string& installDir, const std::string& logDir) {
    const std::string tail = " -C " + DirectoryArgument(configDir) + " -I " + DirectoryArgument(installDir) +
                             " -L " + DirectoryArgument(logDir) + " -U " + kProxyPasswordName + " -O encrypt";
    InstallUtilCommand command;
    command.arguments = "-P " + InstallUtil_QuoteArgument(password) + tail;
    command.logged = "-P ***" + tail;
    command.quiet = true;
    return command;
}

InstallUtilCommand InstallUtil_FwdsCompatCheck(const std::string& configDir, const std::string& logDir) {
    return Plain("-O fwdscompatcheck -C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir), false);
}

InstallUtilCommand InstallUtil_CleanUpgrades(const std::string& patchStore) {
    return Plain("-O cleanupgrades --patchStore " + DirectoryArgument(patchStore) + " -L. -C.", true);
}

UINT RunInstallUtil(MSIHANDLE session, const std::wstring& toolDirectory, const std::wstring& arguments, bool quiet) {
    const std::string program = AppendPath(Util_WideToAnsi(toolDirectory), kInstallUtilExe);
    DWORD exitCode = 0;
    // No path (an empty tool directory, or one too long to join): the launcher
    // would take the arguments alone for the command line and run whatever
    // they begin with.
    if (program.empty()) {
        Log("ERROR:: No path for %s in the tool directory \"%s\"", kInstallUtilExe,
            Util_WideToAnsi(toolDirectory).c_str());
        Log("ERROR:: Unable to launch %s tool, error code <%d>", kInstallUtilExe, static_cast<int>(exitCode));
        return ERROR_INSTALL_FAILURE;
    }
    if (Util_LaunchProcess(program, Util_WideToAnsi(arguments), true, false, &exitCode, quiet)) {
        return MapInstallUtilExitCode(session, exitCode);
    }
    Log("ERROR:: Unable to launch %s tool, error code <%d>", program.c_str(), static_cast<int>(exitCode));
    return ERROR_INSTALL_FAILURE;
}

UINT RunInstallUtil(MSIHANDLE session, const std::string& toolDirectory, const InstallUtilCommand& command) {
    return RunInstallUtil(session, Util_AnsiToWide(toolDirectory), Util_AnsiToWide(command.arguments), command.quiet);
}

UINT MapInstallUtilExitCode(MSIHANDLE session, DWORD exitCode) {
    switch (exitCode) {
    case 0:
        Log("Operation completed  successfully !");
        return ERROR_SUCCESS;
    case 1:
        Log(" Error:: %s invalid or no command line options", kInstallUtilExe);
        return ERROR_INSTALL_FAILURE;
    case 2:
        Log("Error:: %s runtime error", kInstallUtilExe);
        return ERROR_INSTALL_FAILURE;
    case 102:
        Log("Error:: CS User Name & Password entered is wrong");
        return kErrorCsCredentialsWrong;
    case 103:
        Log("Error:: CS Server Version is not Compatible");
        return kErrorCsNotSupported;
    case 104:
        Log("Error:: Unicode Conversion Failed");
        return kErrorCsCheckFailed;
    case 105:
        Log("Error:: make sure CS service is running");
        return kErrorCsUnreachable;
    case 106:
        Log("Error:: Reg/Unreg with CS failed : wrong command line");
        return ERROR_INSTALL_FAILURE;
    case 107:
        Log("Error:: Reg/Unreg with CS failed : file not found");
        return ERROR_INSTALL_FAILURE;
    case 108:
        Log("Error:: Register with CS failed : service already exists");
        return ERROR_INSTALL_FAILURE;
    case 109:
        Log("Error:: CS Server OS type is not Compatible");
        return kErrorCsNotSupported;
    case 199:
        Log("Error:: Unknown CS error");
        return kErrorCsCheckFailed;
    case 201:
        Log("Error:: DB error: failed to config logging");
        return ERROR_INSTALL_FAILURE;
    case 202:
        Log("Error:: DB error: invalid or no command line options");
        return ERROR_INSTALL_FAILURE;
    case 203:
        Log("Error:: DB error: failed to connect to db");
        return ERROR_INSTALL_FAILURE;
    case 204:
        Log("Error:: SQL Scripts error: failed to create/delete db schema");
        return ERROR_INSTALL_FAILURE;
    case 205:
        Log("Error:: ODBC Error - failed to create/delete db schema");
        return ERROR_INSTALL_FAILURE;
    case 206:
        Log("Error:: DB error:- failed to get database config information");
        return ERROR_INSTALL_FAILURE;
    case 207:
        Log("DBUPGRADE:: DB schema upgrade is required!");
        MsiUtil_SetProperty(session, "KDR_DB_UPGRADE", "1");
        return ERROR_SUCCESS;
    case 208:
        Log("DBUPGRADE:: DB schema upgrade is not supported");
        return ERROR_INSTALL_FAILURE;
    case 299:
        Log("Error:: DB error: unknown runtime error");
        return ERROR_INSTALL_FAILURE;
    case 301:
        Log("Error:: XML error: failed to find the file");
        return ERROR_INSTALL_FAILURE;
    case 302:
        Log("Error:: XML error: invalid config name");
        return ERROR_INSTALL_FAILURE;
    case 303:
        Log("Error:: XML error: value not found");
        return ERROR_INSTALL_FAILURE;
    case 304:
        Log("Info:: Install/Upgrade:: using empty ConfigValues.txt");
        return ERROR_INSTALL_FAILURE;
    case 399:
        Log("Error:: XML error: unknown runtime error");
        return ERROR_INSTALL_FAILURE;
    case 701:
        Log("Error:: Upgrade error: FWDS upgrade not supported");
        return ERROR_INSTALL_FAILURE;
    case 801:
        Log("Warning:: Path to old host upgrade packages not found");
        return ERROR_INSTALL_FAILURE;
    case 802:
        Log("Warning:: Old host upgrade package delete failed");
        return ERROR_INSTALL_FAILURE;
    default:
        Log("Error:: Other runtime error");
        return ERROR_INSTALL_FAILURE;
    }
}
