// The benchmark report: what the library's exports cost, measured in one run,
// each against its floor (the plain system work it cannot avoid). Run by hand:
//
//   tests/harness/wine-run.sh build build/bench/report_bench.exe [options]
//
// Options:
//   --rounds N         rounds per figure (default 7; the fastest round counts)
//   --only NAME        run one section: frame, extract, dsns, calls, demo
//   --demo-log FILE    a verbose msiexec log (/l*v) of a demo install
//                      (default: build/demo/msiexec-install-1.0.0.log, which
//                      scripts/demo.sh leaves); may be given several times
//   --watch-demo       instead of the report: watch the demo's log while
//                      scripts/demo.sh runs, for millisecond figures:
//     tests/harness/wine-run.sh build build/bench/report_bench.exe --watch-demo & scripts/demo.sh; wait
//
// Every figure is the fastest of the rounds; "ratio" is export / floor. The
// floors write the same install-log lines the export writes (open, one
// locked append per line, close), so a ratio shows what the library adds on
// top of the system calls, not the cost of its log.
#include "db/dsn_actions.h"
#include "frame/frame.h"
#include "frame/session.h"
#include "harness/free_port.h"
#include "harness/log_sandbox.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "net/host.h"
#include "net/ports.h"
#include "net/proxy.h"
#include "setup/prerequisites.h"
#include "tool/install_util.h"
#include "tool/tool_actions.h"
#include "util/handles.h"
#include "util/log.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <aclapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int g_rounds = 7;

double Micros(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

// Time per call of each of `works` (`calls` calls in a row), in
// microseconds: the fastest of the rounds, the works taking turns within each
// round, so that load from other programs on the machine hits them alike.
std::vector<double> PerCall(int calls, const std::vector<std::function<void()>>& works) {
    std::vector<double> best(works.size(), 1e300);
    for (int r = 0; r < g_rounds; ++r) {
        for (size_t w = 0; w < works.size(); ++w) {
            const auto start = Clock::now();
            for (int i = 0; i < calls; ++i) works[w]();
            best[w] = std::min(best[w], Micros(Clock::now() - start) / calls);
        }
    }
    return best;
}

std::string Format(const char* format, double a, double b) {
    char text[256];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

struct Row {
    std::string what;
    double value;
    double floor;
    std::string unit;
    std::string note;
};
std::vector<Row> g_rows;

void Report(const std::string& what, double value, double floor, const std::string& unit, const std::string& note = "") {
    g_rows.push_back({what, value, floor, unit, note});
    std::printf("  %-44s %10.1f %s   floor %10.1f %s   ratio %5.2f%s%s\n", what.c_str(), value, unit.c_str(), floor,
                unit.c_str(), value / floor, note.empty() ? "" : "   ", note.c_str());
    std::fflush(stdout);
}

// --- The install log's floor ----------------------------------------------------

// One install-log line as the library composes it (banner, time, message).
std::string LogLine(const std::string& message) {
    char timeText[64] = {};
    const time_t now = time(nullptr);
    strftime(timeText, sizeof(timeText), "%m/%d/%y %H:%M:%S ", localtime(&now));
    return std::string(kBuildBanner) + ": " + timeText + message + "\n";
}

// Open for append, one locked append per line (the lock every writer of the
// shared log takes), close: what writing these lines costs at the least.
void PlainLockedAppends(const std::string& path, const std::vector<std::string>& lines) {
    const int fd = _sopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) return;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (const std::string& line : lines) {
        OVERLAPPED range{};
        range.OffsetHigh = 0x7FFFFFFF;
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range);
        _write(fd, line.data(), static_cast<unsigned>(line.size()));
        UnlockFileEx(file, 0, 1, 0, &range);
    }
    _close(fd);
}

// The lines one call of `action` adds to the session's install log.
std::vector<std::string> LinesOfOneCall(kdrtest::PackageSession& session, const std::function<void()>& action) {
    const std::vector<kdrtest::LogLine> before = session.log().lines();
    action();
    const std::vector<kdrtest::LogLine> after = session.log().lines();
    std::vector<std::string> lines;
    for (size_t i = before.size(); i < after.size(); ++i)
        lines.push_back(after[i].banner + ": " + after[i].time + after[i].message + "\n");
    return lines;
}

std::string FloorLogPath(const kdrtest::PackageSession& session) {
    return const_cast<kdrtest::PackageSession&>(session).log().dir() + "\\floor.log";
}

// --- MSI helpers for the floors ---------------------------------------------------

