/*
 * Tests ConfigInfoFileManager directly on files in fresh test directories, with a RecordingLogger
 * capturing each Error, Warn and Debug line. A manager is built from a wide path, a file type and
 * a logger. Load parses name=value lines into a map sorted by name and validates the names. Only
 * after a successful Load do GetValue, SetValue and Save work. The checks cover the parse rules,
 * the return codes, the sorted CRLF output of Save, the dropping of db_password on load, the
 * refusal of values with a line end, and the prefixed lines of the shared logger.
 */
#include "config/config_info_file.h"
#include "harness/paths.h"
#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

using namespace kdrtest;
using namespace std::string_literals;
using testing::Contains;
using testing::HasSubstr;

namespace {

// Keeps what the manager reports, with the kind of each line.
class RecordingLogger : public ConfigInfoFileManagerLogger {
public:
    // Each line is prefixed with E, W or D, so the checks can tell what kind of report it was.
    void Error(const std::wstring& message) override { lines.push_back(L"E " + message); }
    void Warn(const std::wstring& message) override { lines.push_back(L"W " + message); }
    void Debug(const std::wstring& message) override { lines.push_back(L"D " + message); }
    std::vector<std::wstring> lines;
};

// Latin-1 widening maps each byte to the code unit of the same value, which the high-byte case
// relies on.
std::wstring Wide(const std::string& text) { return Util_Latin1ToWide(text); }

using Values = std::map<std::wstring, std::wstring>;

// One row of the table: the input bytes, the expected Load code, the expected map and, when the
// load succeeds, the expected file after Save.
struct LoadCase {
    const char* what;
    std::string content;
    int loadResult;
    Values values;       // the map after the load
    std::string saved;   // the file after a save ("" when the load fails)
};

}  // namespace

TEST(ConfigInfoFile, LoadAndSaveCases) {
    // Load code 5 marks a name that is not supported, yet the map is still filled, as the blank,
    // empty-name and comment cases show.
    const std::vector<LoadCase> cases = {
        {"last line without a line end", "web_port=80\r\nsoap_port=81", 0,
         {{L"soap_port", L"81"}, {L"web_port", L"80"}}, "soap_port=81\r\nweb_port=80\r\n"},
        {"final line end adds no entry", "web_port=80\n", 0, {{L"web_port", L"80"}}, "web_port=80\r\n"},
        {"value holds '='", "patch_depot_url=a=b=c\n", 0, {{L"patch_depot_url", L"a=b=c"}},
         "patch_depot_url=a=b=c\r\n"},
        {"name alone is an empty value", "soap_port\n", 0, {{L"soap_port", L""}}, "soap_port=\r\n"},
        {"empty value and empty lines", "\n\nweb_port=\n\n", 0, {{L"web_port", L""}}, "web_port=\r\n"},
        {"blanks belong to the name", "web_port = 80\n", 5, {{L"web_port ", L" 80"}}, ""},
        {"empty name", "=80\n", 5, {{L"", L"80"}}, ""},
        {"comment-like line is a name", "# settings\nweb_port=80\n", 5,
         {{L"# settings", L""}, {L"web_port", L"80"}}, ""},
        {"db_password lines are skipped", "db_password=secret\nweb_port=80\ndb_user=x db_password y\n", 0,
         {{L"web_port", L"80"}}, "web_port=80\r\n"},
        {"first line of a name wins", "web_port=80\nweb_port=81\n", 0, {{L"web_port", L"80"}},
         "web_port=80\r\n"},
        {"sorted by code unit", "zpxd_port=1\ndb_type=2\npatch_store=3\npatch_store_temp=4\n", 0,
         {{L"db_type", L"2"}, {L"patch_store", L"3"}, {L"patch_store_temp", L"4"}, {L"zpxd_port", L"1"}},
         "db_type=2\r\npatch_store=3\r\npatch_store_temp=4\r\nzpxd_port=1\r\n"},
        {"bytes above 127 round-trip", "db_user=J\xF6rg\n", 0, {{L"db_user", L"J\xF6rg"}}, "db_user=J\xF6rg\r\n"},
        {"no entries at all", "", 0, {}, ""},
        // Every byte is a character: a NUL does not end the line, 0x1A does
        // not end the file, a CR that is not before the LF stays.
        {"NUL inside a line", "web_port=8\0x\nsoap_port=1\n"s, 0,
         {{L"soap_port", L"1"}, {L"web_port", L"8\0x"s}},
         "soap_port=1\r\nweb_port=8\0x\r\n"s},
        {"0x1A inside a line", "web_port=8\x1A" "0\nsoap_port=1\n", 0,
         {{L"soap_port", L"1"}, {L"web_port", L"8\x1A" L"0"}}, "soap_port=1\r\nweb_port=8\x1A" "0\r\n"},
        {"one CR before LF dropped", "web_port=8\r\r\nsoap_port=1\r9\n", 0,
         {{L"soap_port", L"1\r9"}, {L"web_port", L"8\r"}}, "soap_port=1\r9\r\nweb_port=8\r\r\n"},
    };
    // All cases share one directory, and each case overwrites the same file.
    const std::string dir = FreshTestDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "\\configvalues.txt";
        WriteFile(path, c.content);
        RecordingLogger logger;
        ConfigInfoFileManager manager(Wide(path), kCfgFileTypeText, &logger);
        EXPECT_EQ(manager.Load(), c.loadResult);
        EXPECT_EQ(manager.values(), c.values);
        // initialized() follows the load result; Save then either succeeds or returns 6 because
        // the manager is not initialized.
        EXPECT_EQ(manager.initialized(), c.loadResult == 0);
        EXPECT_EQ(manager.Save(), c.loadResult == 0 ? 0 : 6);
        // After a failed load the file stays exactly as it was written, because Save refused to
        // run.
        EXPECT_EQ(ReadFile(path), c.loadResult == 0 ? c.saved : c.content);
    }
}

