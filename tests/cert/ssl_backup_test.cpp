/*
 * Tests the SSL key backups. These are the stamp and dated-folder names, and the temporary backup
 * into <temp>\ofw and its restore. Those two run as custom actions through a PackageSession,
 * sharing TEMP_DIR, SSL_DATA_DIR and the SSL_BACKUP_TIME stamp that the backup sets. Last is
 * BackupSSLFiles' permanent move into dated folders under the install directory. Results are
 * judged by file contents and by the log lines starting with "ERROR".
 */
#include "cert/ssl_backup.h"
#include "cert/ssl_layout.h"
#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/package_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// A prefix test (rfind at 0), so INFO lines never disturb the comparisons.
std::vector<std::string> ErrorLines(const std::vector<std::string>& messages) {
    std::vector<std::string> errors;
    for (const std::string& m : messages)
        if (m.rfind("ERROR", 0) == 0) errors.push_back(m);
    return errors;
}

}  // namespace

TEST(SslBackupNames, StampAndDatedFolder) {
    // The stamp is lowercase hexadecimal without leading zeros: 0x1f gives "1f", not "0000001f".
    EXPECT_EQ(SslBackupStamp(0x65a1b2c3), "65a1b2c3");
    EXPECT_EQ(SslBackupStamp(0x1f), "1f");
    // Only the low 32 bits count: 0x1000000ff keeps 0x000000ff and gives "ff".
    EXPECT_EQ(SslBackupStamp(0x1000000ffLL), "ff") << "truncated to 32 bits";

    SYSTEMTIME time = {};
    time.wYear = 2024;
    time.wMonth = 1;
    time.wDay = 3;
    time.wHour = 7;
    time.wMinute = 5;
    // The date is yyyymmddhhmm, zero-padded: 2024, 1, 3, 7 and 5 give 202401030705. Count 1 adds
    // no suffix while count 3 adds "-3", and a trailing backslash on the base is not doubled.
    EXPECT_EQ(SslDatedFolderName("C:\\Product", time, 1), "C:\\Product\\SSL.old202401030705\\");
    EXPECT_EQ(SslDatedFolderName("C:\\Product\\", time, 3), "C:\\Product\\SSL.old202401030705-3\\");
}

// The temporary backup into the tool directory and the restore, as a table:
// what the SSL directory holds at backup, what it holds at restore, and what
// it holds afterwards.
TEST(SslBackupRestore, CopiesOutAndBackWhereMissing) {
    struct Case {
        const char* name;
        std::vector<std::string> atBackup;
        bool removeDirBeforeRestore;
        std::vector<std::string> atRestore;  // written as "<ext> of new"
        std::vector<std::string> restored;   // files that come back from the backup
        std::vector<std::string> notRestored;
    };
    // The cases are a missing file with the SSL directory removed, nothing missing at restore, and
    // one file missing at restore.
    const Case cases[] = {
        {"two of three, restored into a missing directory", {"crt", "key"}, true, {}, {"crt", "key"}, {"pfx"}},
        {"all three, restored into a full directory", {"crt", "key", "pfx"}, false, {"crt", "key", "pfx"}, {}, {}},
        {"all three, one missing at restore", {"crt", "key", "pfx"}, false, {"crt", "pfx"}, {"key"}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const SslLayout layout(FreshTestDir(".work"));
        layout.putSslFiles(test.atBackup, "old");
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("TEMP_DIR", layout.temp);
        // Given without its trailing backslash, so the actions must add the separator themselves.
        session.setProperty("SSL_DATA_DIR", layout.ssl.substr(0, layout.ssl.size() - 1));  // no backslash

        // The backup returns 0 even when files are missing; only the log tells.
        ASSERT_EQ(session.run(OVBackupSSLKeys), 0u);
        const std::string stamp = session.property("SSL_BACKUP_TIME");
        ASSERT_FALSE(stamp.empty());
        EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos) << stamp;
        for (const std::string& ext : test.atBackup)
            EXPECT_EQ(ReadFile(layout.ofw + "\\rui." + ext + "." + stamp), ext + " of old");
        std::vector<std::string> expectedErrors;
        // Each of crt, key and pfx absent at backup must give exactly one "not backed up" line, in
        // this order.
        for (const std::string ext : {"crt", "key", "pfx"}) {
            if (std::find(test.atBackup.begin(), test.atBackup.end(), ext) == test.atBackup.end())
                expectedErrors.push_back("ERROR: " + layout.sslFile(ext) + " file not backed up.");
        }
        EXPECT_EQ(ErrorLines(session.logMessages()), expectedErrors);

        // The originals are removed so that any old content read later can only have come back
        // from the backup. Emptying the directory also lets RemoveDirectoryA succeed.
        for (const std::string ext : {"crt", "key", "pfx"}) DeleteFileA(layout.sslFile(ext).c_str());
        if (test.removeDirBeforeRestore) {
            // The restore must then recreate the SSL directory itself.
            ASSERT_TRUE(RemoveDirectoryA(layout.ssl.c_str()));
        }
        layout.putSslFiles(test.atRestore, "new");
        // Counts the log lines so far, so only the restore's lines are checked below.
        const size_t before = session.logMessages().size();

        ASSERT_EQ(session.run(OVRestoreSSLKeys), 0u);
        // Files present at restore are left alone, not overwritten by the backup.
        for (const std::string& ext : test.atRestore) EXPECT_EQ(ReadFile(layout.sslFile(ext)), ext + " of new");
        for (const std::string& ext : test.restored) EXPECT_EQ(ReadFile(layout.sslFile(ext)), ext + " of old");
        std::vector<std::string> restoreErrors;
        // A file never backed up stays absent and gets one "not restored" line.
        for (const std::string& ext : test.notRestored) {
            EXPECT_FALSE(Exists(layout.sslFile(ext)));
            restoreErrors.push_back("ERROR: " + layout.sslFile(ext) + " file not restored.");
        }
        const std::vector<std::string> all = session.logMessages();
        EXPECT_EQ(ErrorLines(std::vector<std::string>(all.begin() + before, all.end())), restoreErrors);
    }
}

