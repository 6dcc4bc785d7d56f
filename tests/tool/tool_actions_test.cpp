/*
 * Runs each tool-driven custom action in a PackageSession against a ToolStandin that records the
 * arguments and working directory of every run: schema creation, upgrade and check, registration
 * and unregistration with the CS server, clean-up of old upgrade bundles, keystore installation
 * and extraction of the tool's files. All of them except the schema check and extraction read a
 * CustomActionData of values separated by semicolons. The tests check which missing value gives
 * which log line, which error is posted, whether the tool started, and the action's result. Each
 * test gets a fresh work directory, and TearDown restores the saved current directory.
 */
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "tool/install_util.h"
#include "tool/tool_actions.h"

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

// The package carries the texts of the four errors these actions post, so PostedErrors can be
// compared with ErrorText. The call is qualified because the unqualified name would call this
// function itself.
PackageContent WithErrors() { return kdrtest::WithErrors({25003, 25085, 25113, 25127}); }

// The registration actions change the process's current directory; every
// test starts from the same one.
class ToolActions : public testing::Test {
protected:
    void SetUp() override {
        char cwd[MAX_PATH + 1] = {};
        GetCurrentDirectoryA(sizeof(cwd), cwd);
        // Saved before the test body runs; TearDown puts it back even after a failed ASSERT.
        cwd_ = cwd;
        dir_ = FreshTestDir(".work");  // the session's log sandbox takes the plain name
    }
    void TearDown() override { SetCurrentDirectoryA(cwd_.c_str()); }

    std::string cwd_;
    std::string dir_;  // no trailing backslash
};

// --- schema creation and upgrade ------------------------------------------

TEST_F(ToolActions, SchemaActionsRunTheToolFromTheTempFoldersToolDirectory) {
    const std::string temp = dir_ + "\\temp\\";
    // The tool is placed in the "ofw" folder under the temp folder, the place extraction writes it
    // to.
    ToolStandin tool(temp + "ofw");
    struct Case {
        CustomAction action;
        const char* operation;
    };
    for (const Case& test : {Case{OVCreateDbTables, "dbcreate"}, Case{OVUpgradeOFWDbTables, "dbupgrade"}}) {
        SCOPED_TRACE(test.operation);
        // The tool lives across the cases, so its record is deleted to make runs() count only this
        // case's run.
        DeleteFileA(tool.recordPath().c_str());
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        // The first value is OVFW_DIR, which the tool gets as -C; the second is the temp folder,
        // whose "ofw" folder holds the tool and which the tool gets as -L.
        session.setCustomActionData("C:\\Program Files\\Olvane\\;" + temp);
        EXPECT_EQ(session.run(test.action), 0u);
        const auto runs = tool.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_THAT(runs[0].args,
                    ElementsAre("-C", "C:\\Program Files\\Olvane\\", "-L", temp, "-O", test.operation));
        // temp ends in a backslash and one more is added before the closing quote, so the logged
        // -L value ends in two.
        EXPECT_THAT(session.logMessages(),
                    Contains("Attempting to launch [\"" + temp + "ofw\\kdrInstallUtils.exe\" -C \"C:\\Program "
                             "Files\\Olvane\\\\\" -L \"" + temp + "\\\" -O " + test.operation + "]"));
        EXPECT_THAT(session.logMessages(), Contains("Operation completed  successfully !"));
        EXPECT_THAT(PostedErrors(session), IsEmpty());
    }
}

