/*
 * Tests EncryptWithLibrary. It copies kdrEncryptInstUtil.dll from <temp>\ofw into the install
 * directory when missing, loads it, calls its EncryptByKey export, and frees it again. It returns
 * nonzero on success and 0 on failure, and leaves the working directory in the install directory.
 * The checks read the return values, the cipher, the files and the messages captured by
 * LogSandbox.
 */
#include "cert/secret_encryption.h"
#include "frame/frame.h"
#include "harness/encrypt_standin.h"
#include "harness/log_sandbox.h"
#include "harness/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// E.g. Fixture("noexport") gives <BuildDir>\fixtures\cert\noexport.dll, a prebuilt library for one
// failure case.
std::string Fixture(const std::string& name) { return BuildDir() + "\\fixtures\\cert\\" + name + ".dll"; }

// The routine leaves the working directory in the install directory; the
// tests put it back so that their folders can be removed.
class KeepWorkingDirectory {
public:
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
    KeepWorkingDirectory() { GetCurrentDirectoryA(sizeof(saved_), saved_); }
    ~KeepWorkingDirectory() { SetCurrentDirectoryA(saved_); }

private:
    char saved_[MAX_PATH + 1] = {};
};

// A setup layout: <root>\install, <root>\ssl, <root>\temp\ofw.
struct Layout {
    std::string root, install, keys, temp, ofw;
    explicit Layout(const std::string& dir)
        : root(dir), install(dir + "\\install"), keys(dir + "\\ssl"), temp(dir + "\\temp"), ofw(dir + "\\temp\\ofw") {
        // The order matters: temp must exist before ofw, which lies inside it. The root itself
        // comes from FreshTestDir.
        for (const auto& d : {install, keys, temp, ofw}) CreateDirectoryA(d.c_str(), nullptr);
    }
};

// Each call runs inside its own CaFrame. An empty `keyDir` selects the layout's ssl folder.
int Encrypt(const std::string& plain, const Layout& layout, std::string& cipher, const std::string& keyDir = "") {
    CaFrame frame("EncryptTest");
    return EncryptWithLibrary(plain, layout.install, keyDir.empty() ? layout.keys : keyDir, layout.temp, cipher);
}

}  // namespace

TEST(EncryptWithLibrary, CopiesTheLibraryFromTheSetupFolderAndEncrypts) {
    LogSandbox sandbox;
    KeepWorkingDirectory keep;
    Layout layout(FreshTestDir("-setup"));
    // The library is put only in temp\ofw, so the first Encrypt must copy it into the install
    // directory.
    ASSERT_TRUE(CopyFileA(EncryptStandinPath().c_str(), (layout.ofw + "\\kdrEncryptInstUtil.dll").c_str(), FALSE));

    // One input carries a semicolon, a quote, a space and a backslash. The other is empty, and
    // even that must give a non-empty cipher.
    for (const std::string plain : {"p@ss;w\"rd \\ x", ""}) {
        std::string cipher;
        EXPECT_NE(Encrypt(plain, layout, cipher), 0);
        ASSERT_FALSE(cipher.empty());
        // Every character must lie from 0x20 to 0x7E, so the cipher holds no line break or control
        // byte.
        for (char c : cipher) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not one printable line: " << cipher;
        if (!plain.empty()) {
            EXPECT_THAT(cipher, Not(HasSubstr(plain)));
        }
        // Round trip: decrypting with the same key directory must give back the plain text.
        EXPECT_EQ(DecryptWithStandin(layout.keys, cipher), plain);
    }

    const std::string installed = layout.install + "\\kdrEncryptInstUtil.dll";
    const std::string source = layout.temp + "\\ofw\\kdrEncryptInstUtil.dll";
    // A missing file returns INVALID_FILE_ATTRIBUTES, whose directory bit is set, so this check
    // also fails when the copy is gone.
    EXPECT_EQ(GetFileAttributesA(installed.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the copy stays";
    const auto messages = sandbox.messages();
    // Copied once: the second call finds the library in place.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         installed + " file doesn't exists, so copying the file from " + source + "."),
              1);
    EXPECT_THAT(messages, Not(Contains(HasSubstr("p@ss"))));
    // The library is freed after every call, not kept loaded between them.
    EXPECT_EQ(GetModuleHandleA(installed.c_str()), nullptr) << "library still loaded";

    char current[MAX_PATH + 1];
    GetCurrentDirectoryA(sizeof(current), current);
    EXPECT_STRCASEEQ(current, layout.install.c_str());
}

// The steps run in order on one layout, and each leaves the installed library in the state the
// next step needs.
TEST(EncryptWithLibrary, Failures) {
    LogSandbox sandbox;
    KeepWorkingDirectory keep;
    Layout layout(FreshTestDir("-setup"));
    const std::string installed = layout.install + "\\kdrEncryptInstUtil.dll";
    const std::string source = layout.temp + "\\ofw\\kdrEncryptInstUtil.dll";
    std::string cipher;

    // Absent from both places: nothing is loaded.
    EXPECT_EQ(Encrypt("x", layout, cipher), 0);
    EXPECT_THAT(sandbox.messages(), Contains("ERROR: Failed to copy '" + installed + "' from '" + source + "'"));

    // No install directory to work in.
    {
        CaFrame frame("EncryptTest");
        // Called directly, because the install directory differs from the layout's.
        EXPECT_EQ(EncryptWithLibrary("x", layout.root + "\\missing", layout.keys, layout.temp, cipher), 0);
    }
    EXPECT_THAT(sandbox.messages(), Contains("ERROR: Failed to change directory to " + layout.root + "\\missing"));

    // A file that is no library.
    WriteFile(installed, "not a library");
    EXPECT_EQ(Encrypt("x", layout, cipher), 0);
    EXPECT_THAT(sandbox.messages(), Contains(HasSubstr("ERROR: Failed to load dll : " + installed + ": ErrorCode: ")));

    // A library without the export is still unloaded.
    ASSERT_TRUE(CopyFileA(Fixture("noexport").c_str(), installed.c_str(), FALSE));
    EXPECT_EQ(Encrypt("x", layout, cipher), 0);
    EXPECT_THAT(sandbox.messages(),
                Contains("ERROR: Failed to find the exported function EncryptByKey() in " + installed));
    EXPECT_THAT(sandbox.messages(), Contains(HasSubstr("Freeing library: ")));
    EXPECT_EQ(GetModuleHandleA(installed.c_str()), nullptr);

    // Success with an empty output: logged, the library's own result returned.
    ASSERT_TRUE(CopyFileA(Fixture("emptyoutput").c_str(), installed.c_str(), FALSE));
    // Cleared first so that a stale cipher cannot pass for this call's output. The library's own
    // result, 7, comes back although its output is empty.
    cipher.clear();
    EXPECT_EQ(Encrypt("x", layout, cipher), 7);
    EXPECT_THAT(sandbox.messages(), Contains("ERROR: Failed to encrypt the key "));

    // The real library refuses a key directory that does not exist.
    ASSERT_TRUE(CopyFileA(EncryptStandinPath().c_str(), installed.c_str(), FALSE));
    // Cleared so that the empty cipher checked below comes from this failing call.
    cipher.clear();
    EXPECT_EQ(Encrypt("x", layout, cipher, layout.root + "\\nokeys"), 0);
    EXPECT_EQ(cipher, "");
}
