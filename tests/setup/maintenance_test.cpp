/*
 * Tests custom actions of the setup library, each run inside a PackageSession: the reboot check,
 * ending processes under the install directory, resetting the security of the product registry
 * keys, and removing setup tool files. Each test sets up files, registry values, session
 * properties or running processes, runs one action with session.run, and then checks its return
 * code, the MSI run mode, the file system and registry, and the logged messages. Helpers in the
 * anonymous namespaces read and write the reboot value, test whether keys exist and whether a
 * key's DACL is protected. ProductKeys deletes the product keys when it is built and when it is
 * destroyed, so each security test starts and ends without them. The last test loads the library
 * and looks up the four actions by name.
 */
#include "frame/session.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/process.h"
#include "setup/maintenance.h"
#include "util/reboot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <aclapi.h>
#include <msiquery.h>
#include <sddl.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>


using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// Full path of the product key when it is written through the 32-bit view, as SetNeedReboot does
// with KEY_WOW64_32KEY, so NeedReboot can read the value without a view flag.
constexpr const char kProductKeyInView32[] = "SOFTWARE\\Wow6432Node\\Olvane, Inc.\\Olvane Fleetward";

// Returns nullopt when the value is missing or is not a DWORD, because RRF_RT_REG_DWORD makes
// RegGetValueA fail on other types; this lets the tests tell a deleted value from a stored 0.
std::optional<DWORD> NeedReboot() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kProductKeyInView32, kNeedRebootValue, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != 0)
        return std::nullopt;
    return value;
}

void SetNeedReboot(DWORD value) {
    HKEY key;
    // ASSERT_EQ returns only from this helper, so a failed create stops the helper and the calling
    // test keeps running.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              0);
    RegSetValueExA(key, kNeedRebootValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

// Only checks whether the key opens for reading, so a key that exists but refuses KEY_READ counts
// as absent.
bool KeyExists(HKEY root, const char* key) {
    HKEY handle;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != 0) return false;
    RegCloseKey(handle);
    return true;
}

}  // namespace

TEST(OVCheckReboot, RegistryRequestBecomesRebootAtEndThenMarkerFileIsTheFallback) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    const std::string marker = session.log().dir() + "\\ovreboot.tmp";
    WriteFile(marker, "");
    // Both the value and the marker are present for the first run, and the value decides that run.
    SetNeedReboot(1);

    EXPECT_EQ(session.run(OVCheckReboot), 0u);
    EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), TRUE);
    // The action deletes a value of 1 after acting on it, which is why the second run has only the
    // marker to go on.
    EXPECT_EQ(NeedReboot(), std::nullopt);
    auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("registry entry exists"));
    EXPECT_THAT(messages, Contains("Reboot required"));
    EXPECT_THAT(messages, Contains("finished signalling MSI to reboot at the end and cleaned up reboot signal "
                                   "registry entry"));
    // This action logs no exec frame line, unlike the actions tested further down.
    EXPECT_THAT(messages, Not(Contains(HasSubstr("--- CA exec"))));

    // The value is gone: the marker file (left in place) still asks for the reboot.
    MsiSetMode(session.handle(), MSIRUNMODE_REBOOTATEND, FALSE);
    EXPECT_EQ(session.run(OVCheckReboot), 0u);
    EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), TRUE);
    // The action reads the marker but does not delete it.
    EXPECT_NE(GetFileAttributesA(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_THAT(session.logMessages(), Contains("Checking for reboot temp file..."));

    // Neither record: no reboot.
    DeleteFileA(marker.c_str());
    MsiSetMode(session.handle(), MSIRUNMODE_REBOOTATEND, FALSE);
    EXPECT_EQ(session.run(OVCheckReboot), 0u);
    EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), FALSE);
    EXPECT_THAT(session.logMessages(), Contains("Reboot not required"));
}

