/*
 * Exercises the MSI session helpers against a package session opened by PackageSession. It covers
 * property reads and writes, CustomActionData, work on the Error, UIText, ComboBox and Directory
 * tables, Binary streams written to files, messages posted to the installer, and message boxes
 * with the installer window they attach to. Most calls run inside Logged, which holds an install
 * log open with a CaFrame. Each test then compares the helpers' results with what the session
 * holds and with the exact log lines, read back through the session or a LogSandbox.
 */
#include "frame/frame.h"
#include "frame/session.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Runs `body` inside an open install log, as an export would.
template <typename Body>
void Logged(Body body) {
    // A frame with a null name opens the log without a CA exec line, which is why the expected
    // logs go straight from Begin Logging to the helpers' own lines.
    CaFrame frame(nullptr);
    body();
}

// True when some log line contains `part`.
bool LogHas(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Properties

TEST(SessionProperties, ValuesLongerThanAnyBufferAreReadWhole) {
    // Values of 100 KiB exceed any fixed buffer. A letter every 97 bytes makes a truncated or
    // repeated chunk show up, and the non-ASCII first and last wide characters check both ends of
    // the wide read.
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    std::string big(100 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    session.setProperty("BIG", big);
    std::wstring wide(100 * 1024, L'w');
    wide[0] = L'\x00e9';
    wide.back() = L'\x4e2d';
    ASSERT_EQ(MsiSetPropertyW(session.handle(), L"BIGW", wide.c_str()), 0u);

    Logged([&] {
        EXPECT_EQ(MsiUtil_GetPropertyString(session.handle(), "BIG", false), big);
        EXPECT_EQ(MsiUtil_GetPropertyStringW(session.handle(), L"BIGW", false), wide);
        // Reading the narrow property through the wide helper yields the same ASCII characters
        // widened, so both readers see one stored value.
        EXPECT_EQ(MsiUtil_GetPropertyStringW(session.handle(), L"BIG", false), std::wstring(big.begin(), big.end()));
    });
}

// Empty and unset both read as empty without a failure line. The wide reader still logs its
// Property and done lines with Len: 0, but for an empty name it logs only the Property line, with
// no done line after it.
TEST(SessionProperties, EmptyAndUnsetReadEmptyWithoutErrorLine) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    session.setProperty("EMPTY", "");
    Logged([&] {
        EXPECT_EQ(MsiUtil_GetPropertyString(session.handle(), "EMPTY", true), "");
        EXPECT_EQ(MsiUtil_GetPropertyString(session.handle(), "NEVER_SET", true), "");
        EXPECT_EQ(MsiUtil_GetPropertyStringW(session.handle(), L"NEVER_SET", true), L"");
        EXPECT_EQ(MsiUtil_GetPropertyStringW(session.handle(), L"", true), L"");
    });
    EXPECT_EQ(session.logMessages(),
              (std::vector<std::string>{"---------- Begin Logging ----------",
                                        "Getting Property EMPTY = ",
                                        "Getting Property NEVER_SET = ",
                                        "MsiUtil_GetPropertyStringW::Property: NEVER_SET",
                                        "MsiUtil_GetPropertyStringW::done [NEVER_SET]= Len: 0",
                                        "MsiUtil_GetPropertyStringW::Property: ",
                                        "---------- End Logging----------"}));
}

// With the log flag false, the narrow reader writes nothing and the wide reader writes only the
// property name, so the value never reaches the log. With it true, both write the value, and the
// wide done line adds its length: 2 for "sa".
TEST(SessionProperties, ValueIsLoggedOnlyWhenAsked) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    session.setProperty("DB_PASSWORD", "s3cret!");
    session.setProperty("DB_USERNAME", "sa");
    Logged([&] {
        EXPECT_EQ(MsiUtil_GetPropertyString(session.handle(), "DB_PASSWORD", false), "s3cret!");
        EXPECT_EQ(MsiUtil_GetPropertyStringW(session.handle(), L"DB_PASSWORD", false), L"s3cret!");
        EXPECT_EQ(MsiUtil_GetPropertyString(session.handle(), "DB_USERNAME", true), "sa");
        EXPECT_EQ(MsiUtil_GetPropertyStringW(session.handle(), L"DB_USERNAME", true), L"sa");
    });
    const auto log = session.logMessages();
    EXPECT_FALSE(LogHas(log, "s3cret")) << testing::PrintToString(log);
    EXPECT_THAT(log, Contains("Getting Property DB_USERNAME = sa"));
    EXPECT_THAT(log, Contains("MsiUtil_GetPropertyStringW::Property: DB_PASSWORD"));
    EXPECT_THAT(log, Contains("MsiUtil_GetPropertyStringW::done [DB_USERNAME]=sa Len: 2"));
}

