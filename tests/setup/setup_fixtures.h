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
// machine context, or not, while the object lives; the registration is put
// back as it was afterwards (the test machine has the C runtimes the
// product needs, see wine-run.sh).
class ProductRegistration {
public:
    ProductRegistration(const std::string& productCode, bool installed)
        : packed_(PackProductCode(productCode)), wasInstalled_(IsRegistered()) {
        Set(installed);
    }
    ~ProductRegistration() { Set(wasInstalled_); }
    ProductRegistration(const ProductRegistration&) = delete;
    ProductRegistration& operator=(const ProductRegistration&) = delete;

private:
    std::string productKey() const { return "Software\\Classes\\Installer\\Products\\" + packed_; }
    std::string propertiesKey() const {
        return "Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" + packed_ +
               "\\InstallProperties";
    }
    bool IsRegistered() const {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, propertiesKey().c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0)
            return false;
        RegCloseKey(key);
        return true;
    }
    void Set(bool installed) const {
        const std::string userData = propertiesKey().substr(0, propertiesKey().rfind('\\'));
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, productKey().c_str());
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, productKey().c_str(), KEY_WOW64_64KEY, 0);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, userData.c_str());
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, userData.c_str(), KEY_WOW64_64KEY, 0);
        if (!installed) return;
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, productKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr) == 0) {
            RegSetValueExA(key, "ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>("Test Runtime"), 13);
            RegCloseKey(key);
        }
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, propertiesKey().c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) == 0) {
            const DWORD one = 1;
            RegSetValueExA(key, "WindowsInstaller", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
            RegCloseKey(key);
        }
    }

    std::string packed_;
    bool wasInstalled_;
};

// The C runtimes of the redistributable installers.
inline constexpr const char kVc12Code[] = "{13A4EE12-23EA-3371-91EE-EFB36DDFFF3E}";
inline constexpr const char kVc9Code[] = "{1F1C2DFC-2D24-3E06-BCB8-725134ADF989}";

// The system's ODBC administrator replaced by the recording stand-in while
// the object lives (with a native override, should Wine have a builtin of
// that name); the file and the override are put back afterwards.
class OdbcAdministratorStandin {
public:
    static constexpr const char* kOverridesKey = "Software\\Wine\\DllOverrides";

    explicit OdbcAdministratorStandin(const std::string& path, const std::string& standin)
        : path_(path), saved_(path + ".kdr-saved") {
        // A run that died half-way left the system's program aside: put it back first.
        if (GetFileAttributesA(saved_.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileA(path_.c_str());
            MoveFileExA(saved_.c_str(), path_.c_str(), 0);
        }
        if (GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES) MoveFileExA(path_.c_str(), saved_.c_str(), 0);
        ok_ = CopyFileA(standin.c_str(), path_.c_str(), FALSE) != FALSE;
        char value[64] = {};
        DWORD size = sizeof(value);
        hadOverride_ = RegGetValueA(HKEY_CURRENT_USER, kOverridesKey, "odbcad32.exe", RRF_RT_REG_SZ, nullptr, value,
                                    &size) == 0;
        override_ = hadOverride_ ? value : "";
        RegSetKeyValueA(HKEY_CURRENT_USER, kOverridesKey, "odbcad32.exe", REG_SZ, "native", 7);
    }
    ~OdbcAdministratorStandin() {
        DeleteFileA(path_.c_str());
        if (GetFileAttributesA(saved_.c_str()) != INVALID_FILE_ATTRIBUTES)
            MoveFileExA(saved_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (hadOverride_)
            RegSetKeyValueA(HKEY_CURRENT_USER, kOverridesKey, "odbcad32.exe", REG_SZ, override_.c_str(),
                            static_cast<DWORD>(override_.size() + 1));
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, kOverridesKey, "odbcad32.exe");
    }
    OdbcAdministratorStandin(const OdbcAdministratorStandin&) = delete;
    OdbcAdministratorStandin& operator=(const OdbcAdministratorStandin&) = delete;

    bool ok() const { return ok_; }

private:
    std::string path_, saved_, override_;
    bool hadOverride_ = false;
    bool ok_ = false;
};

}  // namespace kdrtest
