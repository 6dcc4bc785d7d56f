// Edition detection and the media package path recorded for upgrades.
#include "setup/upgrade.h"

#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "setup/setup_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msiquery.h>
#include <sddl.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char kTestProductCode[] = "{12345678-ABCD-EF01-2345-6789ABCDEF01}";
// The last part is kTestProductCode packed: 12345678 becomes 87654321, ABCD becomes DCBA, EF01
// becomes 10FE, and the last two groups swap each character pair, so 2345 becomes 3254 and
// 6789ABCDEF01 becomes 7698BADCFE10.
constexpr const char kTestProductKey[] = "SOFTWARE\\Classes\\Installer\\Products\\87654321DCBA10FE32547698BADCFE10";
constexpr const char kTestMediaKey[] =
    "SOFTWARE\\Classes\\Installer\\Products\\87654321DCBA10FE32547698BADCFE10\\SourceList\\Media";

// MediaPackage as stored (64-bit view), or "<none>".
std::wstring MediaPackage() {
    return RawRegSz(HKEY_LOCAL_MACHINE, kTestMediaKey, "MediaPackage", KEY_WOW64_64KEY).value_or(L"<none>");
}

// Removes the test product's installer keys before and after a test.
class TestProductKeys {
public:
    // Removing on construction clears keys left by an earlier run that aborted, so a test starts
    // without a MediaPackage value.
    TestProductKeys() { Remove(); }
    ~TestProductKeys() { Remove(); }
    // Deleting the whole product key also takes the Media subkey with it. The result is ignored
    // because the key is usually absent.
    static void Remove() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestProductKey); }
};

// Package content shared by these tests: a product code to pack, and two error templates whose
// [ProductName] is filled in when a message is shown.
PackageContent UpgradeContent() {
    PackageContent content;
    content.properties["ProductCode"] = kTestProductCode;
    // Error 25096 is the refusal that the detection test expects in field 1 of the error message.
    content.errors[25096] = "Another edition of [ProductName] is installed.";
    // Error 28046 is the text of the box shown when the media path cannot be written.
    content.errors[28046] = "The media package path of [ProductName] could not be recorded.";
    return content;
}

}  // namespace

TEST(PackProductCode, ReversesGroupsAndSwapsPairs) {
    EXPECT_EQ(PackProductCode(kTestProductCode), "87654321DCBA10FE32547698BADCFE10");
    // Letter case is kept. The first group 8e3c1f52 reversed gives 25f1c3e8.
    EXPECT_EQ(PackProductCode("{8e3c1f52-6a4d-4b7e-9c21-5d0f3a6b7e84}"), "25f1c3e8d4a6e7b4c912d5f0a3b6e748");
    // Each of these is malformed and must give an empty result: empty, no braces, one digit short,
    // a plus instead of a dash, a non-hex digit, and trailing text.
    for (const char* malformed : {"", "12345678-ABCD-EF01-2345-6789ABCDEF01", "{12345678-ABCD-EF01-2345-6789ABCDEF0}",
                                  "{12345678-ABCD-EF01-2345+6789ABCDEF01}", "{1234567G-ABCD-EF01-2345-6789ABCDEF01}",
                                  "{12345678-ABCD-EF01-2345-6789ABCDEF01}x"})
        EXPECT_EQ(PackProductCode(malformed), "") << malformed;
}

TEST(MediaPackagePath, LastFolderOfTheSourceDirectory) {
    const struct {
        const char* sourceDir;
        const char* path;
    } cases[] = {
        {"C:\\setup\\", "\\setup\\"},
        {"D:\\media\\bin\\", "\\bin\\"},
        {"\\\\server\\share\\disk1\\", "\\disk1\\"},
        {"C:\\media\\setup", "\\setup\\"},  // without the trailing backslash the last folder is still the folder
        {"D:\\", "\\"},                     // the root of the medium
    };
    // The result is always a folder between backslashes. A source without a trailing backslash
    // still yields its last folder, and a bare drive root yields a single backslash.
    for (const auto& c : cases) EXPECT_EQ(MediaPackagePath(c.sourceDir), c.path) << c.sourceDir;
}

