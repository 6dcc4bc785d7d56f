// A recording openssl.exe for the certificate tests' failure paths. It makes
// no keys: it records how it was run, writes small made-up output files, and
// exits as told. The step is its first argument ("x509", "req", "pkcs12").
//
//   KDR_OPENSSL_RECORD     file that receives one record per run, appended:
//                          "argc=<n>" then one line per argument,
//                          "<length>:<bytes>"
//   KDR_OPENSSL_EXIT_<step> exit code of that step (decimal); 0 if unset.
//                          A failing step writes none of its outputs.
//   KDR_OPENSSL_NO_OUTPUT_<step> "1": the step writes none of its outputs
//                          and exits with 0 all the same.
//   KDR_OPENSSL_DUMP       file whose bytes the x509 step writes to its -out
//                          file (the certificate dump); without it the step
//                          writes an empty dump
//   KDR_OPENSSL_LINK_DIR   folder that receives a hard link to each file the
//                          run reads or writes that the caller deletes
//                          afterwards: "<step>-<name>" for the -config file
//                          (req) and the -out file (x509). A test reads
//                          through the link what was left in the file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The value after `option`, or "".
std::string Option(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return argv[i + 1];
    return std::string();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    if (path.empty()) return;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

void Link(const std::string& step, const std::string& path) {
    const std::string dir = Env("KDR_OPENSSL_LINK_DIR");
    if (dir.empty() || path.empty()) return;
    const size_t slash = path.find_last_of("\\/");
    const std::string link = dir + "\\" + step + "-" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    DeleteFileA(link.c_str());
    CreateHardLinkA(link.c_str(), path.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string record = Env("KDR_OPENSSL_RECORD");
    if (!record.empty()) {
        if (FILE* out = std::fopen(record.c_str(), "ab")) {
            std::fprintf(out, "argc=%d\n", argc - 1);
            for (int i = 1; i < argc; ++i) {
                std::fprintf(out, "%zu:", std::strlen(argv[i]));
                std::fwrite(argv[i], 1, std::strlen(argv[i]), out);
                std::fputc('\n', out);
            }
            std::fclose(out);
        }
    }
    const std::string step = argc > 1 ? argv[1] : "";
    const int exitCode = static_cast<int>(std::strtoul(Env(("KDR_OPENSSL_EXIT_" + step).c_str()).c_str(), nullptr, 10));

    if (step == "req") Link(step, Option(argc, argv, "-config"));
    if (exitCode != 0) return exitCode;
    if (Env(("KDR_OPENSSL_NO_OUTPUT_" + step).c_str()) == "1") return 0;

    if (step == "x509") {
        const std::string dump = Env("KDR_OPENSSL_DUMP");
        const std::string out = Option(argc, argv, "-out");
        WriteBytes(out, dump.empty() ? std::string() : ReadBytes(dump));
        Link(step, out);
    } else if (step == "req") {
        WriteBytes(Option(argc, argv, "-keyout"), "-----BEGIN PRIVATE KEY-----\nrecorded\n-----END PRIVATE KEY-----\n");
        WriteBytes(Option(argc, argv, "-out"), "-----BEGIN CERTIFICATE-----\nrecorded\n-----END CERTIFICATE-----\n");
    } else if (step == "pkcs12") {
        WriteBytes(Option(argc, argv, "-out"), "recorded bundle\n");
    }
    return 0;
}
