/*
 * Builds SQL text and sqlcmd.exe argument strings by plain concatenation, and checks names against
 * fixed character sets using a letter test the caller supplies. Every quoted value goes through
 * Doubled: Literal wraps its result in single quotes, and SqlEscapeIdentifier doubles double
 * quotes instead. Server and OutputOption supply the parts that the sqlcmd lines share. The name
 * checks are independent of one another and keep no state.
 */
#include "db/sql_text.h"

#include <cstring>

namespace {

// SQL Server's limit for a regular identifier. It counts bytes of the std::string, so a multibyte
// name reaches it sooner.
constexpr size_t kMaxSqlIdentifier = 128;
constexpr char kComputerNameMarks[] = "!@#$%^&')(.-_{}~";

// Doubles each `quote` and copies every other byte as is: with '\'' the text O'Brien becomes
// O''Brien. The reserve is only a lower bound, since each quote adds a byte.
std::string Doubled(const std::string& text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    return out;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `c` is one of `marks`; the terminating zero of `marks` is none.
bool IsOneOf(char c, const char* marks) { return c != '\0' && std::strchr(marks, c) != nullptr; }

// For example "a'b" becomes the literal 'a''b'.
std::string Literal(const std::string& text) { return "'" + SqlEscapeLiteral(text) + "'"; }

// "HOST" and "INST" give HOST\INST, the form that -S takes for a named instance.
std::string Server(const std::string& computer, const std::string& instance) { return computer + "\\" + instance; }

// The folder is put in as given, inside double quotes; with "C:\Temp\" the option reads -o
// "C:\Temp\qel-ovosql.log".
std::string OutputOption(const std::string& tempFolder) {
    return " -o \"" + tempFolder + kSqlcmdOutputFile + "\"";
}

}  // namespace

std::string SqlEscapeLiteral(const std::string& text) { return Doubled(text, '\''); }
std::string SqlEscapeIdentifier(const std::string& name) { return Doubled(name, '"'); }

// ---- Names ---------------------------------------------------------------

bool IsPlainSqlIdentifierWith(const std::string& name, LetterTest isLetter) {
    if (name.empty() || name.size() > kMaxSqlIdentifier) return false;
    // The loop below checks the first byte again, which is harmless because it has already passed.
    // For example "_db1" passes, while "1db" fails here and "my db" fails in the loop at the
    // blank.
    if (!isLetter(name[0]) && name[0] != '_') return false;
    for (char c : name)
        if (!isLetter(c) && !IsAsciiDigit(c) && !IsOneOf(c, "_@#$")) return false;
    return true;
}

// No length limit and no rule for the first character: any position may hold one of the marks, the
// apostrophe and parentheses included.
bool IsValidComputerNameWith(const std::string& name, LetterTest isLetter) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isLetter(c) && !IsAsciiDigit(c) && !IsOneOf(c, kComputerNameMarks)) return false;
    return true;
}

// Unlike the identifier check, "@" and "#" are refused and there is no length limit.
bool IsValidInstanceNameWith(const std::string& name, LetterTest isLetter) {
    if (name.empty() || (!isLetter(name[0]) && name[0] != '_')) return false;
    for (char c : name)
        if (!isLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '$') return false;
    return true;
}

// ---- sqlcmd.exe arguments ------------------------------------------------

std::string SqlcmdProbeArguments(const std::string& computer, const std::string& instance) {
    // -E connects with Windows authentication, -S names the server, and -Q runs the text and
    // exits; EXIT with no query only ends the session, so the exit code shows whether the
    // connection worked.
    return "-E -S " + Server(computer, instance) + " -Q EXIT";
}

std::string SqlcmdExistsArguments(const std::string& computer, const std::string& instance,
                                  const std::string& database) {
    // EXIT(query) makes the count the sqlcmd exit code: 1 when the database exists, 0 when it does
    // not. The database name here is a literal, so it is escaped.
    return "-E -S " + Server(computer, instance) +
           " -e -m-1 -Q \"EXIT(SELECT count(1) FROM master.dbo.sysdatabases WHERE NAME = " + Literal(database) +
           ") \"";
}

