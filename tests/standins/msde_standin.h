// What the SQL Express stand-ins share: files beside the program. A stand-in
// appends its whole command line, exactly as received, to "<name>.record" and
// reads its answers from "<name>.script" ("key value" lines), both in its own
// folder, so that tests and the demo script it by writing a file next to it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace msde_standin {

inline std::string OwnFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

inline void AppendLine(const std::string& path, const std::string& line) {
    if (FILE* out = std::fopen(path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

inline std::map<std::string, std::string> ReadScript(const std::string& path) {
    std::map<std::string, std::string> script;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char line[512];
        while (std::fgets(line, sizeof(line), in)) {
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            const size_t blank = text.find(' ');
            if (blank != std::string::npos) script[text.substr(0, blank)] = text.substr(blank + 1);
        }
        std::fclose(in);
    }
    return script;
}

inline unsigned long Number(const std::map<std::string, std::string>& script, const char* key,
                            unsigned long fallback) {
    const auto found = script.find(key);
    return found == script.end() ? fallback : std::strtoul(found->second.c_str(), nullptr, 10);
}

}  // namespace msde_standin
