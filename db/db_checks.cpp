/*
 * Runs setup-time checks against the database behind an ODBC connection and turns any problems
 * into installer messages formatted through the session. ReadSqlPropertiesFromDbServer fills
 * SqlProperties with vendor, version, user and database name, and CheckDbData classifies the
 * schema and sets existingSchemaVersion. IsDbTypeSupported, ValidateMsSqlDatabase and
 * ValidateOracleDatabase then decide from those fields, so the properties must be filled first.
 * Each validator returns true for the other vendor and skips the permission checks when the schema
 * is already current. The MS SQL Server rights check moves the connection to msdb and back.
 */
#include "db/db_checks.h"

#include "db/dsn.h"
#include "db/odbc.h"
#include "frame/session.h"
#include "util/log.h"
#include "util/text.h"

#include <cstdlib>
#include <string.h>

namespace {

// Error-table messages of the checks.
constexpr int kMsgCollationCaseSensitive = 25011;
constexpr int kMsgNoRightsOnDatabase = 25021;
constexpr int kMsgNoRightsOnMsdb = 25022;
constexpr int kMsgNoPackageGrant = 25023;
constexpr int kMsgNoSystemPrivilege = 25027;
constexpr int kMsgSystemDbWithoutSchema = 25102;
constexpr int kMsgSystemDbWithSchema = 25103;
constexpr int kMsgRecoveryModelFull = 25107;
constexpr int kMsgMissingRights = 25110;
constexpr int kMsgMasterCollationCaseSensitive = 25129;
constexpr int kMsgRightsNotChecked = 28054;

constexpr const char kDbaRole[] = "DBA";

// Uses _stricmp, so "Master" and "MASTER" both match "master".
bool EqualsIgnoringCase(const std::string& a, const char* b) { return ::_stricmp(a.c_str(), b) == 0; }

// Runs a query of one column and gives its rows.
OdbcCode QueryColumn(SQLHDBC connection, const std::string& query, SQLSMALLINT type,
                     std::vector<std::string>& rows) {
    ColumnBindings columns;
    columns.types.push_back(type);
    return QueryDatabase(connection, query, columns, rows, false);
}

// A statement without rows; its execution code.
OdbcCode Execute(SQLHDBC connection, const std::string& statement) {
    // Passes no column bindings, because only the statement's result code matters.
    ColumnBindings none;
    std::vector<std::string> rows;
    return QueryDatabase(connection, statement, none, rows, true);
}

// SQLSTATEs of a query on a table that does not exist: the ODBC 3 and
// ODBC 2 codes, and PostgreSQL's own "undefined table".
bool IsMissingTableState(const std::string& state) {
    for (const char* missing : {"42S02", "S0002", "42P01"})
        if (state == missing) return true;
    return false;
}

// Ends a message with a blank line so that messages joined together stay separate paragraphs.
std::string Paragraph(const std::string& text) { return text + "\n\n"; }

enum class PrivilegeKind { kSystem, kPackage };

// Shared body of the Oracle privilege checks. kind picks the query builder, and the two builders
// take user and privilege in opposite order. A missing privilege appends one formatted message
// plus a newline to messages, so several checks can collect into one string.
bool CheckOraclePrivilege(MSIHANDLE session, SQLHDBC connection, const char* function, const std::string& dbUser,
                          const char* privilege, PrivilegeKind kind, int messageId, std::string& messages) {
    Log("----------%s():---------", function);
    const std::string query = kind == PrivilegeKind::kSystem ? OracleSystemPrivilegeQuery(dbUser, privilege)
                                                             : OraclePackageGrantQuery(privilege, dbUser);
    Log("sql query: %s", query.c_str());
    int count = 0;
    // The privilege counts as held only when the query runs and counts exactly one row; a count of
    // 0 or 2, or a failed query, counts as missing.
    const bool held = QueryCount(connection, query, count) && count == 1;
    if (held) {
        Log("db user <%s> has '%s' privilege", dbUser.c_str(), privilege);
    } else {
        Log("db user <%s> does not have '%s' privilege", dbUser.c_str(), privilege);
        messages += MsiUtil_FormatErrorMessage(session, messageId, {dbUser, privilege});
        messages += "\n";
    }
    return held;
}

}  // namespace

