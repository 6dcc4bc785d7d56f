// The database server checks against the test ODBC driver playing SQL Server
// and Oracle: every statement the checks send is compared with what the
// driver recorded, byte for byte.
#include "db/db_checks.h"
#include "db/odbc.h"
#include "frame/frame.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Not;

namespace {

// The DSN name each ServerChecks test registers and connects through.
const char kDsn[] = "KdrChecks";
const char kPassword[] = "pw";

// The two rights statements differ only in the database named in the raiserror text. The first
// runs on the chosen database, the second after "use msdb;".
const char kSubscribeCheckDb[] =
    "declare @retcode int exec @retcode = sp_MSreplcheck_subscribe if @retcode<>0 raiserror('User does not have "
    "sysadmin or db_owner privileges on the database for Fleetward installation.',16,1);";
const char kSubscribeCheckMsdb[] =
    "declare @retcode int exec @retcode = sp_MSreplcheck_subscribe if @retcode<>0 raiserror('User does not have "
    "sysadmin or db_owner privileges on the msdb database.',16,1);";
// The driver compares text byte for byte, so these constants must match the checks' statements
// exactly, including the case of select and db_name.
const char kDbCollation[] = "SELECT databasepropertyex((SELECT db_name()),'Collation')";
const char kMasterCollation[] = "SELECT databasepropertyex('master','Collation')";
const char kRecovery[] = "select databasepropertyex((select db_name()),'Recovery')";

// Builds the Oracle query for a system privilege held either directly or through a granted role.
// The trailing space belongs to the text the checks send.
std::string SystemPrivilegeQuery(const std::string& user, const std::string& privilege) {
    return "SELECT 1 FROM DUAL WHERE EXISTS (SELECT 'Y' FROM USER_SYS_PRIVS WHERE USERNAME=UPPER('" + user +
           "') AND PRIVILEGE='" + privilege +
           "') OR EXISTS (SELECT 'Y' FROM USER_ROLE_PRIVS a, ROLE_SYS_PRIVS b WHERE a.GRANTED_ROLE = b.ROLE AND "
           "b.PRIVILEGE = '" + privilege + "') ";
}

// Builds the query for EXECUTE on DBMS_LOCK, granted to the user, to PUBLIC, or through a role.
// The two spaces after "a," are part of the expected text.
std::string DbmsLockQuery(const std::string& user) {
    return "SELECT 1 FROM DUAL WHERE EXISTS (SELECT 'Y' FROM ALL_TAB_PRIVS WHERE TABLE_NAME='DBMS_LOCK' AND "
           "(GRANTEE=UPPER('" + user +
           "') OR GRANTEE='PUBLIC' ) AND PRIVILEGE='EXECUTE') OR EXISTS (SELECT 'Y' FROM USER_ROLE_PRIVS a,  "
           "ROLE_TAB_PRIVS b WHERE a.GRANTED_ROLE = b.ROLE AND b.PRIVILEGE='EXECUTE' AND "
           "b.TABLE_NAME='DBMS_LOCK')";
}

// Builds the DBA role query; unlike the other two Oracle queries, it ends with ';'.
std::string DbaQuery(const std::string& user) {
    return "SELECT COUNT(1) FROM USER_ROLE_PRIVS WHERE GRANTED_ROLE='DBA' AND USERNAME=UPPER('" + user + "');";
}

// Error rows whose %s arguments show user, database, and privilege names in the texts the checks
// build.
PackageContent CheckPackage() {
    PackageContent content;
    content.errors[25011] = "E25011 database collation";
    content.errors[25021] = "E25021 %s on %s";
    content.errors[25022] = "E25022 %s on msdb";
    content.errors[25023] = "E25023 %s may not run %s";
    content.errors[25027] = "E25027 %s lacks %s";
    content.errors[25102] = "E25102 %s without schema";
    content.errors[25103] = "E25103 %s with schema";
    content.errors[25107] = "E25107 full recovery";
    content.errors[25110] = "E25110 missing: %s";
    content.errors[25129] = "E25129 master collation";
    content.errors[28054] = "E28054 rights not checked";
    return content;
}

// No statements are answered, so each test adds exactly the answers its checks need.
TestDriverScript SqlServer() {
    TestDriverScript script;
    script.dbms("Microsoft SQL Server", "10.50.1600").driverName("sqlncli11.dll").database("fleet").password(kPassword);
    return script;
}

// Oracle 11, a supported version, with the same password as the connection uses.
TestDriverScript Oracle() {
    TestDriverScript script;
    script.dbms("Oracle", "11.02.0010").driverName("SQORA32.DLL").database("ORCL").password(kPassword);
    return script;
}

// One package session (for the Error texts and the log), one connection
// through a test-driver DSN, and a log frame around the checks.
class ServerChecks : public testing::Test {
protected:
    // The session comes first, for the Error texts and the log. The frame opens before any check
    // runs, and the DSN is registered before ConnectToDsn uses it. Each call builds all four
    // afresh, which is why the looping tests call TearDown between cases.
    void Open(const TestDriverScript& script) {
        session_ = std::make_unique<PackageSession>(CheckPackage());
        ASSERT_TRUE(session_->ok()) << session_->openResult();
        frame_ = std::make_unique<CaFrame>("ServerChecks");
        dsn_ = std::make_unique<OdbcIniDsn>(kDsn, script);
        connection_ = ConnectToDsn(kDsn, "fwuser", kPassword);
        ASSERT_TRUE(connection_);
    }
    // Releases in reverse order of Open: the connection closes before its DSN goes, and the frame
    // ends before the session that holds its log.
    void TearDown() override {
        connection_.close(false);
        frame_.reset();
        dsn_.reset();
        session_.reset();
    }
    MSIHANDLE session() const { return session_->handle(); }
    SQLHDBC db() const { return connection_.get(); }
    std::vector<std::string> sent() const { return dsn_->sent(); }
    // Ends the frame before reading, so the checks' lines are read after the frame has closed. Any
    // later call reads the same session without a frame.
    std::vector<std::string> log() {
        frame_.reset();
        return session_->logMessages();
    }

