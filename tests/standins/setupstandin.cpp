// Stands in for the programs the installation-environment actions start: the
// C runtime redistributable installers ("vcredist_x64.exe", "vcredist_x86.exe")
// and the system's ODBC administrator ("odbcad32.exe"). Copied under those
// names; what it does is scripted through the environment:
//   KDR_SETUP_RECORD        file that receives, appended, one line when the
//                           program starts, "start|<own path>|<show>|<raw
//                           command line>" (show: "hidden" when started with
//                           SW_HIDE, else "shown"), and one when it ends,
//                           "end|<own path>"
//   KDR_SETUP_SLEEP_MS      milliseconds to stay open between the two lines
//   KDR_SETUP_EXIT_<name>   decimal exit code of the copy named <name> (its
//                           file name without ".exe", e.g. vcredist_x64)
//   KDR_SETUP_EXIT          exit code of every other copy; 0 if unset
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Environment(const std::string& name) {
    char value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof(value));
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

void Record(const std::string& line) {
    const std::string path = Environment("KDR_SETUP_RECORD");
    if (path.empty()) return;
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string name = self;
    name = name.substr(name.find_last_of('\\') + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    GetStartupInfoA(&startup);
    const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
    Record(std::string("start|") + self + "|" + (hidden ? "hidden" : "shown") + "|" + GetCommandLineA());

    const std::string sleep = Environment("KDR_SETUP_SLEEP_MS");
    if (!sleep.empty()) Sleep(static_cast<DWORD>(std::strtoul(sleep.c_str(), nullptr, 10)));
    Record(std::string("end|") + self);

    std::string code = Environment("KDR_SETUP_EXIT_" + name);
    if (code.empty()) code = Environment("KDR_SETUP_EXIT");
    return code.empty() ? 0 : static_cast<int>(std::strtoul(code.c_str(), nullptr, 10));
}