std::string GetProperty(MSIHANDLE session, const char* name) {
    char empty[1] = "";
    DWORD size = 0;
    if (MsiGetPropertyA(session, name, empty, &size) != ERROR_MORE_DATA) return std::string();
    std::string value(size + 1, '\0');
    size = static_cast<DWORD>(value.size());
    MsiGetPropertyA(session, name, &value[0], &size);
    return value.c_str();
}

// Inserts `rows` (value, text) as temporary ComboBox rows of `property`,
// numbered from 1, through one view: what filling a combo box costs at the
// least.
void PlainComboBoxInsert(MSIHANDLE session, const char* property,
                         const std::vector<std::pair<std::string, std::string>>& rows) {
    MsiHandle database(MsiGetActiveDatabase(session));
    MsiHandle view;
    MsiDatabaseOpenViewA(database.get(), "SELECT * FROM `ComboBox`", view.put());
    MsiViewExecute(view.get(), 0);
    int order = 1;
    for (const auto& row : rows) {
        MsiHandle record(MsiCreateRecord(4));
        MsiRecordSetStringA(record.get(), 1, property);
        MsiRecordSetInteger(record.get(), 2, order++);
        MsiRecordSetStringA(record.get(), 3, row.first.c_str());
        MsiRecordSetStringA(record.get(), 4, row.second.c_str());
        MsiViewModify(view.get(), MSIMODIFY_INSERT_TEMPORARY, record.get());
    }
    MsiViewClose(view.get());
    MsiDatabaseCommit(database.get());
}

// Deletes the rows 1..count of `property`, each by its key: the installer
// here deletes wrong rows when one DELETE matches several, so a row at a
// time is the least a correct removal costs.
void PlainComboBoxDelete(MSIHANDLE session, const char* property, int count) {
    MsiHandle database(MsiGetActiveDatabase(session));
    MsiHandle view;
    MsiDatabaseOpenViewA(database.get(), "DELETE FROM `ComboBox` WHERE `Property`=? AND `Order`=?", view.put());
    for (int order = 1; order <= count; ++order) {
        MsiHandle params(MsiCreateRecord(2));
        MsiRecordSetStringA(params.get(), 1, property);
        MsiRecordSetInteger(params.get(), 2, order);
        MsiViewExecute(view.get(), params.get());
        MsiViewClose(view.get());
    }
}

// --- Sections ------------------------------------------------------------------

void FrameSection() {
    std::printf("\nExport frame (begin line, \"--- CA exec\" line, end line)\n");
    kdrtest::LogSandbox sandbox;
    { CaFrame warmUp("OVBenchWarmUp"); }
    // Short batches, many rounds: the fastest batch is the one that other
    // programs on the machine did not interrupt.
    const int calls = 100;
    const int rounds = g_rounds;
    g_rounds = std::max(g_rounds, 25);
    const std::vector<std::string> lines = {LogLine("---------- Begin Logging ----------"),
                                            LogLine("--- CA exec: OVBench"),
                                            LogLine("---------- End Logging----------")};
    const std::string path = sandbox.logPath();
    char dir[2048];
    const std::vector<double> t = PerCall(calls, {[] { CaFrame frame("OVBench"); },
                                                  [&] { PlainLockedAppends(path, lines); },
                                                  [&] { Util_GetTempPath(sizeof(dir), dir); }});
    g_rounds = rounds;
    const double frame = t[0], floor = t[1], lookup = t[2];
    Report("frame vs open + 3 locked appends + close", frame, floor, "us");
    std::printf("    of the frame: finding the log directory (GetTempPath + pinned key) %.1f us\n", lookup);
}

