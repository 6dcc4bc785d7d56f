// The product's own SQL Express instance: command lines, names, locations,
// and the eight custom actions in-process against the stand-ins of the setup
// program and of sqlcmd.exe (tests/standins/msdesetup.cpp, msdesqlcmd.cpp)
// and the test service playing "MSSQL$<instance>".
#include "db/msde.h"
#include "db/msde_actions.h"

#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/message_box.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/sleep_recorder.h"
#include "harness/text_lines.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// Instance name used by every fixture: the folder becomes "MSSQL11.KDRTEST" and the server
// argument "WORKSTATION\KDRTEST".
constexpr char kInstance[] = "KDRTEST";

// Runs the work of an action in the frame's open install log (without its
// "--- CA exec" line), with the waits recorded.
template <typename Work>
UINT RunRecorded(Work work, SleepRecorder& sleeps, PackageSession& session) {
    // The frame is a local, so it exists exactly as long as the action's work runs.
    CaFrame frame(nullptr);
    // sleeps.call() hands the work the recorder's wait function, so every wait the work makes
    // lands in sleeps.
    return work(sleeps.call(), session.handle());
}
// Computer name passed to the actions. Together with kInstance it forms the "-S
// WORKSTATION\KDRTEST" of every sqlcmd line.
constexpr char kComputer[] = "WORKSTATION";

// ---- Registry and stand-in fixtures ----------------------------------------

REGSAM View(bool view64) { return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// Creates the key if needed. ASSERT_EQ in this void helper ends only the helper on failure, not
// the calling test.
void SetRegText(const std::string& key, const std::string& name, const std::string& value, bool view64,
                DWORD type = REG_SZ) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | View(view64), nullptr,
                              &handle, nullptr),
              ERROR_SUCCESS);
    // Writes size()+1 bytes so the terminating zero of data() is stored too; for "WORKSTATION"
    // that is 12 bytes.
    RegSetValueExA(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(handle);
}

// Removes "SOFTWARE\Microsoft\Microsoft SQL Server" in both views.
void ClearSqlServerKeys() {
    // Both views are cleared because the fixtures write to either one.
    for (bool view64 : {false, true}) {
        HKEY parent = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_ALL_ACCESS | View(view64), &parent) ==
            ERROR_SUCCESS) {
            RegDeleteTreeA(parent, "Microsoft SQL Server");
            RegCloseKey(parent);
        }
    }
}

// A machine with the product's SQL Express as the registry describes it, in
// one view: the client tools folder with the sqlcmd stand-in in "Binn", and
// the instance folder under the instance's Setup key, either under its
// instance ID (SQL Server 2012 layout) or under its name.
class SqlExpressMachine {
public:
    enum Layout { kInstanceId, kInstanceName };

    explicit SqlExpressMachine(bool view64 = true, Layout layout = kInstanceId, bool withSqlcmd = true)
        : root_(FreshTestDir("-sql")) {
        // Starting with no SQL Server keys means lookups find only what this constructor writes.
        ClearSqlServerKeys();
        // The stored tools path keeps this trailing backslash, and script() and runs() append
        // "Binn\..." to it directly.
        tools_ = root_ + "\\Tools\\";
        instanceFolder_ = root_ + "\\MSSQL11." + kInstance + "\\MSSQL";
        CreateDirectoryA(tools_.c_str(), nullptr);
        CreateDirectoryA((tools_ + "Binn").c_str(), nullptr);
        CreateDirectoryA((root_ + "\\MSSQL11." + kInstance).c_str(), nullptr);
        CreateDirectoryA(instanceFolder_.c_str(), nullptr);
        sqlcmd_ = tools_ + "Binn\\sqlcmd.exe";
        // Without the copy, Binn stays empty; MissingToolsOrInstanceFolder uses that for its
        // "Unable to find" case.
        if (withSqlcmd) CopyFileA(StandinPath("msdesqlcmd").c_str(), sqlcmd_.c_str(), FALSE);
        // The tools path value the actions read, under the key named in
        // MissingToolsOrInstanceFolder's log line.
        SetRegText(kSqlToolsKey, kSqlPathValue, tools_, view64);
        if (layout == kInstanceId) {
            // Instance-ID layout: the instance name maps to "MSSQL11.KDRTEST", and the Setup key
            // holding the folder sits under that ID.
            SetRegText(kInstanceNamesKey, kInstance, std::string("MSSQL11.") + kInstance, view64);
            SetRegText(std::string(kSqlServerKey) + "\\MSSQL11." + kInstance + "\\Setup", kSqlPathValue,
                       instanceFolder_, view64);
        } else {
            // Name layout: no mapping is written and the Setup key sits directly under the
            // instance name. Both layouts give the same folder, as the Locations test checks.
            SetRegText(std::string(kSqlServerKey) + "\\" + kInstance + "\\Setup", kSqlPathValue, instanceFolder_,
                       view64);
        }
    }
    // The keys go again so later tests do not see this machine.
    ~SqlExpressMachine() { ClearSqlServerKeys(); }

    const std::string& sqlcmd() const { return sqlcmd_; }
    // Folder OVCreateDb uses for the .mdf and .ldf files. The constructor does not create it.
    std::string dataFolder() const { return instanceFolder_ + "\\Data"; }
    const std::string& root() const { return root_; }
    // The copied sqlcmd reads its behaviour from this file beside it, one directive per line, such
    // as "exists 1" or "probe-ready-at 3".
    void script(const std::string& text) const { WriteFile(tools_ + "Binn\\sqlcmd.script", text); }
    // The command lines sqlcmd received, in order.
    std::vector<std::string> runs() const { return TextLines(ReadFile(tools_ + "Binn\\sqlcmd.record")); }

private:
    std::string root_, tools_, instanceFolder_, sqlcmd_;
};

PackageContent MsdePackage() {
    // Error table of the test package. Each id maps to a text that still holds [ProductName], so a
    // shown text reveals whether it was formatted.
    PackageContent content;
    for (int id : {25057, 25059, 25061, 25062, 25065, 25087, 28074})
        content.errors[id] = "Message " + std::to_string(id) + " of [ProductName]";
    return content;
}

// The formatted form of a MsdePackage text, with [ProductName] replaced by the test package's
// "Test Product".
std::string Message(int id) { return "Message " + std::to_string(id) + " of Test Product"; }

// The actions put the program path in double quotes on their command lines, as the recorded runs
// show.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// ---- Command lines, names, DSN block ----------------------------------------

