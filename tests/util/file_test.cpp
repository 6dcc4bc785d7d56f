/*
 * Exercises the file-system helpers from util/file.h against the real Windows file system:
 * existence checks, copying, moving, deleting, creating and removing directories, joining and
 * trimming paths, the current directory, searching for files, free disk space, writability, file
 * versions and freeing libraries. Each FileTest owns a LogSandbox and a directory from
 * FreshTestDir. Tests that check logging wrap the calls in sandbox_.capture, so the returned lines
 * are exactly what those calls wrote, in order. IsDir and IsFile read attributes straight from
 * Win32, so each verdict stands apart from the code under test. Tests that change the current
 * directory hold a CurrentDirectoryGuard.
 */
#include "util/file.h"

#include "harness/log_sandbox.h"
#include "harness/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace kdrtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// True only when the attributes can be read and carry the directory bit; a missing path yields
// INVALID_FILE_ATTRIBUTES and so false.
bool IsDir(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
// Anything readable without the directory bit counts as a file, so a missing path is false for
// both IsFile and IsDir.
bool IsFile(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Fixtures sit under BuildDir rather than dir_, so they must already exist;
// WritableDirectoryVerdict asserts the read-only one is there before relying on it.
std::string FixtureDir() { return BuildDir() + "\\fixtures\\util"; }

// Every test gets its own log; sandbox_.capture returns the lines one call wrote.
class FileTest : public ::testing::Test {
protected:
    LogSandbox sandbox_;
    // A default member initializer runs for each fixture object, and gtest builds one fixture per
    // test, so every test gets its own FreshTestDir call.
    const std::string dir_ = FreshTestDir("-files");
};

// Restores the current directory when a test ends.
class CurrentDirectoryGuard {
public:
    // The guard is a local, so the destructor restores the saved directory even when an ASSERT
    // returns from the test early.
    CurrentDirectoryGuard() { GetCurrentDirectoryA(sizeof(old_), old_); }
    ~CurrentDirectoryGuard() { SetCurrentDirectoryA(old_); }

private:
    char old_[MAX_PATH];
};

}  // namespace

TEST_F(FileTest, FileExistsForFilesAndDirectories) {
    const std::string file = dir_ + "\\a.txt";
    WriteFile(file, "x");
    const std::string missing = dir_ + "\\missing";
    // Each result starts at the opposite of its expected value, so a call that never ran cannot
    // pass.
    bool f = false, d = false, m = true;
    const auto lines = sandbox_.capture([&] {
        f = Util_FileExists(file);
        d = Util_FileExists(dir_);
        m = Util_FileExists(missing);
    });
    EXPECT_TRUE(f);
    EXPECT_TRUE(d);
    EXPECT_FALSE(m);
    EXPECT_THAT(lines, ElementsAre("Found \"" + file + "\"", "Found \"" + dir_ + "\"",
                                   "Did not find file/directory: \"" + missing + "\""));
}

// Both helpers overwrite an existing target: b is replaced by a's text while a stays, then moving
// b onto c replaces c's "older" and leaves no b.
TEST_F(FileTest, CopyAndMoveReplaceTargets) {
    const std::string a = dir_ + "\\a.txt", b = dir_ + "\\b.txt", c = dir_ + "\\c.txt";
    WriteFile(a, "first");
    WriteFile(b, "old");
    WriteFile(c, "older");
    EXPECT_TRUE(Util_CopyFile(a, b));
    EXPECT_EQ(ReadFile(a), "first");
    EXPECT_EQ(ReadFile(b), "first");
    EXPECT_TRUE(Util_MoveFile(b, c));
    EXPECT_FALSE(IsFile(b));
    EXPECT_EQ(ReadFile(c), "first");
}

// The log shows every call first checks its source. A missing source is rejected before any copy
// is tried. An existing source aimed at a directory that does not exist fails in the copy itself
// and logs the error code. The move logs that same copy text.
TEST_F(FileTest, CopyAndMoveFailures) {
    const std::string a = dir_ + "\\a.txt", missing = dir_ + "\\none.txt";
    const std::string noDir = dir_ + "\\no-dir\\t.txt";
    WriteFile(a, "x");
    // All four start true, so each call has to set its own false.
    bool results[4] = {true, true, true, true};
    const auto lines = sandbox_.capture([&] {
        results[0] = Util_CopyFile(missing, noDir);
        results[1] = Util_MoveFile(missing, noDir);
        results[2] = Util_CopyFile(a, noDir);
        results[3] = Util_MoveFile(a, noDir);
    });
    for (bool r : results) EXPECT_FALSE(r);
    // A failed move must leave the source in place.
    EXPECT_TRUE(IsFile(a));
    // A failed move reports itself with the copy's text.
    EXPECT_THAT(lines, ElementsAre("Did not find file/directory: \"" + missing + "\"",
                                   "Cannot copy non-existent file: " + missing,
                                   "Did not find file/directory: \"" + missing + "\"",
                                   "Cannot move non-existent file: " + missing, "Found \"" + a + "\"",
                                   "Failed to copy " + a + " to " + noDir + ": 3", "Found \"" + a + "\"",
                                   "Failed to copy " + a + " to " + noDir + ": 3"));
}

// The first call deletes the file. The second stops at the existence check, so a missing file
// produces no "Failed to delete" retries, whatever the retry count.
TEST_F(FileTest, DeleteFileRemovesFileAndRejectsMissingOne) {
    const std::string file = dir_ + "\\gone.txt";
    WriteFile(file, "x");
    bool deleted = false, again = true;
    const auto lines = sandbox_.capture([&] {
        deleted = Util_DeleteFile(file, 3);
        again = Util_DeleteFile(file, 3);
    });
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(again);
    EXPECT_FALSE(IsFile(file));
    EXPECT_THAT(lines, ElementsAre("Deleting " + file, "Found \"" + file + "\"", "Deleted file " + file,
                                   "Deleting " + file, "Did not find file/directory: \"" + file + "\""));
}

// While the handle is open, Util_DeleteFile(file, 2) logs the failure three times: one attempt
// plus two retries. The second argument counts retries, not attempts.
TEST_F(FileTest, DeleteFileRetriesALockedFile) {
    const std::string file = dir_ + "\\locked.txt";
    WriteFile(file, "x");
    // Open without FILE_SHARE_DELETE: nobody can delete it while the handle lives.
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    bool deleted = true;
    const auto lines = sandbox_.capture([&] { deleted = Util_DeleteFile(file, 2); });
    // The handle is closed only after the capture ends, so every retry meets the lock.
    CloseHandle(h);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(IsFile(file));
    const std::string failed = "Failed to delete " + file + ": 32";
    EXPECT_THAT(lines, ElementsAre("Deleting " + file, "Found \"" + file + "\"", failed, failed, failed));

    // With zero retries one attempt is still made, and it succeeds now that the handle is closed.
    EXPECT_TRUE(Util_DeleteFile(file, 0));
    EXPECT_FALSE(IsFile(file));
}

TEST_F(FileTest, CreateDirectoryMakesEveryMissingParent) {
    struct Case {
        std::string path;
        std::vector<std::string> dirs;
        std::string notDir;
    };
    // The cases run in order and build on each other: the fourth repeats the first, so it checks
    // that an existing tree is accepted.
    const std::vector<Case> cases = {
        {dir_ + "\\a\\b\\", {dir_ + "\\a", dir_ + "\\a\\b"}, ""},
        // Without a trailing backslash the last part is a file name.
        {dir_ + "\\c\\d\\file.txt", {dir_ + "\\c", dir_ + "\\c\\d"}, dir_ + "\\c\\d\\file.txt"},
        {dir_ + "\\e\\f", {dir_ + "\\e"}, dir_ + "\\e\\f"},
        // Existing directories, a drive root and an empty path need nothing.
        {dir_ + "\\a\\b\\", {dir_ + "\\a\\b"}, ""},
        {dir_, {dir_}, ""},
        {"C:\\", {"C:\\"}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Util_CreateDirectory(c.path)) << c.path;
        // Every directory a case lists must exist afterwards, whether this case made it or an
        // earlier one did.
        for (const std::string& d : c.dirs) EXPECT_TRUE(IsDir(d)) << c.path << ": " << d;
        if (!c.notDir.empty()) {
            // Comparing with INVALID_FILE_ATTRIBUTES checks that nothing at all was made there,
            // neither a file nor a directory.
            EXPECT_EQ(GetFileAttributesA(c.notDir.c_str()), INVALID_FILE_ATTRIBUTES) << c.path;
        }
    }
}

// A regular file cannot hold a subdirectory, so creation fails and returns false. The single log
// line gives the requested path and the error code in parentheses.
TEST_F(FileTest, CreateDirectoryBelowAFileFails) {
    const std::string file = dir_ + "\\plain";
    WriteFile(file, "x");
    const std::string path = file + "\\sub\\";
    bool created = true;
    const auto lines = sandbox_.capture([&] { created = Util_CreateDirectory(path); });
    EXPECT_FALSE(created);
    EXPECT_THAT(lines, ElementsAre("Could not create directory " + path + " (3)."));
}

TEST_F(FileTest, RemoveDirectoryFollowsItsFlags) {
    // Builds three levels with one file at each level. The CreateDirectoryA results are ignored
    // because every root is new within this test's directory.
    auto makeTree = [&](const std::string& root) {
        CreateDirectoryA(root.c_str(), nullptr);
        CreateDirectoryA((root + "\\sub").c_str(), nullptr);
        CreateDirectoryA((root + "\\sub\\deeper").c_str(), nullptr);
        WriteFile(root + "\\top.txt", "1");
        WriteFile(root + "\\sub\\mid.txt", "2");
        WriteFile(root + "\\sub\\deeper\\low.txt", "3");
    };

    const std::string all = dir_ + "\\all";
    makeTree(all);
    // With both flags set, the whole tree goes and the call returns true.
    EXPECT_TRUE(Util_RemoveDirectory(all, kRemoveSubdirectories | kRemoveFiles));
    EXPECT_FALSE(IsDir(all));

    // Files only: the top file goes, the subdirectory and the directory stay.
    const std::string filesOnly = dir_ + "\\files";
    makeTree(filesOnly);
    std::vector<std::string> lines;
    bool removed = true;
    lines = sandbox_.capture([&] { removed = Util_RemoveDirectory(filesOnly, kRemoveFiles); });
    // The root still holds the subdirectory, so the final removal fails and the call returns
    // false.
    EXPECT_FALSE(removed);
    EXPECT_FALSE(IsFile(filesOnly + "\\top.txt"));
    EXPECT_TRUE(IsFile(filesOnly + "\\sub\\mid.txt"));
    // Only the last line is checked: the call ends by logging the failed removal of the root, with
    // its error code.
    EXPECT_EQ(lines.back(), "Failed to remove directory, error 145");

    // Subdirectories only: the file keeps every directory above it.
    const std::string dirsOnly = dir_ + "\\dirs";
    makeTree(dirsOnly);
    CreateDirectoryA((dirsOnly + "\\empty").c_str(), nullptr);
    // The files keep their directories and the root, so the call returns false. Only the empty
    // subdirectory can go.
    EXPECT_FALSE(Util_RemoveDirectory(dirsOnly, kRemoveSubdirectories));
    EXPECT_FALSE(IsDir(dirsOnly + "\\empty"));
    EXPECT_TRUE(IsFile(dirsOnly + "\\sub\\deeper\\low.txt"));
    EXPECT_TRUE(IsFile(dirsOnly + "\\top.txt"));
}

TEST_F(FileTest, RemoveDirectoryNeverEntersALink) {
    // A tree holding a link to a directory outside it, and a link as the
    // tree itself: what the links point to keeps every file.
    const std::string outside = dir_ + "\\outside";
    CreateDirectoryA(outside.c_str(), nullptr);
    CreateDirectoryA((outside + "\\sub").c_str(), nullptr);
    WriteFile(outside + "\\keep.txt", "1");
    WriteFile(outside + "\\sub\\keep.txt", "2");
    const std::string tree = dir_ + "\\tree";
    CreateDirectoryA(tree.c_str(), nullptr);
    WriteFile(tree + "\\own.txt", "3");
    ASSERT_TRUE(MakeUnixSymlink(outside, tree + "\\link"));
    ASSERT_TRUE(MakeUnixSymlink(outside, dir_ + "\\treelink"));
    // This confirms the link shows as a reparse point on this platform, so the test covers a real
    // link rather than a plain directory.
    ASSERT_EQ(GetFileAttributesA((tree + "\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));

    // The return values are ignored. What counts is that the files outside the tree survive and
    // that each link is logged as removed rather than followed.
    const auto lines = sandbox_.capture([&] {
        Util_RemoveDirectory(tree, kRemoveSubdirectories | kRemoveFiles);
        Util_RemoveDirectory(dir_ + "\\treelink", kRemoveSubdirectories | kRemoveFiles);
    });
    EXPECT_FALSE(IsFile(tree + "\\own.txt"));
    EXPECT_EQ(ReadFile(outside + "\\keep.txt"), "1");
    EXPECT_EQ(ReadFile(outside + "\\sub\\keep.txt"), "2");
    EXPECT_THAT(lines, ::testing::Contains("Removing the link " + tree + "\\link, not what it points to"));
    EXPECT_THAT(lines, ::testing::Contains("Removing the link " + dir_ + "\\treelink, not what it points to"));
    // The links themselves are left to RemoveDirectoryA, which removes a link
    // on Windows; Wine acts on the target instead and refuses (not empty).
    RemoveUnixFile(tree + "\\link");
    RemoveUnixFile(dir_ + "\\treelink");
}

TEST_F(FileTest, RemoveDirectoryOfNothing) {
    const std::string missing = dir_ + "\\missing";
    bool removed = true, empty = true;
    const auto lines = sandbox_.capture([&] {
        removed = Util_RemoveDirectory(missing, kRemoveSubdirectories | kRemoveFiles);
        empty = Util_RemoveDirectory("", kRemoveSubdirectories | kRemoveFiles);
    });
    EXPECT_FALSE(removed);
    EXPECT_FALSE(empty);
    // The two calls together log exactly two lines.
    ASSERT_EQ(lines.size(), 2u);
    // The enumeration failure ends in detail that is not fixed, so only its start is matched.
    EXPECT_THAT(lines[0], HasSubstr("Failed to find any child files or directories for " + missing + ", ("));
    EXPECT_EQ(lines[1], "Failed to remove directory, error 2");

    // An empty existing directory enumerates "." and "..": no complaint.
    const std::string empties = dir_ + "\\empty";
    CreateDirectoryA(empties.c_str(), nullptr);
    // With flags 0 neither files nor subdirectories are touched, yet an empty directory is still
    // removed, returns true and logs nothing.
    const auto quiet = sandbox_.capture([&] { removed = Util_RemoveDirectory(empties, 0); });
    EXPECT_TRUE(removed);
    EXPECT_TRUE(quiet.empty());
}

TEST_F(FileTest, AppendPathJoinsWithOneBackslash) {
    // "C:\" plus 259 'd' is 262 characters. Appending "\b.txt" makes 268, more than MAX_PATH
    // (260), so AppendPath returns "".
    const std::string dir259(259, 'd');
    struct Case {
        std::string dir, name, expected;
    } cases[] = {
        {"C:\\a", "b.txt", "C:\\a\\b.txt"},
        {"C:\\a\\", "b.txt", "C:\\a\\b.txt"},
        {"C:\\a", "sub\\b.txt", "C:\\a\\sub\\b.txt"},
        {"C:\\a\\", "", "C:\\a\\"},
        {"C:\\a", "", "C:\\a"},
        {"", "b.txt", ""},
        {"", "", ""},
        // Longer than MAX_PATH once joined: no path rather than a wrong one.
        {"C:\\" + dir259, "b.txt", ""},
    };
    // A backslash is inserted only when dir lacks one. An empty name returns dir as it is. An
    // empty dir gives "" whatever the name. Each call logs exactly one line with the result, even
    // when it is empty.
    for (const Case& c : cases) {
        std::string result = "<unset>";
        const auto lines = sandbox_.capture([&] { result = AppendPath(c.dir, c.name); });
        EXPECT_EQ(result, c.expected) << c.dir << " + " << c.name;
        EXPECT_THAT(lines, ElementsAre("AppendPath::done Path: " + c.expected));
    }
}

TEST_F(FileTest, TrailingBackslashAndParentPath) {
    // One trailing backslash is added or stripped. A drive root keeps its backslash even when
    // asked to drop it, since "C:" alone would name a drive-relative path.
    EXPECT_EQ(Util_SetTrailingBackslash("C:\\a", true), "C:\\a\\");
    EXPECT_EQ(Util_SetTrailingBackslash("C:\\a\\", true), "C:\\a\\");
    EXPECT_EQ(Util_SetTrailingBackslash("C:\\a\\", false), "C:\\a");
    EXPECT_EQ(Util_SetTrailingBackslash("C:\\a", false), "C:\\a");
    EXPECT_EQ(Util_SetTrailingBackslash("C:\\", false), "C:\\");

    struct Case {
        std::string path, parent;
    } cases[] = {
        {"C:\\a\\b\\", "C:\\a\\"},
        {"C:\\a\\b", "C:\\a\\"},
        {"C:\\a", "C:\\"},
        {"name", "name"},
        {"", ""},
    };
    // The parent keeps a trailing backslash. A trailing backslash on the input is ignored, so
    // "C:\a\b\" and "C:\a\b" both give "C:\a\". A name with no backslash, and the empty string,
    // come back unchanged. Each call logs its input and its result.
    for (const Case& c : cases) {
        std::string parent;
        const auto lines = sandbox_.capture([&] { parent = Util_GetParentPath(c.path); });
        EXPECT_EQ(parent, c.parent) << c.path;
        EXPECT_THAT(lines, ElementsAre("Util_GetParentPath: path " + c.path + ".",
                                       "Util_GetParentPath returns " + c.parent + "."));
    }
}

TEST_F(FileTest, CurrentDirectoryIsSetAndRead) {
    // Destroyed when the test returns, so later tests start from the directory this one found.
    CurrentDirectoryGuard guard;
    std::string current;
    const std::string missing = dir_ + "\\missing";
    // Only the failed set logs a line, so a successful Util_SetCurrentDirectory is silent. The
    // failure leaves the directory at dir_, which Util_GetCurrentPath then returns with no
    // trailing backslash.
    const auto lines = sandbox_.capture([&] {
        Util_SetCurrentDirectory(dir_);
        Util_SetCurrentDirectory(missing);
        current = Util_GetCurrentPath();
    });
    EXPECT_EQ(current, dir_);
    EXPECT_THAT(lines, ElementsAre("Util_SetCurrentDirectory:: Error returned by SetCurrentDirectory(). "
                                   "Failed to set new working directory to " + missing + ": 2",
                                   "Util_GetCurrentPath", "Util_GetCurrentPath returns " + dir_ + "."));
}

// The search order these cases prove: path, its parent, the current directory, then the current
// directory's parent. Each place is tried as it is and with the subfolder appended, and the first
// hit wins.
TEST_F(FileTest, FindFileSearchesPathParentCurrentAndItsParent) {
    CurrentDirectoryGuard guard;
    // dir_\p\c is the path, dir_\w\cwd the current directory; "s" the subfolder.
    const std::string parent = dir_ + "\\p", path = parent + "\\c";
    const std::string cwdParent = dir_ + "\\w", cwd = cwdParent + "\\cwd";
    for (const std::string& base : {parent, cwdParent}) {
        CreateDirectoryA(base.c_str(), nullptr);
        CreateDirectoryA((base + "\\s").c_str(), nullptr);
    }
    for (const std::string& base : {path, cwd}) {
        CreateDirectoryA(base.c_str(), nullptr);
        CreateDirectoryA((base + "\\s").c_str(), nullptr);
    }
    // The current directory stays at cwd for every case below. The guard puts it back afterwards.
    SetCurrentDirectoryA(cwd.c_str());

    // Each case places the file in some of the candidates; the first in order wins.
    struct Case {
        std::vector<std::string> places;
        std::string expected;
    } cases[] = {
        {{path, parent, cwd}, path},
        {{path + "\\s", parent}, path + "\\s"},
        {{parent, cwd}, parent},
        {{parent + "\\s", cwd}, parent + "\\s"},
        {{cwd, cwdParent}, cwd},
        {{cwd + "\\s", cwdParent}, cwd + "\\s"},
        {{cwdParent}, cwdParent},
        {{cwdParent + "\\s"}, cwdParent + "\\s"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Files are written before each case and deleted after it, so no case sees another case's
        // copies.
        for (const std::string& p : c.places) WriteFile(p + "\\f.dat", "x");
        // For example, {parent, cwd}: neither path nor path\s holds f.dat, so parent\f.dat is
        // found before cwd is reached.
        const std::string expected = c.expected.empty() ? "" : c.expected + "\\f.dat";
        std::string found;
        const auto lines = sandbox_.capture([&] { found = Util_FindFile(path, "s", "f.dat"); });
        EXPECT_EQ(found, expected);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Util_FindFile: path " + path + ", subFolder: s, fileName: f.dat.");
        EXPECT_EQ(lines.back(), "Util_FindFile returns " + expected + ".");
        for (const std::string& p : c.places) DeleteFileA((p + "\\f.dat").c_str());
    }

    // Without a subfolder only the directories themselves are searched.
    WriteFile(path + "\\s\\f.dat", "x");
    WriteFile(cwdParent + "\\f.dat", "x");
    // With an empty subfolder, path\s\f.dat is not seen. The only other copy is in cwdParent.
    EXPECT_EQ(Util_FindFile(path, "", "f.dat"), cwdParent + "\\f.dat");
    // An empty path starts at the current directory; an empty name finds nothing.
    EXPECT_EQ(Util_FindFile("", "s", "f.dat"), cwdParent + "\\f.dat");
    std::string none = "<unset>";
    const auto lines = sandbox_.capture([&] { none = Util_FindFile(path, "s", ""); });
    EXPECT_EQ(none, "");
    EXPECT_THAT(lines, ElementsAre("Util_FindFile: path " + path + ", subFolder: s, fileName: .",
                                   "Util_FindFile returns ."));
}

TEST_F(FileTest, FindFirstFillsFindData) {
    WriteFile(dir_ + "\\only.txt", "12345");
    WIN32_FIND_DATAA data{};
    // The first match fills data. The five bytes of "12345" appear as nFileSizeLow 5.
    EXPECT_TRUE(Util_FindFirst(dir_ + "\\*.txt", data));
    EXPECT_STREQ(data.cFileName, "only.txt");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    bool found = true;
    const auto lines = sandbox_.capture([&] { found = Util_FindFirst(dir_ + "\\*.none", data); });
    EXPECT_FALSE(found);
    // A pattern with no match returns false and logs the pattern and the error code.
    EXPECT_THAT(lines, ElementsAre("Failed to find the file " + dir_ + "\\*.none: 2"));
}

TEST_F(FileTest, FreeDiskSpaceOfDirectoryDriveAndFailures) {
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir_.c_str(), &available, &total, &free));
    // Shifting by 20 divides bytes by 1,048,576, so 10 GiB available gives 10240 MB.
    const unsigned long expected = static_cast<unsigned long>(available.QuadPart >> 20);
    ASSERT_GT(expected, 0ul);
    // Other programs write to the same disk meanwhile: allow some drift.
    const auto within = [&](unsigned long mb) { return mb + 512 >= expected && mb <= expected + 512; };

    unsigned long existing = 0, notYet = 0, empty = 1, noDrive = 1;
    const std::string future = dir_ + "\\not\\yet";
    const auto lines = sandbox_.capture([&] {
        existing = OVGetFreeDiskSpaceInMB(dir_);
        notYet = OVGetFreeDiskSpaceInMB(future);
        empty = OVGetFreeDiskSpaceInMB("");
        noDrive = OVGetFreeDiskSpaceInMB("Q:\\nothing\\here");
    });
    EXPECT_TRUE(within(existing)) << existing << " vs " << expected;
    EXPECT_TRUE(within(notYet)) << notYet << " vs " << expected;  // Z:\ holds the build tree
    EXPECT_EQ(empty, 0ul);
    EXPECT_EQ(noDrive, 0ul);
    // Seven lines: two each for dir_, the future path and Q:, and one for the empty path, which is
    // refused before any lookup.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], " OVGetFreeDiskSpaceInMB: Directory to check disk space is [" + dir_ + "] .");
    EXPECT_EQ(lines[1], "FreeSpaceInMB::  Res: " + std::to_string(existing));
    // A path that does not exist yet is reduced to its drive root before the query.
    EXPECT_EQ(lines[2], " OVGetFreeDiskSpaceInMB: Directory to check disk space is [Z:\\] .");
    EXPECT_EQ(lines[3], "FreeSpaceInMB::  Res: " + std::to_string(notYet));
    EXPECT_EQ(lines[4], " OVGetFreeDiskSpaceInMB: Invalid parameter passed");
    EXPECT_EQ(lines[5], " OVGetFreeDiskSpaceInMB: Directory to check disk space is [Q:\\] .");
    // A path on a drive that does not exist is also reduced to its root, then fails with an error
    // code and yields 0.
    EXPECT_EQ(lines[6], " OVGetFreeDiskSpaceInMB: Error getting free space for directory: Q:\\ : 3 ");
}

TEST_F(FileTest, WritableDirectoryVerdict) {
    const std::string readonlyDir = FixtureDir() + "\\readonly-dir";
    ASSERT_TRUE(IsDir(readonlyDir)) << "fixture missing: " << readonlyDir;
    const std::string file = dir_ + "\\file.txt";
    WriteFile(file, "x");
    // True only for an existing directory this thread can write to. A read-only directory, a plain
    // file, a missing path and "" all give false.
    EXPECT_TRUE(File_IsWritableDir(dir_));
    EXPECT_FALSE(File_IsWritableDir(readonlyDir));
    EXPECT_FALSE(File_IsWritableDir(file));
    EXPECT_FALSE(File_IsWritableDir(dir_ + "\\missing"));
    EXPECT_FALSE(File_IsWritableDir(""));

    // A thread that already impersonates uses its own token, and keeps it.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    // While impersonating, the verdicts are unchanged, and afterwards the thread can still open
    // its own token.
    EXPECT_TRUE(File_IsWritableDir(dir_));
    EXPECT_FALSE(File_IsWritableDir(readonlyDir));
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    if (token) CloseHandle(token);
    RevertToSelf();
    // Without impersonation the thread is left as it was.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_TRUE(File_IsWritableDir(dir_));
    // With no impersonation, the call must leave no token on the thread. GetLastError is read
    // right after this failed open, so it reflects that call.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(FileTest, FileVersionFromFixedVersionInfo) {
    // The four fixed-version numbers are joined with commas.
    EXPECT_EQ(Util_GetFileVersion(FixtureDir() + "\\versioned.dll"), "7,12,3004,50001");

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string noResource = "<unset>", missing = "<unset>";
    // A file with no version resource and a missing file both give "". Each logs the
    // GetFileVersionInfoSize error code.
    const auto lines = sandbox_.capture([&] {
        noResource = Util_GetFileVersion(self);
        missing = Util_GetFileVersion(dir_ + "\\missing.dll");
    });
    EXPECT_EQ(noResource, "");
    EXPECT_EQ(missing, "");
    EXPECT_THAT(lines, ElementsAre("GetFileVersionInfoSize failed with error 1812",
                                   "GetFileVersionInfoSize failed with error 2"));
}

TEST_F(FileTest, FreeLibraryReleasesModule) {
    const std::string dll = FixtureDir() + "\\versioned.dll";
    HMODULE module = LoadLibraryA(dll.c_str());
    ASSERT_NE(module, nullptr);
    bool freed = false, null = true;
    const auto lines = sandbox_.capture([&] {
        freed = Util_FreeLibrary(module);
        null = Util_FreeLibrary(nullptr);
    });
    EXPECT_TRUE(freed);
    EXPECT_FALSE(null);
    EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr);
    // The handle is logged as an unsigned decimal cut to 32 bits. A null module is logged as 0 and
    // then refused with false. The GetModuleHandleA check shows that this single load was fully
    // released.
    EXPECT_THAT(lines, ElementsAre("Freeing library: " +
                                       std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(module))),
                                   "Freeing library: 0", "Cannot free NULL library"));
}
