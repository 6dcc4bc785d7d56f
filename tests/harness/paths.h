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

// Files made on the Linux side, as another program could place them inside
// the Wine drive. Windows calls cannot remove them here: DeleteFile fails on
// a device. Each runs the Linux tool and waits until the entry is there or
// gone; true when it is.
//  - MakeFullDevice: a character device like /dev/full (mknod; tests run as
//    root): it opens for writing and every write fails with "no space left on
//    device", as on a full disk;
//  - RemoveUnixFile: removes such a file.
bool MakeFullDevice(const std::string& path);
bool RemoveUnixFile(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace kdrtest
