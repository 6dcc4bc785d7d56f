/*
 * Wraps the narrow Win32 file, directory and path calls used by the custom actions, logging
 * outcomes to the install log through Log. Util_FindFile searches candidate directories through
 * AppendPath, Util_GetParentPath and Util_GetCurrentPath, while Util_CreateDirectory and
 * Util_RemoveDirectory walk trees recursively. Fixed-size buffers are filled through CopyBounded
 * so the shell path functions see a terminated string. Handles and memory are held by the owners
 * from util/handles.h or by unique_ptr, so early returns release them.
 */
#include "util/file.h"

#include "util/handles.h"
#include "util/log.h"

#include <io.h>
#include <shlwapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Copies `text` into a zeroed buffer of `capacity` bytes, cut to capacity - 1 characters.
void CopyBounded(char* buffer, size_t capacity, const std::string& text) {
    // Zeroing first supplies the terminator that strncpy leaves out when the text is cut; for
    // capacity 4 and "abcdef" the buffer holds "abc" and a zero.
    std::memset(buffer, 0, capacity);
    std::strncpy(buffer, text.c_str(), capacity - 1);
}

bool EndsWithBackslash(const std::string& path) { return !path.empty() && path.back() == '\\'; }

// Lets unique_ptr own a malloc/realloc block, which must be released with free rather than delete.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace

bool Util_FileExists(const std::string& path) {
    if (_access(path.c_str(), 0) == 0) {
        Log("Found \"%s\"", path.c_str());
        return true;
    }
    Log("Did not find file/directory: \"%s\"", path.c_str());
    return false;
}

bool Util_CopyFile(const std::string& source, const std::string& target) {
    if (!Util_FileExists(source)) {
        Log("Cannot copy non-existent file: %s", source.c_str());
        return false;
    }
    if (!::CopyFileA(source.c_str(), target.c_str(), FALSE)) {
        Log("Failed to copy %s to %s: %u", source.c_str(), target.c_str(),
            static_cast<unsigned>(::GetLastError()));
        return false;
    }
    return true;
}

bool Util_MoveFile(const std::string& source, const std::string& target) {
    if (!Util_FileExists(source)) {
        Log("Cannot move non-existent file: %s", source.c_str());
        return false;
    }
    if (!::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // The copy's text is used for moves too.
        Log("Failed to copy %s to %s: %u", source.c_str(), target.c_str(),
            static_cast<unsigned>(::GetLastError()));
        return false;
    }
    return true;
}

bool Util_DeleteFile(const std::string& path, int retries) {
    Log("Deleting %s", path.c_str());
    // A missing file returns false before any attempt, the same result as a failed delete.
    if (!Util_FileExists(path)) return false;
    // retries counts extra attempts: 2 gives three attempts with a one-second pause after each of
    // the first two; a negative value gives one attempt.
    const int tries = retries < 0 ? 1 : retries + 1;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (::DeleteFileA(path.c_str())) {
            Log("Deleted file %s", path.c_str());
            return true;
        }
        Log("Failed to delete %s: %u", path.c_str(), static_cast<unsigned>(::GetLastError()));
        if (attempt < tries) ::Sleep(1000);
    }
    return false;
}

