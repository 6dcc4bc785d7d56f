// Reboot records left by other product components, and ending the product's
// own processes that still run from its install directory.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline constexpr const char kNeedRebootValue[] = "NEED_REBOOT";
inline constexpr const char kRebootMarkerFile[] = "ovreboot.tmp";

struct ProcessEntry {
    std::string executable;
    DWORD pid = 0;
};

bool Util_IsRebootPending();
std::vector<ProcessEntry> Util_GetProcessList(const std::string& executable);
DWORD Util_FindProcessInDirectory(const std::vector<ProcessEntry>& candidates, const std::string& directory);
bool Util_TerminateProcess(DWORD pid);
bool Util_TerminateProcessByName(const std::string& executable, const std::string& directory);
