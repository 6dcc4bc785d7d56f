// Every export that starts no outside program, called many times in a row in
// one process against one package session: after a warm-up, the process's
// handles and memory may not grow beyond a small margin.
//
// What is measured (Wine 8 answers neither GetProcessHandleCount, which
// reports 0, nor PROCESS_MEMORY_COUNTERS_EX.PrivateUsage, which stays 0; both
// are read and shown where they answer):
//  - kernel handles: the process's entries in the system handle list
//    (NtQuerySystemInformation, SystemHandleInformation), which counts files,
//    registry keys, events, snapshots, service handles alike;
//  - installer handles: the lowest free MSIHANDLE, read by opening and closing
//    one record (the installer hands out the lowest free slot, so a handle
//    left open moves it up);
//  - heap bytes: the bytes of every busy block of every heap of the process
//    (HeapWalk), exact to the byte, C runtime and installer heaps included;
//  - committed private bytes: the committed private pages (VirtualQuery),
//    which also see large blocks and memory allocated outside the heaps.
//
// Exports that start the tool, openssl, sqlcmd or a setup run with inputs
// that make each call fail before anything starts (the program is not where
// the export looks for it); the firewall exports find no running firewall
// service and start no netsh; the server checks fail to start the tool before
// anything reaches a server. OVStartOdbcAdministrator is left out: it starts
// the ODBC administrator whatever its inputs.
#include "cert/ssl_backup.h"
#include "cert/ssl_keys.h"
#include "config/config_actions.h"
#include "db/dsn_actions.h"
#include "db/msde_actions.h"
#include "db/upgrade_check.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "net/cs_server_check.h"
#include "net/firewall.h"
#include "net/host.h"
#include "net/ports.h"
#include "net/proxy.h"
#include "service/service_actions.h"
#include "setup/maintenance.h"
#include "setup/prerequisites.h"
#include "setup/upgrade.h"
#include "setup/window.h"
#include "tool/install_util.h"
#include "tool/tool_actions.h"
#include "util/product.h"
#include "xml/jetty_config.h"
#include "xml/xml_actions.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>
#include <msiquery.h>
#include <psapi.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace kdrtest;

namespace {

// ---------------------------------------------------------------------------
// Measures

struct Usage {
    // Count of this process's entries in the system handle list; KernelHandles leaves it at -1
    // when the list cannot be read, which CheckNoLeak reports as a failure.
    long kernelHandles = 0;
    // The numeric value of a record handle that was created and closed at once; it rises when
    // handles stay open below it.
    unsigned long msiHandleMark = 0;
    // Sum of the data sizes of all busy heap blocks, so a block freed between two measures lowers
    // it again.
    long long heapBytes = 0;
    long long committedPrivate = 0;
    DWORD reportedHandles = 0;      // GetProcessHandleCount (0 under Wine)
    long long reportedPrivate = 0;  // PrivateUsage (0 under Wine)
};

// The system handle list's entry (SystemHandleInformation, class 16).
struct SystemHandleEntry {
    // Field order and sizes must match the entries the system writes, because KernelHandles steps
    // through the buffer in units of sizeof(SystemHandleEntry); only processId is read.
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};

// Asks for the whole system's handle list and counts the entries whose owner is this process;
// loops until the buffer is large enough, and returns -1 on any other failure.
long KernelHandles() {
    // Starts at 1 MiB (1048576 bytes); on a too-small answer it grows to 2 MiB, then 4 MiB, and so
    // on.
    std::vector<BYTE> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &needed);
        // The buffer is doubled rather than sized from `needed`, and the query is repeated until
        // the list fits; the loop only ends by one of the returns.
        if (status == static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) return -1;
        // The list starts with a ULONG entry count, and the entries begin after a pointer-sized
        // header: 8 bytes in a 64-bit process, 4 in a 32-bit one.
        const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
        const auto* entries = reinterpret_cast<const SystemHandleEntry*>(buffer.data() + sizeof(void*));
        long mine = 0;
        // The list holds the handles of every process, so each entry's owner is compared with this
        // process's id.
        for (ULONG i = 0; i < count; ++i)
            if (entries[i].processId == GetCurrentProcessId()) ++mine;
        return mine;
    }
}

// The record is closed before its value is returned, so the handle is no longer valid and only its
// number is used. Because the installer gives out the lowest free slot, a call that leaves handle
// 7 open moves the mark from 7 to 8.
unsigned long LowestFreeMsiHandle() {
    const MSIHANDLE record = MsiCreateRecord(0);
    MsiCloseHandle(record);
    return record;
}

// Adds up the busy blocks of every heap in the process, walking each heap while it is locked.
long long HeapBytes() {
    // The first call only returns the heap count; 16 extra slots leave room for heaps created
    // before the second call, whose result then trims the vector to the real count.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    long long busy = 0;
    for (HANDLE heap : heaps) {
        // The lock keeps other threads from changing the heap during the walk; a heap that cannot
        // be locked is skipped and adds nothing.
        if (!HeapLock(heap)) continue;
        // A zeroed entry (lpData null) makes HeapWalk start at the heap's first block.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        HeapUnlock(heap);
    }
    return busy;
}