std::string SqlcmdDropArguments(const std::string& computer, const std::string& instance,
                                const std::string& tempFolder, const std::string& database) {
    // The name is escaped in the WHERE literal but stands bare after DROP DATABASE, which is why
    // it must have passed IsPlainSqlIdentifier. The result of SELECT @@ERROR becomes the exit
    // code.
    return "-E -S " + Server(computer, instance) + " -e -m-1" + OutputOption(tempFolder) +
           " -Q \"EXIT(IF EXISTS(SELECT * FROM master.dbo.sysdatabases WHERE NAME = " + Literal(database) +
           ") DROP DATABASE " + database + "; SELECT @@ERROR)\"";
}

std::string SqlcmdCreateArguments(const std::string& computer, const std::string& instance,
                                  const std::string& tempFolder, const std::string& database,
                                  const std::string& dataFile, const std::string& logFile) {
    // With the database Fleet, the logical files are Fleet_dat and Fleet_log, and the log file may
    // grow to 500 MB at most.
    return "-E -S " + Server(computer, instance) + " -e -m-1" + OutputOption(tempFolder) +
           " -Q \"EXIT(CREATE DATABASE " + database + " ON (NAME = " + database + "_dat, FILENAME = " +
           Literal(dataFile) + ") LOG ON (NAME = " + database + "_log, FILENAME = " + Literal(logFile) +
           ", MAXSIZE = 500MB);SELECT @@ERROR)\"";
}

// ---- Queries of the database checks --------------------------------------

std::string OracleSystemPrivilegeQuery(const std::string& user, const std::string& privilege) {
    // `user` is upper-cased on the server, while `privilege` must match exactly. The role branch
    // reads USER_ROLE_PRIVS, the roles of the connected user, and does not use `user`.
    return "SELECT 1 FROM DUAL WHERE EXISTS (SELECT 'Y' FROM USER_SYS_PRIVS WHERE USERNAME=UPPER(" + Literal(user) +
           ") AND PRIVILEGE=" + Literal(privilege) +
           ") OR EXISTS (SELECT 'Y' FROM USER_ROLE_PRIVS a, ROLE_SYS_PRIVS b WHERE a.GRANTED_ROLE = b.ROLE AND "
           "b.PRIVILEGE = " +
           Literal(privilege) + ") ";
}

std::string OraclePackageGrantQuery(const std::string& package, const std::string& user) {
    // The direct grant also counts when it is made to PUBLIC. The role branch again reads the
    // connected user's roles only.
    return "SELECT 1 FROM DUAL WHERE EXISTS (SELECT 'Y' FROM ALL_TAB_PRIVS WHERE TABLE_NAME=" + Literal(package) +
           " AND (GRANTEE=UPPER(" + Literal(user) +
           ") OR GRANTEE='PUBLIC' ) AND PRIVILEGE='EXECUTE') OR EXISTS (SELECT 'Y' FROM USER_ROLE_PRIVS a,  "
           "ROLE_TAB_PRIVS b WHERE a.GRANTED_ROLE = b.ROLE AND b.PRIVILEGE='EXECUTE' AND b.TABLE_NAME=" +
           Literal(package) + ")";
}

std::string OracleRoleGrantQuery(const std::string& role, const std::string& user) {
    // The role is compared exactly and the user upper-cased; the text ends in ";".
    return "SELECT COUNT(1) FROM USER_ROLE_PRIVS WHERE GRANTED_ROLE=" + Literal(role) + " AND USERNAME=UPPER(" +
           Literal(user) + ");";
}

std::string UseDatabaseStatement(const std::string& database) {
    // The name a"b gives use "a""b";.
    return "use \"" + SqlEscapeIdentifier(database) + "\";";
}
