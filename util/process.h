// Starting external programs.
#pragma once

#include <windows.h>

#include <string>

// Starts `program` (quoted; may be empty, then `arguments` is the whole command
// line). `exitCode` is written only when the exit code was read.
bool Util_LaunchProcess(const std::string& program, const std::string& arguments, bool wait, bool hide,
                        DWORD* exitCode, bool quiet);
