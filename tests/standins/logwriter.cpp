// Writes install-log lines from its own process:
//   logwriter.exe TAG COUNT [START]  -> COUNT lines "TAG <n>" inside one frame
// With START (the name of a manual-reset event the test owns), the frame is
// opened first, then the writer sets the event "START.TAG" to say it is ready
// and waits (up to a minute) for START before it writes, so that writers
// started together write at the same time.
#include "util/handles.h"
#include "util/log.h"

#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* tag = argv[1];
    const int count = std::atoi(argv[2]);
    Log_Begin(kBuildBanner);
    if (argc > 3) {
        const UniqueHandle start(OpenEventA(SYNCHRONIZE, FALSE, argv[3]));
        const UniqueHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(argv[3]) + "." + tag).c_str()));
        if (!start || !ready || !SetEvent(ready.get()) || WaitForSingleObject(start.get(), 60000) != WAIT_OBJECT_0) {
            Log_End();
            return 3;
        }
    }
    for (int i = 0; i < count; ++i) Log("%s %d", tag, i);
    Log_End();
    return 0;
}
