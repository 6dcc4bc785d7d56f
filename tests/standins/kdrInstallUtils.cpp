// Stand-in for the product's install-utility tool "kdrInstallUtils.exe", for
// the tests and the demo package. It takes its arguments from main's argv,
// i.e. parsed by the C runtime's rules, exactly as the real tool would.
//
// Environment (all optional):
//   KDR_TOOL_RECORD     file to which every run appends one record (the file
//                       is locked while a record is written):
//                           "run <n>\n"                  n = number of arguments (argv[1..])
//                           "cwd <len>:<bytes>\n"        current directory
//                           "arg <len>:<bytes>\n"        once per argument, in order
//                       <len> is the byte count of <bytes>, so blanks, quotes,
//                       line ends and empty arguments stay unambiguous.
//                       tests/harness/tool_standin.h reads it (ReadToolRuns).
//   KDR_TOOL_EXIT_<op>  exit code for the operation <op>, the -O value as
//                       given (KDR_TOOL_EXIT_dbcreate, KDR_TOOL_EXIT_install-keystore);
//                       decimal, full 32 bits.
//   KDR_TOOL_EXIT       exit code of operations without their own variable.
//                       Without either the exit code is 0.
//   KDR_TOOL_DEFAULTS   "xmlquery": the defaults file to copy to the -F path.
//
// No -O option: exit code 1 (invalid or no command line options).
// Operations with effects, carried out only when the exit code is 0:
//   xmlquery  writes the configuration values file at -F: a copy of
//             KDR_TOOL_DEFAULTS when set; otherwise a file already at -F (the
//             "configvalues.txt" extracted from the package) is kept as the
//             defaults. Neither present, or the copy fails: exit code 301.
//   encrypt   stores the -P value under the -U name: "<-C dir>\<-U name>.enc"
//             holds one line, the hex of the value protected with
//             CryptProtectData (current user). ReadToolSecret in
//             tests/harness/tool_standin.h returns the clear text. No -P or -U,
//             or a failure: exit code 2.
// Every other operation only records and exits.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Field(const char* tag, const std::string& bytes) {
    return std::string(tag) + " " + std::to_string(bytes.size()) + ":" + bytes + "\n";
}

void AppendRecord(const char* path, int argc, char** argv) {
    std::string record = "run " + std::to_string(argc - 1) + "\n";
    char cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    record += Field("cwd", cwd);
    for (int i = 1; i < argc; ++i) record += Field("arg", argv[i]);

    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole = {};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        SetFilePointer(file, 0, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(file);
}

std::string Option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return std::string();
}

bool HasOption(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

DWORD ScriptedExitCode(const std::string& operation) {
    const char* code = std::getenv(("KDR_TOOL_EXIT_" + operation).c_str());
    if (code == nullptr) code = std::getenv("KDR_TOOL_EXIT");
    return code != nullptr ? static_cast<DWORD>(std::strtoul(code, nullptr, 10)) : 0;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

DWORD XmlQuery(const std::string& target) {
    if (target.empty()) return 301;
    if (const char* defaults = std::getenv("KDR_TOOL_DEFAULTS"); defaults != nullptr && *defaults != '\0') {
        return CopyFileA(defaults, target.c_str(), FALSE) ? 0 : 301;
    }
    return FileExists(target) ? 0 : 301;
}

DWORD Encrypt(const std::string& secret, const std::string& configDir, const std::string& name) {
    if (name.empty()) return 2;
    DATA_BLOB in = {static_cast<DWORD>(secret.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out = {};
    if (!CryptProtectData(&in, L"kdrInstallUtils", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return 2;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    for (DWORD i = 0; i < out.cbData; ++i) {
        line += kHex[out.pbData[i] >> 4];
        line += kHex[out.pbData[i] & 0xF];
    }
    LocalFree(out.pbData);
    line += "\r\n";

    std::string path = configDir;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += name + ".enc";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 2;
    const bool ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* record = std::getenv("KDR_TOOL_RECORD"); record != nullptr && *record != '\0') {
        AppendRecord(record, argc, argv);
    }
    if (!HasOption(argc, argv, "-O")) return 1;
    const std::string operation = Option(argc, argv, "-O");
    DWORD code = ScriptedExitCode(operation);
    if (code != 0) return static_cast<int>(code);

    if (operation == "xmlquery") {
        code = XmlQuery(Option(argc, argv, "-F"));
    } else if (operation == "encrypt") {
        if (!HasOption(argc, argv, "-P")) return 2;
        code = Encrypt(Option(argc, argv, "-P"), Option(argc, argv, "-C"), Option(argc, argv, "-U"));
    }
    return static_cast<int>(code);
}
