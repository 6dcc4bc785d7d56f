/*
 * Runs the configuration custom actions against a PackageSession under a fresh setup tree, with
 * the tool and the encryption library placed in or recorded from the tool directory. Each test
 * sets properties or CustomActionData, runs one action through session.run and checks several
 * results: the return code (0 or 1603), the resulting properties, the configuration values file,
 * the database registry values in both views, the log lines and the posted error texts. The
 * fixture builds the directory layout and clears the database registry key before and after every
 * test, so registry checks start from missing values. OVWriteDbInfo changes the working directory,
 * which TearDown restores.
 */
#include "config/config_actions.h"
#include "frame/frame.h"
#include "harness/encrypt_standin.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>


using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// Shadows the harness WithErrors in this namespace, so sessions built from it carry entries for
// the ids 25002, 25007 and 25038 that PostedErrors is compared against through ErrorText.
PackageContent WithErrors() { return kdrtest::WithErrors({25002, 25007, 25038}); }

// The database values in one registry view; "<none>" for a missing one.
std::map<std::string, std::string> DbValues(bool view64) {
    std::map<std::string, std::string> values;
    for (const char* name : {"1", "2", "3"}) values[name] = "<none>";
    HKEY key;
    // The flag picks the 64-bit or the 32-bit registry view explicitly, so the check sees the
    // chosen view whatever the bitness of the test process.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDbInfoKey, 0, KEY_READ | (view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY),
                      &key) != 0)
        return values;
    for (auto& [name, value] : values) {
        char text[2048] = {};
        // The size leaves the last byte of the zeroed buffer unused, so the text stays
        // NUL-terminated even when the stored value carries no terminator.
        DWORD size = sizeof(text) - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == 0 &&
            type == REG_SZ)
            value = text;
    }
    RegCloseKey(key);
    return values;
}

void DeleteDbKeys() {
    // Deletes the key in both views; when the key is missing the call fails and the result is
    // ignored, so the same helper serves to start clean and to clean up.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDbInfoKey, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDbInfoKey, KEY_WOW64_32KEY, 0);
}

// A setup layout like the installer's: directories end in a backslash.
//   <root>\Program Files\Fleetward\   OVFW_DIR
//   <root>\ssl data\                  SSL_DATA_DIR
//   <root>\temp dir\                  TEMP_DIR, with the tool directory "ofw" below
class ConfigActions : public testing::Test {
protected:
    // Records the working directory for TearDown, then builds the layout; parents come before
    // children because CreateDirectoryA makes one level per call.
    void SetUp() override {
        char cwd[MAX_PATH + 1] = {};
        GetCurrentDirectoryA(sizeof(cwd), cwd);
        cwd_ = cwd;
        root_ = FreshTestDir("-setup");
        for (const char* sub : {"\\Program Files", "\\Program Files\\Fleetward", "\\ssl data", "\\temp dir",
                                "\\temp dir\\ofw"})
            CreateDirectoryA((root_ + sub).c_str(), nullptr);
        // Each directory string ends in a backslash, and the expected tool arguments and log lines
        // below are built from these exact strings.
        installDir_ = root_ + "\\Program Files\\Fleetward\\";
        sslDir_ = root_ + "\\ssl data\\";
        tempDir_ = root_ + "\\temp dir\\";
        toolDir_ = tempDir_ + "ofw\\";
        // The configuration values file the actions read and write sits in the tool directory
        // below TEMP_DIR, as the -F argument passed to the tool shows.
        configFile_ = toolDir_ + "configvalues.txt";
        // Clears both views so that a value left behind by an earlier test cannot satisfy a
        // DbValues check.
        DeleteDbKeys();
    }
    void TearDown() override {
        // OVWriteDbInfo leaves the working directory in the install directory.
        SetCurrentDirectoryA(cwd_.c_str());
        DeleteDbKeys();
    }

    // The encryption library in the tool directory: the real stand-in, or one
    // of the variants in <build>\fixtures\cert.
    void PlaceEncryptLibrary(const std::string& variant = "") {
        // An empty variant selects BuildDir()\standins\kdrEncryptInstUtil.dll; any other name
        // selects fixtures\cert\<variant>.dll, such as "highbytes" or "emptyoutput" below.
        const std::string source = variant.empty() ? BuildDir() + "\\standins\\kdrEncryptInstUtil.dll"
                                                   : BuildDir() + "\\fixtures\\cert\\" + variant + ".dll";
        // FALSE overwrites any existing copy; a failing ASSERT_TRUE here returns only from this
        // helper, not from the calling test.
        ASSERT_TRUE(CopyFileA(source.c_str(), (toolDir_ + "kdrEncryptInstUtil.dll").c_str(), FALSE));
    }

