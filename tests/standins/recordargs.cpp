// Records how it was started, for process tests:
//   KDR_RECORD_FILE  file that receives argv[1..] (one line per argument,
//                    "<length>:<bytes>", so blanks, quotes and empty
//                    arguments stay visible); the first line is "argc=<n>"
//   KDR_EXIT_CODE    decimal exit code (full 32 bits, e.g. 3010); 0 if unset
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* path = std::getenv("KDR_RECORD_FILE"); path != nullptr && *path != '\0') {
        if (FILE* out = std::fopen(path, "wb")) {
            std::fprintf(out, "argc=%d\n", argc - 1);
            for (int i = 1; i < argc; ++i) {
                std::fprintf(out, "%zu:", std::strlen(argv[i]));
                std::fwrite(argv[i], 1, std::strlen(argv[i]), out);
                std::fputc('\n', out);
            }
            std::fclose(out);
        }
    }
    const char* code = std::getenv("KDR_EXIT_CODE");
    return code != nullptr ? static_cast<int>(std::strtoul(code, nullptr, 10)) : 0;
}
