// Calls the library's ODBC installer functions and records the message boxes
// they raise (answered with OK at once), for tests that start it with an
// environment of their choosing (e.g. WINEDLLOVERRIDES=odbccp32=d, which
// makes the installer library impossible to load).
//
//   odbcinst_probe.exe RESULT_FILE
// RESULT_FILE gets "config=<BOOL>", "error=<SQLRETURN>" and one line
// "box|<caption>|<text>" per box. The install log goes to %TEMP% as usual.
#include "db/dsn.h"
#include "util/log.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string g_record;

LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char className[64] = {};
        GetClassNameA(box, className, sizeof(className));
        if (std::string(className) == "#32770") {
            char caption[256] = {};
            char text[2048] = {};
            GetWindowTextA(box, caption, sizeof(caption));
            GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
            g_record += std::string("box|") + caption + "|" + text + "\n";
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    HHOOK hook = SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId());
    Log_Begin(kBuildBanner);
    const BOOL config = OdbcConfigDataSource(nullptr, 4, "KdrProbeDriver", "DSN=KdrProbe\0");
    DWORD code = 0;
    char message[1000] = {};
    WORD length = 0;
    const SQLRETURN error = OdbcInstallerError(1, &code, message, sizeof(message), &length);
    LogOdbcInstallerError();
    Log_End();
    UnhookWindowsHookEx(hook);
    FILE* file = std::fopen(argv[1], "wb");
    if (!file) return 3;
    std::fprintf(file, "config=%d\nerror=%d\n%s", static_cast<int>(config), static_cast<int>(error), g_record.c_str());
    std::fclose(file);
    return 0;
}