// Copies driver and server information into properties and logs each field; it returns true in
// every case, whatever the driver reports.
bool ReadSqlPropertiesFromDbServer(SQLHDBC connection, SqlProperties& properties, const std::string& dbUser) {
    properties.vendorType = GetDbmsName(connection);
    properties.serverName = GetDbInfo(connection, SQL_SERVER_NAME);
    properties.serverVersion = GetDbmsVersion(connection);
    properties.driverType = GetDriverType(connection);
    properties.driverVersion = GetDriverVersion(connection);
    properties.dbUser = dbUser;
    properties.dbName = GetDbInfo(connection, SQL_DATABASE_NAME);
    const char* function = "ReadSqlPropertiesFromDbServer";
    Log("%s() -- vendor type is [%s]", function, properties.vendorType.c_str());
    Log("%s() -- server name is [%s]", function, properties.serverName.c_str());
    Log("%s() -- server version is [%s]", function, properties.serverVersion.c_str());
    Log("%s() -- driver type is [%s]", function, properties.driverType.c_str());
    Log("%s() -- driver version is [%s]", function, properties.driverVersion.c_str());
    Log("%s() -- db user is [%s]", function, properties.dbUser.c_str());
    Log("%s() -- db name is [%s]", function, properties.dbName.c_str());
    return true;
}

bool IsDbTypeSupported(SQLHDBC, const SqlProperties& properties) {
    // strtol takes the leading integer of the version: "11.00.2100" gives 11 and "09.00.1399"
    // gives 9, while an empty or non-numeric version gives 0, which neither vendor accepts.
    const long major = std::strtol(properties.serverVersion.c_str(), nullptr, 10);
    // MS SQL Server needs major version 9 or higher and Oracle 11 or higher; any other vendor is
    // refused.
    if (IsMsSqlServer(properties.vendorType)) {
        if (major >= 9) return true;
        Log("DSN points to an unsupported version of MS-SQL Server");
        return false;
    }
    if (IsOracle(properties.vendorType)) {
        if (major >= 11) return true;
        Log("DSN points to an unsupported version of Oracle");
        return false;
    }
    Log("Database type is not supported");
    return false;
}

int CheckDbData(MSIHANDLE, SQLHDBC connection, SqlProperties& properties) {
    Log("----------%s():---------", "CheckDbData");
    ColumnBindings columns{SQL_C_LONG};
    std::vector<std::string> rows;
    OdbcFailure failure;
    const OdbcCode code =
        QueryRows(connection, "SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION", columns, rows, failure);
    // Only a missing or empty version table means a new database: a refused
    // or broken query says nothing about what the database holds.
    if (code != SQL_NO_DATA && !IsOdbcSuccess(code) && !IsMissingTableState(failure.state)) {
        Log("ERROR: %s() -- the schema version could not be read: [%d] SqlState: <%s>, msg: <%s>", "CheckDbData",
            static_cast<int>(code), failure.state.c_str(), failure.message.c_str());
        return kSchemaUnreadable;
    }
    // Reached only on no data, success or a missing table. In each of these cases no rows means
    // kSchemaEmpty, and existingSchemaVersion is left as it was.
    if (rows.empty()) return kSchemaEmpty;
    const std::string& version = rows.back();
    Log("%s() -- DB schema version is [%s]", "CheckDbData", version.c_str());
    // Only the last row is used; strtol turns "12" into 12 and a non-numeric value into 0, and any
    // value other than kCurrentSchemaVersion means kSchemaUpgradeRequired.
    properties.existingSchemaVersion = std::strtol(version.c_str(), nullptr, 10);
    return properties.existingSchemaVersion == kCurrentSchemaVersion ? kSchemaCurrent : kSchemaUpgradeRequired;
}

// Returns true only when the current database is master, model, msdb or tempdb, with state telling
// whether a KDR_VERSION object is there. When DB_NAME() gives no row, it returns false and leaves
// state untouched.
bool IsSystemDb(SQLHDBC connection, std::string& dbName, int& state) {
    Log("----------%s():---------", "IsSystemDb");
    std::vector<std::string> rows;
    OdbcCode code = QueryColumn(connection, "SELECT DB_NAME()", SQL_C_CHAR, rows);
    if (rows.empty()) {
        Log("ERROR: QueryDatabase() returned [%d]", code);
        return false;
    }
    dbName = rows.back();
    Log("%s() -- DB Name is [%s]", "IsSystemDb", dbName.c_str());
    if (!EqualsIgnoringCase(dbName, "master") && !EqualsIgnoringCase(dbName, "model") &&
        !EqualsIgnoringCase(dbName, "msdb") && !EqualsIgnoringCase(dbName, "tempdb")) {
        state = kNotSystemDb;
        return false;
    }
    rows.clear();
    // Looks the table up in the current system database; no row, whether the table is absent or
    // the query failed, counts as kSystemDbWithoutSchema.
    code = QueryColumn(connection, "SELECT NAME FROM SYSOBJECTS WHERE NAME='KDR_VERSION'", SQL_C_CHAR, rows);
    if (rows.empty()) {
        Log("ERROR: QueryDatabase() returned [%d]", code);
        state = kSystemDbWithoutSchema;
    } else {
        Log("%s database has ZPX schema version %s", dbName.c_str(), rows.back().c_str());
        state = kSystemDbWithSchema;
    }
    return true;
}

