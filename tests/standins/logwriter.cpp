// Writes install-log lines from its own process:
//   logwriter.exe TAG COUNT      -> COUNT lines "TAG <n>" inside one frame
#include "util/log.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* tag = argv[1];
    const int count = std::atoi(argv[2]);
    Log_Begin(kBuildBanner);
    for (int i = 0; i < count; ++i) Log("%s %d", tag, i);
    Log_End();
    return 0;
}
