/*
 * Reads system DSN values under HKEY_LOCAL_MACHINE ODBC.INI in one registry view, recognizes ODBC
 * driver DLLs and builds the DSN list shown to the user. ReadDsnValue is the single value reader
 * behind OVQueryDsn and IsWindowsAuthDsn. It sizes its buffer from the value's reported size and
 * tells a missing value apart from an unreadable one. GetDsnList enumerates the value names of the
 * ODBC Data Sources key, sorts them and keeps only DSNs whose "Driver" path passes the SQL Server
 * or Oracle check. Driver checks compare only the file-name part of the path, ignoring case; the
 * Oracle check also reads the DLL's file version.
 */
#include "db/dsn.h"

#include "db/driver_version.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/handles.h"
#include "util/log.h"
#include "util/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The order must match the DsnAttribute indices of db/dsn.h: index 1 is "Driver", index 3 is
// "Server".
constexpr const char* kDsnValueNames[] = {"Database", "Driver", "LastUser", "Server", "UserID"};

bool EqualsNoCase(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

struct DriverEntry {
    const char* fileName;
    const char* family;
};

// Maps a driver file name to its family name; DriverFamilyName returns the first entry that
// matches ignoring case.
constexpr DriverEntry kDrivers[] = {
    {"sqlsrv32.dll", "SQL Server"},
    {"sqlncli.dll", "SQL Native Client"},
    {"sqlncli10.dll", "SQL Server Native Client 10.0"},
    {"sqlncli11.dll", "SQL Server Native Client 11.0"},
    {"msodbcsql11.dll", "ODBC Driver 11 for SQL Server"},
    {"msorcl32.dll", "Microsoft ODBC for Oracle"},
    {"sqora32.dll", "Oracle"},
};

// Only these SQL Server drivers are accepted; "sqlsrv32.dll" has a family name in kDrivers but is
// rejected here.
constexpr const char* kSupportedSqlServerDrivers[] = {"sqlncli.dll", "sqlncli10.dll", "sqlncli11.dll",
                                                      "msodbcsql11.dll"};

// A value of a DSN's key as text; false when it is missing, has no data at
// all or cannot be read. A value holding an empty text is read (true).
bool ReadDsnValue(const std::string& key, const char* name, std::string& value, bool view64, bool& readFailed) {
    // Both outputs are reset first, so a false return always leaves an empty value; readFailed
    // tells callers whether to log a missing value or a read error.
    value.clear();
    readFailed = false;
    DWORD size = 0;
    // A reported size of 0 counts as missing, like an absent value.
    if (!Util_GetRegValueSize(HKEY_LOCAL_MACHINE, key, name, size, view64) || size == 0) return false;
    // One byte more than the reported size, zero-filled, so the text is terminated even when the
    // stored value lacks its own terminator.
    std::vector<char> buffer(size + 1, '\0');
    if (!Util_GetRegString(HKEY_LOCAL_MACHINE, key, name, buffer.data(), static_cast<DWORD>(buffer.size()), view64)) {
        Log("Error retrieving '%s' value from '%s'", name, key.c_str());
        readFailed = true;
        return false;
    }
    value = buffer.data();
    return true;
}

}  // namespace

// For example, "Sales" gives "SOFTWARE\ODBC\ODBC.INI\Sales".
std::string DsnKey(const std::string& dsn) { return std::string(kOdbcIniKey) + "\\" + dsn; }

// Any other text, including an empty TEMPLATE property, selects the 32-bit view.
bool IsX64Package(MSIHANDLE session, const std::string& templateValue) {
    const std::string value =
        templateValue.empty() ? MsiUtil_GetPropertyString(session, "TEMPLATE", true) : templateValue;
    return EqualsNoCase(value, "x64");
}

// An empty result means the DSN name was empty, the index was out of range, or the value was
// missing, empty or unreadable; callers cannot tell these cases apart.
std::string OVQueryDsn(const std::string& dsn, int attributeIndex, bool view64) {
    if (dsn.empty()) {
        Log("%s()::dsnName is empty", "OVQueryDsn");
        return std::string();
    }
    if (attributeIndex < 0 || attributeIndex >= static_cast<int>(std::size(kDsnValueNames))) return std::string();
    const char* name = kDsnValueNames[attributeIndex];
    const std::string key = DsnKey(dsn);
    std::string value;
    bool readFailed = false;
    // Only a value that was actually read is logged; a failed read was already logged inside
    // ReadDsnValue.
    if (ReadDsnValue(key, name, value, view64, readFailed)) Log("'[%s]|%s' = '%s'", key.c_str(), name, value.c_str());
    return value;
}

// A DSN counts as a system DSN when its key exists under ODBC.INI in the chosen view; no values
// are examined.
bool IsSystemDsn(const std::string& dsn, bool view64) {
    if (dsn.empty()) {
        Log("%s::dsnName is empty", "IsSystemDsn");
        return false;
    }
    if (!Util_DoesKeyExist(HKEY_LOCAL_MACHINE, DsnKey(dsn), view64)) {
        Log("ERROR: '%s' does not exist or is not a system DSN.", dsn.c_str());
        return false;
    }
    return true;
}

