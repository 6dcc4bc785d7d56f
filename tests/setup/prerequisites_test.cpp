// Install and data directory checks, .NET and service-pack checks, the C
// runtime redistributables, the reinstall mode, the temp folder and the
// directories of installed products.
#include "setup/prerequisites.h"

#include "frame/session.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/process.h"
#include "harness/text_lines.h"
#include "setup/setup_fixtures.h"
#include "util/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msiquery.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// The directory of prepared fixtures under the build output; the read-only directory used for the
// 3017 case is taken from here, so that case depends on the fixture being present.
std::string FixtureDir() { return BuildDir() + "\\fixtures\\setup"; }

// Every box id of the directory checks, with a text naming it.
PackageContent DirectoryContent() {
    // Gives every directory-check box the text "box <id>", so the tests can tell which check fired
    // just by comparing the text of the box that was shown.
    PackageContent content;
    for (int id : {25040, 25041, 25042, 25043, 25044, 25045, 25046, 25128, 25133})
        content.errors[id] = "box " + std::to_string(id);
    return content;
}

// Writes through MsiSetPropertyW so that characters outside the code page reach the property
// intact; the narrow setProperty path would turn them into "?". The return value is not checked.
void SetWideProperty(MSIHANDLE session, const wchar_t* name, const std::wstring& value) {
    MsiSetPropertyW(session, name, value.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Directories

TEST(DirectoryChecks, CodesBoxesAndFlagPerDirectory) {
    // A fresh directory with nothing in it is accepted. The second directory gets a client program
    // so it is seen as an existing installation.
    const std::string existing = FreshTestDir("-existing");
    const std::string installed = FreshTestDir("-installed");
    WriteFile(installed + "\\zpxClient.exe", "");
    // "C:\\" is 3 characters, so adding 197 gives a 200-character path. That length still passes,
    // while the 201-character case below is rejected with 3002.
    const std::string name200 = "C:\\" + std::string(197, 'a');
    const struct {
        std::string dir;
        DWORD code;
        int box;  // 0: none
    } cases[] = {
        {"\\\\server\\share\\Fleet", 2009, 25040},
        {"N:\\Fleet", 2009, 25040},  // network drive of the test prefix
        {"R:\\Fleet", 2011, 25045},  // CD-ROM drive of the test prefix
        {"C:\\Fleet;ward", 3003, 25041},
        {"C:\\Fleet!ward", 3005, 25046},
        {name200, 0, 0},
        {name200 + "a", 3002, 25042},
        {existing, 0, 0},
        {FixtureDir() + "\\readonly-dir", 3017, 25043},
        // An installation is found whether or not the directory ends in a backslash.
        {installed, 3004, 25044},
        {installed + "\\", 3004, 25044},
    };
    // One session serves every case. Each case sets INSTALLDIR and the result property itself, and
    // boxes from earlier cases are allowed for by counting.
    PackageSession session(DirectoryContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // The full UI level. The expected boxes are checked with it set, and the answerer records each
    // box and presses OK.
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);
    for (const auto& c : cases) {
        // Preset to a value no case expects, so success must also write 0 into code rather than
        // leave it untouched.
        DWORD code = 12345;
        // The function returns true exactly when it leaves code at 0.
        EXPECT_EQ(Util_CheckInstallDir(c.dir, code), c.code == 0) << c.dir;
        EXPECT_EQ(code, c.code) << c.dir;

        // The answerer keeps every box across the loop, so each case checks only the growth since
        // this count.
        const size_t before = boxes.boxes().size();
        session.setProperty("INSTALLDIR", c.dir);
        // A stale value proves the action always rewrites InstallDirOK: "1" on acceptance, empty
        // on rejection.
        session.setProperty("InstallDirOK", "stale");
        // The action returns 0 even when it rejects; the verdict is carried only by InstallDirOK
        // and the box.
        EXPECT_EQ(session.run(OVCheckINSTALLDIR), 0u) << c.dir;
        EXPECT_EQ(session.property("InstallDirOK"), c.box == 0 ? "1" : "") << c.dir;
        // A rejected directory draws exactly one box, and an accepted one draws none.
        ASSERT_EQ(boxes.boxes().size(), before + (c.box == 0 ? 0 : 1)) << c.dir;
        if (c.box != 0) {
            EXPECT_EQ(boxes.boxes().back().text, "box " + std::to_string(c.box)) << c.dir;
            // Every directory box is a warning with only an OK button.
            EXPECT_EQ(boxes.boxes().back().icon, static_cast<UINT>(MB_ICONWARNING)) << c.dir;
            EXPECT_THAT(boxes.boxes().back().buttons, ElementsAre(IDOK)) << c.dir;
        }
    }
    // The log collects lines from all the cases; the last two lines come from the installed and
    // read-only directories.
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("--- CA exec: OVCheckINSTALLDIR"));
    EXPECT_THAT(messages, Contains("WARNING: The install directory already exists and is not empty."));
    EXPECT_THAT(messages, Contains("WARNING: The given directory is not writable: " + FixtureDir() + "\\readonly-dir"));
}

// No directory draws no box (there is none for it) but does not pass either.
TEST(DirectoryChecks, NoDirectoryIsNotAccepted) {
    PackageSession session(DirectoryContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);
    // An empty name fails with 1626 rather than one of the path codes above.
    DWORD code = 0;
    EXPECT_FALSE(Util_CheckInstallDir("", code));
    EXPECT_EQ(code, 1626u);
    session.setProperty("INSTALLDIR", "");
    // Preset to "1" so the test shows the action clears it for an empty directory.
    session.setProperty("InstallDirOK", "1");
    EXPECT_EQ(session.run(OVCheckINSTALLDIR), 0u);
    EXPECT_EQ(session.property("InstallDirOK"), "");
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_THAT(session.logMessages(), Contains("ERROR: No directory provided."));
}

// A name with characters outside the code page reads as "?" through the
// narrow property read; the wide read sees them.
TEST(DirectoryChecks, NonAsciiNamesDraw25128) {
    PackageSession session(DirectoryContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);
    // Two names, one with CJK characters and one with an accented Latin letter. Each is checked by
    // both actions, so 2 names × 2 actions = 4 boxes.
    for (const std::wstring& dir : {std::wstring(L"C:\\Fleet\u4E2D\u6587"), std::wstring(L"C:\\Fl\u00E9et")}) {
        SetWideProperty(session.handle(), L"INSTALLDIR", dir);
        SetWideProperty(session.handle(), L"OVFW_DATA_DIR", dir);
        EXPECT_EQ(session.run(OVCheckINSTALLDIR), 0u);
        EXPECT_EQ(session.run(OVCheckDataDir), 0u);
        EXPECT_EQ(session.property("InstallDirOK"), "");
        EXPECT_EQ(session.property("DataDirOK"), "");
    }
    ASSERT_EQ(boxes.boxes().size(), 4u);
    for (const ShownBox& box : boxes.boxes()) EXPECT_EQ(box.text, "box 25128");
}

TEST(DirectoryChecks, DataDirectoryRejectsLikeTheInstallDirectoryAndWarnsOnLowSpace) {
    // The boundary is 122880: 122879 and below count as low, 122880 does not. Zero free space is
    // low.
    EXPECT_TRUE(IsDataDirSpaceLow(0));
    EXPECT_TRUE(IsDataDirSpaceLow(122879));
    EXPECT_FALSE(IsDataDirSpaceLow(122880));

    PackageSession session(DirectoryContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);

    // The data directory draws the same 25041 box for a semicolon as the install directory does.
    session.setProperty("OVFW_DATA_DIR", "C:\\Data;1");
    EXPECT_EQ(session.run(OVCheckDataDir), 0u);
    EXPECT_EQ(session.property("DataDirOK"), "");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "box 25041");

    // The free space of this machine's disk decides whether the warning shows;
    // the directory is accepted either way.
    const std::string dir = FreshTestDir("-data");
    // Free space differs from machine to machine, so the expectation is computed with the same two
    // functions the action uses.
    const bool low = IsDataDirSpaceLow(OVGetFreeDiskSpaceInMB(dir));
    session.setProperty("OVFW_DATA_DIR", dir);
    EXPECT_EQ(session.run(OVCheckDataDir), 0u);
    EXPECT_EQ(session.property("DataDirOK"), "1");
    // The first box came from the semicolon case; a second appears only on low space.
    ASSERT_EQ(boxes.boxes().size(), low ? 2u : 1u);
    if (low) {
        EXPECT_EQ(boxes.boxes()[1].text, "box 25133");
        EXPECT_EQ(boxes.boxes()[1].icon, static_cast<UINT>(MB_ICONWARNING));
    }
    EXPECT_THAT(session.logMessages(), Contains("--- CA exec: OVCheckDataDir"));
}

