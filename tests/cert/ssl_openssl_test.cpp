// Certificate generation with the real OpenSSL of this machine, through the
// openssl.exe stand-in that forwards to it (tests/standins/openssl.cpp). What
// it made is read back with the same OpenSSL.
#include "cert/ssl_keys.h"
#include "cert/ssl_layout.h"
#include "harness/package_session.h"
#include "harness/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

const char kExpectedSubject[] =
    "O = \"Olvane, Inc.\", OU = \"Olvane, Inc.\", CN = Olvane default certificate, emailAddress = support@olvane.com";

class RealOpenSsl : public testing::Test {
protected:
    void SetUp() override {
        layout_ = std::make_unique<SslLayout>(FreshTestDir(".work"));
        ASSERT_TRUE(CopyFileA(openssl().c_str(), (layout_->ofw + "\\openssl.exe").c_str(), FALSE));
        WriteFile(layout_->ofw + "\\libeay32.dll", "libeay32");
        WriteFile(layout_->ofw + "\\ssleay32.dll", "ssleay32");
    }

    static std::string openssl() { return StandinPath("openssl"); }
    // Runs OpenSSL; its exit code.
    static DWORD run(const std::vector<std::string>& args) { return RunProgram(openssl(), args).exitCode; }
    // "x509 <options> -in <certificate> -noout -out <file>", the file's text.
    std::string describe(const std::string& certificate, const std::vector<std::string>& options) const {
        const std::string out = layout_->root + "\\describe.txt";
        std::vector<std::string> args{"x509"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-in", certificate, "-noout", "-out", out});
        EXPECT_EQ(run(args), 0u);
        const std::string text = ReadFile(out);
        DeleteFileA(out.c_str());
        return text;
    }
    // Whether the bundle opens with `password`, holding a certificate and a key.
    bool bundleOpens(const std::string& password) const {
        const std::string out = layout_->root + "\\bundle.pem";
        DeleteFileA(out.c_str());
        const DWORD code = run({"pkcs12", "-in", layout_->sslFile("pfx"), "-passin", "pass:" + password, "-nodes",
                                "-out", out});
        const std::string pem = ReadFile(out);
        return code == 0 && pem.find("BEGIN CERTIFICATE") != std::string::npos &&
               pem.find("BEGIN PRIVATE KEY") != std::string::npos;
    }
    UINT generate(PackageSession& session, const std::string& extra, unsigned serial) {
        session.setCustomActionData(layout_->install + ";" + layout_->ssl + ";" + layout_->temp +
                                    ";fleet.example.com" + extra);
        return GenerateSslKeysWith(session.handle(), [serial](unsigned& value) {
            value = serial;
            return true;
        });
    }

    std::unique_ptr<SslLayout> layout_;
};

}  // namespace

TEST_F(RealOpenSsl, MakesTheProductCertificateAndKeepsItOnTheNextRun) {
    {
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        ASSERT_EQ(generate(session, "", 3000000000u), 0u) << testing::PrintToString(session.logMessages());
    }

    const std::string text = describe(layout_->sslFile("crt"), {"-text"});
    EXPECT_THAT(text, HasSubstr(std::string("Subject: ") + kExpectedSubject + "\n"));
    EXPECT_THAT(text, HasSubstr(std::string("Issuer: ") + kExpectedSubject + "\n"));
    EXPECT_THAT(text, HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_THAT(text, HasSubstr("Public-Key: (2048 bit)"));
    // 2^31 and above is a positive serial.
    EXPECT_THAT(text, HasSubstr("Serial Number: 3000000000 (0xb2d05e00)"));
    EXPECT_THAT(text, Not(HasSubstr("Negative")));
    EXPECT_EQ(describe(layout_->sslFile("crt"), {"-serial"}), "serial=B2D05E00\n");
    // The extensions of the request configuration.
    EXPECT_THAT(text, HasSubstr("CA:FALSE"));
    EXPECT_THAT(text, HasSubstr("Digital Signature, Key Encipherment"));
    EXPECT_THAT(text, HasSubstr("TLS Web Server Authentication, TLS Web Client Authentication"));
    EXPECT_THAT(text, HasSubstr("DirName:/O=Olvane, Inc./OU=Olvane, Inc./CN=Olvane default certificate/"
                                "emailAddress=support@olvane.com"));
    EXPECT_EQ(ReadFile(layout_->sslFile("key")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << "not encrypted";
    EXPECT_TRUE(bundleOpens(kDefaultPfxPassword));
    EXPECT_FALSE(bundleOpens("wrong"));

    // The product's strong certificate, as current OpenSSL describes it, stays.
    const std::string certificate = ReadFile(layout_->sslFile("crt"));
    {
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        ASSERT_EQ(generate(session, "", 1u), 0u);
        EXPECT_THAT(session.logMessages(), Contains("Using existing SSL key files from '" + layout_->ssl + "'"));
        EXPECT_THAT(session.logMessages(),
                    Contains("IsOlvaneCert::INFO::Certificate info bIssOlvIssued=1, bSubOlvIssued=1, "
                             "bIsSha256RSAEnc=1, bIsPubKeyLen2K=1"));
    }
    EXPECT_EQ(ReadFile(layout_->sslFile("crt")), certificate);
    EXPECT_THAT(layout_->backupFolders(), IsEmpty());
    EXPECT_FALSE(Exists(layout_->install + "\\openssl.exe"));
}

TEST_F(RealOpenSsl, ReplacesTheProductsSha1CertificateWithTheGivenExportPassword) {
    // An older product's certificate: the same request, signed with SHA-1.
    const std::string config = layout_->root + "\\old.cfg";
    ASSERT_EQ(WriteCertRequestConfig(config), 0);
    ASSERT_EQ(run({"req", "-x509", "-sha1", "-newkey", "rsa:2048", "-keyout", layout_->sslFile("key"), "-extensions",
                   "x509", "-config", config, "-set_serial", "7", "-days", "30", "-out", layout_->sslFile("crt")}),
              0u);
    ASSERT_EQ(run({"pkcs12", "-export", "-out", layout_->sslFile("pfx"), "-in", layout_->sslFile("crt"), "-inkey",
                   layout_->sslFile("key"), "-name", "rui", "-passout", "pass:old"}),
              0u);
    const std::string oldCertificate = ReadFile(layout_->sslFile("crt"));

    {
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        ASSERT_EQ(generate(session, ";An0ther pass", 12345u), 0u);
        EXPECT_THAT(session.logMessages(), Contains("overwrite_cert 1"));
        EXPECT_THAT(session.logMessages(), Not(Contains(HasSubstr("An0ther"))));
    }
    EXPECT_THAT(describe(layout_->sslFile("crt"), {"-text"}), HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_EQ(describe(layout_->sslFile("crt"), {"-serial"}), "serial=3039\n");
    EXPECT_TRUE(bundleOpens("An0ther pass"));
    EXPECT_FALSE(bundleOpens(kDefaultPfxPassword));

    const std::vector<std::string> folders = layout_->backupFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string backup = layout_->install + "\\" + folders[0] + "\\";
    EXPECT_EQ(ReadFile(backup + "rui.crt"), oldCertificate);
    EXPECT_TRUE(Exists(backup + "rui.key"));
    EXPECT_TRUE(Exists(backup + "rui.pfx"));
}
