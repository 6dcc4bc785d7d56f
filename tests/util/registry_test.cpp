/*
 * Tests the registry helpers against real keys. The areas covered are string, DWORD and raw reads,
 * writes with key options, 32/64-bit view selection, value and tree deletion, existence and
 * emptiness checks, DACL reset, and token privileges. Most tests use the RegistryTest fixture,
 * which starts from an empty HKCU key and removes the whole test root afterwards; the view test
 * also writes under HKLM and cleans up itself. Failure paths are checked by the exact lines that
 * LogSandbox::capture collects, so the wording, the root name and the trailing Win32 code all
 * matter. Security tests read and set DACLs directly through the Windows security API, so they can
 * compare the helpers' results with a freshly created key.
 */
#include "util/registry.h"

#include "harness/log_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

using namespace kdrtest;
using ::testing::ElementsAre;

namespace {

// All HKCU test keys sit below this path, which the fixture recreates before each test.
constexpr char kBase[] = "Software\\KdrTests\\Registry";
// Root for the HKLM keys used by the view test, which deletes them itself since TearDown only
// touches HKCU.
constexpr char kMachineBase[] = "SOFTWARE\\KdrTests";

std::string Key(const std::string& sub) { return std::string(kBase) + "\\" + sub; }

// With the default view of 0, the key is looked up in the process's own registry view.
bool KeyExists(HKEY root, const std::string& key, REGSAM view = 0) {
    HKEY h;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// With withZero false the stored size omits the terminating NUL, giving a REG_SZ without a
// terminator; "hello" is then stored as 5 bytes instead of 6.
void SetString(const std::string& key, const std::string& name, const std::string& value, bool withZero = true) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                              static_cast<DWORD>(value.size() + (withZero ? 1 : 0))),
              ERROR_SUCCESS);
}

void CreateKey(const std::string& key) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

// Every test starts with an empty HKCU test key and its own log.
class RegistryTest : public ::testing::Test {
protected:
    // The test key is deleted first so that leftovers from an interrupted earlier run cannot leak
    // into this test.
    void SetUp() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, kBase);
        CreateKey(kBase);
    }
    // Deleting the parent "Software\\KdrTests" removes kBase and anything else a test created
    // beside it.
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\KdrTests"); }

    // Each test gets its own log, which the failure tests read through capture.
    LogSandbox sandbox_;
};

}  // namespace