// ---------------------------------------------------------------------------
// .NET Framework and service pack

TEST(OVCheckDotNET, NeedsInstall1AndRelease460805) {
    // Restores the machine's Install and Release values when the test ends, because the loop
    // overwrites or deletes them.
    DotNetValues saved;
    PackageContent content;
    content.errors[25073] = ".NET Framework 4.7 is required.";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    // A case passes only with Install exactly 1 and Release at least 460805. Release 460804,
    // Install 0, or either value missing gives 1602.
    const struct {
        std::optional<DWORD> install, release;
        UINT result;
    } cases[] = {
        {1, 460805, 0}, {1, 528040, 0}, {1, 460804, 1602}, {0, 528040, 1602}, {std::nullopt, 528040, 1602},
        {1, std::nullopt, 1602},
    };
    for (const auto& c : cases) {
        const std::string label = "Install " + (c.install ? std::to_string(*c.install) : "-") + ", Release " +
                                  (c.release ? std::to_string(*c.release) : "-");
        DotNetValues::Write("Install", c.install);
        DotNetValues::Write("Release", c.release);
        // Clears the recorded messages so the error count below belongs to this case alone.
        session.clearMessages();
        session.setProperty("DotNetInstalled", "stale");
        EXPECT_EQ(session.run(OVCheckDotNET), c.result) << label;
        EXPECT_EQ(session.property("DotNetInstalled"), c.result == 0 ? "1" : "") << label;
        // Field 1 of the error record carries the error number, and the message type must match
        // exactly.
        const auto errors = session.messagesOfKind(INSTALLMESSAGE_ERROR);
        ASSERT_EQ(errors.size(), c.result == 0 ? 0u : 1u) << label;
        if (c.result != 0) {
            EXPECT_EQ(errors[0].fields.at(1), "25073");
            EXPECT_EQ(errors[0].type, 0x01000030u);
        }
    }
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("--- CA exec: OVCheckDotNET"));
    EXPECT_THAT(messages,
                Contains("ERROR: Minimum required .NET Framework version 4.7 is not installed on the system."));
}

