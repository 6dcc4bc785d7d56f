/*
 * Tests the command builders, the argument quoting and the runner for kdrInstallUtils.exe. Each
 * InstallUtil_* builder returns an InstallUtilCommand with three parts: the arguments, a form for
 * the log with any password left out, and a quiet flag. The quoting helpers must produce what the
 * C runtime splits back into the original values. RunInstallUtil starts the tool found in a
 * directory, logs the command unless it is quiet, and turns the exit code into a result through
 * MapInstallUtilExitCode, which also logs one line. Tests that call these open a PackageSession
 * and create a CaFrame first, and a ToolStandin records every argument vector the tool actually
 * received.
 */
#include "tool/install_util.h"

#include "frame/frame.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Fills a printf template with up to eight strings; slots beyond values.size() stay null, so a
// template must not use more %s than the values given. Values past the eighth are dropped, and
// output longer than 2047 bytes is cut off by snprintf.
std::string Printf(const char* format, const std::vector<std::string>& values) {
    const char* v[8] = {};
    for (size_t i = 0; i < values.size() && i < 8; ++i) v[i] = values[i].c_str();
    char buffer[2048];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    // The format is a template chosen at run time, so the non-literal-format warning is silenced
    // for this call only.
    std::snprintf(buffer, sizeof(buffer), format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return buffer;
}

// Adds quotes without escaping anything, which matches InstallUtil_QuoteArgument only for values
// with no quotes and no trailing backslash, such as the user and password below.
std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

// For ordinary values (directories ending in a backslash, names and passwords
// without quotes) every builder produces exactly its template, and the logged
// form exactly the masked template.
TEST(InstallUtilCommands, OrdinaryValuesGiveTheTemplatesByteForByte) {
    namespace T = InstallUtilTemplate;
    // The directories end in a backslash because the templates themselves append one more before
    // the closing quote; the spot checks below show the result.
    const std::string c = "C:\\Temp\\ofw\\", i = "C:\\Program Files\\Olvane\\", l = "C:\\Temp\\";
    // The user and the password contain spaces, so their quotes are visible in the expected
    // strings; the host and the port need none.
    const std::string host = "cs.example.test", port = "8443", user = "admin user", pw = "s3cret pw";
    struct Case {
        const char* name;
        InstallUtilCommand command;
        // The whole argument string handed to the tool, without the program name.
        std::string arguments;
        // The form written to the log; commands that carry a password use a Masked template that
        // has no slot for it.
        std::string logged;
        // When true, RunInstallUtil does not log the command, as the RunInstallUtil test further
        // down shows.
        bool quiet;
    };
    // extupdate, csversion and proxycheck quote the user and the password before filling the
    // template, while encrypt passes the password bare to kEncrypt. extdelete and cleanupgrades
    // are quiet although they carry no password. xmlgen takes a file path, not a directory, as its
    // second value.
    const Case cases[] = {
        {"xmlquery", InstallUtil_XmlQuery(c, i, c, l), Printf(T::kXmlQuery, {c, i, c, "configvalues.txt", l}),
         Printf(T::kXmlQuery, {c, i, c, "configvalues.txt", l}), false},
        {"dbcreate", InstallUtil_DbCreate(i, l), Printf(T::kDbCreate, {i, l}), Printf(T::kDbCreate, {i, l}), false},
        {"dbcheck", InstallUtil_DbCheck(c, l), Printf(T::kDbCheck, {c, l}), Printf(T::kDbCheck, {c, l}), false},
        {"dbupgrade", InstallUtil_DbUpgrade(i, l), Printf(T::kDbUpgrade, {i, l}), Printf(T::kDbUpgrade, {i, l}),
         false},
        {"extupdate", InstallUtil_ExtUpdate(host, port, user, pw, i, i, l),
         Printf(T::kExtUpdate, {host, port, Quoted(user), Quoted(pw), i, "extension.xml", i, l}),
         Printf(T::kExtUpdateMasked, {host, port, Quoted(user), i, "extension.xml", i, l}), true},
        {"extdelete", InstallUtil_ExtDelete(host, port, i, i, l),
         Printf(T::kExtDelete, {host, port, i, "extension.xml", i, l}),
         Printf(T::kExtDelete, {host, port, i, "extension.xml", i, l}), true},
        {"csversion", InstallUtil_CsVersion(host, port, user, pw, c, l),
         Printf(T::kCsVersion, {host, port, Quoted(user), Quoted(pw), c, l}),
         Printf(T::kCsVersionMasked, {host, port, Quoted(user), c, l}), true},
        {"proxycheck", InstallUtil_ProxyCheck(host, port, user, pw, c, l),
         Printf(T::kProxyCheck, {host, port, Quoted(user), Quoted(pw), c, l}),
         Printf(T::kProxyCheckMasked, {host, port, Quoted(user), c, l}), true},
        {"install-keystore", InstallUtil_InstallKeystore(c, i, l), Printf(T::kInstallKeystore, {c, i, l}),
         Printf(T::kInstallKeystore, {c, i, l}), false},
        {"xmlgen", InstallUtil_XmlGen(c, i + "kdr-varrow.xml", i, l),
         Printf(T::kXmlGen, {c, i + "kdr-varrow.xml", i, l}), Printf(T::kXmlGen, {c, i + "kdr-varrow.xml", i, l}),
         false},
        {"encrypt", InstallUtil_Encrypt(pw, c, i, l), Printf(T::kEncrypt, {pw, c, i, l}),
         Printf(T::kEncryptMasked, {c, i, l}), true},
        {"fwdscompatcheck", InstallUtil_FwdsCompatCheck(c, l), Printf(T::kFwdsCompatCheck, {c, l}),
         Printf(T::kFwdsCompatCheck, {c, l}), false},
        {"cleanupgrades", InstallUtil_CleanUpgrades("D:\\Data\\"), Printf(T::kCleanUpgrades, {"D:\\Data\\"}),
         Printf(T::kCleanUpgrades, {"D:\\Data\\"}), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.command.arguments, test.arguments);
        EXPECT_EQ(test.command.logged, test.logged);
        EXPECT_EQ(test.command.quiet, test.quiet);
    }
    // Spot check of the literal bytes: a directory that ends in a backslash shows two.
    EXPECT_EQ(InstallUtil_DbCreate("C:\\P\\", "C:\\T\\").arguments, "-C \"C:\\P\\\\\" -L \"C:\\T\\\\\" -O dbcreate");
    // The patch store is quoted with its trailing backslash doubled, while "-L." and "-C." are
    // fixed text and not built from a directory.
    EXPECT_EQ(InstallUtil_CleanUpgrades("D:\\Data\\").arguments, "-O cleanupgrades --patchStore \"D:\\Data\\\\\" -L. -C.");
}

// QuoteArgument always adds quotes; QuoteArgumentIfNeeded leaves a value bare unless it is empty,
// holds a space or holds a quote.
TEST(InstallUtilCommands, QuotingFollowsTheRuntimeRules) {
    struct Case {
        std::string value, quoted, bare;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"", "\"\"", "\"\""},
        {"two words", "\"two words\"", "\"two words\""},
        {"a\"b", "\"a\\\"b\"", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\"", "\"a\\\\\\\"b\""},
        {"ends\\", "\"ends\\\\\"", "ends\\"},
        {"C:\\in\\side", "\"C:\\in\\side\"", "C:\\in\\side"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.value);
        EXPECT_EQ(InstallUtil_QuoteArgument(test.value), test.quoted);
        EXPECT_EQ(InstallUtil_QuoteArgumentIfNeeded(test.value), test.bare);
    }
}

