// The XML document operations against the real MSXML object: lookups,
// changes and their saved files (read back with a parser of the test's own),
// files that do not parse, saves that fail and COM that cannot start.
#include "util/log.h"
#include "harness/log_sandbox.h"
#include "harness/paths.h"
#include "xml/xml_document.h"
#include "xml_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace kdrtest;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSubsetOf;
using testing::Not;
using testing::StartsWith;

namespace {

// Runs the document helpers against the real MSXML object. Each test gets its own fresh directory
// and a log sandbox whose messages Capture slices.
class XmlDocumentTest : public testing::Test {
protected:
    // The log lines one piece of work wrote.
    std::vector<std::string> Capture(const std::function<void()>& work) {
        // Log_Begin runs before the count is taken, so any lines it writes are not part of the
        // result; only lines written by work are returned.
        Log_Begin(kBuildBanner);
        const size_t before = sandbox_.messages().size();
        work();
        const std::vector<std::string> all = sandbox_.messages();
        Log_End();
        return std::vector<std::string>(all.begin() + before, all.end());
    }

    // A copy of a fixture in the test's directory.
    std::string Place(const std::string& fixture) {
        const std::string path = dir_ + "\\" + fixture;
        PlaceFixture(fixture, path);
        return path;
    }

    LogSandbox sandbox_;
    // Initialized once for each test object, so every test gets a new, empty directory for its
    // fixture copies.
    const std::string dir_ = FreshTestDir("-xml");
};

TEST_F(XmlDocumentTest, GetNodeTextFindsNodesAndReportsMissingOnes) {
    const std::string file = Place("varrow.xml");
    std::string text = "unchanged";
    std::vector<std::string> log = Capture([&] {
        EXPECT_TRUE(Util_GetNodeTextValue(file, "Config/plugins/pmx_agent/soapNamespace", text));
    });
    EXPECT_EQ(text, "varrow.version.version1");
    // A successful lookup writes only its function banner to the log.
    EXPECT_EQ(log, (std::vector<std::string>{"--- function: Util_GetNodeTextValue"}));

    // The text of an element is that of all its descendants.
    EXPECT_TRUE(Util_GetNodeTextValue(file, "Config/plugins/kdr_csVarrow", text));
    EXPECT_EQ(text, "true");

    log = Capture([&] { EXPECT_FALSE(Util_GetNodeTextValue(file, "Config/rvaClient/upgradePort", text)); });
    EXPECT_THAT(log, Contains("Could not find the xpath Config/rvaClient/upgradePort"));
}

TEST_F(XmlDocumentTest, FileThatDoesNotParseIsReportedAndFindsNothing) {
    const std::string file = Place("broken.xml");
    std::string text;
    const std::vector<std::string> log = Capture([&] { EXPECT_FALSE(Util_GetNodeTextValue(file, "Configure", text)); });
    // A file that fails to load is logged, and the lookup still runs and reports the xpath as not
    // found; the function returns FALSE.
    EXPECT_EQ(log, (std::vector<std::string>{"--- function: Util_GetNodeTextValue", "Failed to load file:" + file,
                                             "Could not find the xpath Configure"}));

    // A missing file reads the same way.
    EXPECT_FALSE(Util_GetNodeTextValue(dir_ + "\\absent.xml", "Config", text));
}

TEST_F(XmlDocumentTest, SetNodeTextReplacesTheTextAndSavesOnlyWhenTheNodeExists) {
    const std::string file = Place("varrow.xml");
    const std::vector<std::string> log = Capture([&] {
        EXPECT_TRUE(Util_SetNodeTextValue(file, "Config/plugins/pmx_agent/soapNamespace", "a,b"));
    });
    // The file is saved right after the change, which the success line records.
    EXPECT_THAT(log, Contains("File:" + file + " has been modified successfully"));
    XmlProbe probe(file);
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe.text("/Config/plugins/pmx_agent/soapNamespace"), "a,b");
    // Nodes other than the target keep their text after the save.
    EXPECT_EQ(probe.text("/Config/plugins/kdr_csVarrow/enabled"), "true");

