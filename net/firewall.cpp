/*
 * Adds or removes an inbound netsh rule for one port, driven by the CustomActionData of a deferred
 * action. ConfigFirewall does nothing when neither firewall service is running. Otherwise it
 * splits the data into port, protocol and name, fills in defaults and refuses values unfit for
 * netsh's quoting. It then finds netsh in the system directory, picks the argument form from
 * Util_GetOSVersion's class through FirewallArguments, and checks netsh's exit code. A failure to
 * open aborts the install with an error message; a failure to close is only posted as a warning.
 */
#include "net/firewall.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "service/service.h"
#include "util/log.h"
#include "util/process.h"
#include "util/product.h"
#include "util/text.h"

#include <cstdio>
#include <cstring>

namespace {

// The fields end up inside netsh's command line: the protocol as a bare
// word, port and rule name inside double quotes. A field that could end its
// quotes (a double quote, or a backslash before the closing quote) or add a
// word of its own is refused rather than passed on.
bool IsPlainProtocol(const std::string& protocol) {
    // The comparison ignores case, so "tcp" passes and goes to netsh exactly as written.
    return _stricmp(protocol.c_str(), "TCP") == 0 || _stricmp(protocol.c_str(), "UDP") == 0;
}

// Example: "8080" passes; "80\"" and a value ending in a backslash such as "8080\" are refused,
// because either would end the quotes early. An empty value passes.
bool IsQuotable(const std::string& value) {
    return value.find('"') == std::string::npos && (value.empty() || value.back() != '\\');
}

}  // namespace

// The extended structure's size is tried first; if GetVersionExA rejects it, the call is repeated
// with the plain structure's size. Class 9 comes back when both calls fail.
int Util_GetOSVersion() {
    OSVERSIONINFOEXA extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    OSVERSIONINFOA& info = *reinterpret_cast<OSVERSIONINFOA*>(&extended);
    if (!::GetVersionExA(&info)) {
        info = OSVERSIONINFOA{};
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!::GetVersionExA(&info)) return 9;
    }
    const DWORD major = info.dwMajorVersion;
    const DWORD minor = info.dwMinorVersion;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (major == 4 && minor == 0) return 1;
        if (major == 4 && minor == 10) return 2;
        if (major == 4 && minor == 90) return 3;
        return 9;
    }
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return 9;
    // NT below 5 (for example NT 4.0) is class 4 whatever the minor version.
    if (major < 5) return 4;
    if (major == 5) {
        if (minor == 0) return 5;
        if (minor == 1) return 6;
        return 7;
    }
    // Every 6.x is class 8. Any other NT major, such as 10, is logged and falls to class 9.
    if (major == 6) return 8;
    Log("NT OS Type is unknown: Major: %i Minor: %i", static_cast<int>(major), static_cast<int>(minor));
    return 9;
}

std::string FirewallArguments(bool open, int osClass, const std::string& protocol, const std::string& port,
                              const std::string& name) {
    // Class 9 is also at least 8, so unknown or newer systems get the advfirewall form. Example:
    // open, class 8, "TCP", "8443", "R" builds `advfirewall firewall add rule protocol=TCP
    // localport="8443" name="R" dir=in action=allow`. The delete form ignores `name` and uses
    // name=all, which removes every rule that has that protocol and local port.
    if (osClass >= 8) {
        return open ? Util_Format("advfirewall firewall add rule protocol=%s localport=\"%s\" name=\"%s\" dir=in "
                                  "action=allow",
                                  protocol.c_str(), port.c_str(), name.c_str())
                    : Util_Format("advfirewall firewall delete rule protocol=%s localport=\"%s\" name=all ",
                                  protocol.c_str(), port.c_str());
    }
    return open ? Util_Format("firewall set portopening protocol=%s port=\"%s\" name=\"%s\" scope=ALL",
                              protocol.c_str(), port.c_str(), name.c_str())
                : Util_Format("firewall delete portopening protocol=%s port=\"%s\"", protocol.c_str(), port.c_str());
}

