/*
 * Writes timestamped lines to one log file in the user's temp directory, shared by all
 * custom-action processes. Log_Begin and Log_End nest: only the outermost pair opens and closes
 * the file, and Log writes nothing while it is closed. Util_GetTempPath pins the temp directory in
 * a volatile registry value, so later calls of that user, in any process, log to the same place
 * until restart.
 */
#include "util/log.h"

#include "util/handles.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Process-wide log state: lives from library load to unload.
int g_fd = -1;
// Count of Log_Begin calls not yet matched by Log_End.
unsigned g_depth = 0;
const char* g_banner = kBuildBanner;

constexpr size_t kLineBuffer = kMaxLogLine + 1;

// All writers of the log lock this byte range around "seek to end + write",
// so lines of concurrent custom-action processes never overwrite each other.
// The range lies far beyond any real log size and covers no data.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;

int OpenForAppend(const char* path) {
    return _sopen(path, _O_WRONLY | _O_APPEND | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
}

// Takes an exclusive lock on the one byte before writing and releases it after; if the lock cannot
// be taken, the line is written anyway.
void WriteLocked(int fd, const char* data, unsigned length) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED range{};
    range.Offset = kLockOffsetLow;
    range.OffsetHigh = kLockOffsetHigh;
    const bool locked = file != INVALID_HANDLE_VALUE &&
                        ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range) != FALSE;
    _write(fd, data, length);
    if (locked) ::UnlockFileEx(file, 0, 1, 0, &range);
}

}  // namespace

DWORD Util_GetTempPath(DWORD size, char* buffer) {
    DWORD length = ::GetTempPathA(size, buffer);

    bool pinned = false;
    RegKey key;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kInstRTPathsKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
        char stored[512] = {};
        DWORD storedSize = sizeof(stored);
        if (::RegQueryValueExA(key.get(), "TEMP", nullptr, nullptr, reinterpret_cast<BYTE*>(stored),
                               &storedSize) == ERROR_SUCCESS &&
            stored[sizeof(stored) - 1] == '\0' && stored[0] != '\0') {
            // Only a terminated, non-empty stored value pins the path.
            pinned = true;
            // The stored path replaces the system's answer, cut to size - 1 characters.
            if (size > 0 && _stricmp(stored, buffer) != 0) {
                std::memset(buffer, 0, size);
                std::strncpy(buffer, stored, size - 1);
                length = static_cast<DWORD>(std::strlen(buffer));
            }
        }
        key.reset();
    }

    if (!pinned) {
        // A volatile key is gone after restart, so the first call after boot stores its own temp
        // path for the later ones.
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, kInstRTPathsKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, key.put(), nullptr) == ERROR_SUCCESS) {
            ::RegSetValueExA(key.get(), "TEMP", 0, REG_SZ, reinterpret_cast<const BYTE*>(buffer),
                             static_cast<DWORD>(std::strlen(buffer)));
        }
    }
    return length;
}

void Log_Begin(const char* banner) {
    g_banner = banner;
    // Nested calls only change the banner and the count; the file stays as opened by the outermost
    // call.
    if (g_depth != 0) {
        ++g_depth;
        return;
    }

    char path[2048] = {};
    Util_GetTempPath(sizeof(path), path);
    strncat(path, kLogFileName, sizeof(path) - std::strlen(path) - 1);

    g_fd = OpenForAppend(path);
    if (g_fd < 0) {
        // The error is read first, since the fallback open and the log line could overwrite it.
        const DWORD error = ::GetLastError();
        g_fd = OpenForAppend(kFallbackLogFileName);
        Log("Unable to log to intended file %s, error %u", path, static_cast<unsigned>(error));
    }
    Log("---------- Begin Logging ----------");
    ++g_depth;
}

void Log_End() {
    if (g_depth == 0) return;
    // Only the call that brings the count back to zero closes the file.
    if (--g_depth != 0) return;
    Log("---------- End Logging----------");
    if (g_fd >= 0) _close(g_fd);
    g_fd = -1;
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log_WriteLine(format, args);
    va_end(args);
}

void Log_WriteLine(const char* format, va_list args) {
    if (g_fd < 0) return;

    char timeText[256] = {};
    const time_t now = time(nullptr);
    if (const struct tm* local = localtime(&now)) {
        if (strftime(timeText, sizeof(timeText), "%m/%d/%y %H:%M:%S ", local) == 0) timeText[0] = '\0';
    }

    // Room for the composed line plus its line feed.
    char line[kLineBuffer + 1];
    const int prefix = snprintf(line, kLineBuffer, "%s: %s", g_banner ? g_banner : "", timeText);
    // A banner and timestamp that fill the buffer leave no room for a message, so nothing is
    // written.
    if (prefix < 0 || static_cast<size_t>(prefix) >= kLineBuffer) return;

    const size_t room = kLineBuffer - static_cast<size_t>(prefix);
    const int message = vsnprintf(line + prefix, room, format, args);
    // A message that does not fit whole drops the whole line; so does one that
    // leaves no room for the line feed.
    if (message < 0 || static_cast<size_t>(message) >= room) return;

    const size_t length = static_cast<size_t>(prefix) + static_cast<size_t>(message);
    // length is at most kLineBuffer - 1, so the line feed and the write stay inside line.
    line[length] = '\n';
    WriteLocked(g_fd, line, static_cast<unsigned>(length + 1));
}
