// Paths of the build and source trees as the Windows programs under test see them.
#pragma once

#include <string>

namespace kdrtest {

// "/a/b" -> "Z:\a\b" (Wine maps the Unix root to drive Z:).
std::string ToWindowsPath(const std::string& unixPath);

std::string BuildDir();   // Windows path of the build tree
std::string SourceDir();  // Windows path of the source tree
std::string DllPath();    // the built kdrInstUtil.dll
// A stand-in program built for the tests, e.g. StandinPath("recordargs").
std::string StandinPath(const std::string& name);

// A fresh, empty directory for the running test under the build tree.
std::string FreshTestDir(const std::string& suffix = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace kdrtest