// Only the five named predefined roots get a name; HKEY_PERFORMANCE_DATA and a null handle both
// map to an empty string.
TEST(RegistryRootNames, PredefinedRootsOnly) {
    EXPECT_STREQ(Util_RootKeyName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
    EXPECT_STREQ(Util_RootKeyName(HKEY_CURRENT_CONFIG), "HKEY_CURRENT_CONFIG");
    EXPECT_STREQ(Util_RootKeyName(HKEY_CURRENT_USER), "HKEY_CURRENT_USER");
    EXPECT_STREQ(Util_RootKeyName(HKEY_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(Util_RootKeyName(HKEY_USERS), "HKEY_USERS");
    EXPECT_STREQ(Util_RootKeyName(HKEY_PERFORMANCE_DATA), "");
    EXPECT_STREQ(Util_RootKeyName(nullptr), "");
}

// The value is cut to capacity minus one characters plus a terminator. So "short" into 3 gives
// "he", a 300-character value into 260 gives 259 characters, and a 600-character value needs at
// least 601 bytes to come back whole.
TEST_F(RegistryTest, GetRegStringCutsToTheCallersBuffer) {
    const std::string s300(300, 'x'), s600(600, 'y');
    SetString(kBase, "short", "hello");
    SetString(kBase, "s300", s300);
    SetString(kBase, "s600", s600);
    // Stored without a terminator, yet it reads back as a proper string, so the helper terminates
    // what it copies.
    SetString(kBase, "bare", "no terminator", false);

    struct Case {
        const char* value;
        DWORD capacity;
        std::string expected;
    } cases[] = {
        {"short", 260, "hello"},
        {"short", 3, "he"},
        {"s300", 260, std::string(259, 'x')},
        {"s300", 10, std::string(9, 'x')},
        // A buffer larger than 260 bytes takes a long value whole.
        {"s600", 1000, s600},
        {"s600", 601, s600},
        {"s600", 600, std::string(599, 'y')},
        {"bare", 260, "no terminator"},
    };
    for (const Case& c : cases) {
        // Sixteen extra guard bytes of '#' follow the stated capacity, so any write past the
        // buffer shows up below.
        std::vector<char> buffer(c.capacity + 16, '#');
        ASSERT_TRUE(Util_GetRegString(HKEY_CURRENT_USER, kBase, c.value, buffer.data(), c.capacity, true))
            << c.value;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.value << " into " << c.capacity;
        // Nothing is written past the caller's buffer.
        for (size_t i = c.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << c.value << " at " << i;
    }
}

TEST_F(RegistryTest, ReadFailuresNameRootKeyAndValue) {
    char text[260];
    // The outputs start at 7 so the test can see which ones the failing calls reset.
    DWORD number = 7, type = 7, size = 7;
    std::unique_ptr<BYTE[]> data;
    const std::string missingKey = Key("Missing");
    bool results[7];
    const auto lines = sandbox_.capture([&] {
        results[0] = Util_GetRegString(HKEY_CURRENT_USER, missingKey, "v", text, sizeof(text), true);
        results[1] = Util_GetRegString(HKEY_CURRENT_USER, kBase, "nope", text, sizeof(text), true);
        results[2] = Util_GetRegValue(HKEY_CURRENT_USER, kBase, "nope", text, number, type, true);
        // Six log lines for seven calls: this missing-key DWORD read is the one that logs nothing.
        results[3] = Util_GetRegDword(HKEY_CURRENT_USER, missingKey, "v", number, type, true);  // quiet
        results[4] = Util_GetRegDword(HKEY_CURRENT_USER, kBase, "nope", number, type, true);
        results[5] = Util_GetRegData(HKEY_LOCAL_MACHINE, "SOFTWARE\\KdrTests\\Missing", "v", data, size, true);
        results[6] = Util_GetRegValueSize(HKEY_CURRENT_USER, kBase, "nope", size, true);
    });
    for (bool r : results) EXPECT_FALSE(r);
    // The last failing call, the size query, leaves size at 0 instead of its starting 7, and no
    // data buffer is allocated.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_THAT(lines,
                ElementsAre("Cannot open the registry HKEY_CURRENT_USER\\" + missingKey + ": 2",
                            "Cannot query key value HKEY_CURRENT_USER\\" + std::string(kBase) + "\\nope: 2",
                            "Cannot query key value HKEY_CURRENT_USER\\" + std::string(kBase) + "\\nope: 2",
                            "Cannot query key value HKEY_CURRENT_USER\\" + std::string(kBase) + "\\nope: 2",
                            "Cannot open the registry HKEY_LOCAL_MACHINE\\SOFTWARE\\KdrTests\\Missing: 2",
                            "Cannot query key value HKEY_CURRENT_USER\\" + std::string(kBase) + "\\nope: 2"));
}

TEST_F(RegistryTest, GetRegValueReportsEveryType) {
    const DWORD dword = 0xCAFE;
    const BYTE binary[3] = {1, 2, 3};
    SetString(kBase, "sz", "text");
    SetString(kBase, "long", std::string(600, 'L'));
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kBase, "dw", REG_DWORD, &dword, sizeof(dword)), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kBase, "bin", REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);

    // Eight guard bytes after 260 show that Util_GetRegValue writes at most 260 bytes into text.
    char text[260 + 8];
    DWORD number = 0, type = 0;
    std::fill(std::begin(text), std::end(text), '#');
    ASSERT_TRUE(Util_GetRegValue(HKEY_CURRENT_USER, kBase, "sz", text, number, type, true));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "text");

    ASSERT_TRUE(Util_GetRegValue(HKEY_CURRENT_USER, kBase, "long", text, number, type, true));
    // A 600-character value is cut to 259 characters plus the terminator at index 259, leaving the
    // guard bytes from index 260 untouched.
    EXPECT_EQ(std::string(text), std::string(259, 'L'));
    for (size_t i = 260; i < sizeof(text); ++i) EXPECT_EQ(text[i], '#');

    ASSERT_TRUE(Util_GetRegValue(HKEY_CURRENT_USER, kBase, "dw", text, number, type, true));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, dword);

    number = 5;
    // For REG_BINARY only the type is reported: number keeps its 5 and text still holds the
    // previous call's 259 'L's.
    ASSERT_TRUE(Util_GetRegValue(HKEY_CURRENT_USER, kBase, "bin", text, number, type, true));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(std::string(text), std::string(259, 'L'));

    number = 0;
    type = 0;
    ASSERT_TRUE(Util_GetRegDword(HKEY_CURRENT_USER, kBase, "dw", number, type, true));
    EXPECT_EQ(number, dword);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // Four bytes are all it reads: a longer value is a failure.
    number = 9;
    EXPECT_FALSE(Util_GetRegDword(HKEY_CURRENT_USER, kBase, "long", number, type, true));
    EXPECT_EQ(number, 9u);
}

