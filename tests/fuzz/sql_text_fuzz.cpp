// SQL text made from outside values (db/sql_text.h), read back by a small
// SQL tokenizer that follows the quoting rules of the servers ('...'
// literals and "..." identifiers, a doubled quote standing for one):
// - an escaped value put inside its quotes reads back as exactly the value,
//   and the literal or identifier ends at the closing quote, not before;
// - the name checks admit exactly the names of their rules, and a name that
//   passes holds no quote, blank, separator or zero byte;
// - every statement and sqlcmd query built from the values has the shape of
//   its template, the values appearing only as whole literals (or, for a
//   checked database name, as the bare name).
// The input is split at 0x01 bytes: a name/text, two file paths, a user.
#include "db/sql_text.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Token {
    enum Kind { kLiteral, kIdentifier, kOther } kind;
    std::string text;
};

// False when a literal or identifier is not closed.
bool Tokenize(const std::string& sql, std::vector<Token>& tokens) {
    tokens.clear();
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c != '\'' && c != '"') {
            tokens.push_back({Token::kOther, std::string(1, c)});
            ++i;
            continue;
        }
        Token token{c == '\'' ? Token::kLiteral : Token::kIdentifier, std::string()};
        ++i;
        for (;;) {
            if (i >= sql.size()) return false;
            if (sql[i] == c) {
                if (i + 1 < sql.size() && sql[i + 1] == c) {
                    token.text += c;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            token.text += sql[i++];
        }
        tokens.push_back(token);
    }
    return true;
}

// The text with every literal shown as ? and every identifier as "?"; the
// literals' values in order.
bool Shape(const std::string& sql, std::string& shape, std::vector<std::string>& literals) {
    std::vector<Token> tokens;
    if (!Tokenize(sql, tokens)) return false;
    shape.clear();
    literals.clear();
    for (const Token& token : tokens) {
        if (token.kind == Token::kOther) {
            shape += token.text;
        } else if (token.kind == Token::kLiteral) {
            shape += "?";
            literals.push_back(token.text);
        } else {
            shape += "\"?\"";
        }
    }
    return true;
}

void CheckEscaping(const std::string& value) {
    std::vector<Token> tokens;
    Require(Tokenize("'" + SqlEscapeLiteral(value) + "'x", tokens));
    Require(tokens.size() == 2 && tokens[0].kind == Token::kLiteral && tokens[0].text == value &&
            tokens[1].text == "x");
    Require(Tokenize("\"" + SqlEscapeIdentifier(value) + "\"x", tokens));
    Require(tokens.size() == 2 && tokens[0].kind == Token::kIdentifier && tokens[0].text == value &&
            tokens[1].text == "x");
}

// A code page's letters: ASCII ones and the accented range of the western
// code page (without the multiplication and division signs).
bool IsLetter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Among(char c, const char* marks) {
    for (; *marks != '\0'; ++marks)
        if (*marks == c) return true;
    return false;
}

bool AllOf(const std::string& name, bool (*allowed)(char)) {
    for (char c : name)
        if (!allowed(c)) return false;
    return true;
}

bool IdentifierCharacter(char c) { return IsLetter(c) || IsDigit(c) || Among(c, "_@#$"); }
bool ComputerCharacter(char c) { return IsLetter(c) || IsDigit(c) || Among(c, "!@#$%^&')(.-_{}~"); }
bool InstanceCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$'; }
bool LetterOrUnderscoreFirst(const std::string& name) { return IsLetter(name[0]) || name[0] == '_'; }

// Characters that could change what an sqlcmd line or its query does.
bool HoldsLineCharacter(const std::string& name) {
    for (char c : name)
        if (c == '\0' || Among(c, "'\" \t\r\n;,\\/:*?<>|=-()")) return true;
    return false;
}

void CheckNames(const std::string& name) {
    const bool plain = IsPlainSqlIdentifierWith(name, IsLetter);
    Require(plain == (!name.empty() && name.size() <= 128 && LetterOrUnderscoreFirst(name) &&
                      AllOf(name, IdentifierCharacter)));
    if (plain) Require(!HoldsLineCharacter(name));
    Require(IsValidComputerNameWith(name, IsLetter) == (!name.empty() && AllOf(name, ComputerCharacter)));
    const bool instance = IsValidInstanceNameWith(name, IsLetter);
    Require(instance == (!name.empty() && LetterOrUnderscoreFirst(name) && AllOf(name, InstanceCharacter)));
    if (instance) Require(!HoldsLineCharacter(name));
}

