// kdrrun.exe run on the built DLL: what it prints and returns for exports
// that set properties, post Error-table messages and write the install log,
// and that a hidden property's value never reaches its output.
#include "harness/log_sandbox.h"
#include "harness/paths.h"
#include "harness/process.h"
#include "util/handles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace kdrtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct RunOutput {
    DWORD exitCode = 0xDEADBEEF;
    std::string text;
    // The lines of each printed section ("properties set", "messages", "log"),
    // without their two-blank indent.
    std::vector<std::string> section(const std::string& name) const {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (line.rfind("  ", 0) == 0) {
                if (inside) lines.push_back(line.substr(2));
            } else {
                inside = line.rfind(name + ":", 0) == 0;
            }
        }
        return lines;
    }
};

// Runs kdrrun with `args` on the built DLL and export `action`, its standard
// output going to a file that is read back.
RunOutput RunRunner(const std::vector<std::string>& args, const std::string& action) {
    static int runs = 0;
    const std::string outputPath = FreshTestDir("-out" + std::to_string(++runs)) + "\\stdout.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    RunOutput output;
    {
        UniqueHandle file(CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            ADD_FAILURE() << "cannot create " << outputPath << ": error " << GetLastError();
            return output;
        }
        std::vector<std::string> all = args;
        all.push_back(DllPath());
        all.push_back(action);
        std::string line = BuildCommandLine(ToWindowsPath(KDR_RUNNER_EXE), all);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = file.get();
        startup.hStdError = file.get();
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "cannot start " << line << ": error " << GetLastError();
            return output;
        }
        UniqueHandle process(info.hProcess);
        UniqueHandle thread(info.hThread);
        if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 1);
            return output;
        }
        GetExitCodeProcess(process.get(), &output.exitCode);
    }
    // Printed in text mode: lines end in CR LF.
    for (char c : ReadFile(outputPath))
        if (c != '\r') output.text += c;
    return output;
}

std::vector<std::string> AsPrinted(const std::vector<LogLine>& lines) {
    std::vector<std::string> texts;
    for (const LogLine& line : lines) texts.push_back(line.banner + ": " + line.time + line.message);
    return texts;
}

