// The custom actions behind the database pages of the setup dialogs, and the
// checks they share with the upgrade actions.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// Checks an upgrade's DSN ("DB_DSN" in the package's registry view): a
// system DSN with a supported driver gives 0; otherwise Error-table message
// 25051 or 25058 is posted and the result is 1603. Runs its own (nested) frame.
UINT ValidateDsnForUpgrade(MSIHANDLE session);

// Copies the 32-bit system DSN `dsn` to a 64-bit system DSN through the ODBC
// installer (its values except "DSN", "Driver" and "LastUser" as attributes),
// then carries "LastUser" over itself. False when nothing was created.
bool DuplicateDsnTo64Bit(const std::string& dsn);

// The check OVCheckFWDsn runs in its frame; always 0.
UINT CheckFWDsn(MSIHANDLE session);

extern "C" {
UINT __stdcall OVCheckFWDsn(MSIHANDLE session);
UINT __stdcall OVGetDsnProperties(MSIHANDLE session);
UINT __stdcall OVListODBCDsns(MSIHANDLE session);
UINT __stdcall OVDuplicateDsn(MSIHANDLE session);
}