// The query of an sqlcmd line: the -Q argument between its double quotes.
std::string Query(const std::string& line) {
    const size_t at = line.find(" -Q \"");
    Require(at != std::string::npos && line.back() == '"');
    const std::string query = line.substr(at + 5, line.size() - at - 6);
    Require(query.find('"') == std::string::npos);
    return query;
}

void CheckShape(const std::string& sql, const std::string& shape, const std::vector<std::string>& literals) {
    std::string actualShape;
    std::vector<std::string> actualLiterals;
    Require(Shape(sql, actualShape, actualLiterals));
    Require(actualShape == shape);
    Require(actualLiterals == literals);
}

void CheckStatements(const std::string& name, const std::string& dataFile, const std::string& logFile,
                     const std::string& user) {
    CheckShape(OracleSystemPrivilegeQuery(user, "CREATE VIEW"),
               "SELECT 1 FROM DUAL WHERE EXISTS (SELECT ? FROM USER_SYS_PRIVS WHERE USERNAME=UPPER(?) AND "
               "PRIVILEGE=?) OR EXISTS (SELECT ? FROM USER_ROLE_PRIVS a, ROLE_SYS_PRIVS b WHERE a.GRANTED_ROLE = "
               "b.ROLE AND b.PRIVILEGE = ?) ",
               {"Y", user, "CREATE VIEW", "Y", "CREATE VIEW"});
    CheckShape(OraclePackageGrantQuery("DBMS_LOCK", user),
               "SELECT 1 FROM DUAL WHERE EXISTS (SELECT ? FROM ALL_TAB_PRIVS WHERE TABLE_NAME=? AND "
               "(GRANTEE=UPPER(?) OR GRANTEE=? ) AND PRIVILEGE=?) OR EXISTS (SELECT ? FROM USER_ROLE_PRIVS a,  "
               "ROLE_TAB_PRIVS b WHERE a.GRANTED_ROLE = b.ROLE AND b.PRIVILEGE=? AND b.TABLE_NAME=?)",
               {"Y", "DBMS_LOCK", user, "PUBLIC", "EXECUTE", "Y", "EXECUTE", "DBMS_LOCK"});
    CheckShape(OracleRoleGrantQuery("DBA", user),
               "SELECT COUNT(1) FROM USER_ROLE_PRIVS WHERE GRANTED_ROLE=? AND USERNAME=UPPER(?);", {"DBA", user});
    std::vector<Token> tokens;
    Require(Tokenize(UseDatabaseStatement(name), tokens));
    Require(tokens.size() == 6 && tokens[4].kind == Token::kIdentifier && tokens[4].text == name);
    std::string shape;
    std::vector<std::string> literals;
    Require(Shape(UseDatabaseStatement(name), shape, literals) && shape == "use \"?\";" && literals.empty());

    // The sqlcmd lines take a checked database name and real paths (which
    // hold neither a double quote nor a zero byte).
    if (!IsPlainSqlIdentifierWith(name, IsLetter)) return;
    CheckShape(Query(SqlcmdExistsArguments("HOST", "OFW", name)),
               "EXIT(SELECT count(1) FROM master.dbo.sysdatabases WHERE NAME = ?) ", {name});
    CheckShape(Query(SqlcmdDropArguments("HOST", "OFW", "C:\\T\\", name)),
               "EXIT(IF EXISTS(SELECT * FROM master.dbo.sysdatabases WHERE NAME = ?) DROP DATABASE " + name +
                   "; SELECT @@ERROR)",
               {name});
    for (const std::string* path : {&dataFile, &logFile})
        if (path->find('"') != std::string::npos || path->find('\0') != std::string::npos) return;
    CheckShape(Query(SqlcmdCreateArguments("HOST", "OFW", "C:\\T\\", name, dataFile, logFile)),
               "EXIT(CREATE DATABASE " + name + " ON (NAME = " + name + "_dat, FILENAME = ?) LOG ON (NAME = " + name +
                   "_log, FILENAME = ?, MAXSIZE = 500MB);SELECT @@ERROR)",
               {dataFile, logFile});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> fields = SplitFuzzInput(data, size, 4);
    for (const std::string& field : fields) CheckEscaping(field);
    CheckNames(fields[0]);
    CheckStatements(fields[0], fields[1], fields[2], fields[3]);
    return 0;
}
