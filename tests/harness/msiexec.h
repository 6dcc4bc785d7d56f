// Installing and removing a package with the real msiexec from inside a test:
// the test process starts msiexec.exe (so the full 32-bit exit code is seen),
// asks for a verbose log and reads from it what every action returned.
//
//   kdrtest::MsiexecRun run = kdrtest::InstallPackage(package, {"OVFW_DIR=" + dir + "\\"}, logPath);
//   EXPECT_EQ(run.exitCode, 3010u) << run.log;
//   EXPECT_EQ(run.returnValue("OVCheckReboot"), 1);
//
// msiexec inherits the test's environment, so a LogSandbox of the test also
// catches the install log the custom actions write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kdrtest {

// One "Action ended <time>: <action>. Return value <n>." line of a verbose log.
// The installer's value, not the custom action's own code: 1 success, 2 user
// exit, 3 failure (some installers write 0 for a failure), -1 not run.
struct ActionResult {
    std::string action;
    int value = 0;
};

std::vector<ActionResult> ParseActionResults(const std::string& verboseLog);

struct MsiexecRun {
    std::string commandLine;
    DWORD exitCode = 0xDEADBEEF;  // 0xDEADBEEF: msiexec did not start or did not end in time
    std::string log;              // the verbose log, as text
    std::vector<ActionResult> actions;

    // The value of the action's last "Action ended" line; -1 if it has none.
    int returnValue(const std::string& action) const;
    bool ran(const std::string& action) const { return returnValue(action) != -1; }
};

// msiexec.exe <operation> "<package>" /qn /norestart /l*v "<logPath>" NAME=VALUE...
// `properties` are "NAME=VALUE" texts; a value with blanks or an empty one is quoted.
MsiexecRun RunMsiexec(const std::string& operation, const std::string& package,
                      const std::vector<std::string>& properties, const std::string& logPath,
                      DWORD timeoutMs = 180000);
MsiexecRun InstallPackage(const std::string& package, const std::vector<std::string>& properties,
                          const std::string& logPath);
MsiexecRun UninstallPackage(const std::string& package, const std::vector<std::string>& properties,
                            const std::string& logPath);

}  // namespace kdrtest