UINT ConfigFirewall(MSIHANDLE session, bool open) {
    CaFrame frame("ConfigFirewall");
    const char* direction = open ? "open" : "close";
    Log("going to %s firewall", direction);

    // One running service of the two is enough to go on. When neither is running, the action
    // succeeds without touching any rule.
    if (!Srvc_IsServiceRunning("SharedAccess") && !Srvc_IsServiceRunning("MpsSvc")) {
        Log("Firewall configuration skipped because the Windows Firewall service is not running.");
        return ERROR_SUCCESS;
    }

    // Each later step runs only while this is still 0, so the id of the first failing step is the
    // one reported.
    int failure = 0;  // Error-table id of the failure, 0 while none
    // CustomActionData of OVOpenFirewall: port;protocol;rule name
    // CustomActionData of OVCloseFirewall: port;protocol
    // (closing removes the rule by port and protocol: a name is not read)
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    size_t position = 0;
    // The same `position` is passed to all three calls, so the fields are read in order; a missing
    // trailing field comes back empty.
    const std::string port = Util_Tokenize(data, ';', position);
    std::string protocol = Util_Tokenize(data, ';', position);
    std::string name = Util_Tokenize(data, ';', position);

    if (port.empty()) {
        Log("ERROR: The CustomActionData property did not pass port value.");
        failure = kFirewallChangeFailed;
    }
    if (failure == 0 && protocol.empty()) {
        Log("ERROR: The CustomActionData property did not pass port type, defaulting to TCP");
        // A missing protocol is only logged and does not count as a failure.
        protocol = "TCP";
    }
    if (failure == 0 && open && name.empty()) {
        Log("ERROR: The CustomActionData property did not pass the firewallexception description for the port.");
        char defaultName[64];
        // The name is cut to 63 characters if the product name makes it longer.
        std::snprintf(defaultName, sizeof(defaultName), "%s Ports", kProductName);
        name = defaultName;
    }
    // Runs after the defaults, so a default name is checked too. The name is checked only when
    // opening, because the delete form never uses it.
    if (failure == 0 && (!IsPlainProtocol(protocol) || !IsQuotable(port) || (open && !IsQuotable(name)))) {
        Log("ERROR: The CustomActionData property holds a value netsh cannot take safely: protocol [%s] port [%s]",
            protocol.c_str(), port.c_str());
        failure = kFirewallChangeFailed;
    }

    std::string netsh;
    if (failure == 0) {
        char system[MAX_PATH + 1] = {};
        // 0 means the call failed; a result of MAX_PATH or more means the path did not fit. The
        // extra 16 bytes in `path` hold "\netsh.exe" and its terminating zero.
        const UINT length = ::GetSystemDirectoryA(system, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            Log("ERROR: Failed to get system directory");
            failure = kFirewallNetshNotRun;
        } else {
            char path[MAX_PATH + 16];
            std::snprintf(path, sizeof(path), "%s\\netsh.exe", system);
            netsh = path;
        }
    }

    if (failure == 0) {
        const std::string arguments = FirewallArguments(open, Util_GetOSVersion(), protocol, port, name);
        DWORD exitCode = 0;
        // A launch that fails is reported as "netsh not run"; a non-zero exit code from netsh is
        // reported as a failed rule change.
        if (!Util_LaunchProcess(netsh, arguments, true, true, &exitCode, false)) {
            Log("ERROR: Failed to configure Windows firewall. Unable to run 'netsh' utility.");
            failure = kFirewallNetshNotRun;
        } else if (exitCode != 0) {
            Log("ERROR: Failed to %s Windows firewall for %s port %s.", direction, protocol.c_str(), port.c_str());
            failure = kFirewallChangeFailed;
        }
    }

    if (failure == 0) return ERROR_SUCCESS;
    // Opening reports an error and returns 1603. Closing only posts a warning and returns success,
    // so a failed removal never fails the action.
    if (open) {
        MsiUtil_PostError(session, failure);
        return ERROR_INSTALL_FAILURE;
    }
    MsiUtil_PostWarning(session, MB_ICONWARNING, failure);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVOpenFirewall(MSIHANDLE session) { return ConfigFirewall(session, true); }

KDR_CUSTOM_ACTION OVCloseFirewall(MSIHANDLE session) { return ConfigFirewall(session, false); }