    std::string cwd_, root_, installDir_, sslDir_, tempDir_, toolDir_, configFile_;
};

}  // namespace

// Only the three spellings of true in the table keep their exact text; "1", the empty string and
// "yes" all become "false", and the action returns 0 each time.
TEST_F(ConfigActions, SetDownloadAfterInstallInfoKeepsOnlyTrue) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"true", "true"}, {"TRUE", "TRUE"}, {"True", "True"}, {"1", "false"}, {"", "false"}, {"yes", "false"}};
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    for (const auto& [before, after] : cases) {
        session.setProperty("DOWNLOAD_AFTER_INSTALL", before);
        EXPECT_EQ(session.run(OVSetDownloadAfterInstallInfo), 0u);
        EXPECT_EQ(session.property("DOWNLOAD_AFTER_INSTALL"), after) << "from '" << before << "'";
    }
    // The log names the action when it starts.
    EXPECT_THAT(session.logMessages(), Contains("--- CA exec: OVSetDownloadAfterInstallInfo"));
}

TEST_F(ConfigActions, InitPropertiesFromTheToolsDefaults) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    ToolStandin tool(toolDir_);
    const std::string defaults = root_ + "\\defaults.txt";
    // Entries map to properties: patch_store to OVFW_DATA_DIR, zpxd_location to CS_SERVER_IP,
    // db_user to DB_USERNAME and so on; a value beginning with "$" or an empty value leaves its
    // property as it was.
    WriteFile(defaults,
              "patch_store=D:\\Patches\r\nzpxd_location=cs.example\r\nzpxd_port=$CS_PORT\r\nsoap_port=8070\r\n"
              "web_port=\r\npatch_depot_proxy_use=TRUE\r\npatch_depot_proxy_server=proxy.example\r\n"
              "download_after_install=true\r\ndb_dsn=FleetDSN\r\ndb_user=fleet\r\ndb_password=secret\r\n"
              "hyd3_url=http://h3\r\n");
    tool.setDefaults(defaults);
    session.setProperty("OVFW_DIR", installDir_);
    session.setProperty("TEMP_DIR", tempDir_);
    session.setProperty("CS_SERVER_PORT", "2222");  // "$" placeholder: kept
    session.setProperty("WEB_PORT", "80");          // empty in the file: kept
    session.setProperty("PROXY_PORT", "3128");      // not in the file: kept
    session.setProperty("DOWNLOAD_AFTER_INSTALL", "false");

    EXPECT_EQ(session.run(OVInitOFWProperties), 0u);

    // The tool runs exactly once, with every directory passed as it is, trailing backslash
    // included, and the operation given last as -O xmlquery.
    ASSERT_EQ(tool.runs().size(), 1u);
    EXPECT_THAT(tool.runs()[0].args, ElementsAre("-C", toolDir_, "-I", installDir_, "-F", configFile_, "-L", tempDir_,
                                                 "-O", "xmlquery"));
    // patch_depot_proxy_use=TRUE sets both USE_PROXY and SHOW_PROXY to "1". DOWNLOAD_AFTER_INSTALL
    // keeps "false" and DB_PASSWORD stays empty, although the file holds values for both.
    const std::map<std::string, std::string> expected = {
        {"OVFW_DATA_DIR", "D:\\Patches"}, {"CS_SERVER_IP", "cs.example"}, {"CS_SERVER_PORT", "2222"},
        {"SOAP_PORT", "8070"},            {"WEB_PORT", "80"},             {"USE_PROXY", "1"},
        {"SHOW_PROXY", "1"},              {"PROXY_SERVER", "proxy.example"}, {"PROXY_PORT", "3128"},
        {"DB_DSN", "FleetDSN"},           {"DB_USERNAME", "fleet"},       {"DB_PASSWORD", ""},
        {"DOWNLOAD_AFTER_INSTALL", "false"}, {"KDR_SQL_DB_TYPE", ""},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(session.property(name), value) << name;
    // A successful run posts nothing.
    EXPECT_THAT(PostedErrors(session), IsEmpty());
}