// Walks the address space region by region from address zero and sums the regions that are both
// committed and private; the loop ends when VirtualQuery fails past the highest address.
long long CommittedPrivate() {
    long long committed = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* address = nullptr;
    while (VirtualQuery(address, &info, sizeof(info)) == sizeof(info)) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) committed += static_cast<long long>(info.RegionSize);
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        // Stops when the next address wraps around or does not move forward, so the walk cannot
        // loop at the top of the address space.
        if (next <= address) break;
        address = next;
    }
    return committed;
}

// The measures before and after a run both go through this same sequence, so the two results can
// be compared field by field.
Usage Measure() {
    Usage usage;
    usage.kernelHandles = KernelHandles();
    usage.msiHandleMark = LowestFreeMsiHandle();
    usage.heapBytes = HeapBytes();
    usage.committedPrivate = CommittedPrivate();
    // The result is not checked: reportedHandles stays 0 when the call fails or, as under Wine,
    // reports 0, and CheckNoLeak then skips that check.
    GetProcessHandleCount(GetCurrentProcess(), &usage.reportedHandles);
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    // The extended structure is passed through the base pointer type the function takes; cb tells
    // it the larger size so that PrivateUsage is filled in.
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters)))
        usage.reportedPrivate = static_cast<long long>(counters.PrivateUsage);
    return usage;
}

// Growth allowed over a whole run, whatever its number of calls.
constexpr long kHandleMargin = 2;
// The margins do not scale with the number of calls: over 10000 calls, 64 KiB of heap allows only
// about 6.5 bytes per call on average, and over 300 calls about 218.
constexpr unsigned long kMsiHandleMargin = 2;
constexpr long long kHeapMargin = 64 * 1024;
constexpr long long kCommittedMargin = 1024 * 1024;

// Calls that fill caches once (the installer's, the C runtime's, COM's,
// Winsock's) before the first measure.
constexpr int kWarmUpCalls = 50;
// The install log is deleted every so many calls: it is a file, not memory,
// and may not fill the disk.
constexpr int kLogRound = 500;

// ---------------------------------------------------------------------------
// The cases

// Folders of one case under the test's own directory.
struct Folders {
    // CheckNoLeak derives each field from root, and ofw lies inside temp, so the tool folder is
    // inside TEMP_DIR.
    std::string root;     // no trailing backslash
    std::string install;  // OVFW_DIR, with a trailing backslash
    std::string temp;     // TEMP_DIR, with a trailing backslash
    std::string ofw;      // TEMP_DIR\ofw, with a trailing backslash
    std::string data;     // a data directory, with a trailing backslash
};

// One row of the tables below, filled by aggregate initialization in field order; rows that stop
// after beforeEach keep the default platformCall and writesStderr.
struct LeakCase {
    // Used as the failure trace, as the suffix of the case's directory, and as the first column of
    // the report.
    const char* name;
    CustomAction action;
    // Number of measured calls after the warm-up; the warm-up's kWarmUpCalls come in addition.
    int calls;
    // Why fewer calls than the default, or why the inputs stop short.
    const char* note;
    // Fills the package content before the session opens; left empty when the export needs no
    // binaries.
    std::function<void(PackageContent&, const Folders&)> content;
    // Runs once after the session opens and before the warm-up, so anything it allocates is
    // already part of the first measure.
    std::function<void(PackageSession&, const Folders&)> prepare;
    // Run before every call when the call consumes its input.
    std::function<void(PackageSession&, const Folders&)> beforeEach;
    // A platform call the export makes once per call that itself may keep
    // handles (see PlatformHandlesPerCall); none when empty.
    std::function<void()> platformCall = {};
    // The export writes diagnostics to the standard error stream.
    bool writesStderr = false;
};

// Handles one call of `platformCall` leaves behind, measured over 100 calls:
// 0 where the platform keeps none.
double PlatformHandlesPerCall(const std::function<void()>& platformCall) {
    // An empty call gives 0, so the case gets no allowance beyond kHandleMargin.
    if (!platformCall) return 0;
    // One call before the first count, so handles the platform opens only once are not taken as
    // per-call growth.
    platformCall();
    const long before = KernelHandles();
    for (int i = 0; i < 100; ++i) platformCall();
    // For example, 30 handles more after 100 calls gives 0.3 per call, which CheckNoLeak turns
    // into 90 allowed handles over 300 calls.
    return (KernelHandles() - before) / 100.0;
}

// Wine opens a new root handle for every open below HKEY_CLASSES_ROOT that
// names a registry view, and never closes it (the key opened is closed).
void OpenClassesRootKeyIn64BitView() {
    // A key name not expected to exist; what matters is the open in the 64-bit view, and a key
    // that does open is closed again at once.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "kdrLeakNoSuchKey", 0, KEY_READ | KEY_WOW64_64KEY, &key) == 0)
        RegCloseKey(key);
}

