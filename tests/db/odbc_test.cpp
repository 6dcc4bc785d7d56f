// The ODBC session layer against the scripted test driver (playing SQL
// Server), and against real SQLite3 and PostgreSQL drivers through unixODBC.
#include "db/odbc.h"

#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/odbc_env.h"
#include "harness/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kdrtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using Rows = std::vector<std::string>;

// Builds a driver script that reports Microsoft SQL Server 10.50.1600 through SQLNCLI11.DLL, names
// a server and a database, and accepts the password "secret". The wrong-password test depends on
// connecting with a different password to get a refused login.
TestDriverScript SqlServer() {
    TestDriverScript script;
    script.dbms("Microsoft SQL Server", "10.50.1600")
        .driverName("SQLNCLI11.DLL")
        .driverVersion("11.00.2100")
        .server("DBHOST\\FLEET")
        .database("fleetdb")
        .password("secret");
    return script;
}

// A test with its own install log, open for the whole test.
class OdbcSession : public ::testing::Test {
protected:
    // Returns a fresh copy of the sandbox's messages on each call. Comparing the size before and
    // after a call isolates the lines that one statement added.
    std::vector<std::string> log() const { return sandbox_.messages(); }

    LogSandbox sandbox_;
    CaFrame frame_{nullptr};
};

}  // namespace

// The script puts a NULL in each column in turn. Each row comes back as its columns joined by ';',
// with NULL as empty text: {kNull, "7"} becomes ";7" and {"b", kNull} becomes "b;".
TEST_F(OdbcSession, RowsJoinColumnsAndRenderNullAsEmptyText) {
    TestDriverScript script = SqlServer();
    script.on("SELECT name, id FROM t").row({"a", "5"}).row({TestDriverScript::kNull, "7"}).row({"b", TestDriverScript::kNull});
    OdbcIniDsn dsn("KdrSql", script);

    // The returned DbConnection tests false when the connect fails. The assertion then prints the
    // whole log to show why.
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection) << ::testing::PrintToString(log());
    // One C type per selected column, in column order: text for name, a long for id.
    ColumnBindings columns{SQL_C_CHAR, SQL_C_LONG};
    Rows rows;
    // The last argument is false for a query that returns rows. Success ends with SQL_NO_DATA, the
    // code a fetch gives once it runs past the last row, not with SQL_SUCCESS.
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT name, id FROM t", columns, rows, false), SQL_NO_DATA);
    // A NULL never shows what the previous row left in the buffer.
    EXPECT_THAT(rows, ElementsAre("a;5", ";7", "b;"));
    // Each successful fetch logs SqlFetch result [0], which is SQL_SUCCESS.
    EXPECT_THAT(log(), Contains("DbFetchResults(), SqlFetch result: [0]"));
    // QueryDatabase frees the column buffers before it returns. That is why the same
    // ColumnBindings can be bound again by the second query below.
    EXPECT_TRUE(columns.buffers.empty());  // released after the query

    // The same bindings can be bound again.
    rows.clear();
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT name, id FROM t", columns, rows, false), SQL_NO_DATA);
    EXPECT_EQ(rows.size(), 3u);
    // DisconnectFromDb returns true and leaves the connection testing false. dsn.connects()
    // records the user of every login, so exactly one login as "sa" happened.
    EXPECT_TRUE(DisconnectFromDb(connection));
    EXPECT_FALSE(connection);
    EXPECT_THAT(dsn.connects(), ElementsAre("sa"));
}

// QueryCount reads the last row's first column into count. It returns true only for a nonzero
// count and fails when there is no row at all.
TEST_F(OdbcSession, QueryCountTakesTheLastRowAndNeedsARow) {
    TestDriverScript script = SqlServer();
    script.on("SELECT COUNT(1) FROM none").row({"0"});
    script.on("SELECT COUNT(1) FROM some").row({"2"}).row({"3"});
    script.on("SELECT 1 FROM DUAL WHERE 1=0");  // no rows
    OdbcIniDsn dsn("KdrSql", script);
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection);

    // -7 is a sentinel that shows whether QueryCount wrote count.
    int count = -7;
    // A count of 0 still writes 0 into count, but the call returns false.
    EXPECT_FALSE(QueryCount(connection.get(), "SELECT COUNT(1) FROM none", count));
    EXPECT_EQ(count, 0);
    EXPECT_THAT(log(), Contains("query returned 0 record(s)"));

    // The query yields the rows 2 and then 3; the last row wins, so count is 3 and the log reports
    // 3 records.
    EXPECT_TRUE(QueryCount(connection.get(), "SELECT COUNT(1) FROM some", count));
    EXPECT_EQ(count, 3);
    EXPECT_THAT(log(), Contains("query returned 3 record(s)"));

    count = -7;
    ColumnBindings columns{SQL_C_LONG};
    Rows rows;
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT 1 FROM DUAL WHERE 1=0", columns, rows, false), SQL_NO_DATA);
    EXPECT_THAT(rows, IsEmpty());
    // With no row, count keeps the sentinel -7. The error logs [100], the SQL_NO_DATA that
    // QueryDatabase returned.
    EXPECT_FALSE(QueryCount(connection.get(), "SELECT 1 FROM DUAL WHERE 1=0", count));
    EXPECT_EQ(count, -7);
    EXPECT_THAT(log(), Contains("ERROR: QueryDatabase() returned: [100]"));
}

