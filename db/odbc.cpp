/*
 * Implements the ODBC session layer: ConnectToDsn allocates an environment, sets ODBC 3 behaviour,
 * allocates a connection and connects, then hands both handles to a DbConnection that disconnects
 * and frees them in close(). Every query runs through RunStatement on a fresh statement handle.
 * Statements without a result set are executed and their diagnostics logged. Statements with a
 * result set bind heap buffers from ColumnBindings, fetch each row into ";"-joined text, then
 * unbind before the buffers are freed. The SQLGetInfo helpers read text items into a 64-byte
 * buffer and give empty text on failure.
 */
#include "db/odbc.h"

#include "db/dsn.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every string goes to ODBC null-terminated.
SQLCHAR* Text(const std::string& text) {
    // The ANSI ODBC calls take non-const SQLCHAR*, hence the const_cast; the pointer stays valid
    // only while `text` is alive and unchanged.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

OdbcCode Code(SQLRETURN rc) { return static_cast<OdbcCode>(rc); }

// Reads a text item of SQLGetInfo into a zeroed 64-byte buffer; logs the
// failure with `failureFormat` (which takes the code) when it is given.
std::string InfoText(SQLHDBC connection, SQLUSMALLINT item, const char* failureFormat, bool& ok) {
    char buffer[64] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = ::SQLGetInfo(connection, item, buffer, sizeof(buffer), &length);
    ok = IsOdbcSuccess(rc);
    if (!ok && failureFormat) Log(failureFormat, static_cast<int>(rc));
    // Forces a terminator in the last byte, so building the string can never read past the buffer,
    // whatever the driver left there.
    buffer[sizeof(buffer) - 1] = '\0';
    return ok ? std::string(buffer) : std::string();
}

}  // namespace

DbConnection::DbConnection(OdbcEnvironment environment, OdbcConnectionHandle connection) noexcept
    : environment_(std::move(environment)), connection_(std::move(connection)) {}

// Closes without logging.
DbConnection::~DbConnection() { close(false); }

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
    if (this != &other) {
        // Releases this object's own handles first; otherwise they would be overwritten by the
        // moves and never disconnected.
        close(false);
        connection_ = std::move(other.connection_);
        environment_ = std::move(other.environment_);
    }
    return *this;
}

bool DbConnection::close(bool logFailure) {
    bool ok = true;
    if (connection_) {
        const SQLRETURN rc = ::SQLDisconnect(connection_.get());
        if (!IsOdbcSuccess(rc)) {
            ok = false;
            if (logFailure) Log("ERROR: Failed to disconnect from database");
        }
    }
    // The connection is freed before the environment, because an environment cannot be freed while
    // one of its connections exists.
    connection_.reset();
    environment_.reset();
    return ok;
}

DbConnection ConnectToDsn(const std::string& dsn, const std::string& user, const std::string& password) {
    OdbcEnvironment environment;
    if (!IsOdbcSuccess(::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment.put()))) {
        environment.release();  // nothing was allocated
        Log("ERROR: Failed to allocate environment handle");
        return DbConnection();
    }
    // ODBC 3 must be declared before a connection handle is allocated under this environment; on
    // failure the environment owner frees the handle on return.
    if (!IsOdbcSuccess(::SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION,
                                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)),
                                       SQL_IS_UINTEGER))) {
        Log("ERROR: Failed to setup environment");
        return DbConnection();
    }
    OdbcConnectionHandle connection;
    if (!IsOdbcSuccess(::SQLAllocHandle(SQL_HANDLE_DBC, environment.get(), connection.put()))) {
        connection.release();
        Log("ERROR: Failed to allocate connection handle");
        return DbConnection();
    }
    const SQLRETURN rc = ::SQLConnect(connection.get(), Text(dsn), SQL_NTS, Text(user), SQL_NTS, Text(password),
                                      SQL_NTS);
    if (!IsOdbcSuccess(rc)) {
        Log("ERROR: Failed to connect to DSN: %d", static_cast<int>(rc));
        LogOdbcError(SQL_HANDLE_DBC, connection.get());
        return DbConnection();  // the handles are freed on the way out
    }
    // From here the DbConnection owns both handles, and its close() frees them in the required
    // order.
    return DbConnection(std::move(environment), std::move(connection));
}