// Sends the standard error stream to NUL for its lifetime.
class QuietStderr {
public:
    // When quiet is false nothing changes and saved_ stays -1, so the destructor does nothing.
    explicit QuietStderr(bool quiet) {
        if (!quiet) return;
        // Flushed first so that text written before this point still goes to the real stream and
        // not to NUL.
        std::fflush(stderr);
        // The original descriptor 2 is kept as a duplicate so it can be put back.
        saved_ = _dup(2);
        const int nul = _open("NUL", _O_WRONLY);
        // After _dup2, descriptor 2 holds NUL open on its own, so the descriptor from _open can be
        // closed.
        _dup2(nul, 2);
        _close(nul);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        // Flushed before restoring so that output buffered while quiet goes to NUL and not to the
        // restored stream.
        std::fflush(stderr);
        _dup2(saved_, 2);
        _close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// Calls per export; fewer for the slow ones, each named with its reason.
constexpr int kCalls = 10000;
constexpr int kSlowCalls = 2000;     // a millisecond or more per call
constexpr int kSlowestCalls = 300;   // tens of milliseconds per call

// Sets up the case's folders and session, warms up, measures, runs the calls, measures again,
// prints one report line and checks the growth against the margins.
void CheckNoLeak(const LeakCase& test) {
    // Adds the case name to every failure reported in this function, since all cases of a table
    // run inside one test.
    SCOPED_TRACE(test.name);
    // The name suffix gives each case its own directory, so files from earlier cases do not affect
    // this one.
    const std::string root = FreshTestDir(std::string("-") + test.name);
    // The initializer follows the order of Folders' fields: root, install, temp, ofw, data.
    Folders folders{root, root + "\\install\\", root + "\\temp\\", root + "\\temp\\ofw\\", root + "\\data\\"};
    // temp is created before ofw, which lies inside it; reordering the list would leave ofw
    // uncreated.
    for (const std::string& dir : {folders.install, folders.temp, folders.ofw, folders.data})
        CreateDirectoryA(dir.c_str(), nullptr);

    // Probed before the session opens and before the first measure, so handles the probe itself
    // leaves behind are part of the baseline and not of the growth.
    const double platformHandles = PlatformHandlesPerCall(test.platformCall);
    // Lives to the end of the function, so it covers the warm-up and every measured call; the
    // report goes to stdout and is not affected.
    QuietStderr quiet(test.writesStderr);
    PackageContent content;
    if (test.content) test.content(content, folders);
    PackageSession session(content);
    // A failed assertion returns from this function only, so CheckAll goes on with the next case.
    ASSERT_TRUE(session.ok()) << session.openResult();
    if (test.prepare) test.prepare(session, folders);

    // beforeEach runs inside every call, warm-up and measured alike; clearing the session's
    // messages after each run keeps them from piling up over thousands of calls and showing as
    // heap growth.
    const auto call = [&] {
        if (test.beforeEach) test.beforeEach(session, folders);
        const UINT result = session.run(test.action);
        session.clearMessages();
        return result;
    };
    UINT firstResult = 0;
    for (int i = 0; i < kWarmUpCalls; ++i) {
        const UINT result = call();
        // Only the first result is kept, for the report; results are not checked, because many
        // cases are set up so that the export fails.
        if (i == 0) firstResult = result;
    }
    // The measured run starts with no log file on disk.
    DeleteFileA(session.log().logPath().c_str());

    const int calls = test.calls;
    const Usage before = Measure();
    const auto start = std::chrono::steady_clock::now();
    // The timer covers only the measured calls, so ms/call leaves out the setup and the warm-up.
    for (int i = 1; i <= calls; ++i) {
        call();
        // With 10000 calls the log is deleted 20 times (at 500, 1000, ... 10000); with 300 calls
        // never inside the loop, only after it.
        if (i % kLogRound == 0) DeleteFileA(session.log().logPath().c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The log is deleted again before the second measure, so both measures see the same state with
    // no log file.
    DeleteFileA(session.log().logPath().c_str());
    const Usage after = Measure();

    // One line for every case, passing or failing; values that Wine does not report show as 0.
    std::printf("%-38s %6d calls %7.3f ms/call result %4u | kernel handles %ld -> %ld | msi handle mark %lu -> %lu"
                " | heap %lld -> %lld (%+lld) | committed %lld -> %lld (%+lld) | reported handles %lu -> %lu,"
                " private %lld -> %lld\n",
                test.name, calls, 1000.0 * seconds / calls, firstResult, before.kernelHandles,
                after.kernelHandles, before.msiHandleMark, after.msiHandleMark, before.heapBytes, after.heapBytes,
                after.heapBytes - before.heapBytes, before.committedPrivate, after.committedPrivate,
                after.committedPrivate - before.committedPrivate, before.reportedHandles, after.reportedHandles,
                before.reportedPrivate, after.reportedPrivate);
    // The note goes on its own line with an empty first column, so it lines up under the report.
    if (test.note != nullptr) std::printf("%-38s %s\n", "", test.note);
    std::fflush(stdout);

    EXPECT_GE(before.kernelHandles, 0) << "the system handle list cannot be read";
    // Adding 0.5 before the conversion rounds to the nearest whole handle: 0.01 per call over 300
    // calls gives 3.5, so 3 handles are allowed.
    const long platformAllowance = static_cast<long>(platformHandles * calls + 0.5);
    if (platformAllowance > 0)
        std::printf("%-38s the platform keeps %.2f handles per call itself: %ld allowed\n", test.name, platformHandles,
                    platformAllowance);
    // For example, a run that grows from 120 to 123 handles passes only with an allowance of at
    // least 1, since the margin alone allows 2.
    EXPECT_LE(after.kernelHandles - before.kernelHandles, kHandleMargin + platformAllowance) << "kernel handles";
    // Written as an upper bound on the mark, so a mark that drops passes without any unsigned
    // subtraction.
    EXPECT_LE(after.msiHandleMark, before.msiHandleMark + kMsiHandleMargin) << "installer handles";
    EXPECT_LE(after.heapBytes - before.heapBytes, kHeapMargin) << "heap bytes";
    EXPECT_LE(after.committedPrivate - before.committedPrivate, kCommittedMargin) << "committed private bytes";
    // Skipped when the first measure reads 0, as under Wine; the casts to long let a drop give a
    // negative difference instead of wrapping the unsigned count.
    if (before.reportedHandles != 0) {
        EXPECT_LE(static_cast<long>(after.reportedHandles) - static_cast<long>(before.reportedHandles), kHandleMargin);
    }
    if (before.reportedPrivate != 0) {
        EXPECT_LE(after.reportedPrivate - before.reportedPrivate, kCommittedMargin) << "private bytes";
    }
}

// All cases run one after another in the same process, so each case's first measure starts from
// whatever the earlier cases left behind.
void CheckAll(const std::vector<LeakCase>& cases) {
    for (const LeakCase& test : cases) CheckNoLeak(test);
}

// Shorthands for the table.
using Content = std::function<void(PackageContent&, const Folders&)>;
using Prepare = std::function<void(PackageSession&, const Folders&)>;

// The lambda keeps its own copy of the pairs, so the table's temporary list may go away; the
// properties are set once, when prepare runs.
Prepare Properties(std::vector<std::pair<std::string, std::string>> values) {
    return [values](PackageSession& session, const Folders&) {
        for (const auto& value : values) session.setProperty(value.first, value.second);
    };
}

// Copies the fixture file `name` from the source tree's tests\<folder>\fixtures folder to the path
// `to`.
void PlaceFixture(const std::string& folder, const std::string& name, const std::string& to) {
    WriteFile(to, ReadFile(SourceDir() + "\\tests\\" + folder + "\\fixtures\\" + name));
}

}  // namespace


// The installer's own flow: frame, properties, messages, the window.
TEST(NoLeaks, SessionAndWindowActions) {
    // Rows give name, export, calls, note, content, prepare and beforeEach. OVModifyReinstallMode
    // gets REINSTALLMODE set again before every call, and OVRemoveWindowCaption gets a caption
    // written before every call, so each call removes one; that extra run is part of every
    // measured call.
    CheckAll({
        {"OVHideCancelButton", OVHideCancelButton, kCalls, nullptr, {}, {}, {}},
        {"OVSetDownloadAfterInstallInfo", OVSetDownloadAfterInstallInfo, kCalls, nullptr, {},
         Properties({{"DOWNLOAD_AFTER_INSTALL", "yes"}}), {}},
        {"OVModifyReinstallMode", OVModifyReinstallMode, kCalls, nullptr, {}, {},
         [](PackageSession& session, const Folders&) { session.setProperty("REINSTALLMODE", "omus"); }},
        {"OVSyncTempFolder", OVSyncTempFolder, kCalls, nullptr, {}, {}, {}},
        {"OVWriteWindowCaption", OVWriteWindowCaption, kCalls, nullptr, {}, {}, {}},
        {"OVRemoveWindowCaption", OVRemoveWindowCaption, kCalls, nullptr, {}, {},
         [](PackageSession& session, const Folders&) { session.run(OVWriteWindowCaption); }},
        {"OVSetOFWInstallDir", OVSetOFWInstallDir, kCalls, nullptr, {}, {}, {}},
        {"OVSetCSCInstallDir", OVSetCSCInstallDir, kCalls, nullptr, {}, {}, {}},
    });
}

// The installation environment: directories, prerequisites, editions.
TEST(NoLeaks, EnvironmentActions) {
    // The directory checks point at the case's own folders, which exist; OVInstallMSVCRTRedist is
    // pointed at the empty data folder as SETUPEXEDIR.
    CheckAll({
        {"OVCheckINSTALLDIR", OVCheckINSTALLDIR, kSlowCalls, "asks the volume for its free space each call", {},
         [](PackageSession& session, const Folders& folders) { session.setProperty("INSTALLDIR", folders.install); },
         {}},
        {"OVCheckDataDir", OVCheckDataDir, kSlowCalls, "asks the volume for its free space each call", {},
         [](PackageSession& session, const Folders& folders) { session.setProperty("OVFW_DATA_DIR", folders.data); },
         {}},
        {"OVCheckDotNET", OVCheckDotNET, kCalls, nullptr, {}, {}, {}},
        {"OVShowWarningMessageIfDotNetInstalled", OVShowWarningMessageIfDotNetInstalled, kCalls, nullptr, {},
         Properties({{"VersionNT", "600"}}), {}},
        {"OVInstallMSVCRTRedist", OVInstallMSVCRTRedist, kCalls,
         "SETUPEXEDIR holds no runtime installer: the call fails to start it", {},
         [](PackageSession& session, const Folders& folders) { session.setProperty("SETUPEXEDIR", folders.data); },
         {}},
        {"OVDetectFWProductsInstalled", OVDetectFWProductsInstalled, kCalls, nullptr, {},
         Properties({{"PRODUCT_VERSION_OLD", "5.1.0"}, {"FWPRODUCT_INSTALLED", "1"}}), {}},
        {"OVHandleISOUpgrade", OVHandleISOUpgrade, kCalls, nullptr, {}, {}, {}},
    });
}

// Maintenance: processes, registry security, reboot, clean-up.
TEST(NoLeaks, MaintenanceActions) {
    // OVCheckReboot gets ovreboot.tmp written in the log folder before every call, as the call
    // uses up its input.
    CheckAll({
        {"OVCheckReboot", OVCheckReboot, kCalls, nullptr, {}, {},
         [](PackageSession& session, const Folders&) { WriteFile(session.log().dir() + "\\ovreboot.tmp", ""); }},
        {"OVTerminateProcesses", OVTerminateProcesses, kSlowestCalls, "takes a snapshot of every process each call; no listed program runs: nothing is ended", {},
         [](PackageSession& session, const Folders& folders) {
             // The install folder holds none of the listed programs.
             session.setProperty("OVFW_DIR", folders.install);
             session.setProperty("OFW_TERMINATE_PROCESSES", "missing.exe;kdrlinger.exe");
         },
         {}},
        {"OVResetRegSecurity", OVResetRegSecurity, kCalls, nullptr, {},
         [](PackageSession&, const Folders&) {
             // Makes sure the product key exists before the warm-up; the handle is closed at once,
             // so it does not count among the handles measured.
             HKEY key = nullptr;
             RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
             RegCloseKey(key);
         },
         {}},
        {"OVCleanupInstall", OVCleanupInstall, kSlowestCalls, "removes the tool directory with its file each call", {},
         [](PackageSession& session, const Folders& folders) {
             // The tool folder lies inside the TEMP_DIR given here, and it is the folder each call
             // removes.
             session.setProperty("OVFW_DIR", folders.install);
             session.setProperty("TEMP_DIR", folders.temp);
         },
         [](PackageSession&, const Folders& folders) {
             // Recreates the tool folder and a configuration values file before every call, since
             // the previous call removed them.
             CreateDirectoryA(folders.ofw.c_str(), nullptr);
             WriteFile(folders.ofw + "configvalues.txt", "a=b\r\n");
         }},
    });
}

// Services, ports, firewall, host names, proxy, management server.
TEST(NoLeaks, ServiceAndNetworkActions) {
    // OVDetectProxySettings passes OpenClassesRootKeyIn64BitView as its platform call, so handles
    // the platform keeps for that kind of open are allowed for; the firewall and service rows give
    // names and ports through CustomActionData.
    CheckAll({
        {"OVValidatePortSettings", OVValidatePortSettings, kSlowestCalls, "reads the TCP and UDP tables each call", {},
         Properties({{"SOAP_PORT", "18101"}, {"WEB_PORT", "18102"}, {"SSL_PORT", "18103"}}), {}},
        {"OVStopOFWService", OVStopOFWService, kSlowestCalls, "asks the service manager each call; the agent service is not installed", {}, {}, {}},
        {"OVControlService", OVControlService, kSlowestCalls, "asks the service manager each call; the service is not installed: nothing starts", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("kdrNoSuchService;1"); }, {}},
        {"OVServiceConfigRestart", OVServiceConfigRestart, kSlowestCalls, "changes a service configuration through the service manager each call", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("msiserver;86400;60"); }, {}},
        {"OVOpenFirewall", OVOpenFirewall, kSlowestCalls, "asks the service manager each call; without a running firewall service netsh is not started", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("18101;TCP;Leak Test"); }, {}},
        {"OVCloseFirewall", OVCloseFirewall, kSlowestCalls, "asks the service manager each call; without a running firewall service netsh is not started", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("18101;TCP"); }, {}},
        {"OVSetComputerFQDN", OVSetComputerFQDN, kSlowestCalls, "asks for the DNS names of the machine each call", {}, {}, {}},
        {"OVSetCSServerIP", OVSetCSServerIP, 200, "resolves the local host name each call (about 0.1 s)", {}, Properties({{"CS_SERVER_IP", "cs.example.test"}}),
         {}},
        {"OVUpdateFWComboBox", OVUpdateFWComboBox, kSlowestCalls, "reads the addresses of the machine and refills the combo box each call", {}, {}, {}},
        // Reads the default browser below HKEY_CLASSES_ROOT in the 64-bit view.
        {"OVDetectProxySettings", OVDetectProxySettings, kSlowestCalls, "reads the browser settings each call", {}, {}, {},
         OpenClassesRootKeyIn64BitView},
        {"OVValidateProxySettings", OVValidateProxySettings, kSlowestCalls, "the tool is not in TEMP_DIR: each call fails to start it", {},
         [](PackageSession& session, const Folders& folders) {
             // TEMP_DIR is the case's temp folder, whose ofw folder holds no tool, so the check
             // cannot start it.
             session.setProperty("PROXY_SERVER", "proxy.example.test");
             session.setProperty("PROXY_PORT", "3128");
             session.setProperty("USE_PROXY_AUTH", "1");
             session.setProperty("PROXY_USERNAME", "user");
             session.setProperty("PROXY_PASSWORD", "secret");
             session.setProperty("TEMP_DIR", folders.temp);
         },
         {}},
        {"OVValidateCSServerInfo", OVValidateCSServerInfo, kSlowestCalls, "the tool is not in TEMP_DIR: each call fails to start it", {},
         [](PackageSession& session, const Folders& folders) {
             // As above, the tool is not in the ofw folder below TEMP_DIR, so no server is
             // reached.
             session.setProperty("CS_SERVER_IP", "cs.example.test");
             session.setProperty("CS_SERVER_PORT", "8443");
             session.setProperty("CS_SERVER_ADMIN_USER", "admin");
             session.setProperty("CS_SERVER_ADMIN_PASSWORD", "secret");
             session.setProperty("TEMP_DIR", folders.temp);
         },
         {}},
    });
}

