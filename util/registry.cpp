/*
 * Wraps the Win32 registry API for reading, writing and deleting values and keys, resetting a
 * key's security and switching token privileges. The readers open keys with KEY_READ plus an
 * explicit 32- or 64-bit view chosen by view64. Failures are logged with the hive spelled out by
 * Util_RootKeyName. Reads of variable size go through QueryGrowing, which retries with a larger
 * zero-padded buffer. OpenValueSize asks for the byte count first, for the data, size and text
 * readers.
 */
#include "util/registry.h"

#include "util/handles.h"
#include "util/log.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// false selects the 32-bit view explicitly, not the process's default view.
REGSAM View(bool view64) { return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// Minimum size of the first read, the growth step of Util_GetRegValue, and the width of the text
// buffer that function fills.
constexpr DWORD kWorkBuffer = 260;

// Reads a value into `work`, growing it by `extra` bytes beyond the reported
// size while the value does not fit. The buffer always ends in two zero bytes
// beyond the data, so string data is terminated even if stored without one.
LONG QueryGrowing(HKEY key, const std::string& value, std::vector<BYTE>& work, DWORD firstSize, DWORD extra,
                  DWORD& type, DWORD& size) {
    size = firstSize;
    for (;;) {
        // assign refills the whole buffer with zeros on every attempt, so the two bytes past the
        // data are always zero.
        work.assign(static_cast<size_t>(size) + 2, 0);
        // Only `size` bytes are offered to the API, never the two padding bytes, so they keep the
        // terminator.
        DWORD got = size;
        const LONG rc = ::RegQueryValueExA(key, value.c_str(), nullptr, &type, work.data(), &got);
        if (rc != ERROR_MORE_DATA) {
            size = got;
            return rc;
        }
        // On ERROR_MORE_DATA, got holds the size required. The extra bytes cover a value that
        // grows between attempts: a 700-byte value read first with 260 bytes and extra 1024 is
        // retried with 1724.
        size = got + extra;
    }
}

void LogCannotOpen(HKEY root, const std::string& key, LONG rc) {
    Log("Cannot open the registry %s\\%s: %ld", Util_RootKeyName(root), key.c_str(), static_cast<long>(rc));
}

void LogCannotQuery(HKEY root, const std::string& key, const std::string& value, LONG rc) {
    Log("Cannot query key value %s\\%s\\%s: %ld", Util_RootKeyName(root), key.c_str(), value.c_str(),
        static_cast<long>(rc));
}

// Opens `key` for reading and asks how many bytes `value` holds; logs what
// fails.
bool OpenValueSize(HKEY root, const std::string& key, const std::string& value, bool view64, RegKey& hkey,
                   DWORD& needed) {
    LONG rc = ::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(view64), hkey.put());
    if (rc != ERROR_SUCCESS) {
        LogCannotOpen(root, key, rc);
        return false;
    }
    needed = 0;
    // With no data buffer, the call only reports the value's size in bytes.
    rc = ::RegQueryValueExA(hkey.get(), value.c_str(), nullptr, nullptr, nullptr, &needed);
    if (rc != ERROR_SUCCESS) {
        LogCannotQuery(root, key, value, rc);
        return false;
    }
    return true;
}

// Deletes `name` below `parent` with everything under it, in the default view.
bool DeleteTree(HKEY parent, const std::string& name) {
    RegKey key;
    // Opening needs only DELETE and enumeration rights, not read or write.
    const LONG opened = ::RegOpenKeyExA(parent, name.c_str(), 0, DELETE | KEY_ENUMERATE_SUB_KEYS, key.put());
    // A key that is not there counts as already deleted.
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return true;  // nothing to delete
    if (opened != ERROR_SUCCESS) {
        // A key that is there but may not be deleted is a failure, not an absence.
        Log("Failed to delete key %s: %u", name.c_str(), static_cast<unsigned>(opened));
        return false;
    }
    for (;;) {
        char child[512];
        DWORD childLength = sizeof(child);
        // Index 0 is always asked for, because deleting a child moves the next one into the first
        // slot.
        const LONG rc = ::RegEnumKeyExA(key.get(), 0, child, &childLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            // RegDeleteKeyA removes only keys without subkeys, so it runs after every child is
            // gone.
            const LONG deleted = ::RegDeleteKeyA(parent, name.c_str());
            if (deleted != ERROR_SUCCESS) {
                Log("Failed to delete key %s: %u", name.c_str(), static_cast<unsigned>(deleted));
                return false;
            }
            return true;
        }
        // A child that cannot be read or deleted would come back at index 0 forever.
        if (rc != ERROR_SUCCESS || !DeleteTree(key.get(), child)) return false;
    }
}