TEST_F(ConfigActions, InitPropertiesProxyUseAndFailures) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    ToolStandin tool(toolDir_);
    const std::string defaults = root_ + "\\defaults.txt";
    tool.setDefaults(defaults);
    session.setProperty("OVFW_DIR", installDir_);
    session.setProperty("TEMP_DIR", tempDir_);

    // Anything but "true" or "1" in the file clears USE_PROXY and leaves
    // SHOW_PROXY alone.
    for (const std::string use : {"false", "0", "yes"}) {
        WriteFile(defaults, "patch_depot_proxy_use=" + use + "\r\n");
        // USE_PROXY is set to "1" before each run, so an empty value afterwards comes from the
        // action.
        session.setProperty("USE_PROXY", "1");
        session.setProperty("SHOW_PROXY", "keep");
        EXPECT_EQ(session.run(OVInitOFWProperties), 0u);
        EXPECT_EQ(session.property("USE_PROXY"), "") << use;
        EXPECT_EQ(session.property("SHOW_PROXY"), "keep") << use;
    }
    // "1" counts as true here, as "TRUE" did in the previous test, and it also sets SHOW_PROXY.
    WriteFile(defaults, "patch_depot_proxy_use=1\r\n");
    EXPECT_EQ(session.run(OVInitOFWProperties), 0u);
    EXPECT_EQ(session.property("USE_PROXY"), "1");
    EXPECT_EQ(session.property("SHOW_PROXY"), "1");

    // A placeholder keeps the choice made before, which then shows the proxy.
    WriteFile(defaults, "patch_depot_proxy_use=$USE_PROXY\r\n");
    session.setProperty("SHOW_PROXY", "keep");
    EXPECT_EQ(session.run(OVInitOFWProperties), 0u);
    EXPECT_EQ(session.property("USE_PROXY"), "1");
    EXPECT_EQ(session.property("SHOW_PROXY"), "1");

    // The tool fails: nothing is read, the action still succeeds.
    WriteFile(defaults, "soap_port=1\r\n");
    // The file's soap_port=1 would show in SOAP_PORT if it were read despite the exit code 301.
    tool.setExit("xmlquery", 301);
    session.setProperty("SOAP_PORT", "8070");
    EXPECT_EQ(session.run(OVInitOFWProperties), 0u);
    EXPECT_EQ(session.property("SOAP_PORT"), "8070");
    EXPECT_THAT(session.logMessages(), Contains("Failed to retrieve the default values from 'kdr-varrow.xml' "));

    // A defaults file the manager refuses: nothing is read.
    tool.setExit("xmlquery", 0);
    // port is not a supported name, so loading the whole file fails, and even the valid
    // soap_port=1 is not taken.
    WriteFile(defaults, "soap_port=1\r\nport=2\r\n");
    EXPECT_EQ(session.run(OVInitOFWProperties), 0u);
    EXPECT_EQ(session.property("SOAP_PORT"), "8070");
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to create ConfigInfoFileManager Object !"));

    // No TEMP_DIR: the tool is not run.
    const size_t runs = tool.runs().size();
    session.setProperty("TEMP_DIR", "");
    EXPECT_EQ(session.run(OVInitOFWProperties), 0u);
    EXPECT_EQ(tool.runs().size(), runs);
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: unable to retrieve OVFW_DIR: " + installDir_ +
                         " or TEMP_DIR:                          property value"));
    // None of these failures posts an error, and every run above returned 0.
    EXPECT_THAT(PostedErrors(session), IsEmpty());
}

