#include "harness/process.h"

#include "harness/paths.h"
#include "util/handles.h"

#include <tlhelp32.h>

#include <utility>

namespace kdrtest {

std::string QuoteArgument(const std::string& argument) {
    // An argument with no space, tab, newline, vertical tab or quote passes unquoted; an empty one
    // is quoted so it still counts as an argument.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    // Backslashes are counted, not copied, because their meaning depends on what follows: a\"b has
    // one backslash before a quote, so three backslashes and the quote are written, giving
    // "a\\\"b".
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes are doubled so the closing quote is not read as escaped.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args) {
    // The program path is wrapped in quotes as it stands, with no escaping.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) line += " " + QuoteArgument(arg);
    return line;
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), pid_(other.pid_) {}

RunningProgram& RunningProgram::operator=(RunningProgram&& other) noexcept {
    if (this != &other) {
        if (process_) CloseHandle(process_);
        process_ = std::exchange(other.process_, nullptr);
        pid_ = other.pid_;
    }
    return *this;
}

RunningProgram::~RunningProgram() {
    if (process_) CloseHandle(process_);
}

bool RunningProgram::running() const {
    // A zero timeout only polls; a null handle reads as not running.
    return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD RunningProgram::wait(DWORD timeoutMs) {
    // A failed start, a timeout and a failed wait all yield 0xDEADBEEF.
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return 0xDEADBEEF;
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process_, &code);
    return code;
}

void RunningProgram::kill() {
    if (running()) {
        TerminateProcess(process_, 1);
        // Waits up to ten seconds so the process has ended when kill returns.
        WaitForSingleObject(process_, 10000);
    }
}

namespace {

std::string EnvironmentBlock(const Environment& extra) {
    Environment merged;
    // Names compare without case on Windows; keep the first spelling seen.
    auto find = [&merged](const std::string& name) {
        for (auto it = merged.begin(); it != merged.end(); ++it)
            if (_stricmp(it->first.c_str(), name.c_str()) == 0) return it;
        return merged.end();
    };
    if (char* block = GetEnvironmentStringsA()) {
        for (const char* p = block; *p; p += strlen(p) + 1) {
            const std::string entry = p;
            // The search for '=' starts at index 1 because some entries, such as the per-drive
            // ones, begin with '='.
            const size_t eq = entry.find('=', 1);
            if (eq == std::string::npos) continue;
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : extra) {
        auto it = find(name);
        // Erasing first lets an override with different case replace the existing name instead of
        // adding a second entry.
        if (it != merged.end()) merged.erase(it);
        merged[name] = value;
    }
    std::string result;
    for (const auto& [name, value] : merged) result += name + "=" + value + '\0';
    // The block is NUL-terminated entries followed by one extra NUL.
    result += '\0';
    return result;
}

}  // namespace

RunningProgram StartCommandLine(const std::string& commandLine, const Environment& extraEnv,
                                const std::string& workingDir) {
    std::string line = commandLine;
    std::string env = EnvironmentBlock(extraEnv);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessA may write into the command line buffer, hence the copy in line.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, env.data(),
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
        return {};
    CloseHandle(info.hThread);
    return RunningProgram(info.hProcess, info.dwProcessId);
}

RunningProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const Environment& extraEnv, const std::string& workingDir) {
    return StartCommandLine(BuildCommandLine(program, args), extraEnv, workingDir);
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const Environment& extraEnv, const std::string& workingDir) {
    RunningProgram running = StartProgram(program, args, extraEnv, workingDir);
    return ProcessResult{running.wait()};
}

Lingerer::Lingerer(const std::string& dir, const std::string& name) {
    const std::string path = dir + "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    // FALSE lets an existing copy be overwritten.
    CopyFileA(StandinPath("lingerer").c_str(), path.c_str(), FALSE);
    program_ = StartProgram(path, {});
    // The module list of a process that is still starting may be empty.
    for (int i = 0; i < 100; ++i) {
        const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, program_.pid()));
        MODULEENTRY32 module = {};
        module.dwSize = sizeof(module);
        if (snapshot && Module32First(snapshot.get(), &module)) break;
        Sleep(50);
    }
}

}  // namespace kdrtest
