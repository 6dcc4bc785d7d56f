// Certificate generation with the recording openssl stand-in
// (tests/standins/opensslrecord.cpp): the decisions, the command lines, the
// failure paths and the clean-up. The real OpenSSL is in ssl_openssl_test.cpp.
#include "cert/ssl_keys.h"
#include "cert/ssl_layout.h"
#include "frame/frame.h"
#include "harness/log_sandbox.h"
#include "harness/package_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

using Args = std::vector<std::string>;

// The runs the recording stand-in wrote ("argc=<n>", then "<length>:<bytes>" lines).
std::vector<Args> ReadRuns(const std::string& path) {
    const std::string raw = ReadFile(path);
    std::vector<Args> runs;
    size_t pos = 0;
    while (raw.compare(pos, 5, "argc=") == 0) {
        const size_t eol = raw.find('\n', pos);
        const int count = std::atoi(raw.substr(pos + 5, eol - pos - 5).c_str());
        pos = eol + 1;
        Args args;
        for (int i = 0; i < count; ++i) {
            const size_t colon = raw.find(':', pos);
            const size_t length = std::strtoul(raw.substr(pos, colon - pos).c_str(), nullptr, 10);
            args.push_back(raw.substr(colon + 1, length));
            pos = colon + 1 + length + 1;
        }
        runs.push_back(args);
    }
    return runs;
}

std::vector<std::string> Steps(const std::vector<Args>& runs) {
    std::vector<std::string> steps;
    for (const Args& run : runs) steps.push_back(run.empty() ? "" : run[0]);
    return steps;
}

// Certificate dumps as OpenSSL prints them (the options of the dump step):
// the old wording of the key size and the current one.
std::string Dump(const std::string& subject, const std::string& issuer, const std::string& algorithm,
                 bool currentWording) {
    return "subject=" + subject + "\nissuer=" + issuer + "\n        Signature Algorithm: " + algorithm +
           "\n        Issuer: " + issuer + "\n        Subject: " + subject +
           "\n        Subject Public Key Info:\n            Public Key Algorithm: rsaEncryption\n" +
           (currentWording ? "                Public-Key: (2048 bit)\n" : "            RSA Public Key: (2048 bit)\n") +
           "                Modulus:\n                    00:c4:20:48:5e\n                Exponent: 65537 (0x10001)\n";
}
const char kProduct[] = "O = \"Olvane, Inc.\", OU = \"Olvane, Inc.\", CN = Olvane default certificate";
const char kCustomer[] = "C = US, O = Customer Corp, CN = fleet.customer.example";

// Scripted draws of the serial.
SerialDraw Draws(std::vector<std::pair<bool, unsigned>> draws) {
    auto shared = std::make_shared<std::vector<std::pair<bool, unsigned>>>(std::move(draws));
    auto index = std::make_shared<size_t>(0);
    return [shared, index](unsigned& value) {
        const auto& draw = (*shared)[std::min(*index, shared->size() - 1)];
        ++*index;
        value = draw.second;
        return draw.first;
    };
}

PackageContent WithErrors() { return kdrtest::WithErrors({25005, 25006}); }

class SslKeys : public testing::Test {
protected:
    void SetUp() override {
        layout_ = std::make_unique<SslLayout>(FreshTestDir(".work"));
        record_ = layout_->root + "\\openssl-runs.txt";
        links_ = layout_->root + "\\links";
        CreateDirectoryA(links_.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(StandinPath("opensslrecord").c_str(), (layout_->ofw + "\\openssl.exe").c_str(), FALSE));
        WriteFile(layout_->ofw + "\\libeay32.dll", "libeay32");
        WriteFile(layout_->ofw + "\\ssleay32.dll", "ssleay32");
        setEnv("KDR_OPENSSL_RECORD", record_);
        setEnv("KDR_OPENSSL_LINK_DIR", links_);
    }
    void TearDown() override {
        for (const std::string& name : env_) SetEnvironmentVariableA(name.c_str(), nullptr);
    }