// Handle 0 makes every call fail. The narrow reader logs a failure line, while the wide reader
// logs only its Property and done lines with Len: 0. MsiUtil_SetProperty logs the attempt, then
// the error code it got, and returns false. A LogSandbox supplies the log since no session exists.
TEST(SessionProperties, ReadFailuresGiveEmptyValues) {
    LogSandbox sandbox;
    Logged([] {
        EXPECT_EQ(MsiUtil_GetPropertyString(0, "ANY", true), "");
        EXPECT_EQ(MsiUtil_GetPropertyStringW(0, L"ANY", true), L"");
        EXPECT_FALSE(MsiUtil_SetProperty(0, "ANY", "v"));
    });
    EXPECT_EQ(sandbox.messages(),
              (std::vector<std::string>{"---------- Begin Logging ----------",
                                        "MsiGetProperty failed for property ANY",
                                        "MsiUtil_GetPropertyStringW::Property: ANY",
                                        "MsiUtil_GetPropertyStringW::done [ANY]= Len: 0",
                                        "Setting property ANY = v", "Failed to set property: 6",
                                        "---------- End Logging----------"}));
}

TEST(SessionProperties, IntegerIsTheDecimalPrefix) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    // Each case is read as a decimal prefix: leading spaces and a sign are taken, reading stops at
    // the first non-digit, and no digits give 0. A leading zero does not switch to octal, so "
    // -17abc" gives -17 and "007" gives 7.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"", 0}, {"5", 5}, {"  -17abc", -17}, {"+3", 3}, {"abc", 0}, {"12 34", 12}, {"007", 7}};
    for (const auto& c : cases) {
        session.setProperty("NUMBER", c.text);
        EXPECT_EQ(MsiUtil_GetPropertyInt(session.handle(), "NUMBER"), c.value) << '"' << c.text << '"';
    }
    // An unset property reads as empty text and so gives 0.
    EXPECT_EQ(MsiUtil_GetPropertyInt(session.handle(), "UNSET_NUMBER"), 0);
}

TEST(SessionProperties, SetPropertyWritesAndLogsTheValue) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    Logged([&] { EXPECT_TRUE(MsiUtil_SetProperty(session.handle(), "DatabaseOK", "1")); });
    EXPECT_EQ(session.property("DatabaseOK"), "1");
    EXPECT_THAT(session.logMessages(), Contains("Setting property DatabaseOK = 1"));
}