// The service pack a process sees is fixed when it starts: each case runs
// this program again with Wine told to report that Windows for it.
TEST(OVShowWarningMessageIfDotNetInstalled, BoxOnlyForVistaServicePack1) {
    // Finds this test program's own path so it can be run again as a child with a different
    // reported Windows version.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string exe = self;
    // Keeps only the file name. With no backslash, find_last_of gives npos, and npos + 1 wraps to
    // 0, so the whole string is kept.
    exe = exe.substr(exe.find_last_of('\\') + 1);
    const std::string appKey = "Software\\Wine\\AppDefaults\\" + exe;
    // win7 reports service pack 1.0, vista 2.0.
    for (const char* version : {"win7", "vista"}) {
        // The size counts the terminating zero of the version string.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, appKey.c_str(), "Version", REG_SZ, version,
                                  static_cast<DWORD>(strlen(version) + 1)),
                  0);
        // The child runs only the ServicePackChild tests. KDR_CHILD_WINDOWS tells it which version
        // it was given, and exit code 0 means its checks passed.
        const ProcessResult child = RunProgram(self, {"--gtest_filter=ServicePackChild.*"},
                                               {{"KDR_CHILD_WINDOWS", version}});
        EXPECT_EQ(child.exitCode, 0u) << version;
    }
    // Removes the per-program version key so later runs of this program see the default Windows
    // version again.
    RegDeleteTreeA(HKEY_CURRENT_USER, appKey.c_str());
}

