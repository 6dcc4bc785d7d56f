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

// Files made on the Linux side, as a user or another program could place
// them inside the Wine drive. Windows calls cannot make or remove them here:
// Wine's CreateSymbolicLink does nothing, RemoveDirectory/DeleteFile on a
// link act on its target, DeleteFile fails on a device. Each runs the Linux
// tool and waits until the entry is there or gone; true when it is.
//  - MakeUnixSymlink: a symbolic link; Wine reports a link to a directory as
//    a directory and reparse point (0x410);
//  - MakeFullDevice: a character device like /dev/full (mknod; tests run as
//    root): it opens for writing and every write fails with "no space left on
//    device", as on a full disk;
//  - RemoveUnixFile: removes a link or device itself, never what a link
//    points to.
bool MakeUnixSymlink(const std::string& target, const std::string& link);
bool MakeFullDevice(const std::string& path);
bool RemoveUnixFile(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace kdrtest