TEST(OVDetectFWProductsInstalled, EditionChangesAreRefusedAndProductFWDSIsAlwaysSet) {
    const char* kDsPackage = "Olvane Nimbara Fleetward Download Service";
    const struct {
        const char* name;
        const char* version;
        const char* oldVersion;
        const char* installed;
        // 1603 is ERROR_INSTALL_FAILURE, returned when an edition change is refused.
        UINT result;
        // Expected Product_FWDS: "1" when the package is recognised as the download service, empty
        // otherwise. This includes the versionless case, where the package counts as the server.
        const char* fwds;
        const char* logLine;
    } cases[] = {
        // Download service over each of its installed names (any letter case).
        {kDsPackage, "2.0", "1.0", "Olvane Castrel Fleetward Download Service", 0, "1",
         "INFO: Olvane Castrel Fleetward Download Service is already installed"},
        {"OLVANE NIMBARA FLEETWARD DOWNLOAD SERVICE", "2.0", "1.0", "olvane fleetward download service", 0, "1",
         "INFO: olvane fleetward download service is already installed"},
        {kDsPackage, "2.0", "1.0", kDsPackage, 0, "1", nullptr},
        // Server over server.
        {"Olvane Fleetward", "2.0", "1.0", "Olvane Fleetward", 0, "", "INFO: Olvane Fleetward is already installed"},
        // Edition changes, both ways.
        {"Olvane Fleetward", "2.0", "1.0", "Olvane Castrel Fleetward Download Service", 1603, "", nullptr},
        {kDsPackage, "2.0", "1.0", "Olvane Fleetward", 1603, "1", nullptr},
        // First installations.
        {kDsPackage, "2.0", "", "", 0, "1", "INFO: FW products are not installed on this machine"},
        {"Olvane Fleetward", "2.0", "", "Olvane Castrel Fleetward Download Service", 0, "",
         "INFO: FW products are not installed on this machine"},
        // Without a version nothing is compared and the package counts as the server.
        {kDsPackage, "", "1.0", "Olvane Fleetward", 0, "",
         "Failed to get [ProductName:Olvane Nimbara Fleetward Download Service] or [ProductVersion:] "},
    };
    // One session serves every case, so each iteration resets every property the action reads.
    PackageSession session(UpgradeContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    for (const auto& c : cases) {
        const std::string label = std::string(c.name) + " over " + c.installed + " (old " + c.oldVersion + ")";
        session.setProperty("ProductName", c.name);
        session.setProperty("ProductVersion", c.version);
        session.setProperty("PRODUCT_VERSION_OLD", c.oldVersion);
        session.setProperty("FWPRODUCT_INSTALLED", c.installed);
        // A "stale" value proves that the action writes Product_FWDS on every path, even when it
        // writes an empty string.
        session.setProperty("Product_FWDS", "stale");
        // Clearing the messages keeps an error from an earlier case from being counted in this
        // one.
        session.clearMessages();

        EXPECT_EQ(session.run(OVDetectFWProductsInstalled), c.result) << label;
        EXPECT_EQ(session.property("Product_FWDS"), c.fwds) << label;
        const auto errors = session.messagesOfKind(INSTALLMESSAGE_ERROR);
        if (c.result == 0) {
            EXPECT_TRUE(errors.empty()) << label;
        } else {
            ASSERT_EQ(errors.size(), 1u) << label;
            // 0x01000030 is INSTALLMESSAGE_ERROR combined with MB_ICONWARNING and MB_OK.
            EXPECT_EQ(errors[0].type, 0x01000030u) << label;
            EXPECT_EQ(errors[0].fields.at(1), "25096") << label;
            EXPECT_THAT(errors[0].text, HasSubstr("Another edition of")) << label;
        }
        if (c.logLine != nullptr) {
            EXPECT_THAT(session.logMessages(), Contains(c.logLine)) << label;
        }
    }
    // Every run logs this entry banner, so one check after the loop covers all the cases.
    EXPECT_THAT(session.logMessages(), Contains("--- CA exec: OVDetectFWProductsInstalled"));
}

TEST(OVHandleISOUpgrade, RecordsThePackagesFolderUnderThePackedProductCode) {
    TestProductKeys keys;
    PackageSession session(UpgradeContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Package directory without its trailing backslash, e.g. "C:\t\pkg\a.msi" gives "C:\t\pkg".
    const std::string packageDir = session.packagePath().substr(0, session.packagePath().find_last_of('\\'));
    // Last folder with its leading backslash, e.g. "\pkg". The action is expected to record it
    // with a trailing backslash.
    const std::string folder = packageDir.substr(packageDir.find_last_of('\\'));

    EXPECT_EQ(session.run(OVHandleISOUpgrade), 0u);
    // REG_SZ holding exactly the characters (and the zero the registry adds).
    EXPECT_EQ(MediaPackage(), StoredText(folder + "\\"));
    // The action leaves SourceDir set to the package's folder, ending in a backslash.
    EXPECT_EQ(session.property("SourceDir"), packageDir + "\\");
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("MediaPackagePath :" + folder + "\\"));
    EXPECT_THAT(messages, Contains(std::string(" mediaPackageRegSubKey : ") + kTestMediaKey));
}

// A package at the root of a mounted disc image (drive R: is a CD-ROM drive
// in the test prefix) lies at the root of its medium: "\" is recorded.
TEST(OVHandleISOUpgrade, PackageAtTheRootOfItsMediumRecordsABackslash) {
    TestProductKeys keys;
    const std::string package = "R:\\kdr-iso-root.msi";
    ASSERT_EQ(BuildPackage(package, UpgradeContent()), 0u);
    LogSandbox sandbox;
    // A raw handle is used because the package must sit at the drive root. Silent UI keeps the
    // open from showing installer dialogs.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MSIHANDLE session = 0;
    ASSERT_EQ(MsiOpenPackageA(package.c_str(), &session), 0u);

    EXPECT_EQ(OVHandleISOUpgrade(session), 0u);
    EXPECT_EQ(MediaPackage(), StoredText("\\"));
    // The handle is closed before the delete, because an open package keeps its file in use.
    MsiCloseHandle(session);
    DeleteFileA(package.c_str());
    EXPECT_THAT(sandbox.messages(), Contains("MediaPackagePath :\\"));
}

// A media key the user may read but not write: the box, and 1603.
TEST(OVHandleISOUpgrade, UnwritableSourceListShowsTheBoxAndFails) {
    TestProductKeys keys;
    HKEY key;
    // Created with full access in the 64-bit view, the same view that MediaPackage reads.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestMediaKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              0);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // A protected DACL granting everyone read and delete only: setting a value fails, yet
    // TestProductKeys can still remove the key.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KR;;;WD)(A;;SD;;;WD)", SDDL_REVISION_1,
                                                                     &sd, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), 0);
    // A descriptor returned by the conversion call must be freed with LocalFree.
    LocalFree(sd);
    RegCloseKey(key);

    PackageContent content = UpgradeContent();
    content.properties["ProductName"] = "Fleet Upgrade Test";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Full UI makes the action show its box, which MessageBoxAnswerer records and answers with OK.
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);

    EXPECT_EQ(session.run(OVHandleISOUpgrade), 1603u);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "The media package path of Fleet Upgrade Test could not be recorded.");
    EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
    // The failed write leaves no MediaPackage value behind.
    EXPECT_EQ(MediaPackage(), L"<none>");
    EXPECT_THAT(session.logMessages(), Contains("ERROR : Could not set MediaPackage registry entry. Please verify "
                                                "your access and privileges"));

    // A product code that cannot be packed names no key: the same failure.
    session.setProperty("ProductCode", "{12345678-ABCD}");
    // Run again on the same session. The box count rising to two shows that the invalid-code path
    // also shows the box.
    EXPECT_EQ(session.run(OVHandleISOUpgrade), 1603u);
    EXPECT_EQ(boxes.boxes().size(), 2u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR : Invalid ProductCode {12345678-ABCD}"));
}