TEST(ServicePackChild, ShowsTheWarningForServicePack1) {
    // Run directly, without the variable, the child test is skipped so it does not check against
    // the parent's version.
    const char* windows = std::getenv("KDR_CHILD_WINDOWS");
    if (windows == nullptr) GTEST_SKIP() << "runs as a child of OVShowWarningMessageIfDotNetInstalled";
    // Only the win7 setting reports service pack 1.0, the case expected to draw the box.
    const bool servicePack1 = std::string(windows) == "win7";
    PackageContent content;
    content.errors[28071] = "This Windows service pack is not supported.";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("UILevel", "5");
    MessageBoxAnswerer boxes(IDOK);

    // Only Windows Vista / Server 2008 (VersionNT 600) is looked at.
    session.setProperty("VersionNT", "601");
    // With VersionNT 601 the action returns 0, shows no box and logs no service-pack line.
    EXPECT_EQ(session.run(OVShowWarningMessageIfDotNetInstalled), 0u);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_THAT(session.logMessages(), Not(Contains(HasSubstr("service Pack"))));

    // At VersionNT 600 the service pack is always logged, but the box appears only for 1.0.
    session.setProperty("VersionNT", "600");
    EXPECT_EQ(session.run(OVShowWarningMessageIfDotNetInstalled), 0u);
    EXPECT_THAT(session.logMessages(),
                Contains(servicePack1 ? "Windows OS is with service Pack 1.0 " : "Windows OS is with service Pack 2.0 "));
    ASSERT_EQ(boxes.boxes().size(), servicePack1 ? 1u : 0u);
    if (servicePack1) {
        EXPECT_EQ(boxes.boxes()[0].text, "This Windows service pack is not supported.");
        EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
    }
}

// ---------------------------------------------------------------------------
// C runtime redistributables

namespace {

// A setup folder with the stand-in redistributables where the setup carries
// them; each run is recorded. Neither runtime is installed unless a test
// says so.
class Redistributables : public testing::Test {
protected:
    // Member initialisers run when the fixture is built, before SetUp. Both runtimes are therefore
    // registered as absent for every test, and the previous registration is restored when the
    // fixture is destroyed.
    ProductRegistration vc12Absent_{kVc12Code, false};
    ProductRegistration vc9Absent_{kVc9Code, false};

    void SetUp() override {
        setupDir_ = FreshTestDir("-setup");
        x64_ = setupDir_ + "\\redist\\vcredist\\2013\\vcredist_x64.exe";
        x86_ = setupDir_ + "\\redist\\vcredist\\2008\\vcredist_x86.exe";
        for (const std::string& path : {x64_, x86_}) {
            // The path up to and including the last backslash, which is the installer's folder.
            Util_CreateDirectory(path.substr(0, path.find_last_of('\\') + 1));
            ASSERT_TRUE(CopyFileA(StandinPath("setupstandin").c_str(), path.c_str(), FALSE)) << path;
        }
        record_ = setupDir_ + "\\runs.txt";
        SetEnvironmentVariableA("KDR_SETUP_RECORD", record_.c_str());
        // The %u and %s placeholders are filled by the action; the failure test checks them as
        // 1603 and the installer path.
        content_.errors[25008] = "Runtime installer failed with %u.";
        content_.errors[25009] = "Runtime installer %s could not be started.";
    }
    // Clears the record and exit-code variables so they do not leak into later tests or later loop
    // cases.
    void TearDown() override {
        for (const char* name : {"KDR_SETUP_RECORD", "KDR_SETUP_EXIT_vcredist_x64", "KDR_SETUP_EXIT_vcredist_x86"})
            SetEnvironmentVariableA(name, nullptr);
    }