// What the tool really receives, parsed by its C runtime: hostile user
// names, passwords, hosts and directories stay single arguments.
TEST(InstallUtilCommands, TheToolReceivesExactlyTheValues) {
    const std::string dir = FreshTestDir(".work");
    // The tool is placed in the "ofw" folder of the fresh directory, and that folder is what
    // RunInstallUtil is given below.
    ToolStandin tool(dir + "\\ofw");
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    // RunInstallUtil logs through the session handle, so a session is opened and a frame created
    // before any call.
    CaFrame frame("test");

    // The user ends in a backslash; the password holds quotes, option text and doubled
    // backslashes; the host holds a space and option text; the port holds a space. Each must reach
    // the tool as a single argument.
    const std::string user = "dom\\user\\";
    const std::string password = "x\" -O dbcreate -C \"y\\\\\"";
    const std::string host = "h -O dbcreate";
    // Has no trailing backslash: the expected -C value below shows that the builder adds one.
    const std::string noBackslash = "C:\\no backslash";
    EXPECT_EQ(RunInstallUtil(session.handle(), tool.dir(),
                             InstallUtil_ExtUpdate(host, "80 80", user, password, "C:\\P\\", noBackslash, "C:\\T\\")),
              0u);
    EXPECT_EQ(RunInstallUtil(session.handle(), tool.dir(), InstallUtil_Encrypt(password, tool.dir(), "C:\\i", "C:\\l\\")),
              0u);
    const std::vector<ToolRun> runs = tool.runs();
    ASSERT_EQ(runs.size(), 2u);
    // -S is built from the first directory given to InstallUtil_ExtUpdate plus "extension.xml",
    // and -C from the second one.
    EXPECT_THAT(runs[0].args, ElementsAre("-v", host, "-p", "80 80", "-U", user, "-P", password, "-S",
                                          "C:\\P\\extension.xml", "-C", noBackslash + "\\", "-L", "C:\\T\\", "-O",
                                          "extupdate"));
    // encrypt puts -P first and adds the fixed "-U proxypassword", the name under which the value
    // is stored; "C:\i" also gains a trailing backslash.
    EXPECT_THAT(runs[1].args, ElementsAre("-P", password, "-C", tool.dir() + "\\", "-I", "C:\\i\\", "-L", "C:\\l\\", "-U",
                                          "proxypassword", "-O", "encrypt"));
    // The stand-in's "encrypt" stored it, protected.
    EXPECT_EQ(ReadToolSecret(tool.dir(), "proxypassword"), password);
    // The stored file must not contain the password's plain text; "dbcreate" appears only in the
    // password.
    EXPECT_THAT(ReadFile(tool.dir() + "\\proxypassword.enc"), Not(HasSubstr("dbcreate")));
}