// A false return means IsSystemDb found no system database or could not read the name, and message
// is untouched. true means message is set, and acceptable turns false only for a system database
// without the schema.
bool CheckSystemDb(MSIHANDLE session, SQLHDBC connection, std::string& message, bool& acceptable) {
    acceptable = true;
    std::string dbName;
    int state = 0;
    if (!IsSystemDb(connection, dbName, state)) {
        Log("The DSN is NOT pointing to system database.");
        return false;
    }
    if (state == kSystemDbWithoutSchema) {
        Log("The DSN is pointing to the system database and zpx is not present.");
        // dbName fills the placeholder of the message.
        message = MsiUtil_FormatErrorMessage(session, kMsgSystemDbWithoutSchema, {dbName});
        acceptable = false;
    } else {
        Log("The DSN is pointing to the system database and zpx is present.");
        message = MsiUtil_FormatErrorMessage(session, kMsgSystemDbWithSchema, {dbName});
    }
    return true;
}

bool IsDbCollationCaseSensitive(SQLHDBC connection, const std::string& collationQuery) {
    Log("----------%s():---------", "IsDbCollationCaseSensitive");
    std::vector<std::string> rows;
    const OdbcCode code = QueryColumn(connection, collationQuery, SQL_C_CHAR, rows);
    // A failed query returns false, the same as a case-insensitive collation, so it adds no error.
    if (rows.empty()) {
        Log("ERROR: QueryDataase() returned : %ld", static_cast<long>(code));
        return false;
    }
    const std::string& collation = rows.back();
    Log("DB case is : [%s] and len is [%d]", collation.c_str(), static_cast<int>(collation.size()));
    // Only "_CI_" marks insensitivity: "SQL_Latin1_General_CP1_CI_AS" is insensitive, while
    // "Latin1_General_CS_AS" and "Latin1_General_BIN" both count as case-sensitive.
    const size_t at = collation.find("_CI_", 1);
    if (at != std::string::npos) {
        Log("%s() -- collation is not case-sensitive", "IsDbCollationCaseSensitive");
        return false;
    }
    Log("%s() -- collation is case-sensitive", "IsDbCollationCaseSensitive");
    return true;
}

bool IsRecoveryModelFull(SQLHDBC connection) {
    Log("----------%s():---------", "IsRecoveryModelFull");
    std::vector<std::string> rows;
    const OdbcCode code =
        QueryColumn(connection, "select databasepropertyex((select db_name()),'Recovery')", SQL_C_CHAR, rows);
    if (rows.empty()) {
        Log("ERROR: QueryDatabase returned [%d]", code);
        return false;
    }
    Log("%s() -- DB Recovery Model = [%s]", "IsRecoveryModelFull", rows.back().c_str());
    // Compared without case, so "FULL" and "Full" both match; SIMPLE, BULK_LOGGED or a failed
    // query give false.
    return EqualsIgnoringCase(rows.back(), "FULL");
}

bool IsSQLServerExpressEdition(SQLHDBC connection) {
    Log("----------%s():---------", "IsSQLServerExpressEdition");
    std::vector<std::string> rows;
    const OdbcCode code = QueryColumn(connection, "SELECT serverproperty('Edition')", SQL_C_CHAR, rows);
    if (rows.empty()) {
        Log("ERROR: QueryDatabase() returned: %d", code);
        return false;
    }
    Log("SQL Server Edition installed is <%s>", rows.back().c_str());
    // Case-sensitive substring test, so an edition such as "Express Edition (64-bit)" matches.
    return rows.back().find("Express Edition") != std::string::npos;
}

