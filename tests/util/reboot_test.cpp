/*
 * Tests the reboot-pending check and the product process helpers, each against its own LogSandbox.
 * Every reboot case sets or clears NEED_REBOOT in both registry views and may drop a marker file
 * in the sandbox directory. It then calls Util_IsRebootPending under a CaFrame and checks both the
 * answer and the log lines written on the way. The process tests start two Lingerer programs with
 * the same executable name in different directories. Listing by name finds both, while directory
 * lookup and termination reach only the one under the given directory.
 */
#include "util/reboot.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "harness/log_sandbox.h"
#include "harness/paths.h"
#include "harness/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;

namespace {

// Sets (or removes, with no value) NEED_REBOOT in the given view.
void SetNeedReboot(std::optional<DWORD> value, REGSAM view) {
    // The product key is created if absent; the view flag picks the 32- or 64-bit registry, and a
    // failed create ends only this helper, not the test.
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                              nullptr),
              0);
    // A set value is stored as a four-byte REG_DWORD taken straight from the optional's contents.
    if (value) {
        RegSetValueExA(key, kNeedRebootValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
    } else {
        // The delete result is ignored, so clearing a value that was never there is harmless and
        // the helper can be used for cleanup.
        RegDeleteValueA(key, kNeedRebootValue);
    }
    RegCloseKey(key);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(RebootPending, RegistryValueDecidesAndMarkerFileIsTheFallback) {
    struct Case {
        const char* name;
        std::optional<DWORD> value32;  // NEED_REBOOT in the 32-bit view
        std::optional<DWORD> value64;  // and in the 64-bit view (never read)
        bool marker;
        bool pending;
    };
    // From these cases, a 32-bit value of 1 means pending and any other present value means not
    // pending, even with a marker. Only when the value is absent does the marker file decide.
    const Case cases[] = {
        {"value 1", 1, std::nullopt, false, true},
        {"value 1 and marker", 1, std::nullopt, true, true},
        {"value 0 wins over marker", 0, std::nullopt, true, false},
        {"value 2 is no request", 2, std::nullopt, false, false},
        {"no value, marker", std::nullopt, std::nullopt, true, true},
        {"no value, no marker", std::nullopt, std::nullopt, false, false},
        {"64-bit view is not read", std::nullopt, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox per case gives each one its own directory for the marker file and its
        // own empty log.
        LogSandbox sandbox;
        SetNeedReboot(c.value32, KEY_WOW64_32KEY);
        // Both views are written every case, so the 64-bit-only case really leaves the 32-bit
        // value absent.
        SetNeedReboot(c.value64, KEY_WOW64_64KEY);
        const std::string marker = sandbox.dir() + "\\ovreboot.tmp";
        if (c.marker) WriteFile(marker, "");
        bool pending;
        {
            // The frame exists only around the call, and the result is kept in a variable declared
            // outside the block.
            CaFrame frame(nullptr);
            pending = Util_IsRebootPending();
        }
        EXPECT_EQ(pending, c.pending);

        const auto messages = sandbox.messages();
        EXPECT_TRUE(Contains(messages, "Checking for reboot value in the registry first..."));
        // Any present 32-bit value, including 0 and 2, settles the answer, so the temp-file check
        // must not run.
        if (c.value32) {
            EXPECT_TRUE(Contains(messages, "registry entry exists"));
            EXPECT_FALSE(Contains(messages, "Checking for reboot temp file..."));
        } else {
            EXPECT_TRUE(Contains(messages, "Failed to retrieve data from registry key: "
                                           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Olvane, Inc.\\Olvane Fleetward\\NEED_REBOOT"));
            EXPECT_TRUE(Contains(messages, "Checking for reboot temp file..."));
            // The pinned directory already ends in a backslash: two of them.
            EXPECT_TRUE(Contains(messages, std::string(c.marker ? "Found" : "Did not find file/directory:") + " \"" +
                                               sandbox.dir() + "\\\\ovreboot.tmp\""));
        }
        // Both values are removed before the next case, because the registry outlives the sandbox.
        SetNeedReboot(std::nullopt, KEY_WOW64_32KEY);
        SetNeedReboot(std::nullopt, KEY_WOW64_64KEY);
    }
}

TEST(ProductProcesses, FoundByNameAndOnlyFromTheirDirectory) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    Lingerer product(sandbox.dir() + "\\product", "kdrlinger.exe");
    Lingerer elsewhere(sandbox.dir() + "\\elsewhere", "kdrlinger.exe");

    // The name is given in a different case from the executable, yet both programs are listed, so
    // name matching ignores case.
    const std::vector<ProcessEntry> list = Util_GetProcessList("KDRLINGER.exe");
    std::vector<DWORD> pids;
    for (const ProcessEntry& entry : list) pids.push_back(entry.pid);
    // The pids are sorted on both sides because the order of the process list is not part of the
    // contract.
    std::sort(pids.begin(), pids.end());
    std::vector<DWORD> expected{product.pid(), elsewhere.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
    EXPECT_TRUE(Contains(sandbox.messages(),
                         "executable: kdrlinger.exe; pid: " + std::to_string(product.pid()) + "."));

    std::string upper = sandbox.dir() + "\\PRODUCT\\";
    // Upper-casing the whole directory, trailing backslash included, shows that the directory
    // comparison also ignores case.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(Util_FindProcessInDirectory(list, upper), product.pid());
    EXPECT_EQ(Util_FindProcessInDirectory(list, sandbox.dir() + "\\elsewhere\\"), elsewhere.pid());
    // A directory holding neither program yields 0, which is how "not found" is reported.
    EXPECT_EQ(Util_FindProcessInDirectory(list, sandbox.dir() + "\\other\\"), 0u);
    // An empty directory would be a prefix of every path: it matches nothing.
    EXPECT_EQ(Util_FindProcessInDirectory(list, ""), 0u);
    EXPECT_TRUE(Util_GetProcessList("no-such-program.exe").empty());
}

TEST(ProductProcesses, TerminatesOnlyTheOneUnderTheDirectory) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    Lingerer product(sandbox.dir() + "\\product", "kdrlinger.exe");
    Lingerer elsewhere(sandbox.dir() + "\\elsewhere", "kdrlinger.exe");
    const std::string dir = sandbox.dir() + "\\product\\";

    // True means a matching process under the directory was found and ended; the one under
    // "elsewhere" must keep running.
    EXPECT_TRUE(Util_TerminateProcessByName("kdrlinger.exe", dir));
    EXPECT_EQ(product.program().wait(10000), 0xFFFFFFFFu);
    EXPECT_TRUE(elsewhere.program().running());

    // Nothing left to end under the directory.
    EXPECT_FALSE(Util_TerminateProcessByName("kdrlinger.exe", dir));
    EXPECT_TRUE(elsewhere.program().running());

    const auto messages = sandbox.messages();
    EXPECT_TRUE(Contains(messages, "Util_TerminateProcess() - terminating: kdrlinger.exe under " + dir));
    EXPECT_TRUE(Contains(messages, "executable is kdrlinger.exe, pid is " + std::to_string(product.pid()) + "."));
    EXPECT_TRUE(Contains(messages, "successfully terminate the process."));
    // "no pid found." comes from the second terminate call, which found nothing left under the
    // directory.
    EXPECT_TRUE(Contains(messages, "no pid found."));
}

TEST(ProductProcesses, TerminateRefusesPidZeroAndUnknownProcesses) {
    LogSandbox sandbox;
    CaFrame frame(nullptr);
    // Pid 0 is refused and logged as "pid is 0.".
    EXPECT_FALSE(Util_TerminateProcess(0));
    // Process ids are multiples of four: this one names no process.
    const DWORD pid = 0x7FFFFFF3;
    EXPECT_FALSE(Util_TerminateProcess(pid));

    const auto messages = sandbox.messages();
    EXPECT_TRUE(Contains(messages, "pid is 0."));
    // The line is matched by prefix only (rfind at position 0), since the error code after "rc="
    // can differ.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("failed to get process handle: rc=", 0) == 0;
    }));
}