    std::unique_ptr<PackageSession> session_;
    std::unique_ptr<CaFrame> frame_;
    std::unique_ptr<OdbcIniDsn> dsn_;
    DbConnection connection_;
};

// --- text helpers ------------------------------------------------------------

TEST(CheckText, NamesAreEscapedForLiteralsAndIdentifiers) {
    // Literal escaping doubles single quotes only, so the injection text stays inside its literal
    // and double quotes pass unchanged.
    EXPECT_EQ(SqlEscapeLiteral("O'Brien"), "O''Brien");
    EXPECT_EQ(SqlEscapeLiteral("x') OR 1=1 --"), "x'') OR 1=1 --");
    EXPECT_EQ(SqlEscapeLiteral("plain\"name"), "plain\"name");
    // Identifier escaping is the opposite case: it doubles double quotes and leaves single quotes
    // alone.
    EXPECT_EQ(SqlEscapeIdentifier("fle\"et"), "fle\"\"et");
    EXPECT_EQ(SqlEscapeIdentifier("it's"), "it's");
}

// --- vendor, version, schema ----------------------------------------------------

TEST(ServerType, SupportedVendorsAndVersions) {
    struct Case {
        const char* vendor;
        const char* version;
        bool supported;
    };
    // The vendor is matched without regard to case. SQL Server 8 is rejected and 9 accepted,
    // Oracle 10 is rejected and 11 accepted, and any other vendor is rejected whatever its
    // version.
    const Case cases[] = {
        {"Microsoft SQL Server", "08.00.2039", false}, {"Microsoft SQL Server", "09.00.1399", true},
        {"MICROSOFT SQL SERVER", "10.50.1600", true},  {"Oracle", "10.2.0.4", false},
        {"oracle", "11.1.0.6", true},                  {"PostgreSQL", "15.3", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.vendor) + " " + test.version);
        SqlProperties properties;
        properties.vendorType = test.vendor;
        properties.serverVersion = test.version;
        // The check is called without a session handle here; only the two fields set above feed
        // it.
        EXPECT_EQ(IsDbTypeSupported(nullptr, properties), test.supported);
    }
}

