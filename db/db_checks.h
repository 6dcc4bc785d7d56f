// Checks of the database server behind a DSN, run over an open connection:
// vendor and version, the product's schema version, system databases,
// collation, recovery model, edition, and the rights of the connecting user
// (Microsoft SQL Server roles, Oracle privileges). Every finding goes to the
// install log; findings the user must see are Error-table texts appended to
// the caller's lists.
//
// Names typed by the user (the database user, the database name) reach SQL
// text only through the builders of db/sql_text.h, which double their quote
// characters, so a quote inside a name can never end the literal or
// identifier early.
#pragma once

#include "db/sql_text.h"

#include <windows.h>
#include <msi.h>
#include <sql.h>

#include <string>
#include <vector>

// The schema version this product creates.
inline constexpr long kCurrentSchemaVersion = 110;

// Schema states of CheckDbData.
enum SchemaState : int {
    kSchemaUnreadable = -1,      // the version query failed for another reason than a missing table
    kSchemaNotChecked = 0,
    kSchemaEmpty = 1,           // no version table: a new repository is created
    kSchemaUpgradeRequired = 2,  // another version
    kSchemaCurrent = 3,         // kCurrentSchemaVersion
};

// System-database states of IsSystemDb.
enum SystemDbState : int {
    kNotSystemDb = 3,
    kSystemDbWithoutSchema = 4,
    kSystemDbWithSchema = 5,
};

// What is known of the server behind one connection.
struct SqlProperties {
    std::string vendorType;     // SQL_DBMS_NAME: "Microsoft SQL Server", "Oracle"
    std::string serverName;     // SQL_SERVER_NAME
    std::string serverVersion;  // SQL_DBMS_VER, dotted, major first
    std::string driverType;     // driver family name ("SQL Server Native Client 11.0", ...)
    std::string driverVersion;  // SQL_DRIVER_VER
    std::string dbUser;         // the user the connection was opened with
    std::string dbName;         // SQL_DATABASE_NAME
    int schemaState = kSchemaNotChecked;
    long existingSchemaVersion = 0;  // 0 when none was read
};

bool ReadSqlPropertiesFromDbServer(SQLHDBC connection, SqlProperties& properties, const std::string& dbUser);
bool IsDbTypeSupported(SQLHDBC connection, const SqlProperties& properties);
// 1 empty (no version table, or an empty one), 2 upgrade required, 3 current,
// -1 when the version query failed for another reason (logged); stores the
// version read in properties.existingSchemaVersion (the caller stores the
// state).
int CheckDbData(MSIHANDLE session, SQLHDBC connection, SqlProperties& properties);

bool IsSystemDb(SQLHDBC connection, std::string& dbName, int& state);
bool CheckSystemDb(MSIHANDLE session, SQLHDBC connection, std::string& message, bool& acceptable);
bool IsDbCollationCaseSensitive(SQLHDBC connection, const std::string& collationQuery);
bool IsRecoveryModelFull(SQLHDBC connection);
bool IsSQLServerExpressEdition(SQLHDBC connection);
bool CheckDbUserPermissionsForMsSql(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                                    std::string& message);
bool ValidateMsSqlDatabase(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                           std::vector<std::string>& errors, std::vector<std::string>& warnings);

bool CheckDbaRoleForOracle(SQLHDBC connection, const std::string& dbUser);
// Each appends its Error-table text to `messages` when the privilege is missing.
bool CheckDbmsLockPrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                     std::string& messages);
bool CheckCreateViewPrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                       std::string& messages);
bool CheckCreateProcPrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                       std::string& messages);
bool CheckCreateSequencePrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                           std::string& messages);
bool CheckCreateTablePrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                        std::string& messages);
bool CheckCreateTypePrivilegeForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                       std::string& messages);
bool CheckCreateAnySequencePrivForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                         std::string& messages);
bool CheckCreateAnyTablePrivForOracle(MSIHANDLE session, SQLHDBC connection, const std::string& dbUser,
                                      std::string& messages);
bool CheckDbUserPermissionsForOracle(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                                     std::string& message);
bool ValidateOracleDatabase(MSIHANDLE session, SQLHDBC connection, const SqlProperties& properties,
                            std::vector<std::string>& errors);