// Configuration values and the install-utility tool.
TEST(NoLeaks, ConfigurationAndToolActions) {
    // Shared note for every row whose export fails to find the tool.
    const char* const noTool = "the tool is not in the tool directory: each call fails to start it";
    // Points the three directory properties at the case's install and temp folders; several rows
    // use this as their prepare.
    const Prepare toolData = [](PackageSession& session, const Folders& folders) {
        session.setProperty("OVFW_DIR", folders.install);
        session.setProperty("TEMP_DIR", folders.temp);
        session.setProperty("TempFolder", folders.temp);
    };
    // Turns a function of the folders into a prepare that sets CustomActionData; it takes a plain
    // function pointer, so the lambdas passed to it must capture nothing.
    const auto deferred = [](std::string (*data)(const Folders&)) -> Prepare {
        return [data](PackageSession& session, const Folders& folders) { session.setCustomActionData(data(folders)); };
    };
    CheckAll({
        {"OVExtractSetupFiles", OVExtractSetupFiles, kSlowestCalls, "writes every file of the tool each call",
         [](PackageContent& content, const Folders&) {
             // Every expected binary gets placeholder text as its content, so each call writes the
             // same set of small files.
             for (const char* name : kAuxiliaryProgramFiles) content.binaries[name] = std::string("content of ") + name;
             for (const char* name : kInstallUtilFiles) content.binaries[name] = std::string("content of ") + name;
         },
         [](PackageSession& session, const Folders& folders) { session.setProperty("TempFolder", folders.temp); },
         {}},
        {"OVInitOFWProperties", OVInitOFWProperties, kSlowCalls, noTool, {}, toolData, {}},
        {"OVUpdateVarrowConfigFile", OVUpdateVarrowConfigFile, kSlowCalls, "reads and rewrites the configuration values file each call", {},
         [toolData](PackageSession& session, const Folders& folders) {
             // Adds the server and database properties to toolData's folders; the configuration
             // values file is copied from the demo folder once, and each call then reads and
             // rewrites it. The row's last value turns on writesStderr.
             toolData(session, folders);
             session.setProperty("CS_SERVER_IP", "cs.example");
             session.setProperty("DB_USERNAME", "fleet");
             session.setProperty("DB_PASSWORD", "never-written");
             WriteFile(folders.ofw + "configvalues.txt", ReadFile(SourceDir() + "\\demo\\configvalues.txt"));
         },
         {}, {}, true},
        {"OVWriteDbInfo", OVWriteDbInfo, kSlowCalls, "the encryption library is not there: nothing is encrypted, and the tool is not started", {},
         deferred([](const Folders& f) { return f.install + ";" + f.install + ";LeakDsn;fleet;secret;" + f.temp + ";x64"; }),
         {}},
        {"OVWriteProxyInfo", OVWriteProxyInfo, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return "secret;" + f.install + ";" + f.temp; }), {}},
        {"OVCheckFWDbSchema", OVCheckFWDbSchema, kSlowCalls, noTool, {}, toolData, {}},
        {"OVCreateDbTables", OVCreateDbTables, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return f.install + ";" + f.temp; }), {}},
        {"OVUpgradeOFWDbTables", OVUpgradeOFWDbTables, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return f.install + ";" + f.temp; }), {}},
        {"OVRegisterExtension", OVRegisterExtension, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return f.install + ";cs.example.test;8443;admin;secret;" + f.temp; }), {}},
        {"OVUnregisterExtension", OVUnregisterExtension, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return f.install + ";cs.example.test;8443;" + f.temp; }), {}},
        {"OVCleanOldUpgradeBundles", OVCleanOldUpgradeBundles, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return f.data + ";" + f.temp; }), {}},
        {"OVGenerateJreSSCKeys", OVGenerateJreSSCKeys, kSlowCalls, noTool, {},
         deferred([](const Folders& f) { return f.install + ";" + f.temp; }), {}},
    });
}