TEST_F(RegistryTest, RawDataAndSize) {
    std::vector<BYTE> blob(1000);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 7);
    // The bytes are i*7 truncated to a byte, so the 1000-byte round trip compares varied content
    // rather than a constant.
    ASSERT_TRUE(Util_SetRegValue(HKEY_CURRENT_USER, kBase, "blob", REG_BINARY, blob.data(),
                                 static_cast<DWORD>(blob.size()), REG_OPTION_NON_VOLATILE, true));
    DWORD size = 0;
    ASSERT_TRUE(Util_GetRegValueSize(HKEY_CURRENT_USER, kBase, "blob", size, true));
    EXPECT_EQ(size, 1000u);

    std::unique_ptr<BYTE[]> data;
    size = 0;
    // Util_GetRegData allocates a buffer of the value's size into data and reports that size.
    ASSERT_TRUE(Util_GetRegData(HKEY_CURRENT_USER, kBase, "blob", data, size, true));
    ASSERT_EQ(size, 1000u);
    EXPECT_EQ(std::vector<BYTE>(data.get(), data.get() + size), blob);

    // An empty value reads as zero bytes.
    ASSERT_TRUE(Util_SetRegValue(HKEY_CURRENT_USER, kBase, "empty", REG_BINARY, nullptr, 0, 0, true));
    ASSERT_TRUE(Util_GetRegData(HKEY_CURRENT_USER, kBase, "empty", data, size, true));
    EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, SetRegValueCreatesKeysWithTheCallersOptions) {
    const std::string vol = Key("Volatile");
    const char value[] = "v";
    // Both Volatile and inner are created by this one call, with the volatile option passed in.
    ASSERT_TRUE(Util_SetRegValue(HKEY_CURRENT_USER, vol + "\\inner", "name", REG_SZ, value, sizeof(value),
                                 REG_OPTION_VOLATILE, true));
    char text[260];
    ASSERT_TRUE(Util_GetRegString(HKEY_CURRENT_USER, vol + "\\inner", "name", text, sizeof(text), true));
    EXPECT_STREQ(text, "v");

    // A volatile key cannot hold a non-volatile one: the creation failure is logged.
    bool created = true;
    const auto lines = sandbox_.capture([&] {
        created = Util_SetRegValue(HKEY_CURRENT_USER, vol + "\\inner\\stable", "name", REG_SZ, value,
                                   sizeof(value), REG_OPTION_NON_VOLATILE, true);
    });
    EXPECT_FALSE(created);
    // Creation failures name the subkey path without the root, and end with the Win32 code.
    EXPECT_THAT(lines, ElementsAre("Failed to create key " + vol + "\\inner\\stable: 1021"));
}

