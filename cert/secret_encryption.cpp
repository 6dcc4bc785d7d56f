/*
 * Encrypts a string with the product's encryption library. EncryptWithLibrary first makes the
 * install directory the working directory and reads it back to confirm the change. It then copies
 * the library there from the tool directory if it is missing, loads it, looks up its EncryptByKey
 * export, calls it once and frees the library. The two helpers compare directories as full paths
 * without a trailing backslash. Each failure is logged and gives 0.
 */
#include "cert/secret_encryption.h"

#include "util/file.h"
#include "util/handles.h"
#include "util/log.h"

#include <windows.h>
#include <shlwapi.h>


namespace {

// The full path of `path` without a trailing backslash ("" on failure).
std::string NormalizedDirectory(const std::string& path) {
    char full[MAX_PATH + 1];
    // GetFullPathNameA returns the size it needs when the buffer is too small, so a length of
    // sizeof(full) or more means the path did not fit.
    const DWORD length = ::GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    if (length == 0 || length >= sizeof(full)) return std::string();
    ::PathRemoveBackslashA(full);
    return full;
}

// Whether the working directory is now `path`.
bool IsCurrentDirectory(const std::string& path) {
    char current[MAX_PATH + 1];
    const DWORD length = ::GetCurrentDirectoryA(sizeof(current), current);
    if (length == 0 || length >= sizeof(current)) return false;
    const std::string wanted = NormalizedDirectory(path);
    // Both sides are normalized and compared case-insensitively, so "C:\App\" matches "c:\app".
    return !wanted.empty() && ::lstrcmpiA(NormalizedDirectory(current).c_str(), wanted.c_str()) == 0;
}

}  // namespace

int EncryptWithLibrary(std::string plainText, std::string installDir, std::string keyDir, std::string tempDir,
                       std::string& cipherText) {
    Util_SetCurrentDirectory(installDir);
    if (installDir.empty() || !IsCurrentDirectory(installDir)) {
        Log("ERROR: Failed to change directory to %s", installDir.c_str());
        return 0;
    }

    const std::string libraryPath = AppendPath(installDir, kEncryptLibraryFileName);
    if (!Util_FileExists(libraryPath)) {
        const std::string source = AppendPath(InstallUtil_ToolDirectory(tempDir), kEncryptLibraryFileName);
        Log("%s file doesn't exists, so copying the file from %s.", libraryPath.c_str(), source.c_str());
        if (!Util_CopyFile(source, libraryPath)) {
            Log("ERROR: Failed to copy '%s' from '%s'", libraryPath.c_str(), source.c_str());
            return 0;
        }
    }

    // The libraries it depends on are found beside it.
    Module library(::LoadLibraryExA(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!library) {
        Log("ERROR: Failed to load dll : %s: ErrorCode: %d", libraryPath.c_str(),
            static_cast<int>(::GetLastError()));
        return 0;
    }
    Log("Loaded library %s", libraryPath.c_str());

    // Stays 0 when the export is missing, so that case reports failure.
    int result = 0;
    const auto encrypt =
        reinterpret_cast<EncryptByKeyFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library.get(), kEncryptFunctionName)));
    if (encrypt == nullptr) {
        Log("ERROR: Failed to find the exported function EncryptByKey() in %s", libraryPath.c_str());
    } else {
        result = encrypt(keyDir, plainText, cipherText);
        // An empty output is logged, but the library's own result is still what is returned.
        if (result == 0 || cipherText.empty()) Log("ERROR: Failed to encrypt the key ");
    }
    // The handle is taken out of `library` and freed through Util_FreeLibrary before the result is
    // returned.
    Util_FreeLibrary(library.release());
    return result;
}
