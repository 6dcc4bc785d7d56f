// The DSN actions that work from the registry: OVGetDsnProperties,
// OVListODBCDsns, OVDuplicateDsn (through the ODBC installer with the test
// setup library), the DSN validation for upgrade with
// OVShowUpgradeWarningMessage and OVValidateFWDSUpgrade.
#include "db/check_fixtures.h"
#include "db/dsn_actions.h"
#include "db/upgrade_check.h"
#include "harness/message_box.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>


using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

namespace {

// Driver path of the DSNs that the tests expect OVGetDsnProperties to classify as "MSSQL" and
// OVListODBCDsns to label "(MS SQL)"; it is used in both registry views.
const char kSqlNativeClient[] = "C:\\windows\\system32\\sqlncli11.dll";

// An Oracle driver file of version 11.0.0.0 (tests/db/CMakeLists.txt).
std::string OracleDriver() { return BuildDir() + "\\fixtures\\db\\oracle\\11.0.0.0\\sqora32.dll"; }

// Error texts the tests compare boxes and posted errors against: 25050 empty DB_DSN, 25051 unknown
// DSN, 25058 unsupported driver, 25095 FWDS upgrade refused, 25141 upgrade warning, 28097 failed
// duplicate.
PackageContent DsnPackage() {
    PackageContent content = WithErrors({25050, 25051, 25058, 25095, 25141, 28097});
    // OVListODBCDsns writes these texts into DB_DSN in full UI: the first when supported DSNs were
    // listed, the second when there were none.
    content.uiTexts["OLVDatabaseServerChooseDSN"] = "Choose a data source";
    content.uiTexts["OLVDatabaseServerCreateDSN"] = "Create a data source first";
    return content;
}

// Each test adds DSNs through dsns_; looped tests call RegistryDsns::Clear() so that every case
// starts from only the DSNs it adds.
class DsnActions : public testing::Test {
protected:
    RegistryDsns dsns_;
};

// --- OVGetDsnProperties -------------------------------------------------------

TEST_F(DsnActions, DsnPropertiesOfSqlServerDsnsFollowTheirAuthentication) {
    // One authentication case: the Trusted_Connection value to store and the three properties
    // OVGetDsnProperties must then set.
    struct Case {
        const char* trusted;  // nullptr: no Trusted_Connection value
        const char* windowsAuth;
        const char* authType;
        const char* user;
    };
    // "yes" means Windows authentication, with DB_USERNAME emptied. "No" and a missing value both
    // mean SQL authentication, with DB_USERNAME taken from LastUser ("fwuser") instead of the
    // "typed" value set beforehand.
    for (const Case& test : {Case{"yes", "1", "Windows NT", ""}, Case{"No", "", "SQL", "fwuser"},
                             Case{nullptr, "", "SQL", "fwuser"}}) {
        SCOPED_TRACE(test.trusted ? test.trusted : "(none)");
        // Each iteration re-adds "fwdsn", so the previous case's registry values must not survive.
        RegistryDsns::Clear();
        std::map<std::string, std::string> values{{"Database", "fleet"}, {"Server", "localhost\\SQLEXPRESS"},
                                                  {"LastUser", "fwuser"}};
        // The nullptr case leaves the value out entirely rather than storing an empty string.
        if (test.trusted) values["Trusted_Connection"] = test.trusted;
        // "x64;1033" is the 32-bit view, where the authentication is read too.
        dsns_.add("fwdsn", false, kSqlNativeClient, values);
        PackageSession session(DsnPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("TEMPLATE", "x64;1033");
        session.setProperty("DB_DSN", "fwdsn");
        // Set to a value no case expects, so the assertion proves the action overwrote it.
        session.setProperty("DB_USERNAME", "typed");
        EXPECT_EQ(session.run(OVGetDsnProperties), 0u);
        EXPECT_EQ(session.property("CustomDsnOK"), "1");
        EXPECT_EQ(session.property("KDR_DB_NAME"), "fleet");
        EXPECT_EQ(session.property("DB_DRIVER"), kSqlNativeClient);
        EXPECT_EQ(session.property("DB_DRIVER_TYPE"), "MSSQL");
        // The Server names a local instance, so no remote server is reported.
        EXPECT_EQ(session.property("DB_DSN_SERVER_REMOTE"), "");
        EXPECT_EQ(session.property("DB_DSN_WINDOWS_AUTH"), test.windowsAuth);
        EXPECT_EQ(session.property("DB_AUTH_TYPE"), test.authType);
        EXPECT_EQ(session.property("DB_USERNAME"), test.user);
    }
}

// The DSN exists only in the 64-bit view (second argument true). TEMPLATE "X64" finds it.
// "x64;1033" looks in the 32-bit view, where the action must report it as missing.
TEST_F(DsnActions, DsnPropertiesReadThePackagesView) {
    dsns_.add("only64", true, kSqlNativeClient, {{"Database", "fleet64"}});
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("DB_DSN", "only64");
    session.setProperty("TEMPLATE", "X64");
    EXPECT_EQ(session.run(OVGetDsnProperties), 0u);
    EXPECT_EQ(session.property("CustomDsnOK"), "1");
    EXPECT_EQ(session.property("KDR_DB_NAME"), "fleet64");

    session.setProperty("TEMPLATE", "x64;1033");
    // Cleared so the second run shows it is not filled again. CustomDsnOK, which the first run
    // set, must also come back empty.
    session.setProperty("KDR_DB_NAME", "");
    EXPECT_EQ(session.run(OVGetDsnProperties), 0u);
    EXPECT_EQ(session.property("CustomDsnOK"), "");
    EXPECT_EQ(session.property("KDR_DB_NAME"), "");
}

TEST_F(DsnActions, DsnPropertiesRejectAMissingUnknownOrUnsupportedDsnWithOneBox) {
    // SQLSRV32.DLL is the driver that the 25058 case rejects as unsupported.
    dsns_.add("oldodbc", false, "C:\\WINDOWS\\system32\\SQLSRV32.DLL", {{"Database", "fleet"}});
    struct Case {
        const char* dsn;
        int message;
        const char* logLine;
    };
    // Empty name gives 25050, an absent DSN gives 25051, and an unsupported driver gives 25058.
    // The last case checks no log line.
    for (const Case& test : {Case{"", 25050, "ERROR: Failed to get property string for DB_DSN"},
                             Case{"nosuchdsn", 25051, "ERROR: 'nosuchdsn' does not exist or is not a system DSN."},
                             Case{"oldodbc", 25058, nullptr}}) {
        SCOPED_TRACE(test.dsn);
        PackageSession session(DsnPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("TEMPLATE", "x64;1033");
        session.setProperty("DB_DSN", test.dsn);
        // Preset to "1" so each case proves that a rejection clears it.
        session.setProperty("CustomDsnOK", "1");
        // Full UI, so the rejection is shown as a box; the answerer below is given IDOK.
        session.setProperty("UILevel", "5");
        MessageBoxAnswerer boxes(IDOK);
        EXPECT_EQ(session.run(OVGetDsnProperties), 0u);
        EXPECT_EQ(session.property("CustomDsnOK"), "");
        EXPECT_EQ(session.property("DB_DRIVER_TYPE"), "");
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, ErrorText(test.message));
        // Each rejection box must carry the warning icon, not the error icon.
        EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
        if (test.logLine) {
            EXPECT_THAT(session.logMessages(), Contains(test.logLine));
        }
    }
}

// The 64-bit Oracle client: an install directory below the 32-bit program
// files folder moves to "<volume>\Olvane\Tarnfield"; choosing a SQL Server
// DSN afterwards moves it back.
TEST_F(DsnActions, OracleDsnMovesTheInstallDirectoryAndASqlServerDsnRestoresIt) {
    // The Oracle DSN has both UserID "scott" and LastUser "other"; DB_USERNAME must come from
    // UserID. The last argument is the driver name registered for the DSN.
    dsns_.add("ora", false, OracleDriver(), {{"Database", "ORCL"}, {"UserID", "scott"}, {"LastUser", "other"}},
              {}, "Oracle in OraClient11g_home1");
    dsns_.add("mssql", false, kSqlNativeClient, {{"Database", "fleet"}, {"LastUser", "sa"}});
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Costing runs first so INSTALLDIR holds a resolved path. The next assertion requires that
    // path to lie under ProgramFilesFolder, which is the condition for the move.
    ASSERT_EQ(session.runCosting(), 0u);
    const std::string original = session.property("INSTALLDIR");
    const std::string programFiles = session.property("ProgramFilesFolder");
    ASSERT_NE(original.find(programFiles), std::string::npos) << original << " / " << programFiles;
    session.setProperty("TEMPLATE", "x64;1033");
    session.setProperty("VersionNT64", "601");
    session.setProperty("DB_DSN", "ora");
    EXPECT_EQ(session.run(OVGetDsnProperties), 0u);
    EXPECT_EQ(session.property("CustomDsnOK"), "1");
    EXPECT_EQ(session.property("DB_DRIVER_TYPE"), "Oracle");
    EXPECT_EQ(session.property("DB_USERNAME"), "scott");
    EXPECT_EQ(session.property("DB_AUTH_TYPE"), "SQL");
    EXPECT_EQ(session.property("DB_DSN_SERVER_REMOTE"), "");
    EXPECT_EQ(session.property("KDR_DB_NAME"), "ORCL");
    // The original directory is kept in INSTALLDIR_BKUP and InstallDir_Changed marks the move.
    // Both are what the later SQL Server run needs to restore it.
    EXPECT_EQ(session.property("INSTALLDIR_BKUP"), original);
    EXPECT_EQ(session.property("InstallDir_Changed"), "1");
    // The property ends in a backslash, while the logged target path does not.
    EXPECT_EQ(session.property("INSTALLDIR"), "C:\\Olvane\\Tarnfield\\");
    EXPECT_THAT(session.logMessages(), Contains("Successfully set target path to [C:\\Olvane\\Tarnfield]"));

    // Same session, so the backup and flag set by the Oracle run are still present.
    session.setProperty("DB_DSN", "mssql");
    EXPECT_EQ(session.run(OVGetDsnProperties), 0u);
    EXPECT_EQ(session.property("DB_DRIVER_TYPE"), "MSSQL");
    EXPECT_EQ(session.property("DB_USERNAME"), "sa");
    // Restored from the backup, with the flag cleared so a later Oracle choice can move it again.
    EXPECT_EQ(session.property("INSTALLDIR"), original);
    EXPECT_EQ(session.property("InstallDir_Changed"), "");
}

// --- OVListODBCDsns -------------------------------------------------------------

TEST_F(DsnActions, DsnListHoldsTheSupportedDsnsSortedWithTheirLabels) {
    // Only zeta and Alpha are listable. legacy has an unsupported driver and must be logged.
    // other64 lives in the 64-bit view, which "x64;1033" does not read.
    dsns_.add("zeta", false, "C:\\drivers\\SQLNCLI10.DLL");
    dsns_.add("Alpha", false, "C:\\drivers\\msodbcsql11.dll");
    dsns_.add("legacy", false, "C:\\WINDOWS\\system32\\SQLSRV32.DLL");
    dsns_.add("other64", true, kSqlNativeClient);  // another view: not listed
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("TEMPLATE", "x64;1033");
    session.setProperty("UILevel", "5");
    EXPECT_EQ(session.run(OVListODBCDsns), 0u);
    // Rows are sorted by name, so Alpha comes first although it was added second; they are
    // numbered from 1 and labelled "<name> (MS SQL)".
    EXPECT_THAT(session.comboBox("DB_DSN"),
                ElementsAre(ComboBoxRow{"DB_DSN", 1, "Alpha", "Alpha (MS SQL)"},
                            ComboBoxRow{"DB_DSN", 2, "zeta", "zeta (MS SQL)"}));
    // With rows present, DB_DSN is reset to the prompt text and DSN_COUNT counts only the
    // supported DSNs.
    EXPECT_EQ(session.property("DB_DSN"), "Choose a data source");
    EXPECT_EQ(session.property("DSN_COUNT"), "2");
    EXPECT_THAT(session.logMessages(),
                Contains("driver C:\\WINDOWS\\system32\\SQLSRV32.DLL for DSN legacy is not supported"));
}

// The dialog lists again after the user created a DSN in the ODBC
// administrator: the box then holds the new list alone, numbered from 1.
TEST_F(DsnActions, DsnListRefreshedInOneSessionReplacesItsRows) {
    dsns_.add("bravo", false, kSqlNativeClient);
    dsns_.add("charlie", false, kSqlNativeClient);
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    EXPECT_EQ(session.run(OVListODBCDsns), 0u);
    EXPECT_EQ(session.property("DSN_COUNT"), "2");

    // Added after the first listing. The second run must yield three rows, not the two earlier
    // rows plus three new ones.
    dsns_.add("alpha", false, kSqlNativeClient);
    EXPECT_EQ(session.run(OVListODBCDsns), 0u);
    EXPECT_THAT(session.comboBox("DB_DSN"), ElementsAre(ComboBoxRow{"DB_DSN", 1, "alpha", "alpha (MS SQL)"},
                                                        ComboBoxRow{"DB_DSN", 2, "bravo", "bravo (MS SQL)"},
                                                        ComboBoxRow{"DB_DSN", 3, "charlie", "charlie (MS SQL)"}));
    EXPECT_EQ(session.property("DSN_COUNT"), "3");
    const auto log = session.logMessages();
    // Replacing the rows must not log a view error or a failed removal of the earlier rows.
    EXPECT_THAT(log, Not(Contains("MsiViewExecute error")));
    EXPECT_THAT(log, Not(Contains(testing::HasSubstr("Failed to remove the earlier rows"))));
}

TEST_F(DsnActions, DsnListWithoutSupportedDsnsAsksForANewOneInFullUiOnly) {
    // Either an empty registry or only an unsupported DSN, at full UI (5) or reduced UI (3).
    struct Case {
        bool unsupportedOnly;
        const char* uiLevel;
    };
    for (const Case& test : {Case{false, "5"}, Case{true, "5"}, Case{true, "3"}}) {
        SCOPED_TRACE(std::string(test.unsupportedOnly ? "unsupported only" : "none") + ", UILevel " + test.uiLevel);
        RegistryDsns::Clear();
        if (test.unsupportedOnly) dsns_.add("legacy", false, "C:\\WINDOWS\\system32\\sqlsrv32.dll");
        PackageSession session(DsnPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("TEMPLATE", "x64;1033");
        session.setProperty("UILevel", test.uiLevel);
        session.setProperty("DB_DSN", "typed");
        EXPECT_EQ(session.run(OVListODBCDsns), 0u);
        EXPECT_THAT(session.comboBox("DB_DSN"), IsEmpty());
        const bool full = std::string(test.uiLevel) == "5";
        // Only full UI replaces DB_DSN with the request to create a DSN and sets DSN_COUNT to "0".
        // At UILevel 3 both the typed value and the unset count stay.
        EXPECT_EQ(session.property("DB_DSN"), full ? "Create a data source first" : "typed");
        EXPECT_EQ(session.property("DSN_COUNT"), full ? "0" : "");
    }
}

// --- OVDuplicateDsn -----------------------------------------------------------------

// Name=value entries of one recorded ConfigDSN call ("<request>|<driver>|a=1,b=2,").
std::vector<std::string> Attributes(const std::string& call) {
    // Skips the request and driver fields, then cuts at each comma. ConfigDSN appends a comma
    // after every attribute, so nothing is left over: "1|drv|DSN=a,Db=b," gives {"DSN=a", "Db=b"}.
    std::vector<std::string> entries;
    // The inner find locates the first '|', and the outer one finds the second '|' after it; the
    // text after the second is the attribute list.
    std::string rest = call.substr(call.find('|', call.find('|') + 1) + 1);
    for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
        entries.push_back(rest.substr(0, comma));
    return entries;
}

TEST_F(DsnActions, DuplicateCopiesA32BitDsnWithoutDriverAndLastUserAttributes) {
    // Its name is used as the DSN's driver name below, so the installer calls the test setup
    // library and each call is recorded.
    TestSetupDriver setup;
    // The empty Description must be dropped. QuotedId, given in the second (numeric) map, must
    // arrive as the text "QuotedId=1".
    dsns_.add("legacy", false, kSqlNativeClient,
              {{"Database", "fleet"}, {"Server", "dbhost"}, {"LastUser", "sa"}, {"Description", ""}},
              {{"QuotedId", 1}}, setup.name());
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("DB_DSN", "legacy");
    // With an older product present, the copy is not skipped for lack of one.
    session.setProperty("OLDPRODUCTFOUND", "{6B0C7C6E-0000-0000-0000-000000000001}");
    EXPECT_EQ(session.run(OVDuplicateDsn), 0u);
    EXPECT_EQ(session.property("OFW_DB_DSN_DUPLICATED"), "1");
    EXPECT_EQ(session.property("DB_DSN_EXISTING"), "legacy");

    const auto calls = setup.calls();
    ASSERT_EQ(calls.size(), 1u);
    // ODBC_ADD_SYS_DSN reaches the setup library as ODBC_ADD_DSN in system mode.
    EXPECT_EQ(calls[0].substr(0, calls[0].find('|', 2) + 1), "1|" + setup.name() + "|");
    // "DSN" first; the text and the number; no empty text, no Driver, no LastUser.
    const auto attributes = Attributes(calls[0]);
    ASSERT_FALSE(attributes.empty());
    // Besides the unordered match below, order matters for one entry: DSN must come first.
    EXPECT_EQ(attributes[0], "DSN=legacy");
    EXPECT_THAT(attributes, testing::UnorderedElementsAre("DSN=legacy", "Database=fleet", "Server=dbhost", "QuotedId=1"));

    // LastUser reaches the 64-bit key by its own step.
    const auto copied = RegistryDsns::Values("legacy", true);
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(copied.at("LastUser"), "sa");
    EXPECT_EQ(copied.at("Database"), "fleet");
    const auto log = session.logMessages();
    // These markers trace the action's path: source view detected, no 64-bit DSN found, copy made,
    // result logged.
    EXPECT_THAT(log, Contains("--- Is this a 32-bit DSN: 1 ---"));
    EXPECT_THAT(log, Contains("--- No 64-bit DSN exists. Duplicate DSN ---"));
    EXPECT_THAT(log, Contains("DSN successfully duplicated."));
    EXPECT_THAT(log, Contains("--- Duplicate DSN = TRUE ---"));
}

// A stored password is copied but never logged; a text longer than any first
// read buffer is copied whole.
TEST_F(DsnActions, DuplicateMasksPasswordsInTheLogAndCopiesLongTextsWhole) {
    TestSetupDriver setup;
    // 300 characters, so a value cut to a fixed first buffer would fail the exact match.
    const std::string description(300, 'd');
    dsns_.add("legacy", false, kSqlNativeClient,
              {{"PWD", "s3cret"}, {"password", "hunter2"}, {"Description", description}, {"Server", "dbhost"}}, {},
              setup.name());
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("DB_DSN", "legacy");
    session.setProperty("OLDPRODUCTFOUND", "1");
    EXPECT_EQ(session.run(OVDuplicateDsn), 0u);
    EXPECT_EQ(session.property("OFW_DB_DSN_DUPLICATED"), "1");

    const auto calls = setup.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The setup library must receive the real passwords; only the log masks them.
    EXPECT_THAT(Attributes(calls[0]), testing::UnorderedElementsAre("DSN=legacy", "PWD=s3cret", "password=hunter2",
                                                                    "Description=" + description, "Server=dbhost"));
    const auto log = session.logMessages();
    // rfind at position 0 is a prefix test: this finds the first line starting with "DSN
    // attributes: ".
    const auto line = std::find_if(log.begin(), log.end(), [](const std::string& text) {
        return text.rfind("DSN attributes: ", 0) == 0;
    });
    ASSERT_NE(line, log.end());
    // Masking must match both "PWD" and the lowercase "password" key. The non-secret Server value
    // must stay readable.
    EXPECT_THAT(*line, testing::HasSubstr("PWD=***,"));
    EXPECT_THAT(*line, testing::HasSubstr("password=***,"));
    EXPECT_THAT(*line, testing::HasSubstr("Server=dbhost,"));
    // Every log line is checked, not just the attributes line, so no other step may print the
    // secrets either.
    for (const std::string& text : log) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
}

TEST_F(DsnActions, DuplicateFailureShowsOneBoxAndLeavesTheFlagEmpty) {
    TestSetupDriver setup;
    // The setup library then returns FALSE from every call without writing a key.
    setup.setFailing(true);
    dsns_.add("legacy", false, kSqlNativeClient, {{"Database", "fleet"}}, {}, setup.name());
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("DB_DSN", "legacy");
    // Preset so the test proves a failed copy leaves it unchanged rather than setting it to the
    // source DSN.
    session.setProperty("DB_DSN_EXISTING", "earlier");
    session.setProperty("OLDPRODUCTFOUND", "1");
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);
    EXPECT_EQ(session.run(OVDuplicateDsn), 0u);
    EXPECT_EQ(session.property("OFW_DB_DSN_DUPLICATED"), "");
    EXPECT_EQ(session.property("DB_DSN_EXISTING"), "earlier");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, ErrorText(28097));
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("ERROR: Failed to duplicate the DSN 'legacy'"));
    // 11 is ODBC_ERROR_REQUEST_FAILED, which the installer reports when ConfigDSN returns FALSE.
    EXPECT_THAT(log, Contains(testing::HasSubstr("SQLInstallerError returned error code = 11")));
}