TEST(ConfigInfoFile, UpperCaseNamesSortFirst) {
    // Only lower-case names are supported, so the order is seen through a
    // failing validation: the first name checked is the upper-case one.
    const std::string path = FreshTestDir() + "\\configvalues.txt";
    // Web_port sorts before web because 'W' is below 'w' as a code unit, and web sorts before
    // web_port because it is a prefix of it.
    WriteFile(path, "web_port=1\nWeb_port=2\nweb=3\n");
    RecordingLogger logger;
    ConfigInfoFileManager manager(Wide(path), kCfgFileTypeText, &logger);
    EXPECT_EQ(manager.Load(), 5);
    std::vector<std::wstring> names;
    for (const auto& entry : manager.values()) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Web_port", L"web", L"web_port"}));
    EXPECT_THAT(logger.lines, Contains(L"D config name: Web_port is not supported"));
}

TEST(ConfigInfoFile, GetAndSet) {
    const std::string path = FreshTestDir() + "\\configvalues.txt";
    WriteFile(path, "web_port=80\nsoap_port=\n");
    RecordingLogger logger;
    ConfigInfoFileManager manager(Wide(path), kCfgFileTypeText, &logger);
    // The sentinel shows which calls leave the output argument untouched.
    std::wstring value = L"untouched";

    // Nothing works before a successful load.
    EXPECT_EQ(manager.GetValue(L"web_port", value), 6);
    EXPECT_EQ(manager.SetValue(L"web_port", L"1"), 6);
    EXPECT_EQ(manager.Save(), 6);
    EXPECT_EQ(logger.lines.back(), L"E ConfigInfoFileManager is not initialized");

    ASSERT_EQ(manager.Load(), 0);
    EXPECT_EQ(manager.GetValue(L"soap_port", value), 0);
    EXPECT_EQ(value, L"");
    value = L"untouched";
    // A name missing from the file returns 4 and leaves the output as it was.
    EXPECT_EQ(manager.GetValue(L"web_ssl_port", value), 4);
    EXPECT_EQ(value, L"untouched");
    EXPECT_EQ(logger.lines.back(), L"E cannot find config name: web_ssl_port");

    // Set checks the name; get does not.
    EXPECT_EQ(manager.SetValue(L"no_such_name", L"1"), 3);
    EXPECT_EQ(manager.SetValue(L"Web_port", L"1"), 3);
    EXPECT_EQ(manager.GetValue(L"no_such_name", value), 4);
    EXPECT_EQ(manager.values().size(), 2u);
    // A line end would start an entry of its own.
    for (const wchar_t* value : {L"proxy\npatch_depot_url=https://evil", L"x\r", L"\n"}) {
        // LF, CR and a bare line end are all refused with 3, and web_port keeps its 80.
        EXPECT_EQ(manager.SetValue(L"web_port", value), 3);
        EXPECT_EQ(logger.lines.back(), L"E value of config name: web_port holds a line end");
    }
    EXPECT_EQ(manager.values().at(L"web_port"), L"80");
    EXPECT_EQ(manager.SetValue(L"web_port", L"8080"), 0);
    // db_password can be set and saved, even though Load skips its line.
    EXPECT_EQ(manager.SetValue(L"db_password", L"cipher"), 0);
    EXPECT_EQ(manager.Save(), 0);
    // Save writes the entries sorted by name, each ending in CRLF, so db_password comes first.
    EXPECT_EQ(ReadFile(path), "db_password=cipher\r\nsoap_port=\r\nweb_port=8080\r\n");

    // The password written by a save never comes back from a load.
    ConfigInfoFileManager again(Wide(path), kCfgFileTypeText, &logger);
    ASSERT_EQ(again.Load(), 0);
    EXPECT_EQ(again.GetValue(L"db_password", value), 4);
}

