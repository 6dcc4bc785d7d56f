/*
 * Runs the install-utility program from a given directory and turns its exit code into an
 * installer result. RunInstallUtil joins the directory with the tool's file name and refuses to
 * launch when that join yields nothing. Otherwise it launches the tool, waits for it and hands the
 * exit code to MapInstallUtilExitCode. The narrow overload widens its inputs and forwards only the
 * command's arguments and quiet flag. Besides logging, the mapping's one side effect is setting
 * KDR_DB_UPGRADE on the session.
 */
#include "tool/install_util.h"

#include "frame/session.h"
#include "util/file.h"
#include "util/log.h"
#include "util/process.h"

#include <vector>

// AppendPath joins the temp folder and kToolDirName, and Util_SetTrailingBackslash gives the
// result in directory form, so callers can hand it to the command builders or join file names to
// it.
std::string InstallUtil_ToolDirectory(const std::string& tempDir) {
    return Util_SetTrailingBackslash(AppendPath(tempDir, kToolDirName), true);
}

// The directory and arguments arrive wide and are narrowed here, because AppendPath and
// Util_LaunchProcess take narrow strings.
UINT RunInstallUtil(MSIHANDLE session, const std::wstring& toolDirectory, const std::wstring& arguments, bool quiet) {
    const std::string program = AppendPath(Util_WideToAnsi(toolDirectory), kInstallUtilExe);
    // Starts at 0, so the failure logs print 0 when no process ran or the launcher left the code
    // unset.
    DWORD exitCode = 0;
    // No path (an empty tool directory, or one too long to join): the launcher
    // would take the arguments alone for the command line and run whatever
    // they begin with.
    if (program.empty()) {
        Log("ERROR:: No path for %s in the tool directory \"%s\"", kInstallUtilExe,
            Util_WideToAnsi(toolDirectory).c_str());
        Log("ERROR:: Unable to launch %s tool, error code <%d>", kInstallUtilExe, static_cast<int>(exitCode));
        // Nothing was started, so the mapping is skipped and 1603 is returned directly.
        return ERROR_INSTALL_FAILURE;
    }
    // Once the launch succeeds, the tool's exit code alone decides the result; for example, exit
    // 207 still returns ERROR_SUCCESS.
    if (Util_LaunchProcess(program, Util_WideToAnsi(arguments), true, false, &exitCode, quiet)) {
        return MapInstallUtilExitCode(session, exitCode);
    }
    // Reached only when the launcher reports failure; exitCode is whatever the launcher left in
    // it.
    Log("ERROR:: Unable to launch %s tool, error code <%d>", program.c_str(), static_cast<int>(exitCode));
    return ERROR_INSTALL_FAILURE;
}

// command.logged is not used here, so logging the masked form is the caller's job. The strings are
// widened only to be narrowed again by the overload above.
UINT RunInstallUtil(MSIHANDLE session, const std::string& toolDirectory, const InstallUtilCommand& command) {
    return RunInstallUtil(session, Util_AnsiToWide(toolDirectory), Util_AnsiToWide(command.arguments), command.quiet);
}

// The log texts group the codes into bands: 1–2 general, 1xx management server, 2xx database, 3xx
// XML configuration, 7xx and 8xx upgrade. Only 102, 103, 104, 105, 109 and 199 give Error-table
// ids. 0 and 207 give success. Every other code, listed or not, gives 1603.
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
        // This is the only success besides 0: it records that a schema upgrade is needed for later
        // actions. OVCheckFWDbSchema empties this property before its own run.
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
        // Although it is logged as Info, 304 still fails the action.
        Log("Info:: Install/Upgrade:: using empty ConfigValues.txt");
        return ERROR_INSTALL_FAILURE;
    case 399:
        Log("Error:: XML error: unknown runtime error");
        return ERROR_INSTALL_FAILURE;
    case 701:
        Log("Error:: Upgrade error: FWDS upgrade not supported");
        return ERROR_INSTALL_FAILURE;
    case 801:
        // Logged as warnings, 801 and 802 still return 1603 like the error codes.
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
