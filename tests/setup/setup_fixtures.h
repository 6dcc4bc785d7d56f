// Shared pieces of the installation-environment tests: raw registry reads,
// the machine's .NET values, and products the installer reports as installed.
#pragma once

#include "setup/upgrade.h"

#include <windows.h>

#include <optional>
#include <string>

namespace kdrtest {

// The exact characters stored in a REG_SZ value, read in UTF-16 (the narrow
// read would add a terminating zero the data may not have); nullopt when
// there is no such string value.
inline std::optional<std::wstring> RawRegSz(HKEY root, const std::string& key, const std::string& value,
                                            REGSAM view) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &handle) != 0) return std::nullopt;
    const std::wstring name(value.begin(), value.end());
    wchar_t data[1024];
    DWORD size = sizeof(data), type = 0;
    const LONG rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (rc != 0 || type != REG_SZ) return std::nullopt;
    return std::wstring(data, size / sizeof(wchar_t));
}

// What RegSetValueExA stores for an ASCII text written with its length
// only, without the terminating zero: the registry adds one zero itself
// (Windows does the same when the byte after the data is zero).
inline std::wstring StoredText(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end()) + L'\0';
}

// The .NET Framework values of the test machine (set by wine-run.sh), put
// back as they were when the object goes.
class DotNetValues {
public:
    static constexpr const char* kKey = "Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";

    DotNetValues() : install_(Read("Install")), release_(Read("Release")) {}
    ~DotNetValues() {
        Write("Install", install_);
        Write("Release", release_);
    }
    DotNetValues(const DotNetValues&) = delete;
    DotNetValues& operator=(const DotNetValues&) = delete;

    // nullopt removes the value.
    static void Write(const char* value, std::optional<DWORD> number) {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr) != 0)
            return;
        if (number)
            RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*number), sizeof(DWORD));
        else
            RegDeleteValueA(key, value);
        RegCloseKey(key);
    }

private:
    static std::optional<DWORD> Read(const char* value) {
        DWORD number = 0, size = sizeof(number);
        if (RegGetValueA(HKEY_LOCAL_MACHINE, kKey, value, RRF_RT_REG_DWORD, nullptr, &number,
                         &size) != 0)
            return std::nullopt;
        return number;
    }

    std::optional<DWORD> install_, release_;
};

// A product code the installer reports as installed (state 5) in the
// machine context while the object lives.
class InstalledProduct {
public:
    explicit InstalledProduct(const std::string& productCode) : packed_(PackProductCode(productCode)) {
        Remove();
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, productKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr) == 0) {
            RegSetValueExA(key, "ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>("Test Runtime"), 13);
            RegCloseKey(key);
        }
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (userDataKey() + "\\InstallProperties").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) == 0) {
            const DWORD one = 1;
            RegSetValueExA(key, "WindowsInstaller", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
            RegCloseKey(key);
        }
    }
    ~InstalledProduct() { Remove(); }
    InstalledProduct(const InstalledProduct&) = delete;
    InstalledProduct& operator=(const InstalledProduct&) = delete;

private:
    std::string productKey() const { return "Software\\Classes\\Installer\\Products\\" + packed_; }
    std::string userDataKey() const {
        return "Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" + packed_;
    }
    void Remove() const {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, productKey().c_str());
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, productKey().c_str(), KEY_WOW64_64KEY, 0);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, userDataKey().c_str());
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, userDataKey().c_str(), KEY_WOW64_64KEY, 0);
    }

    std::string packed_;
};

}  // namespace kdrtest