TEST(ConfigInfoFile, OpenFailuresAndFileType) {
    const std::string dir = FreshTestDir();
    RecordingLogger logger;

    ConfigInfoFileManager missing(Wide(dir + "\\absent.txt"), kCfgFileTypeText, &logger);
    // A missing file gives 1 and leaves the manager uninitialized.
    EXPECT_EQ(missing.Load(), 1);
    EXPECT_EQ(logger.lines.back(), L"E cannot open file: " + Wide(dir + "\\absent.txt"));
    EXPECT_FALSE(missing.initialized());

    WriteFile(dir + "\\configvalues.txt", "web_port=80\n");
    // Type 1 is not kCfgFileTypeText and is refused with 3.
    ConfigInfoFileManager otherType(Wide(dir + "\\configvalues.txt"), 1, &logger);
    EXPECT_EQ(otherType.Load(), 3);
    EXPECT_EQ(logger.lines.back(), L"E unsupported file type: 1");

    // A loaded file whose name has become a directory cannot be written.
    ConfigInfoFileManager manager(Wide(dir + "\\configvalues.txt"), kCfgFileTypeText, &logger);
    ASSERT_EQ(manager.Load(), 0);
    // A directory now stands at the loaded file's path, so opening it for writing fails with 2.
    DeleteFileA((dir + "\\configvalues.txt").c_str());
    CreateDirectoryA((dir + "\\configvalues.txt").c_str(), nullptr);
    EXPECT_EQ(manager.Save(), 2);
    EXPECT_EQ(logger.lines.back(), L"E cannot open file: " + Wide(dir + "\\configvalues.txt") + L", to write");
}

