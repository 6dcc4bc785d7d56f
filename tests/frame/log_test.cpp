/*
 * Checks the install log written through Log, Log_Begin, Log_End and CaFrame. Each line is parsed
 * into banner, time and message. The tests cover nesting, the per-line size limit, the temp
 * directory pinned in a volatile registry value, the fallback file in the current directory, and
 * two processes appending at once. Each test runs inside a LogSandbox and reads the log back
 * through it. The pinned value under kInstRTPathsKey is shared by every process of the user, and
 * the logwriter program is started as a separate writer process.
 */
#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/paths.h"
#include "harness/process.h"
#include "util/handles.h"
#include "util/log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace kdrtest;

namespace {

std::string PinnedTemp() {
    char value[1024] = {};
    DWORD size = sizeof(value) - 1;
    if (RegGetValueA(HKEY_CURRENT_USER, kInstRTPathsKey, "TEMP", RRF_RT_REG_SZ, nullptr, value, &size) != 0)
        return "<none>";
    return value;
}

// Stores a log directory the way the library pins it: in a volatile key.
void PinTemp(const std::string& value) {
    HKEY key;
    // The key is created with REG_OPTION_VOLATILE, so a test that pins a value sees the same kind
    // of key the first real call would have made.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kInstRTPathsKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    ASSERT_EQ(RegSetValueExA(key, "TEMP", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size())),
              0);
    RegCloseKey(key);
}

}  // namespace

// The outer CaFrame opens the log and writes the Begin and CA exec lines, and leaving its scope
// writes the End line. The Log after that, with no log open, and the unmatched Log_End add
// nothing, which is why exactly six lines remain.
TEST(InstallLog, LineLayoutAndNesting) {
    LogSandbox sandbox;
    {
        CaFrame outer("OVOuter");
        Log("value %d and %s", 42, "text");
        Log_Begin("Nested-banner");
        Log("inner");
        Log_End();
        Log("after inner");
    }
    Log("no log open: dropped");
    Log_End();  // unmatched: nothing

    const std::string raw = sandbox.rawLog();
    const auto lines = ParseLog(raw);
    ASSERT_EQ(lines.size(), 6u) << raw;
    EXPECT_EQ(Messages(lines), (std::vector<std::string>{
                                   "---------- Begin Logging ----------", "--- CA exec: OVOuter",
                                   "value 42 and text", "inner", "after inner",
                                   "---------- End Logging----------"}));
    // The nested frame only replaces the banner.
    EXPECT_EQ(lines[0].banner, "Olvane Fleetward-build-20504374");
    // lines[4] ("after inner") still carries the nested banner, so the Log_End after Log_Begin
    // neither restores the outer banner nor closes the log.
    EXPECT_EQ(lines[3].banner, "Nested-banner");
    EXPECT_EQ(lines[4].banner, "Nested-banner");
    // The time field is two-digit date and time parts plus a trailing space: 8 + 1 + 8 + 1 = 18
    // characters, the same 18 the size test subtracts.
    const std::regex time(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d )");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line.time, time)) << line.time;
    // Text mode: every line ends in CR LF, and nothing else is in the file.
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
    // The first LF in the file sits directly after the first CR, so the first line ends in CR LF
    // rather than a bare LF.
    EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1);
}

// The whole line (banner, ": ", time and message) may be at most 2047 bytes. With a prefix of P
// bytes, a message of 2047 - P bytes is kept, while one of 2048 - P is dropped along with the
// 5000-byte one. That leaves Begin, fits, last and End. For a 30-byte banner P is 50, so the kept
// message has 1997 bytes.
TEST(InstallLog, LineOfMoreThan2047BytesIsDroppedWhole) {
    LogSandbox sandbox;
    Log_Begin(kBuildBanner);
    // Prefix: banner, ": " and the 18-character time.
    const size_t prefix = std::string(kBuildBanner).size() + 2 + 18;
    const std::string fits(2047 - prefix, 'a');
    const std::string oneOver(2048 - prefix, 'b');
    Log("%s", fits.c_str());
    Log("%s", oneOver.c_str());
    Log("%s", std::string(5000, 'c').c_str());
    Log("last");
    Log_End();

    const auto messages = sandbox.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], fits);
    EXPECT_EQ(messages[2], "last");
}