TEST_F(ToolActions, SchemaActionsFailOnMissingDataAndToolFailures) {
    const std::string temp = dir_ + "\\";
    ToolStandin tool(temp + "ofw");
    // Every operation exits 204, which maps to the SQL scripts line used in the cases below.
    tool.setDefaultExit(204);
    struct Case {
        CustomAction action;
        std::string data;
        std::string line;
        std::vector<std::string> more;  // further lines, in order
        int error;
    };
    const std::string upgradeFailed = "DB schema upgrade failed.";
    // Each action is tried with empty data, without the first value, without the second value, and
    // with full data and a failing tool. Creation posts 25003 and adds no further line; upgrade
    // posts 25127 after "DB schema upgrade failed.". A value is missing whether or not the
    // semicolon before it is there.
    const Case cases[] = {
        {OVCreateDbTables, "", "ERROR: Failed to retrieve CustomActionData", {}, 25003},
        {OVCreateDbTables, ";" + temp, "ERROR: The CustomActionData property has no OVFW_DIR info.", {}, 25003},
        {OVCreateDbTables, "C:\\P\\", "ERROR: The CustomActionData property has no TempFolder info.", {}, 25003},
        {OVCreateDbTables, "C:\\P\\;" + temp, "Error:: SQL Scripts error: failed to create/delete db schema", {},
         25003},
        {OVUpgradeOFWDbTables, "", "ERROR: Failed to retrieve CustomActionData", {upgradeFailed}, 25127},
        {OVUpgradeOFWDbTables, ";" + temp, "ERROR: The CustomActionData property did not pass OVFW_DIR value.",
         {upgradeFailed}, 25127},
        {OVUpgradeOFWDbTables, "C:\\P\\;", "ERROR: The CustomActionData property did not pass TempFolder value.",
         {upgradeFailed}, 25127},
        {OVUpgradeOFWDbTables, "C:\\P\\;" + temp, "Error:: SQL Scripts error: failed to create/delete db schema",
         {upgradeFailed}, 25127},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data + " / " + test.line);
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setCustomActionData(test.data);
        EXPECT_EQ(session.run(test.action), 1603u);
        std::vector<std::string> expected{test.line};
        expected.insert(expected.end(), test.more.begin(), test.more.end());
        expected.push_back("Posting error message " + std::to_string(test.error));
        EXPECT_THAT(session.logMessages(), testing::IsSupersetOf(expected));
        const auto log = session.logMessages();
        // The specific line must come before the posting line; their presence was checked just
        // above.
        EXPECT_LT(std::find(log.begin(), log.end(), test.line), std::find(log.begin(), log.end(),
                                                                          expected.back()));
        // Exactly one error is posted for each failure.
        EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(test.error)));
    }
}

// --- schema check ------------------------------------------------------------

TEST_F(ToolActions, SchemaCheckClearsOrSetsTheUpgradeFlag) {
    const std::string temp = dir_ + "\\";
    ToolStandin tool(temp + "ofw");
    struct Case {
        DWORD exitCode;
        UINT result;
        const char* upgrade;
    };
    // Exit 0 clears the flag, 207 sets it and succeeds, 304 clears it and fails; because the flag
    // starts at 1, each case shows that it was written.
    for (const Case& test : {Case{0, 0, ""}, Case{207, 0, "1"}, Case{304, 1603, ""}}) {
        SCOPED_TRACE(test.exitCode);
        DeleteFileA(tool.recordPath().c_str());
        tool.setExit("dbcheck", test.exitCode);
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        // The check reads the TEMP_DIR property, not CustomActionData; the tool runs from its
        // "ofw" folder and gets TEMP_DIR itself as -L.
        session.setProperty("TEMP_DIR", temp);
        session.setProperty("KDR_DB_UPGRADE", "1");  // left over from an earlier check
        EXPECT_EQ(session.run(OVCheckFWDbSchema), test.result);
        EXPECT_EQ(session.property("KDR_DB_UPGRADE"), test.upgrade);
        const auto runs = tool.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_THAT(runs[0].args, ElementsAre("-C", temp + "ofw\\", "-L", temp, "-O", "dbcheck"));
        if (test.result == 0) {
            EXPECT_THAT(PostedErrors(session), IsEmpty());
        } else {
            EXPECT_THAT(session.logMessages(), Contains("Info:: Install/Upgrade:: using empty ConfigValues.txt"));
            EXPECT_THAT(session.logMessages(), Contains("DB schema check failed."));
            EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25127)));
        }
    }
}

