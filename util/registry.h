// Registry access in both views: view64 true selects the 64-bit view,
// false the 32-bit view. All functions log their failures with the root's name.
#pragma once

#include <windows.h>
#include <accctrl.h>

#include <functional>
#include <memory>
#include <string>

// Name of a predefined root key for log lines ("" for any other key).
const char* Util_RootKeyName(HKEY root);

bool Util_GetRegString(HKEY root, const std::string& key, const std::string& value, char* buffer,
                       DWORD capacity, bool view64);
// `text` holds at least 260 bytes.
bool Util_GetRegValue(HKEY root, const std::string& key, const std::string& value, char* text,
                      DWORD& number, DWORD& type, bool view64);
bool Util_GetRegDword(HKEY root, const std::string& key, const std::string& value, DWORD& number,
                      DWORD& type, bool view64);
bool Util_GetRegData(HKEY root, const std::string& key, const std::string& value,
                     std::unique_ptr<BYTE[]>& data, DWORD& size, bool view64);
bool Util_GetRegValueSize(HKEY root, const std::string& key, const std::string& value, DWORD& size,
                          bool view64);
// A text value read whole with one opening of the key: first its size, then
// its text (up to the first zero). `size` is the stored size in bytes; a
// value without data gives size 0 and an empty text. False when the key or
// the value cannot be read, logged as Util_GetRegValueSize and
// Util_GetRegString log it; a size other than 0 then tells that only the
// read of the text failed.
bool Util_GetRegText(HKEY root, const std::string& key, const std::string& value, std::string& text,
                     DWORD& size, bool view64);
bool Util_SetRegValue(HKEY root, const std::string& key, const std::string& value, DWORD type,
                      const void* data, DWORD size, DWORD options, bool view64);
bool Util_DeleteRegValue(HKEY root, const std::string& key, const std::string& value, bool view64);
bool Util_DoesKeyExist(HKEY root, const std::string& key, bool view64);
bool Util_IsKeyEmpty(HKEY root, const std::string& key, bool view64);
bool Util_DeleteKey(HKEY root, const std::string& key);
// Gives `key` the access list a new key under its parent would get
// (inherited, not protected). Where that is refused, takes ownership of the
// key for the Administrators group (with SeTakeOwnershipPrivilege enabled for
// the time) and tries again. 0, or the failing system code.
DWORD Util_ResetRegKeySecurity(HKEY root, const std::string& key);
// The same with the call that sets the owner and the list passed in
// (Util_ResetRegKeySecurity passes SetNamedSecurityInfoA).
using SetNamedSecurityCall =
    std::function<DWORD(LPSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL)>;
DWORD Util_ResetRegKeySecurityWith(const SetNamedSecurityCall& setSecurity, HKEY root, const std::string& key);
bool Util_SetPrivilege(HANDLE token, const std::string& privilege, bool enable);
