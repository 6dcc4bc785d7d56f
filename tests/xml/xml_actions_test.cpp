// The product's XML actions in a package session: the update of
// "kdr-varrow.xml" with the tool's xmlgen (the tool stand-in records what it
// received), its failure at each step, the time-stamped backups and the
// attribute reset by edition.
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "xml/xml_actions.h"
#include "xml_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// The exact error text the session is expected to post each time an XML action fails; the failure
// cases compare posted errors against this one string.
const std::string kPostedError = ErrorText(25039);

// Package content that defines error 25039, so a failing action has a message to post and the test
// can read it back through PostedErrors.
PackageContent WithError() { return WithErrors({25039}); }

class XmlActionTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own fresh work directory, so files placed or produced by one test
        // never meet another.
        work_ = FreshTestDir("-work");
        install_ = work_ + "\\product\\";
        temp_ = work_ + "\\temp\\";
        // The tool directory sits under the temp folder as "ofw\", because the update action
        // builds the tool's path from the TempFolder it is given; the "no configuration values"
        // case shows the same layout under a different temp folder.
        tool_ = temp_ + "ofw\\";
        CreateDirectoryA(install_.c_str(), nullptr);
        CreateDirectoryA(temp_.c_str(), nullptr);
        CreateDirectoryA(tool_.c_str(), nullptr);
        // The update action checks that configvalues.txt exists in the tool directory before it
        // runs xmlgen, and passes the file to the tool with -F.
        WriteFile(tool_ + "configvalues.txt", "OVFW_PORT=9091\r\n");
    }
    std::string Varrow() const { return install_ + "kdr-varrow.xml"; }

    std::string work_, install_, temp_, tool_;
};

// CustomActionData carries "installDir;tempFolder". On success the action edits kdr-varrow.xml,
// returns 0, posts no error and runs xmlgen exactly once.
TEST_F(XmlActionTest, UpdateEditsTheFileThenRunsXmlgen) {
    PlaceFixture("varrow.xml", Varrow());
    ToolStandin tool(tool_);
    PackageSession session(WithError());
    ASSERT_TRUE(session.ok());
    session.setCustomActionData(install_ + ";" + temp_);
    EXPECT_EQ(session.run(OVUpdateVarrowXML), 0u);
    EXPECT_THAT(PostedErrors(session), IsEmpty());

    XmlProbe probe(Varrow());
    ASSERT_TRUE(probe.ok());
    // The new namespace is put in front of the one the fixture already had, joined by a comma.
    EXPECT_EQ(probe.text("/Config/plugins/pmx_agent/soapNamespace"), "varrow.version.version8,varrow.version.version1");
    // MaxHostsForParallelRemediation is added after the existing enabled child, so added settings
    // go last under their parent.
    EXPECT_THAT(probe.childNames("/Config/plugins/kdr_csVarrow"), ElementsAre("enabled", "MaxHostsForParallelRemediation"));
    EXPECT_EQ(probe.text("/Config/plugins/kdr_csVarrow/MaxHostsForParallelRemediation"), "64");
    // rvaClient did not exist in the fixture; it is created as the last child of Config and gets
    // upgradePort "80".
    EXPECT_THAT(probe.childNames("/Config"), ElementsAre("plugins", "rvaClient"));
    EXPECT_THAT(probe.childNames("/Config/rvaClient"), ElementsAre("upgradePort"));
    EXPECT_EQ(probe.text("/Config/rvaClient/upgradePort"), "80");

    const std::vector<std::string> log = session.logMessages();
    EXPECT_THAT(log, Contains("INFO: Adding tag rvaClient in kdr-varrow.xml"));
    EXPECT_THAT(log, Contains("INFO: Adding tag rvaClient/upgradePort in kdr-varrow.xml"));
    const auto runs = tool.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAre("-C", tool_, "-F", tool_ + "configvalues.txt", "-I", install_, "-L", temp_,
                                          "-O", "xmlgen"));
    EXPECT_THAT(log, Contains(HasSubstr("-C \"" + tool_ + "\\\" -F \"" + tool_ + "configvalues.txt\" -I \"" +
                                        install_ + "\\\" -L \"" + temp_ + "\\\" -O xmlgen")));
}