TEST_F(RegistryTest, ViewFlagSelectsThe32Or64BitKey) {
    const std::string key = std::string(kMachineBase) + "\\View";
    // Any leftover 32-bit key from an earlier run is removed before writing.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    const char value[] = "32-bit";
    // The last argument false selects the 32-bit view and true the 64-bit view, as the reads below
    // show.
    ASSERT_TRUE(Util_SetRegValue(HKEY_LOCAL_MACHINE, key, "where", REG_SZ, value, sizeof(value), 0, false));

    char text[260] = {};
    bool in64 = true;
    EXPECT_TRUE(Util_GetRegString(HKEY_LOCAL_MACHINE, key, "where", text, sizeof(text), false));
    EXPECT_STREQ(text, "32-bit");
    const auto lines =
        sandbox_.capture([&] { in64 = Util_GetRegString(HKEY_LOCAL_MACHINE, key, "where", text, 260, true); });
    EXPECT_FALSE(in64);
    EXPECT_THAT(lines, ElementsAre("Cannot open the registry HKEY_LOCAL_MACHINE\\" + key + ": 2"));
    EXPECT_TRUE(Util_DoesKeyExist(HKEY_LOCAL_MACHINE, key, false));
    EXPECT_FALSE(Util_DoesKeyExist(HKEY_LOCAL_MACHINE, key, true));
    // In the 64-bit view the 32-bit key lives under Wow6432Node.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\KdrTests\\View", KEY_WOW64_64KEY));

    // Cleanup is done by hand in the 32-bit view, because TearDown only clears HKCU.
    EXPECT_TRUE(Util_DeleteRegValue(HKEY_LOCAL_MACHINE, key, "where", false));
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kMachineBase, KEY_WOW64_32KEY, 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
}

TEST_F(RegistryTest, DeleteRegValue) {
    SetString(kBase, "doomed", "x");
    bool results[5];
    const auto lines = sandbox_.capture([&] {
        // The first delete succeeds; the second finds the value gone and logs code 2 with the path
        // but no root name.
        results[0] = Util_DeleteRegValue(HKEY_CURRENT_USER, kBase, "doomed", true);
        results[1] = Util_DeleteRegValue(HKEY_CURRENT_USER, kBase, "doomed", true);
        results[2] = Util_DeleteRegValue(HKEY_CURRENT_USER, Key("Missing"), "v", true);  // quiet
        results[3] = Util_DeleteRegValue(HKEY_CURRENT_USER, "", "v", true);
        results[4] = Util_DeleteRegValue(HKEY_CURRENT_USER, kBase, "", true);
    });
    EXPECT_TRUE(results[0]);
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(results[i]) << i;
    // The two argument checks end in a line feed of their own: an empty line follows.
    EXPECT_THAT(lines, ElementsAre("Failed to delete value " + std::string(kBase) + "\\doomed: 2",
                                   "Invalid keyName in DeleteValue", "", "Invalid keyValue in DeleteValue", ""));
}