    const std::string before = ReadFile(file);
    // A missing node returns FALSE and leaves the file byte-for-byte the same, so nothing was
    // saved.
    EXPECT_FALSE(Util_SetNodeTextValue(file, "Config/plugins/missing", "x"));
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(XmlDocumentTest, SearchAndAppendAddsOnlyAMissingLastStep) {
    const std::string file = Place("varrow-complete.xml");
    const std::string original = ReadFile(file);

    // Present with another text: TRUE, the file is not touched.
    EXPECT_TRUE(Util_SearchAndAppend(file, "Config/plugins/kdr_csVarrow/MaxHostsForParallelRemediation", "64"));
    EXPECT_EQ(ReadFile(file), original);

    // A missing parent is not created; a path without "/" has no parent.
    std::vector<std::string> log =
        Capture([&] { EXPECT_FALSE(Util_SearchAndAppend(file, "Config/nothing/here", "1")); });
    EXPECT_THAT(log, Contains("Could not find the parent Config/nothing"));
    // The path is split at its last "/", and "Toplevel" has none, so there is no parent to look
    // up.
    log = Capture([&] { EXPECT_FALSE(Util_SearchAndAppend(file, "Toplevel", "1")); });
    EXPECT_THAT(log, Contains("Error: Cannot parse parent tag: Toplevel"));
    EXPECT_EQ(ReadFile(file), original);

    // Missing: created as the parent's last child, with its text.
    log = Capture([&] { EXPECT_TRUE(Util_SearchAndAppend(file, "Config/rvaClient/timeout", "30")); });
    // The path is split at its last "/" into the parent xpath and the name of the new child.
    EXPECT_THAT(log, Contains("Paths parent:Config/rvaClient,child:timeout"));
    EXPECT_THAT(log, Contains("Creating New Node: timeout"));
    EXPECT_THAT(log, Contains("File:" + file + " has been modified successfully"));
    XmlProbe probe(file);
    ASSERT_TRUE(probe.ok());
    // The new node goes after the existing upgradePort, and upgradePort keeps its value.
    EXPECT_THAT(probe.childNames("/Config/rvaClient"), ElementsAre("upgradePort", "timeout"));
    EXPECT_EQ(probe.text("/Config/rvaClient/timeout"), "30");
    EXPECT_EQ(probe.text("/Config/rvaClient/upgradePort"), "8080");
}

// The change succeeds only if the root's name matches exactly and the attribute already exists on
// it; the function never adds an attribute.
TEST_F(XmlDocumentTest, DocumentElementAttributeIsSetOnlyOnTheNamedRootThatCarriesIt) {
    const std::string file = Place("ssl-bare.xml");
    const std::string original = ReadFile(file);
    struct Case {
        const char* element;
        const char* attribute;
        const char* value;
        const char* line;
    };
    const Case refused[] = {
        {"Config", "class", "x", "ERROR: DocumentElement:Configure doesn't match the input:Config"},
        {"configure", "class", "x", "ERROR: DocumentElement:Configure doesn't match the input:configure"},
        {"Configure", "version", "x", "Did not find the Attribute version"},
    };
    for (const Case& test : refused) {
        SCOPED_TRACE(test.line);
        const std::vector<std::string> log = Capture([&] {
            EXPECT_FALSE(Util_SetDocumentElementAttributeValue(file, test.element, test.attribute, test.value));
        });
        // The root's name is logged for every call that gets as far as loading the file, including
        // calls that are refused.
        EXPECT_THAT(log, Contains("Document Element name in the xml: Configure"));
        EXPECT_THAT(log, Contains(test.line));
        EXPECT_EQ(ReadFile(file), original);
    }

    // The value in place already: TRUE, nothing written.
    std::vector<std::string> log = Capture([&] {
        // When the value is unchanged the call returns TRUE and does not save.
        EXPECT_TRUE(Util_SetDocumentElementAttributeValue(file, "Configure", "id", "sslContextFactory"));
    });
    EXPECT_THAT(log, Contains("Not updating the xml, as value in file and input is same"));
    EXPECT_EQ(ReadFile(file), original);

    log = Capture([&] {
        EXPECT_TRUE(Util_SetDocumentElementAttributeValue(file, "Configure", "class", "a.b.C$Server"));
    });
    EXPECT_THAT(log, Contains("Attribute value from file: org.eclipse.jetty.util.ssl.SslContextFactory from "
                              "input:a.b.C$Server"));
    EXPECT_THAT(log, Contains("File:" + file + " has been saved successfully"));
    XmlProbe probe(file);
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe.text("/Configure/@class"), "a.b.C$Server");
    // Other attributes on the root keep their values.
    EXPECT_EQ(probe.text("/Configure/@id"), "sslContextFactory");

    const std::string broken = Place("broken.xml");
    log = Capture([&] { EXPECT_FALSE(Util_SetDocumentElementAttributeValue(broken, "Configure", "class", "x")); });
    // Unlike the text lookups, this function reports a load failure as a parsing error and returns
    // FALSE.
    EXPECT_THAT(log, Contains("ERROR: Parsing error in the file: " + broken));
}

