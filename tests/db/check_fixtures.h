// Fixtures of the DSN action and database check tests: system DSNs written
// into the registry of the test prefix, in either view.
//
//   kdrtest::RegistryDsns dsns;   // clears every system DSN, again when it goes
//   dsns.add("fw", false, "C:\\x\\sqlncli11.dll", {{"Server", "localhost"}});
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kdrtest {

class RegistryDsns {
public:
    RegistryDsns() { Clear(); }
    ~RegistryDsns() { Clear(); }
    RegistryDsns(const RegistryDsns&) = delete;
    RegistryDsns& operator=(const RegistryDsns&) = delete;

    // A system DSN in one view: its key with "Driver" and the given text
    // values, and its entry in the data-source list (value = driverName).
    void add(const std::string& name, bool view64, const std::string& driverPath,
             const std::map<std::string, std::string>& values = {},
             const std::map<std::string, DWORD>& numbers = {},
             const std::string& driverName = "SQL Server Native Client 11.0") {
        const REGSAM view = view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\ODBC\\ODBC.INI\\" + name).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            SetText(key, "Driver", driverPath);
            for (const auto& value : values) SetText(key, value.first, value.second);
            for (const auto& number : numbers)
                RegSetValueExA(key, number.first.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number.second), sizeof(DWORD));
            RegCloseKey(key);
        }
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources", 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            SetText(key, name, driverName);
            RegCloseKey(key);
        }
    }

    // The values of a DSN's key in one view: name -> text ("#<n>" for a number).
    static std::map<std::string, std::string> Values(const std::string& name, bool view64) {
        std::map<std::string, std::string> values;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\ODBC\\ODBC.INI\\" + name).c_str(), 0,
                          KEY_READ | (view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY), &key) != ERROR_SUCCESS)
            return values;
        for (DWORD index = 0;; ++index) {
            char valueName[256] = {};
            DWORD nameLength = sizeof(valueName);
            BYTE data[1024] = {};
            DWORD dataLength = sizeof(data);
            DWORD type = 0;
            if (RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS)
                break;
            if (type == REG_DWORD)
                values[valueName] = "#" + std::to_string(*reinterpret_cast<DWORD*>(data));
            else
                values[valueName] = reinterpret_cast<const char*>(data);
        }
        RegCloseKey(key);
        return values;
    }

    // Removes every system DSN of both views.
    static void Clear() {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY odbc = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC", 0, KEY_ALL_ACCESS | view, &odbc) ==
                ERROR_SUCCESS) {
                RegDeleteTreeA(odbc, "ODBC.INI");
                RegDeleteKeyExA(odbc, "ODBC.INI", view, 0);
                RegCloseKey(odbc);
            }
        }
    }

private:
    static void SetText(HKEY key, const std::string& name, const std::string& value) {
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
};

}  // namespace kdrtest
