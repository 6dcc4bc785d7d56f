// The web server's configuration update and its rollback: version
// comparison, backup names, the HTTPS customizer arguments and cipher names
// (files read back with the test's own parser), and the two actions in a
// package session with the product's registry key.
#include "util/log.h"
#include "harness/log_sandbox.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "xml/jetty_config.h"
#include "xml_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// The product key as the 32-bit view names it; the library reads it through
// the 64-bit view's "Wow6432Node" path.
constexpr char kProductKey32[] = "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward";
// XPath for the secure request customizer element at any depth. The HSTS arguments are its Arg
// children, so every argument check appends "/Arg" or "/Arg[@name=...]" to it.
constexpr char kCustomizer[] = "//New[@class='org.eclipse.jetty.server.SecureRequestCustomizer']";

// The eight cipher names in the order the update appends them. A name already in the list is
// skipped, so a file holding one unrelated item ends with that item followed by all eight, as the
// first action test expects.
const std::vector<std::string> kAllCiphers = {
    "SSL_RSA_WITH_3DES_EDE_CBC_SHA",       "SSL_RSA_WITH_RC4_128_SHA",
    "SSL_RSA_WITH_RC4_128_MD5",            "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA",
    "TLS_ECDHE_RSA_WITH_RC4_128_SHA",      "TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA",
    "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256",
};

// Writes a string value under the product key in the 32-bit registry view, creating the key when
// it does not exist yet, so the library reading through the Wow6432Node path sees it.
void SetProductValue(const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey32, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The length counts the terminating null, so the value reads back as its text plus one zero
    // byte, which is what the recorded backup path is compared against.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// The value's bytes as stored ("<none>" when absent).
std::string ProductValueBytes(const char* name) {
    char data[2048];
    DWORD size = sizeof(data), type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey32, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return "<none>";
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return "<none>";
    // Size is the byte count the query returned, which for values written by SetProductValue
    // includes the trailing null; callers that want only the path cut at the first null.
    return std::string(data, size);
}

// Deletes only the two values the update action records and leaves the key itself. A missing key
// is ignored, so this can run before and after each action test whether or not an earlier test
// created the key.
void ClearJettyValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey32, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "JettyVersion");
    RegDeleteValueA(key, "JettyConfigBackupPath");
    RegCloseKey(key);
}

// Names of the immediate subdirectories of dir, excluding "." and "..", in the order the search
// returns them. A missing or unreadable directory gives an empty list. The action tests count
// backup directories with it.
std::vector<std::string> Subdirectories(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = data.cFileName;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
}

// --- pure rules ---------------------------------------------------------------

TEST(JettyVersion, NewerOnlyWhenTheFirstThreeFieldsAreHigher) {
    struct Case {
        const char* installed;
        const char* candidate;
        bool newer;
    };
    // The cases require a numeric, field-by-field comparison of the first three dot-separated
    // fields. 10 beats 9 although it sorts lower as text, "9.4" ties with "9.4.0", and only a
    // strictly higher candidate counts, so equal versions are not newer.
    const Case cases[] = {
        {"9.4.43", "9.4.43", false},
        {"9.4.43", "9.4.44", true},
        {"9.4.43", "9.5.0", true},
        {"9.4.43", "10.0.0", true},
        {"9.4.50", "9.4.43", false},
        {"9.4", "9.4.0", false},
        {"9.4.0", "9.4", false},
        {"9.4.43.v20210629", "9.4.44.v20211012", true},
        {"9.4.43.v20210629", "9.4.43.v20221231", false},  // the fourth field does not count
        {"9.4.43rc1", "9.4.43", false},                    // digits followed by letters count by their digits
        {"9.4.43", "9.4.44rc1", true},
        {"9.4.x", "9.4.1", true},                          // a field without digits reads as 0
        {"", "0.0.1", true},
        {"10.0.0", "9.99.99", false},
    };
    // Each failure prints both versions, so the failing row can be told apart.
    for (const Case& test : cases) {
        EXPECT_EQ(IsNewerJettyVersion(test.installed, test.candidate), test.newer)
            << test.installed << " -> " << test.candidate;
    }
}