TEST_F(OdbcSession, EmptyBindingsFailBeforeExecuting) {
    TestDriverScript script = SqlServer();
    // The "*" entry answers any statement. So an empty dsn.sent() proves the query never reached
    // the driver, rather than the driver ignoring it.
    script.on("*").row({"x"});
    OdbcIniDsn dsn("KdrSql", script);
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection);
    ColumnBindings none;
    Rows rows;
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT x FROM t", none, rows, false), 65535);
    EXPECT_THAT(log(), Contains("ERROR: Failed to bind columns: 65535"));
    EXPECT_THAT(rows, IsEmpty());
    EXPECT_THAT(dsn.sent(), IsEmpty());
}

// A scripted execution error: QueryDatabase returns 65535 and logs the execute failure as -1, then
// the driver's own text after "ODBC Error: ".
TEST_F(OdbcSession, FailedQueryLogsTheDriversMessage) {
    TestDriverScript script = SqlServer();
    script.on("SELECT x FROM gone").error("42S02", 208, "Invalid object name 'gone'.");
    OdbcIniDsn dsn("KdrSql", script);
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection);
    ColumnBindings columns{SQL_C_CHAR};
    Rows rows;
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT x FROM gone", columns, rows, false), 65535);
    EXPECT_THAT(log(), Contains("Failed to execute query: -1"));
    EXPECT_THAT(log(), Contains(HasSubstr("ODBC Error: ")));
    EXPECT_THAT(log(), Contains(HasSubstr("Invalid object name 'gone'.")));
}

// Statements without a result set: the collector logs every diagnostic
// record, and a 42000 record makes it log the first one again as an error,
// even after success with information. The caller gets the execution's code.
TEST_F(OdbcSession, NoResultSetStatementsAndTheirDiagnostics) {
    // Each scripted statement has no result set and is run with the last argument set to true, so
    // no column bindings are needed.
    TestDriverScript script = SqlServer();
    script.on("use msdb;");
    script.on("exec granted").info("01000", 50000, "Changed database context to 'msdb'.");
    script.on("exec refused")
        .info("01000", 50000, "first note")
        .info("42000", 15247, "User does not have permission to perform this action.");
    script.on("exec broken").error("42000", 102, "Incorrect syntax near 'x'.");
    OdbcIniDsn dsn("KdrSql", script);
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection);
    ColumnBindings none;
    Rows rows;

    struct Case {
        const char* sql;
        int code;
        std::vector<std::string> records;  // the SqlState lines expected
        bool odbcError;
    };
    // Worked case: "exec refused" returns 1 (success with information) and logs both records.
    // Because the second record is 42000, the first record's message, "first note", is logged
    // again as an ODBC Error. "use msdb;" has no records and returns 0.
    const Case cases[] = {
        {"use msdb;", 0, {}, false},
        {"exec granted", 1, {"SqlState: <01000>, NativeError: <50000>, msg: <Changed database context to 'msdb'.>, msgLen: <35>"}, false},
        {"exec refused", 1,
         {"SqlState: <01000>, NativeError: <50000>, msg: <first note>, msgLen: <10>",
          "SqlState: <42000>, NativeError: <15247>, msg: <User does not have permission to perform this action.>, msgLen: <53>"},
         true},
        {"exec broken", 65535, {"SqlState: <42000>, NativeError: <102>, msg: <Incorrect syntax near 'x'.>, msgLen: <26>"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Only the lines added after this count belong to the current statement.
        const size_t before = log().size();
        EXPECT_EQ(QueryDatabase(connection.get(), c.sql, none, rows, true), c.code);
        const std::vector<std::string> all = log();
        const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
        // The first expected line is the raw SQLRETURN, where the returned 65535 appears as -1.
        // Next come the records in driver order, each with msgLen giving the message's length in
        // characters: "first note" gives 10.
        std::vector<std::string> expected{"SQLRETURN value is: " + std::to_string(c.code == 65535 ? -1 : c.code)};
        expected.insert(expected.end(), c.records.begin(), c.records.end());
        if (c.odbcError) {
            const std::string first = c.records.front();
            // Cuts out the text between "msg: <" and ">, msgLen". For the refused case this yields
            // "ODBC Error: first note".
            const size_t start = first.find("msg: <") + 6;
            expected.push_back("ODBC Error: " + first.substr(start, first.find(">, msgLen") - start));
        }
        EXPECT_EQ(lines, expected);
    }
    EXPECT_THAT(rows, IsEmpty());
    // All four statements were sent in order, including the ones that failed.
    EXPECT_EQ(dsn.sent(), (std::vector<std::string>{"use msdb;", "exec granted", "exec refused", "exec broken"}));
}

// The driver refuses the login: no connection, a -1 connect error, and the driver's message with
// the driver manager's [unixODBC] prefix.
TEST_F(OdbcSession, WrongPasswordGivesNoConnectionAndTheDriversMessage) {
    OdbcIniDsn dsn("KdrSql", SqlServer());
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "wrong");
    EXPECT_FALSE(connection);
    EXPECT_THAT(log(), Contains("ERROR: Failed to connect to DSN: -1"));
    EXPECT_THAT(log(), Contains("ODBC Error: [unixODBC]Login failed for user 'sa'."));

    // An unknown DSN fails in the driver manager.
    EXPECT_FALSE(ConnectToDsn("KdrNoSuchDsn", "sa", "secret"));
    // An unknown DSN never reaches the test driver; the driver manager itself reports the missing
    // name.
    EXPECT_THAT(log(), Contains(HasSubstr("Data source name not found")));
    // Nothing to disconnect.
    EXPECT_TRUE(DisconnectFromDb(connection));
}