TEST(MsdeCommandLines, EveryLineByteForByte) {
    // Ends in a backslash because the -o argument appends "qel-ovosql.log" to it directly.
    const std::string temp = "C:\\Temp\\";
    const struct {
        std::string built, expected;
    } cases[] = {
        {MsdeInstallArguments("OFW"),
         "/ACTION=install /IACCEPTSQLSERVERLICENSETERMS /SQLSVCACCOUNT=\"NT AUTHORITY\\SYSTEM\" /HIDECONSOLE /QS "
         "/FEATURES=SQL /SQLSYSADMINACCOUNTS=\"BUILTIN\\ADMINISTRATORS\" /INSTANCENAME=OFW"},
        {MsdePatchArguments("OFW"), "/QS /ACTION=patch /IACCEPTSQLSERVERLICENSETERMS /INSTANCENAME=OFW"},
        {SqlcmdProbeArguments("HOST", "OFW"), "-E -S HOST\\OFW -Q EXIT"},
        {SqlcmdExistsArguments("HOST", "OFW", "fleet"),
         "-E -S HOST\\OFW -e -m-1 -Q \"EXIT(SELECT count(1) FROM master.dbo.sysdatabases WHERE NAME = 'fleet') \""},
        {SqlcmdDropArguments("HOST", "OFW", temp, "fleet"),
         "-E -S HOST\\OFW -e -m-1 -o \"C:\\Temp\\qel-ovosql.log\" -Q \"EXIT(IF EXISTS(SELECT * FROM "
         "master.dbo.sysdatabases WHERE NAME = 'fleet') DROP DATABASE fleet; SELECT @@ERROR)\""},
        {SqlcmdCreateArguments("HOST", "OFW", temp, "fleet", "D:\\Data\\fleet.mdf", "D:\\Data\\fleet.ldf"),
         "-E -S HOST\\OFW -e -m-1 -o \"C:\\Temp\\qel-ovosql.log\" -Q \"EXIT(CREATE DATABASE fleet ON (NAME = "
         "fleet_dat, FILENAME = 'D:\\Data\\fleet.mdf') LOG ON (NAME = fleet_log, FILENAME = 'D:\\Data\\fleet.ldf', "
         "MAXSIZE = 500MB);SELECT @@ERROR)\""},
        // A quote in the instance's data folder stays inside the file name literal.
        {SqlcmdCreateArguments("HOST", "OFW", temp, "fleet", "D:\\O'Brien\\fleet.mdf", "D:\\O'Brien\\fleet.ldf"),
         "-E -S HOST\\OFW -e -m-1 -o \"C:\\Temp\\qel-ovosql.log\" -Q \"EXIT(CREATE DATABASE fleet ON (NAME = "
         "fleet_dat, FILENAME = 'D:\\O''Brien\\fleet.mdf') LOG ON (NAME = fleet_log, FILENAME = "
         "'D:\\O''Brien\\fleet.ldf', MAXSIZE = 500MB);SELECT @@ERROR)\""},
    };
    // Whole strings are compared, so any change in spacing, quoting or switch order fails.
    for (const auto& test : cases) EXPECT_EQ(test.built, test.expected);
    // The setup program's file name depends only on the 64-bit flag.
    EXPECT_STREQ(MsdeSetupFileName(true), "SQLEXPR_x64_ENU.exe");
    EXPECT_STREQ(MsdeSetupFileName(false), "SQLEXPR32_x86_ENU.exe");
}

TEST(MsdeNames, OnlyNamesThatCannotChangeALineAreAccepted) {
    const struct {
        const char* name;
        bool database, computer, instance;
    } cases[] = {
        {"fleet", true, true, true},
        {"_fleet$2@x#", true, true, false},
        {"OFW$2", true, true, true},
        {"Fleet_DB", true, true, true},
        {"2fleet", false, true, false},
        {"#fleet", false, true, false},
        {"WS-01.corp", false, true, false},
        {"HOST!x{1}~", false, true, false},
        {"", false, false, false},
        {"fleet; DROP DATABASE master", false, false, false},
        {"fleet'--", false, true, false},
        {"a b", false, false, false},
        {"x\"y", false, false, false},
        {"x\\y", false, false, false},
        {"x/y", false, false, false},
        {"x:y", false, false, false},
        {"x,y", false, false, false},
        {"x]y", false, false, false},
    };
    // Every name goes through all three checks.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Accepted database names here start with a letter or underscore, followed by letters,
        // digits, _, $, @ or #. A leading digit or #, spaces, quotes, dashes, dots and semicolons
        // are refused.
        EXPECT_EQ(IsPlainSqlIdentifier(test.name), test.database);
        // Computer names accept more marks than database names ('-', '.', '!', braces, '~', '#', a
        // single quote). They still refuse an empty name, spaces, double quotes, slashes, colons,
        // commas, ']' and ';'.
        EXPECT_EQ(IsValidComputerName(test.name), test.computer);
        // The accepted instance names are letters, digits, _ and $. A leading digit, '@', '#',
        // '-', '.' and the other marks are refused.
        EXPECT_EQ(IsValidInstanceName(test.name), test.instance);
    }
    // 128 characters is the longest database name accepted; 129 is refused.
    EXPECT_TRUE(IsPlainSqlIdentifier(std::string(128, 'a')));
    EXPECT_FALSE(IsPlainSqlIdentifier(std::string(129, 'a')));
    // A zero byte is none of the marks (it would cut the command line short).
    const std::string withZero("fl\0eet", 6);
    EXPECT_FALSE(IsPlainSqlIdentifier(withZero));
    EXPECT_FALSE(IsValidComputerName(withZero));
    EXPECT_FALSE(IsValidInstanceName(withZero));
}

TEST(MsdeDsn, AttributeBlockInOrderAndBounded) {
    // Builds the installer's attribute block: NAME=value entries, each followed by a zero byte, in
    // the order shown.
    const std::string block = MsdeDsnAttributeBlock("FleetDsn", "HOST\\OFW", "fleet");
    const char entries[] =
        "DSN=FleetDsn\0SERVER=HOST\\OFW\0DATABASE=fleet\0Trusted_Connection=yes\0"
        "DESCRIPTION=Olvane Nimbara Fleetward Repository Data Source\0";  // and the literal's own zero
    // sizeof counts the literal's own terminating zero, so expected ends with two zero bytes.
    const std::string expected(entries, sizeof(entries));
    EXPECT_EQ(block, expected);
    // A 1000-character database name gives an empty result rather than a cut-off block.
    EXPECT_TRUE(MsdeDsnAttributeBlock("d", "s", std::string(1000, 'x')).empty());
}

// ---- Locations ----------------------------------------------------------------

TEST(MsdeLocations, InstanceFolderUnderTheInstanceIdOrItsName) {
    LogSandbox sandbox;
    for (const auto layout : {SqlExpressMachine::kInstanceId, SqlExpressMachine::kInstanceName}) {
        for (bool view64 : {true, false}) {
            SCOPED_TRACE(std::to_string(layout) + (view64 ? " 64-bit" : " 32-bit"));
            SqlExpressMachine machine(view64, layout);
            std::string folder;
            // The same folder is found for both layouts and both views.
            ASSERT_TRUE(ReadMsdeInstanceFolder(kInstance, view64, folder));
            EXPECT_EQ(folder, machine.root() + "\\MSSQL11.KDRTEST\\MSSQL");
            // The constructor cleared both views and then wrote only one, so the other view has
            // nothing.
            EXPECT_FALSE(ReadMsdeInstanceFolder(kInstance, !view64, folder));
        }
    }
}

