// Running a redistributable or other installer program on behalf of the
// setup: its exit code decides the result, and a failure is shown to the
// user through the session's message box.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// Runs an installer program: 0, 1641 and 3010 succeed (the last two as a reboot
// at the end); anything else shows the Error-table text `idFailed` and gives 1603.
UINT RunInstallerProgram(MSIHANDLE session, const std::string& program, const std::string& arguments,
                         int idCannotRun, int idFailed, bool wait, bool hide, bool quiet);