// Whether `privilege` is enabled in `token` (false if that cannot be read).
bool IsPrivilegeEnabled(HANDLE token, const char* privilege) {
    LUID luid;
    if (!::LookupPrivilegeValueA(nullptr, privilege, &luid)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        // A LUID matches only when both its halves are equal.
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
            return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    return false;
}

}  // namespace

const char* Util_RootKeyName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return "HKEY_USERS";
    // An unknown root yields an empty name, so the log messages still format.
    return "";
}

bool Util_GetRegString(HKEY root, const std::string& key, const std::string& value, char* buffer,
                       DWORD capacity, bool view64) {
    RegKey hkey;
    LONG rc = ::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(view64), hkey.put());
    if (rc != ERROR_SUCCESS) {
        LogCannotOpen(root, key, rc);
        return false;
    }
    // The first read takes what fits the caller's buffer (at least 260 bytes);
    // a longer value is read whole and then cut to the caller's buffer.
    std::vector<BYTE> work;
    DWORD type = 0, size = 0;
    // The first read offers max(capacity, 260) bytes, and each retry adds 1024. For capacity 100,
    // 260 bytes are offered, so a 50-byte value fits at once.
    rc = QueryGrowing(hkey.get(), value, work, std::max(capacity, kWorkBuffer), 1024, type, size);
    if (rc != ERROR_SUCCESS) {
        LogCannotQuery(root, key, value, rc);
        return false;
    }
    // With no buffer or zero capacity, success only confirms that the value is readable.
    if (buffer != nullptr && capacity > 0) {
        std::memset(buffer, 0, capacity);
        // At most capacity-1 bytes are copied, and the memset before supplies the terminator.
        // Capacity 8 with "ABCDEFGHIJ" yields "ABCDEFG".
        std::strncpy(buffer, reinterpret_cast<const char*>(work.data()), capacity - 1);
    }
    return true;
}

bool Util_GetRegValue(HKEY root, const std::string& key, const std::string& value, char* text, DWORD& number,
                      DWORD& type, bool view64) {
    RegKey hkey;
    LONG rc = ::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(view64), hkey.put());
    if (rc != ERROR_SUCCESS) {
        LogCannotOpen(root, key, rc);
        return false;
    }
    std::vector<BYTE> work;
    DWORD size = 0;
    // The value is read whatever its type, growing by 260 bytes at a time.
    rc = QueryGrowing(hkey.get(), value, work, kWorkBuffer, kWorkBuffer, type, size);
    if (rc != ERROR_SUCCESS) {
        LogCannotQuery(root, key, value, rc);
        return false;
    }
    // Only REG_SZ and REG_DWORD fill an output. Other types still succeed and report their type,
    // but leave text and number as they were.
    if (type == REG_SZ) {
        if (text != nullptr) {
            // text must hold at least 260 bytes; at most 259 characters are copied.
            std::memset(text, 0, kWorkBuffer);
            std::strncpy(text, reinterpret_cast<const char*>(work.data()), kWorkBuffer - 1);
        }
    } else if (type == REG_DWORD) {
        DWORD read = 0;
        // Copies at most 4 bytes, so shorter data leaves the high bytes zero.
        std::memcpy(&read, work.data(), std::min<size_t>(size, sizeof(read)));
        number = read;
    }
    return true;
}

bool Util_GetRegDword(HKEY root, const std::string& key, const std::string& value, DWORD& number, DWORD& type,
                      bool view64) {
    RegKey hkey;
    // Unlike the other readers, a key that cannot be opened is not logged.
    if (::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(view64), hkey.put()) != ERROR_SUCCESS) return false;
    DWORD read = 0;
    // The buffer is exactly 4 bytes. A larger value fails with ERROR_MORE_DATA and is logged,
    // while a value of any type up to 4 bytes is accepted and its type is reported.
    DWORD size = sizeof(read);
    const LONG rc =
        ::RegQueryValueExA(hkey.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    if (rc != ERROR_SUCCESS) {
        Log("Cannot query key value %s\\%s\\%s: %d", Util_RootKeyName(root), key.c_str(), value.c_str(),
            static_cast<int>(rc));
        return false;
    }
    number = read;
    return true;
}

