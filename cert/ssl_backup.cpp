/*
 * Backs up and restores the three SSL files named rui.<ext>. SslFilePath builds each file's path,
 * and every routine walks kSslFileExtensions in the same order. BackupSSLFiles takes the first
 * dated folder name, tried as attempt 1 up to 100, that holds none of the three files. It creates
 * that folder if needed and moves each file into it. OVBackupSSLKeys copies the files into the
 * tool directory under a hexadecimal time stamp and stores the stamp in SSL_BACKUP_TIME.
 * OVRestoreSSLKeys reads that property to rebuild the same names and copies back only the files
 * that are missing.
 */
#include "cert/ssl_backup.h"

#include "util/log.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/text.h"

#include <ctime>

namespace {

// Enough for every minute's backups: a folder name per attempt.
constexpr int kMaxBackupFolderAttempts = 100;

// "<directory>rui.<ext>", the directory ending with a backslash.
std::string SslFilePath(const std::string& directory, const char* extension) {
    // No separator is inserted, so `directory` must end with a backslash: "C:\ssl\" and "crt" give
    // "C:\ssl\rui.crt".
    return Util_Format("%s%s.%s", directory.c_str(), kSslFileBaseName, extension);
}

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether `folder` holds any of the three files already.
bool HoldsSslFiles(const std::string& folder) {
    // A folder that holds even one of the three files counts as taken.
    for (const char* extension : kSslFileExtensions)
        if (PathExists(SslFilePath(folder, extension))) return true;
    return false;
}

}  // namespace

std::string SslBackupStamp(std::int64_t secondsSince1970) {
    // Only the low 32 bits are kept: 1705095875 gives "65a1b2c3". A later time wraps around.
    return Util_Format("%x", static_cast<unsigned>(static_cast<std::uint32_t>(secondsSince1970)));
}

std::string SslDatedFolderName(const std::string& installPath, const SYSTEMTIME& localTime, int attempt) {
    // Every field is zero-padded, so month 3 and minute 7 appear as "03" and "07".
    std::string name = Util_Format("%s%04d%02d%02d%02d%02d", kSslBackupFolderPrefix, localTime.wYear,
                                   localTime.wMonth, localTime.wDay, localTime.wHour, localTime.wMinute);
    // Attempt 2 adds "-2"; attempt 1 adds nothing.
    if (attempt > 1) name += Util_Format("-%d", attempt);
    return Util_SetTrailingBackslash(AppendPath(installPath, name), true);
}

bool BackupSSLFiles(const std::string& sslKeyDir, const std::string& installPath) {
    Log("--- CA exec: %s", "BackupSSLFiles");
    Log("info: The sslKeyDir =%s installPath=%s", sslKeyDir.c_str(), installPath.c_str());
    if (sslKeyDir.empty() || installPath.empty()) {
        Log("INFO: sslKeyDir or installPath is empty");
        return false;
    }

    // Two backups within one minute must not share a folder: the later move
    // would replace the files of the earlier one.
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    std::string folder;
    // `now` is read once, so all candidates share the same minute and differ only by suffix. An
    // existing folder without SSL files is reused.
    for (int attempt = 1; attempt <= kMaxBackupFolderAttempts && folder.empty(); ++attempt) {
        const std::string candidate = SslDatedFolderName(installPath, now, attempt);
        if (!HoldsSslFiles(candidate)) folder = candidate;
    }
    if (folder.empty()) {
        Log("ERROR: No free backup folder for %s in %s", sslKeyDir.c_str(), installPath.c_str());
        return false;
    }
    // The chosen folder may already exist empty, so it is created only when absent.
    if (!PathExists(folder) && !Util_CreateDirectory(folder)) {
        Log("Could not create directory %s (%u).", folder.c_str(), static_cast<unsigned>(::GetLastError()));
        return false;
    }

    bool allMoved = true;
    for (const char* extension : kSslFileExtensions) {
        const std::string source = SslFilePath(sslKeyDir, extension);
        // Presence is checked before the move, so a failed move of a file that was never there
        // does not make the result false.
        const bool present = PathExists(source);
        if (!Util_MoveFile(source, SslFilePath(folder, extension))) {
            Log("ERROR: %s file not backed up.", source.c_str());
            // A failure does not stop the loop; the remaining files are still moved.
            if (present) allMoved = false;
        }
    }
    return allMoved;
}

KDR_CUSTOM_ACTION OVBackupSSLKeys(MSIHANDLE session) {
    CaFrame frame("OVBackupSSLKeys");
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    const std::string sslDataDir = MsiUtil_GetPropertyString(session, "SSL_DATA_DIR", true);
    // Missing properties are only logged: the action returns ERROR_SUCCESS whatever happens.
    if (tempDir.empty() || sslDataDir.empty()) {
        Log("ERROR: either tempFolder or sslDataDir is empty.");
        return ERROR_SUCCESS;
    }

    const std::string setupFolder = InstallUtil_ToolDirectory(tempDir);
    const std::string sslDir = Util_SetTrailingBackslash(sslDataDir, true);
    const std::string stamp = SslBackupStamp(static_cast<std::int64_t>(std::time(nullptr)));
    // Stored so that OVRestoreSSLKeys can rebuild the same backup names.
    MsiUtil_SetProperty(session, "SSL_BACKUP_TIME", stamp);

    for (const char* extension : kSslFileExtensions) {
        const std::string source = SslFilePath(sslDir, extension);
        const std::string target =
            Util_Format("%s%s.%s.%s", setupFolder.c_str(), kSslFileBaseName, extension, stamp.c_str());
        if (!Util_CopyFile(source, target)) Log("ERROR: %s file not backed up.", source.c_str());
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVRestoreSSLKeys(MSIHANDLE session) {
    CaFrame frame("OVRestoreSSLKeys");
    const std::string tempDir = MsiUtil_GetPropertyString(session, "TEMP_DIR", true);
    const std::string sslDataDir = MsiUtil_GetPropertyString(session, "SSL_DATA_DIR", true);
    const std::string stamp = MsiUtil_GetPropertyString(session, "SSL_BACKUP_TIME", true);
    if (tempDir.empty() || sslDataDir.empty() || stamp.empty()) {
        Log("ERROR: either tempFolder, sslDataDir or backupTime is empty.");
        return ERROR_SUCCESS;
    }

    const std::string setupFolder = InstallUtil_ToolDirectory(tempDir);
    const std::string sslDir = Util_SetTrailingBackslash(sslDataDir, true);
    // The SSL directory is created when absent so the copies have somewhere to go.
    if (!Util_FileExists(sslDir) && !Util_CreateDirectory(sslDir)) {
        Log("ERROR: %s folder not created.", sslDir.c_str());
        return ERROR_SUCCESS;
    }

    for (const char* extension : kSslFileExtensions) {
        const std::string target = SslFilePath(sslDir, extension);
        // A file already in place is never overwritten; only missing files are restored.
        if (PathExists(target)) continue;
        const std::string source =
            Util_Format("%s%s.%s.%s", setupFolder.c_str(), kSslFileBaseName, extension, stamp.c_str());
        if (!Util_CopyFile(source, target)) Log("ERROR: %s file not restored.", target.c_str());
    }
    return ERROR_SUCCESS;
}
