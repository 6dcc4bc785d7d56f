// Service control: thin operations over the service control manager (one per
// call, each logging its own name and mapping a failure to a fixed message)
// and the Srvc_ operations built on them. Every operation opens its own
// handles and closes them before it returns; nothing is cached.
#pragma once

#include "util/handles.h"

#include <windows.h>
#include <winsvc.h>

#include <cstddef>
#include <functional>
#include <string>

// Database every manager handle is opened on.
inline constexpr const char kServicesActiveDatabase[] = "ServicesActive";

// Waits for a pending state: one poll every 500 ms, giving up at 30 s.
inline constexpr DWORD kServicePollMs = 500;
inline constexpr DWORD kServiceWaitLimitMs = 30000;

// The module's last-error record: the code of the last lower-layer
// operation (0 when its call succeeded).
DWORD Srvc_GetLastError();

// The service-control calls whose failures have a message table.
enum class SrvcCall { ManagerOpen, ServiceOpen, Control, Query, Start, EnumDependents };

// The log text of a failed call: "<OperationName>::<message> Error: <code>",
// or "<OperationName>::Error: <code>" for a code its table does not list.
std::string Srvc_ErrorText(SrvcCall call, DWORD code);

// Lower layer.
ScHandle OpenSrvcManager(const char* machine, const char* database, DWORD access);
ScHandle OpenSrvcManagers(const char* machine, const char* database, const DWORD* masks, size_t count);
ScHandle OpenSrvc(SC_HANDLE manager, const char* name, DWORD access);
ScHandle OpenSrvcs(SC_HANDLE manager, const char* name, const DWORD* masks, size_t count);
bool ControlSrvc(SC_HANDLE service, DWORD control, SERVICE_STATUS& status);
bool QuerySrvcStatus(SC_HANDLE service, SERVICE_STATUS& status);
bool StartSrvc(SC_HANDLE service, DWORD argumentCount, const char** arguments);
// Key names of the dependents in `state`, each followed by "/0".
std::string EnumDependentSrvcs(SC_HANDLE service, DWORD state);
// Closes the service handle, then the manager handle; null handles are skipped.
void CloseSrvc(ScHandle& manager, ScHandle& service);

// The enumeration behind EnumDependentSrvcs, with the system call passed in
// (EnumDependentSrvcs passes EnumDependentServicesA).
using EnumDependentsCall =
    std::function<BOOL(SC_HANDLE, DWORD, LPENUM_SERVICE_STATUSA, DWORD, LPDWORD, LPDWORD)>;
std::string EnumDependentSrvcsWith(const EnumDependentsCall& enumerate, SC_HANDLE service, DWORD state);

// Upper layer.
BOOL Srvc_IsService(const char* name);
DWORD Srvc_QueryServiceStatus(const char* name);
BOOL Srvc_IsServiceStatus(const char* name, DWORD state);
BOOL Srvc_IsServiceRunning(const char* name);
// 0 when the service runs at the end; otherwise the failing system code, or
// 1053 (still start-pending after 30 s) / 1062 (not running) when every call
// succeeded but the service did not come up.
DWORD Srvc_StartService(const char* name);
// TRUE when the service runs; otherwise FALSE with the code in `code`.
BOOL Srvc_StartService(const char* name, DWORD* code);
BOOL Srvc_StopService(const char* name, bool withDependents);

// The start and the stop with the wait between two polls passed in (the two
// above pass Sleep): `sleep` is called with kServicePollMs before each poll.
using SleepCall = std::function<void(DWORD)>;
DWORD Srvc_StartServiceWith(const SleepCall& sleep, const char* name);
BOOL Srvc_StopServiceWith(const SleepCall& sleep, const char* name, bool withDependents);
std::string Srvc_EnumDependentServices(const char* name, DWORD state);