bool Util_GetRegData(HKEY root, const std::string& key, const std::string& value, std::unique_ptr<BYTE[]>& data,
                     DWORD& size, bool view64) {
    // The outputs are cleared first, so every failure leaves them empty.
    data.reset();
    size = 0;
    RegKey hkey;
    DWORD needed = 0;
    if (!OpenValueSize(root, key, value, view64, hkey, needed)) return false;
    // A zero-byte value still gets a one-byte buffer.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed > 0 ? needed : 1]);
    if (!buffer) {
        Log("ERROR: Failed to allocate memory buffer: %u", static_cast<unsigned>(::GetLastError()));
        return false;
    }
    DWORD got = needed;
    const LONG rc = ::RegQueryValueExA(hkey.get(), value.c_str(), nullptr, nullptr, buffer.get(), &got);
    if (rc != ERROR_SUCCESS) {
        LogCannotQuery(root, key, value, rc);
        return false;
    }
    data = std::move(buffer);
    // size reports the bytes actually read, which may differ from the earlier size query.
    size = got;
    return true;
}

bool Util_GetRegValueSize(HKEY root, const std::string& key, const std::string& value, DWORD& size,
                          bool view64) {
    // Reports the value's byte count without reading its data; it stays 0 on failure.
    size = 0;
    RegKey hkey;
    DWORD needed = 0;
    if (!OpenValueSize(root, key, value, view64, hkey, needed)) return false;
    size = needed;
    return true;
}

bool Util_GetRegText(HKEY root, const std::string& key, const std::string& value, std::string& text,
                     DWORD& size, bool view64) {
    text.clear();
    size = 0;
    RegKey hkey;
    DWORD needed = 0;
    if (!OpenValueSize(root, key, value, view64, hkey, needed)) return false;
    size = needed;
    // An empty value succeeds with empty text, and size reports 0.
    if (needed == 0) return true;
    std::vector<BYTE> work;
    DWORD type = 0, got = 0;
    // Reading starts from the reported size. The zero padding terminates text even when it was
    // stored without a terminator.
    const LONG rc = QueryGrowing(hkey.get(), value, work, needed, 1024, type, got);
    if (rc != ERROR_SUCCESS) {
        LogCannotQuery(root, key, value, rc);
        return false;
    }
    // assign stops at the first NUL, so a multi-string yields only its first string. size still
    // reports the stored byte count.
    text.assign(reinterpret_cast<const char*>(work.data()));
    return true;
}

bool Util_SetRegValue(HKEY root, const std::string& key, const std::string& value, DWORD type, const void* data,
                      DWORD size, DWORD options, bool view64) {
    RegKey hkey;
    // A writable empty class name for RegCreateKeyExA.
    char noClass[] = "";
    // Creates the key when it is missing and opens it otherwise. options comes from the caller,
    // for example to make a new key volatile.
    LONG rc = ::RegCreateKeyExA(root, key.c_str(), 0, noClass, options, KEY_WRITE | View(view64), nullptr,
                                hkey.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        Log("Failed to create key %s: %d", key.c_str(), static_cast<int>(rc));
        return false;
    }
    rc = ::RegSetValueExA(hkey.get(), value.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS) {
        Log("Failed to set value: %s\\%s\\%s: %d", Util_RootKeyName(root), key.c_str(), value.c_str(),
            static_cast<int>(rc));
        return false;
    }
    return true;
}

bool Util_DeleteRegValue(HKEY root, const std::string& key, const std::string& value, bool view64) {
    // Both names must be non-empty before the registry is touched.
    if (key.empty()) {
        Log("Invalid keyName in DeleteValue\n");
        return false;
    }
    if (value.empty()) {
        Log("Invalid keyValue in DeleteValue\n");
        return false;
    }
    RegKey hkey;
    // A key that cannot be opened with full access fails without a log entry.
    if (::RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS | View(view64), hkey.put()) != ERROR_SUCCESS)
        return false;
    // The registry functions return their error rather than setting the thread's last error.
    const LONG rc = ::RegDeleteValueA(hkey.get(), value.c_str());
    if (rc != ERROR_SUCCESS) {
        Log("Failed to delete value %s\\%s: %d", key.c_str(), value.c_str(), static_cast<int>(rc));
        return false;
    }
    return true;
}