bool CheckDbUserPermissionsForMsSql(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                                    std::string& message) {
    Log("----------%s():---------", "CheckDbUserPermissionsForMsSql");
    std::string accumulated;
    bool failed = false;
    std::vector<std::string> rows;
    const OdbcCode code = QueryColumn(connection, "select DB_NAME();", SQL_C_CHAR, rows);
    if (rows.empty()) {
        Log("ERROR: QueryDatabase() returned: [%d]", code);
        failed = true;
    } else {
        const std::string dbName = rows.back();
        Log("Checking for user permissions on '%s' database", dbName.c_str());
        // An empty name marks the check as failed, but the rights checks below still run.
        if (dbName.empty()) failed = true;
        // raiserror turns the procedure's nonzero return into an error, so any result other than
        // SQL_SUCCESS adds the no-rights message for this database.
        if (Execute(connection,
                    "declare @retcode int exec @retcode = sp_MSreplcheck_subscribe if @retcode<>0 "
                    "raiserror('User does not have sysadmin or db_owner privileges on the database for "
                    "Fleetward installation.',16,1);") != SQL_SUCCESS) {
            accumulated += MsiUtil_FormatErrorMessage(session, kMsgNoRightsOnDatabase, {properties.dbUser, dbName});
            accumulated += "\n";
        }
        // Switches this connection's database context to msdb. If that fails, both the msdb check
        // and the switch back are skipped, since the context has not changed.
        const OdbcCode useCode = Execute(connection, "use msdb;");
        if (!IsOdbcSuccess(useCode)) {
            Log("QueryDatabase() failed with error: %d", useCode);
            failed = true;
        } else {
            Log("Checking for user permissions on MSDB database");
            if (Execute(connection,
                        "declare @retcode int exec @retcode = sp_MSreplcheck_subscribe if @retcode<>0 "
                        "raiserror('User does not have sysadmin or db_owner privileges on the msdb "
                        "database.',16,1);") != SQL_SUCCESS) {
                accumulated += MsiUtil_FormatErrorMessage(session, kMsgNoRightsOnMsdb, {properties.dbUser});
                accumulated += "\n";
            }
            // Returns the connection to the database it started in, so that later statements on it
            // do not run against msdb; a failed switch back marks the check as failed.
            const std::string back = UseDatabaseStatement(dbName);
            const OdbcCode backCode = Execute(connection, back);
            if (!IsOdbcSuccess(backCode)) {
                Log("Failed to execute query: %d", backCode);
                failed = true;
            }
        }
    }
    // True only when neither rights check added a message and every step ran. Otherwise message is
    // the missing-rights text listing what was found, or the rights-not-checked text when nothing
    // was listed.
    if (accumulated.empty() && !failed) return true;
    message = accumulated.empty() ? MsiUtil_GetErrorMessage(session, kMsgRightsNotChecked)
                                  : MsiUtil_FormatErrorMessage(session, kMsgMissingRights, {accumulated});
    return false;
}

bool ValidateMsSqlDatabase(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                           std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    if (!IsMsSqlServer(properties.vendorType)) return true;
    // Counted so that errors already in the vector do not affect this call's result.
    const size_t errorsBefore = errors.size();

    std::string systemDbMessage;
    bool acceptable = true;
    if (CheckSystemDb(session, connection, systemDbMessage, acceptable)) {
        // A system database without the schema ends validation at once with that single error; one
        // with the schema only adds a warning, and the checks go on.
        if (!acceptable) {
            errors.push_back(systemDbMessage);
            return false;
        }
        warnings.push_back(Paragraph(systemDbMessage));
    }
    // The master and current-database collations are checked separately, and each adds its own
    // error when it is case-sensitive.
    if (IsDbCollationCaseSensitive(connection, "SELECT databasepropertyex('master','Collation')"))
        errors.push_back(Paragraph(MsiUtil_GetErrorMessage(session, kMsgMasterCollationCaseSensitive)));
    if (IsDbCollationCaseSensitive(connection, "SELECT databasepropertyex((SELECT db_name()),'Collation')"))
        errors.push_back(Paragraph(MsiUtil_GetErrorMessage(session, kMsgCollationCaseSensitive)));
    // A FULL recovery model only adds a warning and never makes the result false.
    if (IsRecoveryModelFull(connection))
        warnings.push_back(Paragraph(MsiUtil_GetErrorMessage(session, kMsgRecoveryModelFull)));

    if (properties.existingSchemaVersion == kCurrentSchemaVersion) {
        Log("skipping permission validation since db schema is current");
    } else {
        std::string message;
        if (!CheckDbUserPermissionsForMsSql(session, connection, properties, message)) errors.push_back(message);
    }
    // True when this call added no errors; warnings have no effect on it.
    return errors.size() == errorsBefore;
}

bool CheckDbaRoleForOracle(SQLHDBC connection, const std::string& dbUser) {
    Log("----------%s():---------", "CheckDbaRoleForOracle");
    const std::string query = OracleRoleGrantQuery(kDbaRole, dbUser);
    Log("sql query: %s", query.c_str());
    int count = 0;
    if (QueryCount(connection, query, count)) {
        Log("db user <%s> has %s", dbUser.c_str(), kDbaRole);
        return true;
    }
    Log("db user <%s> does not have %s", dbUser.c_str(), kDbaRole);
    return false;
}