TEST_F(ToolActions, SchemaCheckWithoutTempDirFails) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("KDR_DB_UPGRADE", "1");
    EXPECT_EQ(session.run(OVCheckFWDbSchema), 1603u);
    // Even without a temp folder, the flag left from earlier is cleared before the action fails.
    EXPECT_EQ(session.property("KDR_DB_UPGRADE"), "");
    EXPECT_THAT(session.logMessages(), testing::IsSupersetOf({std::string("ERROR: unable to retrieve TempFolder property value"),
                                                               std::string("DB schema check failed.")}));
    EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25127)));
}

// --- registration with the management server -------------------------------

TEST_F(ToolActions, RegisterRunsTheInstalledToolInTheProductDirectoryWithAMaskedLog) {
    // The product directory holds a space, and the tool is placed in it directly: registration
    // runs the installed copy, not the extracted one.
    const std::string product = dir_ + "\\Product Dir\\";
    const std::string temp = dir_ + "\\temp\\";
    ToolStandin tool(product);
    const std::string canary = "Canary-7d1e3f";
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // The values are, in order, OVFW_DIR, host, port, user, password and TEMP_DIR.
    session.setCustomActionData(product + ";cs.example.test;8443;admin;" + canary + ";" + temp);
    EXPECT_EQ(session.run(OVRegisterExtension), 0u);

    const auto runs = tool.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAre("-v", "cs.example.test", "-p", "8443", "-U", "admin", "-P", canary, "-S",
                                          product + "extension.xml", "-C", product, "-L", temp, "-O", "extupdate"));
    // The action changes the process's current directory to the product directory for the run; the
    // fixture restores it afterwards.
    EXPECT_EQ(runs[0].cwd + "\\", product);
    const auto log = session.logMessages();
    // The action logs its own masked command, with *** for the password, instead of the runner's
    // "Attempting to launch" line, which is why the next check finds no such line.
    EXPECT_THAT(log, Contains("INFO: Reg/UnReg extn command: [\"-v cs.example.test -p 8443 -U \"admin\" -P *** -S \"" +
                              product + "extension.xml\" -C \"" + product + "\\\" -L \"" + temp +
                              "\\\" -O extupdate\"]"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("Attempting to launch"))));
    // rawLog is the whole log, not only the messages, so the password appears nowhere in it.
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr(canary)));
    EXPECT_THAT(PostedErrors(session), IsEmpty());
}

TEST_F(ToolActions, RegisterPassesHostileCredentialsAsSingleArguments) {
    const std::string product = dir_ + "\\";
    ToolStandin tool(product);
    // The user holds a quote and ends in a backslash; the password holds quotes and option text,
    // so that it would make extra arguments if passed bare.
    const std::string user = "DOMAIN\\ad\"min\\";
    const std::string password = "x\" -O dbcreate -C \"y";
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setCustomActionData(product + ";cs;8443;" + user + ";" + password + ";C:\\T\\");
    EXPECT_EQ(session.run(OVRegisterExtension), 0u);
    const auto runs = tool.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].operation(), "extupdate");
    EXPECT_EQ(runs[0].option("-U"), user);
    EXPECT_EQ(runs[0].option("-P"), password);
    // 16 arguments are the eight options -v, -p, -U, -P, -S, -C, -L and -O with their values: no
    // value was split.
    EXPECT_EQ(runs[0].args.size(), 16u);
    // "dbcreate" occurs only in the password, so its absence shows the password was not logged in
    // any escaped form.
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("dbcreate")));
    // In the logged user, the quote is escaped as \" and the trailing backslash is doubled before
    // the closing quote.
    EXPECT_THAT(session.logMessages(), Contains(HasSubstr("-U \"DOMAIN\\ad\\\"min\\\\\" -P *** -S")));
}

