/*
 * Starts the recordargs program through Util_LaunchProcess and RunInstallerProgram. It then checks
 * the arguments it recorded in the file named by KDR_RECORD_FILE and the exit codes it returned
 * from KDR_EXIT_CODE; ScopedEnv sets both variables and the child inherits them. Each test opens a
 * LogSandbox and a CaFrame before launching. The installer-program tests add a PackageSession
 * whose Error table holds the message templates, plus a MessageBoxAnswerer whose boxes() lists the
 * boxes raised. Results, logged lines and boxes are checked only after the launch returns.
 */
#include "util/process.h"

#include "frame/frame.h"
#include "frame/installer_program.h"

#include "harness/log_sandbox.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"

#include <gtest/gtest.h>
#include <msiquery.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kdrtest;

namespace {

// Sets an environment variable of this process for the life of the object;
// launched programs inherit it.
class ScopedEnv {
public:
    // Only the name pointer is kept, so it must outlive the object, as the string literals used
    // here do. The destructor deletes the variable rather than restoring an earlier value.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        SetEnvironmentVariableA(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableA(name_, nullptr); }

private:
    const char* name_;
};

// The arguments recordargs.exe received ("<length>:<bytes>" lines after "argc=<n>").
std::vector<std::string> RecordedArgs(const std::string& recordFile) {
    const std::string raw = ReadFile(recordFile);
    std::vector<std::string> args;
    size_t pos = raw.find('\n');
    if (raw.compare(0, 5, "argc=") != 0 || pos == std::string::npos) return {"<no record>"};
    ++pos;
    while (pos < raw.size()) {
        const size_t colon = raw.find(':', pos);
        const size_t length = std::stoul(raw.substr(pos, colon - pos));
        args.push_back(raw.substr(colon + 1, length));
        // For example, "5:plain\n" at pos: the colon is at pos+1, five bytes are taken, and the
        // extra +1 skips the newline.
        pos = colon + 1 + length + 1;
    }
    return args;
}

bool WaitForFile(const std::string& path) {
    // 200 polls 50 ms apart wait about ten seconds before giving up.
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// recordargs.exe copied to `dir` under `name`.
std::string CopyRecorder(const std::string& dir, const std::string& name) {
    const std::string path = dir + "\\" + name;
    // FALSE lets CopyFileA overwrite an existing copy. EXPECT rather than ASSERT still returns the
    // path, so the calling test goes on and fails later.
    EXPECT_TRUE(CopyFileA(StandinPath("recordargs").c_str(), path.c_str(), FALSE)) << path;
    return path;
}

}  // namespace

TEST(LaunchProcess, QuotesProgramPathWithBlanksAndPassesArgumentsUnchanged) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    const std::string dir = sandbox.dir() + "\\program files";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    const std::string program = CopyRecorder(dir, "record args.exe");
    const std::string record = sandbox.dir() + "\\args.txt";
    ScopedEnv recordEnv("KDR_RECORD_FILE", record);
    ScopedEnv codeEnv("KDR_EXIT_CODE", "3010");

    // The caller quotes its own arguments.
    const std::string arguments = "plain \"with blank\" \"\" tail\\\\";
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "shown");
        // Deleting the record first keeps the hidden run from passing on the shown run's file.
        DeleteFileA(record.c_str());
        DWORD exitCode = 0;
        ASSERT_TRUE(Util_LaunchProcess(program, arguments, true, hide, &exitCode, false));
        EXPECT_EQ(exitCode, 3010u);
        EXPECT_EQ(RecordedArgs(record), (std::vector<std::string>{"plain", "with blank", "", "tail\\\\"}));
    }
    const auto messages = sandbox.messages();
    // The logged command line is the quoted program path, one blank, then the arguments exactly as
    // given.
    EXPECT_TRUE(Contains(messages, "Attempting to launch [\"" + program + "\" " + arguments + "]"));
    EXPECT_TRUE(Contains(messages, "Process returned 3010"));
}

TEST(LaunchProcess, WithoutProgramTheArgumentsAreTheWholeCommandLine) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    const std::string record = sandbox.dir() + "\\args.txt";
    ScopedEnv recordEnv("KDR_RECORD_FILE", record);
    const std::string commandLine = "\"" + StandinPath("recordargs") + "\" one two";
    DWORD exitCode = 99;
    // With an empty program the arguments are the whole command line, logged without any added
    // quotes. The recorder sees only "one" and "two".
    ASSERT_TRUE(Util_LaunchProcess("", commandLine, true, true, &exitCode, false));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(RecordedArgs(record), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(Contains(sandbox.messages(), "Attempting to launch [" + commandLine + "]"));
}