bool IsWindowsAuthDsn(const std::string& dsn, bool view64) {
    const std::string key = DsnKey(dsn);
    const char* name = "Trusted_Connection";
    if (!Util_DoesKeyExist(HKEY_LOCAL_MACHINE, key, view64)) {
        Log("[%s] does not exist", key.c_str());
        return false;
    }
    std::string value;
    bool readFailed = false;
    // A missing, unreadable or empty Trusted_Connection value means SQL authentication; the "not
    // found" line is skipped after a read error because ReadDsnValue already logged it.
    if (!ReadDsnValue(key, name, value, view64, readFailed) || value.empty()) {
        if (!readFailed) Log("[%s:%s] is not found; DSN uses SQL Authentication", key.c_str(), name);
        return false;
    }
    // Only "Yes" in any case counts, so values such as "1" or "true" select SQL authentication.
    if (EqualsNoCase(value, "Yes")) {
        Log("DSN [%s] uses windows authentication", dsn.c_str());
        return true;
    }
    Log("DSN [%s] uses SQL authentication", dsn.c_str());
    return false;
}

bool Util_GetRegValueNames(HKEY root, const std::string& key, std::vector<std::string>& names, bool view64) {
    names.clear();
    RegKey hkey;
    // The view flag forces one registry view, so the same key path can name different keys for
    // 32-bit and 64-bit packages.
    const REGSAM view = view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    if (::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, hkey.put()) != ERROR_SUCCESS) return false;
    // Receives the longest value-name length without its terminator; the buffer below adds room
    // for it.
    DWORD longest = 0;
    if (::RegQueryInfoKeyA(hkey.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    std::vector<char> name(longest + 2);
    for (DWORD index = 0;; ++index) {
        // The length is reset on each pass because RegEnumValueA overwrites it with the length of
        // the name it returned.
        DWORD length = static_cast<DWORD>(name.size());
        const LONG rc = ::RegEnumValueA(hkey.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return true;
        // Any other result, such as ERROR_MORE_DATA for a name longer than the buffer, ends the
        // enumeration with false and keeps the names gathered so far.
        if (rc != ERROR_SUCCESS) return false;
        // Built from the returned length, so the name does not depend on the terminator.
        names.emplace_back(name.data(), length);
    }
}

// Results are appended to the two vectors, which stay parallel: displayTexts[i] labels
// dsnNames[i].
bool GetDsnList(std::vector<std::string>& displayTexts, std::vector<std::string>& dsnNames, bool view64) {
    std::vector<std::string> names;
    if (!Util_GetRegValueNames(HKEY_LOCAL_MACHINE, kOdbcDataSourcesKey, names, view64)) {
        Log("Failed to retrieve dsn list");
        return false;
    }
    // An empty list is reported as a failure, so callers populate no combo box.
    if (names.empty()) {
        Log("No ODBC DSN created on the machine.");
        return false;
    }
    // Sorted by byte value and case-sensitive, so "Zeta" comes before "alpha".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string driver = OVQueryDsn(name, kDsnDriver, view64);
        const char* label = nullptr;
        // SQL Server is tested first; for example, "Sales" using sqlncli11.dll becomes "Sales (MS
        // SQL)".
        if (IsSupportedSqlServerDriver(driver))
            label = kMsSqlLabel;
        else if (IsSupportedOracleDriver(driver))
            label = kOracleLabel;
        if (!label) {
            Log("driver %s for DSN %s is not supported", driver.c_str(), name.c_str());
            continue;
        }
        displayTexts.push_back(name + " (" + label + ")");
        dsnNames.push_back(name);
        Log("DSN added to list - [%s]", name.c_str());
    }
    // The list is good when it could be read: a stale entry without a
    // readable "Driver" is skipped like an unsupported one and does not hide
    // the others.
    return true;
}

std::string DriverFileName(const std::string& driverPath) {
    // Splits at the last backslash or slash: "C:\Windows\system32\SQLNCLI11.dll" gives
    // "SQLNCLI11.dll", and a name without a separator is returned whole.
    const size_t slash = driverPath.find_last_of("\\/");
    return slash == std::string::npos ? driverPath : driverPath.substr(slash + 1);
}

std::string DriverFamilyName(const std::string& driverFileName) {
    for (const DriverEntry& entry : kDrivers)
        if (EqualsNoCase(driverFileName, entry.fileName)) return entry.family;
    return std::string();
}

bool IsSupportedSqlServerDriver(const std::string& driverPath) {
    const std::string file = DriverFileName(driverPath);
    for (const char* supported : kSupportedSqlServerDrivers) {
        if (EqualsNoCase(file, supported)) {
            Log("driver [%s] is supported", file.c_str());
            return true;
        }
    }
    return false;
}

bool IsSupportedOracleDriver(const std::string& driverPath) {
    // The file name is checked first, so the file version is read only for sqora32.dll.
    if (!EqualsNoCase(DriverFileName(driverPath), "sqora32.dll")) return false;
    // The version text has the "major,minor,build,private" form that
    // IsSupportedOracleDriverVersion parses.
    const std::string version = Util_GetFileVersion(driverPath);
    Log("%s version is [%s]", driverPath.c_str(), version.c_str());
    const bool supported = IsSupportedOracleDriverVersion(version);
    if (supported) Log("%s driver is supported", "Oracle");
    return supported;
}

// A path that fails the SQL Server test is also checked as Oracle, which reads the DLL's version.
bool IsSupportedDriver(const std::string& driverPath) {
    return IsSupportedSqlServerDriver(driverPath) || IsSupportedOracleDriver(driverPath);
}

bool IsMsSqlServer(const std::string& vendorName) { return EqualsNoCase(vendorName, "Microsoft SQL Server"); }

bool IsOracle(const std::string& vendorName) { return EqualsNoCase(vendorName, "Oracle"); }
