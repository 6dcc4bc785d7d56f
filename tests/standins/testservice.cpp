// A real Windows service for the service tests. Installed by a test under a
// name of its choosing; what it does is set on its command line:
//   --name=NAME           the service's key name (required)
//   --start-pending=MS    stay start-pending for MS milliseconds (or
//                         "forever") before running
//   --stop-after-start    after the start-pending time, stop instead of running
//   --ignore-stop         answer a stop control by staying running
//   --stop-pending=MS     answer a stop control by staying stop-pending for MS
//   --record=FILE         append "control N" for every control received
//   --ignore-quit         never answer the quit event below (a service that
//                         hangs: only ending its process stops it)
// Whatever its state, the service stops and exits once the event
// "Global\kdrTestServiceQuit-NAME" is set (how tests clean up).
#include <windows.h>
#include <winsvc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_name;
std::string g_record;
DWORD g_startPendingMs = 0;
bool g_startPendingForever = false;
bool g_stopAfterStart = false;
bool g_ignoreStop = false;
bool g_ignoreQuit = false;
DWORD g_stopPendingMs = 0;

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status = {};
CRITICAL_SECTION g_lock;
HANDLE g_stopRequested = nullptr;
HANDLE g_quit = nullptr;

void Record(const char* text) {
    if (g_record.empty()) return;
    HANDLE file = CreateFileA(g_record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    WriteFile(file, "\n", 1, &written, nullptr);
    CloseHandle(file);
}

void Report(DWORD state) {
    EnterCriticalSection(&g_lock);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_status.dwWin32ExitCode = NO_ERROR;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    g_status.dwCheckPoint = pending ? g_status.dwCheckPoint + 1 : 0;
    g_status.dwWaitHint = pending ? 2000 : 0;
    SetServiceStatus(g_statusHandle, &g_status);
    LeaveCriticalSection(&g_lock);
}

DWORD CurrentState() {
    EnterCriticalSection(&g_lock);
    const DWORD state = g_status.dwCurrentState;
    LeaveCriticalSection(&g_lock);
    return state;
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    char line[64];
    std::snprintf(line, sizeof(line), "control %lu", static_cast<unsigned long>(control));
    Record(line);
    switch (control) {
        case SERVICE_CONTROL_STOP:
            if (g_ignoreStop) {
                Report(SERVICE_RUNNING);
            } else {
                Report(SERVICE_STOP_PENDING);
                SetEvent(g_stopRequested);
            }
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            Report(CurrentState());
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Sleeps up to `ms`; true when the quit event was set meanwhile.
bool QuitWithin(DWORD ms) { return WaitForSingleObject(g_quit, ms) == WAIT_OBJECT_0; }

void WINAPI ServiceMain(DWORD, LPSTR*) {
    g_statusHandle = RegisterServiceCtrlHandlerExA(g_name.c_str(), Handler, nullptr);
    if (g_statusHandle == nullptr) return;
    Record("started");

    DWORD waited = 0;
    bool quit = false;
    while (!quit && (g_startPendingForever || waited < g_startPendingMs)) {
        Report(SERVICE_START_PENDING);
        quit = QuitWithin(200);
        waited += 200;
    }
    if (!quit && !g_stopAfterStart) {
        Report(SERVICE_RUNNING);
        HANDLE events[] = {g_quit, g_stopRequested};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            for (DWORD stopping = 0; stopping < g_stopPendingMs && !QuitWithin(200); stopping += 200)
                Report(SERVICE_STOP_PENDING);
        }
    }
    Record("stopped");
    Report(SERVICE_STOPPED);
}

bool Option(const char* argument, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    value = argument + length;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (Option(argv[i], "--name=", value)) g_name = value;
        else if (Option(argv[i], "--record=", value)) g_record = value;
        else if (Option(argv[i], "--start-pending=", value)) {
            if (value == "forever") g_startPendingForever = true;
            else g_startPendingMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (Option(argv[i], "--stop-pending=", value)) {
            g_stopPendingMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (std::strcmp(argv[i], "--stop-after-start") == 0) g_stopAfterStart = true;
        else if (std::strcmp(argv[i], "--ignore-stop") == 0) g_ignoreStop = true;
        else if (std::strcmp(argv[i], "--ignore-quit") == 0) g_ignoreQuit = true;
    }
    if (g_name.empty()) return 2;

    InitializeCriticalSection(&g_lock);
    g_stopRequested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const std::string quitName = "Global\\kdrTestServiceQuit-" + g_name;
    g_quit = CreateEventA(nullptr, TRUE, FALSE, g_ignoreQuit ? nullptr : quitName.c_str());

    SERVICE_TABLE_ENTRYA table[] = {{&g_name[0], ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
