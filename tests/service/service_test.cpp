/*
 * Tests the service helper library directly. Each service call has its own error-text table, and a
 * code missing from a table falls back to a generic row. The dependents list is built by a
 * function that takes its enumeration call as a parameter, so FakeDependents can make it grow the
 * buffer. Existence, state, start and stop are checked against real TestService instances. OpenLog
 * collects each test's log lines, and Srvc_GetLastError holds the code of the most recent failure.
 * The start and stop waits take a sleep call from SleepRecorder, so a 30 s give-up can be counted
 * without waiting and a real stop-pending period can still pass.
 */
#include "service/service.h"

#include "harness/log_sandbox.h"
#include "harness/sleep_recorder.h"
#include "service/testservice_fixture.h"
#include "util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <winsvc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Counts lines that equal `line` exactly, not lines that merely contain it.
size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

// ---- Message tables ------------------------------------------------------

TEST(ServiceMessages, EachCallHasItsOwnTableAndAGenericRow) {
    struct Case {
        SrvcCall call;
        DWORD code;
        const char* text;
    };
    // The same code 5 gets a different text for each call. A code with no row for its call falls
    // to "Prefix::Error: N": 1060 on ManagerOpen prints "OpenSrvcManager::Error: 1060", although
    // ServiceOpen has its own row for 1060.
    const Case cases[] = {
        {SrvcCall::ManagerOpen, 5,
         "OpenSrvcManager::ERROR_ACCESS_DENIED The specified service control manager database handle does not have "
         "access to the service Error: 5"},
        {SrvcCall::ManagerOpen, 1065,
         "OpenSrvcManager::ERROR_DATABASE_DOES_NOT_EXIST The specified database does not exis Error: 1065"},
        {SrvcCall::ManagerOpen, 1060, "OpenSrvcManager::Error: 1060"},
        {SrvcCall::ServiceOpen, 1060,
         "OpenSrvc::ERROR_SERVICE_DOES_NOT_EXIST The specified service does not exist Error: 1060"},
        {SrvcCall::ServiceOpen, 123, "OpenSrvc::ERROR_INVALID_NAME The specified service name is invalid Error: 123"},
        {SrvcCall::Control, 5,
         "ControlSrvc::ERROR_ACCESS_DENIED The handle does not have the required access right Error: 5"},
        {SrvcCall::Control, 1051,
         "ControlSrvc::ERROR_DEPENDENT_SERVICES_RUNNING The service cannot be stopped because other running services "
         "are dependent on it Error: 1051"},
        {SrvcCall::Control, 1061,
         "ControlSrvc::ERROR_SERVICE_CANNOT_ACCEPT_CTRL The requested control code cannot be sent to the service "
         "because the state of the service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING "
         "Error: 1061"},
        {SrvcCall::Control, 1062, "ControlSrvc::ERROR_SERVICE_NOT_ACTIVE The service has not been started Error: 1062"},
        {SrvcCall::Control, 1052, "ControlSrvc::Error: 1052"},
        {SrvcCall::Query, 6, "QuerySrvcStatus::ERROR_INVALID_HANDLE The specified handle is invalid Error: 6"},
        {SrvcCall::Query, 1060, "QuerySrvcStatus::Error: 1060"},
        {SrvcCall::Start, 5,
         "StartSrvc::ERROR_ACCESS_DENIED The specified handle was not opened with SERVICE_START access Error: 5"},
        {SrvcCall::Start, 1056,
         "StartSrvc::ERROR_SERVICE_ALREADY_RUNNING An instance of the service is already running Error: 1056"},
        {SrvcCall::Start, 1075,
         "StartSrvc::ERROR_SERVICE_DEPENDENCY_DELETED The service depends on a service that does not exist or has been "
         "marked deletion Error: 1075"},
        {SrvcCall::Start, 1062, "StartSrvc::Error: 1062"},
        {SrvcCall::EnumDependents, 5,
         "EnumDependentSrvcs::ERROR_ACCESS_DENIED The handle does not have the SERVICE_ENUMERATE_DEPENDENTS access "
         "right Error: 5"},
        {SrvcCall::EnumDependents, 234,
         "EnumDependentSrvcs::ERROR_MORE_DATA There is more service information than would fit into the pServices "
         "buffer Error: 234"},
    };
    for (const Case& c : cases) EXPECT_EQ(Srvc_ErrorText(c.call, c.code), c.text);
}