void ExtractSection() {
    std::printf("\nOVExtractSetupFiles: 22 Binary rows, 50 MB in all\n");
    const std::string dir = kdrtest::FreshTestDir("-report-extract");
    std::vector<std::string> names;
    for (const char* name : kAuxiliaryProgramFiles) names.push_back(name);
    for (const char* name : kInstallUtilFiles) names.push_back(name);
    // Row i holds (i + 1) parts of the 50 MB: sizes from 0.2 MB to 4.5 MB.
    const size_t total = size_t(50) << 20;
    const size_t parts = names.size() * (names.size() + 1) / 2;
    kdrtest::PackageContent content;
    std::vector<std::string> sources;
    unsigned seed = 12345;
    size_t written = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t size = i + 1 == names.size() ? total - written : total / parts * (i + 1);
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 24);
        }
        const std::string source = dir + "\\src-" + names[i];
        kdrtest::WriteFile(source, bytes);
        content.binaryFiles[names[i]] = source;
        sources.push_back(source);
        written += size;
    }
    kdrtest::PackageSession session(content);
    if (!session.ok()) {
        std::printf("  package did not open: %u\n", session.openResult());
        return;
    }
    int run = 0;
    const auto extractWork = [&] {
        const std::string temp = dir + "\\run" + std::to_string(run++);
        CreateDirectoryA(temp.c_str(), nullptr);
        session.setProperty("TempFolder", temp);
        if (session.run(OVExtractSetupFiles) != 0) std::printf("  OVExtractSetupFiles failed\n");
    };
    // The same bytes copied file by file.
    const auto copyWork = [&] {
        const std::string target = dir + "\\copy" + std::to_string(run++);
        CreateDirectoryA(target.c_str(), nullptr);
        for (size_t i = 0; i < names.size(); ++i)
            CopyFileA(sources[i].c_str(), (target + "\\" + names[i]).c_str(), FALSE);
    };
    // What the installer needs to hand out the streams at all: one query per
    // row, the stream read and written in 64 KB pieces.
    const auto streamWork = [&] {
        const std::string target = dir + "\\msi" + std::to_string(run++);
        CreateDirectoryA(target.c_str(), nullptr);
        MsiHandle database(MsiGetActiveDatabase(session.handle()));
        std::vector<char> buffer(65536);
        for (const std::string& name : names) {
            MsiHandle params(MsiCreateRecord(1));
            MsiRecordSetStringA(params.get(), 1, name.c_str());
            MsiHandle view, record;
            MsiDatabaseOpenViewA(database.get(), "SELECT * FROM Binary WHERE Name=?", view.put());
            MsiViewExecute(view.get(), params.get());
            MsiViewFetch(view.get(), record.put());
            UniqueHandle file(CreateFileA((target + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            for (;;) {
                DWORD got = static_cast<DWORD>(buffer.size());
                if (MsiRecordReadStream(record.get(), 2, buffer.data(), &got) != ERROR_SUCCESS || got == 0) break;
                DWORD done = 0;
                WriteFile(file.get(), buffer.data(), got, &done, nullptr);
            }
            MsiViewClose(view.get());
        }
    };
    const std::vector<double> t = PerCall(1, {extractWork, copyWork, streamWork});
    const double extract = t[0], copy = t[1], streams = t[2];
    Report("extract 50 MB vs CopyFile of the same files", extract / 1000, copy / 1000, "ms");
    Report("extract 50 MB vs the installer's own stream reads", extract / 1000, streams / 1000, "ms",
           "(MsiRecordReadStream + WriteFile, 64 KB pieces)");
}

void DsnSection() {
    std::printf("\nOVListODBCDsns: 1,000 system DSNs\n");
    const int count = 1000;
    std::vector<std::unique_ptr<kdrtest::RegistryDsn>> dsns;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "BenchDsn%04d", i);
        dsns.push_back(std::make_unique<kdrtest::RegistryDsn>(
            name, false, std::map<std::string, std::string>{{"Driver", "C:\\windows\\system32\\sqlncli11.dll"},
                                                            {"Server", "db1"},
                                                            {"Database", "fleet"}}));
    }
    kdrtest::PackageContent content;
    content.uiTexts["OLVDatabaseServerChooseDSN"] = "Choose a data source";
    content.uiTexts["OLVDatabaseServerCreateDSN"] = "Create a data source first";

    // Floor: the data-source list read from the registry, each DSN's driver read.
    std::vector<std::pair<std::string, std::string>> rows;
    const auto registryWork = [&] {
        rows.clear();
        RegKey list;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources", 0,
                      KEY_READ | KEY_WOW64_32KEY, list.put());
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD length = sizeof(name);
            if (RegEnumValueA(list.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            RegKey key;
            char driver[MAX_PATH] = {};
            DWORD size = sizeof(driver);
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\ODBC\\ODBC.INI\\") + name).c_str(), 0,
                          KEY_READ | KEY_WOW64_32KEY, key.put());
            RegQueryValueExA(key.get(), "Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(driver), &size);
            rows.emplace_back(name, std::string(name) + " (MS SQL)");
        }
    };

    // Each round a fresh session: the first call fills the box, the second
    // refreshes it (its 1,000 rows are replaced).
    const auto micros = [](const std::function<void()>& work) {
        const auto start = Clock::now();
        work();
        return Micros(Clock::now() - start);
    };
    double first = 1e300, refresh = 1e300, registry = 1e300, insert = 1e300, remove = 1e300, log = 1e300;
    std::vector<std::string> lines;
    for (int r = 0; r < g_rounds; ++r) {
        kdrtest::PackageSession session(content);
        if (!session.ok()) {
            std::printf("  package did not open: %u\n", session.openResult());
            return;
        }
        // The package's platform "x64;1033" reads the DSNs of the 32-bit view.
        session.setProperty("TEMPLATE", "x64;1033");
        session.setProperty("UILevel", "5");
        first = std::min(first, micros([&] { session.run(OVListODBCDsns); }));
        if (r == 0) lines = LinesOfOneCall(session, [&] { session.run(OVListODBCDsns); });
        refresh = std::min(refresh, micros([&] { session.run(OVListODBCDsns); }));
        if (session.property("DSN_COUNT") != std::to_string(count)) {
            std::printf("  DSN_COUNT is %s, not %d; the call logged:\n", session.property("DSN_COUNT").c_str(), count);
            for (const std::string& line : lines) std::printf("    %s", line.c_str());
        }
        registry = std::min(registry, micros(registryWork));
        insert = std::min(insert, micros([&] { PlainComboBoxInsert(session.handle(), "BENCH_BOX", rows); }));
        remove = std::min(remove, micros([&] { PlainComboBoxDelete(session.handle(), "BENCH_BOX", count); }));
        const std::string logPath = FloorLogPath(session);
        log = std::min(log, micros([&] { PlainLockedAppends(logPath, lines); }));
    }
    Report("first fill, per DSN vs registry read", first / count, registry / count, "us");
    Report("first fill, per DSN vs registry + rows + log", first / count, (registry + insert + log) / count, "us",
           Format("(rows %.0f us, log %.0f us", insert / count, log / count) + " for " +
               std::to_string(lines.size()) + " lines)");
    Report("refresh, per DSN vs registry + rows + log", refresh / count, (registry + remove + insert + log) / count,
           "us", Format("(removing the old rows %.0f us)", remove / count, 0));
}