bool Util_DoesKeyExist(HKEY root, const std::string& key, bool view64) {
    if (key.empty()) {
        Log("Invalid keyName in Util_DoesKeyExist");
        return false;
    }
    RegKey hkey;
    // An empty subkey name is rejected before this point, since it would open the root itself.
    return ::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(view64), hkey.put()) == ERROR_SUCCESS;
}

bool Util_IsKeyEmpty(HKEY root, const std::string& key, bool view64) {
    if (key.empty()) {
        Log("Invalid keyName in Util_IsKeyEmpty");
        return false;
    }
    RegKey hkey;
    if (::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(view64), hkey.put()) != ERROR_SUCCESS) {
        Log("Failed to open key %s", key.c_str());
        return false;
    }
    char name[512];
    DWORD nameLength = sizeof(name);
    // Any result other than ERROR_NO_MORE_ITEMS, a subkey or an error, counts as not empty.
    if (::RegEnumKeyExA(hkey.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_NO_MORE_ITEMS)
        return false;
    // The length was overwritten by the subkey enumeration and must be reset before the value
    // enumeration.
    nameLength = sizeof(name);
    return ::RegEnumValueA(hkey.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_NO_MORE_ITEMS;
}

bool Util_DeleteKey(HKEY root, const std::string& key) {
    // The emptiness check only decides the warning and uses the 32-bit view. It runs before the
    // empty-name check, so an empty name also logs the warning.
    if (!Util_IsKeyEmpty(root, key, false))
        Log("Warning: Deleting a key that isn't empty: \"%s\\%s\"", Util_RootKeyName(root), key.c_str());
    if (key.empty()) {
        Log("Invalid keyName in DeleteKey\n");
        return false;
    }
    // The recursive delete uses the default view, not a chosen one.
    return DeleteTree(root, key);
}

DWORD Util_ResetRegKeySecurity(HKEY root, const std::string& key) {
    // The call is passed in, so the setter can be replaced; this form passes the real Win32
    // function.
    return Util_ResetRegKeySecurityWith(::SetNamedSecurityInfoA, root, key);
}

DWORD Util_ResetRegKeySecurityWith(const SetNamedSecurityCall& setSecurity, HKEY root, const std::string& key) {
    if (root == nullptr || key.empty()) return ERROR_INVALID_PARAMETER;
    const char* prefix = nullptr;
    // Named registry objects use the "MACHINE\..." form: HKEY_LOCAL_MACHINE with "SOFTWARE\X"
    // becomes "MACHINE\SOFTWARE\X". Any other root is rejected.
    if (root == HKEY_LOCAL_MACHINE)
        prefix = "MACHINE\\";
    else if (root == HKEY_CURRENT_USER)
        prefix = "CURRENT_USER\\";
    else if (root == HKEY_CLASSES_ROOT)
        prefix = "CLASSES_ROOT\\";
    else if (root == HKEY_CURRENT_CONFIG)
        prefix = "CURRENT_CONFIG\\";
    else if (root == HKEY_USERS)
        prefix = "USERS\\";
    else
        return ERROR_INVALID_PARAMETER;
    std::string objectName = std::string(prefix) + key;

    RegKey target;
    // The key is opened only to detect absence. Other errors, such as access denied, still proceed
    // to the reset.
    LONG rc = ::RegOpenKeyExA(root, key.c_str(), 0, READ_CONTROL, target.put());
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return static_cast<DWORD>(rc);

    // A new sibling key carries the list a key inherits from its parent.
    const std::string tmpName = key + "~tmp";
    RegKey tmp;
    DWORD disposition = 0;
    // Volatile, so a leftover sibling does not outlive a reboot. The disposition shows whether it
    // already existed.
    rc = ::RegCreateKeyExA(root, tmpName.c_str(), 0, nullptr, REG_OPTION_VOLATILE, STANDARD_RIGHTS_REQUIRED,
                           nullptr, tmp.put(), &disposition);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // Only a sibling created by this call is deleted afterwards.
    const bool createdTmp = disposition == REG_CREATED_NEW_KEY;

    PACL dacl = nullptr;
    LocalMem descriptor;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // dacl points into the security descriptor that descriptor holds until return.
    DWORD result = ::GetSecurityInfo(tmp.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     &dacl, nullptr, &sd);
    descriptor.reset(sd);

    UniqueHandle processToken;
    // Starts as true so that nothing is disabled afterwards unless the token was opened and the
    // earlier state was read.
    bool privilegeWasEnabled = true;
    AllocatedSid administrators;
    if (result == ERROR_SUCCESS) {
        // The unprotected flag lets the key inherit from its parent again instead of keeping a
        // blocked list.
        constexpr SECURITY_INFORMATION kReset = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
        result = setSecurity(&objectName[0], SE_REGISTRY_KEY, kReset, nullptr, nullptr, dacl, nullptr);
        if (result == ERROR_ACCESS_DENIED) {
            // Take ownership for the Administrators group, then try again.
            if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                                   processToken.put())) {
                // The earlier state is recorded so that a privilege that was off is switched off
                // again.
                privilegeWasEnabled = IsPrivilegeEnabled(processToken.get(), SE_TAKE_OWNERSHIP_NAME);
                Util_SetPrivilege(processToken.get(), SE_TAKE_OWNERSHIP_NAME, true);
            }
            SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
            // The well-known builtin Administrators group SID.
            if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                            0, 0, 0, administrators.put())) {
                result = ::GetLastError();
            } else {
                // Ownership is set first, and then the DACL reset is retried as the new owner.
                result = setSecurity(&objectName[0], SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                                     administrators.get(), nullptr, nullptr, nullptr);
                if (result == ERROR_SUCCESS)
                    result = setSecurity(&objectName[0], SE_REGISTRY_KEY, kReset, nullptr, nullptr, dacl, nullptr);
            }
        }
    }

    // The privilege is disabled only when this function turned it on.
    if (processToken && !privilegeWasEnabled) Util_SetPrivilege(processToken.get(), SE_TAKE_OWNERSHIP_NAME, false);
    // Both handles are released before the temporary sibling is deleted.
    target.reset();
    tmp.reset();
    if (createdTmp) ::RegDeleteKeyA(root, tmpName.c_str());
    return result;
}