    void setEnv(const std::string& name, const std::string& value) {
        SetEnvironmentVariableA(name.c_str(), value.c_str());
        env_.push_back(name);
    }
    void setDump(const std::string& text) {
        const std::string path = layout_->root + "\\dump-source.txt";
        WriteFile(path, text);
        setEnv("KDR_OPENSSL_DUMP", path);
    }
    std::string data(const std::string& extra = "") const {
        return layout_->install + ";" + layout_->ssl + ";" + layout_->temp + ";fleet.example.com" + extra;
    }
    UINT generate(PackageSession& session, const std::string& customActionData,
                  const SerialDraw& draw = Draws({{true, 1234}})) {
        session.setCustomActionData(customActionData);
        return GenerateSslKeysWith(session.handle(), draw);
    }
    std::vector<Args> runs() const { return ReadRuns(record_); }

    // What every outcome leaves: openssl.exe not installed, no dump, no request data.
    void expectCleanedUp() const {
        EXPECT_FALSE(Exists(layout_->install + "\\openssl.exe"));
        EXPECT_FALSE(Exists(layout_->ssl + "ovcert_info.txt"));
        EXPECT_FALSE(Exists(layout_->ssl + "server.cfg"));
    }

    std::unique_ptr<SslLayout> layout_;
    std::string record_, links_;
    std::vector<std::string> env_;
};

}  // namespace

// --- pure parts ---------------------------------------------------------------

TEST(OpenSslCommands, ByteForByte) {
    EXPECT_EQ(OpenSsl_CertificateDump("C:\\Data\\SSL\\rui.crt", "C:\\Data\\SSL\\ovcert_info.txt").arguments,
              "x509 -subject -issuer -in \"C:\\Data\\SSL\\rui.crt\" -text -certopt "
              "no_header,no_sigdump,no_serial,no_version,no_validity,no_extensions -noout -out "
              "\"C:\\Data\\SSL\\ovcert_info.txt\"");

    // A draw of 2^31 and above stays positive.
    EXPECT_EQ(OpenSsl_NewKeyAndCertificate("C:\\S S\\rui.key", "C:\\S S\\server.cfg", 3000000000u, "C:\\S S\\rui.crt")
                  .arguments,
              "req -x509 -sha256 -newkey rsa:2048 -keyout \"C:\\S S\\rui.key\" -extensions x509 -config "
              "\"C:\\S S\\server.cfg\" -set_serial 3000000000 -days 3650 -out \"C:\\S S\\rui.crt\"");
    EXPECT_THAT(OpenSsl_NewKeyAndCertificate("k", "c", 0xFFFFFFFFu, "o").arguments, HasSubstr("-set_serial 4294967295 "));

    const OpenSslCommand plain = OpenSsl_ExportPkcs12("C:\\S\\rui.pfx", "C:\\S\\rui.crt", "C:\\S\\rui.key",
                                                      kDefaultPfxPassword);
    EXPECT_EQ(plain.arguments,
              "pkcs12 -export -out \"C:\\S\\rui.pfx\" -in \"C:\\S\\rui.crt\" -inkey \"C:\\S\\rui.key\" -name rui "
              "-passout pass:qtnvjgoyfhao");
    EXPECT_EQ(plain.logged,
              "pkcs12 -export -out \"C:\\S\\rui.pfx\" -in \"C:\\S\\rui.crt\" -inkey \"C:\\S\\rui.key\" -name rui "
              "-passout pass:***");
    // A password with blanks or quotes stays one argument.
    const OpenSslCommand odd = OpenSsl_ExportPkcs12("b", "c", "k", "a b\"c\\");
    EXPECT_THAT(odd.arguments, testing::EndsWith(" -passout \"pass:a b\\\"c\\\\\""));
    EXPECT_THAT(odd.logged, Not(HasSubstr("a b")));
}