// Each information query returns the driver's answer as text.
TEST_F(OdbcSession, InformationQueriesAndTheDriverFamily) {
    TestDriverScript script = SqlServer();
    OdbcIniDsn dsn("KdrSql", script);
    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection);
    EXPECT_EQ(GetDbmsName(connection.get()), "Microsoft SQL Server");
    EXPECT_EQ(GetDbmsVersion(connection.get()), "10.50.1600");
    EXPECT_EQ(GetDriverVersion(connection.get()), "11.00.2100");
    EXPECT_EQ(GetDbInfo(connection.get(), SQL_SERVER_NAME), "DBHOST\\FLEET");
    EXPECT_EQ(GetDbInfo(connection.get(), SQL_DATABASE_NAME), "fleetdb");
    // "SQLNCLI11.DLL" as the driver reports it, "sqlncli11.dll" in the table.
    EXPECT_EQ(GetDriverType(connection.get()), "SQL Server Native Client 11.0");
    // An item the driver does not answer.
    EXPECT_EQ(GetDbInfo(connection.get(), SQL_KEYWORDS), "");
    // An unanswered item gives empty text and logs SQLGetInfo's -1.
    EXPECT_THAT(log(), Contains("SQLGetInfo() failed with error [-1]"));
    DisconnectFromDb(connection);

    struct Case {
        const char* reported;
        const char* family;
    };
    // Driver file names are matched regardless of case ("SqlNcli10.dll", "MSODBCSQL11.DLL"). A
    // name missing from the table, or an empty name, gives an empty family.
    const Case cases[] = {
        {"sqlsrv32.dll", "SQL Server"},
        {"sqlncli.dll", "SQL Native Client"},
        {"SqlNcli10.dll", "SQL Server Native Client 10.0"},
        {"MSODBCSQL11.DLL", "ODBC Driver 11 for SQL Server"},
        {"msorcl32.dll", "Microsoft ODBC for Oracle"},
        {"SQORA32.DLL", "Oracle"},
        {"psqlodbca.so", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        TestDriverScript other;
        other.dbms("X", "1").driverName(c.reported);
        // Swaps the script behind the same DSN, so each new connection reports another driver
        // name.
        dsn.setScript(other);
        DbConnection again = ConnectToDsn("KdrSql", "u", "");
        ASSERT_TRUE(again);
        EXPECT_EQ(GetDriverType(again.get()), c.family);
    }
}