// Reads the privilege's earlier attributes with one AdjustTokenPrivileges call. A second call
// writes them back with only the enabled bit changed, so other attribute bits are kept.
bool Util_SetPrivilege(HANDLE token, const std::string& privilege, bool enable) {
    Log("-- %s() --", "Util_SetPrivilege");
    LUID luid;
    if (!::LookupPrivilegeValueA(nullptr, privilege.c_str(), &luid)) {
        Log("error in LookupPrivilegeValue(), rc=%ld", static_cast<long>(::GetLastError()));
        return false;
    }

    // First call: learn the privilege's current state.
    TOKEN_PRIVILEGES request{};
    request.PrivilegeCount = 1;
    request.Privileges[0].Luid = luid;
    // Attributes 0 in the first call disable the privilege for a moment and return its earlier
    // attributes in previous.
    request.Privileges[0].Attributes = 0;
    TOKEN_PRIVILEGES previous{};
    DWORD previousSize = sizeof(previous);
    ::SetLastError(ERROR_SUCCESS);
    if (::GetLastError() != ERROR_SUCCESS) Log("failed to set last error to success.");
    BOOL ok = ::AdjustTokenPrivileges(token, FALSE, &request, sizeof(request), &previous, &previousSize);
    DWORD error = ::GetLastError();
    if (!ok || error != ERROR_SUCCESS) {
        Log("error in AdjustTokenPrivileges(), rc=%ld", static_cast<long>(error));
        return false;
    }

    // Second call: the previous state with the enabled bit set or cleared.
    previous.PrivilegeCount = 1;
    previous.Privileges[0].Luid = luid;
    // Only the enabled bit changes. For example, an enabled-by-default flag in the earlier
    // attributes is written back as it was.
    if (enable)
        previous.Privileges[0].Attributes |= SE_PRIVILEGE_ENABLED;
    else
        previous.Privileges[0].Attributes &= ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
    ::SetLastError(ERROR_SUCCESS);
    // No previous state is requested this time; success still requires the last error to remain
    // ERROR_SUCCESS.
    ok = ::AdjustTokenPrivileges(token, FALSE, &previous, sizeof(previous), nullptr, nullptr);
    error = ::GetLastError();
    if (!ok || error != ERROR_SUCCESS) {
        Log("failed to adjust token privileges, rc=%ld", static_cast<long>(error));
        return false;
    }
    Log("successfully adjust token privileges.");
    return true;
}
