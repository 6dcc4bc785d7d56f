/*
 * Checks WriteEncryptedPasswordToConfig against a configvalues.txt in the ofw folder of the given
 * temp directory. Without the file it returns false and logs no error. With a readable file it
 * stores the cipher text and rewrites the lines in key order with CRLF endings. A file with an
 * unknown key is rejected and left byte for byte as it was.
 */
#include "config/config_values.h"

#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

TEST(WriteEncryptedPasswordToConfig, StoresTheCipherTextAndKeepsTheRest) {
    LogSandbox sandbox;
    const std::string tempDir = FreshTestDir("-setup");
    CreateDirectoryA((tempDir + "\\ofw").c_str(), nullptr);
    const std::string file = tempDir + "\\ofw\\configvalues.txt";
    // Each char is widened on its own into a wchar_t, which keeps the path intact only while it is
    // plain ASCII.
    const std::wstring temp(tempDir.begin(), tempDir.end());

    {
        CaFrame frame("WriteTest");
        // No file: false, and no error of its own.
        EXPECT_FALSE(WriteEncryptedPasswordToConfig(L"kdr1:abc", temp));
        EXPECT_THAT(sandbox.messages(), Not(Contains(HasSubstr("ERROR"))));

        WriteFile(file, "web_port=80\ndb_password=old\ndb_user=sa\n");
        EXPECT_TRUE(WriteEncryptedPasswordToConfig(L"kdr1:abc", temp));
        EXPECT_EQ(ReadFile(file), "db_password=kdr1:abc\r\ndb_user=sa\r\nweb_port=80\r\n");

        // A file the manager rejects is left as it is.
        WriteFile(file, "web_port=80\nunknown=1\n");
        EXPECT_FALSE(WriteEncryptedPasswordToConfig(L"kdr1:abc", temp));
        EXPECT_EQ(ReadFile(file), "web_port=80\nunknown=1\n");
    }
    // Only the rejected file logs this error; the check inside the frame showed that the missing
    // file logged no ERROR line at all.
    EXPECT_THAT(sandbox.messages(), Contains("ERROR: Failed to create ConfigInfoFileManager Object !"));
}