TEST_F(DsnActions, DuplicateAcceptsAnExisting64BitDsnOfTheSameDatabaseOnly) {
    struct Case {
        const char* name;
        bool oldProduct;
        const char* server64;
        const char* database64;
        const char* lastUser64;
        const char* duplicated;
    };
    // With no older product, any existing 64-bit DSN counts as duplicated. With one, the Server
    // match ignores case ("DBHOST"), while Database ("Fleet"), LastUser and a different instance
    // all make it unacceptable.
    const Case cases[] = {
        {"64-bit DSN, no older product", false, "elsewhere", "other", "nobody", "1"},
        {"same database", true, "DBHOST", "fleet", "sa", "1"},
        {"other database", true, "dbhost", "Fleet", "sa", ""},
        {"other last user", true, "dbhost", "fleet", "admin", ""},
        {"other instance", true, "dbhost\\TWO", "fleet", "sa", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RegistryDsns::Clear();
        TestSetupDriver setup;
        // The same name exists in both views, so every case finds a 64-bit DSN already present.
        dsns_.add("fw", false, kSqlNativeClient, {{"Database", "fleet"}, {"Server", "dbhost"}, {"LastUser", "sa"}});
        dsns_.add("fw", true, kSqlNativeClient,
                  {{"Database", test.database64}, {"Server", test.server64}, {"LastUser", test.lastUser64}});
        PackageSession session(DsnPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("DB_DSN", "fw");
        session.setProperty("ComputerName", "WORKSTATION");
        if (test.oldProduct) session.setProperty("OLDPRODUCTFOUND", "1");
        EXPECT_EQ(session.run(OVDuplicateDsn), 0u);
        EXPECT_EQ(session.property("OFW_DB_DSN_DUPLICATED"), test.duplicated);
        // In no case may an existing 64-bit DSN be overwritten through the installer.
        EXPECT_THAT(setup.calls(), IsEmpty());
    }
}

TEST_F(DsnActions, DuplicateIgnoresDsnsOfOtherDrivers) {
    TestSetupDriver setup;
    // The Oracle DSN still uses the setup library, so any attempt to copy it would show up in
    // setup.calls().
    dsns_.add("ora", false, OracleDriver(), {}, {}, setup.name());
    PackageSession session(DsnPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("DB_DSN", "ora");
    session.setProperty("OLDPRODUCTFOUND", "1");
    EXPECT_EQ(session.run(OVDuplicateDsn), 0u);
    EXPECT_EQ(session.property("OFW_DB_DSN_DUPLICATED"), "");
    EXPECT_THAT(setup.calls(), IsEmpty());
    // The action stops on the driver before it checks for an existing 64-bit DSN.
    EXPECT_THAT(session.logMessages(), Not(Contains("--- Do not duplicate if the DSN already exists ---")));
}

// --- DSN validation for upgrade ---------------------------------------------------

TEST_F(DsnActions, UpgradeWarningFollowsTheDsnValidation) {
    dsns_.add("good", false, kSqlNativeClient);
    dsns_.add("legacy", false, "C:\\WINDOWS\\system32\\sqlsrv32.dll");
    struct Case {
        const char* dsn;
        UINT result;
        int posted;  // 0: none
    };
    // A valid DSN passes with 0 and a warning box. An absent or unsupported DSN fails with 1603
    // and a posted error instead of a box.
    for (const Case& test : {Case{"good", 0, 0}, Case{"missing", 1603, 25051}, Case{"legacy", 1603, 25058}}) {
        SCOPED_TRACE(test.dsn);
        PackageSession session(DsnPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("TEMPLATE", "x64;1033");
        session.setProperty("DB_DSN", test.dsn);
        session.setProperty("UILevel", "5");
        MessageBoxAnswerer boxes(IDOK);
        EXPECT_EQ(session.run(OVShowUpgradeWarningMessage), test.result);
        if (test.posted == 0) {
            // Posted errors and message boxes are separate channels; a valid DSN must raise the
            // warning box and nothing else.
            EXPECT_THAT(PostedErrors(session), IsEmpty());
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, ErrorText(25141));
            EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
        } else {
            EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(test.posted)));
            EXPECT_THAT(boxes.boxes(), IsEmpty());
        }
        // The validation runs its own frame inside the export's.
        const auto log = session.logMessages();
        EXPECT_THAT(log, Contains("--- CA exec: OVShowUpgradeWarningMessage"));
        EXPECT_THAT(log, Contains("--- CA exec: ValidateDsnForUpgrade"));
        // Exactly one end line: the inner ValidateDsnForUpgrade frame must not close the log that
        // the outer action keeps writing.
        EXPECT_EQ(std::count(log.begin(), log.end(), "---------- End Logging----------"), 1);
    }
}

TEST_F(DsnActions, FwdsUpgradeNeedsTheToolsConsentAndAValidDsn) {
    dsns_.add("good", false, kSqlNativeClient);
    // The trailing backslash is part of TEMP_DIR; the expected "-L" argument is this exact text.
    const std::string temp = FreshTestDir(".fwds") + "\\";
    ToolStandin tool(temp + "ofw");
    struct Case {
        const char* tempDir;
        unsigned long exitCode;
        const char* dsn;
        UINT result;
        int posted;   // 0: none
        bool warned;  // upgrade warning shown
    };
    // The cases are: missing TEMP_DIR, the tool refusing (exit 1), the tool agreeing but the DSN
    // being absent, and both passing. Only the last returns 0 and shows the upgrade warning.
    const Case cases[] = {
        {"", 0, "good", 1603, 25095, false},
        {temp.c_str(), 1, "good", 1603, 25095, false},
        {temp.c_str(), 0, "missing", 1603, 25051, false},
        {temp.c_str(), 0, "good", 0, 0, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.tempDir) + " exit " + std::to_string(test.exitCode) + " " + test.dsn);
        // Removed so that runs() holds only the current case's invocation.
        DeleteFileA(tool.recordPath().c_str());
        tool.setExit("fwdscompatcheck", test.exitCode);
        PackageSession session(DsnPackage());
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("TEMPLATE", "x64;1033");
        session.setProperty("TEMP_DIR", test.tempDir);
        session.setProperty("DB_DSN", test.dsn);
        session.setProperty("UILevel", "5");
        MessageBoxAnswerer boxes(IDOK);
        EXPECT_EQ(session.run(OVValidateFWDSUpgrade), test.result);
        if (test.posted) {
            EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(test.posted)));
        } else {
            EXPECT_THAT(PostedErrors(session), IsEmpty());
        }
        EXPECT_EQ(boxes.boxes().size(), test.warned ? 1u : 0u);
        const auto log = session.logMessages();
        // On a refusal, DSN validation must not even start.
        if (test.posted == 25095) {
            EXPECT_THAT(log, Contains("FWDS upgrade is not allowed."));
            EXPECT_THAT(log, Not(Contains("--- CA exec: ValidateDsnForUpgrade")));
        }
        if (*test.tempDir) {
            const auto runs = tool.runs();
            ASSERT_EQ(runs.size(), 1u);
            // The tool gets its operation, its own folder under TEMP_DIR with a trailing
            // backslash, and TEMP_DIR itself as the log folder.
            EXPECT_THAT(runs[0].args, ElementsAre("-O", "fwdscompatcheck", "-C", temp + "ofw\\", "-L", temp));
        } else {
            // Without TEMP_DIR the tool is never run, and the refusal comes from the missing
            // property alone.
            EXPECT_THAT(log, Contains("ERROR: unable to retrieve TEMP_DIR property value"));
            EXPECT_THAT(tool.runs(), IsEmpty());
        }
    }
}

}  // namespace