// ---- OVCheckMsde ----------------------------------------------------------------

TEST(MsdeCheck, InstalledInstancesInTheSystemsViewIgnoringCase) {
    const struct {
        const char* name;
        bool listed64;  // listed in the 64-bit view, else in the 32-bit view
        const char* versionNT64;
        const char* instance;
        const char* installed;
    } cases[] = {
        {"other case, 64-bit", true, "601", "kdrtest", "1"},
        {"64-bit system reads the 64-bit view", false, "601", "KDRTEST", ""},
        {"32-bit system reads the 32-bit view", false, "", "KdrTest", "1"},
        {"32-bit system ignores the 64-bit view", true, "", "KDRTEST", ""},
        {"not listed", true, "601", "OTHER", ""},
        {"no instance name", true, "601", "", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared on each pass, so only this case's value exists.
        ClearSqlServerKeys();
        // The 20-byte string already ends with the literal's zero after "KDRTEST\0", and
        // SetRegText stores one more byte. The multi-string list therefore ends in zeros, as
        // REG_MULTI_SZ requires.
        SetRegText(kSqlServerKey, kInstalledInstancesValue, std::string("SQLEXPRESS\0KDRTEST\0", 20),
                   test.listed64, REG_MULTI_SZ);
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("MSDE_INSTANCE", test.instance);
        // A non-empty VersionNT64 makes the action read the 64-bit view; an empty one makes it
        // read the 32-bit view.
        session.setProperty("VersionNT64", test.versionNT64);
        // This leftover value shows that the action clears MSDE_INSTALLED when no instance
        // matches, instead of leaving it alone.
        session.setProperty("MSDE_INSTALLED", "stale");
        // Every case returns 0; only the property tells the outcome.
        EXPECT_EQ(session.run(OVCheckMsde), 0u);
        // The match ignores letter case ("kdrtest", "KdrTest"), and an empty instance name never
        // matches.
        EXPECT_EQ(session.property("MSDE_INSTALLED"), test.installed);
        const auto log = session.logMessages();
        if (*test.installed) {
            EXPECT_THAT(log, Contains("Olvane Fleetward SQL Express server instance already installed!"));
        }
        if (!*test.instance) {
            EXPECT_THAT(log, Contains("ERROR: No SQL Express instance name."));
        }
    }
    ClearSqlServerKeys();
}

// ---- OVCheckFWDbInstance ----------------------------------------------------------

class MsdeInstanceCheck : public testing::Test {
protected:
    void prepare(PackageSession& session, bool usable) {
        // Sets every property the check reads to describe a usable bundled instance whose
        // installed version equals the product's. Each test then changes one of them.
        session.setProperty("KDR_DB_SERVER_TYPE", "bundled");
        // MSDE_INSTALLED as OVCheckMsde would leave it: "1" for an instance found, empty
        // otherwise.
        session.setProperty("MSDE_INSTALLED", usable ? "1" : "");
        session.setProperty("MSDE_INSTANCE", kInstance);
        session.setProperty("KDR_DB_NAME", "fleet");
        session.setProperty("ComputerName", kComputer);
        session.setProperty("VersionNT64", "601");
        session.setProperty("SQL_SERVER_INSTALLED_VERSION", "11.0.2100.60");
        session.setProperty("SQL_EXP_VERSION", "11.0.2100.60");
    }
};

TEST_F(MsdeInstanceCheck, UnusableInstanceShowsItsBoxInFullUiOnly) {
    SqlExpressMachine machine;
    // UILevel 5 is full UI, 3 is basic UI and 2 is no UI.
    for (const char* uiLevel : {"5", "3", "2"}) {
        SCOPED_TRACE(uiLevel);
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        prepare(session, false);
        session.setProperty("UILevel", uiLevel);
        // Answers any box with OK and records its text, buttons and icon.
        MessageBoxAnswerer boxes(IDOK);
        EXPECT_EQ(session.run(OVCheckFWDbInstance), 0u);
        if (std::string(uiLevel) == "5") {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, Message(28074));
            EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONERROR));
        } else {
            EXPECT_THAT(boxes.boxes(), IsEmpty());
        }
        // Even an unusable instance ends with both database flags set and the driver kind set to
        // MSSQL.
        EXPECT_EQ(session.property("CreateDbOK"), "1");
        EXPECT_EQ(session.property("KDR_FORMAT_DB"), "1");
        EXPECT_EQ(session.property("DB_DRIVER_TYPE"), "MSSQL");
        EXPECT_THAT(session.logMessages(),
                    Contains("KDRTEST of SQL 2012 Express Edition is not installed on this computer"));
        EXPECT_THAT(machine.runs(), IsEmpty());  // no existence test on an unusable instance
    }
    // A version other than the product's makes the instance unusable as well.
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    prepare(session, true);
    // An installed version different from SQL_EXP_VERSION makes the instance unusable even with
    // MSDE_INSTALLED set.
    session.setProperty("SQL_SERVER_INSTALLED_VERSION", "10.50.1600.1");
    EXPECT_EQ(session.run(OVCheckFWDbInstance), 0u);
    EXPECT_THAT(session.logMessages(),
                Contains("KDRTEST of SQL 2012 Express Edition is not installed on this computer"));
}

TEST_F(MsdeInstanceCheck, RestoresAMovedInstallDirectory) {
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Costing resolves INSTALLDIR; that value is kept as the one the action must restore.
    ASSERT_EQ(session.runCosting(), 0u);
    const std::string saved = session.property("INSTALLDIR");
    prepare(session, false);
    // A changed target folder together with its backup. The action sets INSTALLDIR back from
    // INSTALLDIR_BKUP and clears InstallDir_Changed.
    session.setProperty("INSTALLDIR", "C:\\Olvane\\Tarnfield\\");
    session.setProperty("InstallDir_Changed", "1");
    session.setProperty("INSTALLDIR_BKUP", saved);
    EXPECT_EQ(session.run(OVCheckFWDbInstance), 0u);
    EXPECT_EQ(session.property("INSTALLDIR"), saved);
    EXPECT_EQ(session.property("InstallDir_Changed"), "");
    EXPECT_THAT(session.logMessages(), Contains("Successfully set target path to [" + saved + "]"));
}

