// The management-server check of the setup's server dialog: the
// install-utility tool logs on to the server with the administrator's
// credentials ("csversion") and reports whether they and the server's version
// are acceptable. The dialog goes on when CSServerInfoOK is "1".
#pragma once

#include <windows.h>
#include <msi.h>

extern "C" {
UINT __stdcall OVValidateCSServerInfo(MSIHANDLE session);
}