TEST_F(ServerChecks, ServerPropertiesComeFromTheDriverAndAreLogged) {
    TestDriverScript script = SqlServer();
    // The upper-case driver file name still maps to the "SQL Server Native Client 11.0" driver
    // type expected below.
    script.driverName("SQLNCLI11.DLL").driverVersion("11.00.2100").server("DBHOST\\FLEET");
    Open(script);
    SqlProperties properties;
    // dbUser comes from the argument, while every other field comes from the driver.
    EXPECT_TRUE(ReadSqlPropertiesFromDbServer(db(), properties, "fwuser"));
    EXPECT_EQ(properties.vendorType, "Microsoft SQL Server");
    EXPECT_EQ(properties.serverName, "DBHOST\\FLEET");
    EXPECT_EQ(properties.serverVersion, "10.50.1600");
    EXPECT_EQ(properties.driverType, "SQL Server Native Client 11.0");
    EXPECT_EQ(properties.driverVersion, "11.00.2100");
    EXPECT_EQ(properties.dbUser, "fwuser");
    EXPECT_EQ(properties.dbName, "fleet");
    EXPECT_THAT(log(), testing::IsSupersetOf({
                           "ReadSqlPropertiesFromDbServer() -- vendor type is [Microsoft SQL Server]",
                           "ReadSqlPropertiesFromDbServer() -- driver type is [SQL Server Native Client 11.0]",
                           "ReadSqlPropertiesFromDbServer() -- db user is [fwuser]",
                           "ReadSqlPropertiesFromDbServer() -- db name is [fleet]",
                       }));
}

