/*
 * Launches a program through Util_LaunchProcess and turns the outcome into an installer result. A
 * failed launch or an unknown exit code shows an Error-table warning, with the program or the code
 * in its single placeholder, and gives ERROR_INSTALL_FAILURE. The two reboot codes set the session
 * to reboot at the end and count as success.
 */
#include "frame/installer_program.h"

#include "frame/session.h"
#include "util/log.h"
#include "util/process.h"

#include <msiquery.h>

namespace {

// Error-table texts of RunInstallerProgram carry one placeholder: the
// program (a string) or its exit code (an unsigned number).
void ShowInstallerProgramWarning(MSIHANDLE session, int id, const ErrorTextArgument& argument) {
    // The text is formatted here rather than posted, so MsiUtil_MessageBoxText shows it only under
    // full UI; otherwise it returns IDOK.
    const std::string text = MsiUtil_FormatErrorMessage(session, id, {argument});
    MsiUtil_MessageBoxText(session, MB_OK | MB_ICONWARNING, text, IDOK);
}

}  // namespace

UINT RunInstallerProgram(MSIHANDLE session, const std::string& program, const std::string& arguments,
                         int idCannotRun, int idFailed, bool wait, bool hide, bool quiet) {
    DWORD exitCode = 0;
    if (!Util_LaunchProcess(program, arguments, wait, hide, &exitCode, quiet)) {
        Log("Unable to run '%s'.", program.c_str());
        ShowInstallerProgramWarning(session, idCannotRun, ErrorTextArgument(program));
        return ERROR_INSTALL_FAILURE;
    }
    switch (exitCode) {
    case ERROR_SUCCESS:
        return ERROR_SUCCESS;
    case ERROR_SUCCESS_REBOOT_INITIATED:
        Log("WARNING: The installer asked for an immediate system reboot.");
        // Exit code 1641 does not reboot at once: it only asks the installer to reboot once the
        // installation ends. The result of MsiSetMode is not checked.
        MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
        return ERROR_SUCCESS;
    case ERROR_SUCCESS_REBOOT_REQUIRED:
        Log("The installer reported that a reboot is required.");
        MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
        return ERROR_SUCCESS;
    default: {
        // For example, exit code 1618 appears as "1618" in the text of `idFailed`.
        ShowInstallerProgramWarning(session, idFailed, ErrorTextArgument(static_cast<unsigned long>(exitCode)));
        return ERROR_INSTALL_FAILURE;
    }
    }
}