TEST(SslBackupRestore, MissingInputsDoNothing) {
    const SslLayout layout(FreshTestDir(".work"));
    layout.putSslFiles({"crt", "key", "pfx"}, "old");
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();

    // TEMP_DIR is left unset, so the backup refuses to run and sets no stamp.
    session.setProperty("SSL_DATA_DIR", layout.ssl);
    EXPECT_EQ(session.run(OVBackupSSLKeys), 0u);
    EXPECT_EQ(session.property("SSL_BACKUP_TIME"), "");
    EXPECT_THAT(session.logMessages(), Contains("ERROR: either tempFolder or sslDataDir is empty."));

    // No stamp: the backup never ran.
    session.setProperty("TEMP_DIR", layout.temp);
    DeleteFileA(layout.sslFile("crt").c_str());
    // TEMP_DIR is now set but SSL_BACKUP_TIME is empty. The restore does nothing: the deleted crt
    // stays absent and ofw stays empty.
    EXPECT_EQ(session.run(OVRestoreSSLKeys), 0u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: either tempFolder, sslDataDir or backupTime is empty."));
    EXPECT_FALSE(Exists(layout.sslFile("crt")));
    EXPECT_THAT(NamesIn(layout.ofw), IsEmpty());
}

// The permanent backup: the files move out of the SSL directory into a dated
// folder; a second backup within the same minute gets a folder of its own,
// so neither set is lost.
TEST(BackupSSLFiles, MovesTheFilesAndKeepsEveryBackupOfOneMinute) {
    LogSandbox sandbox;
    const SslLayout layout(FreshTestDir(".work"));
    // The frame is needed because BackupSSLFiles is called directly, outside any custom action.
    CaFrame frame("BackupTest");

    layout.putSslFiles({"crt", "key", "pfx"}, "first");
    EXPECT_TRUE(BackupSSLFiles(layout.ssl, layout.install));
    // The second set lacks pfx, which must be logged and must not stop the backup.
    layout.putSslFiles({"crt", "key"}, "second");
    EXPECT_TRUE(BackupSSLFiles(layout.ssl, layout.install));
    EXPECT_THAT(sandbox.messages(), Contains("ERROR: " + layout.sslFile("pfx") + " file not backed up."));

    // The files are moved, not copied: the SSL directory is empty after both backups.
    for (const std::string ext : {"crt", "key", "pfx"}) EXPECT_FALSE(Exists(layout.sslFile(ext))) << ext;
    const std::vector<std::string> folders = layout.backupFolders();
    ASSERT_EQ(folders.size(), 2u);
    // Named SSL.old<yyyymmddhhmm>, the later one of the same minute with "-2".
    EXPECT_EQ(folders[0].size(), std::string("SSL.old202401311745").size()) << folders[0];
    // When the minute changed between the two calls, the names differ in their prefix and the "-2"
    // check is skipped.
    if (folders[1].compare(0, folders[0].size(), folders[0]) == 0) {
        EXPECT_EQ(folders[1], folders[0] + "-2");
    }
    const std::string first = layout.install + "\\" + folders[0] + "\\";
    const std::string second = layout.install + "\\" + folders[1] + "\\";
    EXPECT_EQ(ReadFile(first + "rui.crt"), "crt of first");
    EXPECT_EQ(ReadFile(first + "rui.pfx"), "pfx of first");
    EXPECT_EQ(ReadFile(second + "rui.crt"), "crt of second");
    EXPECT_EQ(ReadFile(second + "rui.key"), "key of second");
    EXPECT_FALSE(Exists(second + "rui.pfx"));

    // Nothing to back up into.
    EXPECT_FALSE(BackupSSLFiles(layout.ssl, ""));
    EXPECT_THAT(sandbox.messages(), Contains("INFO: sslKeyDir or installPath is empty"));
}