TEST_F(RegistryTest, KeyExistenceAndEmptiness) {
    CreateKey(Key("Empty"));
    SetString(Key("WithValue"), "v", "x");
    CreateKey(Key("WithChild\\child"));
    // A null value name sets the key's default value; size 2 covers "d" and its terminator.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, Key("WithDefault").c_str(), nullptr, REG_SZ, "d", 2),
              ERROR_SUCCESS);

    struct Case {
        std::string key;
        bool exists, empty;
    } cases[] = {
        {Key("Empty"), true, true},         {Key("WithValue"), true, false},
        {Key("WithChild"), true, false},    {Key("WithChild\\child"), true, true},
        {Key("WithDefault"), true, false},  {Key("Missing"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util_DoesKeyExist(HKEY_CURRENT_USER, c.key, true), c.exists) << c.key;
        EXPECT_EQ(Util_IsKeyEmpty(HKEY_CURRENT_USER, c.key, true), c.empty) << c.key;
    }
    bool exists = true, empty = true;
    const auto lines = sandbox_.capture([&] {
        exists = Util_DoesKeyExist(HKEY_CURRENT_USER, "", true);
        empty = Util_IsKeyEmpty(HKEY_CURRENT_USER, "", true);
        // The "|| empty" keeps the empty-name result in play, so the check fails if either call
        // wrongly reports empty.
        empty = Util_IsKeyEmpty(HKEY_CURRENT_USER, Key("Missing"), true) || empty;
    });
    EXPECT_FALSE(exists);
    EXPECT_FALSE(empty);
    // Only the empty-name checks mention the function; a missing key logs just the path, without
    // the root.
    EXPECT_THAT(lines, ElementsAre("Invalid keyName in Util_DoesKeyExist", "Invalid keyName in Util_IsKeyEmpty",
                                   "Failed to open key " + Key("Missing")));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTree) {
    SetString(Key("Tree"), "top", "1");
    SetString(Key("Tree\\a\\a1\\a2"), "deep", "2");
    CreateKey(Key("Tree\\b"));
    CreateKey(Key("Tree\\c\\c1"));
    // Treetop starts with the same characters as Tree, and it must survive, so only the named
    // subtree is removed.
    CreateKey(Key("Treetop"));  // a sibling sharing the prefix stays
    CreateKey(Key("Leaf"));

    bool tree = false, leaf = false;
    const auto lines = sandbox_.capture([&] {
        tree = Util_DeleteKey(HKEY_CURRENT_USER, Key("Tree"));
        leaf = Util_DeleteKey(HKEY_CURRENT_USER, Key("Leaf"));
    });
    EXPECT_TRUE(tree);
    EXPECT_TRUE(leaf);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Key("Tree")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Key("Leaf")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key("Treetop")));
    // Only the non-empty key is announced, once.
    EXPECT_THAT(lines,
                ElementsAre("Warning: Deleting a key that isn't empty: \"HKEY_CURRENT_USER\\" + Key("Tree") + "\""));
}

TEST_F(RegistryTest, DeleteKeyOfNothing) {
    bool missing = false, empty = true;
    const auto lines = sandbox_.capture([&] {
        missing = Util_DeleteKey(HKEY_CURRENT_USER, Key("Missing"));
        empty = Util_DeleteKey(HKEY_CURRENT_USER, "");
    });
    // Deleting a missing key counts as success, though it still logs the failed open and the
    // "isn't empty" warning, because Util_IsKeyEmpty returns false for a missing key.
    EXPECT_TRUE(missing);
    EXPECT_FALSE(empty);
    // The empty name is rejected, and kBase and the root above it are left in place.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBase));
    EXPECT_THAT(lines, ElementsAre("Failed to open key " + Key("Missing"),
                                   "Warning: Deleting a key that isn't empty: \"HKEY_CURRENT_USER\\" +
                                       Key("Missing") + "\"",
                                   "Invalid keyName in Util_IsKeyEmpty",
                                   "Warning: Deleting a key that isn't empty: \"HKEY_CURRENT_USER\\\"",
                                   "Invalid keyName in DeleteKey", ""));
}