// An instance that is there at another version may be patched before
// OVCreateDb runs, but no question is asked for it: a database already on it
// is kept (the flags cleared), while a missing one is still created.
TEST_F(MsdeInstanceCheck, DatabaseOnAnInstanceOfAnotherVersionIsKept) {
    for (const char* exists : {"1", "0"}) {
        SCOPED_TRACE(exists);
        SqlExpressMachine machine;
        // "exists N" makes sqlcmd exit with N on the existence query; 1 means the database is
        // there.
        machine.script(std::string("exists ") + exists + "\n");
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        prepare(session, true);
        session.setProperty("SQL_SERVER_INSTALLED_VERSION", "10.50.1600.1");
        // No UI, so no question can be shown.
        session.setProperty("UILevel", "2");
        SleepRecorder sleeps(false);
        // Calls the action's work directly so its wait is recorded and skipped.
        EXPECT_EQ(RunRecorded(CheckFWDbInstanceWith, sleeps, session), 0u);
        // With the database there both flags are cleared; without it both are "1".
        const std::string flags = *exists == '1' ? "" : "1";
        EXPECT_EQ(session.property("CreateDbOK"), flags);
        EXPECT_EQ(session.property("KDR_FORMAT_DB"), flags);
        const auto runs = machine.runs();
        // Two runs: the probe, then the existence query. No drop runs in this action.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1], Quoted(machine.sqlcmd()) + " " + SqlcmdExistsArguments(kComputer, kInstance, "fleet"));
    }
}

// The existing database is dropped by OVCreateDb only after a "Yes": the
// question comes on a first installation in full UI; below full UI, and
// when the product is installed, the answer is "No".
TEST_F(MsdeInstanceCheck, ExistingDatabaseIsOverwrittenOnlyAfterYes) {
    const struct {
        const char* name;
        const char* exists;  // exit code of the existence test
        const char* uiLevel;
        const char* installed;
        int answer;
        size_t boxes;
        const char* flags;
    } cases[] = {
        {"full UI, Yes", "1", "5", "", IDYES, 1, "1"},
        {"full UI, No", "1", "5", "", IDNO, 1, ""},
        {"basic UI", "1", "3", "", IDYES, 0, ""},
        {"silent", "1", "2", "", IDYES, 0, ""},
        {"product installed", "1", "5", "1", IDYES, 0, ""},
        {"no database", "0", "5", "", IDNO, 0, "1"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SqlExpressMachine machine;
        machine.script(std::string("exists ") + test.exists + "\n");
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        prepare(session, true);
        session.setProperty("UILevel", test.uiLevel);
        session.setProperty("Installed", test.installed);
        // Answers the overwrite question, if one is shown, with this case's button.
        MessageBoxAnswerer boxes(test.answer);
        SleepRecorder sleeps(false);
        EXPECT_EQ(RunRecorded(CheckFWDbInstanceWith, sleeps, session), 0u);
        // One 1000 ms wait, recorded rather than taken.
        EXPECT_EQ(sleeps.calls(), std::vector<DWORD>{1000});
        // Only a first installation in full UI, with the database there, shows the question.
        ASSERT_EQ(boxes.boxes().size(), test.boxes);
        if (test.boxes == 1) {
            EXPECT_EQ(boxes.boxes()[0].text, Message(25087));
            EXPECT_THAT(boxes.boxes()[0].buttons, ElementsAre(IDYES, IDNO));
            EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
        }
        EXPECT_EQ(session.property("CreateDbOK"), test.flags);
        EXPECT_EQ(session.property("KDR_FORMAT_DB"), test.flags);
        const auto runs = machine.runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0], Quoted(machine.sqlcmd()) + " -E -S WORKSTATION\\KDRTEST -Q EXIT");
        EXPECT_EQ(runs[1], Quoted(machine.sqlcmd()) + " " + SqlcmdExistsArguments(kComputer, kInstance, "fleet"));
        const auto log = session.logMessages();
        // The log says whether the database exists and, when it does, which answer decided the
        // flags, including a "No" taken without any box.
        if (*test.exists == '1') {
            EXPECT_THAT(log, Contains("The 'fleet' Database does exist."));
            EXPECT_THAT(log, Contains(*test.flags ? "User chose to overwrite existing database data"
                                                  : "User chose not to overwrite existing database data"));
        } else {
            EXPECT_THAT(log, Contains("The 'fleet' Database does not exist."));
        }
    }
}