// Certificates and XML configuration files.
TEST(NoLeaks, CertificateAndXmlActions) {
    CheckAll({
        {"OVBackupSSLKeys", OVBackupSSLKeys, kSlowestCalls, "copies the key files into a dated folder each call", {},
         [](PackageSession& session, const Folders& folders) {
             // Each key file holds its own extension as content, which is enough for a copy.
             session.setProperty("TEMP_DIR", folders.temp);
             session.setProperty("SSL_DATA_DIR", folders.data);
             for (const char* ext : {"crt", "key", "pfx"}) WriteFile(folders.data + "rui." + ext, ext);
         },
         {}},
        {"OVRestoreSSLKeys", OVRestoreSSLKeys, kSlowCalls, "copies a key file back each call", {},
         [](PackageSession& session, const Folders& folders) {
             session.setProperty("TEMP_DIR", folders.temp);
             session.setProperty("SSL_DATA_DIR", folders.data);
             // The key files to restore lie in the tool folder; beforeEach deletes data\rui.crt so
             // that every call has that file to copy back.
             for (const char* ext : {"crt", "key", "pfx"}) WriteFile(folders.ofw + "rui." + ext, ext);
         },
         [](PackageSession&, const Folders& folders) { DeleteFileA((folders.data + "rui.crt").c_str()); }},
        {"OVGenerateSSLKeys", OVGenerateSSLKeys, kSlowCalls, "openssl.exe is not in the tool directory: each call fails before starting it", {},
         [](PackageSession& session, const Folders& folders) {
             // The existing key files make the call reach the point where it looks for
             // openssl.exe.
             for (const char* ext : {"crt", "key", "pfx"}) WriteFile(folders.data + "rui." + ext, ext);
             session.setCustomActionData(folders.install + ";" + folders.data + ";" + folders.temp + ";host.example.test");
         },
         {}},
        {"OVUpdateJettyConfigFiles", OVUpdateJettyConfigFiles, kSlowestCalls, "loads, edits and saves two XML files each call", {},
         [](PackageSession& session, const Folders& folders) {
             // Gives the install folder, the temp folder and a version string, separated by
             // semicolons.
             session.setCustomActionData(folders.install + ";" + folders.temp + ";9.4.1");
         },
         [](PackageSession&, const Folders& folders) {
             // Placed again before every call, since each call edits and saves the files, so every
             // call starts from the same input.
             PlaceFixture("xml", "jetty-ofw.xml", folders.install + "jetty-ofw.xml");
             PlaceFixture("xml", "ssl-bare.xml", folders.install + "jetty-ofw-ssl.xml");
             WriteFile(folders.ofw + "jetty-ofw.xml", "<?xml version=\"1.0\"?>\n<Configure id=\"Server\" class=\"New\"/>\n");
             PlaceFixture("xml", "ssl-sni-only.xml", folders.ofw + "jetty-ofw-ssl.xml");
         }},
        {"OVRollbackJettyUpdateConfig", OVRollbackJettyUpdateConfig, kCalls, nullptr, {},
         [](PackageSession& session, const Folders& folders) { session.setCustomActionData(folders.install); }, {}},
        {"OVUpdateVarrowXML", OVUpdateVarrowXML, kSlowCalls, "xmlgen of the tool is not there: each call fails to start it", {},
         [](PackageSession& session, const Folders& folders) {
             // The install folder holds no xmlgen, so each call fails before anything starts.
             session.setCustomActionData(folders.install + ";" + folders.temp);
         },
         {}},
        {"OVBackupXMLFiles", OVBackupXMLFiles, kSlowCalls, "copies the XML files each call", {},
         [](PackageSession& session, const Folders& folders) {
             // The XML files to copy are placed once; each call copies them again.
             session.setProperty("OVFW_DIR", folders.install);
             PlaceFixture("xml", "varrow.xml", folders.install + "varrow.xml");
             PlaceFixture("xml", "jetty-ofw.xml", folders.install + "jetty-ofw.xml");
         },
         {}},
        {"OVRestoreXMLFileAttrib", OVRestoreXMLFileAttrib, kCalls, nullptr, {},
         [](PackageSession& session, const Folders& folders) {
             // The product name is set because the export reads it besides the XML file.
             session.setProperty("OVFW_DIR", folders.install);
             session.setProperty("ProductName", "Olvane Nimbara Fleetward");
             PlaceFixture("xml", "varrow.xml", folders.install + "varrow.xml");
         },
         {}},
    });
}

