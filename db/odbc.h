// The ODBC session layer: the one place where custom actions talk to a
// database server. A connection is opened through a system DSN, single
// statements run on it one at a time, result columns are bound and every row
// is fetched into text, diagnostics go to the install log, and driver and
// server facts are read with SQLGetInfo. All text is narrow and passed as
// null-terminated (SQL_NTS). Nothing here shows anything to the user.
//
//   DbConnection connection = ConnectToDsn(dsn, user, password);
//   if (!connection) { ... }                       // failure already logged
//   ColumnBindings columns{SQL_C_CHAR, SQL_C_LONG};
//   std::vector<std::string> rows;
//   OdbcCode rc = QueryDatabase(connection.get(), "SELECT name, id FROM t", columns, rows, false);
//   // rc == SQL_NO_DATA (100) after reading every row; rows like "a;5"
//   int count = 0;
//   if (QueryCount(connection.get(), "SELECT COUNT(1) FROM t", count)) { ... }
//   DisconnectFromDb(connection);                  // also done by the destructor
//
// Result codes are 16-bit unsigned: SQL_ERROR (-1) reads 65535 and
// SQL_INVALID_HANDLE (-2) reads 65534. Compare with IsOdbcSuccess() or with
// the non-negative codes (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA).
//
// The DSN registry, the driver table and the ODBC installer library are in
// db/dsn.h.
#pragma once

#include "util/handles.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Owners of ODBC handles: one traits struct per handle type.
template <SQLSMALLINT HandleType>
struct OdbcHandleTraits {
    static SQLHANDLE invalid() noexcept { return SQL_NULL_HANDLE; }
    static bool valid(SQLHANDLE h) noexcept { return h != SQL_NULL_HANDLE; }
    static void close(SQLHANDLE h) noexcept { ::SQLFreeHandle(HandleType, h); }
};
using OdbcEnvironment = UniqueResource<SQLHANDLE, OdbcHandleTraits<SQL_HANDLE_ENV>>;
using OdbcConnectionHandle = UniqueResource<SQLHANDLE, OdbcHandleTraits<SQL_HANDLE_DBC>>;
using OdbcStatement = UniqueResource<SQLHANDLE, OdbcHandleTraits<SQL_HANDLE_STMT>>;

// An ODBC return code in its 16-bit unsigned form.
using OdbcCode = unsigned short;

inline bool IsOdbcSuccess(long code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

// An open connection with the environment it was allocated under (an
// environment cannot be freed while a connection of it exists). Empty when
// the connect failed. Destroying a connected one disconnects it quietly;
// DisconnectFromDb does the same with logging.
class DbConnection {
public:
    DbConnection() = default;
    DbConnection(OdbcEnvironment environment, OdbcConnectionHandle connection) noexcept;
    ~DbConnection();
    DbConnection(DbConnection&&) noexcept = default;
    DbConnection& operator=(DbConnection&& other) noexcept;
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    SQLHDBC get() const noexcept { return connection_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(connection_); }

    // Disconnects and frees both handles; true when the disconnect succeeded
    // (also when there was nothing to disconnect).
    bool close(bool logFailure);

private:
    OdbcEnvironment environment_;
    OdbcConnectionHandle connection_;
};

// Column description of one query. The caller fills `types` in column order
// with SQL_C_CHAR (text, 260-byte buffer) or SQL_C_LONG (32-bit integer);
// BindColumns fills `buffers` and `indicators`; ReleaseColumns frees them, so
// the same bindings can be bound again.
struct ColumnBindings {
    ColumnBindings() = default;
    ColumnBindings(std::initializer_list<SQLSMALLINT> columnTypes) : types(columnTypes) {}

    std::vector<SQLSMALLINT> types;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    std::vector<std::unique_ptr<SQLLEN>> indicators;
};

inline constexpr SQLLEN kTextColumnSize = 260;

// Connect with user and password (either may be empty); empty on failure.
DbConnection ConnectToDsn(const std::string& dsn, const std::string& user, const std::string& password);
// Disconnect and release; true when the disconnect succeeded.
bool DisconnectFromDb(DbConnection& connection);

// Runs one statement. noResultSet false: binds `bindings`, executes, appends
// every row to `rows` ("col1;col2;..."; a NULL column is empty text) and
// returns the last code, SQL_NO_DATA (100) when every row was read.
// noResultSet true: executes a statement without rows (batch, "use ...",
// procedure call) and returns the execution's code.
OdbcCode QueryDatabase(SQLHDBC connection, const std::string& query, ColumnBindings& bindings,
                       std::vector<std::string>& rows, bool noResultSet);
// Why a statement failed: the SQLSTATE and text of its first diagnostic
// record (both empty when the driver gave none).
struct OdbcFailure {
    std::string state;
    std::string message;
};
// QueryDatabase with noResultSet false that also tells why it failed: on a
// code that is neither a success nor SQL_NO_DATA, `failure` holds the first
// diagnostic record of the statement (of the connection when no statement
// could be allocated). Lets a caller tell "no such table" from other errors.
OdbcCode QueryRows(SQLHDBC connection, const std::string& query, ColumnBindings& bindings,
                   std::vector<std::string>& rows, OdbcFailure& failure);
// One integer column; true when the last row's value is above 0 (stored in
// `count`). No row: logs the code, leaves `count` as it was, returns false.
bool QueryCount(SQLHDBC connection, const std::string& query, int& count);

// The steps QueryDatabase is made of.
OdbcCode BindColumns(SQLHSTMT statement, ColumnBindings& bindings);
void ReleaseColumns(ColumnBindings& bindings);
OdbcCode DbFetchResults(SQLHSTMT statement, const std::string& query, ColumnBindings& bindings,
                        std::vector<std::string>& rows);

// Diagnostics of a statement after a no-result-set execution with result
// `code`: logs each record, appends its message to `messages`. False when
// the code is a failure or a record carries SQLSTATE "42000".
bool CollectOdbcDiagnostics(SQLHSTMT statement, SQLRETURN code, std::vector<std::string>& messages);
// Logs the first diagnostic record of a handle ("ODBC Error: %s").
void LogOdbcError(SQLSMALLINT handleType, SQLHANDLE handle);

// SQLGetInfo on an open connection; empty text when it cannot be read.
std::string GetDbInfo(SQLHDBC connection, SQLUSMALLINT item);
std::string GetDbmsName(SQLHDBC connection);
std::string GetDbmsVersion(SQLHDBC connection);
std::string GetDriverVersion(SQLHDBC connection);
// The driver family name ("SQL Server Native Client 11.0", "Oracle" ...) of
// the driver file the driver reports; empty for a file not in the table.
std::string GetDriverType(SQLHDBC connection);