// ---- Dependents list -----------------------------------------------------

namespace {

// Stands for EnumDependentServicesA: answers 234 while the buffer is smaller
// than the entries need, then returns the entries.
class FakeDependents {
public:
    // Names listed here are returned as entries in order, including empty ones.
    explicit FakeDependents(std::vector<const char*> names) : names_(std::move(names)) {}

    // Records the size and state of every call. With 3 names, required is 3 *
    // sizeof(ENUM_SERVICE_STATUSA) + 1500. That is already more than 1040, so the first call
    // always fails with 234.
    BOOL operator()(SC_HANDLE, DWORD state, LPENUM_SERVICE_STATUSA buffer, DWORD size, LPDWORD needed,
                    LPDWORD count) {
        sizes.push_back(size);
        states.push_back(state);
        const DWORD required = static_cast<DWORD>(names_.size() * sizeof(ENUM_SERVICE_STATUSA)) + 1500;
        *count = 0;
        if (size < required) {
            *needed = required;
            ::SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        // Each entry points at the caller's string literal. Nothing is copied into the buffer's
        // string area.
        for (size_t i = 0; i < names_.size(); ++i) {
            buffer[i] = ENUM_SERVICE_STATUSA{};
            buffer[i].lpServiceName = const_cast<char*>(names_[i]);
        }
        *count = static_cast<DWORD>(names_.size());
        return TRUE;
    }

    // Buffer sizes and requested states, one entry per call, in call order.
    std::vector<DWORD> sizes;
    std::vector<DWORD> states;

private:
    std::vector<const char*> names_;
};

// A non-null handle value. The fake and denied calls ignore it, and it is never handed to the
// system.
SC_HANDLE SomeHandle() { return reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(0x1234)); }

}  // namespace

// Three entries where one name is empty. The empty one is skipped, and every other name is
// followed by the characters "/0", a slash and a zero, not a NUL.
TEST(ServiceDependents, GrowsTheBufferAndListsNamesWithSlashZero) {
    OpenLog log;
    FakeDependents fake({"kdrDepA", "", "kdrDepB"});
    const std::string list =
        EnumDependentSrvcsWith([&](auto... args) { return fake(args...); }, SomeHandle(), SERVICE_STATE_ALL);

    EXPECT_EQ(list, "kdrDepA/0kdrDepB/0");
    // The refusal with 234 on the first call does not remain as the last error once the second
    // call succeeds.
    EXPECT_EQ(Srvc_GetLastError(), 0u);
    // First 1040 bytes, then exactly what the call asked for.
    ASSERT_EQ(fake.sizes.size(), 2u);
    EXPECT_EQ(fake.sizes[0], 1040u);
    // The second size is exactly what the first call reported as needed.
    EXPECT_EQ(fake.sizes[1], static_cast<DWORD>(3 * sizeof(ENUM_SERVICE_STATUSA)) + 1500);
    // 3 is SERVICE_STATE_ALL, passed unchanged to both calls.
    EXPECT_THAT(fake.states, ElementsAre(3u, 3u));
    // The index counts only the names that were appended.
    EXPECT_THAT(log.messages(),
                ElementsAre("---------- Begin Logging ----------", "EnumDependentSrvcs::serviceState: 3",
                            "EnumDependentSrvcs::ERROR_MORE_DATA There is more service information than would fit "
                            "into the pServices buffer Error: 234",
                            "EnumDependentSrvcs::service[0]=kdrDepA", "EnumDependentSrvcs::service[1]=kdrDepB"));
}

