#include "harness/netsh.h"

#include "harness/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <utility>

namespace kdrtest {

namespace {

constexpr const char kNetsh[] = "C:\\windows\\system32\\netsh.exe";
constexpr const char kNetshSaved[] = "C:\\windows\\system32\\netsh.exe.kdr-saved";
constexpr const char kOverridesKey[] = "Software\\Wine\\DllOverrides";
constexpr const char kRecordVariable[] = "KDR_NETSH_RECORD";
constexpr const char kExitVariable[] = "KDR_NETSH_EXIT";

std::string Failure(const std::string& what) { return what + " failed: " + std::to_string(GetLastError()); }

}  // namespace

NetshStandin::NetshStandin(std::string recordPath) : record_(std::move(recordPath)) {
    if (GetFileAttributesA(kNetshSaved) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileA(kNetsh);
        MoveFileExA(kNetshSaved, kNetsh, 0);
    }
    if (!MoveFileExA(kNetsh, kNetshSaved, 0)) {
        error_ = Failure("moving the system's netsh.exe aside");
        return;
    }
    // This is set only once the system's file is aside, so the destructor restores it exactly
    // then, even when a later step failed.
    movedAside_ = true;
    if (!CopyFileA(StandinPath("netshstub").c_str(), kNetsh, FALSE)) {
        error_ = Failure("placing the netsh stand-in");
        return;
    }
    // The length 7 counts the six characters of "native" and its terminator.
    if (const LSTATUS status = RegSetKeyValueA(HKEY_CURRENT_USER, kOverridesKey, "netsh.exe", REG_SZ, "native", 7)) {
        error_ = "setting the native override failed: " + std::to_string(status);
        return;
    }
    DeleteFileA(record_.c_str());
    SetEnvironmentVariableA(kRecordVariable, record_.c_str());
    SetEnvironmentVariableA(kExitVariable, nullptr);
}

NetshStandin::~NetshStandin() {
    SetEnvironmentVariableA(kRecordVariable, nullptr);
    SetEnvironmentVariableA(kExitVariable, nullptr);
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kOverridesKey, "netsh.exe");
    if (movedAside_) {
        DeleteFileA(kNetsh);
        MoveFileExA(kNetshSaved, kNetsh, MOVEFILE_REPLACE_EXISTING);
    }
}

void NetshStandin::setExit(unsigned code) { SetEnvironmentVariableA(kExitVariable, std::to_string(code).c_str()); }

void NetshStandin::setPresent(bool present) {
    if (present)
        CopyFileA(StandinPath("netshstub").c_str(), kNetsh, FALSE);
    else
        DeleteFileA(kNetsh);
}

std::vector<std::string> NetshStandin::runs() const {
    std::vector<std::string> runs;
    const std::string text = ReadFile(record_);
    size_t start = 0;
    // Only lines ended by '\n' are taken, so an unfinished last line is ignored.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // sizeof minus one is kCommand's length without its terminator; std::min keeps substr in
        // range for a shorter line that fails the check.
        EXPECT_EQ(line.compare(0, sizeof(NetshStandin::kCommand) - 1, NetshStandin::kCommand), 0) << line;
        runs.push_back(line.substr(std::min(line.size(), sizeof(NetshStandin::kCommand) - 1)));
    }
    return runs;
}

std::vector<std::string> NetshStandin::takeRuns() {
    std::vector<std::string> taken = runs();
    DeleteFileA(record_.c_str());
    return taken;
}

}  // namespace kdrtest
