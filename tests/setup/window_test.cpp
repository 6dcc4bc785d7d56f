// The saved installer window caption, the Cancel button and the ODBC
// administrator.
#include "setup/window.h"

#include "frame/session.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/text_lines.h"
#include "setup/prerequisites.h"
#include "setup/setup_fixtures.h"
#include "util/product.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msiquery.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

std::optional<std::wstring> SavedCaption() {
    return RawRegSz(HKEY_LOCAL_MACHINE, kProductRootKey, "Wnd", KEY_WOW64_32KEY);
}

// Removes the caption (and the company key when nothing else lives in it)
// before and after a test.
class CaptionCleanup {
public:
    CaptionCleanup() { Remove(); }
    ~CaptionCleanup() { Remove(); }

private:
    static void Remove() {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRootKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) != 0) return;
        RegDeleteValueA(key, "Wnd");
        DWORD subkeys = 1, values = 1;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        if (subkeys == 0 && values == 0) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kProductRootKey, KEY_WOW64_32KEY, 0);
    }
};

}  // namespace

// From OVWriteWindowCaption to OVRemoveWindowCaption message boxes are owned
// by the window whose title is the product name, even when another window
// of the installer's class would be found first.
TEST(WindowCaption, BoxesFindTheirOwnerByTheSavedCaptionUntilItIsRemoved) {
    CaptionCleanup cleanup;
    PackageContent content;
    content.properties["ProductName"] = "Fleet Caption Test";
    content.errors[25041] = "No semicolons.";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    InstallerWindow product("Fleet Caption Test");
    InstallerWindow other("Other Setup");
    ASSERT_NE(product.handle(), nullptr);
    ASSERT_NE(other.handle(), nullptr);
    MessageBoxAnswerer boxes(IDOK);
    session.setProperty("INSTALLDIR", "C:\\Fleet;1");

    // Without a saved caption the fallback takes the first window of the
    // class it finds: the newest, on top.
    EXPECT_EQ(session.run(OVCheckINSTALLDIR), 0u);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].owner, other.handle());

    EXPECT_EQ(session.run(OVWriteWindowCaption), 0u);
    EXPECT_EQ(SavedCaption(), StoredText("Fleet Caption Test"));
    EXPECT_EQ(session.run(OVCheckINSTALLDIR), 0u);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].owner, product.handle());

    EXPECT_EQ(session.run(OVRemoveWindowCaption), 0u);
    EXPECT_EQ(SavedCaption(), std::nullopt);
    EXPECT_EQ(session.run(OVCheckINSTALLDIR), 0u);
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes()[2].owner, other.handle());

    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("--- CA exec: OVWriteWindowCaption"));
    EXPECT_THAT(messages, Contains("Saving installer window caption"));
    EXPECT_THAT(messages, Contains("Getting Property ProductName = Fleet Caption Test"));
    EXPECT_THAT(messages, Contains("--- CA exec: OVRemoveWindowCaption"));
    EXPECT_THAT(messages, Contains("Removing installer window caption"));
}

TEST(OVHideCancelButton, AsksTheInstallerToHideCancelAndWritesNoLog) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.clearMessages();
    EXPECT_EQ(session.run(OVHideCancelButton), 0u);
    const auto common = session.messagesOfKind(INSTALLMESSAGE_COMMONDATA);
    ASSERT_EQ(common.size(), 1u);
    ASSERT_GE(common[0].fields.size(), 3u);
    EXPECT_EQ(common[0].fields[1], "2");  // the Cancel button
    EXPECT_EQ(common[0].fields[2], "0");  // hidden
    EXPECT_EQ(session.log().rawLog(), "");
}

// ---------------------------------------------------------------------------
// ODBC administrator

namespace {

// The system's "odbcad32.exe" played by the recording stand-in, which stays
// open a while; a program of the same name is planted in the current
// directory, recording into the same file.
class OdbcAdministrator : public testing::Test {
protected:
    void SetUp() override {
        system_ = OdbcAdministratorPath();
        ASSERT_FALSE(system_.empty());
        standin_ = std::make_unique<OdbcAdministratorStandin>(system_, StandinPath("setupstandin"));
        ASSERT_TRUE(standin_->ok()) << GetLastError();

        work_ = FreshTestDir("-cwd");
        planted_ = work_ + "\\odbcad32.exe";
        ASSERT_TRUE(CopyFileA(StandinPath("setupstandin").c_str(), planted_.c_str(), FALSE));
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(sizeof(current), current);
        previousDir_ = current;
        SetCurrentDirectoryA(work_.c_str());
        record_ = work_ + "\\runs.txt";
        SetEnvironmentVariableA("KDR_SETUP_RECORD", record_.c_str());
        SetEnvironmentVariableA("KDR_SETUP_SLEEP_MS", "500");
    }
    void TearDown() override {
        SetCurrentDirectoryA(previousDir_.c_str());
        standin_.reset();
        SetEnvironmentVariableA("KDR_SETUP_RECORD", nullptr);
        SetEnvironmentVariableA("KDR_SETUP_SLEEP_MS", nullptr);
    }

    std::vector<std::string> runs() const { return CompleteLines(ReadFile(record_)); }

    std::unique_ptr<OdbcAdministratorStandin> standin_;
    std::string system_, work_, planted_, record_, previousDir_;
};

}  // namespace

TEST_F(OdbcAdministrator, StartsTheSystemsAdministratorShownAndWaitsForItsEnd) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    EXPECT_EQ(system_, "C:\\windows\\system32\\odbcad32.exe");

    EXPECT_EQ(session.run(OVStartOdbcAdministrator), 0u);
    // Both lines are there when the action returns: it waited for the end.
    EXPECT_THAT(runs(), ElementsAre("start|" + system_ + "|shown|\"" + system_ + "\" ", "end|" + system_));
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("--- CA exec: OVStartOdbcAdministrator"));
    EXPECT_THAT(messages, Contains("Attempting to launch [\"" + system_ + "\" ]"));
}

TEST_F(OdbcAdministrator, WithoutTheSystemsAdministratorTheBoxAndNothingElse) {
    PackageContent content;
    content.errors[25058] = "The ODBC administrator could not be started.";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);
    ASSERT_TRUE(DeleteFileA(system_.c_str()));

    EXPECT_EQ(session.run(OVStartOdbcAdministrator), 1603u);
    EXPECT_TRUE(runs().empty());  // the planted program did not run either
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "The ODBC administrator could not be started.");
    EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_THAT(boxes.boxes()[0].buttons, ElementsAre(IDOK));
}
