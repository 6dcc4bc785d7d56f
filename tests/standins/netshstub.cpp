// Stands in for the system's netsh.exe in firewall tests (placed as
// C:\windows\system32\netsh.exe with a native DLL override):
//   KDR_NETSH_RECORD  file that receives the raw command line of every run,
//                     one line each (appended)
//   KDR_NETSH_EXIT    decimal exit code; 0 if unset
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main() {
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("KDR_NETSH_RECORD", path, sizeof(path)) > 0) {
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const char* line = GetCommandLineA();
            DWORD written = 0;
            WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
            WriteFile(file, "\n", 1, &written, nullptr);
            CloseHandle(file);
        }
    }
    char code[32] = {};
    if (GetEnvironmentVariableA("KDR_NETSH_EXIT", code, sizeof(code)) > 0)
        return static_cast<int>(std::strtoul(code, nullptr, 10));
    return 0;
}
