/*
 * Detects the proxy that the user's default browser is set to, has the install-utility tool test
 * it, and reports through installer properties. OVDetectProxySettings picks the source by browser
 * name: the system browser's registry settings, or a Firefox preferences file named by
 * FIREFOX_PROFILE_FILE. Any other browser yields no proxy. The action then writes PROXY_SERVER,
 * PROXY_PORT and USE_PROXY. OVValidateProxySettings reads those properties back, together with the
 * optional credentials, through CheckProxy and sets ProxySettingsOK. Both actions return
 * ERROR_SUCCESS whatever the outcome, so the dialog goes by the properties.
 */
#include "net/proxy.h"

#include "net/proxy_text.h"
#include "frame/frame.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/handles.h"
#include "util/log.h"
#include "util/registry.h"

#include <fstream>

namespace {

// Also the fallback name when the default browser cannot be read, so detection then falls to the
// registry settings.
constexpr const char kSystemBrowser[] = "IExplore";
constexpr const char kFirefox[] = "Firefox";

constexpr int kErrorProxyInputMissing = 25076;
constexpr int kErrorProxyCheckFailed = 25077;

// Runs the tool's proxy check on the dialog's values: 0 when it reached the
// proxy, else the Error-table id to show.
int CheckProxy(MSIHANDLE session) {
    // The checks run in order, and the first missing value stops with the input-missing message:
    // server, port, the user name when USE_PROXY_AUTH is 1, then TEMP_DIR. An empty password is
    // accepted.
    const std::string server = MsiUtil_GetPropertyString(session, "PROXY_SERVER", true);
    if (server.empty()) {
        Log("ERROR: PROXY_SERVER property does not have a value!");
        return kErrorProxyInputMissing;
    }
    const std::string port = MsiUtil_GetPropertyString(session, "PROXY_PORT", true);
    if (port.empty()) {
        Log("ERROR: PROXY_PORT property does not have a value!");
        return kErrorProxyInputMissing;
    }
    std::string user;
    std::string password;
    if (MsiUtil_GetPropertyInt(session, "USE_PROXY_AUTH") == 1) {
        user = MsiUtil_GetPropertyString(session, "PROXY_USERNAME", true);
        password = MsiUtil_GetPropertyString(session, "PROXY_PASSWORD", false);
        if (user.empty()) {
            Log("ERROR: proxy username do not have a value");
            return kErrorProxyInputMissing;
        }
    }
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    if (tempDir.empty()) {
        Log("ERROR: unable to retrieve TempFolder property value");
        return kErrorProxyInputMissing;
    }
    // The tool runs from a directory derived from TEMP_DIR. Only a run returning ERROR_SUCCESS
    // counts as having reached the proxy.
    const std::string toolDir = InstallUtil_ToolDirectory(tempDir);
    const InstallUtilCommand command = InstallUtil_ProxyCheck(server, port, user, password, toolDir, tempDir);
    Log("Proxy validation command: [\"%s\"]", command.logged.c_str());
    return RunInstallUtil(session, toolDir, command) == ERROR_SUCCESS ? 0 : kErrorProxyCheckFailed;
}

}  // namespace

void GetDefaultBrowser(std::string& name) {
    char buffer[MAX_PATH + 1] = {};
    if (Util_GetRegString(HKEY_CLASSES_ROOT, kDefaultBrowserKey, "", buffer, sizeof(buffer), true)) {
        name = buffer;
        Log("Default Browser is  %s", name.c_str());
    } else {
        Log("Failed to retrieve 'Default Browser' registry entry from %s", kDefaultBrowserKey);
        name = kSystemBrowser;
    }
}

