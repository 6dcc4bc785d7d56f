/*
 * Runs the service exports through a package session against real services that TestService
 * installs for each test. A test writes CustomActionData, runs the export and checks its return
 * code, the service's state and the exact lines in the session log. OVControlService reads
 * "name;flag", OVServiceConfigRestart reads "name;reset;delay" and builds its failure-actions
 * record with ServiceFailureActions, and ServiceConfigRestartWith takes the configuring call as a
 * parameter so the record it sends can be captured. OVStopOFWService is checked with a
 * MessageBoxAnswerer that records each box and answers it. Failures in these exports are logged,
 * and no Error or Warning message is posted.
 */
#include "service/service_actions.h"

#include "frame/frame.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "service/testservice_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <winsvc.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// ---- OVControlService ----------------------------------------------------

TEST(ControlServiceAction, FlagStartsOrStopsAndNothingFails) {
    TestService service("kdrTestControlled", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();

    // A missing or non-numeric flag reads as 0: stop.
    struct Step {
        // The CustomActionData for one run, the state the service must reach, and a log line that
        // run must write.
        const char* data;
        DWORD stateAfter;
        const char* logged;
    };
    // The steps alternate between start and stop, so each step changes the state left by the one
    // before and the state check means something. "; +2" parses as 2 and any nonzero flag starts
    // the service. ";1;extra" ignores the third field. "yes" reads as 0, so it stops the service.
    const Step steps[] = {
        {"kdrTestControlled;1", SERVICE_RUNNING, "OVControlService service name kdrTestControlled start:1"},
        {"kdrTestControlled;0", SERVICE_STOPPED, "OVControlService service name kdrTestControlled start:0"},
        {"kdrTestControlled; +2", SERVICE_RUNNING, "OVControlService service name kdrTestControlled start:2"},
        {"kdrTestControlled;", SERVICE_STOPPED, "OVControlService service name kdrTestControlled start:0"},
        {"kdrTestControlled;1;extra", SERVICE_RUNNING, "OVControlService service name kdrTestControlled start:1"},
        {"kdrTestControlled", SERVICE_STOPPED, "OVControlService service name kdrTestControlled start:0"},
        {"kdrTestControlled;1", SERVICE_RUNNING, "OVControlService service name kdrTestControlled start:1"},
        {"kdrTestControlled;yes", SERVICE_STOPPED, "OVControlService service name kdrTestControlled start:0"},
    };
    for (const Step& step : steps) {
        session.setCustomActionData(step.data);
        // The export returns 0 for every step, whether it started or stopped the service.
        EXPECT_EQ(session.run(OVControlService), 0u) << step.data;
        EXPECT_EQ(service.state(), step.stateAfter) << step.data;
        EXPECT_THAT(session.logMessages(), Contains(step.logged));
    }
    // Stops list the dependents first.
    EXPECT_THAT(session.logMessages(), Contains("EnumDependentSrvcs::serviceState: 3"));
}

TEST(ControlServiceAction, EmptyNameOrMissingServiceOnlyLogs) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();

    // An empty string and ";1" both give an empty name, logged with flags 0 and 1. This is why
    // "service name is empty" is counted twice below.
    session.setCustomActionData("");
    EXPECT_EQ(session.run(OVControlService), 0u);
    session.setCustomActionData(";1");
    EXPECT_EQ(session.run(OVControlService), 0u);
    // A name that does not exist still gets a start attempt, and it is logged with 1060,
    // ERROR_SERVICE_DOES_NOT_EXIST.
    session.setCustomActionData("kdrNoSuchService;1");
    EXPECT_EQ(session.run(OVControlService), 0u);

    const auto lines = session.logMessages();
    EXPECT_THAT(lines, Contains("--- CA exec: OVControlService"));
    EXPECT_THAT(lines, Contains("OVControlService service name  start:0"));
    EXPECT_THAT(lines, Contains("OVControlService service name  start:1"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "service name is empty"), 2);
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrNoSuchService service NOT STARTED Error: 1060"));
    // None of the three failures posts an Error or Warning message to the installer.
    EXPECT_TRUE(session.messagesOfKind(INSTALLMESSAGE_ERROR).empty());
    EXPECT_TRUE(session.messagesOfKind(INSTALLMESSAGE_WARNING).empty());
}

// ---- OVServiceConfigRestart ----------------------------------------------