bool CheckDbmsLockPrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                     std::string& messages) {
    // DBMS_LOCK is checked as a package grant and reported with kMsgNoPackageGrant; the checks
    // below are system privileges and share kMsgNoSystemPrivilege.
    return CheckOraclePrivilege(session, connection, "CheckDbmsLockPrivilegeForOracle", dbUser, "DBMS_LOCK",
                                PrivilegeKind::kPackage, kMsgNoPackageGrant, messages);
}

bool CheckCreateViewPrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                       std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateViewPrivilegeForOracle", dbUser, "CREATE VIEW",
                                PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

bool CheckCreateProcPrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                       std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateProcPrivilegeForOracle", dbUser,
                                "CREATE PROCEDURE", PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

bool CheckCreateSequencePrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                           std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateSequencePrivilegeForOracle", dbUser,
                                "CREATE SEQUENCE", PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

bool CheckCreateTablePrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                        std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateTablePrivilegeForOracle", dbUser, "CREATE TABLE",
                                PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

bool CheckCreateTypePrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                       std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateTypePrivilegeForOracle", dbUser, "CREATE TYPE",
                                PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

// The CREATE ANY checks are called only from the upgrade branch of
// CheckDbUserPermissionsForOracle.
bool CheckCreateAnySequencePrivForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                         std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateAnySequencePrivForOracle", dbUser,
                                "CREATE ANY SEQUENCE", PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

bool CheckCreateAnyTablePrivForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                      std::string& messages) {
    return CheckOraclePrivilege(session, connection, "CheckCreateAnyTablePrivForOracle", dbUser,
                                "CREATE ANY TABLE", PrivilegeKind::kSystem, kMsgNoSystemPrivilege, messages);
}

bool CheckDbUserPermissionsForOracle(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                                     std::string& message) {
    Log("----------%s():---------", "CheckDbUserPermissionsForOracle");
    // schemaState is compared with CheckDbData's kSchemaUpgradeRequired code.
    const bool upgrade = properties.schemaState == kSchemaUpgradeRequired;
    const long version = properties.existingSchemaVersion;
    const bool oldSchema = version == kCurrentSchemaVersion || version == 2 || version == 3;
    if (oldSchema)
        Log("This is an upgrade from OFW 1.0 database and hence does not require 'create any sequence' and "
            "'create any table' privileges");

    const std::string& user = properties.dbUser;
    // Holding the DBA role ends the check with success and leaves message untouched.
    if (CheckDbaRoleForOracle(connection, user)) return true;

    std::string accumulated;
    bool held = true;
    // Each check is called before "&& held", so every check runs and appends its message even
    // after an earlier one failed. With the operands swapped, short-circuiting would skip the
    // rest.
    held = CheckDbmsLockPrivilegeForOracle(session, connection, user, accumulated) && held;
    held = CheckCreateViewPrivilegeForOracle(session, connection, user, accumulated) && held;
    held = CheckCreateProcPrivilegeForOracle(session, connection, user, accumulated) && held;
    held = CheckCreateSequencePrivilegeForOracle(session, connection, user, accumulated) && held;
    held = CheckCreateTablePrivilegeForOracle(session, connection, user, accumulated) && held;
    held = CheckCreateTypePrivilegeForOracle(session, connection, user, accumulated) && held;
    // The two ANY privileges are checked only for an upgrade whose existing version is not
    // kCurrentSchemaVersion, 2 or 3; with kSchemaUpgradeRequired and version 2, only the six base
    // privileges are checked.
    if (upgrade && !oldSchema) {
        held = CheckCreateAnySequencePrivForOracle(session, connection, user, accumulated) && held;
        held = CheckCreateAnyTablePrivForOracle(session, connection, user, accumulated) && held;
    } else {
        Log("skipping upgrade privilege checks...");
    }
    // message is set only on failure and lists every missing privilege collected above.
    if (!held) message = MsiUtil_FormatErrorMessage(session, kMsgMissingRights, {accumulated});
    return held;
}

bool ValidateOracleDatabase(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                            std::vector<std::string>& errors) {
    if (!IsOracle(properties.vendorType)) return true;
    // A current schema needs no permission check, so the result is true without a query.
    if (properties.existingSchemaVersion == kCurrentSchemaVersion) {
        Log("skipping permission validation since db schema is current");
        return true;
    }
    std::string message;
    if (CheckDbUserPermissionsForOracle(session, connection, properties, message)) return true;
    // Only a failed permission check adds an error: the formatted missing-rights message.
    errors.push_back(message);
    return false;
}