// The command line is sized to what is formatted. A program path of the
// longest length the platform accepts (259 characters) plus a long argument
// list must reach the program whole; sizing the buffer for the arguments
// plus 261 bytes would cut the last two characters and run another command.
TEST(LaunchProcess, LongestProgramPathKeepsEveryArgument) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    std::string dir = sandbox.dir();
    const std::string programName = "r.exe";
    // Nest directories until directory, backslash and name make 259 characters.
    size_t remaining = MAX_PATH - 1 - dir.size() - 1 - programName.size();
    while (remaining > 0) {
        // Components take up to 40 characters but leave at least 2 for a final one. For example,
        // 45 remaining gives a 40-character component and leaves 4; then one of 3 leaves 0.
        const size_t length = remaining - 1 <= 40 ? remaining - 1 : std::min<size_t>(40, remaining - 3);
        dir += "\\" + std::string(length, 'd');
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir.size() << " " << GetLastError();
        remaining -= length + 1;
    }
    const std::string program = CopyRecorder(dir, programName);
    ASSERT_EQ(program.size(), static_cast<size_t>(MAX_PATH - 1));

    const std::string record = sandbox.dir() + "\\args.txt";
    ScopedEnv recordEnv("KDR_RECORD_FILE", record);
    const std::string longArgument(200, 'a');
    DWORD exitCode = 99;
    // The arguments are 6 + 200 + 14 = 220 characters. The formatted line is 1 + 259 + 1 + 1 + 220
    // = 482 characters.
    ASSERT_TRUE(Util_LaunchProcess(program, "first " + longArgument + " last-argument", true, false, &exitCode,
                                   false));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(RecordedArgs(record), (std::vector<std::string>{"first", longArgument, "last-argument"}));
}

TEST(LaunchProcess, QuietHidesOnlyTheCommandLine) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    ScopedEnv codeEnv("KDR_EXIT_CODE", "7");
    DWORD exitCode = 0;
    // The last argument true leaves out the "Attempting to launch" line, which would carry the
    // arguments. The exit code is still logged.
    ASSERT_TRUE(Util_LaunchProcess(StandinPath("recordargs"), "secret-password", true, false, &exitCode, true));
    EXPECT_EQ(exitCode, 7u);
    const auto messages = sandbox.messages();
    EXPECT_TRUE(Contains(messages, "Process returned 7"));
    for (const std::string& line : messages) EXPECT_EQ(line.find("secret-password"), std::string::npos) << line;
    for (const std::string& line : messages) EXPECT_EQ(line.find("Attempting to launch"), std::string::npos) << line;
}

TEST(LaunchProcess, AsyncLaunchLeavesExitCodeUntouched) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    const std::string record = sandbox.dir() + "\\args.txt";
    ScopedEnv recordEnv("KDR_RECORD_FILE", record);
    ScopedEnv codeEnv("KDR_EXIT_CODE", "5");
    DWORD exitCode = 1234;
    // With the first flag false the call returns without waiting, leaves exitCode unchanged and
    // logs that no exit code exists. The record appearing afterwards proves the child did start.
    ASSERT_TRUE(Util_LaunchProcess(StandinPath("recordargs"), "async", false, true, &exitCode, false));
    EXPECT_EQ(exitCode, 1234u);
    ASSERT_TRUE(WaitForFile(record));
    const auto messages = sandbox.messages();
    EXPECT_TRUE(Contains(messages, "No exit code returned from async process"));
    for (const std::string& line : messages) EXPECT_EQ(line.find("Process returned"), std::string::npos) << line;
}

TEST(LaunchProcess, RefusesWhatCannotBeStarted) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    const std::string missing = sandbox.dir() + "\\no such program.exe";
    DWORD exitCode = 1234;
    // A given program path is checked for existence first. This call fails, logs "doesn't exist"
    // and never logs a launch attempt.
    EXPECT_FALSE(Util_LaunchProcess(missing, "x", true, false, &exitCode, false));
    // Without a program path nothing is checked before CreateProcess.
    EXPECT_FALSE(Util_LaunchProcess("", "\"" + missing + "\" x", true, false, &exitCode, false));
    // Neither failure writes to exitCode.
    EXPECT_EQ(exitCode, 1234u);

    const auto messages = sandbox.messages();
    EXPECT_TRUE(Contains(messages, "File \"" + missing + "\" doesn't exist"));
    EXPECT_TRUE(Contains(messages, "Attempting to launch [\"" + missing + "\" x]"));
    EXPECT_TRUE(Contains(messages, "Create Process failed: 2"));
    // The missing program was refused before its command line was logged.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Attempting to launch", 0) == 0; }),
              1);
}

// ---------------------------------------------------------------------------
// Installer programs

namespace {

// Error-table keys that the package below fills with message templates.
constexpr int kCannotRun = 25009;
constexpr int kFailed = 25008;

// Each template holds one placeholder: %s for the program path or %u for the exit code.
PackageContent InstallerProgramPackage() {
    PackageContent content;
    content.errors[kCannotRun] = "Could not run %s.";
    content.errors[kFailed] = "The redistributable failed with code %u.";
    return content;
}

}  // namespace