TEST(CheckForOlvaneString, Rules) {
    struct Case {
        const char* line;
        CertificateFlags expected;
    };
    const Case cases[] = {
        {"subject=O = \"Olvane, Inc.\", CN = x\n", {1, 0, 0, 0}},
        {"issuer= /O=olvane, inc./CN=x\n", {0, 1, 0, 0}},  // case does not matter
        {"        Subject: CN = olvane.example\r", {1, 0, 0, 0}},
        {"Olvane subject=CN = other\n", {0, 0, 0, 0}},  // the name must follow the keyword
        {"        Signature Algorithm: sha256WithRSAEncryption\n", {0, 0, 1, 0}},
        {"        Signature Algorithm: sha1WithRSAEncryption\n", {0, 0, 0, 0}},
        {"            RSA Public Key: (2048 bit)\n", {0, 0, 0, 1}},   // old OpenSSL
        {"                Public-Key: (2048 bit)\n", {0, 0, 0, 1}},   // current OpenSSL
        {"                Public-Key: (4096 bit)\n", {0, 0, 0, 0}},
        {"            RSA Public Key: (1024 bit)\n", {0, 0, 0, 0}},
        {"        Subject Public Key Info:\n", {0, 0, 0, 0}},
    };
    LogSandbox sandbox;
    CaFrame frame("RulesTest");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        CertificateFlags flags;
        CheckForOlvaneString(test.line, flags);
        EXPECT_EQ(flags.subjectOlvane, test.expected.subjectOlvane);
        EXPECT_EQ(flags.issuerOlvane, test.expected.issuerOlvane);
        EXPECT_EQ(flags.sha256Rsa, test.expected.sha256Rsa);
        EXPECT_EQ(flags.key2048, test.expected.key2048);
    }
    // Flags are never reset by a later line.
    CertificateFlags flags;
    CheckForOlvaneString("Signature Algorithm: sha256WithRSAEncryption", flags);
    CheckForOlvaneString("Signature Algorithm: md5", flags);
    EXPECT_EQ(flags.sha256Rsa, 1);
}

TEST(WriteCertRequestConfig, ByteForByteAndUnwritable) {
    const std::string dir = FreshTestDir();
    ASSERT_EQ(WriteCertRequestConfig(dir + "\\server.cfg"), 0);
    EXPECT_EQ(ReadFile(dir + "\\server.cfg"),
              "[ req ]\r\n"
              "default_bits            = 2048\r\n"
              "default_keyfile         = rui.key\r\n"
              "distinguished_name      = req_distinguished_name\r\n"
              "x509_extensions         = x509\r\n"
              "encrypt_key             = no\r\n"
              "prompt                  = no\r\n"
              "string_mask = nombstr\r\n"
              "[ x509 ]\r\n"
              "basicConstraints = CA:false\r\n"
              "keyUsage = digitalSignature,keyEncipherment\r\n"
              "extendedKeyUsage = serverAuth,clientAuth\r\n"
              "subjectAltName = dirName:req_distinguished_name\r\n"
              "[ req_distinguished_name ]\r\n"
              "0.organizationName      = Olvane, Inc.\r\n"
              "organizationalUnitName  = Olvane, Inc.\r\n"
              "commonName              = Olvane default certificate\r\n"
              "emailAddress            = support@olvane.com\r\n");
    EXPECT_NE(WriteCertRequestConfig(dir + "\\missing\\server.cfg"), 0);
}

TEST(SecureDeleteFile, ZerosTheBytesThenDeletes) {
    LogSandbox sandbox;
    CaFrame frame("SecureDeleteTest");
    const std::string dir = FreshTestDir(".work");
    const std::string file = dir + "\\secret.txt", link = dir + "\\link.txt";
    const std::string content(10000, 'k');
    WriteFile(file, content);
    // A second name for the same file shows what its bytes became.
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), file.c_str(), nullptr));

    EXPECT_TRUE(SecureDeleteFile(file));
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadFile(link), std::string(content.size(), '\0'));

    EXPECT_FALSE(SecureDeleteFile(dir + "\\none.txt"));
    EXPECT_THAT(sandbox.messages(), Contains("WARNING: File \"" + dir + "\\none.txt\" could not be deleted."));
}

TEST(ChooseCertificateSerial, DrawsUntilANonZeroValue) {
    EXPECT_EQ(ChooseCertificateSerial(Draws({{false, 7}, {true, 0}, {true, 3000000000u}})), 3000000000u);
    unsigned value = 0;
    EXPECT_TRUE(DrawWithRandS(value));
}

// --- IsOlvaneCert -------------------------------------------------------------