// Settings already in the file keep their values: 32 stays 32 and 8080 stays 8080, although the
// defaults would be 64 and 80.
TEST_F(XmlActionTest, UpdateKeepsSettingsThatArePresent) {
    PlaceFixture("varrow-complete.xml", Varrow());
    ToolStandin tool(tool_);
    PackageSession session(WithError());
    ASSERT_TRUE(session.ok());
    // Directories without their final backslash are taken as directories.
    session.setCustomActionData(install_.substr(0, install_.size() - 1) + ";" + temp_.substr(0, temp_.size() - 1));
    EXPECT_EQ(session.run(OVUpdateVarrowXML), 0u);
    XmlProbe probe(Varrow());
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe.text("/Config/plugins/kdr_csVarrow/MaxHostsForParallelRemediation"), "32");
    EXPECT_EQ(probe.text("/Config/rvaClient/upgradePort"), "8080");
    // rvaClient already exists in this fixture and is not added a second time.
    EXPECT_EQ(probe.count("//rvaClient"), 1u);
    // The "Adding tag" line is logged even when the tag turns out to be present already.
    EXPECT_THAT(session.logMessages(), Contains("INFO: Adding tag rvaClient in kdr-varrow.xml"));
    // The tool still gets both directories with trailing backslashes, which shows that the action
    // appends the backslash the data left out.
    ASSERT_EQ(tool.runs().size(), 1u);
    EXPECT_THAT(tool.runs()[0].args, ElementsAre("-C", tool_, "-F", tool_ + "configvalues.txt", "-I", install_, "-L",
                                                 temp_, "-O", "xmlgen"));
}