TEST(OVCheckReboot, ValueZeroMeansNoRebootDespiteMarker) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    WriteFile(session.log().dir() + "\\ovreboot.tmp", "");
    // A stored 0 outranks the marker. It is also kept rather than deleted, so the test removes it
    // at the end.
    SetNeedReboot(0);
    EXPECT_EQ(session.run(OVCheckReboot), 0u);
    EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), FALSE);
    EXPECT_EQ(NeedReboot(), std::optional<DWORD>(0));
    EXPECT_THAT(session.logMessages(), Contains("Reboot not required"));
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kProductKeyInView32, kNeedRebootValue);
}

TEST(OVTerminateProcesses, EndsListedProcessesOnlyUnderTheProductDirectory) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    // The trailing backslash stays, because the log lines quote the directory exactly as it was
    // given.
    const std::string productDir = session.log().dir() + "\\product\\";
    Lingerer product(session.log().dir() + "\\product", "kdrlinger.exe");
    // The two processes share a file name and differ only in directory, so only the directory can
    // decide which one ends.
    Lingerer elsewhere(session.log().dir() + "\\elsewhere", "kdrlinger.exe");
    session.setProperty("OVFW_DIR", productDir);
    // Empty entries are skipped. A name with no running process is still logged, and the
    // upper-case name still matches kdrlinger.exe, as the checks below show.
    session.setProperty("OFW_TERMINATE_PROCESSES", ";missing.exe;;KDRLINGER.EXE;");

    EXPECT_EQ(session.run(OVTerminateProcesses), 0u);
    EXPECT_EQ(product.program().wait(10000), 0xFFFFFFFFu);
    // The copy outside OVFW_DIR must survive.
    EXPECT_TRUE(elsewhere.program().running());
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("--- CA exec: OVTerminateProcesses"));
    EXPECT_THAT(messages, Contains("Util_TerminateProcess() - terminating: missing.exe under " + productDir));
    EXPECT_THAT(messages, Contains("Util_TerminateProcess() - terminating: KDRLINGER.EXE under " + productDir));
    EXPECT_THAT(messages, Contains("successfully terminate the process."));
}

TEST(OVTerminateProcesses, EmptyListOrEmptyDirectoryEndsNothing) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    Lingerer running(session.log().dir() + "\\product", "kdrlinger.exe");

    session.setProperty("OVFW_DIR", session.log().dir() + "\\product\\");
    // With an empty list, no "terminating:" line may appear at all.
    session.setProperty("OFW_TERMINATE_PROCESSES", "");
    EXPECT_EQ(session.run(OVTerminateProcesses), 0u);
    EXPECT_THAT(session.logMessages(), Not(Contains(HasSubstr("terminating:"))));

    // Without an install directory no process runs "from" it.
    session.setProperty("OVFW_DIR", "");
    session.setProperty("OFW_TERMINATE_PROCESSES", "kdrlinger.exe");
    EXPECT_EQ(session.run(OVTerminateProcesses), 0u);
    EXPECT_THAT(session.logMessages(), Contains("no pid found."));
    EXPECT_TRUE(running.program().running());
}

// ---------------------------------------------------------------------------
// Registry security of the product keys

namespace {

// The product keys, removed before and after a test.
class ProductKeys {
public:
    // Removing the keys at both ends keeps one test's keys and descriptors from reaching the next.
    ProductKeys() { Remove(); }
    ~ProductKeys() { Remove(); }

    // Creates both keys (64-bit view, as the reset sees them); the product
    // key gets `sddl` as its security descriptor when given.
    static void Create(const char* sddl = nullptr) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  0);
        if (sddl != nullptr) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr));
            PSID owner = nullptr;
            BOOL defaulted = FALSE;
            // The owner is written only when the SDDL string names one, so a string with only a
            // DACL leaves the key's current owner as it is.
            GetSecurityDescriptorOwner(sd, &owner, &defaulted);
            const SECURITY_INFORMATION what =
                DACL_SECURITY_INFORMATION | (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0);
            EXPECT_EQ(RegSetKeySecurity(key, what, sd), 0);
            LocalFree(sd);
        }
        RegCloseKey(key);
    }