TEST(Runner, PrintsThePropertiesAnExportChangedOrAdded) {
    struct Case {
        const char* action;
        std::vector<std::string> args;
        std::vector<std::string> expected;  // the "properties set" lines
    };
    LogSandbox sandbox;
    const std::string logDir = sandbox.dir() + "\\";
    const std::vector<Case> cases = {
        // Changed from the package's value.
        {"OVSetDownloadAfterInstallInfo", {"--prop", "DOWNLOAD_AFTER_INSTALL=yes"}, {"DOWNLOAD_AFTER_INSTALL=false"}},
        // Left alone: nothing to print.
        {"OVSetDownloadAfterInstallInfo", {"--prop", "DOWNLOAD_AFTER_INSTALL=True"}, {}},
        // Not in the package before: added.
        {"OVSetDownloadAfterInstallInfo", {}, {"DOWNLOAD_AFTER_INSTALL=false"}},
        {"OVSyncTempFolder", {"--prop", "TempFolder=" + logDir}, {"TEMP_DIR=" + logDir}},
        {"OVModifyReinstallMode", {"--prop", "REINSTALLMODE=omus"}, {"REINSTALLMODE=emus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + (c.args.empty() ? "" : c.args.back()));
        const RunOutput output = RunRunner(c.args, c.action);
        EXPECT_EQ(output.exitCode, 0u) << output.text;
        EXPECT_THAT(output.text, HasSubstr("result: 0\n"));
        EXPECT_THAT(output.section("properties set"), ElementsAreArray(c.expected)) << output.text;
        EXPECT_THAT(output.section("messages"), IsEmpty()) << output.text;
    }
}

TEST(Runner, FailingExportReturnsItsResultAndShowsItsErrorMessageAndLogLines) {
    LogSandbox sandbox;
    // One run before, so the log already has lines the second run must not print.
    RunRunner({}, "OVSetDownloadAfterInstallInfo");
    const size_t earlier = sandbox.lines().size();
    ASSERT_GT(earlier, 0u);

    // Options from a file and from the command line together.
    const std::string optionsFile = FreshTestDir("-options") + "\\options.txt";
    WriteFile(optionsFile,
              "# Error texts of the package\r\n"
              "error 25038=Configuration of [ProductName] not written.\r\n"
              "\r\n"
              "prop ProductName=Runner Test\r\n"
              "binary library=" + DllPath() + "\r\n");
    const RunOutput output = RunRunner({"--file", optionsFile, "--ui", "none"}, "OVUpdateVarrowConfigFile");

    EXPECT_EQ(output.exitCode, 1603u) << output.text;
    EXPECT_THAT(output.text, HasSubstr("result: 1603\n"));
    EXPECT_THAT(output.section("messages"), ElementsAre("error 0x01000030: Configuration of Runner Test not written."));
    EXPECT_THAT(output.section("properties set"), IsEmpty());

    const std::vector<LogLine> all = sandbox.lines();
    const std::vector<std::string> added = AsPrinted({all.begin() + static_cast<long>(earlier), all.end()});
    ASSERT_THAT(added, Contains(HasSubstr("Posting error message 25038")));
    EXPECT_THAT(output.section("log"), ElementsAreArray(added)) << output.text;
}

TEST(Runner, SecretValueNeverAppearsInItsOutput) {
    LogSandbox sandbox;
    const std::string canary = "Canary-7f3a91";
    // The export logs the property's value and paths built from it.
    const RunOutput failing =
        RunRunner({"--secret", "TEMP_DIR=C:\\" + canary, "--error", "25038=Not written."}, "OVUpdateVarrowConfigFile");
    EXPECT_EQ(failing.exitCode, 1603u) << failing.text;
    EXPECT_THAT(failing.text, Not(HasSubstr(canary)));
    EXPECT_THAT(failing.section("log"), Contains(HasSubstr("File: ***\\ofw\\configvalues.txt doesn't exist"))) << failing.text;

    // A hidden property the export changes is printed by name only.
    const RunOutput changed =
        RunRunner({"--secret", "DOWNLOAD_AFTER_INSTALL=" + canary}, "OVSetDownloadAfterInstallInfo");
    EXPECT_EQ(changed.exitCode, 0u) << changed.text;
    EXPECT_THAT(changed.text, Not(HasSubstr(canary)));
    EXPECT_THAT(changed.section("properties set"), ElementsAre("DOWNLOAD_AFTER_INSTALL=***"));
}

TEST(Runner, BadInvocationsFailBeforeRunningAnything) {
    LogSandbox sandbox;
    struct Case {
        std::vector<std::string> args;
        const char* action;
        DWORD exitCode;
        const char* says;
    } cases[] = {
        {{}, "NoSuchExport", 3, "has no export NoSuchExport"},
        {{"--prop", "NOVALUE"}, "OVSyncTempFolder", 2, "prop needs NAME=VALUE"},
        {{"--ui", "loud"}, "OVSyncTempFolder", 2, "ui must be"},
        {{"--file", "C:\\no\\such\\file.txt"}, "OVSyncTempFolder", 2, "cannot read"},
        {{"--binary", "tool=C:\\no\\such\\tool.exe"}, "OVSyncTempFolder", 3, "adding binary tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const RunOutput output = RunRunner(c.args, c.action);
        EXPECT_EQ(output.exitCode, c.exitCode) << output.text;
        EXPECT_THAT(output.text, HasSubstr(c.says));
        EXPECT_THAT(output.text, Not(HasSubstr("result:")));
    }
    EXPECT_THAT(sandbox.lines(), IsEmpty());
}

}  // namespace
}  // namespace kdrtest
