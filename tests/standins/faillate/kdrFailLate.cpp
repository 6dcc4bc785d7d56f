// kdrFailLate.dll: a package's own custom action that fails, for the
// lifecycle demo's failed upgrade. demo/make-release.sh --fail-late sequences
// its export FailLate as the last deferred action of the install script, so
// that the install fails after every library action has run and the
// installer runs the rollback script. Not part of the custom-action library.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

extern "C" __declspec(dllexport) UINT __stdcall FailLate(MSIHANDLE session) {
    // One line in the installer's own log, so that the failure is explained.
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringA(record, 0, "KdrFailLate: failing the install on purpose (lifecycle demo)");
    MsiProcessMessage(session, INSTALLMESSAGE_INFO, record);
    return ERROR_INSTALL_FAILURE;
}