private:
    static void Remove() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProductKey);
        // RegDeleteTreeA above must enumerate subkeys, so this plain delete covers a key whose
        // DACL allows deleting but not enumerating.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey);  // a key whose list lets us delete but not enumerate
        // The root key is deleted last, which also removes anything else the actions created under
        // it.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProductRootKey);
    }
};

// Returns false both when the key cannot be opened and when its DACL inherits. GetSecurityInfo
// allocates sd, which is freed here with LocalFree.
bool IsDaclProtected(const char* key) {
    HKEY handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, READ_CONTROL, &handle) != 0) return false;
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    GetSecurityInfo(handle, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    LocalFree(sd);
    RegCloseKey(handle);
    return (control & SE_DACL_PROTECTED) != 0;
}

}  // namespace

TEST(OVResetRegSecurity, MissingAndExistingKeysSucceed) {
    ProductKeys keys;
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();

    // The first run happens before any key exists. It must succeed and must not create the root
    // key.
    EXPECT_EQ(session.run(OVResetRegSecurity), 0u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProductRootKey));  // nothing is created

    // An explicit, protected list goes back to the inherited default.
    ProductKeys::Create("D:P(A;;KA;;;WD)");
    ASSERT_TRUE(IsDaclProtected(kProductKey));
    EXPECT_EQ(session.run(OVResetRegSecurity), 0u);
    EXPECT_FALSE(IsDaclProtected(kProductKey));
    // No key with the ~tmp suffix may be left next to the product key after a reset that succeeds.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward~tmp"));

    EXPECT_TRUE(session.messagesOfKind(INSTALLMESSAGE_ERROR).empty());
    const auto messages = session.logMessages();
    // The second and third logged messages frame the action: a rule of 70 '=' characters, then the
    // exec line.
    const std::vector<std::string> frame(messages.begin() + 1, messages.begin() + 3);
    EXPECT_EQ(frame, (std::vector<std::string>{std::string(70, '='), "--- CA exec: OVResetRegSecurity"}));
    EXPECT_THAT(messages, Contains("Reseting security for HKLM\\SOFTWARE\\Olvane, Inc."));
    EXPECT_THAT(messages, Contains("Reseting security for HKLM\\SOFTWARE\\Olvane, Inc.\\Olvane Fleetward"));
}

// A key owned by SYSTEM whose list grants everyone reading and deleting but
// not changing the list or the owner: the reset is refused (the owner cannot
// be taken over here either, the privilege notwithstanding).
TEST(OVResetRegSecurity, KeyThatCannotBeResetFailsWith1602AndError25030) {
    ProductKeys keys;
    PackageContent content;
    // The package supplies text for error 25030 containing [ProductName], and the session turns
    // that into Test Product in the displayed message.
    content.errors[25030] = "Could not reset the security of the registry keys of [ProductName].";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    ProductKeys::Create("O:SYD:P(A;;0x30019;;;WD)(A;;KA;;;SY)");

    // Only the product key fails: the log must show a failure for it and none for the root key
    // above it.
    EXPECT_EQ(session.run(OVResetRegSecurity), 1602u);
    const auto errors = session.messagesOfKind(INSTALLMESSAGE_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, 0x01000030u);
    EXPECT_EQ(errors[0].text, "Could not reset the security of the registry keys of Test Product.");
    const auto messages = session.logMessages();
    EXPECT_THAT(messages,
                Contains("ERROR: Failed to set default ACL on HKLM\\SOFTWARE\\Olvane, Inc.\\Olvane Fleetward"));
    EXPECT_THAT(messages, Not(Contains("ERROR: Failed to set default ACL on HKLM\\SOFTWARE\\Olvane, Inc.")));
}

// ---------------------------------------------------------------------------
// Clean-up