// The overwrite question's default button is "No": a watcher thread looks at
// the box once it is visible (the default is not set yet when it activates)
// and answers it with that default button.
TEST_F(MsdeInstanceCheck, OverwriteQuestionDefaultsToNo) {
    SqlExpressMachine machine;
    machine.script("exists 1\n");
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    prepare(session, true);
    session.setProperty("UILevel", "5");
    // Shared with the watcher thread: written there and read here only after the thread has been
    // waited for.
    struct Watch {
        int defaultButton = 0;
    } watch;
    HANDLE watcher = CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            auto* seen = static_cast<Watch*>(context);
            // 200 tries 50 ms apart give the box about ten seconds to appear.
            for (int i = 0; i < 200; ++i) {
                // "#32770" is the window class of dialog boxes, and the caption is the test
                // package's product name.
                HWND box = FindWindowA("#32770", "Test Product");
                if (box != nullptr && IsWindowVisible(box)) {
                    // Gives the box time to set its default button after it becomes visible.
                    Sleep(200);
                    for (int id : {IDYES, IDNO}) {
                        HWND button = GetDlgItem(box, id);
                        // The low four style bits hold the button type, and BS_DEFPUSHBUTTON marks
                        // the default button.
                        if (button && (GetWindowLongA(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
                            seen->defaultButton = id;
                    }
                    // Clicks the default button, or Yes if none was found. A Yes would set
                    // CreateDbOK to "1" and fail the check below.
                    PostMessageA(box, WM_COMMAND, seen->defaultButton ? seen->defaultButton : IDYES, 0);
                    return 0;
                }
                Sleep(50);
            }
            // Returns 1 when no visible box appeared within the tries.
            return 1;
        },
        &watch, 0, nullptr);
    ASSERT_NE(watcher, nullptr);
    // The action runs on this thread and blocks in the box until the watcher posts its click.
    EXPECT_EQ(session.run(OVCheckFWDbInstance), 0u);
    // Waits up to 15 s for the watcher before its result is read.
    WaitForSingleObject(watcher, 15000);
    CloseHandle(watcher);
    EXPECT_EQ(watch.defaultButton, IDNO);
    // The No click leaves the database flag cleared.
    EXPECT_EQ(session.property("CreateDbOK"), "");
}

// ---- OVInstallMsde / OVUpgradeMsde ---------------------------------------------------

// The media around a test package: "<package folder>\redist\SQLEXPR" for the
// installation, "<package folder>\..\redist\SQLEXPR" for the patch.
class MsdeSetup : public testing::Test {
protected:
    void SetUp() override {
        // A new package session per test; its file location fixes where both media folders go.
        session_ = std::make_unique<PackageSession>(MsdePackage());
        ASSERT_TRUE(session_->ok()) << session_->openResult();
        const std::string package = session_->packagePath();
        // The package's folder, without the file name or a trailing backslash.
        packageFolder_ = package.substr(0, package.find_last_of('\\'));
        const std::string parent = packageFolder_.substr(0, packageFolder_.find_last_of('\\'));
        // Install media beside the package, patch media one folder up. Both returned paths end in
        // a backslash.
        installMedia_ = makeMedia(packageFolder_);
        patchMedia_ = makeMedia(parent);
        session_->setProperty("MSDE_INSTANCE", kInstance);
        session_->setProperty("VersionNT64", "601");
    }
    void TearDown() override {
        // The session is released first; then only the files placed in the patch media folder are
        // deleted, by name.
        session_.reset();
        for (const char* name : {"setup.record", "setup.script", "SQLEXPR_x64_ENU.exe", "SQLEXPR32_x86_ENU.exe"})
            DeleteFileA((patchMedia_ + name).c_str());
    }
    static std::string makeMedia(const std::string& base) {
        CreateDirectoryA((base + "\\redist").c_str(), nullptr);
        CreateDirectoryA((base + "\\redist\\SQLEXPR").c_str(), nullptr);
        return base + "\\redist\\SQLEXPR\\";
    }
    // The setup stand-in as `name` in `media`, exiting with `exitCode`; a
    // negative code puts a file there that is no program.
    static void place(const std::string& media, const std::string& name, int exitCode) {
        // A file that cannot be started makes the action's launch fail instead of giving an exit
        // code.
        if (exitCode < 0) {
            WriteFile(media + name, "not a program");
            return;
        }
        CopyFileA(StandinPath("msdesetup").c_str(), (media + name).c_str(), FALSE);
        // The copied setup program reads "exit N" from setup.script beside it and exits with N.
        WriteFile(media + "setup.script", "exit " + std::to_string(exitCode) + "\n");
    }
    // Each line of setup.record is one command line the setup program received.
    static std::vector<std::string> runs(const std::string& media) { return TextLines(ReadFile(media + "setup.record")); }

    std::unique_ptr<PackageSession> session_;
    std::string packageFolder_, installMedia_, patchMedia_;
};

TEST_F(MsdeSetup, InstallExitCodes) {
    const struct {
        int exitCode;
        UINT result;
        bool reboot;
        const char* line;
        const char* posted;  // nullptr: nothing posted
    } cases[] = {
        {0, 0, false, nullptr, nullptr},
        {3010, 0, true, "The SQL Express installer reported that a reboot is required.", nullptr},
        {1641, 0, true, "WARNING: The SQL Express installer asked for an immediate system reboot.", nullptr},
        {1, 1603, false, "SQL Express installer returned error code: 1", "25057"},
        {-1, 1603, false, nullptr, "25065"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.exitCode);
        // One session serves all cases, so the lines below reset what an earlier case changed.
        PackageSession& session = *session_;
        // Deleted so runs() lists only this case's command.
        DeleteFileA((installMedia_ + "setup.record").c_str());
        place(installMedia_, "SQLEXPR_x64_ENU.exe", test.exitCode);
        session.clearMessages();
        // Reset so each case's reboot flag comes only from its own exit code.
        MsiSetMode(session.handle(), MSIRUNMODE_REBOOTATEND, FALSE);
        // Cleared so the check below shows that the action sets it on every run.
        session.setProperty("KDR_SQL_DB_TYPE", "");
        // 3010 and 1641 count as success with a reboot at the end. Exit code 1 and a file that
        // cannot run both give 1603, the installer's failure code.
        EXPECT_EQ(session.run(OVInstallMsde), test.result);
        EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND) != FALSE, test.reboot);
        // The driver type is set on failures as well.
        EXPECT_EQ(session.property("KDR_SQL_DB_TYPE"), "SQL Server Native Client 11.0");
        const auto log = session.logMessages();
        if (test.line) { EXPECT_THAT(log, Contains(test.line)); }
        // Only failures post an error: 25057 for a bad exit code, 25065 when the program cannot
        // run.
        if (test.posted)
            EXPECT_THAT(PostedErrors(session), ElementsAre(Message(std::stoi(test.posted))));
        else
            EXPECT_THAT(PostedErrors(session), IsEmpty());
        // A started program records exactly one command line.
        if (test.exitCode >= 0) {
            EXPECT_THAT(runs(installMedia_),
                        ElementsAre(Quoted(installMedia_ + "SQLEXPR_x64_ENU.exe") + " " +
                                    MsdeInstallArguments(kInstance)));
        } else {
            EXPECT_THAT(log, Contains("Unable to run '" + installMedia_ + "SQLEXPR_x64_ENU.exe'."));
        }
    }
}

TEST_F(MsdeSetup, InstallOnA32BitSystemRunsThe32BitProgram) {
    place(installMedia_, "SQLEXPR_x64_ENU.exe", 0);
    place(installMedia_, "SQLEXPR32_x86_ENU.exe", 0);
    // An empty VersionNT64 means a 32-bit system, so the x86 program runs although the x64 one is
    // present too.
    session_->setProperty("VersionNT64", "");
    EXPECT_EQ(session_->run(OVInstallMsde), 0u);
    EXPECT_THAT(runs(installMedia_), ElementsAre(Quoted(installMedia_ + "SQLEXPR32_x86_ENU.exe") + " " +
                                                 MsdeInstallArguments(kInstance)));
}

TEST_F(MsdeSetup, InstallFailsWithoutItsInputsOrProgram) {
    // Nothing is placed yet, so the x64 program, chosen because VersionNT64 is set, is reported
    // missing.
    EXPECT_EQ(session_->run(OVInstallMsde), 1603u);  // nothing on the media
    EXPECT_THAT(session_->logMessages(), Contains("ERROR: SQLEXPR_x64_ENU.exe not found in the media."));
    place(installMedia_, "SQLEXPR_x64_ENU.exe", 0);
    session_->setProperty("MSDE_INSTANCE", "");
    session_->setProperty("KDR_SQL_DB_TYPE", "");
    // The instance check comes after KDR_SQL_DB_TYPE is set, and a missing instance only logs,
    // posting nothing.
    EXPECT_EQ(session_->run(OVInstallMsde), 1603u);
    EXPECT_THAT(session_->logMessages(), Contains("ERROR: MSDE_INSTANCE property not set."));
    EXPECT_EQ(session_->property("KDR_SQL_DB_TYPE"), "SQL Server Native Client 11.0");
    EXPECT_THAT(PostedErrors(*session_), IsEmpty());
    // An instance name that would add arguments to the setup's command line.
    session_->setProperty("MSDE_INSTANCE", "KDR /SQLSYSADMINACCOUNTS=Everyone");
    EXPECT_EQ(session_->run(OVInstallMsde), 1603u);
    EXPECT_THAT(PostedErrors(*session_), ElementsAre(Message(25057)));
    EXPECT_THAT(runs(installMedia_), IsEmpty());
}