TEST(RunInstallerProgram, RebootCodesSucceedWithRebootAtEndOtherCodesFail) {
    struct Case {
        const char* exitCode;
        UINT result;
        bool reboot;
        const char* logLine;  // expected line, or nullptr
    };
    const Case cases[] = {
        {"0", 0, false, nullptr},
        {"3010", 0, true, "The installer reported that a reboot is required."},
        {"1641", 0, true, "WARNING: The installer asked for an immediate system reboot."},
        {"1603", 1603, false, nullptr},
        {"4294967295", 1603, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        // A fresh session per case keeps one case's reboot request from reaching the next.
        PackageSession session(InstallerProgramPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        // UILevel 5 is the only level at which FailureShowsBoxOnlyWithFullUI sees a box.
        session.setProperty("UILevel", "5");
        MessageBoxAnswerer boxes;
        ScopedEnv codeEnv("KDR_EXIT_CODE", c.exitCode);
        UINT result;
        {
            CaFrame frame(nullptr);
            result = RunInstallerProgram(session.handle(), StandinPath("recordargs"), "/quiet", kCannotRun, kFailed,
                                         true, true, false);
        }
        EXPECT_EQ(result, c.result);
        // Only the reboot codes, whose log lines are listed above, leave MSIRUNMODE_REBOOTATEND
        // set.
        EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), c.reboot ? TRUE : FALSE);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(Contains(session.logMessages(), c.logLine));
        }
        if (c.result == 0) {
            EXPECT_TRUE(boxes.boxes().empty());
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            // The exit code is put into kFailed's template as an unsigned decimal, so 4294967295
            // appears as it is.
            EXPECT_EQ(boxes.boxes()[0].text, std::string("The redistributable failed with code ") + c.exitCode + ".");
            EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
        }
    }
}

TEST(RunInstallerProgram, FailureShowsBoxOnlyWithFullUI) {
    PackageSession session(InstallerProgramPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    MessageBoxAnswerer boxes;
    CaFrame frame(nullptr);
    const std::string missing = session.log().dir() + "\\setup.exe";
    ScopedEnv codeEnv("KDR_EXIT_CODE", "5");
    // At UILevel "", 2, 3 and 4, neither a missing program nor a failing exit code raises a box;
    // both still return 1603.
    for (const char* level : {"", "2", "3", "4"}) {
        session.setProperty("UILevel", level);
        EXPECT_EQ(RunInstallerProgram(session.handle(), missing, "", kCannotRun, kFailed, true, false, false), 1603u);
        EXPECT_EQ(RunInstallerProgram(session.handle(), StandinPath("recordargs"), "", kCannotRun, kFailed, true,
                                      false, false),
                  1603u);
    }
    EXPECT_TRUE(boxes.boxes().empty());

    session.setProperty("UILevel", "5");
    // This call alone adds the single box: kCannotRun's text with the path, plus an "Unable to
    // run" log line and no reboot request.
    EXPECT_EQ(RunInstallerProgram(session.handle(), missing, "", kCannotRun, kFailed, true, false, false), 1603u);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Could not run " + missing + ".");
    EXPECT_TRUE(Contains(session.logMessages(), "Unable to run '" + missing + "'."));
    EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), FALSE);
}

TEST(RunInstallerProgram, AsyncLaunchSucceedsWhateverTheProgramReturns) {
    PackageSession session(InstallerProgramPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes;
    CaFrame frame(nullptr);
    ScopedEnv codeEnv("KDR_EXIT_CODE", "1603");
    // With the first flag false, the exit code 1603 is never awaited. The call returns 0 and
    // raises no box.
    EXPECT_EQ(RunInstallerProgram(session.handle(), StandinPath("recordargs"), "", kCannotRun, kFailed, false, true,
                                  false),
              0u);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The Error-table text comes from the package: it is a template with one
// placeholder, never a printf format of its own. Further conversions stay as
// written instead of reading arguments that were never passed.
TEST(RunInstallerProgram, ErrorTextIsNotUsedAsAFormat) {
    PackageContent content;
    content.errors[kCannotRun] = "100%% sure: %-3s|%s|%n|%d";
    content.errors[kFailed] = "code %08X (%s) %u %";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes;
    CaFrame frame(nullptr);
    // An empty program path cannot be run, so kCannotRun's template is filled with "".
    EXPECT_EQ(RunInstallerProgram(session.handle(), "", "", kCannotRun, kFailed, true, false, false), 1603u);
    ScopedEnv codeEnv("KDR_EXIT_CODE", "3011");
    EXPECT_EQ(RunInstallerProgram(session.handle(), StandinPath("recordargs"), "", kCannotRun, kFailed, true, false,
                                  false),
              1603u);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    // "%%" becomes "%" and "%-3s" pads "" to three blanks. Every later conversion is copied as
    // written.
    EXPECT_EQ(boxes.boxes()[0].text, "100% sure:    |%s|%n|%d");
    // 3011 in "%08X" is 0xBC3 padded to eight digits. The later conversions, and the lone "%" at
    // the end, stay literal.
    EXPECT_EQ(boxes.boxes()[1].text, "code 00000BC3 (%s) %u %");
}
