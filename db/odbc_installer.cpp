// The ODBC installer library "odbccp32.dll" from the system directory,
// loaded on first use and kept loaded until the process ends; its functions
// are looked up on every call.
#include "db/dsn.h"

#include "util/handles.h"
#include "util/log.h"

#include <cstdio>

namespace {

constexpr char kInstallerTitle[] = "ODBC Installer Error";

std::string InstallerPath() {
    char directory[520] = {};
    const UINT length = ::GetSystemDirectoryA(directory, sizeof(directory));
    if (length == 0 || length >= sizeof(directory)) return "odbccp32.dll";
    return std::string(directory) + "\\odbccp32.dll";
}

HMODULE InstallerLibrary() {
    static Module library;
    if (!library) library.reset(::LoadLibraryA(InstallerPath().c_str()));
    return library.get();
}

// The function `name` of the installer library, or null after telling the
// user why it is not there.
FARPROC InstallerFunction(const char* name, const wchar_t* wideName) {
    const HMODULE library = InstallerLibrary();
    if (!library) {
        ::MessageBoxA(nullptr, "The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.",
                      kInstallerTitle, MB_ICONINFORMATION);
        return nullptr;
    }
    const FARPROC function = ::GetProcAddress(library, name);
    if (!function) {
        char program[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, program, sizeof(program));
        char text[1024];
        std::snprintf(text, sizeof(text),
                      "The program %s, or one of its DLLs attempted to call the function %S which is not supported "
                      "in the loaded ODBC installer DLL (%s). Press OK to proceed.",
                      program, wideName, InstallerPath().c_str());
        ::MessageBoxA(nullptr, text, kInstallerTitle, MB_ICONINFORMATION);
    }
    return function;
}

}  // namespace

BOOL OdbcConfigDataSource(HWND window, WORD request, const char* driver, const char* attributes) {
    using ConfigDataSource = BOOL(WINAPI*)(HWND, WORD, LPCSTR, LPCSTR);
    const auto function = reinterpret_cast<ConfigDataSource>(
        reinterpret_cast<void*>(InstallerFunction("SQLConfigDataSource", L"SQLConfigDataSource")));
    if (!function) return FALSE;
    return function(window, request, driver, attributes);
}

SQLRETURN OdbcInstallerError(WORD index, DWORD* errorCode, char* message, WORD messageMax, WORD* messageLength) {
    using InstallerError = SQLRETURN(WINAPI*)(WORD, DWORD*, LPSTR, WORD, WORD*);
    const auto function = reinterpret_cast<InstallerError>(
        reinterpret_cast<void*>(InstallerFunction("SQLInstallerError", L"SQLInstallerError")));
    if (!function) return SQL_ERROR;
    return function(index, errorCode, message, messageMax, messageLength);
}

void LogOdbcInstallerError() {
    DWORD code = 0;
    char message[1000] = {};
    WORD index = 1;
    for (; index <= 8; ++index) {
        DWORD readCode = 0;
        char read[1000] = {};
        WORD length = 0;
        const SQLRETURN rc = OdbcInstallerError(index, &readCode, read, sizeof(read), &length);
        if (rc == SQL_NO_DATA || rc == SQL_ERROR) break;
        code = readCode;
        std::snprintf(message, sizeof(message), "%s", read);
        if (index == 8) break;
    }
    Log("%d: SQLInstallerError returned error code = %d, Message = %s", static_cast<int>(index),
        static_cast<int>(code), message);
}