TEST_F(ServerChecks, SchemaStateFollowsTheVersionTable) {
    struct Case {
        const char* label;
        const char* version;  // the table's one row; nullptr: no row
        const char* error;    // the query fails with this SQLSTATE; nullptr: it runs
        int state;
        long stored;
    };
    // Only 110 is current: both an older and a newer stored version require an upgrade. Only the
    // SQLSTATEs of a missing table count as empty, and any other failure leaves the content
    // unknown.
    const Case cases[] = {
        {"109", "109", nullptr, kSchemaUpgradeRequired, 109},
        {"110", "110", nullptr, kSchemaCurrent, 110},
        {"111", "111", nullptr, kSchemaUpgradeRequired, 111},
        {"empty table", nullptr, nullptr, kSchemaEmpty, 0},
        // A missing table, in the words of ODBC 3, ODBC 2 and PostgreSQL.
        {"no table", nullptr, "42S02", kSchemaEmpty, 0},
        {"no table (ODBC 2)", nullptr, "S0002", kSchemaEmpty, 0},
        {"no table (PostgreSQL)", nullptr, "42P01", kSchemaEmpty, 0},
        // Anything else says nothing about the database's content.
        {"permission denied", nullptr, "42000", kSchemaUnreadable, 0},
        {"connection lost", nullptr, "08S01", kSchemaUnreadable, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        TestDriverScript script = SqlServer();
        // An answer with no row is an empty table. A row or an error is added to the same
        // statement when the case has one.
        script.on("SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION");
        if (test.version) script.row({test.version});
        if (test.error) script.error(test.error, 229, "[KdrTest]the version query failed");
        Open(script);
        SqlProperties properties;
        EXPECT_EQ(CheckDbData(session(), db(), properties), test.state);
        EXPECT_EQ(properties.existingSchemaVersion, test.stored);
        // Exactly one statement is sent in every case, whatever it returned.
        EXPECT_THAT(sent(), ElementsAre("SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION"));
        if (test.version) {
            EXPECT_THAT(log(), Contains("CheckDbData() -- DB schema version is [" + std::string(test.version) + "]"));
        }
        if (test.state == kSchemaUnreadable) {
            // The logged line carries the case's SQLSTATE and the driver's message text.
            EXPECT_THAT(log(), Contains("ERROR: CheckDbData() -- the schema version could not be read: [65535] "
                                        "SqlState: <" + std::string(test.error) +
                                        ">, msg: <[KdrTest]the version query failed>"));
        }
        // Each case opened a fresh session, frame, DSN and connection, so they are released before
        // the next Open.
        TearDown();
    }
}

// The real PostgreSQL driver: a missing table is "42P01"; a table the user
// may not read, or one whose rows cannot be computed, is no empty database.
TEST(SchemaStateOnPostgres, OnlyAMissingOrEmptyTableMeansEmpty) {
    PostgresDsn dsn;
    ASSERT_TRUE(dsn.available()) << "the private PostgreSQL server is not running (tests/harness/postgres.sh)";
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    CaFrame frame("SchemaStateOnPostgres");
    DbConnection connection = ConnectToDsn("KdrPostgres", PostgresDsn::kUser, PostgresDsn::kPassword);
    ASSERT_TRUE(connection);
    // Runs a statement with no bound columns and returns the ODBC return code, which the setup
    // compares with SQL_SUCCESS.
    auto run = [&](const std::string& statement) {
        ColumnBindings none;
        std::vector<std::string> rows;
        return QueryDatabase(connection.get(), statement, none, rows, true);
    };
    // Removes what an earlier run left. The results are ignored, since at most one of the view and
    // the table exists.
    run("DROP VIEW IF EXISTS kdr_version");
    run("DROP TABLE IF EXISTS kdr_version");

    struct Case {
        const char* label;
        std::vector<std::string> setup;
        int state;
    };
    // The setups build on one another: each case runs on the state left by the case before it, so
    // the order matters. The broken view fails only when its row is computed, through the 1 / 0.
    const Case cases[] = {
        {"no table", {}, kSchemaEmpty},
        {"empty table", {"CREATE TABLE kdr_version (db_schema_version_id integer)"}, kSchemaEmpty},
        {"current", {"INSERT INTO kdr_version VALUES (110)"}, kSchemaCurrent},
        {"not readable", {"REVOKE ALL ON kdr_version FROM kdr"}, kSchemaUnreadable},
        {"broken view",
         {"DROP TABLE kdr_version", "CREATE VIEW kdr_version AS SELECT 1 / 0 AS db_schema_version_id"},
         kSchemaUnreadable},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        for (const std::string& statement : test.setup) ASSERT_EQ(run(statement), SQL_SUCCESS) << statement;
        SqlProperties properties;
        EXPECT_EQ(CheckDbData(session.handle(), connection.get(), properties), test.state);
    }
    // Removes the view left by the last case.
    run("DROP VIEW IF EXISTS kdr_version");
}

// --- SQL Server: system database, collation, recovery, edition ----------------

TEST_F(ServerChecks, SystemDatabasesAreErrorsWithoutTheSchemaAndWarningsWithIt) {
    struct Case {
        const char* dbName;
        bool schema;
        bool system;
        bool acceptable;
        const char* message;
    };
    // System database names are recognized in upper and lower case. Such a database is acceptable
    // only when the version table exists, which gives a warning text; without it the text is an
    // error.
    for (const Case& test : {Case{"fleet", false, false, true, ""},
                             Case{"MSDB", false, true, false, "E25102 MSDB without schema"},
                             Case{"MSDB", true, true, true, "E25103 MSDB with schema"},
                             Case{"tempdb", false, true, false, "E25102 tempdb without schema"}}) {
        SCOPED_TRACE(std::string(test.dbName) + (test.schema ? " with schema" : ""));
        TestDriverScript script = SqlServer();
        script.on("SELECT DB_NAME()").row({test.dbName});
        if (test.schema) script.on("SELECT NAME FROM SYSOBJECTS WHERE NAME='KDR_VERSION'").row({"KDR_VERSION"});
        Open(script);
        std::string message;
        bool acceptable = false;
        // The return value says whether the database is a system one; acceptable and message are
        // outputs.
        EXPECT_EQ(CheckSystemDb(session(), db(), message, acceptable), test.system);
        EXPECT_EQ(acceptable, test.acceptable);
        EXPECT_EQ(message, test.message);
        std::vector<std::string> expected{"SELECT DB_NAME()"};
        // The SYSOBJECTS lookup is sent only for a system database.
        if (test.system) expected.push_back("SELECT NAME FROM SYSOBJECTS WHERE NAME='KDR_VERSION'");
        EXPECT_EQ(sent(), expected);
        TearDown();
    }
}

TEST_F(ServerChecks, CollationIsCaseInsensitiveOnlyWithCiAfterTheFirstCharacter) {
    struct Case {
        const char* collation;  // nullptr: no row
        bool sensitive;
    };
    // "_CI_AS" shows that a name opening with the marker counts as case-sensitive. No row at all
    // counts as insensitive.
    for (const Case& test : {Case{"SQL_Latin1_General_CP1_CI_AS", false}, Case{"Latin1_General_CS_AS", true},
                             Case{"Latin1_General_BIN", true}, Case{"_CI_AS", true}, Case{nullptr, false}}) {
        SCOPED_TRACE(test.collation ? test.collation : "(no row)");
        TestDriverScript script = SqlServer();
        if (test.collation) script.on(kMasterCollation).row({test.collation});
        Open(script);
        // The query is passed in, so one function serves both the master and the database
        // collation.
        EXPECT_EQ(IsDbCollationCaseSensitive(db(), kMasterCollation), test.sensitive);
        EXPECT_THAT(sent(), ElementsAre(kMasterCollation));
        TearDown();
    }
}

TEST_F(ServerChecks, RecoveryModelAndEdition) {
    TestDriverScript script = SqlServer();
    // The lower-case "full" still counts as the FULL model, and "Express" in the edition text
    // marks Express.
    script.on(kRecovery).row({"full"});
    script.on("SELECT serverproperty('Edition')").row({"Express Edition (64-bit)"});
    Open(script);
    EXPECT_TRUE(IsRecoveryModelFull(db()));
    EXPECT_TRUE(IsSQLServerExpressEdition(db()));
    EXPECT_THAT(sent(), ElementsAre(kRecovery, "SELECT serverproperty('Edition')"));
    TearDown();

    script = SqlServer();
    script.on(kRecovery).row({"SIMPLE"});
    script.on("SELECT serverproperty('Edition')").row({"Enterprise Edition (64-bit)"});
    Open(script);
    EXPECT_FALSE(IsRecoveryModelFull(db()));
    EXPECT_FALSE(IsSQLServerExpressEdition(db()));
    TearDown();

    // Unanswered queries make both checks false rather than failing the test.
    Open(SqlServer());  // neither query answers
    EXPECT_FALSE(IsRecoveryModelFull(db()));
    EXPECT_FALSE(IsSQLServerExpressEdition(db()));
}

// --- SQL Server: user rights ---------------------------------------------------

TEST_F(ServerChecks, SqlServerRightsAreCheckedOnTheDatabaseAndOnMsdb) {
    const std::string missingDb = "E25021 fwuser on fleet\n";
    const std::string missingMsdb = "E25022 fwuser on msdb\n";
    // dbInfo42000 answers with success plus a 42000 diagnostic, which still counts as missing
    // rights. switchesBack says whether the msdb check and the return to the database are sent.
    struct Case {
        const char* name;
        bool dbFails;
        bool dbInfo42000;  // success with information carrying 42000
        bool useMsdbFails;
        bool msdbFails;
        bool result;
        std::string message;
        bool switchesBack;
    };
    // When "use msdb;" fails, E28054 alone replaces the list of missing rights, and neither the
    // msdb check nor the return is sent. Each missing right adds its own line under E25110.
    const Case cases[] = {
        {"all rights", false, false, false, false, true, "", true},
        {"no rights on the database (25021)", true, false, false, false, false, "E25110 missing: " + missingDb, true},
        {"success with 42000 info", false, true, false, false, false, "E25110 missing: " + missingDb, true},
        {"no rights on msdb (25022)", false, false, false, true, false, "E25110 missing: " + missingMsdb, true},
        {"both", true, false, false, true, false, "E25110 missing: " + missingDb + missingMsdb, true},
        {"msdb not reachable (28054)", false, false, true, false, false, "E28054 rights not checked", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestDriverScript script = SqlServer();
        // The lower-case query supplies the name used to switch back after msdb.
        script.on("select DB_NAME();").row({"fleet"});
        script.on(kSubscribeCheckDb);
        if (test.dbFails) script.error("42000", 50000, "User does not have sysadmin or db_owner privileges");
        if (test.dbInfo42000) script.info("42000", 50000, "User does not have sysadmin or db_owner privileges");
        script.on("use msdb;");
        if (test.useMsdbFails) script.error("08004", 916, "not able to access the database msdb");
        script.on(kSubscribeCheckMsdb);
        if (test.msdbFails) script.error("42000", 50000, "User does not have sysadmin or db_owner privileges");
        script.on("use \"fleet\";");
        Open(script);
        SqlProperties properties;
        properties.dbUser = "fwuser";
        std::string message;
        EXPECT_EQ(CheckDbUserPermissionsForMsSql(session(), db(), properties, message), test.result);
        EXPECT_EQ(message, test.message);
        // The expected order is: read the name, check the database, switch to msdb, check msdb,
        // then switch back.
        std::vector<std::string> expected{"select DB_NAME();", kSubscribeCheckDb, "use msdb;"};
        if (test.switchesBack) {
            expected.push_back(kSubscribeCheckMsdb);
            expected.push_back("use \"fleet\";");
        }
        EXPECT_EQ(sent(), expected);
        TearDown();
    }
}

TEST_F(ServerChecks, DatabaseNameIsAQuotedIdentifierWhenSwitchingBack) {
    TestDriverScript script = SqlServer();
    script.on("select DB_NAME();").row({"fle\"et; drop table x; --"});
    script.on("*");  // everything else succeeds
    Open(script);
    SqlProperties properties;
    properties.dbUser = "fwuser";
    std::string message;
    EXPECT_TRUE(CheckDbUserPermissionsForMsSql(session(), db(), properties, message));
    // The name is sent as one quoted identifier with its embedded quote doubled, so the rest of
    // the text cannot end the statement.
    EXPECT_EQ(sent().back(), "use \"fle\"\"et; drop table x; --\";");
}

TEST_F(ServerChecks, SqlServerRightsWithoutADatabaseNameFail) {
    TestDriverScript script = SqlServer();
    // A NULL name leaves the rights unchecked: E28054 is returned and the name is logged as empty.
    script.on("select DB_NAME();").row({TestDriverScript::kNull});
    script.on("*");
    Open(script);
    SqlProperties properties;
    std::string message;
    EXPECT_FALSE(CheckDbUserPermissionsForMsSql(session(), db(), properties, message));
    EXPECT_EQ(message, "E28054 rights not checked");
    EXPECT_THAT(log(), Contains("Checking for user permissions on '' database"));
}

TEST_F(ServerChecks, SqlServerValidationCollectsErrorsAndWarnings) {
    // Master collation case-sensitive, database collation fine, FULL recovery,
    // current schema: one error, one warning, no rights checked.
    TestDriverScript script = SqlServer();
    script.on("SELECT DB_NAME()").row({"fleet"});
    script.on(kMasterCollation).row({"Latin1_General_CS_AS"});
    script.on(kDbCollation).row({"Latin1_General_CI_AS"});
    script.on(kRecovery).row({"FULL"});
    Open(script);
    SqlProperties properties;
    properties.vendorType = "Microsoft SQL Server";
    // With the stored version current, the rights check is skipped. The SQL Server path decides
    // from existingSchemaVersion, while the Oracle tests set schemaState.
    properties.existingSchemaVersion = 110;
    std::vector<std::string> errors, warnings;
    EXPECT_FALSE(ValidateMsSqlDatabase(session(), db(), properties, errors, warnings));
    EXPECT_THAT(errors, ElementsAre("E25129 master collation\n\n"));
    EXPECT_THAT(warnings, ElementsAre("E25107 full recovery\n\n"));
    // The validation order is: system database, master collation, database collation, recovery
    // model. Error and warning texts end in "\n\n".
    EXPECT_THAT(sent(), ElementsAre("SELECT DB_NAME()", kMasterCollation, kDbCollation, kRecovery));
    EXPECT_THAT(log(), Contains("skipping permission validation since db schema is current"));
}

TEST_F(ServerChecks, SqlServerValidationStopsAtAnUnacceptableSystemDatabase) {
    TestDriverScript script = SqlServer();
    // master has no version table, so validation stops after the SYSOBJECTS lookup. This error
    // text carries no trailing "\n\n".
    script.on("SELECT DB_NAME()").row({"master"});
    Open(script);
    SqlProperties properties;
    properties.vendorType = "Microsoft SQL Server";
    std::vector<std::string> errors, warnings;
    EXPECT_FALSE(ValidateMsSqlDatabase(session(), db(), properties, errors, warnings));
    EXPECT_THAT(errors, ElementsAre("E25102 master without schema"));
    EXPECT_THAT(warnings, IsEmpty());
    EXPECT_THAT(sent(), ElementsAre("SELECT DB_NAME()", "SELECT NAME FROM SYSOBJECTS WHERE NAME='KDR_VERSION'"));
}

TEST_F(ServerChecks, SqlServerValidationWarnsOfASystemDatabaseWithTheSchemaAndChecksRights) {
    TestDriverScript script = SqlServer();
    script.on("SELECT DB_NAME()").row({"msdb"});
    script.on("SELECT NAME FROM SYSOBJECTS WHERE NAME='KDR_VERSION'").row({"KDR_VERSION"});
    script.on(kMasterCollation).row({"Latin1_General_CI_AS"});
    script.on(kDbCollation).row({"Latin1_General_CI_AS"});
    script.on(kRecovery).row({"SIMPLE"});
    // The rights check runs with msdb as the database, and "*" answers its statements.
    script.on("select DB_NAME();").row({"msdb"});
    script.on("*");
    Open(script);
    SqlProperties properties;
    properties.vendorType = "Microsoft SQL Server";
    properties.dbUser = "fwuser";
    std::vector<std::string> errors, warnings;
    EXPECT_TRUE(ValidateMsSqlDatabase(session(), db(), properties, errors, warnings));
    EXPECT_THAT(errors, IsEmpty());
    EXPECT_THAT(warnings, ElementsAre("E25103 msdb with schema\n\n"));
    EXPECT_THAT(sent(), Contains(kSubscribeCheckMsdb));
}

TEST_F(ServerChecks, SqlServerValidationLeavesOtherVendorsAlone) {
    Open(Oracle());
    SqlProperties properties;
    properties.vendorType = "Oracle";
    std::vector<std::string> errors, warnings;
    // vendorType alone decides. Each validator returns true for the other vendor without sending a
    // statement, though the connection is to the test Oracle.
    EXPECT_TRUE(ValidateMsSqlDatabase(session(), db(), properties, errors, warnings));
    properties.vendorType = "Microsoft SQL Server";
    EXPECT_TRUE(ValidateOracleDatabase(session(), db(), properties, errors));
    EXPECT_THAT(sent(), IsEmpty());
}

// --- Oracle: privileges -----------------------------------------------------------

const char* const kBasePrivileges[] = {"CREATE VIEW", "CREATE PROCEDURE", "CREATE SEQUENCE", "CREATE TABLE",
                                       "CREATE TYPE"};

// The expected query order: DBA role, DBMS_LOCK, the five base privileges in list order, then the
// two CREATE ANY ones when createAny is set.
std::vector<std::string> PrivilegeQueries(const std::string& user, bool createAny) {
    std::vector<std::string> queries{DbaQuery(user), DbmsLockQuery(user)};
    for (const char* privilege : kBasePrivileges) queries.push_back(SystemPrivilegeQuery(user, privilege));
    if (createAny) {
        queries.push_back(SystemPrivilegeQuery(user, "CREATE ANY SEQUENCE"));
        queries.push_back(SystemPrivilegeQuery(user, "CREATE ANY TABLE"));
    }
    return queries;
}

TEST_F(ServerChecks, OracleDbaPassesWithoutPrivilegeQueries) {
    TestDriverScript script = Oracle();
    // A DBA row of "1" ends the check, so none of the privilege queries is sent.
    script.on(DbaQuery("fwuser")).row({"1"});
    Open(script);
    SqlProperties properties;
    properties.vendorType = "Oracle";
    properties.dbUser = "fwuser";
    properties.schemaState = kSchemaUpgradeRequired;
    properties.existingSchemaVersion = 100;
    std::vector<std::string> errors;
    EXPECT_TRUE(ValidateOracleDatabase(session(), db(), properties, errors));
    EXPECT_THAT(errors, IsEmpty());
    EXPECT_THAT(sent(), ElementsAre(DbaQuery("fwuser")));
    EXPECT_THAT(log(), Contains("db user <fwuser> has DBA"));
}

TEST_F(ServerChecks, OracleCreateAnyChecksOnlyOnAnUpgradeFromANewerSchema) {
    struct Case {
        const char* name;
        int state;
        long version;
        bool createAny;
    };
    // The CREATE ANY queries are sent only for an upgrade from 100 here, with 109 in a later test.
    // A fresh install and upgrades from 2 or 3 skip them.
    for (const Case& test : {Case{"fresh install", kSchemaEmpty, 0, false},
                             Case{"upgrade from 100", kSchemaUpgradeRequired, 100, true},
                             Case{"upgrade from 3", kSchemaUpgradeRequired, 3, false},
                             Case{"upgrade from 2", kSchemaUpgradeRequired, 2, false}}) {
        SCOPED_TRACE(test.name);
        TestDriverScript script = Oracle();
        // "0" means the user is not a DBA. Every other query answers "1", so each privilege is
        // held.
        script.on(DbaQuery("fwuser")).row({"0"});
        for (const std::string& query : PrivilegeQueries("fwuser", true)) {
            // The DBA query is skipped so that its "0" answer is not replaced by "1".
            if (query != DbaQuery("fwuser")) script.on(query).row({"1"});
        }
        Open(script);
        SqlProperties properties;
        properties.vendorType = "Oracle";
        properties.dbUser = "fwuser";
        properties.schemaState = test.state;
        properties.existingSchemaVersion = test.version;
        std::string message;
        EXPECT_TRUE(CheckDbUserPermissionsForOracle(session(), db(), properties, message));
        EXPECT_EQ(message, "");
        EXPECT_EQ(sent(), PrivilegeQueries("fwuser", test.createAny));
        const auto lines = log();
        if (!test.createAny) {
            EXPECT_THAT(lines, Contains("skipping upgrade privilege checks..."));
        }
        const bool oldSchema = test.version == 2 || test.version == 3;
        // The line about the old database is logged exactly once for versions 2 and 3, and never
        // otherwise.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "This is an upgrade from OFW 1.0 database and hence does not require 'create any "
                             "sequence' and 'create any table' privileges"),
                  oldSchema ? 1 : 0);
        TearDown();
    }
}