// Each failing step posts 25039 and returns 1603; what earlier steps saved stays.
TEST_F(XmlActionTest, UpdateFailsAtEachStepAndKeepsWhatWasSaved) {
    // In the logged message for a missing value, the two parts are separated by exactly 28 spaces,
    // and Contains matches the whole line.
    const std::string padded = std::string(28, ' ');
    struct Case {
        std::string name;
        std::string fixture;  // "" = no file
        std::string data;
        std::string line;
        std::string soapNamespace;  // after the run; "<none>" when the node is missing
        bool added;                 // the two added settings are there
        unsigned long toolExit;
    };
    const std::string done = "varrow.version.version8,varrow.version.version1";
    const std::string before = "varrow.version.version1";
    // The cases run in the action's step order: read the data, check the install dir, set
    // soapNamespace, add under kdr_csVarrow, check the temp folder, find configvalues.txt, run the
    // tool. Steps 3 and 4 save the file, so cases after them still find "done"; rvaClient is added
    // only once the kdr_csVarrow step succeeds.
    const Case cases[] = {
        {"no data", "varrow.xml", "", "ERROR: Failed to retrieve CustomActionData", before, false, 0},
        {"no install dir", "varrow.xml", ";" + temp_,
         "ERROR: The CustomActionData property did not pass" + padded + "OVFW_DIR value.", before, false, 0},
        {"no soap namespace", "varrow-no-soap.xml", install_ + ";" + temp_,
         "ERROR: Failed to set the value in file : " + Varrow(), "<none>", false, 0},
        {"no kdr_csVarrow", "varrow-no-csvarrow.xml", install_ + ";" + temp_,
         "Could not find the parent Config/plugins/kdr_csVarrow", done, false, 0},
        {"no temp folder", "varrow.xml", install_ + ";",
         "ERROR: The CustomActionData property did not pass" + padded + "TempFolder value.", done, true, 0},
        {"no configuration values", "varrow.xml", install_ + ";" + work_ + "\\elsewhere\\",
         "File: " + work_ + "\\elsewhere\\ofw\\configvalues.txt doesn't exist", done, true, 0},
        {"tool fails", "varrow.xml", install_ + ";" + temp_, "", done, true, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The fixture is placed again for each case, so every case starts from an unedited file;
        // the "no data" case shows that the fixture field is never empty here.
        PlaceFixture(test.fixture, Varrow());
        const std::string original = ReadFile(Varrow());
        ToolStandin tool(tool_);
        tool.setExit("xmlgen", test.toolExit);
        PackageSession session(WithError());
        ASSERT_TRUE(session.ok());
        session.setCustomActionData(test.data);
        // Every failing step makes the action return 1603, Windows Installer's fatal-error result,
        // and post error 25039 exactly once.
        EXPECT_EQ(session.run(OVUpdateVarrowXML), 1603u);
        EXPECT_THAT(PostedErrors(session), ElementsAre(kPostedError));
        if (!test.line.empty()) {
            EXPECT_THAT(session.logMessages(), Contains(test.line));
        }
        // A missing kdr_csVarrow parent produces two lines: the lookup's "Could not find the
        // parent" line and the action's own "Failed to add" line.
        if (test.name == "no kdr_csVarrow") {
            EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to add the value in file : " + Varrow()));
        }
        // Every earlier failure stops the action before it runs xmlgen, so the tool ran only when
        // a nonzero exit was set for it.
        EXPECT_EQ(tool.runs().size(), test.toolExit != 0 ? 1u : 0u);

        XmlProbe probe(Varrow());
        ASSERT_TRUE(probe.ok());
        EXPECT_EQ(probe.text("/Config/plugins/pmx_agent/soapNamespace"), test.soapNamespace);
        EXPECT_EQ(probe.count("/Config/rvaClient/upgradePort"), test.added ? 1u : 0u);
        // When soapNamespace is unchanged or missing, the action failed before its first save, so
        // the file must be byte-for-byte the fixture.
        if (test.soapNamespace == before || test.soapNamespace == "<none>") {
            EXPECT_EQ(ReadFile(Varrow()), original);
        }
    }
}

TEST(XmlBackupSuffix, LowThirtyTwoBitsInLowerCaseHex) {
    // Only the low 32 bits count, in lower-case hex with no leading zeros: 0x1000000ff drops bit
    // 32 and leaves "ff", and 0 becomes "0".
    EXPECT_EQ(XmlBackupSuffix(0x6d7c1a2bULL), "6d7c1a2b");
    EXPECT_EQ(XmlBackupSuffix(0x1000000ffULL), "ff");
    EXPECT_EQ(XmlBackupSuffix(0x0000abcdULL), "abcd");
    EXPECT_EQ(XmlBackupSuffix(0), "0");
}

// The backup copies each XML file it finds to "<name>.<suffix>", where the suffix is
// XmlBackupSuffix of the current time in seconds. The backup is tried with OVFW_DIR given both
// with and without its trailing backslash.
TEST_F(XmlActionTest, BackupCopiesTheFilesThereUnderTheTimeStamp) {
    WriteFile(install_ + "kdr-varrow.xml", "<Config/>");
    WriteFile(install_ + "extension.xml", "<extension/>");  // downloadConfig.xml is missing
    for (const std::string& property : {install_, install_.substr(0, install_.size() - 1)}) {
        SCOPED_TRACE(property);
        PackageContent content;
        content.properties["OVFW_DIR"] = property;
        PackageSession session(content);
        ASSERT_TRUE(session.ok());
        // The action reads the clock itself, so the test brackets the run with two readings and
        // tries each second in between. For example, before=0x6d7c1a2b and after=0x6d7c1a2c means
        // probing ".6d7c1a2b" and then ".6d7c1a2c".
        const unsigned long long before = static_cast<unsigned long long>(std::time(nullptr));
        EXPECT_EQ(session.run(OVBackupXMLFiles), 0u);
        const unsigned long long after = static_cast<unsigned long long>(std::time(nullptr));

        std::string suffix;
        for (unsigned long long t = before; t <= after && suffix.empty(); ++t) {
            if (GetFileAttributesA((install_ + "kdr-varrow.xml." + XmlBackupSuffix(t)).c_str()) !=
                INVALID_FILE_ATTRIBUTES)
                suffix = XmlBackupSuffix(t);
        }
        ASSERT_FALSE(suffix.empty());
        EXPECT_EQ(ReadFile(install_ + "kdr-varrow.xml." + suffix), "<Config/>");
        EXPECT_EQ(ReadFile(install_ + "extension.xml." + suffix), "<extension/>");
        // A source file that does not exist is logged and skipped; no backup is created for it,
        // and the action still returns 0.
        EXPECT_EQ(GetFileAttributesA((install_ + "downloadConfig.xml." + suffix).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_THAT(session.logMessages(), Contains("Cannot copy non-existent file: " + install_ + "downloadConfig.xml"));
    }

    // With no OVFW_DIR property at all, the action logs an error but still returns 0, so a failed
    // backup never fails the install.
    PackageSession session;
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.run(OVBackupXMLFiles), 0u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: unable to retrieve OVFW_DIR property."));
}

TEST_F(XmlActionTest, AttributeResetChoosesTheFilesByProductName) {
    const std::vector<std::string> files = {"kdr-varrow.xml", "extension.xml", "downloadConfig.xml"};
    struct Case {
        std::string productName;
        std::vector<bool> reset;  // per file above
    };
    // ProductName is matched without regard to case. The main edition resets kdr-varrow.xml and
    // extension.xml, the "Download Service" edition resets only downloadConfig.xml, and any other
    // name resets nothing.
    const Case cases[] = {
        {"Olvane Nimbara Fleetward", {true, true, false}},
        {"OLVANE nimbara FLEETWARD", {true, true, false}},
        {"olvane nimbara fleetward download service", {false, false, true}},
        {"Olvane Nimbara Fleetward Download Service", {false, false, true}},
        {"Olvane Fleetward", {false, false, false}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.productName);
        for (const std::string& name : files) {
            WriteFile(install_ + name, "<x/>");
            // Every file starts read-only and hidden, so a reset shows up as both bits cleared.
            SetFileAttributesA((install_ + name).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        }
        PackageContent content;
        content.properties["OVFW_DIR"] = install_;
        content.properties["ProductName"] = test.productName;
        PackageSession session(content);
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(session.run(OVRestoreXMLFileAttrib), 0u);
        for (size_t i = 0; i < files.size(); ++i) {
            const DWORD attributes = GetFileAttributesA((install_ + files[i]).c_str());
            if (test.reset[i]) {
                EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u) << files[i];
                EXPECT_THAT(session.logMessages(), Contains(install_ + files[i] + " file attributes changed successfully"));
            } else {
                // For a file that was not chosen, the test checks only that it is still read-only.
                EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << files[i];
            }
        }
        if (test.productName == "Olvane Fleetward") {
            // For an unmatched product name, the action logs an error with an empty file name
            // between the brackets.
            EXPECT_THAT(session.logMessages(), Contains(HasSubstr("Error updating attributes for [] file: [")));
        }
    }
    // Read-only files cannot be deleted, so normal attributes are restored once all cases are
    // done.
    for (const std::string& name : files) SetFileAttributesA((install_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);

    // Without the install directory nothing is touched.
    PackageContent content;
    content.properties["ProductName"] = "Olvane Nimbara Fleetward";
    PackageSession session(content);
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.run(OVRestoreXMLFileAttrib), 0u);
    // Without OVFW_DIR the action still returns 0, and no log line mentions attributes, which
    // shows that no file was looked at.
    EXPECT_THAT(session.logMessages(), Not(Contains(HasSubstr("attributes"))));
}

}  // namespace
