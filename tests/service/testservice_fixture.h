// Installs the test service (standins/testservice.exe) into the service
// control manager under a chosen name for the life of the object, and
// removes it again (stopping it through its quit event first, or ending its
// process when it does not quit).
//
//   TestService service("kdrTestStart", {"--start-pending=1500"});
//   ASSERT_TRUE(service.installed());
//   EXPECT_EQ(Srvc_StartService(service.name().c_str()), 0u);
//   EXPECT_EQ(service.state(), SERVICE_RUNNING);
#pragma once

#include "harness/paths.h"
#include "util/handles.h"

#include <windows.h>
#include <winsvc.h>

#include <sstream>
#include <string>
#include <vector>

namespace kdrtest {

class TestService {
public:
    TestService(const std::string& name, const std::vector<std::string>& options,
                DWORD startType = SERVICE_DEMAND_START)
        : name_(name) {
        Remove(name_);
        recordPath_ = FreshTestDir("svc-" + name) + "\\record.txt";
        std::string command = "\"" + StandinPath("testservice") + "\" --name=" + name_ + " \"--record=" +
                              recordPath_ + "\"";
        for (const std::string& option : options) command += " " + option;
        ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ScHandle service(::CreateServiceA(manager.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_IGNORE,
                                          command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        installed_ = static_cast<bool>(service);
        if (!installed_) createError_ = ::GetLastError();
    }
    ~TestService() { Remove(name_); }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    const std::string& name() const { return name_; }
    bool installed() const { return installed_; }
    DWORD createError() const { return createError_; }

    // Starts it directly (not through the library); true when the call succeeded.
    bool start() const {
        ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ScHandle service(::OpenServiceA(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
        return service && ::StartServiceA(service.get(), 0, nullptr);
    }
    // Sends a control directly; true when the call succeeded.
    bool control(DWORD code) const {
        ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ScHandle service(::OpenServiceA(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
        SERVICE_STATUS status = {};
        return service && ::ControlService(service.get(), code, &status);
    }
    DWORD state() const { return StateOf(name_); }
    bool waitFor(DWORD state, DWORD timeoutMs = 15000) const {
        for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
            if (StateOf(name_) == state) return true;
            ::Sleep(100);
        }
        return StateOf(name_) == state;
    }
    // Lines the service recorded: "started", "control N", "stopped".
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(recordPath_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static DWORD StateOf(const std::string& name) {
        ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScHandle service(::OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
        SERVICE_STATUS status = {};
        if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
        return status.dwCurrentState;
    }

    // The id of the service's process; 0 when it has none.
    static DWORD ProcessOf(const std::string& name) {
        ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
        ScHandle service(::OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        if (!service || !::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                sizeof(status), &needed))
            return 0;
        return status.dwProcessId;
    }

    // Stops and deletes the service `name` if it exists: through the quit
    // event, and when it has not stopped after `quitWaitMs` (a hung run), by
    // ending its process, so that the service is not left marked for
    // deletion behind a process that still runs.
    static void Remove(const std::string& name, DWORD quitWaitMs = 10000) {
        ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ScHandle service(::OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
        if (!service) return;
        if (StateOf(name) != SERVICE_STOPPED) {
            const DWORD pid = ProcessOf(name);
            UniqueHandle quit(::OpenEventA(EVENT_MODIFY_STATE, FALSE, ("Global\\kdrTestServiceQuit-" + name).c_str()));
            if (quit) ::SetEvent(quit.get());
            for (DWORD waited = 0; waited < quitWaitMs && StateOf(name) != SERVICE_STOPPED; waited += 100) ::Sleep(100);
            if (StateOf(name) != SERVICE_STOPPED && pid != 0) {
                UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
                if (process && ::TerminateProcess(process.get(), 1)) ::WaitForSingleObject(process.get(), 10000);
            }
        }
        ::DeleteService(service.get());
    }

private:
    std::string name_;
    std::string recordPath_;
    bool installed_ = false;
    DWORD createError_ = 0;
};

}  // namespace kdrtest