TEST_F(ServerChecks, OracleMissingPrivilegesAreAllReportedInOneMessage) {
    // DBMS_LOCK not granted, CREATE VIEW answered with 0 (held only when 1),
    // CREATE ANY TABLE missing on an upgrade; everything else held.
    TestDriverScript script = Oracle();
    script.on(DbaQuery("fwuser")).row({"0"});
    script.on(SystemPrivilegeQuery("fwuser", "CREATE VIEW")).row({"0"});
    for (const char* privilege : {"CREATE PROCEDURE", "CREATE SEQUENCE", "CREATE TABLE", "CREATE TYPE",
                                  "CREATE ANY SEQUENCE"})
        script.on(SystemPrivilegeQuery("fwuser", privilege)).row({"1"});
    Open(script);
    SqlProperties properties;
    properties.vendorType = "Oracle";
    properties.dbUser = "fwuser";
    properties.schemaState = kSchemaUpgradeRequired;
    properties.existingSchemaVersion = 109;
    std::vector<std::string> errors;
    EXPECT_FALSE(ValidateOracleDatabase(session(), db(), properties, errors));
    // All missing rights are gathered in one E25110 text, one line each in query order, with
    // DBMS_LOCK reported through E25023.
    EXPECT_THAT(errors, ElementsAre("E25110 missing: E25023 fwuser may not run DBMS_LOCK\n"
                                    "E25027 fwuser lacks CREATE VIEW\n"
                                    "E25027 fwuser lacks CREATE ANY TABLE\n"));
    // Every query is still sent after the first missing privilege, so the check does not stop
    // early.
    EXPECT_EQ(sent(), PrivilegeQueries("fwuser", true));
    EXPECT_THAT(log(), Contains("db user <fwuser> does not have 'DBMS_LOCK' privilege"));
}