bool DisconnectFromDb(DbConnection& connection) { return connection.close(true); }

OdbcCode BindColumns(SQLHSTMT statement, ColumnBindings& bindings) {
    // Drops buffers from an earlier bind, so the same bindings can be reused for the next
    // statement.
    ReleaseColumns(bindings);
    // No column types gives SQL_ERROR, which reads as 65535.
    if (bindings.types.empty()) return Code(SQL_ERROR);
    SQLRETURN rc = SQL_ERROR;
    for (size_t i = 0; i < bindings.types.size(); ++i) {
        const bool text = bindings.types[i] == SQL_C_CHAR;
        // Text columns get 260 bytes and integer columns get 4. The indicator starts as the buffer
        // size.
        const SQLLEN size = text ? kTextColumnSize : static_cast<SQLLEN>(sizeof(SQLINTEGER));
        // The buffers and indicators are separate heap objects, so the addresses given to the
        // driver stay valid when the vectors grow.
        bindings.indicators.push_back(std::make_unique<SQLLEN>(size));
        bindings.buffers.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(size)));
        const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(i + 1);
        // A text column passes its buffer length; a fixed-size integer column passes 0. Only the
        // last column's code is returned, so an earlier failure shows only in the log.
        rc = ::SQLBindCol(statement, column, bindings.types[i], bindings.buffers.back().get(), text ? size : 0,
                          bindings.indicators.back().get());
        if (!IsOdbcSuccess(rc)) Log("ERROR: Failed to bind column [%d]: %d", static_cast<int>(column), static_cast<int>(rc));
    }
    return Code(rc);
}

void ReleaseColumns(ColumnBindings& bindings) {
    for (auto& buffer : bindings.buffers) buffer.reset();
    for (auto& indicator : bindings.indicators) indicator.reset();
    bindings.buffers.clear();
    bindings.indicators.clear();
}

namespace {

// One fetched row as text: the columns joined by ";". A NULL column (or one
// without its buffer) is empty text.
std::string RowText(const ColumnBindings& bindings) {
    std::string row;
    for (size_t i = 0; i < bindings.types.size(); ++i) {
        // The separator is added before a NULL column is skipped, so every column keeps its place:
        // NULL text followed by 5 gives ";5".
        if (i > 0) row += ';';
        if (i >= bindings.buffers.size() || !bindings.buffers[i] || !bindings.indicators[i] ||
            *bindings.indicators[i] == SQL_NULL_DATA)
            continue;
        const unsigned char* buffer = bindings.buffers[i].get();
        if (bindings.types[i] == SQL_C_CHAR) {
            // Bounded by the buffer size, so an unterminated 260-byte value is copied without
            // reading past it.
            row.append(reinterpret_cast<const char*>(buffer),
                       strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(kTextColumnSize)));
        } else {
            SQLINTEGER value = 0;
            std::memcpy(&value, buffer, sizeof(value));
            char number[16];
            // Printed as unsigned, so a stored -1 becomes "4294967295"; the widest value, 10
            // digits, fits in 16 bytes.
            std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(value));
            row += number;
        }
    }
    return row;
}

}  // namespace

OdbcCode DbFetchResults(SQLHSTMT statement, const std::string& query, ColumnBindings& bindings,
                        std::vector<std::string>& rows) {
    SQLRETURN rc = ::SQLExecDirect(statement, Text(query), SQL_NTS);
    if (!IsOdbcSuccess(rc)) {
        Log("Failed to execute query: %d", static_cast<int>(rc));
        LogOdbcError(SQL_HANDLE_STMT, statement);
        return Code(rc);
    }
    // Rows are appended to `rows` without clearing it. The loop ends on the first code that is not
    // a success, normally SQL_NO_DATA once every row has been read.
    rc = ::SQLFetch(statement);
    while (IsOdbcSuccess(rc)) {
        Log("%s(), SqlFetch result: [%d]", "DbFetchResults", static_cast<int>(rc));
        rows.push_back(RowText(bindings));
        rc = ::SQLFetch(statement);
    }
    return Code(rc);
}

