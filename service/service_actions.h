// Service custom actions: start or stop a service, set its restart
// (failure) actions, stop the product's agent service before files change.
#pragma once

#include <windows.h>
#include <msi.h>
#include <winsvc.h>

#include <functional>

// The product's agent service.
inline constexpr const char kAgentServiceName[] = "olvane-pmxd-kdr";
inline constexpr int kAgentStopFailedMessage = 25142;

// The failure actions OVServiceConfigRestart sets: the failure count resets
// after `resetPeriodSeconds` without failures, and the first, second and
// later failures all restart the service after `delaySeconds`. The reboot
// message and the command are left as they are (null). Not copyable: the
// record points at its own actions.
class ServiceFailureActions {
public:
    ServiceFailureActions(long resetPeriodSeconds, long delaySeconds);
    ServiceFailureActions(const ServiceFailureActions&) = delete;
    ServiceFailureActions& operator=(const ServiceFailureActions&) = delete;

    SERVICE_FAILURE_ACTIONSA* record() { return &record_; }
    const SERVICE_FAILURE_ACTIONSA& get() const { return record_; }

private:
    SC_ACTION actions_[3];
    SERVICE_FAILURE_ACTIONSA record_;
};

// The work of OVServiceConfigRestart (CustomActionData "name;reset
// period;delay", seconds) with the system call that stores the record passed
// in: the export passes ChangeServiceConfig2A.
using ChangeServiceConfig2Call = std::function<BOOL(SC_HANDLE, DWORD, LPVOID)>;
UINT ServiceConfigRestartWith(const ChangeServiceConfig2Call& changeConfig, MSIHANDLE session);

extern "C" {
UINT __stdcall OVControlService(MSIHANDLE session);
UINT __stdcall OVServiceConfigRestart(MSIHANDLE session);
UINT __stdcall OVStopOFWService(MSIHANDLE session);
}