bool GetIEProxySettings(std::string& server, std::string& port) {
    RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
        ERROR_SUCCESS) {
        Log("Failed to retrieve 'ProxyEnable' registry entry from %s", kInternetSettingsKey);
        return false;
    }
    DWORD enabled = 0;
    DWORD size = sizeof(enabled);
    const LONG rc = RegQueryValueExA(key.get(), "ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&enabled),
                                     &size);
    if (rc != ERROR_SUCCESS) {
        Log("Cannot query key value %s\\%s\\%s: %d", "HKEY_CURRENT_USER", kInternetSettingsKey, "ProxyEnable",
            static_cast<int>(rc));
        key.reset();
        Log("Failed to retrieve 'ProxyEnable' registry entry from %s", kInternetSettingsKey);
        return false;
    }
    // Any value other than 1, including 0, means no proxy. The outputs are cleared and the call
    // still succeeds, so no proxy is shown rather than an error.
    if (enabled != 1) {
        Log("Proxy is not enabled on this system");
        server.clear();
        port.clear();
        return true;
    }
    Log("Proxy is enabled on this system");
    // A ProxyServer value longer than the allowed size makes the query fail, so false is returned
    // rather than a cut-off address.
    char text[MAX_PATH + 2] = {};
    size = MAX_PATH + 1;  // 260 characters and their terminator; the last byte stays a terminator
    if (RegQueryValueExA(key.get(), "ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS) {
        Log("Failed to retrieve 'ProxyServer' registry entry from %s", kInternetSettingsKey);
        return false;
    }
    // The value is either one "host:port" for all protocols or a per-protocol list, from which the
    // http entry is taken.
    SplitProxyServerValue(text, server, port);
    Log("Proxy server = <%s>, Proxy port = <%s>", server.c_str(), port.c_str());
    return true;
}

bool GetFirefoxProxySettings(const std::string& preferencesFile, std::string& server, std::string& port) {
    if (!Util_FileExists(preferencesFile)) {
        Log("File \"%s\" doesn't exist", preferencesFile.c_str());
        return false;
    }
    // Binary mode keeps any carriage return in the lines; the scan patterns of
    // ReadFirefoxProxyPreferences stop at it.
    std::ifstream file(preferencesFile, std::ios::in | std::ios::binary);
    if (!file) {
        Log("Failed to open Mozilla Preferences file: %s", preferencesFile.c_str());
        return false;
    }
    return ReadFirefoxProxyPreferences(file, server, port);
}

KDR_CUSTOM_ACTION OVDetectProxySettings(MSIHANDLE session) {
    CaFrame frame("OVDetectProxySettings");
    std::string browser;
    GetDefaultBrowser(browser);
    std::string server;
    std::string port;
    // The names are compared whole and without regard to case. Any other browser name leaves
    // server and port empty, so USE_PROXY is cleared.
    if (_stricmp(browser.c_str(), kSystemBrowser) == 0) {
        if (!GetIEProxySettings(server, port)) Log("Failed to get IE proxy settings!!!");
    } else if (_stricmp(browser.c_str(), kFirefox) == 0) {
        // An empty FIREFOX_PROFILE_FILE skips the read without a log line.
        const std::string preferences = MsiUtil_GetPropertyString(session, "FIREFOX_PROFILE_FILE", true);
        if (!preferences.empty() && !GetFirefoxProxySettings(preferences, server, port))
            Log("Failed to get Firefox proxy settings!!!");
    }
    // Both values are written even when USE_PROXY is cleared. A Firefox file with a server but no
    // port leaves that server in PROXY_SERVER.
    const bool useProxy = !server.empty() && !port.empty();
    MsiUtil_SetProperty(session, "USE_PROXY", useProxy ? "1" : "");
    MsiUtil_SetProperty(session, "PROXY_SERVER", server);
    MsiUtil_SetProperty(session, "PROXY_PORT", port);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVValidateProxySettings(MSIHANDLE session) {
    CaFrame frame("OVValidateProxySettings");
    const int messageId = CheckProxy(session);
    // The property is "1" only when the tool reached the proxy; for either kind of failure the
    // message box follows.
    MsiUtil_SetProperty(session, "ProxySettingsOK", messageId == 0 ? "1" : "");
    if (messageId != 0) MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, messageId, IDOK);
    return ERROR_SUCCESS;
}