bool CollectOdbcDiagnostics(SQLHSTMT statement, SQLRETURN code, std::vector<std::string>& messages) {
    Log("SQLRETURN value is: %d", static_cast<int>(code));
    const bool result = IsOdbcSuccess(code);
    // Plain SQL_SUCCESS has no diagnostic records to read.
    if (code == SQL_SUCCESS) return true;
    // Records are numbered from 1. The loop stops on the first call that does not return
    // SQL_SUCCESS, such as SQL_NO_DATA after the last record or a message too long for the buffer.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[20] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (::SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state, &native, message, sizeof(message), &length) !=
            SQL_SUCCESS)
            break;
        Log("SqlState: <%s>, NativeError: <%d>, msg: <%s>, msgLen: <%d>", reinterpret_cast<const char*>(state),
            static_cast<int>(native), reinterpret_cast<const char*>(message), static_cast<int>(length));
        messages.emplace_back(reinterpret_cast<const char*>(message));
        // Returns on the first "42000" record, so any records after it are neither logged nor
        // collected.
        if (std::strcmp(reinterpret_cast<const char*>(state), "42000") == 0) return false;
    }
    // With no "42000" record, SQL_SUCCESS_WITH_INFO gives true and SQL_ERROR gives false.
    return result;
}

void LogOdbcError(SQLSMALLINT handleType, SQLHANDLE handle) {
    // Five SQLSTATE characters plus a terminator; only the first record is read, and its message
    // is cut to the 200-byte buffer.
    SQLCHAR state[6] = {};
    SQLCHAR message[200] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = ::SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof(message), &length);
    if (!IsOdbcSuccess(rc)) {
        Log("ERROR: Failed to get SQL error msg: %d", static_cast<int>(rc));
        return;
    }
    Log("ODBC Error: %s", reinterpret_cast<const char*>(message));
}

namespace {

// The first diagnostic record of a handle; empty fields when there is none.
OdbcFailure FirstDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    OdbcFailure failure;
    if (IsOdbcSuccess(::SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof(message), &length))) {
        failure.state = reinterpret_cast<const char*>(state);
        failure.message = reinterpret_cast<const char*>(message);
    }
    return failure;
}

// The cast turns 65535 back into -1 for the signed comparison. SQL_NO_DATA (100) ends every full
// fetch, so it is not counted as a failure.
bool IsFailure(OdbcCode code) { return !IsOdbcSuccess(static_cast<SQLSMALLINT>(code)) && code != SQL_NO_DATA; }

// QueryDatabase; `failure`, when given, receives the diagnostic of a failed
// result-set query.
OdbcCode RunStatement(SQLHDBC connection, const std::string& query, ColumnBindings& bindings,
                      std::vector<std::string>& rows, bool noResultSet, OdbcFailure* failure) {
    // The statement owner frees the handle on every return path below.
    OdbcStatement statement;
    const SQLRETURN allocated = ::SQLAllocHandle(SQL_HANDLE_STMT, connection, statement.put());
    if (!IsOdbcSuccess(allocated)) {
        statement.release();
        Log("ERROR: Failed to allocate STMT handle: %ld", static_cast<long>(Code(allocated)));
        // No statement exists, so the connection is the only source of a diagnostic.
        if (failure != nullptr) *failure = FirstDiagnostic(SQL_HANDLE_DBC, connection);
        return Code(allocated);
    }
    // This path leaves `bindings`, `rows` and `failure` untouched; the collected messages are only
    // logged, and the first record is logged again when collection returns false.
    if (noResultSet) {
        const SQLRETURN rc = ::SQLExecDirect(statement.get(), Text(query), SQL_NTS);
        std::vector<std::string> messages;
        if (!CollectOdbcDiagnostics(statement.get(), rc, messages)) LogOdbcError(SQL_HANDLE_STMT, statement.get());
        return Code(rc);
    }
    const OdbcCode bound = BindColumns(statement.get(), bindings);
    if (!IsOdbcSuccess(bound)) {
        Log("ERROR: Failed to bind columns: %ld", static_cast<long>(bound));
        if (failure != nullptr) *failure = FirstDiagnostic(SQL_HANDLE_STMT, statement.get());
        ReleaseColumns(bindings);
        return bound;
    }
    const OdbcCode rc = DbFetchResults(statement.get(), query, bindings, rows);
    // Read before SQLFreeStmt, which clears the statement's diagnostics.
    if (failure != nullptr && IsFailure(rc)) *failure = FirstDiagnostic(SQL_HANDLE_STMT, statement.get());
    // Unbind before the buffers go, so the driver never holds a freed address.
    ::SQLFreeStmt(statement.get(), SQL_UNBIND);
    ReleaseColumns(bindings);
    return rc;
}

}  // namespace