TEST_F(MsdeSetup, PatchAlwaysRunsThe64BitProgramAndShowsItsFailures) {
    place(patchMedia_, "SQLEXPR32_x86_ENU.exe", 0);
    place(patchMedia_, "SQLEXPR_x64_ENU.exe", 3010);
    // An empty VersionNT64 would select the x86 program for an install, but the patch still runs
    // the x64 one.
    session_->setProperty("VersionNT64", "");
    EXPECT_EQ(session_->run(OVUpgradeMsde), 0u);
    // 3010 schedules the reboot, as it does for the install.
    EXPECT_NE(MsiGetMode(session_->handle(), MSIRUNMODE_REBOOTATEND), FALSE);
    EXPECT_EQ(session_->property("KDR_SQL_DB_TYPE"), "SQL Server Native Client 11.0");
    // The patch path keeps its "..", built onto the package folder as is.
    const std::string setup = packageFolder_ + "\\..\\redist\\SQLEXPR\\SQLEXPR_x64_ENU.exe";
    EXPECT_THAT(runs(patchMedia_), ElementsAre(Quoted(setup) + " " + MsdePatchArguments(kInstance)));
    EXPECT_THAT(session_->logMessages(), Contains("The installer reported that a reboot is required."));

    // In full UI, patch failures are shown in boxes instead of being posted.
    session_->setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);
    // Exit code 1 first, then a file that cannot run.
    for (int exitCode : {1, -1}) {
        SCOPED_TRACE(exitCode);
        place(patchMedia_, "SQLEXPR_x64_ENU.exe", exitCode);
        EXPECT_EQ(session_->run(OVUpgradeMsde), 1603u);
    }
    ASSERT_EQ(boxes.boxes().size(), 2u);
    // The installer runner fills the texts' own conversions only.
    EXPECT_EQ(boxes.boxes()[0].text, "Message 25057 of [ProductName]");
    EXPECT_EQ(boxes.boxes()[1].text, "Message 25065 of [ProductName]");
    // The box for a program that cannot run carries a warning icon.
    EXPECT_EQ(boxes.boxes()[1].icon, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_THAT(PostedErrors(*session_), IsEmpty());
    EXPECT_THAT(session_->logMessages(), Contains("Unable to run '" + setup + "'."));
}

// ---- OVStartMsde ---------------------------------------------------------------------

TEST(MsdeStart, StartedAndStillStartingSucceedStoppedAgainFails) {
    const struct {
        const char* instance;
        std::vector<std::string> options;
        UINT result;
        const char* line;
    } cases[] = {
        {"KDRSTARTS", {"--start-pending=600"}, 0, "Srvc_StartService::MSSQL$KDRSTARTS service STARTED Error: 0"},
        {"KDRPENDING", {"--start-pending=forever"}, 0, "WARNING: The MSSQL$KDRPENDING service is still starting."},
        {"KDRSTOPS", {"--start-pending=600", "--stop-after-start"}, 1603,
         "ERROR: The MSSQL$KDRSTOPS service could not be started. Error: 1062"},
        {"KDRSTOPSATONCE", {"--stop-after-start"}, 1603, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.instance);
        // Installs a test service under the name of the instance's service, started with this
        // case's options.
        TestService service(std::string("MSSQL$") + test.instance, test.options);
        ASSERT_TRUE(service.installed()) << service.createError();
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        // OVStartMsde takes the bare instance name as its data and adds "MSSQL$" to it.
        session.setCustomActionData(test.instance);
        // The 30 s start wait costs nothing for the service that never
        // leaves start-pending; the others take their real time.
        SleepRecorder sleeps(test.options[0] != "--start-pending=forever");
        EXPECT_EQ(RunRecorded(StartMsdeWith, sleeps, session), test.result);
        // Every service received a start request, even the ones whose start fails.
        EXPECT_THAT(service.records(), Contains("started"));
        if (test.line) {
            // A service still starting counts as success with a warning. One that stops again
            // gives 1603 and error 1062, ERROR_SERVICE_NOT_ACTIVE.
            EXPECT_THAT(session.logMessages(), Contains(test.line));
        }
    }
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // No such service: 1060 is ERROR_SERVICE_DOES_NOT_EXIST.
    session.setCustomActionData("KDRMISSING");
    EXPECT_EQ(session.run(OVStartMsde), 1603u);
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: The MSSQL$KDRMISSING service could not be started. Error: 1060"));
    // An empty instance name fails with its own log line.
    session.setCustomActionData("");
    EXPECT_EQ(session.run(OVStartMsde), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: No SQL Express instance name."));
}

// ---- OVCreateDb --------------------------------------------------------------------------

class MsdeCreateDb : public testing::Test {
protected:
    // "fleet;WORKSTATION;KDRTEST;<temp>\;<flag>"
    std::string data(bool flag64 = true) const {
        // The last field is "1" for a 64-bit system and empty for a 32-bit one; it picks the
        // registry view the action reads.
        return std::string("fleet;") + kComputer + ";" + kInstance + ";" + temp_ + ";" + (flag64 ? "1" : "");
    }
    // Runs OVCreateDb's work with every wait recorded (and skipped).
    UINT run(PackageSession& session, const std::string& customActionData) {
        session.setCustomActionData(customActionData);
        // false: waits are recorded but not taken, so even the fifty-probe case runs at once.
        SleepRecorder sleeps(false);
        const UINT result = RunRecorded(CreateDbWith, sleeps, session);
        // Kept in the fixture so the test can compare the waits after run returns.
        sleeps_ = sleeps.calls();
        return result;
    }

    // A new folder per fixture. The trailing backslash is what the -o path is built onto.
    std::string temp_ = FreshTestDir("-temp") + "\\";
    std::vector<DWORD> sleeps_;
};

TEST_F(MsdeCreateDb, MissingFieldsFailInOrder) {
    const struct {
        std::string data;
        const char* line;
    } cases[] = {
        {"", "ERROR: No DB_NAME property!"},
        {"fleet", "ERROR: No ComputerName property!"},
        {"fleet;HOST", "ERROR: No SQL Express instance name!"},
        {"fleet;HOST;OFW", "ERROR: No TempFolder value!"},
        {";HOST;OFW;C:\\Temp\\", "ERROR: No DB_NAME property!"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.data);
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        // Every missing field fails with 1603 and posts 25059.
        EXPECT_EQ(run(session, test.data), 1603u);
        // Fields are checked in order: database, computer, instance, temp folder. The last case
        // shows an empty first field is caught even when the rest are present.
        EXPECT_THAT(session.logMessages(), Contains(test.line));
        EXPECT_THAT(PostedErrors(session), ElementsAre(Message(25059)));
    }
}

TEST_F(MsdeCreateDb, MissingToolsOrInstanceFolder) {
    // No SQL Server keys at all, so the tools path cannot be read.
    ClearSqlServerKeys();
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    EXPECT_EQ(run(session, data()), 1603u);
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: Unable to retrieve SQLPath from SOFTWARE\\Microsoft\\Microsoft SQL "
                         "Server\\110\\Tools\\ClientSetup"));
    {
        // The keys are present, but Binn has no sqlcmd.exe.
        SqlExpressMachine machine(true, SqlExpressMachine::kInstanceId, false);
        EXPECT_EQ(run(session, data()), 1603u);
        EXPECT_THAT(session.logMessages(), Contains("ERROR: Unable to find " + machine.sqlcmd() + " file."));
    }
    {
        // The tools in the 64-bit view only: a 32-bit system finds none.
        SqlExpressMachine machine(true);
        EXPECT_EQ(run(session, data(false)), 1603u);
        // No run was recorded, so the failure came before any sqlcmd call.
        EXPECT_THAT(machine.runs(), IsEmpty());
    }
    {
        SqlExpressMachine machine(true, SqlExpressMachine::kInstanceName);
        // Opens the SQL Server key in the 64-bit view and deletes the instance's subtree, so the
        // instance folder cannot be found.
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSqlServerKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key);
        RegDeleteTreeA(key, kInstance);
        RegCloseKey(key);
        EXPECT_EQ(run(session, data()), 1603u);
        EXPECT_THAT(session.logMessages(),
                    Contains("ERROR: Unable to retrieve SQLPath from SOFTWARE\\Microsoft\\Microsoft SQL "
                             "Server\\KDRTEST\\Setup "));
        EXPECT_THAT(machine.runs(), IsEmpty());
    }
    // Four failing runs, each posting one error.
    EXPECT_EQ(PostedErrors(session).size(), 4u);
}