    // For example, setExit("vcredist_x64", 3010) sets KDR_SETUP_EXIT_vcredist_x64=3010.
    static void setExit(const char* name, unsigned code) {
        SetEnvironmentVariableA((std::string("KDR_SETUP_EXIT_") + name).c_str(), std::to_string(code).c_str());
    }

    // The command lines the installers were started with, in order.
    std::vector<std::string> runs() const {
        std::vector<std::string> found;
        for (const std::string& line : CompleteLines(ReadFile(record_))) {
            // Only "start|" lines are runs; any other recorded lines are ignored.
            if (line.compare(0, 6, "start|") != 0) continue;
            EXPECT_THAT(line, HasSubstr("|hidden|")) << line;
            // The command is the text after the third '|'. For "start|a|b|cmd" the search finds
            // the bar after "a", then the one after "b", and yields "cmd".
            found.push_back(line.substr(line.find('|', line.find('|', 6) + 1) + 1));
        }
        return found;
    }
    // The expected command line: the quoted installer path followed by /Q.
    std::string command(const std::string& path) const { return "\"" + path + "\" /Q"; }

    std::string setupDir_, x64_, x86_, record_;
    PackageContent content_;
};

}  // namespace

TEST_F(Redistributables, MissingRuntimesAreInstalledInOrder) {
    PackageSession session(content_);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("SETUPEXEDIR", setupDir_);

    // Neither runtime is registered, so the 12.0 (x64) installer runs first and then the 9.0 (x86)
    // one, both with exit code 0.
    EXPECT_EQ(session.run(OVInstallMSVCRTRedist), 0u);
    EXPECT_THAT(runs(), ElementsAre(command(x64_), command(x86_)));
    // Exit code 0 from both installers does not request a reboot.
    EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), FALSE);
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("--- CA exec: OVInstallMSVCRT120Redist"));
    EXPECT_THAT(messages, Contains("Microsoft VC 12.0 redist (x86) not installed"));
    EXPECT_THAT(messages, Contains("--- CA exec: OVInstallMSVCRT90Redist"));
    EXPECT_THAT(messages, Contains("Microsoft VC 9.0 redist (x86) not installed"));
    EXPECT_THAT(messages, Contains("Attempting to launch [" + command(x64_) + "]"));
}

TEST_F(Redistributables, InstalledRuntimesRunNothing) {
    PackageSession session(content_);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("SETUPEXEDIR", setupDir_);
    {
        // Registered only inside this block; its destructor puts back the absent state set by the
        // fixture member.
        ProductRegistration vc12(kVc12Code, true);
        EXPECT_EQ(session.run(OVInstallMSVCRTRedist), 0u);
        EXPECT_THAT(runs(), ElementsAre(command(x86_)));
        EXPECT_THAT(session.logMessages(), Contains("Microsoft VC 12.0 (x86) redist already installed"));
    }
    {
        // Both there: not even the setup folder is needed.
        ProductRegistration vc12(kVc12Code, true), vc9(kVc9Code, true);
        // With both runtimes registered, an empty SETUPEXEDIR still succeeds because nothing needs
        // to be launched.
        session.setProperty("SETUPEXEDIR", "");
        EXPECT_EQ(session.run(OVInstallMSVCRTRedist), 0u);
        // The record file is never cleared, so the single run from the first block is still the
        // only one.
        EXPECT_EQ(runs().size(), 1u);
        EXPECT_THAT(session.logMessages(), Contains("Microsoft VC 9.0 (x86) redist already installed"));
    }
}

TEST_F(Redistributables, MissingSetupFolderFailsWithoutRunning) {
    PackageSession session(content_);
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("SETUPEXEDIR", "");
    // With neither runtime present and no setup folder, the action fails with 1603 before
    // launching anything and never reaches the 9.0 step.
    EXPECT_EQ(session.run(OVInstallMSVCRTRedist), 1603u);
    EXPECT_TRUE(runs().empty());
    EXPECT_THAT(session.logMessages(), Contains("ERROR: SETUPEXEDIR property value cannot be retrieved."));
    EXPECT_THAT(session.logMessages(), Not(Contains("--- CA exec: OVInstallMSVCRT90Redist")));
}