// An export called on its own in a session, against the system calls and
// log lines it cannot avoid.
void CallRow(const char* name, kdrtest::PackageSession& session, kdrtest::CustomAction action,
             const std::function<void()>& systemFloor, int calls) {
    const std::vector<std::string> lines = LinesOfOneCall(session, [&] { session.run(action); });
    const std::string logPath = FloorLogPath(session);
    const std::vector<double> t =
        PerCall(calls, {[&] { session.run(action); }, systemFloor, [&] { PlainLockedAppends(logPath, lines); }});
    const double value = t[0], system = t[1], log = t[2];
    Report(name, value, system + log, "us",
           Format("(system %.0f us + %.0f us for", system, log) + " " + std::to_string(lines.size()) + " lines)");
}

void CallsSection() {
    std::printf("\nExports per call, in-process\n");
    const int calls = 20;
    {
        const std::vector<std::string> ports = kdrtest::FreeTcpPorts(2);
        const std::string web = kdrtest::FreeTcpPortIn(9000, 9100, ports);
        kdrtest::PackageContent content;
        content.properties["SOAP_PORT"] = ports.at(0);
        content.properties["WEB_PORT"] = web;
        content.properties["SSL_PORT"] = ports.at(1);
        kdrtest::PackageSession session(content);
        const MSIHANDLE h = session.handle();
        CallRow("OVValidatePortSettings (3 free ports)", session, OVValidatePortSettings, [&] {
            for (const char* name : {"SOAP_PORT_OLD", "SOAP_PORT", "WEB_PORT_OLD", "WEB_PORT", "Product_FWDS",
                                     "SSL_PORT_OLD", "SSL_PORT"})
                GetProperty(h, name);
            for (int port = 0; port < 3; ++port) {
                ULONG size = 0;
                GetTcpTable(nullptr, &size, TRUE);
                std::vector<BYTE> table(size);
                GetTcpTable(reinterpret_cast<PMIB_TCPTABLE>(table.data()), &size, TRUE);
            }
            MsiSetPropertyA(h, "PortSettingsOK", "1");
        }, calls);
        if (session.property("PortSettingsOK") != "1") std::printf("    (ports rejected: check the log)\n");
    }
    {
        kdrtest::PackageSession session;
        const MSIHANDLE h = session.handle();
        CallRow("OVUpdateFWComboBox", session, OVUpdateFWComboBox, [&] {
            GetProperty(h, "OVFW_SERVER_SELECT");
            WSADATA data;
            WSAStartup(MAKEWORD(2, 2), &data);
            ADDRINFOA hints = {};
            hints.ai_flags = AI_CANONNAME;
            ADDRINFOA* result = nullptr;
            if (getaddrinfo("localhost", nullptr, &hints, &result) == 0) freeaddrinfo(result);
            ULONG size = 16384;
            std::vector<BYTE> buffer(size);
            GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
            WSACleanup();
            // The box's rows of the call before are replaced: the name and two addresses here.
            PlainComboBoxDelete(h, "OVFW_SERVER_SELECT", 3);
            PlainComboBoxInsert(h, "OVFW_SERVER_SELECT",
                                {{"localhost", "localhost"}, {"127.0.0.1", "127.0.0.1"}, {"10.0.0.2", "10.0.0.2"}});
            MsiSetPropertyA(h, "OVFW_SERVER_SELECT", "localhost");
        }, calls);
        // The action asks for the name's IPv6 addresses first, as it must;
        // here that lookup fails (no IPv6 name for "localhost") after asking
        // the host's resolver.
        const double ipv6 = PerCall(calls, {[] {
            WSADATA data;
            WSAStartup(MAKEWORD(2, 2), &data);
            ADDRINFOA hints = {};
            hints.ai_flags = AI_CANONNAME;
            hints.ai_family = AF_INET6;
            ADDRINFOA* result = nullptr;
            if (getaddrinfo("localhost", nullptr, &hints, &result) == 0) freeaddrinfo(result);
            WSACleanup();
        }})[0];
        std::printf("    of the export: the IPv6 lookup of \"localhost\" before the IPv4 one %.0f us\n", ipv6);
    }
    {
        const std::string dir = kdrtest::FreshTestDir("-report-dirs");
        const std::string install = dir + "\\Install Here";
        const std::string data = dir + "\\Data Here";
        CreateDirectoryA(install.c_str(), nullptr);
        CreateDirectoryA(data.c_str(), nullptr);
        kdrtest::PackageContent content;
        content.properties["INSTALLDIR"] = install;
        content.properties["OVFW_DATA_DIR"] = data;
        kdrtest::PackageSession session(content);
        const MSIHANDLE h = session.handle();
        // The property read (narrow and wide), the drive type, the
        // directory's existence and access check, the marker file, the flag.
        auto directoryFloor = [h](const char* property, const char* flag, bool space) {
            const std::string path = GetProperty(h, property);
            wchar_t wide[1024];
            DWORD wideSize = 1024;
            MsiGetPropertyW(h, std::wstring(property, property + std::strlen(property)).c_str(), wide, &wideSize);
            const char root[] = {path[0], ':', '\\', '\0'};
            GetDriveTypeA(root);
            GetFileAttributesA(path.c_str());
            DWORD needed = 0;
            const SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                              DACL_SECURITY_INFORMATION;
            GetFileSecurityA(path.c_str(), info, nullptr, 0, &needed);
            std::vector<BYTE> descriptor(needed);
            GetFileSecurityA(path.c_str(), info, descriptor.data(), needed, &needed);
            HANDLE token = nullptr, impersonation = nullptr;
            OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token);
            DuplicateToken(token, SecurityImpersonation, &impersonation);
            GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
            DWORD access = GENERIC_WRITE;
            MapGenericMask(&access, &mapping);
            PRIVILEGE_SET privileges;
            DWORD privilegesSize = sizeof(privileges), granted = 0;
            BOOL status = FALSE;
            AccessCheck(descriptor.data(), impersonation, access, &mapping, &privileges, &privilegesSize, &granted,
                        &status);
            CloseHandle(impersonation);
            CloseHandle(token);
            GetFileAttributesA((path + "\\zpxClient.exe").c_str());
            if (space) {
                ULARGE_INTEGER available;
                GetDiskFreeSpaceExA(path.c_str(), &available, nullptr, nullptr);
            }
            MsiSetPropertyA(h, flag, "1");
        };
        CallRow("OVCheckINSTALLDIR (existing, writable)", session, OVCheckINSTALLDIR,
                [&] { directoryFloor("INSTALLDIR", "InstallDirOK", false); }, calls);
        CallRow("OVCheckDataDir (existing, writable)", session, OVCheckDataDir,
                [&] { directoryFloor("OVFW_DATA_DIR", "DataDirOK", true); }, calls);
    }
    {
        // The system browser with a proxy switched on (the prefix's settings
        // are put back afterwards).
        const char* const kSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
        RegKey settings;
        RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                        settings.put(), nullptr);
        DWORD oldEnable = 0, size = sizeof(oldEnable);
        const bool hadEnable = RegQueryValueExA(settings.get(), "ProxyEnable", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(&oldEnable), &size) == ERROR_SUCCESS;
        char oldServer[512] = {};
        size = sizeof(oldServer) - 1;
        const bool hadServer = RegQueryValueExA(settings.get(), "ProxyServer", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(oldServer), &size) == ERROR_SUCCESS;
        const DWORD enable = 1;
        RegSetValueExA(settings.get(), "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), 4);
        RegSetValueExA(settings.get(), "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>("proxy.example:3128"), 19);

        kdrtest::PackageSession session;
        const MSIHANDLE h = session.handle();
        CallRow("OVDetectProxySettings (system browser)", session, OVDetectProxySettings, [&] {
            char browser[MAX_PATH + 1] = {};
            LONG length = sizeof(browser);
            RegQueryValueA(HKEY_CLASSES_ROOT, kDefaultBrowserKey, browser, &length);
            RegKey key;
            RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_READ | KEY_WOW64_32KEY, key.put());
            DWORD value = 0, valueSize = sizeof(value);
            RegQueryValueExA(key.get(), "ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &valueSize);
            char server[MAX_PATH + 2] = {};
            valueSize = MAX_PATH + 1;
            RegQueryValueExA(key.get(), "ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(server), &valueSize);
            MsiSetPropertyA(h, "USE_PROXY", "1");
            MsiSetPropertyA(h, "PROXY_SERVER", "proxy.example");
            MsiSetPropertyA(h, "PROXY_PORT", "3128");
        }, calls);
        if (session.property("USE_PROXY") != "1")
            std::printf("    (no proxy detected: the default browser is not the system one here)\n");

        if (hadEnable)
            RegSetValueExA(settings.get(), "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oldEnable), 4);
        else
            RegDeleteValueA(settings.get(), "ProxyEnable");
        if (hadServer)
            RegSetValueExA(settings.get(), "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(oldServer),
                           static_cast<DWORD>(std::strlen(oldServer) + 1));
        else
            RegDeleteValueA(settings.get(), "ProxyServer");
    }
}

// --- Share of a demo install inside the library's actions -------------------
//
// msiexec's verbose log stamps "Action start HH:MM:SS: X." and "Action ended
// HH:MM:SS: X. Return value N." to the second only, and most actions take a
// few milliseconds. Finer figures come from watching the log while the
// install writes it: --watch-demo reads each line as soon as it lands (the
// installer writes every line straight to the file) and keeps it with the
// milliseconds since the watch began (build/demo-timing); the report adds
// those figures when they are there.

// Where --watch-demo keeps the timed lines: outside the demo's folder and
// prefix, whose files the demo checks. Only action lines of the verbose log
// (its property lines hold every password) and the frame lines of the
// install log are kept.
std::string TimingDir() { return kdrtest::BuildDir() + "\\demo-timing"; }
std::string VerboseTimed() { return TimingDir() + "\\msiexec-actions.timed"; }
std::string InstallLogTimed() { return TimingDir() + "\\ovinst-frames.timed"; }

bool IsActionLine(const std::string& line) {
    return line.compare(0, 13, "Action start ") == 0 || line.compare(0, 13, "Action ended ") == 0;
}

bool IsFrameLine(const std::string& line) {
    return line.find("---------- Begin Logging ----------") != std::string::npos ||
           line.find("--- CA exec: ") != std::string::npos ||
           line.find("---------- End Logging----------") != std::string::npos;
}

// The demo prefix's install log (the user's temp folder there).
std::string DemoInstallLog() {
    char user[256] = "root";
    GetEnvironmentVariableA("USERNAME", user, sizeof(user));
    return kdrtest::BuildDir() + "\\demo\\wine-prefix\\drive_c\\users\\" + user + "\\Temp\\ovinst.log";
}

std::set<std::string> LibraryActions() {
    std::set<std::string> names;
    std::ifstream list(kdrtest::SourceDir() + "\\demo\\actions.list");
    for (std::string line; std::getline(list, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t bar = line.find('|');
        std::string name = line.substr(first, bar == std::string::npos ? std::string::npos : bar - first);
        name.erase(name.find_last_not_of(" \t\r") + 1);
        names.insert(name);
    }
    return names;
}

// One "Action start"/"Action ended" line: the action and the second of the
// day it names; false for any other line.
bool ParseActionLine(const std::string& line, bool& start, std::string& name, int& second) {
    start = line.compare(0, 13, "Action start ") == 0;
    if (!start && line.compare(0, 13, "Action ended ") != 0) return false;
    const size_t colon = line.find(": ", 13);
    if (colon == std::string::npos) return false;
    int h = 0, m = 0, s = 0;
    if (std::sscanf(line.c_str() + 13, "%d:%d:%d", &h, &m, &s) != 3) return false;
    second = h * 3600 + m * 60 + s;
    const size_t dot = line.find('.', colon + 2);
    name = line.substr(colon + 2, dot == std::string::npos ? std::string::npos : dot - colon - 2);
    return true;
}

struct Share {
    double inside = 0;  // in the library's actions
    double total = 0;   // first action start to last action end
    int actions = 0;    // library actions ended (scheduling of deferred ones included)
};

// From the lines and their times (seconds, or milliseconds of the watch).
Share ShareOf(const std::vector<std::pair<double, std::string>>& lines, bool useSecondStamps,
              const std::set<std::string>& library) {
    Share share;
    std::map<std::string, double> started;
    double first = -1, last = -1;
    for (const auto& [time, line] : lines) {
        bool start = false;
        std::string name;
        int second = 0;
        if (!ParseActionLine(line, start, name, second)) continue;
        const double at = useSecondStamps ? second : time;
        if (first < 0) first = at;
        last = at;
        if (start) {
            started[name] = at;
        } else if (started.count(name)) {
            if (library.count(name)) {
                share.inside += at - started[name];
                ++share.actions;
            }
            started.erase(name);
        }
    }
    share.total = last - first;
    return share;
}

std::vector<std::pair<double, std::string>> ReadLines(const std::string& path, bool timed) {
    std::vector<std::pair<double, std::string>> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        double time = 0;
        if (timed) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            time = std::atof(line.c_str());
            line.erase(0, tab + 1);
        }
        lines.emplace_back(time, line);
    }
    return lines;
}

void DemoSection(const std::vector<std::string>& logs) {
    std::printf("\nShare of the demo install spent inside the library's actions\n");
    const std::set<std::string> library = LibraryActions();
    for (const std::string& path : logs) {
        const auto lines = ReadLines(path, false);
        if (lines.empty()) {
            std::printf("  no log %s (run scripts/demo.sh first)\n", path.c_str());
            continue;
        }
        const Share seconds = ShareOf(lines, true, library);
        std::printf("  %s\n", path.c_str());
        std::printf("    from the second stamps: %.0f s of %.0f s = %.0f%% (%d library actions; each stamp "
                    "may be off by up to 1 s)\n",
                    seconds.inside, seconds.total, seconds.total > 0 ? 100 * seconds.inside / seconds.total : 0.0,
                    seconds.actions);
        const auto timed = ReadLines(VerboseTimed(), true);
        if (timed.empty() || path != logs.front()) {
            std::printf("    no %s: for milliseconds, run --watch-demo during the demo\n", VerboseTimed().c_str());
            continue;
        }
        const Share ms = ShareOf(timed, false, library);
        std::printf("    from the watched lines:  %.3f s of %.3f s = %.1f%%\n", ms.inside / 1000, ms.total / 1000,
                    ms.total > 0 ? 100 * ms.inside / ms.total : 0.0);
        // The longest library actions, which the share mostly consists of.
        std::vector<std::pair<double, std::string>> spans;
        std::map<std::string, double> started;
        for (const auto& [time, line] : timed) {
            bool start = false;
            std::string name;
            int second = 0;
            if (!ParseActionLine(line, start, name, second) || !library.count(name)) continue;
            if (start) {
                started[name] = time;
            } else if (started.count(name)) {
                spans.emplace_back(time - started[name], name);
                started.erase(name);
            }
        }
        std::sort(spans.rbegin(), spans.rend());
        // Inside the library's own code: from each export's begin line to its
        // end line in the install log.
        const auto logLines = ReadLines(InstallLogTimed(), true);
        // Only the frames of this install: the log goes on with later runs.
        double windowStart = -1, windowEnd = -1;
        for (const auto& [time, line] : timed) {
            bool start = false;
            std::string name;
            int second = 0;
            if (!ParseActionLine(line, start, name, second)) continue;
            if (windowStart < 0) windowStart = time;
            windowEnd = time;
        }
        double frames = 0, frameBegin = -1;
        int frameCount = 0;
        std::map<std::string, double> frameTime;
        std::string current;
        for (const auto& [time, line] : logLines) {
            if (time < windowStart || time > windowEnd) continue;
            if (line.find("---------- Begin Logging ----------") != std::string::npos) {
                frameBegin = time;
                current.clear();
            } else if (line.find("--- CA exec: ") != std::string::npos && current.empty()) {
                current = line.substr(line.find("--- CA exec: ") + 13);
            } else if (line.find("---------- End Logging----------") != std::string::npos && frameBegin >= 0) {
                frames += time - frameBegin;
                frameTime[current] += time - frameBegin;
                ++frameCount;
                frameBegin = -1;
            }
        }
        if (frameCount > 0 && ms.total > 0) {
            std::printf("    inside the exports' own frames (install log, begin to end line): %.3f s = %.1f%% of the "
                        "install, %d frames; the rest of the actions' time is the installer starting them\n",
                        frames / 1000, 100 * frames / ms.total, frameCount);
            std::vector<std::pair<double, std::string>> byFrame;
            for (const auto& [name, time] : frameTime) byFrame.emplace_back(time, name);
            std::sort(byFrame.rbegin(), byFrame.rend());
            std::printf("    longest frames:");
            for (size_t i = 0; i < byFrame.size() && i < 6; ++i)
                std::printf("%s %s %.0f ms", i ? "," : "", byFrame[i].second.c_str(), byFrame[i].first);
            std::printf("\n");
        }
        std::printf("    longest:");
        for (size_t i = 0; i < spans.size() && i < 6; ++i)
            std::printf("%s %s %.0f ms", i ? "," : "", spans[i].second.c_str(), spans[i].first);
        std::printf("\n");
    }
}

// A file another program appends to: the lines that `keep` accepts are
// copied to `outPath` with the milliseconds at which each was read.
class TimedTail {
public:
    TimedTail(std::string path, std::string outPath, std::function<bool(const std::string&)> keep)
        : path_(std::move(path)), outPath_(std::move(outPath)), keep_(std::move(keep)) {
        DeleteFileA(path_.c_str());  // the run about to start writes it anew
        DeleteFileA(outPath_.c_str());
    }
    // Reads what was added; returns the complete lines read.
    std::vector<std::string> poll(double now) {
        std::vector<std::string> lines;
        if (!file_) {
            file_.reset(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file_) return lines;
            timed_.open(outPath_, std::ios::binary);
        }
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(file_.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            pending_.append(buffer, got);
            for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
                std::string line = pending_.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (keep_(line)) {
                    char stamp[32];
                    std::snprintf(stamp, sizeof(stamp), "%.1f\t", now);
                    timed_ << stamp << line << '\n';
                }
                lines.push_back(line);
            }
        }
        timed_.flush();
        return lines;
    }

private:
    std::string path_;
    std::string outPath_;
    std::function<bool(const std::string&)> keep_;
    UniqueHandle file_;
    std::ofstream timed_;
    std::string pending_;
};