// A save that fails is a failed change, never a success: the file stays as
// it was and each operation logs its error line.
TEST_F(XmlDocumentTest, FailingSaveIsAFailure) {
    const std::string file = Place("varrow.xml");
    const std::string ssl = Place("ssl-bare.xml");
    const std::string original = ReadFile(file);
    const std::string originalSsl = ReadFile(ssl);
    // Held open for reading by another handle that lets others read but not write.
    UniqueHandle holdVarrow(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    UniqueHandle holdSsl(CreateFileA(ssl.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holdVarrow && holdSsl);

    std::vector<std::string> log =
        Capture([&] { EXPECT_FALSE(Util_SetNodeTextValue(file, "Config/plugins/pmx_agent/soapNamespace", "x")); });
    // The text setter reports a failed save as an XML exception and never logs its success line.
    EXPECT_THAT(log, Contains("Error: XML exception occured"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("modified successfully"))));

    // rvaClient is missing from varrow.xml, so the call tries to append the node and save, and it
    // is the save that fails.
    log = Capture([&] { EXPECT_FALSE(Util_SearchAndAppend(file, "Config/rvaClient", "")); });
    EXPECT_THAT(log, Contains("Error: XML exception occured:"));

    log = Capture([&] { EXPECT_FALSE(Util_SetDocumentElementAttributeValue(ssl, "Configure", "class", "x")); });
    // The attribute setter logs the COM error with its code, meaning, source and description on
    // one line; the code's printed form starts with 8.
    EXPECT_THAT(log, Contains(AllOf(StartsWith("Error: Code = 8"), HasSubstr(" Code meaning = "),
                                    HasSubstr(" Source = "), HasSubstr(" Description = "))));

    // The handles are closed before the files are read back for comparison.
    holdVarrow.reset();
    holdSsl.reset();
    EXPECT_EQ(ReadFile(file), original);
    EXPECT_EQ(ReadFile(ssl), originalSsl);
}

// On a thread whose COM apartment is already multithreaded, CoInitialize
// fails: every operation ends with FALSE and its line.
TEST_F(XmlDocumentTest, ComThatCannotStartFailsEveryOperation) {
    const std::string file = Place("varrow.xml");
    const std::string ssl = Place("ssl-bare.xml");
    std::vector<std::string> log = Capture([&] {
        std::thread worker([&] {
            // The worker thread joins the multithreaded apartment first. The helpers' own COM
            // start-up then fails on this thread, and each helper returns FALSE.
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            std::string text;
            EXPECT_FALSE(Util_GetNodeTextValue(file, "Config", text));
            EXPECT_FALSE(Util_SetNodeTextValue(file, "Config/plugins/pmx_agent/soapNamespace", "x"));
            EXPECT_FALSE(Util_SearchAndAppend(file, "Config/rvaClient", ""));
            EXPECT_FALSE(Util_SetDocumentElementAttributeValue(ssl, "Configure", "class", "x"));
            CoUninitialize();
        });
        worker.join();
    });
    // The two forms, with and without a colon, come from different helpers.
    EXPECT_THAT(log, Contains("Error: XML exception occured"));
    EXPECT_THAT(log, Contains("Error: XML exception occured:"));
    EXPECT_THAT(log, Contains("Failed to initialize COM environment"));
    // Nothing was saved, so the copy still equals the original fixture.
    EXPECT_EQ(ReadFile(file), ReadFile(XmlFixture("varrow.xml")));
}

TEST(ComErrorMeaning, SystemTextOrTheFallbackForms) {
    struct Case {
        HRESULT code;
        std::string systemText;
        std::string meaning;
    };
    // When there is system text, its trailing line break is dropped. Without it, codes from
    // 0x80040201 to 0x8004FFFF become "IDispatch error #" followed by the code minus 0x80040200:
    // 0x80040201 gives #1, and 0x8004FFFF gives 0xFDFF, which is 65023. Every other code becomes
    // "Unknown error 0x" followed by eight upper-case hex digits.
    const Case cases[] = {
        {static_cast<HRESULT>(0x80070005), "Access is denied.\r\n", "Access is denied."},
        {static_cast<HRESULT>(0x80040201), "", "IDispatch error #1"},
        {static_cast<HRESULT>(0x8004FFFF), "", "IDispatch error #65023"},
        {static_cast<HRESULT>(0x80040200), "", "Unknown error 0x80040200"},
        {static_cast<HRESULT>(0x80050000), "", "Unknown error 0x80050000"},
        {static_cast<HRESULT>(0x8BADF00D), "", "Unknown error 0x8BADF00D"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ComErrorMeaningFromText(test.code, test.systemText), test.meaning)
            << std::hex << static_cast<unsigned long>(test.code);
    }
    // The system's own text, without its line break.
    const std::string denied = ComErrorMeaning(E_ACCESSDENIED);
    EXPECT_FALSE(denied.empty());
    EXPECT_NE(denied.back(), '\n');
    EXPECT_EQ(denied.find("Unknown error"), std::string::npos);
}

}  // namespace