// Backup names append the local time to the install path as a four-digit year and then two-digit
// month, day, hour and minute, so hour 4 and minute 5 end in "0405". A trailing backslash is added
// to the install path when it has none.
TEST(JettyBackupName, MinuteStampAndTheSecondBackupOfTheSameMinute) {
    SYSTEMTIME now = {};
    now.wYear = 2026;
    now.wMonth = 3;
    now.wDay = 7;
    now.wHour = 4;
    now.wMinute = 5;
    const std::string plain = "C:\\Prod\\JETTYCONFIG.old202603070405\\";
    EXPECT_EQ(JettyBackupDirectory("C:\\Prod\\", now), plain);
    EXPECT_EQ(JettyBackupDirectory("C:\\Prod", now), plain);
    // No version update, or one in another minute: the minute's own name.
    EXPECT_EQ(CurrentFilesBackupDirectory("C:\\Prod\\", now, ""), plain);
    // Only an exact match with the version update's backup of this same minute moves the current
    // files to the "-2" name. A backup from the minute before (ending 0404), or none at all,
    // leaves the plain name.
    EXPECT_EQ(CurrentFilesBackupDirectory("C:\\Prod\\", now, "C:\\Prod\\JETTYCONFIG.old202603070404\\"), plain);
    // The version update of the same minute holds the old files there.
    EXPECT_EQ(CurrentFilesBackupDirectory("C:\\Prod\\", now, plain), "C:\\Prod\\JETTYCONFIG.old202603070405-2\\");
}

// --- the two append operations -----------------------------------------------

class JettyFileTest : public testing::Test {
protected:
    // Runs work inside its own log session and returns only the lines it produced. The count is
    // taken after Log_Begin, so whatever Log_Begin writes is dropped, and the snapshot is taken
    // before Log_End, so its lines are dropped too.
    std::vector<std::string> Capture(const std::function<void()>& work) {
        Log_Begin(kBuildBanner);
        const size_t before = sandbox_.messages().size();
        work();
        const std::vector<std::string> all = sandbox_.messages();
        Log_End();
        return std::vector<std::string>(all.begin() + before, all.end());
    }
    // Copies the named fixture into this test's own directory and returns the copy's path, so the
    // update edits the copy and never the shared fixture.
    std::string Place(const std::string& fixture) {
        const std::string path = dir_ + "\\" + fixture;
        PlaceFixture(fixture, path);
        return path;
    }

    LogSandbox sandbox_;
    // Each test gets a new directory, because gtest builds a new fixture object for every test.
    const std::string dir_ = FreshTestDir("-jetty");
};

// The name attributes of the customizer's arguments in document order. The tests use this to check
// both which arguments exist and where new ones were appended.
std::vector<std::string> ArgumentNames(const XmlProbe& probe) {
    return probe.texts(std::string(kCustomizer) + "/Arg/@name");
}

TEST_F(JettyFileTest, HstsArgumentsAreAddedInOrderWithSortedAttributes) {
    const std::string file = Place("ssl-bare.xml");
    // Capture keeps only the lines written during this call, so each Contains check below matches
    // output of the HSTS update itself.
    const std::vector<std::string> log = Capture([&] { EXPECT_TRUE(Util_AppendHstsNodes(file)); });
    EXPECT_THAT(log, Contains("Requested parent tag found."));
    EXPECT_THAT(log, Contains("Document Element name:  Configure"));
    for (const char* name : {"sniHostCheck", "stsMaxAgeSeconds", "stsIncludeSubdomains"})
        EXPECT_THAT(log, Contains(std::string(name) + " Node added."));
    EXPECT_THAT(log, Contains("Writing updated file"));
    EXPECT_THAT(log, Contains("successfully saved " + file));

    XmlProbe probe(file);
    ASSERT_TRUE(probe.ok());
    // A customizer without arguments gets all three appended, in this fixed order.
    EXPECT_THAT(ArgumentNames(probe), ElementsAre("sniHostCheck", "stsMaxAgeSeconds", "stsIncludeSubdomains"));
    const std::string arg = std::string(kCustomizer) + "/Arg[@name='stsMaxAgeSeconds']";
    // The attributes are expected in alphabetical order of their names: name before type here, and
    // default before name on the Property below.
    EXPECT_THAT(probe.attributes(arg),
                ElementsAre(std::make_pair(std::string("name"), std::string("stsMaxAgeSeconds")),
                            std::make_pair(std::string("type"), std::string("int"))));
    EXPECT_THAT(probe.childNames(arg), ElementsAre("Property"));
    EXPECT_THAT(probe.attributes(arg + "/Property"),
                ElementsAre(std::make_pair(std::string("default"), std::string("31536000")),
                            std::make_pair(std::string("name"), std::string("jetty.ssl.stsMaxAgeSeconds"))));
    // The sniHostCheck default is written as the text "false", and stsIncludeSubdomains is typed
    // boolean, unlike stsMaxAgeSeconds, which is typed int.
    EXPECT_EQ(probe.text(std::string(kCustomizer) + "/Arg[@name='sniHostCheck']/Property/@default"), "false");
    EXPECT_EQ(probe.text(std::string(kCustomizer) + "/Arg[@name='stsIncludeSubdomains']/@type"), "boolean");
    // The rest of the file is still there.
    EXPECT_EQ(probe.count("//Item"), 4u);
}

