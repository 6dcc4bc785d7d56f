// Starting external programs and installers.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>

// Starts `program` (quoted; may be empty, then `arguments` is the whole command
// line). `exitCode` is written only when the exit code was read.
bool Util_LaunchProcess(const std::string& program, const std::string& arguments, bool wait, bool hide,
                        DWORD* exitCode, bool quiet);

// Runs an installer program: 0, 1641 and 3010 succeed (the last two as a reboot
// at the end); anything else shows the Error-table text `idFailed` and gives 1603.
UINT RunInstallerProgram(MSIHANDLE session, const std::string& program, const std::string& arguments,
                         int idCannotRun, int idFailed, bool wait, bool hide, bool quiet);