TEST(ServiceDependents, FailuresLeaveAnEmptyListAndTheirCode) {
    OpenLog log;
    auto denied = [](SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSA, DWORD, LPDWORD, LPDWORD count) -> BOOL {
        *count = 0;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    // A refusal gives an empty list, and its code is kept as the last error.
    EXPECT_EQ(EnumDependentSrvcsWith(denied, SomeHandle(), SERVICE_ACTIVE), "");
    EXPECT_EQ(Srvc_GetLastError(), 5u);

    // A null handle gives an empty list with code 87, ERROR_INVALID_PARAMETER, logged as an
    // invalid parameter.
    EXPECT_EQ(EnumDependentSrvcs(nullptr, SERVICE_STATE_ALL), "");
    EXPECT_EQ(Srvc_GetLastError(), 87u);

    // The outer entry point rejects a null handle in the same way, under its own log prefix.
    EXPECT_EQ(Srvc_EnumDependentServices(nullptr, SERVICE_STATE_ALL), "");
    EXPECT_EQ(Srvc_GetLastError(), 87u);

    EXPECT_THAT(log.messages(), Contains(Srvc_ErrorText(SrvcCall::EnumDependents, 5)));
    EXPECT_THAT(log.messages(), Contains("EnumDependentSrvcs::Invalid parameter"));
    EXPECT_THAT(log.messages(), Contains("Srvc_EnumDependentServices::Invalid parameter"));
}

// ---- Existence and state -------------------------------------------------

TEST(ServiceQueries, MissingServiceAndNullName) {
    OpenLog log;
    EXPECT_FALSE(Srvc_IsService("kdrNoSuchService"));
    EXPECT_EQ(Srvc_GetLastError(), 0u);  // closing resets the record
    // A missing service reports status 0, which is not a valid service state, and therefore is
    // never running.
    EXPECT_EQ(Srvc_QueryServiceStatus("kdrNoSuchService"), 0u);
    EXPECT_FALSE(Srvc_IsServiceRunning("kdrNoSuchService"));
    // A null name makes each entry point log "Invalid parameter". Start returns 87 and stop
    // returns false.
    EXPECT_FALSE(Srvc_IsService(nullptr));
    EXPECT_EQ(Srvc_QueryServiceStatus(nullptr), 0u);
    EXPECT_EQ(Srvc_StartService(nullptr), 87u);
    EXPECT_FALSE(Srvc_StopService(nullptr, true));

    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains(Srvc_ErrorText(SrvcCall::ServiceOpen, 1060)));
    EXPECT_THAT(lines, Contains("Srvc_IsService::Invalid parameter service handle"));
    EXPECT_THAT(lines, Contains("Srvc_IsService::done Service does NOT EXIST"));
    EXPECT_THAT(lines, Contains("Srvc_QueryServiceStatus::Invalid parameter sevice handle"));
    // 4 is SERVICE_RUNNING. The running check goes through the status check and logs the state it
    // compares against.
    EXPECT_THAT(lines, Contains("Srvc_IsServiceStatus::serviceStatus: 4"));
    EXPECT_THAT(lines, Contains("Srvc_IsServiceRunning::done Service is NOT RUNNING"));
    for (const char* op : {"Srvc_IsService", "Srvc_QueryServiceStatus", "Srvc_StartService", "Srvc_StopService"})
        EXPECT_THAT(lines, Contains(std::string(op) + "::Invalid parameter"));
    EXPECT_THAT(lines, Contains("Srvc_StartService::(null) service NOT STARTED Error: 87"));
}

TEST(ServiceQueries, ExistingServiceInEachState) {
    TestService service("kdrTestQuery", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    OpenLog log;
    EXPECT_TRUE(Srvc_IsService(service.name().c_str()));
    EXPECT_EQ(Srvc_QueryServiceStatus(service.name().c_str()), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(Srvc_IsServiceRunning(service.name().c_str()));
    EXPECT_TRUE(Srvc_IsServiceStatus(service.name().c_str(), SERVICE_STOPPED));

    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    EXPECT_TRUE(Srvc_IsServiceRunning(service.name().c_str()));

    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains("Srvc_IsService::done Service EXISTS"));
    EXPECT_THAT(lines, Contains("Srvc_IsServiceRunning::done Service is RUNNING"));
}

// ---- Start ---------------------------------------------------------------

TEST(ServiceStart, RunningServiceOpensNothing) {
    TestService service("kdrTestRunning", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    OpenLog log;

    DWORD code = 12345;
    // An already running service counts as started right away. No manager or service is opened and
    // no start is sent, as the absent lines below show.
    EXPECT_TRUE(Srvc_StartService(service.name().c_str(), &code));
    EXPECT_EQ(code, 12345u);  // untouched on success

    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrTestRunning service STARTED Error: 0"));
    EXPECT_THAT(lines, Not(Contains("OpenSrvcManagers")));
    EXPECT_THAT(lines, Not(Contains("StartSrvc::NumArgs: 0")));
}

TEST(ServiceStart, StartsAndWaitsThroughStartPending) {
    TestService service("kdrTestSlowStart", {"--start-pending=1500"});
    ASSERT_TRUE(service.installed()) << service.createError();
    OpenLog log;

    // Returns 0 only after the wait through start-pending has seen the service running.
    EXPECT_EQ(Srvc_StartService(service.name().c_str()), 0u);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));

    const auto lines = log.messages();
    // Manager and service open with the first mask of each list.
    EXPECT_EQ(CountOf(lines, "OpenSrvcManagers"), 1u);
    EXPECT_EQ(CountOf(lines, "OpenSrvcs"), 1u);
    EXPECT_THAT(lines, Contains("StartSrvc::NumArgs: 0"));
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrTestSlowStart service STARTED Error: 0"));
    // No give-up line: the pending period ends long before the 30 s limit.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Slept for"))));
}