// Creates missing directories parents first by recursing on the parent before the path itself. For
// "C:\a\b\" the walk recurses down to "C:\", which is too short to create, then creates "C:\a\"
// and "C:\a\b\" in that order.
bool Util_CreateDirectory(const std::string& path) {
    if (path.empty()) return true;

    // An existing file or directory of that name ends the walk.
    std::string name = path;
    if (EndsWithBackslash(name)) name.pop_back();
    if (!name.empty()) {
        WIN32_FIND_DATAA data;
        FindHandle found(::FindFirstFileA(name.c_str(), &data));
        if (found) return true;
    }

    // Parent: everything up to and including the backslash before the last component.
    const size_t slash = name.find_last_of('\\');
    if (slash != std::string::npos) {
        // The parent keeps its trailing backslash so the recursive call treats it as a directory
        // to create.
        if (!Util_CreateDirectory(name.substr(0, slash + 1))) return false;
    }

    // A path without a trailing backslash names a file; drive roots are never created.
    if (!EndsWithBackslash(path) || path.size() < 4) return true;
    // Reached only with a trailing backslash and at least four characters, so a root such as "C:\"
    // is never created, and for "C:\a\f.txt" only "C:\a\" is.
    if (::CreateDirectoryA(path.c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return true;
    Log("Could not create directory %s (%u).", path.c_str(), static_cast<unsigned>(error));
    return false;
}

// Depth-first removal: each child directory goes through the same call before the directory
// itself. Failures on children are only logged; the result is that of the final RemoveDirectoryA,
// which fails while anything is left inside, such as subdirectories kept because
// kRemoveSubdirectories was not given.
bool Util_RemoveDirectory(const std::string& path, unsigned flags) {
    if (path.empty()) return false;

    // A link (symbolic link, junction, any reparse point) is never entered: it
    // is removed itself, and what it points to stays as it is.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        Log("Removing the link %s, not what it points to", path.c_str());
        if (!::RemoveDirectoryA(path.c_str())) {
            Log("Failed to remove directory, error %u", static_cast<unsigned>(::GetLastError()));
            return false;
        }
        return true;
    }

    WIN32_FIND_DATAA data;
    // The wildcard lists every child, including the "." and ".." entries skipped below.
    FindHandle find(::FindFirstFileA((path + "\\*").c_str(), &data));
    if (!find) {
        Log("Failed to find any child files or directories for %s, (%u)", path.c_str(),
            static_cast<unsigned>(::GetLastError()));
    } else {
        do {
            const std::string entry = data.cFileName;
            if (entry == "." || entry == "..") continue;
            const std::string full = path + "\\" + entry;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A child that is a link is caught by the reparse check at the top of the
                // recursive call.
                if (flags & kRemoveSubdirectories) Util_RemoveDirectory(full, flags);
            } else if (flags & kRemoveFiles) {
                Util_DeleteFile(full, 0);
            }
        } while (::FindNextFileA(find.get(), &data));
    }
    find.reset();

    if (!::RemoveDirectoryA(path.c_str())) {
        Log("Failed to remove directory, error %u", static_cast<unsigned>(::GetLastError()));
        return false;
    }
    return true;
}

// Joins with PathAppendA, which puts a backslash between the parts where needed. An empty
// directory gives an empty result; an empty name gives the directory unchanged.
std::string AppendPath(const std::string& directory, const std::string& name) {
    std::string result;
    if (!directory.empty()) {
        if (name.empty()) {
            result = directory;
        } else {
            char buffer[MAX_PATH];
            CopyBounded(buffer, sizeof(buffer), directory);
            // A joined path longer than MAX_PATH is no path at all: the result stays empty.
            if (::PathAppendA(buffer, name.c_str())) result = buffer;
        }
    }
    Log("%s::done Path: %s", "AppendPath", result.c_str());
    return result;
}

// The buffer takes up to 1040 characters at indexes 0 to 1039, leaving index 1040 for an added
// backslash and index 1041 for the terminator; longer input is cut to its first 1040 characters.
std::string Util_SetTrailingBackslash(const std::string& path, bool add) {
    constexpr size_t kCopied = 1040;
    char buffer[kCopied + 2];
    CopyBounded(buffer, kCopied + 1, path);
    buffer[kCopied + 1] = '\0';
    if (add)
        ::PathAddBackslashA(buffer);
    else
        ::PathRemoveBackslashA(buffer);
    return buffer;
}

// Drops one trailing backslash, then cuts after the last remaining one: "C:\a\b\" and "C:\a\b.txt"
// both give "C:\a\". A path without a backslash comes back unchanged.
std::string Util_GetParentPath(const std::string& path) {
    Log("%s: path %s.", "Util_GetParentPath", path.c_str());
    std::string parent = path;
    if (EndsWithBackslash(parent)) parent.pop_back();
    const size_t slash = parent.find_last_of('\\');
    if (slash != std::string::npos) parent.erase(slash + 1);
    Log("%s returns %s.", "Util_GetParentPath", parent.c_str());
    return parent;
}

std::string Util_GetCurrentPath() {
    Log("%s", "Util_GetCurrentPath");
    std::string current;
    // Asked with no buffer, the call returns the size needed including the terminator, e.g. 8 for
    // "C:\temp".
    const DWORD size = ::GetCurrentDirectoryA(0, nullptr);
    if (size == 0) {
        Log("error getting size of current directory.");
    } else {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
        if (!buffer) {
            Log("error allocating memory.");
        } else {
            const DWORD length = ::GetCurrentDirectoryA(size + 1, buffer.get());
            // On success the call returns the length without the terminator, 7 here; a value above
            // size is the need of a longer directory set in between, and is treated as an error.
            if (length == 0 || length > size)
                Log("error getting current directory.");
            else
                current.assign(buffer.get(), length);
        }
    }
    Log("%s returns %s.", "Util_GetCurrentPath", current.c_str());
    return current;
}

