// Stand-in for sqlcmd.exe (copied as "<tools>\Binn\sqlcmd.exe"): appends its
// command line to "sqlcmd.record" beside itself and answers by the kind of
// query, scripted by "sqlcmd.script" beside itself:
//   probe-ready-at N   the readiness probe ("-Q EXIT") exits 0 from its N-th
//                      run on (counted in "sqlcmd.probes"), 1 before; 1 = at once
//   exists N           exit code of the existence test (default 0)
//   drop N             exit code of the drop (default 0)
//   create N           exit code of the create (default 0)
// A command with "-o <file>" writes a line about what it did to that file.
#include "msde_standin.h"

namespace {

std::string Kind(const std::string& line) {
    if (line.find("CREATE DATABASE") != std::string::npos) return "create";
    if (line.find("DROP DATABASE") != std::string::npos) return "drop";
    if (line.find("SELECT count(1)") != std::string::npos) return "exists";
    if (line.size() >= 8 && line.compare(line.size() - 8, 8, " -Q EXIT") == 0) return "probe";
    return "other";
}

// The file named after "-o", quoted or not; empty without one.
std::string OutputFile(const std::string& line) {
    const size_t option = line.find(" -o ");
    if (option == std::string::npos) return std::string();
    size_t start = option + 4;
    if (start < line.size() && line[start] == '"') {
        const size_t end = line.find('"', start + 1);
        return end == std::string::npos ? std::string() : line.substr(start + 1, end - start - 1);
    }
    const size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

int main() {
    const std::string folder = msde_standin::OwnFolder();
    const std::string line = ::GetCommandLineA();
    msde_standin::AppendLine(folder + "sqlcmd.record", line);
    const auto script = msde_standin::ReadScript(folder + "sqlcmd.script");
    const std::string kind = Kind(line);

    unsigned long code = 0;
    if (kind == "probe") {
        const std::string counter = folder + "sqlcmd.probes";
        const auto counted = msde_standin::ReadScript(counter);
        const unsigned long run = msde_standin::Number(counted, "runs", 0) + 1;
        if (FILE* out = std::fopen(counter.c_str(), "wb")) {
            std::fprintf(out, "runs %lu\n", run);
            std::fclose(out);
        }
        code = run >= msde_standin::Number(script, "probe-ready-at", 1) ? 0 : 1;
    } else if (kind != "other") {
        code = msde_standin::Number(script, kind.c_str(), 0);
    }
    const std::string output = OutputFile(line);
    if (!output.empty()) {
        if (FILE* out = std::fopen(output.c_str(), "ab")) {
            std::fprintf(out, "sqlcmd stand-in: %s query, exit code %lu\r\n", kind.c_str(), code);
            std::fclose(out);
        }
    }
    return static_cast<int>(code);
}