// With nothing pinned, the first Util_GetTempPath returns the sandbox directory with a trailing
// backslash and pins that same string for other processes.
TEST(InstallLog, FirstCallPinsDirectoryAndOtherProcessesFollowIt) {
    LogSandbox sandbox;
    ASSERT_EQ(PinnedTemp(), "<none>");
    char path[2048];
    const DWORD length = Util_GetTempPath(sizeof(path), path);
    EXPECT_EQ(std::string(path, length), sandbox.dir() + "\\");
    EXPECT_EQ(PinnedTemp(), sandbox.dir() + "\\");

    // The key is volatile: it cannot get a non-volatile child.
    HKEY child;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kInstRTPathsKey) + "\\child").c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);

    // Another process with another TEMP logs into the pinned directory.
    const std::string other = FreshTestDir("-other");
    // The writer's single line, numbered from 0, lands in the sandbox log between the Begin and
    // End lines, even though the writer was given its own TMP and TEMP.
    const ProcessResult run = RunProgram(StandinPath("logwriter"), {"child-line", "1"},
                                         {{"TMP", other}, {"TEMP", other}});
    ASSERT_EQ(run.exitCode, 0u);
    const auto messages = sandbox.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "child-line 0");
    EXPECT_EQ(ReadFile(other + "\\ovinst.log"), "");
}

// The pinned value is the sandbox path in upper case, yet the returned path keeps the sandbox's
// own spelling. So a stored path that differs only in case still counts as the same directory.
TEST(InstallLog, StoredTempDifferingOnlyInCaseKeepsOwnSpelling) {
    LogSandbox sandbox;
    std::string upper = sandbox.dir() + "\\";
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    PinTemp(upper);
    char path[2048];
    const DWORD length = Util_GetTempPath(sizeof(path), path);
    EXPECT_EQ(std::string(path, length), sandbox.dir() + "\\");
}

// The pinned directory does not exist, so opening ovinst.log there fails. The frame then logs to
// ovinstutil.log in the current directory, first writing a line that names the intended file and
// the error code.
TEST(InstallLog, UnopenableLogFallsBackToCurrentDirectory) {
    LogSandbox sandbox;
    const std::string missing = sandbox.dir() + "\\no-such-dir\\";
    PinTemp(missing);
    const std::string cwd = FreshTestDir("-cwd");
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof(old), old);
    // The current directory is changed only around the frame and restored at once, so later tests
    // and the sandbox paths are unaffected.
    SetCurrentDirectoryA(cwd.c_str());
    {
        CaFrame frame("OVFallback");
    }
    SetCurrentDirectoryA(old);

    const auto messages = Messages(ParseLog(ReadFile(cwd + "\\ovinstutil.log")));
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Unable to log to intended file " + missing + "ovinst.log, error 3");
    EXPECT_EQ(messages[1], "---------- Begin Logging ----------");
    EXPECT_EQ(messages[2], "--- CA exec: OVFallback");
}

// Both writers open the log, say they are ready and wait for one start
// signal, so that their lines are written at the same time.
TEST(InstallLog, TwoProcessesAppendingAtOnceKeepEveryLineWhole) {
    LogSandbox sandbox;
    constexpr int kLines = 3000;
    const std::string startName = "kdrtest.logwriters." + std::to_string(GetCurrentProcessId());
    // Manual-reset events (TRUE) stay signalled, so one SetEvent releases both writers even if one
    // reaches its wait late. The process id in the names keeps separate test runs apart.
    const UniqueHandle start(CreateEventA(nullptr, TRUE, FALSE, startName.c_str()));
    ASSERT_TRUE(start);
    std::vector<UniqueHandle> ready;
    std::vector<RunningProgram> writers;
    for (const char* tag : {"writer-A", "writer-B"}) {
        ready.emplace_back(CreateEventA(nullptr, TRUE, FALSE, (startName + "." + tag).c_str()));
        ASSERT_TRUE(ready.back());
        writers.push_back(StartProgram(StandinPath("logwriter"), {tag, std::to_string(kLines), startName}));
    }
    const HANDLE both[] = {ready[0].get(), ready[1].get()};
    // Waits up to 60 seconds for both ready events before releasing the writers, so both are
    // logging during the same span.
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 60000), WAIT_OBJECT_0);
    SetEvent(start.get());
    for (auto& writer : writers) ASSERT_EQ(writer.wait(), 0u);

    // next holds the counter expected from each writer, starting at 0. A line that fails the regex
    // was torn or merged with another, and a counter out of order means a line was lost or
    // reordered. Two Begin lines show each process opened the log once.
    std::map<std::string, int> next{{"writer-A", 0}, {"writer-B", 0}};
    const std::regex shape(R"((writer-[AB]) (\d+))");
    int begins = 0;
    for (const auto& line : sandbox.lines()) {
        ASSERT_EQ(line.banner, kBuildBanner);
        std::smatch m;
        if (line.message == "---------- Begin Logging ----------") {
            ++begins;
            continue;
        }
        if (line.message == "---------- End Logging----------") continue;
        ASSERT_TRUE(std::regex_match(line.message, m, shape)) << "torn line: " << line.message;
        EXPECT_EQ(std::stoi(m[2]), next[m[1]]++);
    }
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(next["writer-A"], kLines);
    EXPECT_EQ(next["writer-B"], kLines);
}