TEST_F(JettyFileTest, OnlyMissingHstsArgumentsAreAddedAfterTheExistingOnes) {
    struct Case {
        const char* fixture;
        std::vector<std::string> names;
    };
    // The update must look for each argument by name rather than count them. The second fixture
    // already has three Arg elements, sniHostCheck among them twice, yet stsIncludeSubdomains is
    // still appended after them.
    const Case cases[] = {
        {"ssl-sni-only.xml", {"sniHostCheck", "stsPreload", "stsMaxAgeSeconds", "stsIncludeSubdomains"}},
        // Three found, one of them twice: the missing one is still added.
        {"ssl-duplicate-args.xml", {"sniHostCheck", "sniHostCheck", "stsMaxAgeSeconds", "stsIncludeSubdomains"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        const std::string file = Place(test.fixture);
        const std::vector<std::string> log = Capture([&] { EXPECT_TRUE(Util_AppendHstsNodes(file)); });
        // sniHostCheck exists in both fixtures, so no line may report it added, even when it
        // appears twice.
        EXPECT_THAT(log, Not(Contains("sniHostCheck Node added.")));
        XmlProbe probe(file);
        ASSERT_TRUE(probe.ok());
        EXPECT_THAT(ArgumentNames(probe), ElementsAreArray(test.names));
        // The existing sniHostCheck keeps its own default.
        EXPECT_EQ(probe.texts(std::string(kCustomizer) + "/Arg[@name='sniHostCheck']/Property/@default")[0],
                  std::string(test.fixture) == "ssl-sni-only.xml" ? "true" : "false");
    }
}

TEST_F(JettyFileTest, HstsUpdateLeavesFilesItCannotOrNeedNotChange) {
    struct Case {
        const char* fixture;
        bool result;
        const char* line;
    };
    // A file without the customizer and one that does not parse both return false. A file that
    // already has every argument returns true without saving. The parse error line names
    // jetty-ofw-ssl.xml whatever the file is actually called.
    const Case cases[] = {
        {"ssl-no-customizer.xml", false,
         "parent tag with attribute class=org.eclipse.jetty.server.SecureRequestCustomizer not found."},
        {"broken.xml", false, "ERROR: Parsing error for jetty-ofw-ssl.xml"},
        {"ssl-no-items.xml", true, "Child nodes already present exiting update."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        const std::string file = Place(test.fixture);
        const std::string original = ReadFile(file);
        const std::vector<std::string> log = Capture([&] { EXPECT_EQ(Util_AppendHstsNodes(file), test.result); });
        EXPECT_THAT(log, Contains(test.line));
        // Byte-for-byte equality shows the file is not rewritten on any of these paths, including
        // the one that returns true.
        EXPECT_EQ(ReadFile(file), original);
    }
}

TEST_F(JettyFileTest, CipherNamesMissingFromTheListAreAddedInListOrder) {
    const std::string file = Place("ssl-bare.xml");
    std::vector<std::string> log = Capture([&] { EXPECT_TRUE(Util_AppendNodes(file)); });
    EXPECT_THAT(log, Contains("Children Length: 1"));  // an item holding an element: no name, not the list
    // The cipher list holds three items, two of them among the eight names, so six are appended: 3
    // + 6 = 9 list items, plus the item holding an element, makes the 10 counted below.
    EXPECT_THAT(log, Contains("Children Length: 3"));
    EXPECT_THAT(log, Contains("successfully saved " + file));
    XmlProbe probe(file);
    ASSERT_TRUE(probe.ok());
    // Two of the eight were there: the other six follow the existing items.
    EXPECT_THAT(probe.texts("/Configure/Set[@name='ExcludeCipherSuites']/Array/Item"),
                ElementsAre("SSL_RSA_WITH_DES_CBC_SHA", "SSL_RSA_WITH_RC4_128_MD5", "TLS_ECDHE_RSA_WITH_RC4_128_SHA",
                            "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "SSL_RSA_WITH_RC4_128_SHA",
                            "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA",
                            "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256"));

    // All there: saved again, nothing added.
    log = Capture([&] { EXPECT_TRUE(Util_AppendNodes(file)); });
    // With all eight present nothing is appended, but the file is still written back, unlike the
    // HSTS update, which exits without saving.
    EXPECT_THAT(log, Contains("NO append required"));
    EXPECT_THAT(log, Contains("successfully saved " + file));
    // The probe reads the saved file anew, so the count of 10 shows the second run added no
    // duplicates.
    EXPECT_EQ(XmlProbe(file).count("//Item"), 10u);
}

TEST_F(JettyFileTest, CipherUpdateFailsWithoutAListOrWithoutAParse) {
    // ssl-no-items has no cipher list to extend. The function logs a caught exception, returns
    // false and leaves the file as it was.
    const std::string noItems = Place("ssl-no-items.xml");
    const std::string original = ReadFile(noItems);
    std::vector<std::string> log = Capture([&] { EXPECT_FALSE(Util_AppendNodes(noItems)); });
    EXPECT_THAT(log, Contains(" Exception caught in Util_AppendNodes"));
    EXPECT_EQ(ReadFile(noItems), original);

    const std::string broken = Place("broken.xml");
    // A file that does not parse also returns false; only the error prefix is checked here.
    log = Capture([&] { EXPECT_FALSE(Util_AppendNodes(broken)); });
    EXPECT_THAT(log, Contains("ERROR: Parsing error"));
}

// --- the actions -------------------------------------------------------------

class JettyActionTest : public testing::Test {
protected:
    void SetUp() override {
        ClearJettyValues();
        work_ = FreshTestDir("-work");
        install_ = work_ + "\\product\\";
        temp_ = work_ + "\\temp\\";
        CreateDirectoryA(install_.c_str(), nullptr);
        CreateDirectoryA(temp_.c_str(), nullptr);
        CreateDirectoryA((temp_ + "ofw").c_str(), nullptr);
    }
    // The registry key is machine-wide and outlives the test, so the values are removed again for
    // the tests that follow.
    void TearDown() override { ClearJettyValues(); }

    // The product's two files and the new release's two files.
    void PlaceFiles(const std::string& sslFixture, const std::string& newSslFixture = "ssl-sni-only.xml") {
        PlaceFixture("jetty-ofw.xml", install_ + "jetty-ofw.xml");
        PlaceFixture(sslFixture, install_ + "jetty-ofw-ssl.xml");
        WriteFile(temp_ + "ofw\\jetty-ofw.xml", "<?xml version=\"1.0\"?>\n<Configure id=\"Server\" class=\"New\"/>\n");
        PlaceFixture(newSslFixture, temp_ + "ofw\\jetty-ofw-ssl.xml");
    }

    // The update action reads its input from CustomActionData. The tests expect 0 on success and
    // 1603 on failure.
    UINT RunUpdate(PackageSession& session, const std::string& data) {
        session.setCustomActionData(data);
        return session.run(OVUpdateJettyConfigFiles);
    }
    // Three semicolon-separated fields in the order install path, temp path, version, for example
    // "<work>\product\;<work>\temp\;9.4.44".
    std::string Data(const std::string& version) const { return install_ + ";" + temp_ + ";" + version; }
    std::string Ssl() const { return install_ + "jetty-ofw-ssl.xml"; }
    std::string RecordedBackup() const {
        const std::string bytes = ProductValueBytes("JettyConfigBackupPath");
        return bytes == "<none>" ? bytes : std::string(bytes.c_str());
    }

    std::string work_, install_, temp_;
};

TEST_F(JettyActionTest, NewerVersionReplacesTheFilesAndBothBackupsSurvive) {
    PlaceFiles("ssl-bare.xml");
    SetProductValue("JettyVersion", "9.4.43.v20210629");
    PackageSession session;
    ASSERT_TRUE(session.ok());
    // The installed 9.4.43 is lower than 9.4.44 in the third field, so the update replaces the
    // files with the new release's.
    EXPECT_EQ(RunUpdate(session, Data("9.4.44.v20211012")), 0u);
    const std::vector<std::string> log = session.logMessages();
    EXPECT_THAT(log, Contains("jetty config needs to be updated."));
    EXPECT_THAT(log, Contains(" exiting "));

    // Two backups, even within one minute: the old files (with the class and
    // arguments set before they were moved) and the new release's copies.
    const std::vector<std::string> backups = Subdirectories(install_);
    // One directory holds the old files moved aside, and the other holds the new release's files
    // as copied in. The registry records only the latter.
    ASSERT_EQ(backups.size(), 2u) << testing::PrintToString(backups);
    const std::string recorded = RecordedBackup();
    std::string versionBackup;
    for (const std::string& name : backups) {
        EXPECT_EQ(name.rfind("JETTYCONFIG.old", 0), 0u) << name;
        // Whichever backup is not the recorded one is the version update's backup of the old
        // files.
        if (install_ + name + "\\" != recorded) versionBackup = install_ + name + "\\";
    }
    ASSERT_FALSE(versionBackup.empty()) << recorded;
    // Both names carry the minute stamp. Only within one minute does the recorded name carry the
    // "-2" suffix, two characters longer, as in "...0405\" and "...0405-2\". Across a minute
    // boundary the stamps differ and this check is skipped.
    if (recorded.size() == versionBackup.size() + 2) {  // the same minute
        EXPECT_EQ(recorded, versionBackup.substr(0, versionBackup.size() - 1) + "-2\\");
    }
    EXPECT_THAT(log, Contains("info: The installPath=" + install_));

    EXPECT_EQ(ReadFile(versionBackup + "jetty-ofw.xml"), ReadFile(XmlFixture("jetty-ofw.xml")));
    // The old SSL file was changed before it was moved: its class was set and three customizer
    // arguments were added.
    XmlProbe moved(versionBackup + "jetty-ofw-ssl.xml");
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.text("/Configure/@class"), "org.eclipse.jetty.util.ssl.SslContextFactory$Server");
    EXPECT_EQ(moved.count(std::string(kCustomizer) + "/Arg"), 3u);

    // The recorded backup holds the new release's files as copied in.
    EXPECT_EQ(ReadFile(recorded + "jetty-ofw-ssl.xml"), ReadFile(XmlFixture("ssl-sni-only.xml")));
    // The recorded backup holds the new files from before the cipher names were added; its
    // jetty-ofw.xml matches the copy in temp.
    EXPECT_EQ(ReadFile(recorded + "jetty-ofw.xml"), ReadFile(temp_ + "ofw\\jetty-ofw.xml"));
    // Stored as REG_SZ with its terminating null.
    EXPECT_EQ(ProductValueBytes("JettyConfigBackupPath"), recorded + std::string(1, '\0'));

    // The installed SSL file is the new release's, with the cipher names added.
    EXPECT_EQ(ReadFile(install_ + "jetty-ofw.xml"), ReadFile(temp_ + "ofw\\jetty-ofw.xml"));
    // The new release's SSL file had a single list item, not among the eight, so all eight follow
    // it in list order.
    XmlProbe installed(Ssl());
    ASSERT_TRUE(installed.ok());
    std::vector<std::string> expected = {"SSL_RSA_WITH_DES_CBC_SHA"};
    expected.insert(expected.end(), kAllCiphers.begin(), kAllCiphers.end());
    EXPECT_EQ(installed.texts("//Item"), expected);
}

TEST_F(JettyActionTest, SecondRunFindsEverythingInPlaceAndTakesANewBackup) {
    PlaceFiles("ssl-bare.xml");
    // The installed version equals the candidate, so no files are replaced and the existing ones
    // are updated in place.
    SetProductValue("JettyVersion", "9.4.44");
    {
        PackageSession session;
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(RunUpdate(session, Data("9.4.44")), 0u);
        EXPECT_THAT(session.logMessages(), Not(Contains("jetty config needs to be updated.")));
    }
    XmlProbe first(Ssl());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.text("/Configure/@class"), "org.eclipse.jetty.util.ssl.SslContextFactory$Server");
    EXPECT_THAT(ArgumentNames(first), ElementsAre("sniHostCheck", "stsMaxAgeSeconds", "stsIncludeSubdomains"));
    // ssl-bare's four items plus the six missing names give 10, as in the file test.
    EXPECT_EQ(first.count("//Item"), 10u);
    // The backup is of the file before the cipher names were added.
    const std::string firstBackup = RecordedBackup();
    ASSERT_NE(firstBackup, "<none>");
    // The backup still holds four items, so it was taken before the cipher names were appended.
    EXPECT_EQ(XmlProbe(firstBackup + "jetty-ofw-ssl.xml").count("//Item"), 4u);

    // Second run: a fresh backup of the updated file (the same directory
    // within the same minute), recorded again.
    PackageSession session;
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(RunUpdate(session, Data("9.4.44")), 0u);
    const std::vector<std::string> log = session.logMessages();
    // On the second run every step finds its work done: the class matches, the arguments exist and
    // no name is missing. The file is still saved again.
    EXPECT_THAT(log, Contains("Not updating the xml, as value in file and input is same"));
    EXPECT_THAT(log, Contains("Child nodes already present exiting update."));
    EXPECT_THAT(log, Contains("NO append required"));
    EXPECT_THAT(log, Contains("successfully saved " + Ssl()));
    const std::string secondBackup = RecordedBackup();
    ASSERT_NE(secondBackup, "<none>");
    // The second backup copies the already updated file, with ten items. Within the same minute it
    // lands in the first run's directory and replaces its contents.
    EXPECT_EQ(XmlProbe(secondBackup + "jetty-ofw-ssl.xml").count("//Item"), 10u);
    XmlProbe second(Ssl());
    EXPECT_EQ(second.count("//Item"), 10u);
    EXPECT_EQ(second.count(std::string(kCustomizer) + "/Arg"), 3u);
}

TEST_F(JettyActionTest, WithoutTheProductKeyOnlyClassAndArgumentsAreSet) {
    PlaceFiles("ssl-bare.xml");
    // Deletes the key through the 64-bit view's Wow6432Node path, where the 32-bit key lives, so
    // the action finds neither the key nor a recorded version.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Olvane, Inc.\\Olvane Fleetward");
    PackageSession session;
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(RunUpdate(session, Data("9.4.44")), 0u);
    XmlProbe probe(Ssl());
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe.text("/Configure/@class"), "org.eclipse.jetty.util.ssl.SslContextFactory$Server");
    EXPECT_EQ(probe.count(std::string(kCustomizer) + "/Arg"), 3u);
    // Without the key the action sets only the class and the arguments. ssl-bare's four items
    // stay, no backup directory is made and the " exiting " line is never written, yet the result
    // is still 0.
    EXPECT_EQ(probe.count("//Item"), 4u);  // no cipher names
    EXPECT_THAT(Subdirectories(install_), IsEmpty());
    EXPECT_THAT(session.logMessages(), Not(Contains(" exiting ")));
}

