// Splitting recorded text (stand-in records, captured logs) into lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kdrtest {

// The lines that end in "\n"; a last line without one is still being written
// and is left out.
inline std::vector<std::string> CompleteLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Every line, the last one also without a "\n" after it.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace kdrtest