TEST_F(ConfigActions, UpdateConfigFileWritesTheDialogValues) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    WriteFile(configFile_,
              "zpxd_location=old.example\r\nweb_port=8080\r\npatch_depot_proxy_use=false\r\n"
              "hyd3_url=http://h3\r\ndb_password=cipher\r\n");
    session.setProperty("TEMP_DIR", tempDir_);
    session.setProperty("CS_SERVER_IP", "cs.example");
    session.setProperty("CS_SERVER_PORT", "2222");
    session.setProperty("USE_PROXY", "1");
    session.setProperty("DOWNLOAD_AFTER_INSTALL", "true");
    session.setProperty("DB_USERNAME", "fleet");
    // DB_PASSWORD is not copied into the file, so this value never appears in the result.
    session.setProperty("DB_PASSWORD", "never-written");
    // WEB_PORT empty: the entry keeps its value.

    EXPECT_EQ(session.run(OVUpdateVarrowConfigFile), 0u);
    // The saved file is sorted by name with CRLF line ends. zpxd_port, download_after_install and
    // db_user are added from properties, and patch_depot_proxy_use takes "1" from USE_PROXY.
    // db_password disappears because loading skips its line.
    EXPECT_EQ(ReadFile(configFile_),
              "db_user=fleet\r\ndownload_after_install=true\r\nhyd3_url=http://h3\r\npatch_depot_proxy_use=1\r\n"
              "web_port=8080\r\nzpxd_location=cs.example\r\nzpxd_port=2222\r\n");
    EXPECT_THAT(PostedErrors(session), IsEmpty());
}

TEST_F(ConfigActions, UpdateConfigFileFailures) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("SOAP_PORT", "8070");

    // With no TEMP_DIR the action fails before it touches any file.
    EXPECT_EQ(session.run(OVUpdateVarrowConfigFile), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: unable to retrieve TEMP_DIR property value"));

    session.setProperty("TEMP_DIR", tempDir_);
    // TEMP_DIR is now set, but the tool directory holds no file yet, so the run fails again.
    EXPECT_EQ(session.run(OVUpdateVarrowConfigFile), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("File: " + configFile_ + " doesn't existl"));

    // soap is not a supported name, so the load fails and the file stays byte for byte as written.
    const std::string unsupported = "soap_port=1\r\nsoap=2\r\n";
    WriteFile(configFile_, unsupported);
    EXPECT_EQ(session.run(OVUpdateVarrowConfigFile), 1603u);
    EXPECT_EQ(ReadFile(configFile_), unsupported);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to create ConfigInfoFileManager Object !"));

    // A value with a line end would add an entry of its own, sorted before
    // the real one: refused, and the file keeps everything it held.
    const std::string depot = "patch_depot_url=https://depot\r\nsoap_port=1\r\n";
    WriteFile(configFile_, depot);
    // Both a lone LF and a lone CR count as a line end, and each is refused with 1603.
    for (const char* injected : {"proxy\npatch_depot_url=https://evil", "proxy\rpatch_depot_url=https://evil"}) {
        session.setProperty("PROXY_SERVER", injected);
        EXPECT_EQ(session.run(OVUpdateVarrowConfigFile), 1603u);
        EXPECT_EQ(ReadFile(configFile_), depot);
    }
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to write user provided info to the config file !"));

    // Five runs above post 25038: the missing TEMP_DIR, the missing file, the unsupported name and
    // the two refused values.
    EXPECT_EQ(PostedErrors(session),
              std::vector<std::string>(5, ErrorText(25038)));
}

TEST_F(ConfigActions, PropertyBridges) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    WriteFile(configFile_, "web_port=8080\r\n");
    // The manager is loaded directly, outside any action, so the bridge functions can be given a
    // manager of the test's choosing or none at all.
    ConfigInfoFileManager manager(Util_Latin1ToWide(configFile_), kCfgFileTypeText, Config_SharedLogger());
    ASSERT_EQ(manager.Load(), 0);

    session.setProperty("SOME_PROPERTY", "1");
    // The direct bridge calls below run inside this CaFrame rather than through session.run.
    CaFrame frame("PropertyBridges");
    // An unsupported config name makes the call log "Other runtime error" and return 1603; a null
    // manager also gives 1603.
    EXPECT_EQ(SetConfigPropertyValue(session.handle(), &manager, L"not_a_name", L"SOME_PROPERTY"), 1603u);
    EXPECT_EQ(SetConfigPropertyValue(session.handle(), nullptr, L"web_port", L"SOME_PROPERTY"), 1603u);
    // With a null manager SetMsiPropWithConfigValue logs and still returns 0, unlike
    // SetConfigPropertyValue. With the loaded manager it copies web_port's 8080 into
    // SOME_PROPERTY.
    EXPECT_EQ(SetMsiPropWithConfigValue(session.handle(), nullptr, L"web_port", L"SOME_PROPERTY"), 0u);
    EXPECT_EQ(SetMsiPropWithConfigValue(session.handle(), &manager, L"web_port", L"SOME_PROPERTY"), 0u);
    EXPECT_EQ(session.property("SOME_PROPERTY"), "8080");
    const auto log = session.logMessages();
    EXPECT_THAT(log, Contains("Error:: Other runtime error"));
    EXPECT_THAT(log, Contains("ERROR:: SetConfigPropertyValue: cfgInfoMgr : NULL Pointer"));
    EXPECT_THAT(log, Contains("ERROR:: SetMsiPropWithConfigValue: cfgInfoMgr : NULL Pointer"));

    // An empty file name fails the write with 1603 but lets the read return 0; the logged line is
    // checked without telling which of the two calls wrote it.
    EXPECT_EQ(WritePropertiesToConfig(session.handle(), L""), 1603u);
    EXPECT_EQ(ReadConfigIntoProperties(session.handle(), L""), 0u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: did not pass Config file !"));
}