TEST_F(JettyActionTest, MissingDataAndAFileWithoutCustomizerFail) {
    PlaceFiles("ssl-no-customizer.xml");
    SetProductValue("JettyVersion", "9.4.43");
    const std::string original = ReadFile(Ssl());
    struct Case {
        std::string data;
        std::string line;
    };
    // Each of these fails before the SSL file is changed: empty data, an empty install path field,
    // or a file without the customizer, so the HSTS arguments cannot be added.
    const Case cases[] = {
        {"", "ERROR: Failed to retrieve CustomActionData"},
        {";" + temp_ + ";9.4.44", "ERROR: The CustomActionData property has no OVFW_DIR info."},
        {Data("9.4.44"), "ERROR: Failed to add hsts header nodes in file : " + Ssl()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        PackageSession session;
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(RunUpdate(session, test.data), 1603u);
        EXPECT_THAT(session.logMessages(), Contains(test.line));
        // The file is unchanged in every case, and no backup directory is created.
        EXPECT_EQ(ReadFile(Ssl()), original);
    }
    EXPECT_THAT(Subdirectories(install_), IsEmpty());

    // The temp folder and the version are checked after the file's own changes.
    PlaceFiles("ssl-sni-only.xml");
    // Data with an empty temp field (";;") or an empty version (a trailing ";") fails with 1603
    // but leaves the sni-only file edited.
    for (const Case& test : {Case{install_ + ";;9.4.44", "ERROR: The CustomActionData property has no TEMP_DIR info."},
                             Case{install_ + ";" + temp_ + ";", "ERROR: The CustomActionData property has no "
                                                                "JettyVersion info."}}) {
        SCOPED_TRACE(test.line);
        PackageSession session;
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(RunUpdate(session, test.data), 1603u);
        EXPECT_THAT(session.logMessages(), Contains(test.line));
    }
    // ssl-sni-only's two arguments plus the two added ones give four, which shows the HSTS step
    // ran despite the failures.
    EXPECT_EQ(XmlProbe(Ssl()).count(std::string(kCustomizer) + "/Arg"), 4u);
}

TEST_F(JettyActionTest, FailedBackupCopyWithholdsTheRecordButNotTheCipherNames) {
    PlaceFiles("ssl-bare.xml");
    // Removing the product's jetty-ofw.xml makes the backup copy fail.
    DeleteFileA((install_ + "jetty-ofw.xml").c_str());
    SetProductValue("JettyVersion", "9.4.44");
    SetProductValue("JettyConfigBackupPath", "C:\\earlier\\");
    PackageSession session;
    ASSERT_TRUE(session.ok());
    // The action returns 1603 and keeps the earlier recorded path, but the cipher names are still
    // appended: 4 + 6 = 10 items.
    EXPECT_EQ(RunUpdate(session, Data("9.4.44")), 1603u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: " + install_ + "jetty-ofw.xml file not backed up."));
    EXPECT_EQ(RecordedBackup(), "C:\\earlier\\");
    EXPECT_EQ(XmlProbe(Ssl()).count("//Item"), 10u);
}

TEST_F(JettyActionTest, RollbackCopiesTheRecordedBackupBack) {
    PlaceFiles("ssl-bare.xml");
    const std::string backup = work_ + "\\backup\\";
    // The rollback source holds two small files whose contents make a restore easy to tell from
    // the installed originals.
    CreateDirectoryA(backup.c_str(), nullptr);
    WriteFile(backup + "jetty-ofw.xml", "<old/>");
    WriteFile(backup + "jetty-ofw-ssl.xml", "<oldssl/>");

    {  // Nothing recorded: nothing restored.
        PackageSession session;
        ASSERT_TRUE(session.ok());
        // Rollback takes the install path alone as its data. With no recorded backup path it
        // returns 0 and changes nothing.
        session.setCustomActionData(install_);
        EXPECT_EQ(session.run(OVRollbackJettyUpdateConfig), 0u);
        EXPECT_EQ(ReadFile(Ssl()), ReadFile(XmlFixture("ssl-bare.xml")));
    }
    {  // No data.
        PackageSession session;
        ASSERT_TRUE(session.ok());
        // With no data at all the rollback fails with 1603.
        EXPECT_EQ(session.run(OVRollbackJettyUpdateConfig), 1603u);
        EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to retrieve CustomActionData"));
    }

    // Neither the recorded path nor the install path ends in a backslash here, so the rollback
    // must add the separator itself when joining file names.
    SetProductValue("JettyConfigBackupPath", backup.substr(0, backup.size() - 1));  // without its backslash
    {
        PackageSession session;
        ASSERT_TRUE(session.ok());
        session.setCustomActionData(install_.substr(0, install_.size() - 1));
        // Both files are copied from the backup over the installed ones.
        EXPECT_EQ(session.run(OVRollbackJettyUpdateConfig), 0u);
        EXPECT_EQ(ReadFile(install_ + "jetty-ofw.xml"), "<old/>");
        EXPECT_EQ(ReadFile(Ssl()), "<oldssl/>");
    }

    // The first copy fails: the second file is not attempted.
    PlaceFiles("ssl-bare.xml");
    // With the backup's jetty-ofw.xml gone, the first copy fails. The rollback returns 1603 and,
    // as the unchanged SSL file shows, does not copy the second file.
    DeleteFileA((backup + "jetty-ofw.xml").c_str());
    PackageSession session;
    ASSERT_TRUE(session.ok());
    session.setCustomActionData(install_);
    EXPECT_EQ(session.run(OVRollbackJettyUpdateConfig), 1603u);
    EXPECT_THAT(session.logMessages(),
                Contains("ERROR: " + backup + "jetty-ofw.xml file not copied. to dest " + install_ + "jetty-ofw.xml"));
    EXPECT_EQ(ReadFile(Ssl()), ReadFile(XmlFixture("ssl-bare.xml")));
}

}  // namespace