TEST_F(ToolActions, RegisterTakesAPasswordHoldingTheSeparatorWhole) {
    const std::string product = dir_ + "\\";
    ToolStandin tool(product);
    // The data split on every semicolon has eight parts; the password stays whole and -L is still
    // the last part, so the values around the password are taken from both ends.
    const std::string password = "Cnry;91;tail-5e0c";
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setCustomActionData(product + ";cs;8443;admin;" + password + ";C:\\T\\");
    EXPECT_EQ(session.run(OVRegisterExtension), 0u);
    const auto runs = tool.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].option("-P"), password);
    EXPECT_EQ(runs[0].option("-L"), "C:\\T\\");
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("tail-5e0c")));
}

TEST_F(ToolActions, RegistrationWithMissingDataOrAFailingTool) {
    const std::string product = dir_ + "\\";
    ToolStandin tool(product);
    // Every run exits 108, which maps to "service already exists", the last line of both lists
    // below.
    tool.setDefaultExit(108);
    const std::string p = product;
    struct Case {
        CustomAction action;
        std::string data;
        std::string line;
    };
    const std::string noUser = "ERROR: The CustomActionData property did not pass CS Server username.";
    // Register data hold OVFW_DIR, host, port, user, password and TEMP_DIR; unregister data hold
    // only OVFW_DIR, host, port and TEMP_DIR. Each case leaves out or empties one value, and the
    // last case of each action has full data, so the tool runs and fails.
    const Case cases[] = {
        {OVRegisterExtension, "", "ERROR: Failed to retrieve CustomActionData"},
        {OVRegisterExtension, ";cs;80;u;Cnry91;C:\\T\\", "ERROR: The CustomActionData property did not pass OVFW_DIR value."},
        {OVRegisterExtension, p + ";;80;u;Cnry91;C:\\T\\",
         "ERROR: The CustomActionData property did not pass CS Server IP address."},
        {OVRegisterExtension, p + ";cs;;u;Cnry91;C:\\T\\",
         "ERROR: The CustomActionData property did not pass CS Server port value."},
        {OVRegisterExtension, p + ";cs;80;;Cnry91;C:\\T\\", noUser},
        {OVRegisterExtension, p + ";cs;80;u;;C:\\T\\",
         "ERROR: The CustomActionData property did not pass CS server password."},
        {OVRegisterExtension, p + ";cs;80;u;Cnry91", "ERROR: The CustomActionData property did not pass TEMP_DIR value."},
        {OVRegisterExtension, p + ";cs;80;u;Cnry91;C:\\T\\", "Error:: Register with CS failed : service already exists"},
        {OVUnregisterExtension, "", "ERROR: Failed to retrieve CustomActionData"},
        {OVUnregisterExtension, ";cs;80;C:\\T\\", "ERROR: The CustomActionData property did not pass OVFW_DIR value."},
        {OVUnregisterExtension, p + ";;80;C:\\T\\",
         "ERROR: The CustomActionData property did not pass CS Server IP address."},
        {OVUnregisterExtension, p + ";cs;;C:\\T\\",
         "ERROR: The CustomActionData property did not pass CS Server port value."},
        {OVUnregisterExtension, p + ";cs;80", "ERROR: The CustomActionData property did not pass TEMP_DIR value."},
        {OVUnregisterExtension, p + ";cs;80;C:\\T\\", "Error:: Register with CS failed : service already exists"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data + " / " + test.line);
        DeleteFileA(tool.recordPath().c_str());
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setCustomActionData(test.data);
        const bool unregister = test.action == OVUnregisterExtension;
        // Registration fails with 1603, while unregistration returns 0 however it fails.
        EXPECT_EQ(session.run(test.action), unregister ? 0u : 1603u);
        const auto log = session.logMessages();
        const std::string verdict =
            unregister ? "INFO: OFW unregisteration from CS failed" : "ERROR: OFW registeration with CS failed";
        const auto at = std::find(log.begin(), log.end(), test.line);
        EXPECT_NE(at, log.end());
        // The specific line must come before the action's verdict.
        EXPECT_LT(at, std::find(log.begin(), log.end(), verdict));
        // Only lines starting with "Error::" come from the tool, that is from the full-data cases;
        // missing data stop the action before any start.
        EXPECT_EQ(tool.runs().size(), test.line.rfind("Error::", 0) == 0 ? 1u : 0u);
        if (unregister) {
            EXPECT_THAT(PostedErrors(session), IsEmpty());
        } else {
            // Registration posts 25085 whatever the cause, while unregistration posts nothing.
            EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25085)));
        }
        // Only the register data hold a password, and they are never logged.
        EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("Cnry91")));
    }
}