TEST_F(SslKeys, IsOlvaneCertJudgesTheDump) {
    struct Case {
        const char* name;
        std::string dump;
        int exitCode;
        int answer;
        const char* flags;
    };
    const Case cases[] = {
        {"product, SHA-1, old wording", Dump(kProduct, kProduct, "sha1WithRSAEncryption", false), 0, 1,
         "bIssOlvIssued=1, bSubOlvIssued=1, bIsSha256RSAEnc=0, bIsPubKeyLen2K=1"},
        {"product, strong, old wording", Dump(kProduct, kProduct, "sha256WithRSAEncryption", false), 0, 0,
         "bIssOlvIssued=1, bSubOlvIssued=1, bIsSha256RSAEnc=1, bIsPubKeyLen2K=1"},
        {"product, strong, current wording", Dump(kProduct, kProduct, "sha256WithRSAEncryption", true), 0, 0,
         "bIssOlvIssued=1, bSubOlvIssued=1, bIsSha256RSAEnc=1, bIsPubKeyLen2K=1"},
        {"product in lower case, SHA-1", Dump("o = olvane, inc.", "o = olvane, inc.", "sha1WithRSAEncryption", true),
         0, 1, "bIssOlvIssued=1, bSubOlvIssued=1, bIsSha256RSAEnc=0, bIsPubKeyLen2K=1"},
        {"customer, SHA-1", Dump(kCustomer, kCustomer, "sha1WithRSAEncryption", true), 0, 0,
         "bIssOlvIssued=0, bSubOlvIssued=0, bIsSha256RSAEnc=0, bIsPubKeyLen2K=1"},
        {"issued to the product by someone else", Dump(kProduct, kCustomer, "sha1WithRSAEncryption", true), 0, 0,
         "bIssOlvIssued=0, bSubOlvIssued=1, bIsSha256RSAEnc=0, bIsPubKeyLen2K=1"},
        {"dump fails", "", 1, 0, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogSandbox sandbox;
        setDump(test.dump);
        setEnv("KDR_OPENSSL_EXIT_x509", std::to_string(test.exitCode));
        const std::string dump = layout_->ssl + "ovcert_info.txt";
        int answer = -1;
        {
            CaFrame frame("IsOlvaneCertTest");
            answer = IsOlvaneCert(layout_->ofw + "\\openssl.exe", layout_->sslFile("crt"), dump);
        }
        EXPECT_EQ(answer, test.answer);
        if (test.flags != nullptr) {
            EXPECT_THAT(sandbox.messages(),
                        Contains(std::string("IsOlvaneCert::INFO::Certificate info ") + test.flags));
        } else {
            EXPECT_THAT(sandbox.messages(), Contains("ERROR: Failed to generate " + dump + " file [1]"));
        }
        DeleteFileA(dump.c_str());
    }
}

// --- OVGenerateSSLKeys ----------------------------------------------------------

TEST_F(SslKeys, NoKeyFilesGeneratesWithoutTheDump) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // A failed draw and a zero are drawn again; 2^31 and above stay positive.
    EXPECT_EQ(generate(session, data(), Draws({{false, 5}, {true, 0}, {true, 3000000000u}})), 0u);

    const std::string& ssl = layout_->ssl;
    const std::vector<Args> made = runs();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0], (Args{"req", "-x509", "-sha256", "-newkey", "rsa:2048", "-keyout", ssl + "rui.key",
                             "-extensions", "x509", "-config", ssl + "server.cfg", "-set_serial", "3000000000",
                             "-days", "3650", "-out", ssl + "rui.crt"}));
    EXPECT_EQ(made[1], (Args{"pkcs12", "-export", "-out", ssl + "rui.pfx", "-in", ssl + "rui.crt", "-inkey",
                             ssl + "rui.key", "-name", "rui", "-passout", "pass:qtnvjgoyfhao"}));
    for (const std::string ext : {"crt", "key", "pfx"}) EXPECT_TRUE(Exists(layout_->sslFile(ext))) << ext;
    EXPECT_TRUE(Exists(layout_->install + "\\libeay32.dll"));
    EXPECT_TRUE(Exists(layout_->install + "\\ssleay32.dll"));
    expectCleanedUp();
    EXPECT_THAT(layout_->backupFolders(), IsEmpty());
    EXPECT_THAT(PostedErrors(session), IsEmpty());

    const std::vector<std::string> log = session.logMessages();
    EXPECT_THAT(log, Contains("No SSL keys found, generating new keys."));
    EXPECT_THAT(log, Not(Contains(HasSubstr("IsOlvaneCert"))));
    EXPECT_THAT(log, Contains(HasSubstr("-passout pass:***]")));
    EXPECT_THAT(log, Not(Contains(HasSubstr("qtnvjgoyfhao"))));
}