TEST_F(ConfigActions, WriteDbInfoEncryptsThePassword) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    PlaceEncryptLibrary();
    WriteFile(configFile_, "db_dsn=FleetDSN\r\nweb_port=8080\r\n");
    // A canary that also holds the field separator, a quote and backslashes.
    const std::string password = "Canary-7f3a;\"pw\\\\";

    // The fields are, in order, install dir, ssl dir, DSN, user, password, temp dir and platform.
    // The password holds its own ";", yet the later fields still come out right: the run succeeds
    // in the 64-bit view and finds the file in the temp dir.
    session.setCustomActionData(installDir_ + ";" + sslDir_ + ";FleetDSN;fleet;" + password + ";" + tempDir_ + ";x64");
    EXPECT_EQ(session.run(OVWriteDbInfo), 0u);
    EXPECT_THAT(PostedErrors(session), IsEmpty());

    // Value "1" holds the DSN and "2" the user. "3" holds the cipher text, which
    // DecryptWithStandin turns back into the password using the ssl directory.
    const auto values = DbValues(true);
    EXPECT_EQ(values.at("1"), "FleetDSN");
    EXPECT_EQ(values.at("2"), "fleet");
    EXPECT_EQ(DecryptWithStandin(sslDir_, values.at("3")), password);
    // With the platform "x64" only the 64-bit view is written, and the 32-bit view holds no DSN.
    EXPECT_EQ(DbValues(false).at("1"), "<none>") << "written to the 32-bit view as well";
    // The same cipher text goes into the file as db_password, sorted between db_dsn and web_port.
    EXPECT_EQ(ReadFile(configFile_), "db_dsn=FleetDSN\r\ndb_password=" + values.at("3") + "\r\nweb_port=8080\r\n");
    // When the library file is missing from the install directory, GetFileAttributesA returns
    // INVALID_FILE_ATTRIBUTES, which has the directory bit set, so this check also fails.
    EXPECT_EQ(GetFileAttributesA((installDir_ + "kdrEncryptInstUtil.dll").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // The raw log must not hold the password or any text that begins with its canary prefix.
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("Canary-7f3a")));
}

TEST_F(ConfigActions, WriteDbInfoWithAnEmptyPasswordLeavesTheFile) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    PlaceEncryptLibrary();
    // LF-only line ends let the last check prove that the file was never rewritten, because a save
    // writes CRLF.
    const std::string content = "db_dsn=FleetDSN\nweb_port=8080\n";
    WriteFile(configFile_, content);

    // Any platform other than "x64" selects the 32-bit view.
    session.setCustomActionData(installDir_ + ";" + sslDir_ + ";FleetDSN;sa;;" + tempDir_ + ";X64");
    EXPECT_EQ(session.run(OVWriteDbInfo), 0u);
    const auto values = DbValues(false);
    EXPECT_EQ(values.at("1"), "FleetDSN");
    EXPECT_EQ(values.at("2"), "sa");
    // An empty password still goes through the library, and its cipher text decrypts to the empty
    // string.
    EXPECT_EQ(DecryptWithStandin(sslDir_, values.at("3")), "");
    EXPECT_EQ(DbValues(true).at("1"), "<none>");
    // With an empty password the file is left alone, and no db_password entry is added.
    EXPECT_EQ(ReadFile(configFile_), content);
}