TEST(ServiceFailureActionsRecord, ThreeRestartsAfterTheDelayInMilliseconds) {
    // Reset is given in seconds and kept unchanged. Delay is given in seconds and stored in
    // milliseconds, so 60 becomes 60000, 1 becomes 1000 and 0 stays 0.
    struct Case {
        long reset, delay;
        DWORD expectedReset, expectedDelayMs;
    };
    const Case cases[] = {{86400, 60, 86400, 60000}, {0, 0, 0, 0}, {1, 1, 1, 1000}};
    for (const Case& c : cases) {
        ServiceFailureActions actions(c.reset, c.delay);
        // The record is held by reference and read only in this iteration, while actions is still
        // in scope.
        const SERVICE_FAILURE_ACTIONSA& record = actions.get();
        EXPECT_EQ(record.dwResetPeriod, c.expectedReset);
        EXPECT_EQ(record.lpRebootMsg, nullptr);
        EXPECT_EQ(record.lpCommand, nullptr);
        ASSERT_EQ(record.cActions, 3u);
        // Every one of the three actions is a restart with the same delay.
        for (DWORD i = 0; i < 3; ++i) {
            EXPECT_EQ(record.lpsaActions[i].Type, SC_ACTION_RESTART);
            EXPECT_EQ(record.lpsaActions[i].Delay, c.expectedDelayMs);
        }
    }
}

