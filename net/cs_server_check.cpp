/*
 * Checks the server dialog's connection details before the dialog can go on. CheckServer reads the
 * host, port, administrator user and password and a temporary folder from installer properties,
 * stopping at the first empty one. It then runs the install-utility tool with those values and
 * shows any failure in a warning box. Only after a passing check does it decide whether the host
 * is this machine, and it asks for confirmation when the literal "localhost" was typed. The entry
 * point stores both answers in properties and leaves the decision to the dialog.
 */
#include "net/cs_server_check.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "net/host.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/log.h"

#include <string>

namespace {

constexpr int kErrorInputMissing = 25076;
constexpr int kErrorLocalhostEntered = 25078;

void ShowWarning(MSIHANDLE session, int id) { MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, id, IDOK); }

// A required input is missing: the check fails with the "fill in" box.
bool InputMissing(MSIHANDLE session) {
    ShowWarning(session, kErrorInputMissing);
    return false;
}

// A required dialog value; an empty one is logged.
std::string RequiredProperty(MSIHANDLE session, const char* name, bool logValue) {
    std::string value = MsiUtil_GetPropertyString(session, name, logValue);
    if (value.empty()) Log("ERROR: %s property does not have a value!", name);
    return value;
}

// Runs the check; `local` tells whether the server is this machine.
bool CheckServer(MSIHANDLE session, bool& local) {
    // The values are read in a fixed order and the first empty one ends the check, so the user
    // sees one "fill in" warning per attempt however many fields are blank.
    const std::string host = RequiredProperty(session, "CS_SERVER_IP", true);
    if (host.empty()) return InputMissing(session);
    const std::string port = RequiredProperty(session, "CS_SERVER_PORT", true);
    if (port.empty()) return InputMissing(session);
    const std::string user = RequiredProperty(session, "CS_SERVER_ADMIN_USER", true);
    if (user.empty()) return InputMissing(session);
    const std::string password = RequiredProperty(session, "CS_SERVER_ADMIN_PASSWORD", false);
    if (password.empty()) return InputMissing(session);
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (tempDir.empty()) {
        Log("ERROR: unable to retrieve TempFolder property value");
        return InputMissing(session);
    }

    const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
    const InstallUtilCommand command = InstallUtil_CsVersion(host, port, user, password, toolDir, tempDir);
    Log("CS validation command: [\"%s\"]", command.logged.c_str());
    const UINT result = RunInstallUtil(session, toolDir, command);
    if (result != ERROR_SUCCESS) {
        // The tool's generic failure code is shown as the server-check message; any other non-zero
        // code is passed on unchanged as an Error-table id for the box.
        ShowWarning(session, result == ERROR_INSTALL_FAILURE ? kErrorCsCheckFailed : static_cast<int>(result));
        return false;
    }

    // Set only after the tool has passed, so every failed check leaves `local` at false.
    local = OVIsIPLocalHost(host);
    if (_stricmp(host.c_str(), "localhost") != 0) return true;
    Log("WARNING:entered localhost as IP address for CS Server.");
    return MsiUtil_MessageBox(session, MB_OKCANCEL | MB_ICONWARNING, kErrorLocalhostEntered, IDOK) == IDOK;
}

}  // namespace

KDR_CUSTOM_ACTION OVValidateCSServerInfo(MSIHANDLE session) {
    CaFrame frame("OVValidateCSServerInfo");
    bool local = false;
    const bool passed = CheckServer(session, local);
    // An empty string, not "0", marks a failed check. The action returns success either way, so a
    // failed check never aborts the install.
    MsiUtil_SetProperty(session, "CSServerInfoOK", passed ? "1" : "");
    MsiUtil_SetProperty(session, "CS_SERVER_IP_LOCAL", local ? "1" : "");
    return ERROR_SUCCESS;
}