// What happens to existing key files, by what the dump says.
TEST_F(SslKeys, ExistingKeyFilesAreKeptOrBackedUpAndReplaced) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::string dump;
        int dumpExit;
        bool replaced;
        std::vector<std::string> backedUp;  // files found in the backup folder afterwards
    };
    const std::string sha1Product = Dump(kProduct, kProduct, "sha1WithRSAEncryption", false);
    const std::string strongProduct = Dump(kProduct, kProduct, "sha256WithRSAEncryption", true);
    const Case cases[] = {
        {"product certificate with SHA-1", {"crt", "key", "pfx"}, sha1Product, 0, true, {"crt", "key", "pfx"}},
        {"product name in lower case, SHA-1", {"crt", "key", "pfx"},
         Dump("o = olvane", "o = olvane", "sha1WithRSAEncryption", true), 0, true, {"crt", "key", "pfx"}},
        {"strong product certificate", {"crt", "key", "pfx"}, strongProduct, 0, false, {}},
        {"customer certificate with SHA-1", {"crt", "key", "pfx"},
         Dump(kCustomer, kCustomer, "sha1WithRSAEncryption", true), 0, false, {}},
        {"dump fails", {"crt", "key", "pfx"}, "", 1, false, {}},
        // Kept by the dump, but no bundle: the certificate and key go to a
        // backup before new ones replace them.
        {"strong product certificate without rui.pfx", {"crt", "key"}, strongProduct, 0, true, {"crt", "key"}},
        {"customer certificate without rui.pfx", {"crt", "key"},
         Dump(kCustomer, kCustomer, "sha256WithRSAEncryption", true), 0, true, {"crt", "key"}},
        {"only the certificate", {"crt"}, strongProduct, 0, true, {"crt"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();  // a fresh layout for each case
        layout_->putSslFiles(test.present, "old");
        setDump(test.dump);
        setEnv("KDR_OPENSSL_EXIT_x509", std::to_string(test.dumpExit));
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();

        EXPECT_EQ(generate(session, data()), 0u);
        const std::vector<std::string> log = session.logMessages();
        if (test.replaced) {
            EXPECT_THAT(Steps(runs()), ElementsAre("x509", "req", "pkcs12"));
            for (const std::string ext : {"crt", "key", "pfx"})
                EXPECT_THAT(ReadFile(layout_->sslFile(ext)), HasSubstr("recorded")) << ext;
            EXPECT_THAT(log, Contains("generating new keys."));
        } else {
            EXPECT_THAT(Steps(runs()), ElementsAre("x509"));
            for (const std::string& ext : test.present) EXPECT_EQ(ReadFile(layout_->sslFile(ext)), ext + " of old");
            EXPECT_THAT(log, Contains("Using existing SSL key files from '" + layout_->ssl + "'"));
            EXPECT_THAT(log, Contains("overwrite_cert 0"));
        }
        const std::vector<std::string> folders = layout_->backupFolders();
        if (test.backedUp.empty()) {
            EXPECT_THAT(folders, IsEmpty());
        } else {
            ASSERT_EQ(folders.size(), 1u);
            for (const std::string& ext : test.backedUp)
                EXPECT_EQ(ReadFile(layout_->install + "\\" + folders[0] + "\\rui." + ext), ext + " of old") << ext;
        }
        expectCleanedUp();
        EXPECT_THAT(PostedErrors(session), IsEmpty());
    }
}

TEST_F(SslKeys, ExportPasswordFromTheFifthFieldNeverLogged) {
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    const std::string password = "Pfx;pa ss\"word";
    EXPECT_EQ(generate(session, data(";" + password)), 0u);
    const std::vector<Args> made = runs();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].back(), "pass:" + password);
    EXPECT_THAT(session.logMessages(), Not(Contains(HasSubstr("pa ss"))));
    EXPECT_THAT(session.logMessages(),
                Contains("Getting Property CustomActionData = " + data() + ";***"));
}