// Failures of either call are only logged; if the change fails the working directory stays as it
// was.
void Util_SetCurrentDirectory(const std::string& path) {
    char old[MAX_PATH + 1];
    if (::GetCurrentDirectoryA(sizeof(old), old) == 0) {
        Log("%s:: Error returned by GetCurrentDirectory(). Failed to save old working directory: %d",
            "Util_SetCurrentDirectory", static_cast<int>(::GetLastError()));
    }
    if (!::SetCurrentDirectoryA(path.c_str())) {
        Log("%s:: Error returned by SetCurrentDirectory(). Failed to set new working directory to %s: %d",
            "Util_SetCurrentDirectory", path.c_str(), static_cast<int>(::GetLastError()));
    }
}

// Searches path, its parent, the current directory and that directory's parent in this order,
// trying dir\fileName and then dir\subFolder\fileName in each; the first existing file wins, and
// an empty result means none was found.
std::string Util_FindFile(const std::string& path, const std::string& subFolder, const std::string& fileName) {
    Log("%s: path %s, subFolder: %s, fileName: %s.", "Util_FindFile", path.c_str(), subFolder.c_str(),
        fileName.c_str());
    std::string found;
    if (!fileName.empty()) {
        std::string current;
        // The directories in search order, worked out only when they are reached.
        for (int step = 0; step < 4 && found.empty(); ++step) {
            std::string dir;
            switch (step) {
                case 0: dir = path; break;
                case 1: dir = path.empty() ? std::string() : Util_GetParentPath(path); break;
                case 2: dir = current = Util_GetCurrentPath(); break;
                default: dir = current.empty() ? std::string() : Util_GetParentPath(current); break;
            }
            // An empty path or an unreadable current directory skips that step instead of
            // searching relative names.
            if (dir.empty()) continue;
            const std::string direct = AppendPath(dir, fileName);
            if (!direct.empty() && Util_FileExists(direct)) {
                found = direct;
            } else if (!subFolder.empty()) {
                const std::string nested = AppendPath(AppendPath(dir, subFolder), fileName);
                if (!nested.empty() && Util_FileExists(nested)) found = nested;
            }
        }
    }
    Log("%s returns %s.", "Util_FindFile", found.c_str());
    return found;
}

