// Host names and addresses: name resolution, this machine's DNS names and
// Ethernet addresses, the test whether an address denotes this machine, and
// the custom actions that put this machine's identity into properties.
#pragma once

#include "util/winsock.h"

#include <windows.h>
#include <iphlpapi.h>
#include <msi.h>

#include <string>
#include <vector>

// Replaces `host` by its canonical DNS name, lower-cased. False (host
// unchanged) when it cannot be resolved.
bool Util_GetHostFQDN(std::string& host);
// Replaces `host` by one of its addresses as text: the first IPv6 address that
// is neither link-local nor ::1, else the first IPv4 address. False when it
// cannot be resolved, and also when an IPv6 address could not be converted on
// the way (the host may still have been replaced).
bool Util_GetHostIPAddress(std::string& host);
// The local host name; empty on failure.
void Util_GetLocalHostName(std::string& name);
// One of the machine's names (GetComputerNameExA).
bool Util_GetComputerNameEx(COMPUTER_NAME_FORMAT format, std::string& name);
// The unicast addresses of the Ethernet adapters: `addresses` as text,
// `display` as the installer shows them (IPv6 in escaped square brackets).
// Link-local IPv6 addresses are left out. True with empty lists when the
// machine has none or the lookup is not supported.
bool Util_GetIpAddresses(std::vector<std::string>& addresses, std::vector<std::string>& display);
// Whether `address` resolves to the same address as "localhost".
bool OVIsIPLocalHost(const std::string& address);

// Pieces of the above, exposed for the tests.

// fe80::/10
bool Util_IsIPv6LinkLocal(const in6_addr& address);
// The walk over a getaddrinfo result list of IPv6 addresses: converts the
// first address that is neither link-local nor ::1 into `address` and
// answers true. `conversionFailed` is set when a conversion failed on the way.
bool Util_PickIPv6Address(const ADDRINFOA* results, std::string& address, bool& conversionFailed);
// The walk over a GetAdaptersAddresses result: appends the Ethernet unicast
// addresses to the two lists.
void Util_CollectEthernetAddresses(const IP_ADAPTER_ADDRESSES* adapters, std::vector<std::string>& addresses,
                                   std::vector<std::string>& display);
// Fills the OVFW_SERVER_SELECT combo box with `name` (when not empty) and the
// addresses, and sets the property: `currentChoice` when it is still one of
// the entries, else the only address, else the name.
void Util_FillServerComboBox(MSIHANDLE session, const std::string& currentChoice, const std::string& name,
                             std::vector<std::string> addresses, std::vector<std::string> display);

extern "C" UINT __stdcall OVSetComputerFQDN(MSIHANDLE session);
extern "C" UINT __stdcall OVSetCSServerIP(MSIHANDLE session);
extern "C" UINT __stdcall OVUpdateFWComboBox(MSIHANDLE session);