// Data sources, database checks, SQL Express.
TEST(NoLeaks, DatabaseActions) {
    // A system DSN of a supported driver in the 32-bit view, which "x64;1033"
    // packages read.
    const RegistryDsn dsn("kdrLeakDsn", false,
                          {{"Driver", "C:\\windows\\system32\\sqlncli11.dll"},
                           {"Database", "fleet"},
                           {"Server", "localhost\\SQLEXPRESS"},
                           {"LastUser", "fwuser"}});
    // The data source is declared before the table, so it exists for every case; rows that read it
    // use the "x64;1033" template to find it in the 32-bit view.
    CheckAll({
        {"OVListODBCDsns", OVListODBCDsns, kSlowCalls, "reads the data sources of the registry and of the driver manager each call", {}, Properties({{"TEMPLATE", "x64;1033"}}), {}},
        {"OVGetDsnProperties", OVGetDsnProperties, kSlowCalls, "reads the data source and its driver file each call", {},
         Properties({{"TEMPLATE", "x64;1033"}, {"DB_DSN", "kdrLeakDsn"}}), {}},
        {"OVCheckFWDsn", OVCheckFWDsn, kCalls, "a data source that does not exist: no server is reached", {},
         Properties({{"DB_DSN", "kdrLeakNoSuchDsn"}, {"DB_USERNAME", "fwuser"}, {"DB_PASSWORD", "secret"}}), {}},
        {"OVDuplicateDsn", OVDuplicateDsn, kCalls, nullptr, {},
         Properties({{"TEMPLATE", "x64;1033"}, {"DB_DSN", "kdrLeakDsn"}}), {}},
        {"OVShowUpgradeWarningMessage", OVShowUpgradeWarningMessage, kSlowCalls, "reads the data source and its driver each call", {},
         Properties({{"TEMPLATE", "x64;1033"}, {"DB_DSN", "kdrLeakDsn"}}), {}},
        {"OVValidateFWDSUpgrade", OVValidateFWDSUpgrade, kSlowCalls, "the tool is not in TEMP_DIR: each call fails to start it",
         {},
         [](PackageSession& session, const Folders& folders) {
             // TEMP_DIR is the case's temp folder, whose ofw folder holds no tool.
             session.setProperty("TEMPLATE", "x64;1033");
             session.setProperty("DB_DSN", "kdrLeakDsn");
             session.setProperty("TEMP_DIR", folders.temp);
         },
         {}},
        {"OVCheckMsde", OVCheckMsde, kCalls, nullptr, {},
         Properties({{"MSDE_INSTANCE", "KDRLEAK"}, {"VersionNT64", "601"}}), {}},
        {"OVCheckFWDbInstance", OVCheckFWDbInstance, kSlowCalls, "reads the registry and files of the instance each call", {},
         Properties({{"KDR_DB_SERVER_TYPE", "bundled"}, {"MSDE_INSTALLED", "1"}, {"MSDE_INSTANCE", "KDRLEAK"},
                     {"KDR_DB_NAME", "fleet"}, {"ComputerName", "LEAKHOST"}, {"VersionNT64", "601"},
                     {"SQL_SERVER_INSTALLED_VERSION", "11.0.2100.60"}, {"SQL_EXP_VERSION", "11.0.2100.60"}}),
         {}},
        {"OVInstallMsde", OVInstallMsde, kSlowCalls, "the media hold no SQL Express setup: each call fails to start it", {},
         Properties({{"MSDE_INSTANCE", "KDRLEAK"}}), {}},
        {"OVUpgradeMsde", OVUpgradeMsde, kSlowCalls, "the media hold no SQL Express setup: each call fails to start it", {},
         Properties({{"MSDE_INSTANCE", "KDRLEAK"}}), {}},
        {"OVStartMsde", OVStartMsde, kSlowestCalls, "asks the service manager each call; the service of the instance is not installed: nothing starts", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("KDRLEAK"); }, {}},
        {"OVCreateDb", OVCreateDb, kCalls, "sqlcmd is not found: each call fails to start it", {},
         [](PackageSession& session, const Folders& folders) {
             // Gives database, host, instance, temp folder and Windows version, separated by
             // semicolons; sqlcmd is not found, so nothing runs.
             session.setCustomActionData("fleet;LEAKHOST;KDRLEAK;" + folders.temp + ";601");
         },
         {}},
        {"OVCreateMsdeDsn", OVCreateMsdeDsn, kCalls, "the SQL Express driver is not registered here: the ODBC installer refuses the call", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("LEAKHOST;KDRLEAK;fleet;kdrLeakDsn"); },
         {}},
        {"OVRemoveDsn", OVRemoveDsn, kCalls, "the SQL Express driver is not registered here: the ODBC installer refuses the call", {},
         [](PackageSession& session, const Folders&) { session.setCustomActionData("kdrLeakDsn"); }, {}},
    });
}