TEST(ServiceStart, AlreadyRunningRefusalContinuesToTheWait) {
    // Started behind the library's back: still start-pending when the library
    // looks, so its own start is refused with 1056.
    TestService service("kdrTestRace", {"--start-pending=2000"});
    ASSERT_TRUE(service.installed()) << service.createError();
    ASSERT_TRUE(service.start());
    OpenLog log;

    // 1056 is treated as a start that is already under way, so the function goes on to wait and
    // returns 0.
    EXPECT_EQ(Srvc_StartService(service.name().c_str()), 0u);

    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains(Srvc_ErrorText(SrvcCall::Start, 1056)));
    EXPECT_THAT(lines, Not(Contains("Srvc_StartService::Service could not be started")));
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrTestRace service STARTED Error: 0"));
}

TEST(ServiceStart, ServiceThatStopsAgainIsNotStarted) {
    // The service passes start-pending and then stops. The wait sees it stopped, so the start
    // fails.
    TestService service("kdrTestStopsAgain", {"--start-pending=600", "--stop-after-start"});
    ASSERT_TRUE(service.installed()) << service.createError();
    OpenLog log;

    DWORD code = 0;
    EXPECT_FALSE(Srvc_StartService(service.name().c_str(), &code));
    // The code is written to the out-parameter on failure. Here it is 1062,
    // ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_THAT(log.messages(), Contains("Srvc_StartService::kdrTestStopsAgain service NOT STARTED Error: 1062"));
}

TEST(ServiceStart, DisabledServiceReportsTheSystemCode) {
    // A disabled start type makes the start call fail. 1058 is both returned and logged.
    TestService service("kdrTestDisabled", {}, SERVICE_DISABLED);
    ASSERT_TRUE(service.installed()) << service.createError();
    OpenLog log;

    EXPECT_EQ(Srvc_StartService(service.name().c_str()), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains(Srvc_ErrorText(SrvcCall::Start, 1058)));
    EXPECT_THAT(lines, Contains("Srvc_StartService::Service could not be started"));
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrTestDisabled service NOT STARTED Error: 1058"));
}

// The library gives up after 30 s of polls: sixty waits of 500 ms, none of
// them slept for real here.
TEST(ServiceStart, StaysStartPendingGivesUpAfterSixtyPolls) {
    TestService service("kdrTestPendingForever", {"--start-pending=forever"});
    ASSERT_TRUE(service.installed()) << service.createError();
    OpenLog log;
    // false records the requested waits without sleeping, so the 30 s limit passes at once.
    SleepRecorder sleeps(false);

    EXPECT_EQ(Srvc_StartServiceWith(sleeps.call(), service.name().c_str()),
              static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));

    const auto lines = log.messages();
    EXPECT_EQ(CountOf(lines, "Srvc_StartService::Slept for 30 seconds, giving up "), 1u);
    EXPECT_THAT(lines, Contains("Srvc_StartService::kdrTestPendingForever service NOT STARTED Error: 1053"));
    // 60 waits of 500 ms make 30000 ms, which matches the "30 seconds" in the log. The result is
    // 1053, ERROR_SERVICE_REQUEST_TIMEOUT.
    EXPECT_EQ(sleeps.calls(), std::vector<DWORD>(60, 500));
}

// ---- Stop ----------------------------------------------------------------

TEST(ServiceStop, MissingAndAlreadyStopped) {
    TestService service("kdrTestStopped", {});
    ASSERT_TRUE(service.installed()) << service.createError();
    OpenLog log;

    // A missing service is never stopped.
    EXPECT_FALSE(Srvc_StopService("kdrNoSuchService", false));
    // An already stopped service counts as stopped without any control being sent.
    EXPECT_TRUE(Srvc_StopService(service.name().c_str(), false));

    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains("Srvc_StopService:: kdrNoSuchService service NOT STOPPED"));
    EXPECT_THAT(lines, Contains("Srvc_StopService::Service already stopped"));
    EXPECT_THAT(lines, Contains("Srvc_StopService:: kdrTestStopped service STOPPED"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("ControlSrvc::Control"))));
}

