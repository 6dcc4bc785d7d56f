// The management-server check (OVValidateCSServerInfo) with the tool stand-in:
// the command the tool receives, the masked log line, the message box for
// each outcome and the two result properties.
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "harness/paths.h"
#include "harness/tool_standin.h"
#include "net/cs_server_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>


using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

PackageContent WithErrors() { return kdrtest::WithErrors({25076, 25078, 25125, 25131, 25132, 25140}); }

class CsServerCheck : public ToolCheckTest {
protected:
    Properties Complete(const std::string& host, const std::string& password = "secret") const {
        return {{"CS_SERVER_IP", host},           {"CS_SERVER_PORT", "8443"},
                {"CS_SERVER_ADMIN_USER", "admin"}, {"CS_SERVER_ADMIN_PASSWORD", password},
                {"TEMP_DIR", temp_}};
    }

    // Runs the check with full UI; both result properties hold values left
    // over from an earlier run.
    static void Run(PackageSession& session, const Properties& properties, const char* uiLevel = "5") {
        RunCheck(session, OVValidateCSServerInfo, {"CSServerInfoOK", "CS_SERVER_IP_LOCAL"}, properties, uiLevel);
    }
};

TEST_F(CsServerCheck, AForeignServerPassesWithTheCredentialsExactlyAndMaskedInTheLog) {
    const std::string canary = "Pw\" -O extdelete \"7c3aff";
    MessageBoxAnswerer boxes;
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    Properties properties = Complete("192.0.2.50", canary);
    properties[2].second = "dom\\ad min";
    Run(session, properties);
    EXPECT_EQ(session.property("CSServerInfoOK"), "1");
    EXPECT_EQ(session.property("CS_SERVER_IP_LOCAL"), "");
    EXPECT_THAT(boxes.boxes(), IsEmpty());

    const auto runs = tool_->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].args, ElementsAre("-v", "192.0.2.50", "-p", "8443", "-U", "dom\\ad min", "-P", canary, "-C",
                                          temp_ + "ofw\\", "-L", temp_, "-O", "csversion"));
    EXPECT_THAT(session.logMessages(),
                Contains("CS validation command: [\"-v 192.0.2.50 -p 8443 -U \"dom\\ad min\" -P *********** -C \"" +
                         temp_ + "ofw\\\\\" -L \"" + temp_ + "\\\" -O csversion\"]"));
    EXPECT_THAT(session.log().rawLog(), Not(HasSubstr("7c3aff")));
}

TEST_F(CsServerCheck, ALocalAddressIsFlagged) {
    MessageBoxAnswerer boxes;
    PackageSession session(WithErrors());
    ASSERT_TRUE(session.ok()) << session.openResult();
    Run(session, Complete("127.0.0.1"));
    EXPECT_EQ(session.property("CSServerInfoOK"), "1");
    EXPECT_EQ(session.property("CS_SERVER_IP_LOCAL"), "1");
    EXPECT_THAT(boxes.boxes(), IsEmpty());
}

TEST_F(CsServerCheck, ToolFailuresShowTheMappedMessage) {
    struct Case {
        DWORD exitCode;
        int id;
    };
    const Case cases[] = {{102, 25132}, {103, 25131}, {104, 25140}, {105, 25125},
                          {109, 25131}, {199, 25140}, {2, 25140},   {4242, 25140}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.exitCode);
        tool_->setExit("csversion", test.exitCode);
        MessageBoxAnswerer boxes;
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        Run(session, Complete("127.0.0.1"));
        EXPECT_EQ(session.property("CSServerInfoOK"), "");
        EXPECT_EQ(session.property("CS_SERVER_IP_LOCAL"), "");
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, ErrorText(test.id));
        EXPECT_EQ(boxes.boxes()[0].caption, "Test Product");
        EXPECT_THAT(boxes.boxes()[0].buttons, ElementsAre(IDOK));
        EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
    }
}

TEST_F(CsServerCheck, EachMissingInputShowsTheFillInMessageWithoutRunningTheTool) {
    struct Case {
        const char* property;
        std::string line;
    };
    const Case cases[] = {
        {"CS_SERVER_IP", "ERROR: CS_SERVER_IP property does not have a value!"},
        {"CS_SERVER_PORT", "ERROR: CS_SERVER_PORT property does not have a value!"},
        {"CS_SERVER_ADMIN_USER", "ERROR: CS_SERVER_ADMIN_USER property does not have a value!"},
        {"CS_SERVER_ADMIN_PASSWORD", "ERROR: CS_SERVER_ADMIN_PASSWORD property does not have a value!"},
        {"TEMP_DIR", "ERROR: unable to retrieve TempFolder property value"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.property);
        Properties properties = Complete("127.0.0.1");
        for (auto& property : properties)
            if (property.first == test.property) property.second = "";
        MessageBoxAnswerer boxes;
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        Run(session, properties);
        EXPECT_EQ(session.property("CSServerInfoOK"), "");
        EXPECT_EQ(session.property("CS_SERVER_IP_LOCAL"), "");
        EXPECT_THAT(session.logMessages(), Contains(test.line));
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, ErrorText(25076));
    }
    EXPECT_THAT(tool_->runs(), IsEmpty());
}

TEST_F(CsServerCheck, LocalhostAsksAndOnlyOkPasses) {
    struct Case {
        const char* uiLevel;
        int answer;
        size_t boxes;
        const char* ok;
    };
    for (const Case& test : {Case{"5", IDCANCEL, 1, ""}, Case{"5", IDOK, 1, "1"}, Case{"2", IDCANCEL, 0, "1"}}) {
        SCOPED_TRACE(std::string("UILevel ") + test.uiLevel + " answer " + std::to_string(test.answer));
        MessageBoxAnswerer boxes(test.answer);
        PackageSession session(WithErrors());
        ASSERT_TRUE(session.ok()) << session.openResult();
        Run(session, Complete("LOCALHOST"), test.uiLevel);
        EXPECT_EQ(session.property("CSServerInfoOK"), test.ok);
        EXPECT_EQ(session.property("CS_SERVER_IP_LOCAL"), "1");
        EXPECT_THAT(session.logMessages(), Contains("WARNING:entered localhost as IP address for CS Server."));
        ASSERT_EQ(boxes.boxes().size(), test.boxes);
        if (test.boxes == 1) {
            EXPECT_EQ(boxes.boxes()[0].text, ErrorText(25078));
            EXPECT_THAT(boxes.boxes()[0].buttons, ElementsAre(IDOK, IDCANCEL));
            EXPECT_EQ(boxes.boxes()[0].icon, static_cast<UINT>(MB_ICONWARNING));
        }
    }
}

}  // namespace
