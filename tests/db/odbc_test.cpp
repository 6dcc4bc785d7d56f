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
    std::vector<std::string> log() const { return sandbox_.messages(); }

    LogSandbox sandbox_;
    CaFrame frame_{nullptr};
};

}  // namespace

TEST_F(OdbcSession, RowsJoinColumnsAndRenderNullAsEmptyText) {
    TestDriverScript script = SqlServer();
    script.on("SELECT name, id FROM t").row({"a", "5"}).row({TestDriverScript::kNull, "7"}).row({"b", TestDriverScript::kNull});
    OdbcIniDsn dsn("KdrSql", script);

    DbConnection connection = ConnectToDsn("KdrSql", "sa", "secret");
    ASSERT_TRUE(connection) << ::testing::PrintToString(log());
    ColumnBindings columns{SQL_C_CHAR, SQL_C_LONG};
    Rows rows;
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT name, id FROM t", columns, rows, false), SQL_NO_DATA);
    // A NULL never shows what the previous row left in the buffer.
    EXPECT_THAT(rows, ElementsAre("a;5", ";7", "b;"));
    EXPECT_THAT(log(), Contains("DbFetchResults(), SqlFetch result: [0]"));
    EXPECT_TRUE(columns.buffers.empty());  // released after the query

    // The same bindings can be bound again.
    rows.clear();
    EXPECT_EQ(QueryDatabase(connection.get(), "SELECT name, id FROM t", columns, rows, false), SQL_NO_DATA);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_TRUE(DisconnectFromDb(connection));
    EXPECT_FALSE(connection);
    EXPECT_THAT(dsn.connects(), ElementsAre("sa"));
}
