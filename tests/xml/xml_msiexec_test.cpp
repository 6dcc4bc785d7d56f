// The XML actions in the demo package, installed with the real msiexec on
// the package's own (realistic) XML files: the web server's configuration
// update with a newer Jetty version, the product file's update and xmlgen,
// the backups, and the rollback when a later action fails.
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "xml_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// The product's registry key, always opened in the 32-bit registry view through KEY_WOW64_32KEY.
constexpr char kProductKey32[] = "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward";
constexpr char kCustomizer[] = "//New[@class='org.eclipse.jetty.server.SecureRequestCustomizer']";

std::string PackagePath() { return ToWindowsPath(KDR_DEMO_PACKAGE); }

// A null value deletes the named value. The stored size includes the terminating zero, and if the
// key cannot be opened or created, nothing is written.
void SetJettyValue(const char* name, const char* value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey32, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    if (value == nullptr)
        RegDeleteValueA(key, name);
    else
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
}

std::string JettyValue(const char* name) {
    char data[1024] = {};
    DWORD size = sizeof(data) - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey32, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return "<none>";
    const LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(data) : "<none>";
}

// Lists the entries that match "JETTYCONFIG.old*" in dir, in the order FindFirstFileA returns
// them. Each one ends in a backslash so it can be compared with the recorded
// JettyConfigBackupPath.
std::vector<std::string> BackupDirectories(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "JETTYCONFIG.old*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(dir + data.cFileName + "\\");
    while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
}

class XmlDemoPackage : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        product_ = work_ + "\\product\\";
        // Removes any copy of the package a previous run left installed, so the install under test
        // starts clean.
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");
        record_ = work_ + "\\tool.record";
        SetEnvironmentVariableA("KDR_TOOL_RECORD", record_.c_str());
        // An older Jetty version makes the install find that the Jetty configuration must be
        // updated.
        SetJettyValue("JettyVersion", "9.4.43.v20210629");  // the installed product's
        // Removing any old backup path means JettyValue returns only what this install records.
        SetJettyValue("JettyConfigBackupPath", nullptr);
    }
    void TearDown() override {
        UninstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\teardown-x.log");
        for (const char* name : {"KDR_TOOL_RECORD", "KDR_TOOL_EXIT_xmlgen"}) SetEnvironmentVariableA(name, nullptr);
        SetJettyValue("JettyVersion", nullptr);
        SetJettyValue("JettyConfigBackupPath", nullptr);
    }

    LogSandbox sandbox_;  // the setup's temp folder and the install log
    std::string work_, product_, record_;
};

TEST_F(XmlDemoPackage, InstallBringsTheXmlConfigurationUpToDate) {
    const MsiexecRun install = InstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\install.log");
    ASSERT_EQ(install.exitCode, 0u) << install.log;
    // In the msiexec log, each of these custom actions must end with return value 1, which means
    // success.
    for (const char* action : {"OVBackupXMLFiles", "OVUpdateJettyConfigFiles", "OVUpdateVarrowXML",
                               "OVRestoreXMLFileAttrib"})
        EXPECT_EQ(install.returnValue(action), 1) << action;
    const std::vector<std::string> log = sandbox_.messages();
    EXPECT_THAT(log, Contains("jetty config needs to be updated."));
    EXPECT_THAT(log, Not(Contains("--- CA exec: OVRollbackJettyUpdateConfig")));

    // The installed SSL file was moved aside and the new release's copy
    // put in its place; the recorded backup is of that copy, in its own
    // directory even within the same minute.
    const std::vector<std::string> backups = BackupDirectories(product_);
    // Two backup directories are expected: one holds the installed SSL file that was moved aside,
    // and the other holds the recorded backup of the new release's copy.
    ASSERT_EQ(backups.size(), 2u) << testing::PrintToString(backups);
    const std::string recorded = JettyValue("JettyConfigBackupPath");
    EXPECT_THAT(backups, Contains(recorded));
    // The directory that is not the recorded one is where the installed file was moved.
    const std::string moved = backups[0] == recorded ? backups[1] : backups[0];
    XmlProbe old(moved + "jetty-ofw-ssl.xml");
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old.text("/Configure/@class"), "org.eclipse.jetty.util.ssl.SslContextFactory$Server");
    EXPECT_EQ(old.count(std::string(kCustomizer) + "/Arg"), 3u);
    EXPECT_EQ(ReadFile(recorded + "jetty-ofw-ssl.xml"), ReadFile(SourceDir() + "\\demo\\xml\\release\\jetty-ofw-ssl.xml"));

    XmlProbe ssl(product_ + "jetty-ofw-ssl.xml");
    ASSERT_TRUE(ssl.ok());
    const std::vector<std::string> excluded = ssl.texts("/Configure/Set[@name='ExcludeCipherSuites']/Array/Item");
    ASSERT_EQ(excluded.size(), 15u);  // 8 listed, one of the names among them, 7 added
    EXPECT_EQ(excluded.back(), "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256");
    EXPECT_EQ(ssl.count("/Configure/Set[@name='IncludeProtocols']/Array/Item"), 2u);

    // The product's own file, and xmlgen run from the tool directory.
    XmlProbe varrow(product_ + "kdr-varrow.xml");
    ASSERT_TRUE(varrow.ok());
    EXPECT_EQ(varrow.text("/Config/plugins/pmx_agent/soapNamespace"), "varrow.version.version8,varrow.version.version1");
    EXPECT_EQ(varrow.text("/Config/plugins/kdr_csVarrow/MaxHostsForParallelRemediation"), "64");
    EXPECT_EQ(varrow.text("/Config/rvaClient/upgradePort"), "80");
    // The setup's temp folder is the sandbox directory, so the tool directory is its "ofw\"
    // subfolder.
    const std::string temp = sandbox_.dir() + "\\";
    std::vector<ToolRun> xmlgen;
    for (const ToolRun& run : ReadToolRuns(record_))
        if (run.operation() == "xmlgen") xmlgen.push_back(run);
    ASSERT_EQ(xmlgen.size(), 1u);
    EXPECT_THAT(xmlgen[0].args, ElementsAre("-C", temp + "ofw\\", "-F", temp + "ofw\\configvalues.txt", "-I", product_,
                                            "-L", temp, "-O", "xmlgen"));

    // The demo's product name is neither edition of the attribute reset.
    EXPECT_THAT(log, Contains(HasSubstr("Error updating attributes for [] file: [")));
}

TEST_F(XmlDemoPackage, FailureLaterInTheScriptCopiesTheRecordedBackupBack) {
    // xmlgen exits with 1, so OVUpdateVarrowXML fails, the install returns 1603, and the Jetty
    // update is rolled back.
    SetEnvironmentVariableA("KDR_TOOL_EXIT_xmlgen", "1");
    const MsiexecRun install = InstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\install.log");
    EXPECT_EQ(install.exitCode, 1603u) << install.log;
    const std::vector<std::string> log = sandbox_.messages();
    // Only the lines logged from the start of the rollback action onward are checked.
    const auto rollback = std::find(log.begin(), log.end(), "--- CA exec: OVRollbackJettyUpdateConfig");
    ASSERT_NE(rollback, log.end()) << testing::PrintToString(log);
    const std::vector<std::string> after(rollback, log.end());
    EXPECT_THAT(after, Contains(" exiting "));
    EXPECT_THAT(after, Not(Contains(HasSubstr("file not copied"))));
    // The rollback copies the file back from the backup path this same install recorded.
    EXPECT_THAT(after, Contains(HasSubstr("Found \"" + JettyValue("JettyConfigBackupPath") + "jetty-ofw-ssl.xml\"")));
}

}  // namespace