TEST(OVCleanupInstall, RemovesToolFilesToolDirectoryAndPerUserKey) {
    // Both cases run in one test, and SCOPED_TRACE marks which case an assertion failure belongs
    // to.
    for (const bool withProductDir : {false, true}) {
        SCOPED_TRACE(withProductDir ? "with OVFW_DIR" : "empty OVFW_DIR");
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        const std::string temp = session.log().dir() + "\\setup-temp";
        const std::string product = session.log().dir() + "\\product\\";
        for (const std::string& dir : {temp, temp + "\\ofw", temp + "\\ofw\\lib", product})
            ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
        // Files nested in the tool directory and its lib subdirectory, plus keep.txt beside the
        // tool directory, which must survive.
        WriteFile(temp + "\\ofw\\kdrInstallUtils.exe", "x");
        WriteFile(temp + "\\ofw\\lib\\a.jar", "x");
        WriteFile(temp + "\\keep.txt", "x");
        // product.exe must survive either way, while openssl.exe and kdrEncryptInstUtil.dll are
        // removed only when OVFW_DIR is set.
        for (const char* name : {"openssl.exe", "kdrEncryptInstUtil.dll", "product.exe"})
            WriteFile(product + name, "x");
        // The key that pins the log directory is volatile, so are its siblings.
        HKEY extra;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Olvane, Inc.\\OFW\\Other", 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS,
                                  nullptr, &extra, nullptr),
                  0);
        RegCloseKey(extra);

        session.setProperty("OVFW_DIR", withProductDir ? product : "");
        session.setProperty("TEMP_DIR", temp);
        EXPECT_EQ(session.run(OVCleanupInstall), 0u);

        // The whole ofw tree is removed, but nothing else in TEMP_DIR is touched.
        EXPECT_EQ(GetFileAttributesA((temp + "\\ofw").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesA((temp + "\\keep.txt").c_str()), INVALID_FILE_ATTRIBUTES);
        // The whole per-user key goes, including the Other sibling created above.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Olvane, Inc.\\OFW"));
        EXPECT_NE(GetFileAttributesA((product + "product.exe").c_str()), INVALID_FILE_ATTRIBUTES);
        for (const char* name : {"openssl.exe", "kdrEncryptInstUtil.dll"})
            EXPECT_EQ(GetFileAttributesA((product + name).c_str()) == INVALID_FILE_ATTRIBUTES, withProductDir)
                << name;
        EXPECT_THAT(session.logMessages(), Contains("--- CA exec: OVCleanupInstall"));
    }
}

TEST(OVCleanupInstall, LeavesWhatLinksInTheToolDirectoryPointTo) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    const std::string temp = session.log().dir() + "\\setup-temp";
    const std::string data = session.log().dir() + "\\product-data";
    for (const std::string& dir : {temp, temp + "\\ofw", data})
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
    WriteFile(temp + "\\ofw\\kdrInstallUtils.exe", "x");
    WriteFile(data + "\\settings.xml", "keep");
    // A link inside the tool directory points at data outside it. Cleanup must delete the link's
    // sibling files without following the link into its target.
    ASSERT_TRUE(MakeUnixSymlink(data, temp + "\\ofw\\data"));
    session.setProperty("TEMP_DIR", temp);

    EXPECT_EQ(session.run(OVCleanupInstall), 0u);
    EXPECT_EQ(ReadFile(data + "\\settings.xml"), "keep");
    EXPECT_EQ(GetFileAttributesA((temp + "\\ofw\\kdrInstallUtils.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    // The link is removed here so the second case can replace the whole tool directory with a
    // link.
    RemoveUnixFile(temp + "\\ofw\\data");

    // The tool directory itself a link.
    ASSERT_TRUE(RemoveDirectoryA((temp + "\\ofw").c_str()));
    // In this case the tool directory itself is a link, and the data it points to must still be
    // intact after cleanup.
    ASSERT_TRUE(MakeUnixSymlink(data, temp + "\\ofw"));
    EXPECT_EQ(session.run(OVCleanupInstall), 0u);
    EXPECT_EQ(ReadFile(data + "\\settings.xml"), "keep");
    RemoveUnixFile(temp + "\\ofw");
}

TEST(MaintenanceExports, AreExportedByName) {
    // Each action is looked up with GetProcAddress by name, so the test fails if any of the four
    // names is missing from the export table.
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    for (const char* name : {"OVCheckReboot", "OVTerminateProcesses", "OVResetRegSecurity", "OVCleanupInstall"})
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    FreeLibrary(dll);
}