TEST(RunInstallUtil, LogsTheCommandUnlessQuietAndMapsTheExitCode) {
    // The directory name holds blanks, so the program path in the launch line must be quoted.
    const std::string dir = FreshTestDir(" with blanks");
    ToolStandin tool(dir + "\\ofw");
    tool.setExit("dbcheck", 203);
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    CaFrame frame("test");

    const std::string program = dir + "\\ofw\\kdrInstallUtils.exe";
    // Without a trailing backslash on the tool directory and not quiet; exit 203 maps to 1603, and
    // the command is logged.
    EXPECT_EQ(RunInstallUtil(session.handle(), Util_AnsiToWide(dir + "\\ofw"), L"-C \"C:\\a\\\\\" -O dbcheck", false),
              1603u);
    // With a trailing backslash and quiet; both calls must find the same program, as the two
    // recorded runs show.
    EXPECT_EQ(RunInstallUtil(session.handle(), Util_AnsiToWide(dir + "\\ofw\\"), L"-P \"hidden\" -O proxycheck", true),
              0u);
    const auto log = session.logMessages();
    // The launch line puts the quoted program path, then the arguments exactly as given, between
    // brackets.
    EXPECT_THAT(log, Contains("Attempting to launch [\"" + program + "\" -C \"C:\\a\\\\\" -O dbcheck]"));
    EXPECT_THAT(log, Contains("Process returned 203"));
    EXPECT_THAT(log, Contains("Error:: DB error: failed to connect to db"));
    EXPECT_THAT(log, Contains("Process returned 0"));
    // The quiet call's arguments, and the password among them, appear in no line of the log.
    for (const std::string& line : log) EXPECT_THAT(line, Not(HasSubstr("hidden")));
    ASSERT_EQ(tool.runs().size(), 2u);
    // Quiet hides the command only from the log: the tool still received the password.
    EXPECT_EQ(tool.runs()[1].option("-P"), "hidden");
}

TEST(RunInstallUtil, AMissingToolFailsWithoutAnExitCode) {
    const std::string dir = FreshTestDir(".work");
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    CaFrame frame("test");
    // No tool exists in the directory: the runner logs that the file is missing, then that the
    // launch failed with error code 0, and returns 1603.
    EXPECT_EQ(RunInstallUtil(session.handle(), Util_AnsiToWide(dir), L"-O dbcheck", false), 1603u);
    const std::string program = dir + "\\kdrInstallUtils.exe";
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("File \"" + program + "\" doesn't exist"));
    EXPECT_THAT(log, Contains("ERROR:: Unable to launch " + program + " tool, error code <0>"));
}

