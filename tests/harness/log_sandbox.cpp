/*
 * Gives each test its own install-log location by pointing TMP and TEMP at a fresh directory and
 * deleting the per-user registry key that pins the log directory; the destructor restores both
 * variables and deletes the key again. ParseLog splits the log into banner, time and message
 * columns, and capture returns only the messages that its work adds.
 */
#include "harness/log_sandbox.h"

#include "util/log.h"
#include "harness/paths.h"

#include <windows.h>

namespace kdrtest {

namespace {
std::string GetEnv(const char* name) {
    char buffer[32768];
    // On success the length excludes the terminator; a too-small buffer returns the size needed
    // instead, so 0 or anything at least the buffer size gives "".
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
    return n > 0 && n < sizeof(buffer) ? std::string(buffer, n) : std::string();
}
}  // namespace

std::vector<LogLine> ParseLog(const std::string& raw) {
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        const std::string text = raw.substr(start, end - start);
        LogLine line;
        const size_t colon = text.find(": ");
        if (colon == std::string::npos) {
            line.message = text;
        } else {
            line.banner = text.substr(0, colon);
            // The time field is 18 characters: "mm/dd/yy HH:MM:SS ".
            const std::string rest = text.substr(colon + 2);
            // For example "B: 01/02/03 04:05:06 done" gives banner "B", time "01/02/03 04:05:06 "
            // and message "done".
            line.time = rest.substr(0, 18);
            line.message = rest.size() > 18 ? rest.substr(18) : std::string();
        }
        lines.push_back(line);
        // For a last line without CR LF, end is raw.size(), so start passes the end and the loop
        // stops.
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> Messages(const std::vector<LogLine>& lines) {
    std::vector<std::string> messages;
    for (const LogLine& line : lines) messages.push_back(line.message);
    return messages;
}

void ClearPinnedLogDirectory() { RegDeleteTreeA(HKEY_CURRENT_USER, "Olvane, Inc.\\OFW"); }

LogSandbox::LogSandbox()
    : dir_(FreshTestDir()), oldTmp_(GetEnv("TMP")), oldTemp_(GetEnv("TEMP")) {
    SetEnvironmentVariableA("TMP", dir_.c_str());
    SetEnvironmentVariableA("TEMP", dir_.c_str());
    ClearPinnedLogDirectory();
}

LogSandbox::~LogSandbox() {
    ClearPinnedLogDirectory();
    // A saved value that is empty (unset or unreadable) removes the variable instead of setting it
    // to "".
    SetEnvironmentVariableA("TMP", oldTmp_.empty() ? nullptr : oldTmp_.c_str());
    SetEnvironmentVariableA("TEMP", oldTemp_.empty() ? nullptr : oldTemp_.c_str());
}

std::string LogSandbox::rawLog() const { return ReadFile(logPath()); }
std::vector<LogLine> LogSandbox::lines() const { return ParseLog(rawLog()); }
std::vector<std::string> LogSandbox::messages() const { return Messages(lines()); }

std::vector<std::string> LogSandbox::capture(const std::function<void()>& work) const {
    Log_Begin(kBuildBanner);
    // Counted after Log_Begin, so whatever Log_Begin writes is not part of the result.
    const size_t before = messages().size();
    work();
    const std::vector<std::string> all = messages();
    Log_End();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

OpenLog::OpenLog() { Log_Begin(kBuildBanner); }
OpenLog::~OpenLog() { Log_End(); }

}  // namespace kdrtest
