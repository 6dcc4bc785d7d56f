// A test's own install-log directory: TMP/TEMP point at a fresh folder and
// the per-user key that pins the log directory is removed before and after.
#pragma once

#include <string>
#include <vector>

namespace kdrtest {

struct LogLine {
    std::string banner;   // text before ": "
    std::string time;     // "mm/dd/yy HH:MM:SS " (with its trailing blank)
    std::string message;  // the rest, without the line end
};

// Splits the raw bytes of an install log into lines; each must end in CR LF.
std::vector<LogLine> ParseLog(const std::string& raw);
std::vector<std::string> Messages(const std::vector<LogLine>& lines);

// Removes HKCU "Olvane, Inc.\OFW" with everything below it.
void ClearPinnedLogDirectory();

class LogSandbox {
public:
    LogSandbox();
    ~LogSandbox();

    const std::string& dir() const { return dir_; }  // with no trailing backslash
    std::string logPath() const { return dir_ + "\\ovinst.log"; }
    std::string rawLog() const;
    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;  // message column only

private:
    std::string dir_;
    std::string oldTmp_, oldTemp_;
};

}  // namespace kdrtest