TEST_F(ConfigActions, WriteDbInfoFailures) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    const std::string tail = ";" + tempDir_ + ";x64";
    const std::string sep = ";";
    // %1 to %3 are placeholders: the lambda puts in the field the action found, so an empty field
    // shows as nothing after its label.
    const std::string missingMessage =
        "ERROR: CustomActionData did not pass one of the properties                   OVFW_DIR: %1 or SSL_DATA_DIR: "
        "%2 property or TEMP_DIR : %3";
    auto missing = [&](const std::string& a, const std::string& b, const std::string& c) {
        std::string text = missingMessage;
        text.replace(text.find("%1"), 2, a);
        text.replace(text.find("%2"), 2, b);
        text.replace(text.find("%3"), 2, c);
        return text;
    };
    struct Case {
        std::string data;
        std::string logLine;
        int id;
    };
    // Each case returns 1603 and posts 25002 exactly once. The cases are: no data, an empty
    // install dir, an empty ssl dir, data that stops after the password, and complete data with no
    // encryption library anywhere.
    const std::vector<Case> cases = {
        {"", "ERROR: Failed to retrieve CustomActionData", 25002},
        {sep + sslDir_ + ";D;u;Canary-91;" + tempDir_ + ";x64", missing("", sslDir_, tempDir_), 25002},
        {installDir_ + ";;D;u;Canary-91" + tail, missing(installDir_, "", tempDir_), 25002},
        {installDir_ + sep + sslDir_ + ";D;u;Canary-91", missing(installDir_, sslDir_, ""), 25002},
        // No library in the install directory nor in the tool directory.
        {installDir_ + sep + sslDir_ + ";D;u;Canary-91" + tail, "Setup Failed to encrypt the password", 25002},
    };
    for (const Case& c : cases) {
        // Clearing the messages lets PostedErrors see only this run's posts.
        session.clearMessages();
        session.setCustomActionData(c.data);
        EXPECT_EQ(session.run(OVWriteDbInfo), 1603u) << c.data;
        EXPECT_THAT(session.logMessages(), Contains(c.logLine));
        EXPECT_EQ(PostedErrors(session), std::vector<std::string>{ErrorText(c.id)});
    }

    // With a password but no configuration values file: 25007 before any
    // registry value is written.
    PlaceEncryptLibrary();
    session.clearMessages();
    // configFile_ was never created in this test, so with the library in place the run gets past
    // encryption and fails on the missing file.
    session.setCustomActionData(installDir_ + sep + sslDir_ + ";D;u;Canary-91" + tail);
    EXPECT_EQ(session.run(OVWriteDbInfo), 1603u);
    EXPECT_EQ(PostedErrors(session), std::vector<std::string>{ErrorText(25007)});
    EXPECT_EQ(DbValues(true).at("1"), "<none>");
    EXPECT_EQ(DbValues(false).at("1"), "<none>");
    // The canary stays out of the raw log across every failing run above.
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("Canary-91")));
}

TEST_F(ConfigActions, WriteDbInfoStoresTheCipherTextByteForByte) {
    // The library's output is single-byte text: bytes above 127 reach the
    // file as they reach the registry, not through a code page.
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    PlaceEncryptLibrary("highbytes");
    WriteFile(configFile_, "db_dsn=FleetDSN\r\n");

    session.setCustomActionData(installDir_ + ";" + sslDir_ + ";FleetDSN;fleet;secret;" + tempDir_ + ";x64");
    EXPECT_EQ(session.run(OVWriteDbInfo), 0u);
    // The bytes 0x80, 0x9F and 0xE9 must match exactly, both in the registry value and in the
    // file.
    const std::string cipher = "X\x80\x9F\xE9Y";
    EXPECT_EQ(DbValues(true).at("3"), cipher);
    EXPECT_EQ(ReadFile(configFile_), "db_dsn=FleetDSN\r\ndb_password=" + cipher + "\r\n");
}

