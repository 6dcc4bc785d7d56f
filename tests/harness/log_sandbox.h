// A test's own install-log directory: TMP/TEMP point at a fresh folder and
// the per-user key that pins the log directory is removed before and after.
//
//   kdrtest::LogSandbox sandbox;
//   const auto lines = sandbox.capture([] { Util_DeleteFile(...); });   // what the call logged
//
//   kdrtest::OpenLog log;          // the log open for the whole test
//   ... calls ...
//   EXPECT_THAT(log.messages(), Contains("..."));
#pragma once

#include <functional>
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

    // Runs `work` inside an open install log (as an export would) and
    // returns the message lines it wrote.
    std::vector<std::string> capture(const std::function<void()>& work) const;

private:
    std::string dir_;
    std::string oldTmp_, oldTemp_;
};

// A sandbox whose install log is open (with the build banner) for the
// object's lifetime.
class OpenLog {
public:
    OpenLog();
    ~OpenLog();
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;

    const LogSandbox& sandbox() const { return sandbox_; }
    std::vector<std::string> messages() const { return sandbox_.messages(); }

private:
    LogSandbox sandbox_;
};

}  // namespace kdrtest
