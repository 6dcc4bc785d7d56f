// A setup's folders for the certificate tests, and small file helpers.
//
//   <root>\install\        the install directory (OVFW_DIR)
//   <root>\data\SSL\       the SSL data directory (SSL_DATA_DIR)
//   <root>\temp\ofw\       the tool directory under TEMP_DIR
#pragma once

#include "harness/paths.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kdrtest {

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Names in `dir` that start with `prefix`, sorted.
inline std::vector<std::string> NamesIn(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

struct SslLayout {
    std::string root, install, ssl, temp, ofw;  // ssl and temp end with a backslash

    explicit SslLayout(const std::string& dir)
        : root(dir),
          install(dir + "\\install"),
          ssl(dir + "\\data\\SSL\\"),
          temp(dir + "\\temp\\"),
          ofw(dir + "\\temp\\ofw") {
        for (const std::string& d : {install, root + "\\data", ssl, temp, ofw}) CreateDirectoryA(d.c_str(), nullptr);
    }

    std::string sslFile(const std::string& ext) const { return ssl + "rui." + ext; }
    // The permanent backup folders in the install directory.
    std::vector<std::string> backupFolders() const { return NamesIn(install, "SSL.old"); }
    // Writes "<ext> of <tag>" into each listed file of the SSL directory.
    void putSslFiles(const std::vector<std::string>& exts, const std::string& tag) const {
        for (const std::string& ext : exts) WriteFile(sslFile(ext), ext + " of " + tag);
    }
};

}  // namespace kdrtest