TEST_F(ToolActions, UnregisterLogsItsCommandAndNeverFails) {
    const std::string product = dir_ + "\\";
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setCustomActionData(product + ";cs.example.test;8443;C:\\T\\");
    // No tool in the product directory: it cannot even start.
    EXPECT_EQ(session.run(OVUnregisterExtension), 0u);
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("INFO: Reg/UnReg extn command: [\"-v cs.example.test -p 8443 -S \"" + product +
                              "extension.xml\" -C \"" + product + "\\\" -L \"C:\\T\\\\\" -O extdelete\"]"));
    EXPECT_THAT(log, Contains("INFO: OFW unregisteration from CS failed"));
    EXPECT_THAT(PostedErrors(session), IsEmpty());

    // The tool is placed afterwards and the same session and data are run again, with its messages
    // cleared.
    ToolStandin tool(product);
    session.clearMessages();
    EXPECT_EQ(session.run(OVUnregisterExtension), 0u);
    ASSERT_EQ(tool.runs().size(), 1u);
    // Unregistration carries no user or password, and -C is the product directory.
    EXPECT_THAT(tool.runs()[0].args, ElementsAre("-v", "cs.example.test", "-p", "8443", "-S",
                                                 product + "extension.xml", "-C", product, "-L", "C:\\T\\", "-O",
                                                 "extdelete"));
}

// --- clean-up of old upgrade bundles -------------------------------------------

TEST_F(ToolActions, CleanupRunsFromTheToolDirectoryAndAlwaysSucceeds) {
    const std::string temp = dir_ + "\\";
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // The values are OVFW_DATA_DIR, which holds a space, and TEMP_DIR, whose "ofw" folder holds
    // the tool.
    session.setCustomActionData("D:\\Fleet Data\\;" + temp);

    // The tool cannot start.
    EXPECT_EQ(session.run(OVCleanOldUpgradeBundles), 0u);
    EXPECT_THAT(session.logMessages(),
                Contains("Cleanup command: [\"-O cleanupgrades --patchStore \"D:\\Fleet Data\\\\\" -L. -C.\"]"));
    EXPECT_THAT(session.logMessages(), Contains(HasSubstr("ERROR:: Unable to launch")));

    // The tool fails.
    ToolStandin tool(temp + "ofw");
    // 802 maps to a warning line, and the action still returns 0.
    tool.setExit("cleanupgrades", 802);
    EXPECT_EQ(session.run(OVCleanOldUpgradeBundles), 0u);
    EXPECT_THAT(session.logMessages(), Contains("Warning:: Old host upgrade package delete failed"));
    ASSERT_EQ(tool.runs().size(), 1u);
    EXPECT_THAT(tool.runs()[0].args,
                ElementsAre("-O", "cleanupgrades", "--patchStore", "D:\\Fleet Data\\", "-L.", "-C."));
    // Unlike registration, clean-up leaves the current directory as it was, so "-L." and "-C."
    // name the process's own directory.
    EXPECT_EQ(tool.runs()[0].cwd, cwd_);
    EXPECT_THAT(PostedErrors(session), IsEmpty());

    // Missing data.
    for (const std::string& data : {std::string(";") + temp, std::string("D:\\Data\\")}) {
        session.setCustomActionData(data);
        EXPECT_EQ(session.run(OVCleanOldUpgradeBundles), 0u);
    }
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: The CustomActionData property has no OVFW_DATA_DIR: [] or TEMP_DIR: [" + temp +
                         "] info."));
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: The CustomActionData property has no OVFW_DATA_DIR: [D:\\Data\\] or TEMP_DIR: [] "
                         "info."));
    EXPECT_EQ(tool.runs().size(), 1u);
}