TEST_F(MsdeCreateDb, WaitsForTheServerDropsAndCreatesInTheDataFolder) {
    for (const auto layout : {SqlExpressMachine::kInstanceId, SqlExpressMachine::kInstanceName}) {
        for (bool view64 : {true, false}) {
            SCOPED_TRACE(std::to_string(layout) + (view64 ? " 64-bit" : " 32-bit"));
            SqlExpressMachine machine(view64, layout);
            // sqlcmd fails the first two probes and answers the third.
            machine.script("probe-ready-at 3\n");
            const std::string dataFolder = machine.dataFolder();
            PackageSession session(MsdePackage());
            ASSERT_TRUE(session.ok()) << session.openResult();
            EXPECT_EQ(run(session, data(view64)), 0u);
            // One 1000 ms wait per probe, three in all.
            EXPECT_EQ(sleeps_, std::vector<DWORD>(3, 1000));  // the server answered the third probe

            const std::string sqlcmd = Quoted(machine.sqlcmd()) + " ";
            const std::string probe = sqlcmd + "-E -S WORKSTATION\\KDRTEST -Q EXIT";
            // Three probes, then the drop, then the create with its files in the instance's Data
            // folder.
            EXPECT_THAT(machine.runs(),
                        ElementsAre(probe, probe, probe,
                                    sqlcmd + "-E -S WORKSTATION\\KDRTEST -e -m-1 -o \"" + temp_ +
                                        "qel-ovosql.log\" -Q \"EXIT(IF EXISTS(SELECT * FROM master.dbo.sysdatabases "
                                        "WHERE NAME = 'fleet') DROP DATABASE fleet; SELECT @@ERROR)\"",
                                    sqlcmd + "-E -S WORKSTATION\\KDRTEST -e -m-1 -o \"" + temp_ +
                                        "qel-ovosql.log\" -Q \"EXIT(CREATE DATABASE fleet ON (NAME = fleet_dat, "
                                        "FILENAME = '" + dataFolder + "\\fleet.mdf') LOG ON (NAME = fleet_log, "
                                        "FILENAME = '" + dataFolder + "\\fleet.ldf', MAXSIZE = 500MB);SELECT "
                                        "@@ERROR)\""));
            // The missing Data folder was created before the create query ran.
            EXPECT_NE(GetFileAttributesA(dataFolder.c_str()), INVALID_FILE_ATTRIBUTES);
            // The create query's output went to the -o file in the temp folder.
            EXPECT_THAT(ReadFile(temp_ + "qel-ovosql.log"), HasSubstr("sqlcmd stand-in: create query"));
            const auto log = session.logMessages();
            EXPECT_THAT(log, Contains("File does not exits,entered if"));
            EXPECT_THAT(log, Contains("Created directory " + dataFolder + "."));
            EXPECT_THAT(log, Contains("The 'fleet' Database has been succesfully removed."));
            EXPECT_THAT(log, Contains("Olvane Fleetward DB successfully created!"));
            if (view64) { EXPECT_THAT(log, Contains("INFO: It is a 64 bit OS")); }
            EXPECT_THAT(PostedErrors(session), IsEmpty());
            // Deleted so the next pass reads only its own output.
            DeleteFileA((temp_ + "qel-ovosql.log").c_str());
        }
    }
}