TEST_F(Redistributables, RebootCodesBecomeARebootAtTheEnd) {
    // Exit code 3010 from x64 or 1641 from x86 each set reboot-at-end, and 0 from both leaves it
    // unset.
    const struct {
        unsigned x64, x86;
        BOOL reboot;
    } cases[] = {{3010, 0, TRUE}, {0, 1641, TRUE}, {0, 0, FALSE}};
    for (const auto& c : cases) {
        // A new session per case, so reboot mode from one case cannot carry into the next.
        PackageSession session(content_);
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("SETUPEXEDIR", setupDir_);
        setExit("vcredist_x64", c.x64);
        setExit("vcredist_x86", c.x86);
        EXPECT_EQ(session.run(OVInstallMSVCRTRedist), 0u) << c.x64 << "/" << c.x86;
        EXPECT_EQ(MsiGetMode(session.handle(), MSIRUNMODE_REBOOTATEND), c.reboot) << c.x64 << "/" << c.x86;
    }
}

// A 12.0 installer that fails, cannot start, or is not in the setup folder
// stops the action before the 9.0 one runs, with the box of its kind.
TEST_F(Redistributables, AFailing120RoutineStopsBefore90) {
    // Each case breaks only the 12.0 installer. A run that exits with 1603 draws 25008, while a
    // file that cannot start or is absent draws 25009.
    const struct {
        const char* label;
        int box;
    } cases[] = {{"fails", 25008}, {"cannot start", 25009}, {"missing", 25009}};
    for (const auto& c : cases) {
        // SetUp and TearDown are called by hand so that each case gets a fresh copy of the
        // installers and cleared variables.
        SetUp();
        if (std::string(c.label) == "fails") setExit("vcredist_x64", 1603);
        // Overwrites the program with plain text so the launch itself fails and nothing is
        // recorded.
        if (std::string(c.label) == "cannot start") WriteFile(x64_, "not a program");
        if (std::string(c.label) == "missing") DeleteFileA(x64_.c_str());
        PackageSession session(content_);
        ASSERT_TRUE(session.ok()) << session.openResult();
        session.setProperty("SETUPEXEDIR", setupDir_);
        session.setProperty("UILevel", "5");
        MessageBoxAnswerer boxes(IDOK);

        EXPECT_EQ(session.run(OVInstallMSVCRTRedist), 1603u) << c.label;
        EXPECT_EQ(runs().size(), std::string(c.label) == "fails" ? 1u : 0u) << c.label;
        ASSERT_EQ(boxes.boxes().size(), 1u) << c.label;
        // Shows the placeholder filling: %u becomes 1603, and %s becomes the full x64 installer
        // path.
        EXPECT_EQ(boxes.boxes()[0].text, c.box == 25008 ? "Runtime installer failed with 1603."
                                                        : "Runtime installer " + x64_ + " could not be started.")
            << c.label;
        EXPECT_THAT(session.logMessages(), Not(Contains("--- CA exec: OVInstallMSVCRT90Redist"))) << c.label;
        TearDown();
    }
}

// ---------------------------------------------------------------------------
// Reinstall mode, temp folder, product directories

TEST(OVModifyReinstallMode, OlderBecomesOlderOrEqual) {
    // Each 'o' in the mode becomes 'e'. "voomus" turns into "veemus", with both letters replaced.
    // A mode without 'o', or an empty one, is returned unchanged and reported as not changed.
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    const struct {
        const char* mode;
        const char* result;
        bool written;
    } cases[] = {{"omus", "emus", true}, {"voomus", "veemus", true}, {"amus", "amus", false}, {"", "", false}};
    for (const auto& c : cases) {
        // Preset to true so the test proves the function also writes false.
        bool changed = true;
        EXPECT_EQ(ReinstallModeWithEqualVersions(c.mode, changed), c.result) << c.mode;
        EXPECT_EQ(changed, c.written) << c.mode;

        session.setProperty("REINSTALLMODE", c.mode);
        // Counts the log before the run so that only this run's lines are inspected. The property
        // is logged once when it is written and not at all otherwise.
        const size_t before = session.logMessages().size();
        EXPECT_EQ(session.run(OVModifyReinstallMode), 0u) << c.mode;
        EXPECT_EQ(session.property("REINSTALLMODE"), c.result) << c.mode;
        const auto messages = session.logMessages();
        // The cast gives the iterator offset a signed type.
        const std::vector<std::string> run(messages.begin() + static_cast<long>(before), messages.end());
        EXPECT_EQ(std::count(run.begin(), run.end(), std::string("Setting property REINSTALLMODE = ") + c.result),
                  c.written ? 1 : 0)
            << c.mode;
    }
}

