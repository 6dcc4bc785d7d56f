// SQL text made from names and paths that come from outside the library (the
// user's database and user names, the server's database name, the instance's
// data folder), and the checks of the names that go into sqlcmd command lines
// unquoted. Standard C++ only (no Windows header): built into the library
// and, for the fuzz tests, natively.
//
// A value goes into a '...' literal only through SqlEscapeLiteral and into a
// "..." identifier only through SqlEscapeIdentifier, so a quote inside it can
// never end the literal or identifier early. A database name goes into the
// sqlcmd lines bare (the statements CREATE/DROP DATABASE take no quoted
// name there): every caller first checks it with IsPlainSqlIdentifier
// (db/msde.h), which admits no quote, blank or separator.
#pragma once

#include <string>

// The file sqlcmd writes its output to, in the temp folder.
inline constexpr const char kSqlcmdOutputFile[] = "qel-ovosql.log";

// Text for the inside of a '...' literal (every ' doubled) and of a "..."
// identifier (every " doubled).
std::string SqlEscapeLiteral(const std::string& text);
std::string SqlEscapeIdentifier(const std::string& name);

// ---- Names ---------------------------------------------------------------

// Whether a byte is a letter. The library passes the system's classification
// of the ANSI code page (db/msde.h); the name checks below take it as given.
using LetterTest = bool (*)(char c);

// A regular SQL Server identifier: a letter or "_" first, then letters,
// digits, "_", "@", "#", "$"; at most 128 characters.
bool IsPlainSqlIdentifierWith(const std::string& name, LetterTest isLetter);
// Letters, digits and ! @ # $ % ^ & ' ) ( . - _ { } ~; not empty.
bool IsValidComputerNameWith(const std::string& name, LetterTest isLetter);
// Letters, digits, "_" and "$", the first a letter or "_".
bool IsValidInstanceNameWith(const std::string& name, LetterTest isLetter);

// ---- sqlcmd.exe arguments ------------------------------------------------

// `tempFolder` ends in "\" (the output file is "<tempFolder>qel-ovosql.log").
// The database name must have passed IsPlainSqlIdentifier; the two file
// paths are escaped into their literals.
std::string SqlcmdProbeArguments(const std::string& computer, const std::string& instance);
std::string SqlcmdExistsArguments(const std::string& computer, const std::string& instance,
                                  const std::string& database);
std::string SqlcmdDropArguments(const std::string& computer, const std::string& instance,
                                const std::string& tempFolder, const std::string& database);
std::string SqlcmdCreateArguments(const std::string& computer, const std::string& instance,
                                  const std::string& tempFolder, const std::string& database,
                                  const std::string& dataFile, const std::string& logFile);

// ---- Queries of the database checks (db/db_checks.h) ---------------------

// Whether `user` holds the system privilege `privilege`, directly or through
// a role: a row "1" when it does.
std::string OracleSystemPrivilegeQuery(const std::string& user, const std::string& privilege);
// Whether EXECUTE on the package `package` is granted to `user`, to PUBLIC or
// through a role: a row "1" when it is.
std::string OraclePackageGrantQuery(const std::string& package, const std::string& user);
// The number of grants of `role` to `user`.
std::string OracleRoleGrantQuery(const std::string& role, const std::string& user);
// Makes `database` the connection's current database again.
std::string UseDatabaseStatement(const std::string& database);
