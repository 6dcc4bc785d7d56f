#include "harness/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

namespace kdrtest {

std::string ToWindowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string BuildDir() { return ToWindowsPath(KDR_BINARY_DIR); }
std::string SourceDir() { return ToWindowsPath(KDR_SOURCE_DIR); }
std::string DllPath() { return BuildDir() + "\\kdrInstUtil.dll"; }
std::string StandinPath(const std::string& name) { return BuildDir() + "\\standins\\" + name + ".exe"; }

namespace {

std::string UnixPath(const std::string& windowsPath) {
    std::string path = windowsPath;
    if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

bool Exists(const std::string& path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

bool HasVisibleEntries(const std::string& dir) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    do {
        const std::string name = data.cFileName;
        any = name != "." && name != "..";
    } while (!any && FindNextFileA(find, &data));
    FindClose(find);
    return any;
}

// Starts a Linux program (Wine gives no usable handle for it, so no exit
// code) and polls until `done` holds, for at most ten seconds.
template <typename Done>
bool RunUnixTool(std::string commandLine, Done done) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    for (int i = 0; i < 200 && !done(); ++i) Sleep(50);
    return done();
}

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            const std::string full = dir + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                RemoveUnixFile(full);  // never what it points to
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    // A link whose target is gone is invisible to Windows and keeps the
    // directory: removed from the Linux side (rm never follows a link). What
    // Windows sees but cannot delete (a file in use) stays, as before.
    if (!RemoveDirectoryA(dir.c_str()) && Exists(dir) && !HasVisibleEntries(dir))
        RunUnixTool("Z:\\bin\\rm -rf \"" + UnixPath(dir) + "\"", [&] { return !Exists(dir); });
}
}  // namespace

bool MakeUnixSymlink(const std::string& target, const std::string& link) {
    return RunUnixTool("Z:\\bin\\ln -s \"" + UnixPath(target) + "\" \"" + UnixPath(link) + "\"",
                       [&] { return Exists(link); });
}

bool RemoveUnixFile(const std::string& path) {
    // Nothing to remove: a started rm is not waited for (its handle gives no
    // exit), and one still running could remove a file made after this call.
    if (!Exists(path)) return true;
    return RunUnixTool("Z:\\bin\\rm -f \"" + UnixPath(path) + "\"", [&] { return !Exists(path); });
}

bool MakeFullDevice(const std::string& path) {
    return RunUnixTool("Z:\\bin\\mknod \"" + UnixPath(path) + "\" c 1 7", [&] { return Exists(path); });
}

std::string FreshTestDir(const std::string& suffix) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') c = '_';
    const std::string root = BuildDir() + "\\test-tmp";
    CreateDirectoryA(root.c_str(), nullptr);
    const std::string dir = root + "\\" + name + suffix;
    RemoveTree(dir);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace kdrtest
