/*
 * Runs msiexec.exe as a child process with a verbose log, reads that log back and turns its
 * "Action ended" lines into per-action results. RunMsiexec builds the command line, waits for the
 * child, converts the log with LogText and parses it with ParseActionResults.
 * MsiexecRun::returnValue then looks one action up in the parsed list.
 */
#include "harness/msiexec.h"

#include "harness/paths.h"
#include "harness/process.h"

#include <regex>

namespace kdrtest {

namespace {

// Verbose logs are ANSI text; a log started with a byte-order mark is UTF-16.
std::string LogText(const std::string& raw) {
    // Only a log whose first two bytes are FF FE is converted; a shorter log or one without those
    // bytes is returned unchanged.
    if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xFE)
        return raw;
    // The division drops an odd trailing byte.
    const std::wstring wide(reinterpret_cast<const wchar_t*>(raw.data() + 2), (raw.size() - 2) / sizeof(wchar_t));
    // The first call, with no buffer, asks only for the converted length; a zero result leaves the
    // text empty.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                            nullptr);
    return text;
}

std::string PropertyArgument(const std::string& property) {
    const size_t eq = property.find('=');
    if (eq == std::string::npos) return property;
    const std::string value = property.substr(eq + 1);
    // A value stays bare only when it is non-empty and has no blank, tab or quote. For example,
    // "DIR=C:\a" is kept as is, "DIR=C:\a b" becomes DIR="C:\a b", "X=" becomes X="" and a value
    // a"b becomes "a""b".
    if (!value.empty() && value.find_first_of(" \t\"") == std::string::npos) return property;
    std::string quoted;
    for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return property.substr(0, eq + 1) + "\"" + quoted + "\"";
}

std::string MsiexecPath() {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    return std::string(system) + "\\msiexec.exe";
}

}  // namespace

std::vector<ActionResult> ParseActionResults(const std::string& verboseLog) {
    // Anchored at the line start. For example, "Action ended 12:00:01: InstallFinalize. Return
    // value 1." yields {"InstallFinalize", 1}.
    static const std::regex line(R"(^Action ended [^:]*:[0-9:]*: ([A-Za-z_][A-Za-z0-9_.]*)\. Return value (-?[0-9]+)\.)");
    std::vector<ActionResult> results;
    size_t start = 0;
    while (start < verboseLog.size()) {
        size_t end = verboseLog.find('\n', start);
        if (end == std::string::npos) end = verboseLog.size();
        std::string text = verboseLog.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::smatch match;
        if (std::regex_search(text, match, line)) results.push_back({match[1], std::stoi(match[2])});
        start = end + 1;
    }
    return results;
}

int MsiexecRun::returnValue(const std::string& action) const {
    // Walking backwards makes the action's last line win. An action logged with -1 looks the same
    // as one never logged, so ran() is false for both.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (it->action == action) return it->value;
    return -1;
}

MsiexecRun RunMsiexec(const std::string& operation, const std::string& package,
                      const std::vector<std::string>& properties, const std::string& logPath, DWORD timeoutMs) {
    MsiexecRun run;
    // Removing the old log first keeps an earlier run's lines out of this run's results.
    DeleteFileA(logPath.c_str());
    run.commandLine = "\"" + MsiexecPath() + "\" " + operation + " \"" + package + "\" /qn /norestart /l*v \"" +
                      logPath + "\"";
    for (const std::string& property : properties) run.commandLine += " " + PropertyArgument(property);
    RunningProgram msiexec = StartCommandLine(run.commandLine);
    run.exitCode = msiexec.wait(timeoutMs);
    // The marker value means the wait did not see msiexec end, so the child is killed before its
    // log is read.
    if (run.exitCode == 0xDEADBEEF) msiexec.kill();
    run.log = LogText(ReadFile(logPath));
    run.actions = ParseActionResults(run.log);
    return run;
}

MsiexecRun InstallPackage(const std::string& package, const std::vector<std::string>& properties,
                          const std::string& logPath) {
    return RunMsiexec("/i", package, properties, logPath);
}

MsiexecRun UninstallPackage(const std::string& package, const std::vector<std::string>& properties,
                            const std::string& logPath) {
    return RunMsiexec("/x", package, properties, logPath);
}

}  // namespace kdrtest
