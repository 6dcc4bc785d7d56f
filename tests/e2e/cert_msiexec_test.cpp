// The certificate actions of the demo package under the real msiexec: the
// backup before the install script, the restore, and the generation deferred
// in the system context, with the package's openssl.exe running this
// machine's OpenSSL. (That the export password's property and the data
// carrying it are hidden is checked with the other secrets, secrets_test.cpp.)
#include "cert/ssl_keys.h"
#include "harness/log_sandbox.h"
#include "harness/msiexec.h"
#include "harness/paths.h"
#include "harness/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string PackagePath() { return ToWindowsPath(KDR_E2E_PACKAGE); }
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

DWORD OpenSsl(const std::vector<std::string>& args) { return RunProgram(StandinPath("openssl"), args).exitCode; }

class CertDemoPackage : public testing::Test {
protected:
    void SetUp() override {
        work_ = FreshTestDir("-work");
        product_ = work_ + "\\product\\";
        ssl_ = work_ + "\\ssl\\";
        UninstallPackage(PackagePath(), {}, work_ + "\\leftover-x.log");
    }
    void TearDown() override { uninstall(); }

    MsiexecRun install(const std::string& pfxPassword) {
        return InstallPackage(PackagePath(),
                              {"OVFW_DIR=" + product_, "SSL_DATA_DIR=" + ssl_, "SSL_PFX_PASSWORD=" + pfxPassword},
                              work_ + "\\install-" + std::to_string(++runs_) + ".log");
    }
    void uninstall() {
        UninstallPackage(PackagePath(), {"OVFW_DIR=" + product_}, work_ + "\\remove-" + std::to_string(++runs_) + ".log");
    }
    std::string describe(const std::string& option) const {
        const std::string out = work_ + "\\describe.txt";
        EXPECT_EQ(OpenSsl({"x509", option, "-in", ssl_ + "rui.crt", "-noout", "-out", out}), 0u);
        return ReadFile(out);
    }
    bool bundleOpens(const std::string& password) const {
        return OpenSsl({"pkcs12", "-in", ssl_ + "rui.pfx", "-passin", "pass:" + password, "-nokeys", "-out",
                        work_ + "\\bundle.pem"}) == 0;
    }

    LogSandbox sandbox_;  // the setup's temp folder and the install log
    std::string work_, product_, ssl_;
    int runs_ = 0;
};

}  // namespace

TEST_F(CertDemoPackage, ReplacesAnOlderWeakCertificateThenKeepsTheNewOne) {
    // An older product's certificate and key, signed with SHA-1, no bundle.
    CreateDirectoryA(ssl_.c_str(), nullptr);
    const std::string config = work_ + "\\old.cfg";
    ASSERT_EQ(WriteCertRequestConfig(config), 0);
    ASSERT_EQ(OpenSsl({"req", "-x509", "-sha1", "-newkey", "rsa:2048", "-keyout", ssl_ + "rui.key", "-extensions",
                       "x509", "-config", config, "-set_serial", "7", "-days", "30", "-out", ssl_ + "rui.crt"}),
              0u);
    const std::string oldCertificate = ReadFile(ssl_ + "rui.crt");
    const std::string canary = "Pfx Canary 81c4";

    const MsiexecRun first = install(canary);
    ASSERT_EQ(first.exitCode, 0u) << first.log;
    for (const char* action : {"OVBackupSSLKeys", "OVRestoreSSLKeys", "OVGenerateSSLKeys"})
        EXPECT_EQ(first.returnValue(action), 1) << action;
    std::vector<std::string> log = sandbox_.messages();
    EXPECT_THAT(log, Contains("ERROR: " + ssl_ + "rui.pfx file not backed up."));  // the temporary copy
    EXPECT_THAT(log, Contains("overwrite_cert 1"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("Canary"))));

    EXPECT_THAT(describe("-text"), HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_TRUE(bundleOpens(canary));
    EXPECT_FALSE(bundleOpens(kDefaultPfxPassword));
    EXPECT_FALSE(Exists(product_ + "openssl.exe"));
    std::vector<std::string> backups;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((product_ + "SSL.old*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << "no backup folder in " << product_;
    do backups.push_back(data.cFileName);
    while (FindNextFileA(find, &data));
    FindClose(find);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadFile(product_ + backups[0] + "\\rui.crt"), oldCertificate);

    // The next install finds the product's strong certificate and keeps it
    // (the bundle with the password it was made with).
    uninstall();
    const std::string serial = describe("-serial");
    const MsiexecRun second = install(canary);
    ASSERT_EQ(second.exitCode, 0u) << second.log;
    log = sandbox_.messages();
    EXPECT_THAT(log, Contains("Using existing SSL key files from '" + ssl_ + "'"));
    EXPECT_EQ(describe("-serial"), serial);
    EXPECT_TRUE(bundleOpens(canary));
}