// Watches the verbose log of the demo's first install and the install log
// while scripts/demo.sh runs, until two seconds after the install's last
// action ended (or fifteen minutes have passed).
int WatchDemo(const std::string& verbosePath, const std::string& installLogPath) {
    const auto begin = Clock::now();
    const auto elapsedMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - begin).count(); };
    CreateDirectoryA(TimingDir().c_str(), nullptr);
    TimedTail verbose(verbosePath, VerboseTimed(), IsActionLine);
    TimedTail installLog(installLogPath, InstallLogTimed(), IsFrameLine);
    bool ended = false;
    double endedAt = 0;
    while (elapsedMs() < 900000 && !(ended && elapsedMs() - endedAt > 2000)) {
        const double now = elapsedMs();
        std::vector<std::string> lines = verbose.poll(now);
        const std::vector<std::string> logLines = installLog.poll(now);
        if (lines.empty() && logLines.empty()) {
            Sleep(1);
            continue;
        }
        for (const std::string& line : lines) {
            if (!ended && line.compare(0, 13, "Action ended ") == 0 && line.find(": INSTALL.") != std::string::npos) {
                ended = true;
                endedAt = now;
            }
        }
    }
    std::printf("watched %s and %s: %s\n", verbosePath.c_str(), installLogPath.c_str(),
                ended ? "the install ended" : "timed out");
    return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    std::vector<std::string> demoLogs;
    bool watch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            g_rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--demo-log" && i + 1 < argc) {
            demoLogs.push_back(argv[++i]);
        } else if (arg == "--watch-demo") {
            watch = true;
        } else {
            std::fprintf(stderr, "usage: report_bench.exe [--rounds N] [--only frame|extract|dsns|calls|demo] "
                                 "[--demo-log FILE]... | --watch-demo [--demo-log FILE]\n");
            return 2;
        }
    }
    if (demoLogs.empty()) demoLogs.push_back(kdrtest::BuildDir() + "\\demo\\msiexec-install-1.0.0.log");
    if (watch) return WatchDemo(demoLogs.front(), DemoInstallLog());

    std::printf("kdrInstUtil benchmark report (fastest of %d rounds; floor = the system work the export cannot avoid)\n",
                g_rounds);
    const auto want = [&](const char* name) { return only.empty() || only == name; };
    if (want("frame")) FrameSection();
    if (want("extract")) ExtractSection();
    if (want("dsns")) DsnSection();
    if (want("calls")) CallsSection();
    if (want("demo")) DemoSection(demoLogs);

    std::printf("\nSummary\n");
    for (const Row& row : g_rows)
        std::printf("  %-44s ratio %5.2f%s\n", row.what.c_str(), row.value / row.floor,
                    row.value / row.floor > 2 ? "  (above 2x)" : "");
    return 0;
}