TEST(ServiceStop, RunningServiceGetsOneStopAndIsWaitedFor) {
    TestService service("kdrTestStop", {"--stop-pending=1000"});
    ASSERT_TRUE(service.installed()) << service.createError();
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    OpenLog log;

    // true asks for dependents, which are enumerated with state 3 before the stop.
    EXPECT_TRUE(Srvc_StopService(service.name().c_str(), true));
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));

    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains("EnumDependentSrvcs::serviceState: 3"));
    // The bare "Srvc_StopService" line is logged exactly twice on this path.
    EXPECT_EQ(CountOf(lines, "Srvc_StopService"), 2u);
    // 0x00000001 is SERVICE_CONTROL_STOP. The service's own record shows it arrived once.
    EXPECT_THAT(lines, Contains("ControlSrvc::Control: 0x00000001"));
    EXPECT_THAT(lines, Contains("Srvc_StopService::Successfully sent stop command"));
    EXPECT_THAT(lines, Contains("Srvc_StopService:: kdrTestStop service STOPPED"));
    EXPECT_EQ(CountOf(service.records(), "control 1"), 1u);
}

TEST(ServiceStop, StoppingServiceGetsNoControlAndIsWaitedFor) {
    TestService service("kdrTestStopping", {"--stop-pending=2000"});
    ASSERT_TRUE(service.installed()) << service.createError();
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    // The test sends the stop itself, so the library finds the service already stop-pending.
    ASSERT_TRUE(service.control(SERVICE_CONTROL_STOP));
    ASSERT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOP_PENDING));
    OpenLog log;
    SleepRecorder sleeps(true);

    EXPECT_TRUE(Srvc_StopServiceWith(sleeps.call(), service.name().c_str(), false));
    // About 2 s of stop-pending: a few 500 ms polls, well short of giving up.
    EXPECT_GE(sleeps.calls().size(), 2u);
    EXPECT_LT(sleeps.calls().size(), 10u);
    EXPECT_THAT(sleeps.calls(), testing::Each(500u));

    const auto lines = log.messages();
    // A service that is already stopping gets no second stop control and is only waited for.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("ControlSrvc::Control"))));
    EXPECT_THAT(lines, Not(Contains("Srvc_StopService::Successfully sent stop command")));
    EXPECT_THAT(lines, Contains("Srvc_StopService:: kdrTestStopping service STOPPED"));
    EXPECT_EQ(CountOf(service.records(), "control 1"), 1u);  // only the test's own
}

TEST(ServiceStop, ServiceThatIgnoresTheStopIsNotStopped) {
    TestService service("kdrTestStubborn", {"--ignore-stop"});
    ASSERT_TRUE(service.installed()) << service.createError();
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    OpenLog log;

    EXPECT_FALSE(Srvc_StopService(service.name().c_str(), false));
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_THAT(log.messages(), Contains("Srvc_StopService:: kdrTestStubborn service NOT STOPPED"));
}

// The fixture's own clean-up: a stand-in service that never quits is ended,
// so that a hung run leaves no service marked for deletion for the next.
TEST(TestServiceCleanup, AServiceThatDoesNotQuitIsEndedAndDeleted) {
    // --ignore-quit keeps the process alive after the service is told to end.
    TestService service("kdrTestHung", {"--ignore-quit"});
    ASSERT_TRUE(service.installed()) << service.createError();
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitFor(SERVICE_RUNNING));
    const DWORD pid = TestService::ProcessOf(service.name());
    ASSERT_NE(pid, 0u);
    // Opened before removal, so the process can be checked afterwards even if the service record
    // is gone.
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(process);

    // Remove must end the process itself; the check below does not wait for it.
    TestService::Remove(service.name(), 500);

    // A zero timeout: the process must already have exited when Remove returns.
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
    const ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ScHandle gone(OpenServiceA(manager.get(), service.name().c_str(), SERVICE_QUERY_STATUS));
    // The code is read right after OpenServiceA, before any other call can overwrite it.
    const DWORD error = GetLastError();
    EXPECT_FALSE(gone);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    TerminateProcess(process.get(), 1);  // when the check above failed
}