TEST(ServiceConfigRestartAction, FieldsAndServiceDecideTheResult) {
    TestService service("kdrTestRestart", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();

    struct Case {
        const char* data;
        UINT result;
        const char* logged;  // an error line, or nullptr for none
    };
    // The fields are checked in order: name, reset period, delay. An empty string therefore fails
    // on the name first. "soon" passes because the delay is only checked for being non-empty. A
    // missing third field and an empty one give the same error.
    const Case cases[] = {
        {"kdrTestRestart;86400;60", 0, nullptr},
        {"kdrTestRestart;0;0", 0, nullptr},
        {"kdrTestRestart;86400;soon", 0, nullptr},  // not empty, so accepted (delay 0)
        {"kdrTestRestart;86400", 1603, "ERROR: The CustomActionData property has no delayed start info."},
        {"kdrTestRestart;86400;", 1603, "ERROR: The CustomActionData property has no delayed start info."},
        {"kdrTestRestart", 1603, "ERROR: The CustomActionData property has no reset period info."},
        {";86400;60", 1603, "ERROR: The CustomActionData property has no service name info."},
        {"", 1603, "ERROR: The CustomActionData property has no service name info."},
        {"kdrNoSuchService;86400;60", 1603, "ERROR: Failed to open service: 'kdrNoSuchService' [1060]"},
    };
    for (const Case& c : cases) {
        // Only the lines added by this run are checked. The log builds up across cases, so the
        // check for no "ERROR:" would otherwise see earlier failures.
        const size_t before = session.logMessages().size();
        session.setCustomActionData(c.data);
        EXPECT_EQ(session.run(OVServiceConfigRestart), c.result) << c.data;
        const auto all = session.logMessages();
        const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
        EXPECT_THAT(lines, Contains("--- CA exec: OVServiceConfigRestart")) << c.data;
        // For a successful case, no line of its run may contain "ERROR:" at all.
        if (c.logged != nullptr)
            EXPECT_THAT(lines, Contains(c.logged)) << c.data;
        else
            EXPECT_THAT(lines, Not(Contains(HasSubstr("ERROR:")))) << c.data;
    }
    // Failures are only logged.
    EXPECT_TRUE(session.messagesOfKind(INSTALLMESSAGE_ERROR).empty());
    // None of the failing cases above posts a message to the installer; they only write to the
    // log.
    EXPECT_TRUE(session.messagesOfKind(INSTALLMESSAGE_WARNING).empty());
}

// What the export hands to the system: the exact failure-actions record.
// Wine accepts the call but keeps no failure actions to read back, so the
// call is passed in.
TEST(ServiceConfigRestartAction, SendsTheResetPeriodAndThreeDelayedRestarts) {
    TestService service("kdrTestRestart", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setCustomActionData("kdrTestRestart;86400;60");

    // One captured call. rebootMessageOrCommand starts as true, so a false value can only come
    // from a record with both pointers null.
    struct Sent {
        DWORD level = 0;
        DWORD resetPeriod = 0;
        bool rebootMessageOrCommand = true;
        std::vector<std::pair<SC_ACTION_TYPE, DWORD>> actions;
    };
    std::vector<Sent> sent;
    BOOL answer = TRUE;
    // Stands in for the configuring call (handle, level, info). It copies each field out, so the
    // checks can run after the export has returned.
    const auto record = [&](SC_HANDLE handle, DWORD level, LPVOID info) -> BOOL {
        EXPECT_NE(handle, nullptr);
        Sent call;
        call.level = level;
        const auto* failure = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
        call.resetPeriod = failure->dwResetPeriod;
        call.rebootMessageOrCommand = failure->lpRebootMsg != nullptr || failure->lpCommand != nullptr;
        for (DWORD i = 0; i < failure->cActions; ++i)
            call.actions.emplace_back(failure->lpsaActions[i].Type, failure->lpsaActions[i].Delay);
        sent.push_back(call);
        // Sets last error to 5 (ERROR_ACCESS_DENIED), so the export's log line is expected to end
        // in "[5]".
        if (!answer) ::SetLastError(ERROR_ACCESS_DENIED);
        return answer;
    };

    CaFrame frame("test");
    // Reads "kdrTestRestart;86400;60" from the session: reset 86400 s and three restarts after 60
    // s, which is 60000 ms.
    EXPECT_EQ(ServiceConfigRestartWith(record, session.handle()), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].level, static_cast<DWORD>(SERVICE_CONFIG_FAILURE_ACTIONS));
    EXPECT_EQ(sent[0].resetPeriod, 86400u);
    EXPECT_FALSE(sent[0].rebootMessageOrCommand);
    const std::pair<SC_ACTION_TYPE, DWORD> restartAfterAMinute{SC_ACTION_RESTART, 60000};
    const std::vector<std::pair<SC_ACTION_TYPE, DWORD>> threeRestarts(3, restartAfterAMinute);
    EXPECT_EQ(sent[0].actions, threeRestarts);

    // A refused call fails the action with the system's code in the log.
    answer = FALSE;
    // A refused call is still made exactly once, and the export then returns 1603.
    EXPECT_EQ(ServiceConfigRestartWith(record, session.handle()), 1603u);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_THAT(session.logMessages(), Contains("ERROR: Failed to config service: 'kdrTestRestart' [5]"));
}

// ---- OVStopOFWService ----------------------------------------------------

TEST(StopAgentServiceAction, NoAgentServiceShowsNothing) {
    // Makes sure no agent service exists before the session runs.
    TestService::Remove(kAgentServiceName);
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    // Cancel would fail the action if a box were shown. An empty box list therefore proves no box
    // was shown.
    MessageBoxAnswerer boxes(IDCANCEL);
    // Full UI. A box could be shown here, so its absence comes from the missing service and not
    // from the UI level.
    session.setProperty("UILevel", "5");

    EXPECT_EQ(session.run(OVStopOFWService), 0u);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_THAT(session.logMessages(), Contains("Srvc_IsService::done Service does NOT EXIST"));
}

TEST(StopAgentServiceAction, StoppableAgentIsStoppedWithoutAsking) {
    // A plain agent that accepts the stop control. The IDCANCEL answer again turns any box into a
    // visible failure.
    TestService agent(kAgentServiceName, {});
    ASSERT_TRUE(agent.installed()) << agent.createError();
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitFor(SERVICE_RUNNING));
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    MessageBoxAnswerer boxes(IDCANCEL);

    EXPECT_EQ(session.run(OVStopOFWService), 0u);
    EXPECT_EQ(agent.state(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(boxes.boxes().empty());
    // No dependents listed for this stop.
    EXPECT_THAT(session.logMessages(), Not(Contains(HasSubstr("EnumDependentSrvcs"))));
}

TEST(StopAgentServiceAction, AgentThatWillNotStopAsksAtEveryUiLevelButNone) {
    // --ignore-stop keeps the agent running after a stop, so every run takes the path of asking
    // the user.
    TestService agent(kAgentServiceName, {"--ignore-stop"});
    ASSERT_TRUE(agent.installed()) << agent.createError();
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitFor(SERVICE_RUNNING));
    PackageContent content;
    // ProductName becomes the box caption, as checked below.
    content.properties["ProductName"] = "Olvane Fleetward Test";
    // Shown as it stands: not formatted by the installer.
    content.errors[25142] = "[ProductName] service did not stop. OK goes on, Cancel ends setup.";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    // A window whose handle must be the owner of each box.
    InstallerWindow installer("Olvane Fleetward");
    MessageBoxAnswerer boxes;

    struct Case {
        const char* uiLevel;
        int answer;
        UINT result;
    };
    // A silent installation (2) shows nothing and goes on as OK would.
    const Case cases[] = {{"2", IDCANCEL, 0}, {"3", IDOK, 0}, {"4", IDCANCEL, 1603}, {"5", IDOK, 0}};
    for (const Case& c : cases) {
        session.setProperty("UILevel", c.uiLevel);
        boxes.setAnswer(c.answer);
        EXPECT_EQ(session.run(OVStopOFWService), c.result) << "UILevel " << c.uiLevel;
    }
    ASSERT_EQ(boxes.boxes().size(), 3u);
    for (const ShownBox& box : boxes.boxes()) {
        EXPECT_EQ(box.caption, "Olvane Fleetward Test");
        EXPECT_EQ(box.text, "[ProductName] service did not stop. OK goes on, Cancel ends setup.");
        EXPECT_EQ(box.buttons, (std::vector<int>{IDOK, IDCANCEL}));
        EXPECT_EQ(box.owner, installer.handle());
    }
    // The ignored stop leaves the agent running after all four runs.
    EXPECT_EQ(agent.state(), static_cast<DWORD>(SERVICE_RUNNING));
    const auto log = session.logMessages();
    // Each of the four runs logs the failed stop, whatever its UI level. Only the run at level 2
    // logs the skipped box.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Fleetward service failed to stop."), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "No message box shown at UI level 2; taking OK: the installation goes on."),
              1);
}