TEST_F(SslKeys, MissingCustomActionDataFields) {
    const std::string fields[] = {layout_->install, layout_->ssl, layout_->temp, "fleet.example.com"};
    const char* const names[] = {"OVFW_DIR", "SSL_DATA_DIR", "TEMP_DIR", "COMPUTER_FQDN"};
    for (int missing = -1; missing < 4; ++missing) {
        std::string text;
        for (int i = 0; i < 4; ++i) text += (i ? ";" : "") + (i == missing ? std::string() : fields[i]);
        if (missing < 0) text.clear();
        SCOPED_TRACE(text);
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        EXPECT_EQ(generate(session, text), 1603u);
        EXPECT_THAT(session.logMessages(),
                    Contains(missing < 0 ? std::string("ERROR: Failed to retrieve CustomActionData")
                                         : "ERROR: The CustomActionData property has no " +
                                               std::string(names[missing]) + " info."));
        EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25005)));
    }
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_THAT(NamesIn(layout_->install), IsEmpty());
}

TEST_F(SslKeys, OpenSslMissingFromTheSetupFolder) {
    ASSERT_TRUE(DeleteFileA((layout_->ofw + "\\openssl.exe").c_str()));
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    EXPECT_EQ(generate(session, data()), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("Failed to copy '" + layout_->install + "\\openssl.exe' from '" +
                                                layout_->ofw + "\\openssl.exe'"));
    EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25005)));
    expectCleanedUp();
}

// A step fails by its exit code, or by exiting with 0 without its files.
TEST_F(SslKeys, FailingStepsFailTheActionAndCleanUp) {
    struct Case {
        const char* variable;
        const char* value;
        const char* line;
        std::string posted;
    };
    const Case cases[] = {
        {"KDR_OPENSSL_EXIT_req", "3", "ERROR: Failed to fulfill certificate request [3]", ErrorText(25005)},
        {"KDR_OPENSSL_NO_OUTPUT_req", "1", "ERROR: Failed to fulfill certificate request [0]",
         ErrorText(25005)},
        {"KDR_OPENSSL_EXIT_pkcs12", "3", "ERROR: Failed to export 'rui.pfx' [3]", ErrorText(25006)},
        {"KDR_OPENSSL_NO_OUTPUT_pkcs12", "1", "ERROR: Failed to export 'rui.pfx' [0]", ErrorText(25006)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.variable);
        SetUp();  // a fresh layout for each case
        setEnv(test.variable, test.value);
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        EXPECT_EQ(generate(session, data()), 1603u);
        EXPECT_THAT(session.logMessages(), Contains(test.line));
        EXPECT_THAT(PostedErrors(session), ElementsAre(test.posted));
        expectCleanedUp();
        // The request data was overwritten with zeros before it went.
        const std::string config = ReadFile(links_ + "\\req-server.cfg");
        EXPECT_GT(config.size(), 400u);
        EXPECT_EQ(config, std::string(config.size(), '\0'));
        SetEnvironmentVariableA(test.variable, nullptr);
    }
}

TEST_F(SslKeys, TheDumpIsZeroedBeforeItGoes) {
    layout_->putSslFiles({"crt", "key", "pfx"}, "old");
    setDump(Dump(kProduct, kProduct, "sha256WithRSAEncryption", true));
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    EXPECT_EQ(generate(session, data()), 0u);
    const std::string dump = ReadFile(links_ + "\\x509-ovcert_info.txt");
    EXPECT_FALSE(dump.empty());
    EXPECT_EQ(dump, std::string(dump.size(), '\0'));
    expectCleanedUp();
}

// Key files that cannot be moved to a backup are not replaced.
TEST_F(SslKeys, KeyFilesThatCannotBeBackedUpAreNotReplaced) {
    layout_->putSslFiles({"crt", "key"}, "old");
    setDump(Dump(kCustomer, kCustomer, "sha256WithRSAEncryption", true));
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Held open without sharing: it cannot be moved.
    HANDLE held = CreateFileA(layout_->sslFile("key").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const UINT result = generate(session, data());
    CloseHandle(held);

    EXPECT_EQ(result, 1603u);
    EXPECT_THAT(Steps(runs()), ElementsAre("x509"));
    EXPECT_EQ(ReadFile(layout_->sslFile("key")), "key of old");
    EXPECT_THAT(session.logMessages(), Contains(HasSubstr("could not be backed up; they are not replaced.")));
    EXPECT_THAT(PostedErrors(session), ElementsAre(ErrorText(25005)));
    expectCleanedUp();
}