namespace {

// The key's discretionary list and whether it is protected from inheritance.
struct Dacl {
    // A byte copy of the ACL, AclSize bytes long, which stays empty if the key cannot be opened or
    // has no DACL.
    std::vector<BYTE> bytes;
    // Set from SE_DACL_PROTECTED, meaning the list does not take entries inherited from the
    // parent.
    bool isProtected = false;
};

Dacl ReadDacl(const std::string& key) {
    Dacl result;
    HKEY h;
    // READ_CONTROL is the only right needed to read the security descriptor.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, READ_CONTROL, &h) != ERROR_SUCCESS) return result;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) ==
        ERROR_SUCCESS) {
        if (dacl) {
            const BYTE* p = reinterpret_cast<const BYTE*>(dacl);
            // The dacl pointer points into sd, so its bytes are copied before sd is freed below.
            result.bytes.assign(p, p + dacl->AclSize);
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        result.isProtected = (control & SE_DACL_PROTECTED) != 0;
        LocalFree(sd);
    }
    RegCloseKey(h);
    return result;
}

// Gives the key a protected list that grants Everyone read access only.
void RestrictKey(const std::string& key) {
    // Builds the Everyone SID for the single entry of the new list.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPLICIT_ACCESSA access{};
    access.grfAccessPermissions = KEY_READ;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    PACL acl = nullptr;
    // With no old list passed in, the result holds only this one entry.
    ASSERT_EQ(SetEntriesInAclA(1, &access, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    // SetNamedSecurityInfoA names registry objects as "CURRENT_USER\\path", not with the HKEY_
    // prefix.
    std::string name = "CURRENT_USER\\" + key;
    EXPECT_EQ(SetNamedSecurityInfoA(&name[0], SE_REGISTRY_KEY,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(acl);
    FreeSid(everyone);
}

}  // namespace

TEST_F(RegistryTest, ResetRegKeySecurityRestoresTheDefaultList) {
    const std::string key = Key("Secured");
    SetString(key, "keep", "me");
    CreateKey(Key("Fresh"));
    // A freshly created sibling's DACL serves as the inherited default that the reset must
    // reproduce.
    const Dacl fresh = ReadDacl(Key("Fresh"));
    RestrictKey(key);
    const Dacl restricted = ReadDacl(key);
    ASSERT_NE(restricted.bytes, fresh.bytes);

    EXPECT_EQ(Util_ResetRegKeySecurity(HKEY_CURRENT_USER, key), 0u);
    const Dacl reset = ReadDacl(key);
    // Equal bytes plus an unprotected list means the key is back on the entries inherited from its
    // parent.
    EXPECT_EQ(reset.bytes, fresh.bytes);
    EXPECT_FALSE(reset.isProtected);
    // No key named path plus "~tmp" may remain after the reset.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key + "~tmp"));
    char text[260];
    // The reset changes security only; the key's values survive it.
    EXPECT_TRUE(Util_GetRegString(HKEY_CURRENT_USER, key, "keep", text, sizeof(text), true));
    EXPECT_STREQ(text, "me");
}

// Gives the key the security descriptor `sddl` (owner and list).
void SetKeySecurity(const std::string& key, const char* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The owner is null when the SDDL has no "O:" part, and then WRITE_OWNER is neither requested
    // nor used.
    GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, WRITE_DAC | (owner != nullptr ? WRITE_OWNER : 0), &h),
              ERROR_SUCCESS);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0);
    EXPECT_EQ(RegSetKeySecurity(h, what, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(h);
}

// A key in the tree that may not be deleted ends the deletion with a failure
// (it used to come back at index 0 forever); the keys beside it that could be
// deleted before it are gone.
TEST_F(RegistryTest, DeleteKeyOfATreeHoldingAnUndeletableKeyFails) {
    CreateKey(Key("Tree\\a"));
    CreateKey(Key("Tree\\locked\\below"));
    // Owned by SYSTEM; everyone may read and change the list, not delete.
    SetKeySecurity(Key("Tree\\locked"), "O:SYD:P(A;;0x60019;;;WD)(A;;KA;;;SY)");
    struct Unlock {
        // Restoring full access in a destructor lets TearDown's tree delete succeed even after a
        // failed assertion.
        ~Unlock() { SetKeySecurity(Key("Tree\\locked"), "D:(A;;KA;;;WD)"); }
    } unlock;

    bool deleted = true;
    const auto lines = sandbox_.capture([&] { deleted = Util_DeleteKey(HKEY_CURRENT_USER, Key("Tree")); });
    EXPECT_FALSE(deleted);
    // Code 5 is access denied, and the failing key is logged by its bare subkey name.
    EXPECT_THAT(lines, ::testing::Contains("Failed to delete key locked: 5"));
    // The sibling "a", deleted before the locked key was reached, is gone.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Key("Tree\\a")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key("Tree\\locked")));

}

TEST_F(RegistryTest, ResetRegKeySecurityArguments) {
    const std::string missing = Key("Missing");
    const DWORD result = Util_ResetRegKeySecurity(HKEY_CURRENT_USER, missing);
    // Either not-found code is accepted, and the failed reset must not create the key or a "~tmp"
    // sibling.
    EXPECT_TRUE(result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) << result;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, missing));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, missing + "~tmp"));

    // A null root, an empty path or a root without a name each return 87, ERROR_INVALID_PARAMETER.
    EXPECT_EQ(Util_ResetRegKeySecurity(nullptr, kBase), 87u);
    EXPECT_EQ(Util_ResetRegKeySecurity(HKEY_CURRENT_USER, ""), 87u);
    EXPECT_EQ(Util_ResetRegKeySecurity(HKEY_PERFORMANCE_DATA, kBase), 87u);

    // A "~tmp" key that already existed is left alone.
    const std::string key = Key("Owned");
    CreateKey(key);
    SetString(key + "~tmp", "mine", "1");
    EXPECT_EQ(Util_ResetRegKeySecurity(HKEY_CURRENT_USER, key), 0u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key + "~tmp"));
}