TEST_F(ServerChecks, OracleUserNamesCannotEndTheirLiteral) {
    // A user name that would close its literal and add a condition if it were pasted in unescaped.
    const std::string user = "fw') OR ('1'='1";
    const std::string escaped = "fw'') OR (''1''=''1";
    TestDriverScript script = Oracle();
    // Every query answers "0", so no privilege is held and no DBA role is found.
    script.on("*").row({"0"});
    Open(script);
    SqlProperties properties;
    properties.vendorType = "Oracle";
    properties.dbUser = user;
    // An empty schema needs no CREATE ANY check, so the expected list has seven queries.
    properties.schemaState = kSchemaEmpty;
    std::string message;
    EXPECT_FALSE(CheckDbUserPermissionsForOracle(session(), db(), properties, message));
    // Each query carries the name with its single quotes doubled.
    EXPECT_EQ(sent(), PrivilegeQueries(escaped, false));
    // The user-facing text names the user as typed.
    EXPECT_THAT(message, testing::HasSubstr("E25027 " + user + " lacks CREATE VIEW\n"));
}

TEST_F(ServerChecks, OracleValidationSkipsACurrentSchema) {
    Open(Oracle());
    SqlProperties properties;
    properties.vendorType = "Oracle";
    properties.dbUser = "fwuser";
    // A current schema skips Oracle's permission checks entirely, so no statement is sent.
    properties.schemaState = kSchemaCurrent;
    properties.existingSchemaVersion = 110;
    std::vector<std::string> errors;
    EXPECT_TRUE(ValidateOracleDatabase(session(), db(), properties, errors));
    EXPECT_THAT(sent(), IsEmpty());
    EXPECT_THAT(log(), Contains("skipping permission validation since db schema is current"));
}

}  // namespace
