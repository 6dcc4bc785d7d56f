// openssl.exe for the tests and the demo package: runs this machine's own
// OpenSSL (/usr/bin/openssl) with the arguments it was given and exits with
// its exit code. This program runs only under Wine.
//
// Arguments that are Windows paths ("C:\..." or "Z:\...") are translated to
// the Linux paths they stand for (kernel32's wine_get_unix_file_name); the
// rest pass unchanged. The Linux program cannot be waited for directly (Wine
// gives no exit code for it), so a small sh script runs it in the working
// directory, writes its exit code to a file, and this program waits for
// that file. OpenSSL's own output goes to this program's stderr.
//
//   KDR_OPENSSL_BINARY  the Linux OpenSSL to run (default /usr/bin/openssl)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using UnixFileNameFunction = char*(CDECL*)(const WCHAR*);

UnixFileNameFunction UnixFileNameCall() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<UnixFileNameFunction>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
}

// The Linux path of a Windows path, "" when there is none.
std::string UnixPath(UnixFileNameFunction call, const std::string& windowsPath) {
    const int length = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::string();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, &wide[0], length);
    char* unix = call(wide.c_str());
    if (unix == nullptr) return std::string();
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

bool IsWindowsPath(const char* arg) {
    return std::strlen(arg) >= 3 && ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) &&
           arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
}

// One word for sh, in single quotes.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const UnixFileNameFunction call = UnixFileNameCall();
    if (call == nullptr) {
        std::fprintf(stderr, "openssl stand-in: runs only under Wine\n");
        return 126;
    }
    const char* binary = std::getenv("KDR_OPENSSL_BINARY");
    std::string command = ShellQuote(binary != nullptr && *binary != '\0' ? binary : "/usr/bin/openssl");
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (IsWindowsPath(argv[i])) {
            const std::string unix = UnixPath(call, arg);
            if (unix.empty()) {
                std::fprintf(stderr, "openssl stand-in: no Linux path for %s\n", argv[i]);
                return 126;
            }
            arg = unix;
        }
        command += " " + ShellQuote(arg);
    }

    char cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    char tempDir[MAX_PATH + 1] = {};
    GetTempPathA(sizeof(tempDir), tempDir);
    const std::string base = std::string(tempDir) + "kdr-openssl-" + std::to_string(GetCurrentProcessId());
    const std::string script = base + ".sh", output = base + ".out", code = base + ".rc";
    DeleteFileA(code.c_str());
    const std::string unixCwd = UnixPath(call, cwd), unixOutput = UnixPath(call, output),
                      unixCode = UnixPath(call, code), unixScript = UnixPath(call, script);
    const std::string text = "cd " + ShellQuote(unixCwd) + " || exit 1\n" + command + " >" + ShellQuote(unixOutput) +
                             " 2>&1 </dev/null\necho $? >" + ShellQuote(unixCode + ".part") + "\nmv " +
                             ShellQuote(unixCode + ".part") + " " + ShellQuote(unixCode) + "\n";
    if (unixCwd.empty() || unixScript.empty() || !WriteText(script, text)) {
        std::fprintf(stderr, "openssl stand-in: cannot write %s\n", script.c_str());
        return 126;
    }

    std::string shell = "Z:\\bin\\sh " + unixScript;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &shell[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        std::fprintf(stderr, "openssl stand-in: cannot start sh: %lu\n", GetLastError());
        DeleteFileA(script.c_str());
        return 126;
    }
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    if (info.hProcess != nullptr && info.hProcess != INVALID_HANDLE_VALUE) CloseHandle(info.hProcess);

    // Key generation takes well under a second; a few minutes is a hang.
    int exitCode = 125;
    for (int waited = 0; waited < 180000; waited += 20) {
        if (GetFileAttributesA(code.c_str()) != INVALID_FILE_ATTRIBUTES) {
            exitCode = std::atoi(ReadText(code).c_str());
            break;
        }
        Sleep(20);
    }
    const std::string said = ReadText(output);
    if (!said.empty()) std::fwrite(said.data(), 1, said.size(), stderr);
    for (const std::string& file : {script, output, code}) DeleteFileA(file.c_str());
    return exitCode;
}