namespace {

// -1 unknown, 0 disabled, 1 enabled.
int PrivilegeState(HANDLE token, const char* name) {
    LUID luid;
    // The first GetTokenInformation call only reports the size needed; the buffer is then filled
    // by the second call.
    if (!LookupPrivilegeValueA(nullptr, name, &luid)) return -1;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) return -1;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    // LUIDs are compared part by part, and a privilege missing from the token yields -1.
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
        if (privileges->Privileges[i].Luid.LowPart == luid.LowPart &&
            privileges->Privileges[i].Luid.HighPart == luid.HighPart)
            return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
    return -1;
}

}  // namespace

TEST_F(RegistryTest, SetPrivilegeEnablesAndDisables) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    const int before = PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME);
    // The test needs a token that holds SeTakeOwnershipPrivilege, whether or not it is enabled.
    ASSERT_NE(before, -1);

    bool on = false, onAgain = false, off = false, unknown = true;
    int afterOn = -1, afterOnAgain = -1, afterOff = -1;
    const auto lines = sandbox_.capture([&] {
        on = Util_SetPrivilege(token, SE_TAKE_OWNERSHIP_NAME, true);
        afterOn = PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME);
        onAgain = Util_SetPrivilege(token, SE_TAKE_OWNERSHIP_NAME, true);
        afterOnAgain = PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME);
        off = Util_SetPrivilege(token, SE_TAKE_OWNERSHIP_NAME, false);
        afterOff = PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME);
        unknown = Util_SetPrivilege(token, "SeNoSuchPrivilege", true);
    });
    // The test ends with the privilege disabled, so it is switched back on only if it was on at
    // the start.
    if (before == 1) Util_SetPrivilege(token, SE_TAKE_OWNERSHIP_NAME, true);
    CloseHandle(token);

    EXPECT_TRUE(on);
    EXPECT_EQ(afterOn, 1);
    EXPECT_TRUE(onAgain);
    EXPECT_EQ(afterOnAgain, 1);
    EXPECT_TRUE(off);
    EXPECT_EQ(afterOff, 0);
    EXPECT_FALSE(unknown);
    const std::string ok = "successfully adjust token privileges.";
    const std::string head = "-- Util_SetPrivilege() --";
    // Every call logs the head line first; enabling an already enabled privilege still reports
    // success, and an unknown name fails with rc=1313 from the lookup.
    EXPECT_THAT(lines, ElementsAre(head, ok, head, ok, head, ok, head, "error in LookupPrivilegeValue(), rc=1313"));
}

