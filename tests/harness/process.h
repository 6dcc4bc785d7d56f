// Starting programs from tests with an exact command line and extra
// environment, and reading their full 32-bit exit codes.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace kdrtest {

using Environment = std::map<std::string, std::string>;

// Quotes one argument by the C runtime's parsing rules.
std::string QuoteArgument(const std::string& argument);
std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args);

class RunningProgram {
public:
    RunningProgram() = default;
    RunningProgram(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&& other) noexcept;
    ~RunningProgram();

    DWORD pid() const { return pid_; }
    bool running() const;
    DWORD wait(DWORD timeoutMs = 120000);  // exit code; 0xDEADBEEF on timeout or failure
    void kill();

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

struct ProcessResult {
    DWORD exitCode = 0xDEADBEEF;
};

// `commandLine` is passed to CreateProcess as it stands.
RunningProgram StartCommandLine(const std::string& commandLine, const Environment& extraEnv = {},
                                const std::string& workingDir = "");
RunningProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const Environment& extraEnv = {}, const std::string& workingDir = "");
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const Environment& extraEnv = {}, const std::string& workingDir = "");

// The lingerer stand-in (a program that stays until it is ended) started from
// a copy "<dir>\<name>", once its module list can be read; killed when the
// object goes away.
class Lingerer {
public:
    Lingerer(const std::string& dir, const std::string& name);
    ~Lingerer() { program_.kill(); }
    Lingerer(const Lingerer&) = delete;
    Lingerer& operator=(const Lingerer&) = delete;

    DWORD pid() const { return program_.pid(); }
    RunningProgram& program() { return program_; }

private:
    RunningProgram program_;
};

}  // namespace kdrtest
