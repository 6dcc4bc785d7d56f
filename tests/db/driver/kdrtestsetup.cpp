// The setup library of a test driver registration: ConfigDSN as the ODBC
// installer (odbccp32 SQLConfigDataSource) calls it.
//
// Registration (HKLM "SOFTWARE\ODBC\ODBCINST.INI\<driver>", written by
// kdrtest::TestSetupDriver): "Setup" and "Driver" = this DLL (Windows loads
// the one, Wine 8 the other), "KdrDsnDriver" = the driver path the new DSN
// gets, "KdrRecord" = a file to which every call appends one line
// "<request>|<driver>|<attr>,<attr>,...", "KdrFail" = "1" makes every call
// fail.
//
// Adding (requests 1 ODBC_ADD_DSN and 4 ODBC_ADD_SYS_DSN) writes the DSN's key
// under "SOFTWARE\ODBC\ODBC.INI" with "Driver" and every attribute but "DSN"
// as text values, and its entry under "ODBC Data Sources"; removing (3 and 6)
// deletes both, and fails for a DSN that has no key. The registry view is the calling process's own.
#include <windows.h>
#include <sql.h>
#include <odbcinst.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kOdbcIni[] = "SOFTWARE\\ODBC\\ODBC.INI";
constexpr char kDataSources[] = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";

std::string RegText(HKEY root, const std::string& key, const char* value) {
    char buffer[1024] = {};
    DWORD size = sizeof(buffer) - 1;
    if (RegGetValueA(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::string();
    return buffer;
}

void SetText(HKEY key, const std::string& name, const std::string& value) {
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI ConfigDSN(HWND, WORD request, LPCSTR driver, LPCSTR attributes) {
    const std::string driverName = driver ? driver : "";
    const std::string driverKey = "SOFTWARE\\ODBC\\ODBCINST.INI\\" + driverName;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string joined;
    for (const char* p = attributes; p && *p; p += strlen(p) + 1) {
        const std::string entry = p;
        joined += entry + ",";
        const size_t equals = entry.find('=');
        pairs.emplace_back(entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    const std::string record = RegText(HKEY_LOCAL_MACHINE, driverKey, "KdrRecord");
    if (!record.empty()) {
        if (FILE* file = std::fopen(record.c_str(), "ab")) {
            std::fprintf(file, "%u|%s|%s\n", static_cast<unsigned>(request), driverName.c_str(), joined.c_str());
            std::fclose(file);
        }
    }
    if (RegText(HKEY_LOCAL_MACHINE, driverKey, "KdrFail") == "1") return FALSE;

    std::string dsn;
    for (const auto& pair : pairs)
        if (_stricmp(pair.first.c_str(), "DSN") == 0) dsn = pair.second;
    if (dsn.empty()) return FALSE;
    const std::string dsnKey = std::string(kOdbcIni) + "\\" + dsn;

    if (request == ODBC_ADD_DSN || request == ODBC_ADD_SYS_DSN) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, dsnKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return FALSE;
        SetText(key, "Driver", RegText(HKEY_LOCAL_MACHINE, driverKey, "KdrDsnDriver"));
        for (const auto& pair : pairs)
            if (_stricmp(pair.first.c_str(), "DSN") != 0) SetText(key, pair.first, pair.second);
        RegCloseKey(key);
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDataSources, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return FALSE;
        SetText(key, dsn, driverName);
        RegCloseKey(key);
        return TRUE;
    }
    if (request == ODBC_REMOVE_DSN || request == ODBC_REMOVE_SYS_DSN) {
        // As a driver's own setup library does, a DSN that is not there fails.
        HKEY existing = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, dsnKey.c_str(), 0, KEY_READ, &existing) != ERROR_SUCCESS) return FALSE;
        RegCloseKey(existing);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, dsnKey.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, dsnKey.c_str());
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDataSources, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, dsn.c_str());
            RegCloseKey(key);
        }
        return TRUE;
    }
    return FALSE;
}