namespace {

PackageContent TempFolderContent() {
    PackageContent content;
    // A TempFolder directory under TARGETDIR, so costing resolves it and the action can retarget
    // it.
    content.directories.push_back({"TempFolder", "TARGETDIR", "."});
    return content;
}

std::string Upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for characters with the high bit set.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TEST(OVSyncTempFolder, FollowsTheLogDirectoryUnlessOnlyLetterCaseDiffers) {
    PackageSession session(TempFolderContent());
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Costing must run before the directory target paths can be read or set.
    ASSERT_EQ(session.runCosting(), 0u);
    // The log directory with a trailing backslash, the form TempFolder is compared against.
    const std::string logDir = session.log().dir() + "\\";

    // Only the letter case differs: the installer's spelling stays.
    session.setProperty("TempFolder", Upper(logDir));
    // When only the case differs, TEMP_DIR takes TempFolder's spelling and no target path is set.
    EXPECT_EQ(session.run(OVSyncTempFolder), 0u);
    EXPECT_EQ(session.property("TEMP_DIR"), Upper(logDir));
    EXPECT_EQ(session.property("TempFolder"), Upper(logDir));
    EXPECT_THAT(session.logMessages(), Not(Contains("--- func: MsiUtil_SetTargetPath()")));

    // Another folder: TempFolder is moved to the log directory.
    session.setProperty("TempFolder", "C:\\elsewhere\\");
    // For a different folder, TEMP_DIR becomes the log directory and TempFolder is retargeted to
    // it.
    EXPECT_EQ(session.run(OVSyncTempFolder), 0u);
    EXPECT_EQ(session.property("TEMP_DIR"), logDir);
    char target[MAX_PATH] = {};
    DWORD size = sizeof(target);
    ASSERT_EQ(MsiGetTargetPathA(session.handle(), "TempFolder", target, &size), 0u);
    // Compared ignoring case, since only the folder itself is expected to match, not its spelling.
    EXPECT_EQ(_stricmp(target, logDir.c_str()), 0) << target;
    const auto messages = session.logMessages();
    EXPECT_THAT(messages, Contains("Util_GetTempPath: " + logDir));
    EXPECT_THAT(messages, Contains("TempFolder: C:\\elsewhere\\"));
    EXPECT_THAT(messages, Contains("--- func: MsiUtil_SetTargetPath()"));
}

namespace {

constexpr const char kOldProductDir[] = "C:\\Program Files (x86)\\Olvane\\Tarnfield\\Fleetward";

// The earlier product's program in its default directory, removed after.
class OldProductProgram {
public:
    // Creates the product directory and an empty program file, which is what makes a
    // default-directory case count as installed.
    OldProductProgram() {
        Util_CreateDirectory(std::string(kOldProductDir) + "\\");
        WriteFile(std::string(kOldProductDir) + "\\olvane-fleetwd.exe", "");
    }
    // Removes the file, then the directories from the innermost outward. RemoveDirectoryA leaves
    // any directory that still has other content.
    ~OldProductProgram() {
        DeleteFileA((std::string(kOldProductDir) + "\\olvane-fleetwd.exe").c_str());
        for (const char* dir : {kOldProductDir, "C:\\Program Files (x86)\\Olvane\\Tarnfield",
                                "C:\\Program Files (x86)\\Olvane"})
            RemoveDirectoryA(dir);
    }
};

}  // namespace

TEST(OVSetOFWInstallDir, MovesTheDefaultDirectoryOfAnInstalledProductToProgramFiles64) {
    // The matched part is replaced and the rest keeps its own case, so "\\a\\" stays as written.
    EXPECT_EQ(ReplaceIgnoringCase("c:\\program files (x86)\\a\\", "C:\\Program Files (x86)\\", "C:\\Program Files\\"),
              "C:\\Program Files\\a\\");
    // No match leaves the text unchanged, and so does an empty pattern in the next line.
    EXPECT_EQ(ReplaceIgnoringCase("D:\\a\\", "C:\\Program Files (x86)\\", "X"), "D:\\a\\");
    EXPECT_EQ(ReplaceIgnoringCase("D:\\a\\", "", "X"), "D:\\a\\");

    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    // The expected results below rely on these two folder values.
    ASSERT_EQ(session.property("ProgramFilesFolder"), "C:\\Program Files (x86)\\");
    ASSERT_EQ(session.property("ProgramFiles64Folder"), "C:\\Program Files\\");
    const std::string defaultDir = std::string(kOldProductDir) + "\\";
    const std::string lowerDefault = "c:\\program files (x86)\\olvane\\tarnfield\\fleetward\\";
    // Empty and custom directories are left as they are. A default directory without the program
    // stays and logs an error. A default directory with the program, in any letter case, is moved
    // under Program Files.
    const struct {
        const char* label;
        std::string dir;
        bool programThere;
        std::string result;
        std::string logLine;
    } cases[] = {
        {"empty", "", true, "", "ERROR: Setup failed to detect Fleetward installation on the computer"},
        {"custom", "D:\\Fleet\\", true, "D:\\Fleet\\", "INFO: Custom install path. Not changing the OVFW_DIR"},
        {"default, no program", defaultDir, false, defaultDir,
         "ERROR: Setup failed to find " + defaultDir + "olvane-fleetwd.exe"},
        {"default", defaultDir, true, "C:\\Program Files\\Olvane\\Tarnfield\\Fleetward\\",
         "Fleetward is installed under [" + defaultDir + "]"},
        // Compared and replaced ignoring case.
        {"default, other case", lowerDefault, true, "C:\\Program Files\\olvane\\tarnfield\\fleetward\\",
         "Fleetward is installed under [" + lowerDefault + "]"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<OldProductProgram> program;
        // The program exists only for the cases that want it; the unique_ptr removes it again at
        // the end of the iteration.
        if (c.programThere) program = std::make_unique<OldProductProgram>();
        session.setProperty("OVFW_DIR", c.dir);
        EXPECT_EQ(session.run(OVSetOFWInstallDir), 0u) << c.label;
        EXPECT_EQ(session.property("OVFW_DIR"), c.result) << c.label;
        EXPECT_THAT(session.logMessages(), Contains(c.logLine)) << c.label;
    }
}

TEST(OVSetCSCInstallDir, TakesTheClientDirectoryWhenFound) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    // With no TFCLIENT_INSTALLED, CSCLIENT_INSTALLDIR stays empty and InstallDirOK is not set.
    session.setProperty("InstallDirOK", "");
    EXPECT_EQ(session.run(OVSetCSCInstallDir), 0u);
    EXPECT_EQ(session.property("CSCLIENT_INSTALLDIR"), "");
    EXPECT_EQ(session.property("InstallDirOK"), "");
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Setup failed to detect Castrelon                 Client "
                                                "installation on the computer"));

    // Once the client directory is known, it is copied into CSCLIENT_INSTALLDIR and InstallDirOK
    // becomes "1".
    session.setProperty("TFCLIENT_INSTALLED", "C:\\Castrelon\\Client\\");
    EXPECT_EQ(session.run(OVSetCSCInstallDir), 0u);
    EXPECT_EQ(session.property("CSCLIENT_INSTALLDIR"), "C:\\Castrelon\\Client\\");
    EXPECT_EQ(session.property("InstallDirOK"), "1");
}
