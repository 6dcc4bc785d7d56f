// Inbound firewall rules for the product's ports, through the system's netsh.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// Operating-system class: 1-3 Windows 9x (4.0, 4.10, 4.90), 4 NT below 5,
// 5 NT 5.0, 6 NT 5.1, 7 NT 5.2 and later 5.x, 8 NT 6.x, 9 anything else.
int Util_GetOSVersion();

// netsh arguments for one rule: the advfirewall form from class 8 up, the
// older "firewall" form below.
std::string FirewallArguments(bool open, int osClass, const std::string& protocol, const std::string& port,
                              const std::string& name);

// Adds (open) or removes the rule that CustomActionData names
// ("port;protocol;name"). A failure to open is an error (1603); a failure
// to close is only a warning (0).
UINT ConfigFirewall(MSIHANDLE session, bool open);

// Rule name used when CustomActionData names none.
inline constexpr const char kDefaultFirewallRuleName[] = "Olvane Fleetward Ports";
inline constexpr int kFirewallChangeFailed = 25012;
inline constexpr int kFirewallNetshNotRun = 25013;

extern "C" {
UINT __stdcall OVOpenFirewall(MSIHANDLE session);
UINT __stdcall OVCloseFirewall(MSIHANDLE session);
}