TEST_F(ConfigActions, WriteDbInfoWithoutACipherTextWritesNothing) {
    // The library reports success but hands back nothing for the password.
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    PlaceEncryptLibrary("emptyoutput");
    const std::string content = "db_dsn=FleetDSN\r\ndb_password=old-cipher\r\nweb_port=8080\r\n";
    WriteFile(configFile_, content);

    session.setCustomActionData(installDir_ + ";" + sslDir_ + ";FleetDSN;fleet;Canary-0e;" + tempDir_ + ";x64");
    // A success report with empty output still counts as a failed encryption: the run returns 1603
    // and posts 25002.
    EXPECT_EQ(session.run(OVWriteDbInfo), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("Setup Failed to encrypt the password"));
    EXPECT_EQ(PostedErrors(session), std::vector<std::string>{ErrorText(25002)});
    EXPECT_EQ(ReadFile(configFile_), content);
    // No database value reaches either view, and the file keeps its old db_password.
    for (const bool view64 : {true, false})
        for (const auto& [name, value] : DbValues(view64)) EXPECT_EQ(value, "<none>") << name;
}

TEST_F(ConfigActions, WriteProxyInfoHandsThePasswordToTheTool) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    ToolStandin tool(toolDir_);
    // Would end the quoted argument early and add an operation if it were
    // put into the command line as it stands.
    const std::string password = "Canary-c0de\\\" -O dbcreate -C \"y;z\\";
    // The fields are password, install dir and temp dir; the password's ";" and quotes still leave
    // all three fields intact.
    session.setCustomActionData(password + ";" + installDir_ + ";" + tempDir_);

    EXPECT_EQ(session.run(OVWriteProxyInfo), 0u);
    ASSERT_EQ(tool.runs().size(), 1u);
    // The tool receives the password as one argument, exactly as given, so its quotes and
    // backslashes did not break the command line, and -O encrypt stays the only operation.
    EXPECT_THAT(tool.runs()[0].args, ElementsAre("-P", password, "-C", toolDir_, "-I", installDir_, "-L", tempDir_,
                                                 "-U", "proxypassword", "-O", "encrypt"));
    // What the tool stored under the name "proxypassword" must equal the password that was passed
    // in.
    EXPECT_EQ(ReadToolSecret(toolDir_, "proxypassword"), password);
    // The logged command masks the password as "***". Each directory is quoted, with its trailing
    // backslash doubled so that it does not escape the closing quote.
    EXPECT_THAT(session.logMessages(),
                Contains("Proxy command: [\"-P *** -C \"" + toolDir_ + "\\\" -I \"" + installDir_ + "\\\" -L \"" +
                         tempDir_ + "\\\" -U proxypassword -O encrypt\"]"));
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("Canary-c0de")));
    EXPECT_THAT(PostedErrors(session), IsEmpty());
}

TEST_F(ConfigActions, WriteProxyInfoFailures) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    ToolStandin tool(toolDir_);
    struct Case {
        std::string data;
        std::string logLine;
    };
    // Each case returns 1603 and posts 25007: no data, an empty password, an empty install dir and
    // an empty temp dir; none of them runs the tool.
    const std::vector<Case> cases = {
        {"", "ERROR: Failed to retrieve CustomActionData"},
        {";" + installDir_ + ";" + tempDir_, " PROXY_PASSWORD value is empty."},
        {"Canary-5e;;" + tempDir_, "ERROR: The CustomActionData property has no OVFW_DIR: [] or TEMP_DIR: [" +
                                       tempDir_ + "] info."},
        {"Canary-5e;" + installDir_ + ";",
         "ERROR: The CustomActionData property has no OVFW_DIR: [" + installDir_ + "] or TEMP_DIR: [] info."},
    };
    for (const Case& c : cases) {
        session.clearMessages();
        session.setCustomActionData(c.data);
        EXPECT_EQ(session.run(OVWriteProxyInfo), 1603u) << c.data;
        EXPECT_THAT(session.logMessages(), Contains(c.logLine));
        EXPECT_EQ(PostedErrors(session), std::vector<std::string>{ErrorText(25007)});
    }
    EXPECT_THAT(tool.runs(), IsEmpty());

    // The tool fails.
    tool.setExit("encrypt", 2);
    session.clearMessages();
    session.setCustomActionData("Canary-5e;" + installDir_ + ";" + tempDir_);
    EXPECT_EQ(session.run(OVWriteProxyInfo), 1603u);
    EXPECT_EQ(tool.runs().size(), 1u);
    EXPECT_EQ(PostedErrors(session), std::vector<std::string>{ErrorText(25007)});
    // The canary never reaches the raw log, not even from the failing runs.
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("Canary-5e")));
}
