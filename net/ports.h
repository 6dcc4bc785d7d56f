// Validation of the ports typed in the setup's port dialog.
#pragma once

#include "util/handles.h"

#include <windows.h>
#include <msi.h>

#include <string>
#include <vector>

// Protocol numbers of the connection tables.
inline constexpr long kProtocolTcp = 0;
inline constexpr long kProtocolUdp = 1;
// "TCP/IP" for 0, "UDP" for 1.
const char* Util_ProtocolName(long protocol);

// Checks one port text: digits only, 1 to 65535, and not in use on this
// machine unless it equals `previousPort` (the port the installed version
// uses). Sets `resultProperty` to "1" when it passes, to "" otherwise; a
// rejection shows Error-table message `messageId` (full UI only).
bool ValidatePortValue(const std::string& port, const std::string& previousPort, long protocol, int messageId,
                       const std::string& resultProperty, MSIHANDLE session);

// True when a row of the TCP (0) or UDP (1) table has this local port.
// A table that cannot be read counts every port as free.
bool Util_IsPortInUse(long port, long protocol);

// The machine's current MIB_TCPTABLE (0) or MIB_UDPTABLE (1), sorted; null
// on failure.
LocalMem Util_GetProtocolTable(long protocol);

// True when two entries are the same text, compared without regard to case.
bool IdenticalPortsExist(const std::vector<std::string>& ports);

extern "C" UINT __stdcall OVValidatePortSettings(MSIHANDLE session);
