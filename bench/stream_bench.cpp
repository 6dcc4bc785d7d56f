// Throughput of MsiUtil_StreamBinaryToFile on a large Binary row against a
// plain file copy of the same bytes. Run by hand:
//   tests/harness/wine-run.sh build build/bench/stream_bench.exe [megabytes]
#include "frame/session.h"
#include "harness/package_session.h"
#include "harness/paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock interval to fractional seconds, for the MB/s figures.
double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

}  // namespace

int main(int argc, char** argv) {
    // With no argument the payload is 50 MB.
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::string dir = kdrtest::FreshTestDir("-stream-bench");
    const std::string source = dir + "\\payload.bin";

    // Each megabyte is 2^20 bytes, so 50 gives 52428800 bytes.
    std::string payload(static_cast<size_t>(megabytes) << 20, '\0');
    unsigned seed = 12345;
    for (char& c : payload) {
        // A linear congruential generator; its top byte fills each position, giving data that is
        // not one repeated byte.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    kdrtest::WriteFile(source, payload);

    kdrtest::PackageContent content;
    content.binaryFiles["payload.bin"] = source;
    kdrtest::PackageSession session(content);
    if (!session.ok()) {
        std::fprintf(stderr, "package did not open: %u\n", session.openResult());
        return 1;
    }

    const std::string streamed = dir + "\\streamed.bin";
    auto start = Clock::now();
    // Only the stream call is timed; reading the result back and comparing it happen after the
    // clock stops.
    const UINT rc = MsiUtil_StreamBinaryToFile(session.handle(), "payload.bin", streamed);
    const double streamSeconds = Seconds(Clock::now() - start);
    // A non-zero result or any difference from the written bytes ends the run before figures are
    // printed.
    if (rc != 0 || kdrtest::ReadFile(streamed) != payload) {
        std::fprintf(stderr, "stream failed: %u\n", rc);
        return 1;
    }

    const std::string copied = dir + "\\copied.bin";
    start = Clock::now();
    // The same bytes copied file to file give the baseline rate printed on the second line.
    CopyFileA(source.c_str(), copied.c_str(), FALSE);
    const double copySeconds = Seconds(Clock::now() - start);

    std::printf("MsiUtil_StreamBinaryToFile: %d MB in %.3f s = %8.1f MB/s\n", megabytes, streamSeconds,
                megabytes / streamSeconds);
    std::printf("plain file copy:            %d MB in %.3f s = %8.1f MB/s\n", megabytes, copySeconds,
                megabytes / copySeconds);
    return 0;
}