OdbcCode QueryDatabase(SQLHDBC connection, const std::string& query, ColumnBindings& bindings,
                       std::vector<std::string>& rows, bool noResultSet) {
    return RunStatement(connection, query, bindings, rows, noResultSet, nullptr);
}

OdbcCode QueryRows(SQLHDBC connection, const std::string& query, ColumnBindings& bindings,
                   std::vector<std::string>& rows, OdbcFailure& failure) {
    // Cleared first, so after a success or SQL_NO_DATA both fields are empty.
    failure = OdbcFailure();
    return RunStatement(connection, query, bindings, rows, false, &failure);
}

bool QueryCount(SQLHDBC connection, const std::string& query, int& count) {
    // A single SQL_C_LONG column.
    ColumnBindings columns{SQL_C_LONG};
    std::vector<std::string> rows;
    const OdbcCode rc = QueryDatabase(connection, query, columns, rows, false);
    // Checks for rows, not the code, so an error after at least one fetched row still yields a
    // count.
    if (rows.empty()) {
        Log("ERROR: QueryDatabase() returned: [%d]", static_cast<int>(rc));
        return false;
    }
    // Reads the last row's text: "3" gives count 3 and true, "0" sets count 0 and returns false,
    // and an empty NULL column also parses as 0.
    count = static_cast<int>(std::strtoul(rows.back().c_str(), nullptr, 10));
    Log("query returned %d record(s)", count);
    return count > 0;
}

// Like InfoText, but it logs every failure with a single fixed message.
std::string GetDbInfo(SQLHDBC connection, SQLUSMALLINT item) {
    char buffer[64] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = ::SQLGetInfo(connection, item, buffer, sizeof(buffer), &length);
    if (!IsOdbcSuccess(rc)) {
        Log("SQLGetInfo() failed with error [%d]", static_cast<int>(rc));
        return std::string();
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

std::string GetDbmsName(SQLHDBC connection) {
    bool ok = false;
    return InfoText(connection, SQL_DBMS_NAME, "SQLGetInfo(SQL_DBMS_NAME) has Failed. RC=%d\n", ok);
}

std::string GetDbmsVersion(SQLHDBC connection) {
    bool ok = false;
    return InfoText(connection, SQL_DBMS_VER, "SQLGetInfo(SQL_DBMS_VER) has Failed. RC=%d\n", ok);
}

std::string GetDriverVersion(SQLHDBC connection) {
    bool ok = false;
    return InfoText(connection, SQL_DRIVER_VER, "SQLGetInfo(SQL_DRIVER_VER) has Failed. RC=%d\n", ok);
}

std::string GetDriverType(SQLHDBC connection) {
    bool ok = false;
    // On failure the driver name is empty, and that empty name is still passed to
    // DriverFamilyName.
    const std::string driver = InfoText(connection, SQL_DRIVER_NAME, "SQLGetInfo(SQL_DRIVER_NAME) has Failed. RC=%d\n", ok);
    return DriverFamilyName(driver);
}