TEST(SessionProperties, NonAsciiCheckReportsFirstIndex) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    // In "C:\Prögräm" the characters run C, :, \, P, r, ö, so the first non-ASCII one is at index
    // 5 and is logged as 0xF6. PLAIN ends in 0x7F, the highest ASCII value, and so counts as
    // ASCII.
    ASSERT_EQ(MsiSetPropertyW(session.handle(), L"INSTALLDIR", L"C:\\Pr\x00f6gr\x00e4m"), 0u);
    session.setProperty("PLAIN", "C:\\Program Files\x7f");
    Logged([&] {
        EXPECT_TRUE(MsiUtil_IsPropertyStringNonASCII(session.handle(), L"INSTALLDIR", false));
        EXPECT_FALSE(MsiUtil_IsPropertyStringNonASCII(session.handle(), L"PLAIN", false));
        EXPECT_FALSE(MsiUtil_IsPropertyStringNonASCII(session.handle(), L"UNSET", false));
        EXPECT_TRUE(IsStringNonASCII(L"\x0080"));
        EXPECT_FALSE(IsStringNonASCII(L""));
    });
    const auto log = session.logMessages();
    // Skips the Begin line and takes the six lines of the INSTALLDIR check. The outer check calls
    // the wide reader, then the scan reports the first offending index, and both levels report
    // Res: 1.
    const std::vector<std::string> first(log.begin() + 1, log.begin() + 7);
    EXPECT_EQ(first, (std::vector<std::string>{"MsiUtil_IsPropertyStringNonASCII::Property: INSTALLDIR",
                                               "MsiUtil_GetPropertyStringW::Property: INSTALLDIR",
                                               "IsStringNonASCII",
                                               "IsStringNonASCII::non-ASCII character Value[5]=0xF6",
                                               "IsStringNonASCII::done Res: 1",
                                               "MsiUtil_IsPropertyStringNonASCII::done Res: 1"}));
    EXPECT_THAT(log, Contains("IsStringNonASCII::non-ASCII character Value[0]=0x80"));
    // An unset property is not scanned at all: INSTALLDIR, PLAIN and the two direct checks.
    EXPECT_THAT(log, Contains("MsiUtil_GetPropertyStringW::Property: UNSET"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "IsStringNonASCII"), 4);
}

// ---------------------------------------------------------------------------
// CustomActionData

TEST(CustomActionData, ReadFromTheSessionAndSplit) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    session.setCustomActionData("a;;c");
    std::string data;
    // The data are present here, so the error line must not appear even with the log flag set.
    Logged([&] { data = MsiUtil_GetCustomActionData(session.handle(), true); });
    size_t position = 0;
    std::vector<std::string> fields;
    // Util_Tokenize advances position past each ';' and yields an empty field between adjacent
    // separators. Reading past the end keeps giving empty strings, so five reads of "a;;c" give a,
    // "", c, "", "".
    for (int i = 0; i < 5; ++i) fields.push_back(Util_Tokenize(data, ';', position));
    EXPECT_THAT(fields, ElementsAre("a", "", "c", "", ""));
    EXPECT_THAT(session.logMessages(), Not(Contains("ERROR: Failed to retrieve CustomActionData")));

    // No data at all is an error of the deferred action; data that carry a
    // password stay out of the log.
    session.setCustomActionData("");
    Logged([&] { data = MsiUtil_GetCustomActionData(session.handle(), false); });
    EXPECT_EQ(data, "");
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to retrieve CustomActionData"));
    session.setCustomActionData("user;s3cret");
    Logged([&] { data = MsiUtil_GetCustomActionData(session.handle(), false); });
    EXPECT_EQ(data, "user;s3cret");
    EXPECT_FALSE(LogHas(session.logMessages(), "s3cret"));
}

// ---------------------------------------------------------------------------
// Package tables