// Values longer than the 63 characters an information query keeps are cut.
TEST_F(OdbcSession, InformationValuesAreCutAt63Characters) {
    TestDriverScript script;
    const std::string longName(80, 'n');
    script.dbms(longName, "1").server(longName);
    OdbcIniDsn dsn("KdrSql", script);
    DbConnection connection = ConnectToDsn("KdrSql", "u", "");
    ASSERT_TRUE(connection);
    // An 80-character name comes back as its first 63 characters, both for the DBMS name and for a
    // general information item.
    EXPECT_EQ(GetDbmsName(connection.get()), std::string(63, 'n'));
    EXPECT_EQ(GetDbInfo(connection.get(), SQL_SERVER_NAME), std::string(63, 'n'));
}

TEST_F(OdbcSession, RealSqliteDriver) {
    // The database file lives in a fresh test folder. The driver gets it as a Unix path through
    // the DSN's Database key.
    const std::string file = FreshTestDir() + "\\fleet.sqlite";
    OdbcIniDsn dsn("KdrSqlite", kSqliteDriver, {{"Database", ToUnixPath(file)}});
    DbConnection connection = ConnectToDsn("KdrSqlite", "", "");
    ASSERT_TRUE(connection) << ::testing::PrintToString(log());
    EXPECT_EQ(GetDbmsName(connection.get()), "SQLite");
    ColumnBindings none;
    Rows rows;
    // Statements without a result set end with SQL_SUCCESS on a real driver.
    ASSERT_EQ(QueryDatabase(connection.get(), "CREATE TABLE t (name TEXT, id INTEGER)", none, rows, true), SQL_SUCCESS);
    ASSERT_EQ(QueryDatabase(connection.get(), "INSERT INTO t VALUES ('a', 5), (NULL, 7), ('b', NULL)", none, rows, true),
              SQL_SUCCESS);
    ColumnBindings columns{SQL_C_CHAR, SQL_C_LONG};
    // ORDER BY rowid keeps insertion order, so the rows match the scripted test's expected list.
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT name, id FROM t ORDER BY rowid", columns, rows, false), SQL_NO_DATA);
    EXPECT_THAT(rows, ElementsAre("a;5", ";7", "b;"));
    int count = 0;
    EXPECT_TRUE(QueryCount(connection.get(), "SELECT COUNT(1) FROM t", count));
    EXPECT_EQ(count, 3);
    rows.clear();
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT name FROM t WHERE id > 100", columns, rows, false), SQL_NO_DATA);
    EXPECT_THAT(rows, IsEmpty());
    // A syntax error from the real driver only needs to be some non-success code that logs an ODBC
    // Error line.
    EXPECT_NE(QueryDatabase(connection.get(), "SELEKT nonsense", none, rows, true), SQL_SUCCESS);
    EXPECT_THAT(log(), Contains(HasSubstr("ODBC Error: ")));
    EXPECT_TRUE(DisconnectFromDb(connection));
}

TEST_F(OdbcSession, RealPostgresServer) {
    PostgresDsn dsn;
    // This test fails, rather than skipping, when the PostgreSQL server is not running.
    ASSERT_TRUE(dsn.available()) << "the private PostgreSQL server is not running (tests/harness/postgres.sh)";
    DbConnection connection = ConnectToDsn("KdrPostgres", PostgresDsn::kUser, PostgresDsn::kPassword);
    ASSERT_TRUE(connection) << ::testing::PrintToString(log());
    EXPECT_EQ(GetDbmsName(connection.get()), "PostgreSQL");
    EXPECT_EQ(GetDbInfo(connection.get(), SQL_DATABASE_NAME), PostgresDsn::kDatabase);
    ColumnBindings columns{SQL_C_CHAR, SQL_C_LONG};
    Rows rows;
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT current_user, 5", columns, rows, false), SQL_NO_DATA);
    EXPECT_THAT(rows, ElementsAre("kdr;5"));
    int count = -1;
    // No matching table gives a count of 0: QueryCount writes 0 and returns false.
    EXPECT_FALSE(QueryCount(connection.get(), "SELECT COUNT(1) FROM pg_tables WHERE tablename = 'kdr_none'", count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(DisconnectFromDb(connection));

    // The server's own refusal reaches the log.
    EXPECT_FALSE(ConnectToDsn("KdrPostgres", PostgresDsn::kUser, "wrong"));
    EXPECT_THAT(log(), Contains("ERROR: Failed to connect to DSN: -1"));
    EXPECT_THAT(log(), Contains(::testing::AllOf(::testing::StartsWith("ODBC Error: "),
                                                 HasSubstr("password authentication failed for user \"kdr\""))));
}
