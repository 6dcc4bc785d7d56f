// OVCheckFWDsn against the test ODBC driver: what the dialog's DSN check sets
// and shows for each kind of server.
#include "db/dsn_actions.h"
#include "harness/message_box.h"
#include "harness/odbc_env.h"
#include "harness/package_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>


using namespace kdrtest;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;

namespace {

// The name the per-case OdbcIniDsn registers and the action reads from DB_DSN.
const char kDsn[] = "KdrCheckDsn";
// The only password the test driver accepts. Every log line is also searched for it, to show it
// never leaks.
const char kPassword[] = "s3cret";
// A sentinel that is seeded into the package for every property expected to stay untouched. A
// property the action never writes still reads kUnset, while one it clears reads "".
const char kUnset[] = "<unset>";

// The driver matches statements text for text, so this must equal exactly what the action sends
// for the rights check on the chosen database.
const char kSubscribeCheckDb[] =
    "declare @retcode int exec @retcode = sp_MSreplcheck_subscribe if @retcode<>0 raiserror('User does not have "
    "sysadmin or db_owner privileges on the database for Fleetward installation.',16,1);";

// The Error rows carry %s placeholders, so the box texts show the formatted arguments. The Title
// properties are the prefixes expected in front of error and warning box texts.
PackageContent CheckPackage() {
    PackageContent content;
    content.errors[25011] = "E25011 database collation";
    content.errors[25021] = "E25021 %s on %s";
    content.errors[25022] = "E25022 %s on msdb";
    content.errors[25052] = "E25052 cannot connect";
    content.errors[25053] = "E25053 unsupported server";
    content.errors[25107] = "E25107 full recovery";
    content.errors[25110] = "E25110 missing: %s";
    content.errors[25129] = "E25129 master collation";
    content.errors[28054] = "E28054 rights not checked";
    content.properties["TitleError"] = "Error: ";
    content.properties["TitleWarning"] = "Warning: ";
    return content;
}

// A SQL Server 2008 R2 database "fleet" with a case-insensitive collation, the
// given recovery model; `schema` is the version table's value (nullptr: no
// table).
TestDriverScript SqlServer(const char* schema, const char* recovery = "SIMPLE") {
    TestDriverScript script;
    // The database name "fleet" is what appears in the E25021 line of a rights failure.
    script.dbms("Microsoft SQL Server", "10.50.1600").driverName("sqlncli11.dll").database("fleet").password(kPassword);
    if (schema) script.on("SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION").row({schema});
    // Both spellings are answered because the driver matches exact text: the upper-case form is
    // the system-database check, and the lower-case form with ';' opens the rights check.
    script.on("SELECT DB_NAME()").row({"fleet"});
    script.on("select DB_NAME();").row({"fleet"});
    script.on("SELECT databasepropertyex('master','Collation')").row({"SQL_Latin1_General_CP1_CI_AS"});
    script.on("SELECT databasepropertyex((SELECT db_name()),'Collation')").row({"SQL_Latin1_General_CP1_CI_AS"});
    script.on("select databasepropertyex((select db_name()),'Recovery')").row({recovery});
    return script;
}

// One case's expected box text (title prefix plus Error text), its icon, and the final value of
// each listed property.
struct Outcome {
    std::string box;  // "" = no box
    UINT icon = 0;
    std::map<std::string, std::string> properties;  // kUnset: never set
};

// errorOverrides edits CheckPackage's rows for this case, and the lambda builds a fresh script for
// every run.
struct Case {
    const char* name;
    std::function<TestDriverScript()> script;
    const char* password;
    std::map<int, std::string> errorOverrides;  // Error rows replaced ("" removes the row)
    Outcome expected;
};

TEST(CheckFWDsn, OutcomesOfTheDialogsDatabaseCheck) {
    // The 25110 text with the formatted 25021 line in place of %s; each missing-right line ends in
    // "\n".
    const std::string rightsMissing = "E25110 missing: E25021 fwuser on fleet\n";
    const Case cases[] = {
        {"wrong password", [] { return SqlServer(nullptr); }, "wrong", {},
         {"Error: E25052 cannot connect", MB_ICONHAND,
          {{"DatabaseOK", ""}, {"DbUpgradeRequired", ""}, {"KDR_FORMAT_DB", kUnset},
           {"CurrentDbSchemaFound", kUnset}, {"KDR_SQL_DB_TYPE", kUnset}, {"DB_EXISTING_VERSION", kUnset}}}},
        {"schema 100 without rights",
         [] {
             TestDriverScript script = SqlServer("100");
             // The rights statement fails with 42000, so the rights count as missing. Schema 100
             // is older than the current 110, so the expected properties show DbUpgradeRequired
             // "1" and DB_EXISTING_VERSION "100".
             script.on(kSubscribeCheckDb).error("42000", 50000, "User does not have sysadmin or db_owner privileges");
             // "*" answers every statement not listed above with success.
             script.on("*");
             return script;
         },
         kPassword, {},
         {"Error: " + rightsMissing, MB_ICONHAND,
          {{"DatabaseOK", ""}, {"DbUpgradeRequired", "1"}, {"DB_EXISTING_VERSION", "100"},
           {"KDR_FORMAT_DB", kUnset}, {"CurrentDbSchemaFound", kUnset},
           {"KDR_SQL_DB_TYPE", "SQL Server Native Client 11.0"}}}},
        {"empty database with every right",
         [] {
             TestDriverScript script = SqlServer(nullptr);
             // No version table row and every right granted: the database counts as usable and
             // empty, so KDR_FORMAT_DB becomes "1" and no box is shown.
             script.on("*");
             return script;
         },
         kPassword, {},
         {"", 0,
          {{"DatabaseOK", "1"}, {"KDR_FORMAT_DB", "1"}, {"DbUpgradeRequired", ""}, {"CurrentDbSchemaFound", kUnset},
           {"DB_EXISTING_VERSION", kUnset}}}},
        {"current schema, FULL recovery",
         [] {
             return SqlServer("110", "FULL");  // no rights statement is answered: none may be sent
         },
         kPassword, {},
         {"Warning: E25107 full recovery\n\n", MB_ICONEXCLAMATION,
          {{"DatabaseOK", "1"}, {"CurrentDbSchemaFound", "1"}, {"DbUpgradeRequired", ""},
           {"KDR_FORMAT_DB", kUnset}}}},
        {"failed validation without a text",
         [] {
             TestDriverScript script = SqlServer(nullptr);
             // With the 25110 row removed, the failed rights check shows no box, and DatabaseOK
             // and KDR_FORMAT_DB are still expected as "1".
             script.on(kSubscribeCheckDb).error("42000", 50000, "no rights");
             script.on("*");
             return script;
         },
         kPassword, {{25110, ""}},
         {"", 0, {{"DatabaseOK", "1"}, {"KDR_FORMAT_DB", "1"}}}},
        {"unsupported server",
         [] {
             TestDriverScript script;
             // Oracle 10 is below the supported versions, so E25053 is shown. Here KDR_SQL_DB_TYPE
             // takes the vendor name, whereas the SQL Server cases expect the driver type.
             script.dbms("Oracle", "10.02.0001").driverName("SQORA32.DLL").password(kPassword);
             return script;
         },
         kPassword, {},
         {"Error: E25053 unsupported server", MB_ICONHAND,
          {{"DatabaseOK", ""}, {"KDR_SQL_DB_TYPE", "Oracle"}, {"KDR_FORMAT_DB", kUnset},
           {"CurrentDbSchemaFound", kUnset}, {"DbUpgradeRequired", ""}}}},
        // The package lacks the text: still not usable, and no empty box.
        {"wrong password without a text", [] { return SqlServer(nullptr); }, "wrong", {{25052, ""}},
         {"", 0, {{"DatabaseOK", ""}, {"KDR_FORMAT_DB", kUnset}}}},
        // A version table the user may not read is no empty database.
        {"version table not readable",
         [] {
             TestDriverScript script = SqlServer(nullptr);
             // Permission denied on the version table makes the schema unreadable. The expected
             // outcome is the same box and properties as a failed connection.
             script.on("SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION")
                 .error("42000", 229, "The SELECT permission was denied on the object 'KDR_VERSION'");
             script.on("*");
             return script;
         },
         kPassword, {},
         {"Error: E25052 cannot connect", MB_ICONHAND,
          {{"DatabaseOK", ""}, {"KDR_FORMAT_DB", kUnset}, {"CurrentDbSchemaFound", kUnset},
           {"DbUpgradeRequired", ""}, {"DB_EXISTING_VERSION", kUnset},
           {"KDR_SQL_DB_TYPE", "SQL Server Native Client 11.0"}}}},
        {"version table not readable, without a text",
         [] {
             TestDriverScript script = SqlServer(nullptr);
             // A lost link while reading the version has the same effect. Its 25052 row is
             // removed, so there is no box and DatabaseOK stays empty.
             script.on("SELECT DB_SCHEMA_VERSION_ID FROM KDR_VERSION").error("08S01", 0, "Communication link failure");
             script.on("*");
             return script;
         },
         kPassword, {{25052, ""}},
         {"", 0, {{"DatabaseOK", ""}, {"KDR_FORMAT_DB", kUnset}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Lives for one iteration only, so each case gets a DSN bound to its own script.
        OdbcIniDsn dsn(kDsn, test.script());
        PackageContent content = CheckPackage();
        for (const auto& row : test.errorOverrides) {
            // An empty override erases the row; the "without a text" cases use this to show that a
            // missing text suppresses the box.
            if (row.second.empty())
                content.errors.erase(row.first);
            else
                content.errors[row.first] = row.second;
        }
        // Seeding the sentinel before the session opens is what lets an untouched property read
        // back as kUnset afterwards.
        for (const auto& property : test.expected.properties)
            if (property.second == kUnset) content.properties[property.first] = kUnset;
        PackageSession session(content);
        ASSERT_TRUE(session.ok()) << session.openResult();
        // 5 is msiexec's full UI level. The answerer records each box and answers it with IDOK.
        session.setProperty("UILevel", "5");
        session.setProperty("DB_DSN", kDsn);
        session.setProperty("DB_USERNAME", "fwuser");
        session.setProperty("DB_PASSWORD", test.password);
        MessageBoxAnswerer boxes(IDOK);
        // The action returns 0 in every case, so its outcome shows only in the properties and the
        // box.
        EXPECT_EQ(session.run(OVCheckFWDsn), 0u);
        if (test.expected.box.empty()) {
            EXPECT_THAT(boxes.boxes(), IsEmpty());
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            // The text is compared in full, including the "\n\n" that warnings end with.
            EXPECT_EQ(boxes.boxes()[0].text, test.expected.box);
            EXPECT_EQ(boxes.boxes()[0].icon, test.expected.icon);
        }
        for (const auto& property : test.expected.properties)
            EXPECT_EQ(session.property(property.first), property.second) << property.first;
        const auto log = session.logMessages();
        EXPECT_THAT(log, Contains("--- CA exec: OVCheckFWDsn"));
        // The password never reaches the log.
        for (const std::string& line : log) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
}

// With schema 110 as the current version, the check connects once and sends none of the rights
// statements.
TEST(CheckFWDsn, ACurrentSchemaSendsNoRightsStatements) {
    TestDriverScript script = SqlServer("110");
    OdbcIniDsn dsn(kDsn, script);
    PackageSession session(CheckPackage());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("DB_DSN", kDsn);
    session.setProperty("DB_USERNAME", "fwuser");
    session.setProperty("DB_PASSWORD", kPassword);
    EXPECT_EQ(session.run(OVCheckFWDsn), 0u);
    EXPECT_EQ(session.property("DatabaseOK"), "1");
    // The lower-case DB_NAME query opens the rights check, so its absence shows the check was
    // skipped.
    EXPECT_THAT(dsn.sent(), Not(Contains("select DB_NAME();")));
    EXPECT_THAT(session.logMessages(), Contains("database schema already found and is of current version"));
    // Exactly one connect, and it uses the dialog's user name.
    EXPECT_THAT(dsn.connects(), testing::ElementsAre("fwuser"));
}

}  // namespace