// The take-ownership fallback: when the list may not be set, the key is given
// to the Administrators group (with SeTakeOwnershipPrivilege enabled for the
// time) and the same inherited list is set again. Wine lets the owner of a
// test key change its list, so the refusal is played by the passed-in call.
TEST_F(RegistryTest, ResetRegKeySecurityTakesOwnershipWhenRefused) {
    const std::string key = Key("Refused");
    CreateKey(key);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const int privilegeBefore = PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME);
    ASSERT_NE(privilegeBefore, -1);

    struct Call {
        // Each call is recorded with the privilege state at that moment, so the test can see the
        // privilege enabled only during the owner change.
        std::string object;
        SE_OBJECT_TYPE type;
        SECURITY_INFORMATION what;
        bool ownerIsAdministrators;
        bool group;
        PACL dacl;
        bool sacl;
        int privilege;
    };
    constexpr SECURITY_INFORMATION kList = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    // Runs the fallback once with the owner change accepted and once with it refused.
    for (const DWORD ownerAnswer : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(ownerAnswer);
        std::vector<Call> calls;
        const auto setSecurity = [&](LPSTR object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                                     PSID group, PACL dacl, PACL sacl) -> DWORD {
            calls.push_back({object, type, what, owner != nullptr && IsWellKnownSid(owner, WinBuiltinAdministratorsSid),
                             group != nullptr, dacl, sacl != nullptr, PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME)});
            // The first call, the list change, is always refused, which forces the fallback to
            // take ownership.
            if (calls.size() == 1) return ERROR_ACCESS_DENIED;
            // Owner calls get the answer for this round; any later list call succeeds.
            return what == OWNER_SECURITY_INFORMATION ? ownerAnswer : ERROR_SUCCESS;
        };

        const DWORD result = Util_ResetRegKeySecurityWith(setSecurity, HKEY_CURRENT_USER, key);

        const std::string object = "CURRENT_USER\\" + key;
        // An accepted owner change is followed by a second list call, making 3 calls; a refused
        // one ends the reset after 2.
        ASSERT_EQ(calls.size(), ownerAnswer == ERROR_SUCCESS ? 3u : 2u);
        EXPECT_EQ(calls[0].object, object);
        EXPECT_EQ(calls[0].type, SE_REGISTRY_KEY);
        EXPECT_EQ(calls[0].what, kList);
        EXPECT_FALSE(calls[0].ownerIsAdministrators);
        ASSERT_NE(calls[0].dacl, nullptr);

        EXPECT_EQ(calls[1].object, object);
        EXPECT_EQ(calls[1].what, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION));
        EXPECT_TRUE(calls[1].ownerIsAdministrators);
        EXPECT_EQ(calls[1].dacl, nullptr);
        EXPECT_EQ(calls[1].privilege, 1);
        for (const Call& call : calls) EXPECT_FALSE(call.group || call.sacl);

        if (ownerAnswer == ERROR_SUCCESS) {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(calls[2].object, object);
            EXPECT_EQ(calls[2].what, kList);
            // The retry passes the very same ACL pointer as the first attempt, so the list is
            // built once.
            EXPECT_EQ(calls[2].dacl, calls[0].dacl);
        } else {
            EXPECT_EQ(result, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
        // The privilege returns to its prior state whichever way the reset ends.
        EXPECT_EQ(PrivilegeState(token, SE_TAKE_OWNERSHIP_NAME), privilegeBefore);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key + "~tmp"));
    }

    // A list that may be set needs no owner.
    std::vector<SECURITY_INFORMATION> asked;
    EXPECT_EQ(Util_ResetRegKeySecurityWith(
                  [&](LPSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID, PSID, PACL, PACL) -> DWORD {
                      asked.push_back(what);
                      return ERROR_SUCCESS;
                  },
                  HKEY_CURRENT_USER, key),
              0u);
    // A setter that accepts the list at once sees exactly one call, with no owner change.
    EXPECT_EQ(asked, std::vector<SECURITY_INFORMATION>{kList});
    CloseHandle(token);
}