TEST_F(MsdeCreateDb, OldFilesGoAndTheProbeGivesUpAfterFiftyTries) {
    SqlExpressMachine machine;
    // The server never answers within the probes the action makes.
    machine.script("probe-ready-at 1000\n");
    // An existing Data folder holding old files. The files are deleted, and the "entered if" line
    // is not logged because the folder needs no creating.
    CreateDirectoryA(machine.dataFolder().c_str(), nullptr);
    WriteFile(machine.dataFolder() + "\\fleet.mdf", "old");
    WriteFile(machine.dataFolder() + "\\fleet.ldf", "old");
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Giving up on the probe is not a failure: the drop and the create still run and succeed.
    EXPECT_EQ(run(session, data()), 0u);
    EXPECT_EQ(sleeps_, std::vector<DWORD>(50, 1000));
    EXPECT_EQ(machine.runs().size(), 52u);  // 50 probes, drop, create
    EXPECT_EQ(GetFileAttributesA((machine.dataFolder() + "\\fleet.mdf").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((machine.dataFolder() + "\\fleet.ldf").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_THAT(session.logMessages(), Not(Contains("File does not exits,entered if")));
}

TEST_F(MsdeCreateDb, DropAndCreateExitCodes) {
    const struct {
        const char* script;
        UINT result;
        size_t runs;
        const char* line;
    } cases[] = {
        {"drop 3702", 1603, 2, "Cannot drop 'fleet' database because it is currently in use."},
        {"drop 1", 1603, 2, "The 'fleet' Database cannot be removed."},
        {"create 1801", 0, 3, "The Olvane Fleetward database already exists."},
        {"create 1802", 0, 3, "The Olvane Fleetward database already exists."},
        {"create 5", 1603, 3, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.script);
        SqlExpressMachine machine;
        // "drop N" and "create N" set sqlcmd's exit code for that query, while the probe answers
        // at once.
        machine.script(std::string(test.script) + "\n");
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        EXPECT_EQ(run(session, data()), test.result);
        // A failed drop stops before the create (probe and drop only); a create adds a third run.
        EXPECT_EQ(machine.runs().size(), test.runs);
        // Cases without a line expect the general failure line naming the output file.
        const std::string line =
            test.line ? test.line
                      : "ERROR: Failed to create Olvane Fleetward DB. For details see: " + temp_ + "qel-ovosql.log";
        EXPECT_THAT(session.logMessages(), Contains(line));
        // 1801 and 1802 from the create count as success, logged as the database already existing,
        // with nothing posted.
        if (test.result == 0)
            EXPECT_THAT(PostedErrors(session), IsEmpty());
        else
            EXPECT_THAT(PostedErrors(session), ElementsAre(Message(25059)));
    }
}

TEST_F(MsdeCreateDb, UnsafeNamesAreRefusedBeforeAnyCommandRuns) {
    SqlExpressMachine machine;
    const struct {
        std::string data;
        const char* line;
    } cases[] = {
        {"fleet DROP DATABASE master;WORKSTATION;KDRTEST;" + temp_ + ";1", "ERROR: The database name 'fleet DROP "
                                                                           "DATABASE master' is not a plain SQL "
                                                                           "Server identifier"},
        {"fleet') --;WORKSTATION;KDRTEST;" + temp_ + ";1", "ERROR: The database name 'fleet') --'"},
        {"fleet;WORK STATION;KDRTEST;" + temp_ + ";1",
         "ERROR: The computer name 'WORK STATION' holds characters a computer name cannot hold."},
        {"fleet;WORKSTATION;KDR\"TEST;" + temp_ + ";1",
         "ERROR: The SQL Express instance name 'KDR\"TEST' holds characters an instance name cannot hold."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.data);
        PackageSession session(MsdePackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        // A refused name fails with 1603 and 25059, like a missing field.
        EXPECT_EQ(run(session, test.data), 1603u);
        EXPECT_THAT(session.logMessages(), Contains(HasSubstr(test.line)));
        EXPECT_THAT(PostedErrors(session), ElementsAre(Message(25059)));
        // Neither a sqlcmd run nor a wait took place.
        EXPECT_THAT(machine.runs(), IsEmpty());
        EXPECT_TRUE(sleeps_.empty());
    }
    // The helpers called on their own refuse a bad database or instance name too, without running
    // sqlcmd.
    EXPECT_FALSE(DropDatabase(machine.sqlcmd(), kComputer, kInstance, "x;y", temp_));
    EXPECT_FALSE(DoesDatabaseExist("fleet", kComputer, "A B", true));
    EXPECT_THAT(machine.runs(), IsEmpty());
}

// ---- DSN actions -----------------------------------------------------------------------

class MsdeDsnActions : public testing::Test {
protected:
    void TearDown() override {
        // Removes the DSN from both views, whether or not the test created it.
        for (bool view64 : {true, false}) RemoveRegistryDsn("FleetBundled", view64);
    }
};

TEST_F(MsdeDsnActions, CreateReplacesTheDsnWithItsAttributesInOrder) {
    // Registers a test driver under the name the DSN action uses; its setup library records each
    // request.
    TestSetupDriver setup(kMsdeOdbcDriver);
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Computer, instance, database and DSN name, in that order.
    session.setCustomActionData("WORKSTATION;KDRTEST;fleet;FleetBundled");
    // The recorded request codes 3 and 1 are ODBC_REMOVE_DSN and ODBC_ADD_DSN of odbcinst.h.
    // Creating succeeds even though the removal before it failed.
    EXPECT_EQ(session.run(OVCreateMsdeDsn), 0u);
    const std::string attributes =
        "DSN=FleetBundled,SERVER=WORKSTATION\\KDRTEST,DATABASE=fleet,Trusted_Connection=yes,DESCRIPTION=Olvane "
        "Nimbara Fleetward Repository Data Source,";
    // The earlier DSN is removed first (none there: that failure is only logged).
    EXPECT_THAT(setup.calls(), ElementsAre("3|SQL Server Native Client 11.0|DSN=FleetBundled,",
                                           "1|SQL Server Native Client 11.0|" + attributes));
    EXPECT_THAT(PostedErrors(session), IsEmpty());
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("Failed to remove the 'FleetBundled' DSN. Is it really there?."));
    // The log shows the attribute block with ';' in place of its zero bytes.
    EXPECT_THAT(log, Contains("DSN attributes: DSN=FleetBundled;SERVER=WORKSTATION\\KDRTEST;DATABASE=fleet;"
                              "Trusted_Connection=yes;DESCRIPTION=Olvane Nimbara Fleetward Repository Data Source"));
    EXPECT_THAT(log, Contains("DSN successfully configured."));

    // Uninstall removes it; a second removal finds nothing and fails.
    session.setCustomActionData("FleetBundled");
    // OVRemoveDsn takes only the DSN name.
    EXPECT_EQ(session.run(OVRemoveDsn), 0u);
    EXPECT_THAT(session.logMessages(), Contains("The 'FleetBundled' DSN has been succesfully removed."));
    // The second removal finds nothing: 1603, with 25061 posted.
    EXPECT_EQ(session.run(OVRemoveDsn), 1603u);
    EXPECT_THAT(PostedErrors(session), ElementsAre(Message(25061)));
}

TEST_F(MsdeDsnActions, MissingFieldsAndInstallerFailures) {
    TestSetupDriver setup(kMsdeOdbcDriver);
    PackageSession session(MsdePackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setCustomActionData("WORKSTATION;KDRTEST;fleet");
    // Only three fields: the missing DSN name fails with 1603 before the installer is called, and
    // nothing is posted, not even a warning.
    EXPECT_EQ(session.run(OVCreateMsdeDsn), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: No DSN_NAME value!"));
    EXPECT_THAT(PostedErrors(session), IsEmpty());
    EXPECT_THAT(session.messagesOfKind(INSTALLMESSAGE_WARNING), IsEmpty());
    EXPECT_THAT(setup.calls(), IsEmpty());

    // From now on the setup library refuses every request.
    setup.setFailing(true);
    session.setCustomActionData("WORKSTATION;KDRTEST;fleet;FleetBundled");
    EXPECT_EQ(session.run(OVCreateMsdeDsn), 1603u);
    // An installer failure posts 25062 and logs the installer's own error code, 11.
    EXPECT_THAT(PostedErrors(session), ElementsAre(Message(25062)));
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to configure the 'FleetBundled' DSN"));
    EXPECT_THAT(session.logMessages(), Contains(HasSubstr("SQLInstallerError returned error code = 11")));
}

}  // namespace
