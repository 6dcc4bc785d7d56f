#include "util/process.h"

#include "frame/log.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/handles.h"

#include <msiquery.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Error-table texts of RunInstallerProgram carry one printf placeholder: a
// string (program) or an unsigned number (exit code). The text comes from the
// package, so it is never handed to printf as a format: only its first
// conversion is replaced by the argument, "%%" becomes "%", and any further
// conversion stays as written.
struct OneArgument {
    const char* text = nullptr;  // set for a string argument
    unsigned long number = 0;    // used when text is null
};

// One conversion of our own making (flags, width, precision and type
// checked above) applied to one value.
template <typename T>
std::string Printed(const std::string& spec, T value) {
    const int length = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), spec.c_str(), value);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string FormatOneArgument(const std::string& format, const OneArgument& argument) {
    std::string out;
    bool used = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // Conversion: %[flags][width][.precision][length]type
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) ++j;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        }
        const size_t lengthStart = j;
        while (j < format.size() && std::strchr("hlLqjzt", format[j]) != nullptr) ++j;
        if (j >= format.size()) {  // a lone '%' at the end
            out.append(format, i, std::string::npos);
            break;
        }
        const char type = format[j];
        const bool isString = type == 's';
        const bool isNumber = std::strchr("diuoxX", type) != nullptr;
        if (!used && ((isString && argument.text != nullptr) || (isNumber && argument.text == nullptr))) {
            // Flags, width and precision are kept; the length is ours.
            std::string spec = format.substr(i, lengthStart - i);
            if (isString) {
                spec += 's';
                out += Printed(spec, argument.text);
            } else {
                spec += 'l';
                spec += type;
                out += Printed(spec, argument.number);
            }
            used = true;
        } else {
            out.append(format, i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

void ShowInstallerProgramWarning(MSIHANDLE session, int id, const OneArgument& argument) {
    const std::string text = FormatOneArgument(MsiUtil_GetErrorMessage(session, id), argument);
    MsiUtil_MessageBoxText(session, MB_OK | MB_ICONWARNING, text, IDOK);
}

}  // namespace

bool Util_LaunchProcess(const std::string& program, const std::string& arguments, bool wait, bool hide,
                        DWORD* exitCode, bool quiet) {
    // The buffer holds exactly what is formatted: the quoted path, one blank
    // and the arguments, or the arguments alone.
    const size_t size = program.empty() ? arguments.size() + 1 : program.size() + 3 + arguments.size() + 1;
    std::unique_ptr<char[]> commandLine(new (std::nothrow) char[size]);
    if (!commandLine) {
        Log("Failed to allocate space for command line");
        return false;
    }
    if (!program.empty()) {
        if (!Util_FileExists(program)) {
            Log("File \"%s\" doesn't exist", program.c_str());
            return false;
        }
        std::snprintf(commandLine.get(), size, "\"%s\" %s", program.c_str(), arguments.c_str());
    } else {
        std::snprintf(commandLine.get(), size, "%s", arguments.c_str());
    }

    if (!quiet) Log("Attempting to launch [%s]", commandLine.get());

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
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
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);

    if (!wait) {
        Log("No exit code returned from async process");
        return true;
    }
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

UINT RunInstallerProgram(MSIHANDLE session, const std::string& program, const std::string& arguments,
                         int idCannotRun, int idFailed, bool wait, bool hide, bool quiet) {
    DWORD exitCode = 0;
    if (!Util_LaunchProcess(program, arguments, wait, hide, &exitCode, quiet)) {
        Log("Unable to run '%s'.", program.c_str());
        OneArgument argument;
        argument.text = program.c_str();
        ShowInstallerProgramWarning(session, idCannotRun, argument);
        return ERROR_INSTALL_FAILURE;
    }
    switch (exitCode) {
    case ERROR_SUCCESS:
        return ERROR_SUCCESS;
    case ERROR_SUCCESS_REBOOT_INITIATED:
        Log("WARNING: The installer asked for an immediate system reboot.");
        MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
        return ERROR_SUCCESS;
    case ERROR_SUCCESS_REBOOT_REQUIRED:
        Log("The installer reported that a reboot is required.");
        MsiSetMode(session, MSIRUNMODE_REBOOTATEND, TRUE);
        return ERROR_SUCCESS;
    default: {
        OneArgument argument;
        argument.number = exitCode;
        ShowInstallerProgramWarning(session, idFailed, argument);
        return ERROR_INSTALL_FAILURE;
    }
    }
}