TEST(SessionTables, ErrorMessages) {
    PackageContent content;
    const std::string longText(3000, 'L');
    // 25003 keeps its [ProductName] and [1] placeholders in the result, so the text comes back raw
    // and not formatted. 25004 is 3000 characters to check a long value is read whole.
    content.errors = {{25003, "Database tables for [ProductName] not created. [1]"}, {25004, longText}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    Logged([&] {
        EXPECT_EQ(MsiUtil_GetErrorMessage(session.handle(), 25003), "Database tables for [ProductName] not created. [1]");
        EXPECT_EQ(MsiUtil_GetErrorMessage(session.handle(), 25004), longText);
        // A missing number returns empty after logging the failed fetch with its code. Handle 0
        // returns empty after logging that no active database was found. The two found texts add
        // no log line.
        EXPECT_EQ(MsiUtil_GetErrorMessage(session.handle(), 25999), "");
        EXPECT_EQ(MsiUtil_GetErrorMessage(0, 25003), "");
    });
    EXPECT_THAT(session.logMessages(),
                ElementsAre("---------- Begin Logging ----------", "Failed to fetch view: 259",
                            "Failed to get active database.", "---------- End Logging----------"));
}

TEST(SessionTables, QueriesAndUIText) {
    PackageContent content;
    // The key "it's" holds a quote, and a later lookup key is shaped like query text. The first is
    // found and the second matches no row, so keys reach the query as values rather than as SQL
    // text.
    content.uiTexts = {{"OLVDatabaseServerChooseDSN", "<Choose a DSN>"}, {"it's", "quoted key"}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    Logged([&] {
        EXPECT_EQ(MsiUtil_GetUIText(session.handle(), "OLVDatabaseServerChooseDSN"), "<Choose a DSN>");
        EXPECT_EQ(MsiUtil_GetUIText(session.handle(), "Missing"), "");
        // A key is a value, never part of the query.
        EXPECT_EQ(MsiUtil_GetUIText(session.handle(), "it's"), "quoted key");
        EXPECT_EQ(MsiUtil_GetUIText(session.handle(), "x' OR `Key`<>'"), "");

        // A query that succeeds logs nothing. A malformed query and one on a missing table both
        // return an empty handle and log the view error, the first with the installer's
        // invalid-query text.
        MsiHandle record = MsiUtil_RunQuery(session.handle(), "SELECT `Value` FROM `Property` WHERE `Property`='ProductName'");
        ASSERT_TRUE(record);
        EXPECT_EQ(MsiRecordGetFieldCount(record.get()), 1u);
        EXPECT_FALSE(MsiUtil_RunQuery(session.handle(), "SELEKT nothing"));
        EXPECT_FALSE(MsiUtil_RunQuery(session.handle(), "SELECT * FROM `NoSuchTable`"));
        // Field 2 is the second selected column, Value, since record fields are counted from 1.
        EXPECT_EQ(MsiUtil_GetTextString(session.handle(), "SELECT `Property`, `Value` FROM `Property` WHERE `Property`='ProductName'", 2),
                  "Test Product");
    });
    const auto log = session.logMessages();
    // UIText lookups go through MsiUtil_GetTextString, so each found key logs its success line and
    // each missing one logs the failed fetch.
    EXPECT_THAT(log, ElementsAre("---------- Begin Logging ----------", "MsiUtil_GetTextString successful.",
                                 "Failed to fetch view: 259", "MsiUtil_GetTextString successful.",
                                 "Failed to fetch view: 259",
                                 "Failed to open database view: An invalid SQL query string was passed to the function.",
                                 testing::StartsWith("Failed to open database view: "),
                                 "MsiUtil_GetTextString successful.", "---------- End Logging----------"));
}

TEST(SessionTables, ComboBoxGetsRowsOfTheShorterList) {
    PackageContent content;
    content.comboBoxes = {{"OTHER", 1, "keep", "Keep me"}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    Logged([&] {
        // Three values against two texts give two rows, numbered from 1 in list order; the
        // unpaired dsn3 is not written.
        EXPECT_TRUE(MsiUtil_PopulateComboBox(session.handle(), "DB_DSN", {"dsn1", "dsn2", "dsn3"},
                                             {"dsn1 (SQL Server)", "dsn2 (PostgreSQL)"}));
        // An empty value list writes no row yet still returns true. Handle 0 returns false after
        // logging that the active database could not be had.
        EXPECT_TRUE(MsiUtil_PopulateComboBox(session.handle(), "EMPTY_LIST", {}, {"text"}));
        EXPECT_FALSE(MsiUtil_PopulateComboBox(0, "DB_DSN", {"x"}, {"y"}));
    });
    EXPECT_THAT(session.comboBox("DB_DSN"), ElementsAre(ComboBoxRow{"DB_DSN", 1, "dsn1", "dsn1 (SQL Server)"},
                                                        ComboBoxRow{"DB_DSN", 2, "dsn2", "dsn2 (PostgreSQL)"}));
    EXPECT_TRUE(session.comboBox("EMPTY_LIST").empty());
    // Rows of other properties are left as they were.
    EXPECT_THAT(session.comboBox("OTHER"), ElementsAre(ComboBoxRow{"OTHER", 1, "keep", "Keep me"}));
    EXPECT_THAT(session.logMessages(), ElementsAre("---------- Begin Logging ----------",
                                                   "--- func: MsiUtil_PopulateComboBox()",
                                                   "--- func: MsiUtil_PopulateComboBox()",
                                                   "--- func: MsiUtil_PopulateComboBox()", "MsiGetActiveDatabase error.",
                                                   "---------- End Logging----------"));
}

// A second fill of the same property replaces its rows, the package's own
// ones included; other properties keep theirs.
TEST(SessionTables, ComboBoxFilledAgainHoldsOnlyTheNewList) {
    PackageContent content;
    content.comboBoxes = {{"OTHER", 1, "keep", "Keep me"}, {"DB_DSN", 1, "authored", "Authored row"}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    Logged([&] {
        EXPECT_TRUE(MsiUtil_PopulateComboBox(session.handle(), "DB_DSN", {"b", "c"}, {"B", "C"}));
        // After this call only "a" remains, and its order is 1 again rather than continuing after
        // the earlier rows.
        EXPECT_TRUE(MsiUtil_PopulateComboBox(session.handle(), "DB_DSN", {"a"}, {"A"}));
    });
    EXPECT_THAT(session.comboBox("DB_DSN"), ElementsAre(ComboBoxRow{"DB_DSN", 1, "a", "A"}));
    EXPECT_THAT(session.comboBox("OTHER"), ElementsAre(ComboBoxRow{"OTHER", 1, "keep", "Keep me"}));
    EXPECT_THAT(session.logMessages(), ElementsAre("---------- Begin Logging ----------",
                                                   "--- func: MsiUtil_PopulateComboBox()",
                                                   "--- func: MsiUtil_PopulateComboBox()",
                                                   "---------- End Logging----------"));
}

TEST(SessionTables, SetTargetPathNeedsCosting) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    const std::string target = FreshTestDir("-target");
    Logged([&] {
        // Before costing has run, the same directory reports not found; after runCosting the call
        // succeeds.
        EXPECT_FALSE(MsiUtil_SetTargetPath(session.handle(), "INSTALLDIR", target));
        ASSERT_EQ(session.runCosting(), 0u);
        EXPECT_TRUE(MsiUtil_SetTargetPath(session.handle(), "INSTALLDIR", target));
        // An unknown directory and handle 0 each fail and log the installer's message text.
        EXPECT_FALSE(MsiUtil_SetTargetPath(session.handle(), "NO_SUCH_DIR", target));
        EXPECT_FALSE(MsiUtil_SetTargetPath(0, "INSTALLDIR", target));
    });
    char path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    // The installer stores the new target with a trailing backslash.
    ASSERT_EQ(MsiGetTargetPathA(session.handle(), "INSTALLDIR", path, &size), 0u);
    EXPECT_EQ(std::string(path), target + "\\");
    const std::string func = "--- func: MsiUtil_SetTargetPath()";
    EXPECT_THAT(session.logMessages(),
                ElementsAre("---------- Begin Logging ----------", func,
                            "The directory specified was not found in the Directory table.", func, func,
                            "The directory specified was not found in the Directory table.", func,
                            "An invalid or inactive handle was supplied.", "---------- End Logging----------"));
}

// ---------------------------------------------------------------------------
// Binary-table streams

TEST(BinaryStreams, StreamsAreWrittenWhole) {
    PackageContent content;
    std::string bytes;
    for (int i = 0; i < 2500; ++i) bytes += static_cast<char>(i * 7 % 256);  // not a multiple of the chunk size
    // Larger than the piece the copy collects before each write.
    std::string big;
    for (int i = 0; i < 600001; ++i) big += static_cast<char>(i * 13 % 251);
    content.binaries = {{"tool.exe", bytes}, {"empty.dat", ""}, {"big.dll", big}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    const std::string dir = FreshTestDir("-out");
    // The target sits under two directories that do not exist yet, so the helper must create them
    // before writing.
    const std::string nested = dir + "\\a\\b\\tool.exe";
    Logged([&] {
        EXPECT_EQ(MsiUtil_StreamBinaryToFile(session.handle(), "tool.exe", nested), 0u);
        // empty.dat holds no bytes, yet a file is still created and logged as 0 bytes written.
        EXPECT_EQ(MsiUtil_ExtractBinaryToDir(session.handle(), "empty.dat", dir), 0u);
        EXPECT_EQ(MsiUtil_ExtractBinaryToDir(session.handle(), "big.dll", dir), 0u);
    });
    EXPECT_EQ(ReadFile(nested), bytes);
    EXPECT_EQ(ReadFile(dir + "\\big.dll"), big);
    const DWORD attributes = GetFileAttributesA((dir + "\\empty.dat").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFile(dir + "\\empty.dat"), "");
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("Attempting to stream tool.exe from binary table to '" + nested + "'"));
    EXPECT_THAT(log, Contains("Successfully wrote 2500 bytes to file " + nested));
    EXPECT_THAT(log, Contains("Successfully wrote 0 bytes to file " + dir + "\\empty.dat"));
    EXPECT_FALSE(LogHas(log, "Failed"));
}

TEST(BinaryStreams, FailuresReturnFunctionFailed) {
    PackageContent content;
    content.binaries = {{"tool.exe", "MZ"}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    const std::string dir = FreshTestDir("-out");
    CreateDirectoryA((dir + "\\tool.exe").c_str(), nullptr);  // the target is a directory: cannot be created
    Logged([&] {
        // Each of the six failures returns ERROR_FUNCTION_FAILED: a name not in the Binary table,
        // a name shaped like query text, an empty name, an empty directory, a target that is a
        // directory, and handle 0.
        EXPECT_EQ(MsiUtil_StreamBinaryToFile(session.handle(), "missing.dll", dir + "\\missing.dll"),
                  static_cast<UINT>(ERROR_FUNCTION_FAILED));
        EXPECT_EQ(MsiUtil_StreamBinaryToFile(session.handle(), "x' OR Name<>'", dir + "\\x"),
                  static_cast<UINT>(ERROR_FUNCTION_FAILED));
        EXPECT_EQ(MsiUtil_ExtractBinaryToDir(session.handle(), "", dir), static_cast<UINT>(ERROR_FUNCTION_FAILED));
        EXPECT_EQ(MsiUtil_ExtractBinaryToDir(session.handle(), "tool.exe", ""), static_cast<UINT>(ERROR_FUNCTION_FAILED));
        // A file that cannot be written is a failure, not a success.
        EXPECT_EQ(MsiUtil_ExtractBinaryToDir(session.handle(), "tool.exe", dir), static_cast<UINT>(ERROR_FUNCTION_FAILED));
        EXPECT_EQ(MsiUtil_StreamBinaryToFile(0, "tool.exe", dir + "\\t"), static_cast<UINT>(ERROR_FUNCTION_FAILED));
    });
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("Failed to find missing.dll in binary table"));
    EXPECT_THAT(log, Contains("Failed to find x' OR Name<>' in binary table"));
    EXPECT_THAT(log, Contains(testing::StartsWith("Failed to create file " + dir + "\\tool.exe.  Code: ")));
    EXPECT_THAT(log, Contains("MsiGetActiveDatabase failed"));
    EXPECT_FALSE(LogHas(log, "Successfully wrote"));
    // The missing stream leaves no file at its path.
    EXPECT_EQ(GetFileAttributesA((dir + "\\missing.dll").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(BinaryStreams, AFailedWriteFailsTheExtraction) {
    PackageContent content;
    content.binaries = {{"tool.exe", std::string(100000, 'x')}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    // The file opens for writing but takes no byte, as on a full disk.
    const std::string path = FreshTestDir("-out") + "\\tool.exe";
    // The test is skipped when no such device can be made at that path.
    if (!MakeFullDevice(path)) GTEST_SKIP() << "no device node could be made at " << path;
    Logged([&] {
        EXPECT_EQ(MsiUtil_StreamBinaryToFile(session.handle(), "tool.exe", path),
                  static_cast<UINT>(ERROR_FUNCTION_FAILED));
    });
    EXPECT_TRUE(RemoveUnixFile(path));
    const auto log = session.logMessages();
    // Exactly one write-failure line shows the copy stops at the first failed write instead of
    // retrying or going on.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.rfind("Write operation failed: ", 0) == 0; }),
              1);
    EXPECT_FALSE(LogHas(log, "Successfully wrote"));
}

// ---------------------------------------------------------------------------
// Messages posted to the installer

TEST(PostedMessages, ErrorAndWarningAreFormattedFromTheErrorTable) {
    PackageContent content;
    // 25003 uses [ProductName] and [1]. In the posted text the product name and the error number
    // are filled in, and field 1 carries that number.
    content.errors = {{25003, "Database tables for [ProductName] not created ([1])."}, {25013, "netsh failed."}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    // Messages from opening the session are cleared, so only the two posted here are counted.
    session.clearMessages();
    Logged([&] {
        // Both calls return what MsiProcessMessage gave, IDOK, which is also logged as 1.
        EXPECT_EQ(MsiUtil_PostError(session.handle(), 25003), IDOK);
        EXPECT_EQ(MsiUtil_PostWarning(session.handle(), MB_ICONWARNING, 25013), IDOK);
    });
    const auto errors = session.messagesOfKind(INSTALLMESSAGE_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, 0x01000030u);
    EXPECT_EQ(errors[0].text, "Database tables for Test Product not created (25003).");
    EXPECT_EQ(errors[0].fields.at(1), "25003");
    const auto warnings = session.messagesOfKind(INSTALLMESSAGE_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, 0x02000030u);
    // The installer may put its own "Warning <id>." in front.
    EXPECT_THAT(warnings[0].text, testing::EndsWith("netsh failed."));
    EXPECT_EQ(warnings[0].fields.at(1), "25013");
    EXPECT_THAT(session.logMessages(),
                ElementsAre("---------- Begin Logging ----------", "Posting error message 25003",
                            "MsiProcessMessage returned: 1", "Posting warning message 25013",
                            "MsiProcessMessage returned: 1", "---------- End Logging----------"));
}

TEST(PostedMessages, HideCancelButtonSendsCommonData) {
    PackageSession session;
    ASSERT_TRUE(session.ok());
    session.clearMessages();
    // Called without a log frame; only the posted message is checked.
    MsiUtil_HideCancelButton(session.handle());
    const auto common = session.messagesOfKind(INSTALLMESSAGE_COMMONDATA);
    ASSERT_EQ(common.size(), 1u);
    EXPECT_EQ(common[0].type, static_cast<unsigned>(INSTALLMESSAGE_COMMONDATA));
    ASSERT_GE(common[0].fields.size(), 3u);
    EXPECT_EQ(common[0].fields[1], "2");
    EXPECT_EQ(common[0].fields[2], "0");
}

// ---------------------------------------------------------------------------
// Message boxes

namespace {

// Sets or removes the saved installer window caption (32-bit view).
class SavedCaption {
public:
    // Creates the key in the 32-bit registry view and stores the caption as Wnd. Failures are
    // ignored, so a lookup test then simply sees no saved caption.
    explicit SavedCaption(const std::string& caption) {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductRootKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr) == 0) {
            RegSetValueExA(key, "Wnd", 0, REG_SZ, reinterpret_cast<const BYTE*>(caption.c_str()),
                           static_cast<DWORD>(caption.size()));
            RegCloseKey(key);
        }
    }
    // subkeys and values start at 1, so if the query fails the key is kept rather than deleted.
    ~SavedCaption() {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRootKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) != 0)
            return;
        RegDeleteValueA(key, "Wnd");
        DWORD subkeys = 1, values = 1;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        // Removes the key too when nothing else lives in it.
        if (subkeys == 0 && values == 0) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kProductRootKey, KEY_WOW64_32KEY, 0);
    }
};

}  // namespace

// For UILevel empty, 2, 3 and 4, both helpers show nothing and return the default passed in. The
// answerer would have said IDCANCEL, so getting IDOK and IDNO back, with no box recorded, proves
// no box appeared.
TEST(MessageBoxes, BelowFullUINoBoxAndTheCallersDefault) {
    PackageContent content;
    content.errors = {{25047, "Port empty."}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    MessageBoxAnswerer answerer(IDCANCEL);
    for (const char* level : {"", "2", "3", "4"}) {
        session.setProperty("UILevel", level);
        EXPECT_EQ(MsiUtil_MessageBox(session.handle(), MB_OK, 25047, IDOK), IDOK) << level;
        EXPECT_EQ(MsiUtil_MessageBoxText(session.handle(), MB_YESNO, "text", IDNO), IDNO) << level;
    }
    EXPECT_TRUE(answerer.boxes().empty());
}

TEST(MessageBoxes, FullUIShowsFormattedTextOwnedByTheInstallerWindow) {
    PackageContent content;
    content.properties = {{"ProductName", "Fleet Test"}};
    // [ProductName] becomes the property value, [1] becomes empty, and [\[] and [\]] become
    // literal brackets, giving "Do not use localhost for Fleet Test ([x])."
    content.errors = {{25078, "Do not use localhost for [ProductName][1] ([\\[]x[\\]])."}};
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    // At UILevel 5 boxes are shown, unlike the levels up to 4 in the test above.
    session.setProperty("UILevel", "5");
    InstallerWindow installer("Fleet Test Setup");
    ASSERT_NE(installer.handle(), nullptr);
    MessageBoxAnswerer answerer(IDCANCEL);
    Logged([&] {
        // The box's answer, not the default, is returned: IDCANCEL here and IDYES after the answer
        // is changed.
        EXPECT_EQ(MsiUtil_MessageBox(session.handle(), MB_OKCANCEL | MB_ICONWARNING, 25078, IDOK), IDCANCEL);
        answerer.setAnswer(IDYES);
        // MsiUtil_MessageBoxText shows its text as given, so "[1]" is not formatted away.
        EXPECT_EQ(MsiUtil_MessageBoxText(session.handle(), MB_YESNO | MB_ICONERROR, "Ready text [1]", IDNO), IDYES);
    });
    ASSERT_EQ(answerer.boxes().size(), 2u);
    const ShownBox& box = answerer.boxes()[0];
    // The caption is the ProductName property, and the owner is the installer window found by its
    // title.
    EXPECT_EQ(box.caption, "Fleet Test");
    EXPECT_EQ(box.text, "Do not use localhost for Fleet Test ([x]).");
    EXPECT_EQ(box.owner, installer.handle());
    EXPECT_THAT(box.buttons, ElementsAre(IDOK, IDCANCEL));
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONWARNING));
    const ShownBox& text = answerer.boxes()[1];
    EXPECT_EQ(text.text, "Ready text [1]");
    EXPECT_THAT(text.buttons, ElementsAre(IDYES, IDNO));
    EXPECT_EQ(text.icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_THAT(session.logMessages(), Contains("Attaching to window with title \"Fleet Test Setup\""));
}

TEST(MessageBoxes, InstallerWindowIsFoundBySavedCaptionThenProductTitle) {
    LogSandbox sandbox;
    // With no installer window, the lookup returns null and logs that it found none.
    Logged([] { EXPECT_EQ(Util_GetInstallerWindow(), nullptr); });
    EXPECT_THAT(sandbox.messages(), Contains("Failed to find installer window"));

    // Any window of the installer's class will do when nothing better exists.
    InstallerWindow any("Some Setup");
    ASSERT_NE(any.handle(), nullptr);
    Logged([&] { EXPECT_EQ(Util_GetInstallerWindow(), any.handle()); });
    EXPECT_THAT(sandbox.messages(), Contains("Attaching to window with title \"Some Setup\""));

    // A window titled with the product title is preferred over any other window of the class, and
    // a window matching the saved Wnd caption is preferred over both.
    InstallerWindow product("Olvane Fleetward");
    ASSERT_NE(product.handle(), nullptr);
    EXPECT_EQ(Util_GetInstallerWindow(), product.handle());
    {
        InstallerWindow saved("Saved Caption");
        ASSERT_NE(saved.handle(), nullptr);
        SavedCaption caption("Saved Caption");
        EXPECT_EQ(Util_GetInstallerWindow(), saved.handle());
    }
    // A saved caption with no such window falls back to the product title.
    SavedCaption stale("Gone Window");
    EXPECT_EQ(Util_GetInstallerWindow(), product.handle());
}
