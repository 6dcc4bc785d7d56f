// Cost of one export frame (begin, one line, end) against a plain
// open-append-close of the same file. Run by hand:
//   tests/harness/wine-run.sh build build/bench/log_bench.exe [iterations]
#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "util/log.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double MicrosPerCall(Clock::duration elapsed, int calls) {
    return std::chrono::duration<double, std::micro>(elapsed).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;

    char dir[MAX_PATH];
    GetTempPathA(sizeof(dir), dir);
    std::string benchDir = std::string(dir) + "kdr-log-bench";
    CreateDirectoryA(benchDir.c_str(), nullptr);
    // TMP and TEMP are pointed at the bench directory, and the pin is cleared next, so the frames
    // look up their log directory afresh under it.
    SetEnvironmentVariableA("TMP", benchDir.c_str());
    SetEnvironmentVariableA("TEMP", benchDir.c_str());
    kdrtest::ClearPinnedLogDirectory();
    const std::string logPath = benchDir + "\\ovinst.log";
    // Starts each run without a log left over from an earlier one.
    DeleteFileA(logPath.c_str());

    // Warm up: pins the directory and creates the file.
    { CaFrame frame("OVBenchWarmUp"); }

    auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        // Building and destroying the frame is the whole loop body; it writes the begin, exec and
        // end lines.
        CaFrame frame("OVBench");
    }
    const double frameCost = MicrosPerCall(Clock::now() - start, iterations);

    // Imitates one frame line with a fixed time stamp; the plain loop writes only this one line
    // per open, not the frame's three.
    const std::string line = std::string(kBuildBanner) + ": 01/01/26 00:00:00 --- CA exec: OVBench\n";
    start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        // Each iteration opens, appends and closes, so every call pays for the open and the close.
        const int fd = _sopen(logPath.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        _write(fd, line.data(), static_cast<unsigned>(line.size()));
        _close(fd);
    }
    const double plainCost = MicrosPerCall(Clock::now() - start, iterations);

    std::printf("export frame (begin, one line, end): %8.1f us/call\n", frameCost);
    std::printf("plain open-append-close:             %8.1f us/call\n", plainCost);
    // For example, 30 us against 10 us prints 3.00.
    std::printf("ratio:                               %8.2f\n", frameCost / plainCost);
    // Leaves no pinned directory behind.
    kdrtest::ClearPinnedLogDirectory();
    return 0;
}