// --- keystore ------------------------------------------------------------------

TEST_F(ToolActions, KeystoreInstallation) {
    const std::string temp = dir_ + "\\";
    ToolStandin tool(temp + "ofw");
    {
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setCustomActionData("C:\\Program Files\\Olvane\\;" + temp);
        EXPECT_EQ(session.run(OVGenerateJreSSCKeys), 0u);
        ASSERT_EQ(tool.runs().size(), 1u);
        // Unlike the schema actions, -C is the extracted tool folder, and the product directory
        // goes in -I.
        EXPECT_THAT(tool.runs()[0].args, ElementsAre("-C", temp + "ofw\\", "-I", "C:\\Program Files\\Olvane\\", "-L",
                                                     temp, "-O", "install-keystore"));
        EXPECT_THAT(PostedErrors(session), IsEmpty());
    }
    // Exit 2 is the runtime error, which maps to 1603; the action then posts 25113.
    tool.setExit("install-keystore", 2);
    // Full data run the tool, which fails; data without the temp folder, or no data at all, fail
    // before any start. Each of the three posts 25113.
    for (const std::string& data : {"C:\\P\\;" + temp, std::string("C:\\P\\"), std::string()}) {
        SCOPED_TRACE(data);
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setCustomActionData(data);
        EXPECT_EQ(session.run(OVGenerateJreSSCKeys), 1603u);
        EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25113)));
    }
    // One successful run and one failed run: the cases with missing data never started the tool.
    EXPECT_EQ(tool.runs().size(), 2u);
}

// --- extraction of the tool's files --------------------------------------------