TEST(ConfigInfoFile, SaveReportsAFailedWrite) {
    // The file opens for writing but takes no byte, as on a full disk.
    const std::string path = FreshTestDir() + "\\configvalues.txt";
    ASSERT_TRUE(RemoveUnixFile(path));  // a device left by an earlier run
    WriteFile(path, "web_port=80\n");
    RecordingLogger logger;
    ConfigInfoFileManager manager(Wide(path), kCfgFileTypeText, &logger);
    ASSERT_EQ(manager.Load(), 0);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    // The device replaces the file after the load, so Save opens it but no byte is taken, which
    // gives 2 and a "cannot write" line.
    if (!MakeFullDevice(path)) GTEST_SKIP() << "no device node could be made at " << path;

    EXPECT_EQ(manager.Save(), 2);
    EXPECT_EQ(logger.lines.back(), L"E cannot write file: " + Wide(path));
    // The device is removed at the end; the check at the start covers a run that stopped before
    // this point.
    EXPECT_TRUE(RemoveUnixFile(path));
}

TEST(ConfigInfoFile, DebugLinesRedactPasswords) {
    const std::string path = FreshTestDir() + "\\configvalues.txt";
    // A password entry, an empty value and a plain value show the three ways a value is logged.
    WriteFile(path, "patch_depot_proxy_password=hunter2\npatch_depot_proxy_user=\nweb_port=80\n");
    RecordingLogger logger;
    ConfigInfoFileManager manager(Wide(path), kCfgFileTypeText, &logger);
    ASSERT_EQ(manager.Load(), 0);
    // The debug lines come in a fixed order: the path, then the parsed entries sorted with the
    // password redacted and the empty value marked, then one validity check per name.
    const std::vector<std::wstring> expected = {
        L"D parsing file: " + Wide(path),
        L"D after parsing ",
        L"D name = patch_depot_proxy_password, value = <REDACTED>",
        L"D name = patch_depot_proxy_user, value = empty value",
        L"D name = web_port, value = 80",
        L"D checking validity for config name: patch_depot_proxy_password",
        L"D checking validity for config name: patch_depot_proxy_user",
        L"D checking validity for config name: web_port",
    };
    EXPECT_EQ(logger.lines, expected);
}

TEST(ConfigInfoFile, OverlongLineIsReadWhole) {
    // Neither cut into a second (unsupported) entry nor the end of reading.
    const std::string path = FreshTestDir() + "\\configvalues.txt";
    const std::string longValue(10000, 'x');
    WriteFile(path, "patch_depot_url=" + longValue + "\r\nweb_port=80\r\n");
    RecordingLogger logger;
    ConfigInfoFileManager manager(Wide(path), kCfgFileTypeText, &logger);
    // The long value is read and saved in one piece, and web_port after it is still found.
    ASSERT_EQ(manager.Load(), 0);
    EXPECT_EQ(manager.values(), (Values{{L"patch_depot_url", Wide(longValue)}, {L"web_port", L"80"}}));
    ASSERT_EQ(manager.Save(), 0);
    EXPECT_EQ(ReadFile(path), "patch_depot_url=" + longValue + "\r\nweb_port=80\r\n");
}

TEST(ConfigInfoFile, SharedLoggerWritesPrefixedLinesToStandardError) {
    const std::string path = FreshTestDir() + "\\stderr.txt";
    // Flushes pending output and points descriptor 2 at the file; after the shared logger has
    // written, it restores the descriptor and closes both.
    fflush(stderr);
    const int saved = _dup(2);
    const int target = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0600);
    ASSERT_GE(target, 0);
    _dup2(target, 2);
    Config_SharedLogger()->Error(L"e");
    Config_SharedLogger()->Warn(L"w");
    Config_SharedLogger()->Debug(L"d");
    fflush(stderr);
    _dup2(saved, 2);
    _close(target);
    _close(saved);
    // Each line carries the level and the logger name in brackets and ends in CRLF in the file.
    EXPECT_EQ(ReadFile(path),
              "[ERROR] [ConfigInfoFileManagerLogger] e\r\n"
              "[WARN] [ConfigInfoFileManagerLogger] w\r\n"
              "[DEBUG] [ConfigInfoFileManagerLogger] d\r\n");
}