bool Util_FindFirst(const std::string& pattern, WIN32_FIND_DATAA& findData) {
    FindHandle find(::FindFirstFileA(pattern.c_str(), &findData));
    if (!find) {
        Log("Failed to find the file %s: %d", pattern.c_str(), static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

// Returns the bytes available to the caller, as GetDiskFreeSpaceExA reports them, in whole
// megabytes, or 0 on any failure.
unsigned long OVGetFreeDiskSpaceInMB(const std::string& directory) {
    if (directory.empty()) {
        Log(" OVGetFreeDiskSpaceInMB: Invalid parameter passed");
        return 0;
    }
    char dir[MAX_PATH];
    CopyBounded(dir, sizeof(dir), directory);
    // A directory that does not exist yet is measured on its drive.
    if (::GetFileAttributesA(dir) == INVALID_FILE_ATTRIBUTES) ::PathStripToRootA(dir);
    Log(" OVGetFreeDiskSpaceInMB: Directory to check disk space is [%s] .", dir);

    ULARGE_INTEGER available{}, total{}, free{};
    if (!::GetDiskFreeSpaceExA(dir, &available, &total, &free)) {
        Log(" OVGetFreeDiskSpaceInMB: Error getting free space for directory: %s : %ld ", dir,
            static_cast<long>(::GetLastError()));
        return 0;
    }
    // Shifting by 20 divides by 1,048,576: 5,368,709,120 bytes give 5120.
    const unsigned long megabytes = static_cast<unsigned long>(available.QuadPart >> 20);
    Log("FreeSpaceInMB::  Res: %ld", static_cast<long>(megabytes));
    return megabytes;
}

// Asks the system access check whether the thread's security context gets write access under the
// directory's owner, group and DACL; false for anything that is not an existing directory, or when
// any step fails.
bool File_IsWritableDir(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

    // AccessCheck needs an impersonation token: the thread's own, or one made for it.
    UniqueHandle token;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_TOKEN) {
            Log("Unable to get the thread access token (error %u).\n", static_cast<unsigned>(error));
            return false;
        }
        if (!::ImpersonateSelf(SecurityImpersonation)) {
            Log("Unable to impersonate self (error %u).\n", static_cast<unsigned>(::GetLastError()));
            return false;
        }
        const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.put());
        // The error is read before RevertToSelf, which could replace it.
        const DWORD openError = ::GetLastError();
        ::RevertToSelf();
        if (!opened) {
            Log("Unable to get the process access token (error %u).\n", static_cast<unsigned>(openError));
            return false;
        }
    }

    constexpr SECURITY_INFORMATION kWanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 256;
    std::unique_ptr<void, FreeDeleter> descriptor(std::malloc(size));
    if (!descriptor) {
        Log("File_IsWritableDir: Couldn't realloc");
        return false;
    }
    DWORD needed = 0;
    // GetFileSecurityA reports the needed size; the loop grows the block to it and retries. A
    // needed size no larger than the current one ends the loop instead of repeating the same call.
    while (!::GetFileSecurityA(path.c_str(), kWanted, descriptor.get(), size, &needed)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
            Log("Unable to get the directory's security descriptor.\n");
            return false;
        }
        void* grown = std::realloc(descriptor.get(), needed);
        if (grown == nullptr) {
            Log("File_IsWritableDir: Couldn't realloc");
            return false;
        }
        // realloc already took over the old block, so it is released from the owner rather than
        // freed a second time.
        descriptor.release();
        descriptor.reset(grown);
        size = needed;
    }

    GENERIC_MAPPING mapping{};
    mapping.GenericRead = FILE_GENERIC_READ;
    mapping.GenericWrite = FILE_GENERIC_WRITE;
    mapping.GenericExecute = FILE_GENERIC_EXECUTE;
    mapping.GenericAll = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE;
    // MapGenericMask turns any generic bits into the file-specific rights of the mapping, since
    // AccessCheck expects none in the desired mask.
    DWORD desired = FILE_GENERIC_WRITE;
    ::MapGenericMask(&desired, &mapping);

    alignas(PRIVILEGE_SET) BYTE privileges[20] = {};
    DWORD privilegesSize = sizeof(privileges);
    DWORD granted = 0;
    BOOL status = FALSE;
    // The call's own result only says the check ran; status tells whether write access is granted.
    if (!::AccessCheck(descriptor.get(), token.get(), desired, &mapping,
                       reinterpret_cast<PRIVILEGE_SET*>(privileges), &privilegesSize, &granted, &status)) {
        Log("Unable to check access rights (error %u).\n", static_cast<unsigned>(::GetLastError()));
        return false;
    }
    return status != FALSE;
}

// Returns the fixed file version as four comma-separated numbers, the high and low words of the MS
// part then of the LS part: 0x000A0000 and 0x4A610001 give "10,0,19041,1". Any failure gives an
// empty string.
std::string Util_GetFileVersion(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) {
        Log("GetFileVersionInfoSize failed with error %d", static_cast<int>(::GetLastError()));
        return std::string();
    }
    std::unique_ptr<BYTE[]> info(new (std::nothrow) BYTE[size]);
    if (!info || !::GetFileVersionInfoA(path.c_str(), 0, size, info.get())) return std::string();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The root block "\\" holds VS_FIXEDFILEINFO; a short block is rejected before it is read.
    if (!::VerQueryValueA(info.get(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) || fixed == nullptr ||
        fixedSize < sizeof(VS_FIXEDFILEINFO))
        return std::string();

    char text[64];
    std::snprintf(text, sizeof(text), "%u,%u,%u,%u", static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)),
                  static_cast<unsigned>(LOWORD(fixed->dwFileVersionLS)));
    return text;
}

bool Util_FreeLibrary(HMODULE module) {
    Log("Freeing library: %u", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(module)));
    if (module == nullptr) {
        Log("Cannot free NULL library");
        return false;
    }
    if (!::FreeLibrary(module)) {
        Log("Failed to free module: %u", static_cast<unsigned>(::GetLastError()));
        return false;
    }
    return true;
}