std::vector<std::string> AllToolFiles() {
    // The auxiliary programs come first, then the tool's files; the order test below compares the
    // streaming order against this list.
    std::vector<std::string> names(std::begin(kAuxiliaryProgramFiles), std::end(kAuxiliaryProgramFiles));
    names.insert(names.end(), std::begin(kInstallUtilFiles), std::end(kInstallUtilFiles));
    return names;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST_F(ToolActions, ExtractionWritesEveryFileAndRenamesThePmxLibraries) {
    PackageContent content;
    // Each binary holds text built from its own name, so every file written can be matched to its
    // row.
    for (const std::string& name : AllToolFiles()) content.binaries[name] = "content of " + name;
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    // TempFolder has no trailing backslash; TEMP_DIR must be set with one added.
    session.setProperty("TempFolder", dir_ + "\\New Temp");
    EXPECT_EQ(session.run(OVExtractSetupFiles), 0u);
    EXPECT_EQ(session.property("TEMP_DIR"), dir_ + "\\New Temp\\");
    const std::string toolDir = dir_ + "\\New Temp\\ofw\\";
    for (const std::string& name : AllToolFiles()) {
        std::string installed = name;
        // Binaries named with an underscore are written under a name with a hyphen, and the
        // underscore names must not remain.
        if (name == "pmx_common.dll") installed = "pmx-common.dll";
        if (name == "pmx_types.dll") installed = "pmx-types.dll";
        EXPECT_EQ(ReadFile(toolDir + installed), "content of " + name) << name;
    }
    EXPECT_FALSE(Exists(toolDir + "pmx_common.dll"));
    EXPECT_FALSE(Exists(toolDir + "pmx_types.dll"));
    // Order of extraction: the auxiliary programs first, the tool's files after.
    std::vector<std::string> order;
    for (const std::string& line : session.logMessages())
        if (line.rfind("Attempting to stream ", 0) == 0) order.push_back(line.substr(21, line.find(' ', 21) - 21));
    EXPECT_EQ(order, AllToolFiles());
}

TEST_F(ToolActions, ExtractionGoesOnPastAMissingRowAndFails) {
    struct Case {
        std::string missing;
        bool typesRenamed;
    };
    // The action goes on past the missing row and returns 1627. With ovomi.dll or openssl.exe
    // missing, pmx_types.dll is still renamed; with a pmx library missing, the rename of
    // pmx_types.dll does not happen.
    for (const Case& test : {Case{"ovomi.dll", true}, Case{"openssl.exe", true}, Case{"pmx_types.dll", false},
                             Case{"pmx_common.dll", false}}) {
        SCOPED_TRACE(test.missing);
        PackageContent content;
        for (const std::string& name : AllToolFiles())
            if (name != test.missing) content.binaries[name] = name;
        PackageSession session(content);
        ASSERT_TRUE(session.ok()) << session.openResult();
        const std::string temp = FreshTestDir("." + test.missing);
        session.setProperty("TempFolder", temp + "\\");
        // The last file and the tool itself are still written, so the missing row did not stop
        // extraction.
        EXPECT_EQ(session.run(OVExtractSetupFiles), 1627u);
        EXPECT_THAT(session.logMessages(), Contains("Failed to find " + test.missing + " in binary table"));
        const std::string toolDir = temp + "\\ofw\\";
        EXPECT_TRUE(Exists(toolDir + "jetty-ofw-ssl.xml"));  // the last one
        EXPECT_TRUE(Exists(toolDir + "kdrInstallUtils.exe"));
        EXPECT_EQ(Exists(toolDir + "pmx-types.dll"), test.typesRenamed);
        // When pmx_types.dll is the missing row, it was never written under either name.
        if (test.missing != "pmx_types.dll") {
            EXPECT_EQ(Exists(toolDir + "pmx_types.dll"), !test.typesRenamed);
        }
    }
}

TEST_F(ToolActions, ExtractionRefusesAToolDirectoryThatIsALink) {
    // The tool and, at the clean-up, its removal would land where the link points.
    PackageContent content;
    for (const std::string& name : AllToolFiles()) content.binaries[name] = name;
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    const std::string elsewhere = dir_ + "\\elsewhere";
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((dir_ + "\\temp").c_str(), nullptr));
    // The tool folder under temp is made a link to "elsewhere" before extraction runs.
    ASSERT_TRUE(MakeUnixSymlink(elsewhere, dir_ + "\\temp\\ofw"));

    session.setProperty("TempFolder", dir_ + "\\temp");
    EXPECT_EQ(session.run(OVExtractSetupFiles), 1627u);
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: The tool directory " + dir_ + "\\temp\\ofw is a link; it is not used."));
    // Nothing was written through the link.
    EXPECT_FALSE(Exists(elsewhere + "\\kdrInstallUtils.exe"));
    EXPECT_FALSE(Exists(elsewhere + "\\openssl.exe"));
    // Removes only the link itself, and must succeed, so the work directory no longer holds it.
    EXPECT_TRUE(RemoveUnixFile(dir_ + "\\temp\\ofw"));
}

TEST_F(ToolActions, ExtractionWithoutTempFolderFails) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("TempFolder", "");
    // An empty TempFolder fails the action, and TEMP_DIR is left empty.
    EXPECT_EQ(session.run(OVExtractSetupFiles), 1627u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: unable to retrieve TempFolder value"));
    EXPECT_EQ(session.property("TEMP_DIR"), "");
}

}  // namespace
