/*
 * Launches an external program through CreateProcessA and, when asked, waits for it and reports
 * its exit code. A non-empty program path must exist as a file first. The command line comes from
 * Util_CommandLine and is copied into a writable buffer, because CreateProcessA may write into it.
 * Each failure is logged and returns false.
 */
#include "util/process.h"

#include "util/command_line.h"
#include "util/file.h"
#include "util/handles.h"
#include "util/log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

bool Util_LaunchProcess(const std::string& program, const std::string& arguments, bool wait, bool hide,
                        DWORD* exitCode, bool quiet) {
    if (!program.empty() && !Util_FileExists(program)) {
        Log("File \"%s\" doesn't exist", program.c_str());
        return false;
    }
    // CreateProcessA may write into the command line: a copy of its own, up
    // to the first NUL as the C string it is.
    const std::string line = Util_CommandLine(program, arguments);
    // find returns npos when the line has no NUL, so min gives the whole size. For a 12-character
    // line with a NUL at index 5, only 5 characters are copied.
    const size_t length = std::min(line.find('\0'), line.size());
    std::unique_ptr<char[]> commandLine(new (std::nothrow) char[length + 1]);
    if (!commandLine) {
        Log("Failed to allocate space for command line");
        return false;
    }
    std::memcpy(commandLine.get(), line.data(), length);
    commandLine[length] = '\0';

    if (!quiet) Log("Attempting to launch [%s]", commandLine.get());

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // Without hide the child still gets DETACHED_PROCESS. With hide it also gets CREATE_NO_WINDOW,
    // and its first window is hidden through SW_HIDE.
    DWORD flags = DETACHED_PROCESS;
    if (hide) {
        flags = CREATE_NO_WINDOW | DETACHED_PROCESS;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    SECURITY_ATTRIBUTES processAttributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    SECURITY_ATTRIBUTES threadAttributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, commandLine.get(), &processAttributes, &threadAttributes, FALSE, flags, nullptr,
                        nullptr, &startup, &info)) {
        Log("Create Process failed: %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    // Both returned handles are owned here from this point.
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);

    // An asynchronous launch counts as success at once and leaves exitCode untouched.
    if (!wait) {
        Log("No exit code returned from async process");
        return true;
    }
    // Blocks with no timeout until the child exits.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        Log("Failed to get process exit code: %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    Log("Process returned %u", static_cast<unsigned>(code));
    if (exitCode != nullptr) *exitCode = code;
    return true;
}
