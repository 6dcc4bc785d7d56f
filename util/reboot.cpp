/*
 * Detects a pending reboot and ends a named program that still runs from a given directory.
 * Util_IsRebootPending reads NEED_REBOOT under the product key first. Only when that read fails
 * does it look for a marker file in the install log's directory. Util_TerminateProcessByName
 * chains the other steps: Util_GetProcessList collects processes by executable name,
 * Util_FindProcessInDirectory picks the first one with a module under the directory, and
 * Util_TerminateProcess ends it. SeDebugPrivilege is enabled on this process's token before other
 * processes are inspected or opened.
 */
#include "util/reboot.h"

#include "util/file.h"
#include "util/handles.h"
#include "util/log.h"
#include "util/product.h"
#include "util/registry.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char kDebugPrivilege[] = "SeDebugPrivilege";

// Enables (or disables) SeDebugPrivilege on this process's token.
void SetDebugPrivilege(bool enable) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        Log("error in OpenProcessToken(), rc=%ld", static_cast<long>(GetLastError()));
        return;
    }
    Util_SetPrivilege(token.get(), kDebugPrivilege, enable);
}

// Whether any module of process `pid` has a full path that begins with `directory`.
bool ProcessRunsFrom(DWORD pid, const std::string& directory) {
    // A module snapshot of another process can fail, for example for one this process may not
    // inspect. That process is then treated as not running from the directory.
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
    if (!snapshot) {
        Log("error in CreateToolhelp32Snapshot() for pid %ld, rc=%ld", static_cast<long>(pid),
            static_cast<long>(GetLastError()));
        return false;
    }
    MODULEENTRY32 module = {};
    module.dwSize = sizeof(module);
    if (!Module32First(snapshot.get(), &module)) {
        Log("error in Module32First()");
        return false;
    }
    do {
        // Case-insensitive prefix match over the directory's length. For example, "C:\App" matches
        // "c:\app\bin\x.exe" and also "C:\Apps\y.exe", since no separator is required after the
        // prefix.
        if (_strnicmp(module.szExePath, directory.c_str(), directory.size()) == 0) return true;
    } while (Module32Next(snapshot.get(), &module));
    return false;
}

}  // namespace

bool Util_IsRebootPending() {
    Log("Checking for reboot state");
    Log("Checking for reboot value in the registry first...");
    DWORD value = 0;
    DWORD type = 0;
    // When the value can be read, its content alone decides: only 1 means a reboot is pending, and
    // any other number returns false without checking the marker file.
    if (Util_GetRegDword(HKEY_LOCAL_MACHINE, kProductKey, kNeedRebootValue, value, type, false)) {
        Log("registry entry exists");
        return value == 1;
    }
    Log("Failed to retrieve data from registry key: %s\\%s\\%s", "HKEY_LOCAL_MACHINE", kProductKey,
        kNeedRebootValue);
    Log("Checking for reboot temp file...");

    char temp[MAX_PATH + 1] = {};
    // Util_GetTempPath reports its length, so 0 means no directory was found; the drive root is
    // then used instead.
    if (Util_GetTempPath(MAX_PATH, temp) == 0) {
        Log("Failed to get temp path");
        std::strcpy(temp, "C:\\");
    }
    char marker[2 * MAX_PATH];
    // snprintf truncates rather than overruns, and the buffer holds two MAX_PATH paths.
    std::snprintf(marker, sizeof(marker), "%s\\%s", temp, kRebootMarkerFile);
    return Util_FileExists(marker);
}

std::vector<ProcessEntry> Util_GetProcessList(const std::string& executable) {
    std::vector<ProcessEntry> found;
    // The privilege stays enabled after this function returns.
    SetDebugPrivilege(true);

    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        Log("error in CreateToolhelp32Snapshot(), rc=%ld", static_cast<long>(GetLastError()));
        return found;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    if (!Process32First(snapshot.get(), &entry)) {
        Log("error in Process32First(), rc=%ld", static_cast<long>(GetLastError()));
        return found;
    }
    // The first entry is the system's idle process.
    while (Process32Next(snapshot.get(), &entry)) {
        // Skips pid 0 and every name that differs from the executable. The comparison is
        // case-insensitive on the bare file name, so "App.EXE" matches "app.exe".
        if (entry.th32ProcessID == 0 || _stricmp(entry.szExeFile, executable.c_str()) != 0) continue;
        Log("executable: %s; pid: %ld.", entry.szExeFile, static_cast<long>(entry.th32ProcessID));
        found.push_back(ProcessEntry{entry.szExeFile, entry.th32ProcessID});
    }
    return found;
}

// Returns the pid of the first candidate, in list order, with a module under the directory, or 0
// when none has one.
DWORD Util_FindProcessInDirectory(const std::vector<ProcessEntry>& candidates, const std::string& directory) {
    // Every module path begins with an empty text: without a directory no
    // process can be said to run from it.
    if (directory.empty()) return 0;
    SetDebugPrivilege(true);
    for (const ProcessEntry& candidate : candidates) {
        if (ProcessRunsFrom(candidate.pid, directory)) return candidate.pid;
    }
    return 0;
}

bool Util_TerminateProcess(DWORD pid) {
    Log("-- %s() --", "Util_TerminateProcess");
    if (pid == 0) {
        Log("pid is 0.");
        return false;
    }
    // The token is kept open here so the privilege can be disabled again once termination has been
    // tried.
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        Log("error in OpenProcessToken(), rc=%ld", static_cast<long>(GetLastError()));
    } else {
        Util_SetPrivilege(token.get(), kDebugPrivilege, true);
    }

    bool terminated = false;
    UniqueHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid));
    if (!process) {
        Log("failed to get process handle: rc=%ld", static_cast<long>(GetLastError()));
    } else if (TerminateProcess(process.get(), 0xFFFFFFFF)) {
        Log("successfully terminate the process.");
        terminated = true;
    } else {
        Log("failed to terminate the process, rc=%ld", static_cast<long>(GetLastError()));
    }

    // The privilege is disabled only when the token was opened; termination is tried either way.
    if (token) Util_SetPrivilege(token.get(), kDebugPrivilege, false);
    return terminated;
}

bool Util_TerminateProcessByName(const std::string& executable, const std::string& directory) {
    Log("%s() - terminating: %s under %s", "Util_TerminateProcess", executable.c_str(), directory.c_str());
    // A pid of 0 stands for "none found" all along this chain.
    const DWORD pid = Util_FindProcessInDirectory(Util_GetProcessList(executable), directory);
    if (pid == 0) {
        Log("no pid found.");
        return false;
    }
    Log("executable is %s, pid is %ld.", executable.c_str(), static_cast<long>(pid));
    return Util_TerminateProcess(pid);
}