TEST(RunInstallUtil, ANoPathToolDirectoryStartsNothing) {
    // Arguments that begin with a program: run alone as a command line, they
    // would start it with the password among its arguments.
    const std::string dir = FreshTestDir();
    const std::string record = dir + "\\started.txt";
    // The recordargs program would write this file if it were ever started; the check at the end
    // relies on that.
    SetEnvironmentVariableA("KDR_RECORD_FILE", record.c_str());
    const std::wstring arguments = Util_AnsiToWide("\"" + StandinPath("recordargs") + "\" -P \"Canary-77\"");
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    CaFrame frame("test");

    // The directory is MAX_PATH - 9 characters long, so adding "\kdrInstallUtils.exe" (20
    // characters) passes MAX_PATH; dir must be shorter than MAX_PATH - 10 for this to be built.
    const std::string tooLong = dir + "\\" + std::string(MAX_PATH - dir.size() - 10, 'd');
    for (const std::string& toolDir : {std::string(), tooLong}) {
        SCOPED_TRACE(toolDir);
        EXPECT_EQ(RunInstallUtil(session.handle(), Util_AnsiToWide(toolDir), arguments, false), 1603u);
        const auto log = session.logMessages();
        EXPECT_THAT(log, Contains("ERROR:: No path for kdrInstallUtils.exe in the tool directory \"" + toolDir + "\""));
        EXPECT_THAT(log, Contains("ERROR:: Unable to launch kdrInstallUtils.exe tool, error code <0>"));
        // Neither an empty directory nor a too long one gets as far as a launch attempt.
        EXPECT_THAT(log, Not(Contains(HasSubstr("Attempting to launch"))));
    }
    SetEnvironmentVariableA("KDR_RECORD_FILE", nullptr);
    // Checked after both cases: no file means no program was started with the password in its
    // arguments.
    EXPECT_EQ(GetFileAttributesA(record.c_str()), INVALID_FILE_ATTRIBUTES) << "a program was started";
}

TEST(MapInstallUtilExitCode, EveryCodeOfTheTable) {
    struct Case {
        DWORD code;
        const char* line;
        UINT result;
    };
    const Case cases[] = {
        {0, "Operation completed  successfully !", 0},
        {1, " Error:: kdrInstallUtils.exe invalid or no command line options", 1603},
        {2, "Error:: kdrInstallUtils.exe runtime error", 1603},
        {102, "Error:: CS User Name & Password entered is wrong", 25132},
        {103, "Error:: CS Server Version is not Compatible", 25131},
        {104, "Error:: Unicode Conversion Failed", 25140},
        {105, "Error:: make sure CS service is running", 25125},
        {106, "Error:: Reg/Unreg with CS failed : wrong command line", 1603},
        {107, "Error:: Reg/Unreg with CS failed : file not found", 1603},
        {108, "Error:: Register with CS failed : service already exists", 1603},
        {109, "Error:: CS Server OS type is not Compatible", 25131},
        {199, "Error:: Unknown CS error", 25140},
        {201, "Error:: DB error: failed to config logging", 1603},
        {202, "Error:: DB error: invalid or no command line options", 1603},
        {203, "Error:: DB error: failed to connect to db", 1603},
        {204, "Error:: SQL Scripts error: failed to create/delete db schema", 1603},
        {205, "Error:: ODBC Error - failed to create/delete db schema", 1603},
        {206, "Error:: DB error:- failed to get database config information", 1603},
        {208, "DBUPGRADE:: DB schema upgrade is not supported", 1603},
        {299, "Error:: DB error: unknown runtime error", 1603},
        {301, "Error:: XML error: failed to find the file", 1603},
        {302, "Error:: XML error: invalid config name", 1603},
        {303, "Error:: XML error: value not found", 1603},
        {304, "Info:: Install/Upgrade:: using empty ConfigValues.txt", 1603},
        {399, "Error:: XML error: unknown runtime error", 1603},
        {701, "Error:: Upgrade error: FWDS upgrade not supported", 1603},
        {801, "Warning:: Path to old host upgrade packages not found", 1603},
        {802, "Warning:: Old host upgrade package delete failed", 1603},
        {3, "Error:: Other runtime error", 1603},
        {200, "Error:: Other runtime error", 1603},
        {1603, "Error:: Other runtime error", 1603},
        {0xC0000005, "Error:: Other runtime error", 1603},
    };
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    CaFrame frame("test");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.code);
        // The count taken before the call shows that each mapping adds exactly one line, which
        // must be the last one.
        const size_t before = session.logMessages().size();
        EXPECT_EQ(MapInstallUtilExitCode(session.handle(), test.code), test.result);
        const auto log = session.logMessages();
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), test.line);
    }
    // No code in the table sets the upgrade flag; only 207 does, as the next test shows.
    EXPECT_EQ(session.property("KDR_DB_UPGRADE"), "");
}

TEST(MapInstallUtilExitCode, UpgradeRequiredSetsThePropertyAndSucceeds) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    CaFrame frame("test");
    // 207 succeeds although it is not 0, and it sets KDR_DB_UPGRADE to 1, logging both the message
    // and the setting of the property.
    EXPECT_EQ(MapInstallUtilExitCode(session.handle(), 207), 0u);
    EXPECT_EQ(session.property("KDR_DB_UPGRADE"), "1");
    EXPECT_THAT(session.logMessages(), testing::IsSupersetOf({std::string("DBUPGRADE:: DB schema upgrade is required!"),
                                                               std::string("Setting property KDR_DB_UPGRADE = 1")}));
}

}  // namespace
