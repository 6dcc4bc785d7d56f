// The proxy for the product's downloads: detecting it from the user's default
// browser and having the install-utility tool try a connection through it.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// HKEY_CLASSES_ROOT key whose default value names the default browser.
inline constexpr const char kDefaultBrowserKey[] = "HTTP\\shell\\open\\ddeexec\\Application";
// HKEY_CURRENT_USER key of the system browser's proxy settings.
inline constexpr const char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The default browser's name; "IExplore" when it cannot be read.
void GetDefaultBrowser(std::string& name);
// The system browser's proxy: empty server and port when it is not enabled.
// False when the settings cannot be read. The value is split by
// SplitProxyServerValue (net/proxy_text.h).
bool GetIEProxySettings(std::string& server, std::string& port);
// The HTTP proxy of a Firefox preferences file (read by
// ReadFirefoxProxyPreferences, net/proxy_text.h). True once both the server
// and the port were found; a value found before a false answer stays in its
// output.
bool GetFirefoxProxySettings(const std::string& preferencesFile, std::string& server, std::string& port);

extern "C" UINT __stdcall OVDetectProxySettings(MSIHANDLE session);
extern "C" UINT __stdcall OVValidateProxySettings(MSIHANDLE session);
