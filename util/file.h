// Files, directories and paths. Paths are narrow strings of at most MAX_PATH
// characters; every function logs its failures to the install log.
#pragma once

#include <windows.h>

#include <string>

bool Util_FileExists(const std::string& path);
bool Util_CopyFile(const std::string& source, const std::string& target);
bool Util_MoveFile(const std::string& source, const std::string& target);
bool Util_DeleteFile(const std::string& path, int retries);
bool Util_CreateDirectory(const std::string& path);

// Flags of Util_RemoveDirectory.
inline constexpr unsigned kRemoveSubdirectories = 1;
inline constexpr unsigned kRemoveFiles = 2;
// Removes the tree at `path`. A link (reparse point) is never entered: a link
// inside the tree, or `path` itself when it is one, is removed as a link only.
bool Util_RemoveDirectory(const std::string& path, unsigned flags);

std::string AppendPath(const std::string& directory, const std::string& name);
std::string Util_SetTrailingBackslash(const std::string& path, bool add);
std::string Util_GetParentPath(const std::string& path);
std::string Util_GetCurrentPath();
void Util_SetCurrentDirectory(const std::string& path);
std::string Util_FindFile(const std::string& path, const std::string& subFolder, const std::string& fileName);
bool Util_FindFirst(const std::string& pattern, WIN32_FIND_DATAA& findData);
unsigned long OVGetFreeDiskSpaceInMB(const std::string& directory);
bool File_IsWritableDir(const std::string& path);
std::string Util_GetFileVersion(const std::string& path);
bool Util_FreeLibrary(HMODULE module);
