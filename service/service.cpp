/*
 * Wraps the Windows service control manager calls that check, query, start and stop a named
 * service and list its dependents, logging each step through Log. A lower layer opens handles,
 * sends controls and queries status. Each of its calls stores its failure code, or 0 on success,
 * in one file-wide last-error value that Srvc_GetLastError returns. The upper Srvc_ functions open
 * the manager, then the service, do their work, and end every path that opened a handle in
 * CloseSrvc, which resets that value to 0. Failure codes become text through per-call message
 * tables, and start and stop take a sleep function so their polling can run without real delays.
 */
#include "service/service.h"

#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// One process-wide value for all callers, not kept per thread.
DWORD g_lastError = 0;

void SetLastSrvcError(DWORD code) { g_lastError = code; }

struct MessageRow {
    DWORD code;
    // The text sits between the operation name and the code, as Srvc_ErrorText formats it.
    const char* text;  // between "<name>::" and " Error: <code>"
};

// One table per call kind, so the same code can read differently: ERROR_ACCESS_DENIED has three
// texts across the tables. A code missing from its table gets a line without the message part.
constexpr MessageRow kManagerOpenMessages[] = {
    {ERROR_ACCESS_DENIED,
     "ERROR_ACCESS_DENIED The specified service control manager database handle does not have access to the service"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER A specified parameter is invalid"},
    {ERROR_DATABASE_DOES_NOT_EXIST, "ERROR_DATABASE_DOES_NOT_EXIST The specified database does not exis"},
};

constexpr MessageRow kServiceOpenMessages[] = {
    {ERROR_ACCESS_DENIED,
     "ERROR_ACCESS_DENIED The specified service control manager database handle does not have access to the service"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE The specified handle is invalid"},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME The specified service name is invalid"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "ERROR_SERVICE_DOES_NOT_EXIST The specified service does not exist"},
};

constexpr MessageRow kControlMessages[] = {
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED The handle does not have the required access right"},
    {ERROR_DEPENDENT_SERVICES_RUNNING,
     "ERROR_DEPENDENT_SERVICES_RUNNING The service cannot be stopped because other running services are dependent "
     "on it"},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "ERROR_SERVICE_REQUEST_TIMEOUT The service did not respond to the start request in a timely fashion"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
     "ERROR_SERVICE_CANNOT_ACCEPT_CTRL The requested control code cannot be sent to the service because the state "
     "of the service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING"},
    {ERROR_SERVICE_NOT_ACTIVE, "ERROR_SERVICE_NOT_ACTIVE The service has not been started"},
};

constexpr MessageRow kQueryMessages[] = {
    {ERROR_ACCESS_DENIED,
     "ERROR_ACCESS_DENIED The specified service control manager database handle does not have access to the service"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE The specified handle is invalid"},
};

constexpr MessageRow kStartMessages[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND File not found"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND The service binary file could not be found"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED The specified handle was not opened with SERVICE_START access"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE The specified handle is invalid"},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME The filename, directory name, or volume label syntax is incorrect"},
    {ERROR_NOACCESS, "ERROR_NOACCESS Invalid access to memory location"},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "ERROR_SERVICE_REQUEST_TIMEOUT The service did not respond to the start request in a timely fashion"},
    {ERROR_SERVICE_NO_THREAD, "ERROR_SERVICE_NO_THREAD A thread could not be created for the service"},
    {ERROR_SERVICE_DATABASE_LOCKED, "ERROR_SERVICE_DATABASE_LOCKED The database is locked"},
    {ERROR_SERVICE_ALREADY_RUNNING, "ERROR_SERVICE_ALREADY_RUNNING An instance of the service is already running"},
    {ERROR_SERVICE_DISABLED, "ERROR_SERVICE_DISABLED The service has been disabled"},
    {ERROR_SERVICE_DEPENDENCY_FAIL,
     "ERROR_SERVICE_DEPENDENCY_FAIL The service depends on another service that has failed to start"},
    {ERROR_SERVICE_LOGON_FAILED, "ERROR_SERVICE_LOGON_FAILED The service could not be logged on"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "ERROR_SERVICE_MARKED_FOR_DELETE The service has been marked for deletion"},
    {ERROR_SERVICE_DEPENDENCY_DELETED,
     "ERROR_SERVICE_DEPENDENCY_DELETED The service depends on a service that does not exist or has been marked "
     "deletion"},
};

constexpr MessageRow kEnumDependentsMessages[] = {
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED The handle does not have the SERVICE_ENUMERATE_DEPENDENTS access right"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE The specified handle is invalid"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER A specified parameter is invalid"},
    {ERROR_MORE_DATA,
     "ERROR_MORE_DATA There is more service information than would fit into the pServices buffer"},
};

// Linear search; the first matching row wins, and nullptr means the code is not in the table.
template <size_t N>
const char* Lookup(const MessageRow (&rows)[N], DWORD code) {
    for (const MessageRow& row : rows)
        if (row.code == code) return row.text;
    return nullptr;
}

// The prefix of every error line. The "" fallback is reached only for a value outside the enum.
const char* OperationName(SrvcCall call) {
    switch (call) {
        case SrvcCall::ManagerOpen: return "OpenSrvcManager";
        case SrvcCall::ServiceOpen: return "OpenSrvc";
        case SrvcCall::Control: return "ControlSrvc";
        case SrvcCall::Query: return "QuerySrvcStatus";
        case SrvcCall::Start: return "StartSrvc";
        case SrvcCall::EnumDependents: return "EnumDependentSrvcs";
    }
    return "";
}

const char* MessageOf(SrvcCall call, DWORD code) {
    switch (call) {
        case SrvcCall::ManagerOpen: return Lookup(kManagerOpenMessages, code);
        case SrvcCall::ServiceOpen: return Lookup(kServiceOpenMessages, code);
        case SrvcCall::Control: return Lookup(kControlMessages, code);
        case SrvcCall::Query: return Lookup(kQueryMessages, code);
        case SrvcCall::Start: return Lookup(kStartMessages, code);
        case SrvcCall::EnumDependents: return Lookup(kEnumDependentsMessages, code);
    }
    return nullptr;
}

void LogFailure(SrvcCall call, DWORD code) { Log("%s", Srvc_ErrorText(call, code).c_str()); }

// Maps null or "" to nullptr, which OpenSCManager reads as the local machine and the default
// database.
const char* OrEmpty(const char* text) { return text != nullptr && *text != '\0' ? text : nullptr; }
const char* Printable(const char* name) { return name != nullptr ? name : "(null)"; }

// Masks tried in order by OpenSrvcManagers and OpenSrvcs: full access first, then only the rights
// the action needs. The query list has one entry, and only its first element is used.
constexpr DWORD kQueryManagerAccess[] = {READ_CONTROL};
constexpr DWORD kControlManagerAccess[] = {SC_MANAGER_ALL_ACCESS, GENERIC_READ};
constexpr DWORD kStartServiceAccess[] = {SERVICE_ALL_ACCESS, SERVICE_START | SERVICE_QUERY_STATUS};
constexpr DWORD kStopServiceAccess[] = {SERVICE_ALL_ACCESS, SERVICE_STOP | SERVICE_QUERY_STATUS};

// Polls every 500 ms while the service is in `pendingState`, for at most
// 30 s; a failed query ends the wait after that poll.
void WaitWhilePending(const SleepCall& sleep, SC_HANDLE service, SERVICE_STATUS& status, DWORD pendingState,
                      const char* caller) {
    DWORD elapsed = 0;
    while (status.dwCurrentState == pendingState) {
        sleep(kServicePollMs);
        elapsed += kServicePollMs;
        // The query runs before the time-out test, so the status from the final poll is kept even
        // when the wait gives up. At the limit the loop ends whatever state the service is in.
        const bool queried = QuerySrvcStatus(service, status);
        if (elapsed >= kServiceWaitLimitMs) {
            Log("%s::Slept for %ld seconds, giving up ", caller, static_cast<long>(kServiceWaitLimitMs / 1000));
            break;
        }
        // A failed query stops the wait without the time-out message. The last-error value keeps
        // that query's code for the caller.
        if (!queried) break;
    }
}

}  // namespace

// Holds what the most recent call of this file stored. The upper functions end in CloseSrvc, so
// after them it is 0.
DWORD Srvc_GetLastError() { return g_lastError; }

// Example: Query with a code absent from kQueryMessages, say 1234, gives "QuerySrvcStatus::Error:
// 1234". snprintf cuts longer lines to 511 characters.
std::string Srvc_ErrorText(SrvcCall call, DWORD code) {
    const char* name = OperationName(call);
    const char* message = MessageOf(call, code);
    char line[512];
    if (message != nullptr)
        std::snprintf(line, sizeof(line), "%s::%s Error: %ld", name, message, static_cast<long>(code));
    else
        std::snprintf(line, sizeof(line), "%s::Error: %ld", name, static_cast<long>(code));
    return line;
}

// ---- Lower layer ---------------------------------------------------------

ScHandle OpenSrvcManager(const char* machine, const char* database, DWORD access) {
    Log("OpenSrvcManager");
    // OrEmpty turns the callers' "" into nullptr, which means the local machine.
    ScHandle manager(::OpenSCManagerA(OrEmpty(machine), OrEmpty(database), access));
    if (!manager) {
        const DWORD code = ::GetLastError();
        LogFailure(SrvcCall::ManagerOpen, code);
        SetLastSrvcError(code);
    } else {
        SetLastSrvcError(0);
    }
    return manager;
}

// Tries each mask in order and returns the first handle that opens. Each failed try logs its
// failure and sets the last error, so after a total failure it holds the final mask's code. With
// count 0 the handle is empty and the last error is unchanged.
ScHandle OpenSrvcManagers(const char* machine, const char* database, const DWORD* masks, size_t count) {
    Log("OpenSrvcManagers");
    for (size_t i = 0; i < count; ++i) {
        ScHandle manager = OpenSrvcManager(machine, database, masks[i]);
        if (manager) return manager;
    }
    return ScHandle();
}

ScHandle OpenSrvc(SC_HANDLE manager, const char* name, DWORD access) {
    Log("OpenSrvc");
    ScHandle service(::OpenServiceA(manager, name, access));
    if (!service) {
        const DWORD code = ::GetLastError();
        LogFailure(SrvcCall::ServiceOpen, code);
        SetLastSrvcError(code);
    } else {
        SetLastSrvcError(0);
    }
    return service;
}

ScHandle OpenSrvcs(SC_HANDLE manager, const char* name, const DWORD* masks, size_t count) {
    Log("OpenSrvcs");
    for (size_t i = 0; i < count; ++i) {
        ScHandle service = OpenSrvc(manager, name, masks[i]);
        if (service) return service;
    }
    return ScHandle();
}

bool ControlSrvc(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) {
    Log("%s::Control: 0x%08X", "ControlSrvc", static_cast<unsigned>(control));
    if (!::ControlService(service, control, &status)) {
        const DWORD code = ::GetLastError();
        LogFailure(SrvcCall::Control, code);
        SetLastSrvcError(code);
        return false;
    }
    SetLastSrvcError(0);
    return true;
}

bool QuerySrvcStatus(SC_HANDLE service, SERVICE_STATUS& status) {
    // Ask the service to report its state first; only the query decides.
    SERVICE_STATUS interrogated = {};
    ::ControlService(service, SERVICE_CONTROL_INTERROGATE, &interrogated);
    if (!::QueryServiceStatus(service, &status)) {
        const DWORD code = ::GetLastError();
        LogFailure(SrvcCall::Query, code);
        SetLastSrvcError(code);
        return false;
    }
    SetLastSrvcError(0);
    return true;
}

// ERROR_SERVICE_ALREADY_RUNNING counts as success, yet the last-error value still holds that code.
bool StartSrvc(SC_HANDLE service, DWORD argumentCount, const char** arguments) {
    Log("%s::NumArgs: %ld", "StartSrvc", static_cast<long>(argumentCount));
    if (!::StartServiceA(service, argumentCount, arguments)) {
        const DWORD code = ::GetLastError();
        LogFailure(SrvcCall::Start, code);
        SetLastSrvcError(code);
        return code == ERROR_SERVICE_ALREADY_RUNNING;
    }
    SetLastSrvcError(0);
    return true;
}

// `enumerate` can be swapped; EnumDependentSrvcs passes the real API. Each non-empty name from
// every attempt is appended, followed by the two characters "/0". The buffer starts at 1040 bytes.
// On ERROR_MORE_DATA the call is repeated with the size it reported as needed, until it succeeds
// or fails another way.
std::string EnumDependentSrvcsWith(const EnumDependentsCall& enumerate, SC_HANDLE service, DWORD state) {
    Log("%s::serviceState: %ld", "EnumDependentSrvcs", static_cast<long>(state));
    std::string list;
    if (service == nullptr) {
        Log("%s::Invalid parameter", "EnumDependentSrvcs");
        SetLastSrvcError(ERROR_INVALID_PARAMETER);
        return list;
    }
    DWORD size = 1040;
    long index = 0;
    for (;;) {
        // ENUM_SERVICE_STATUSA holds pointers: keep the buffer aligned for them.
        const size_t slots = (size + sizeof(void*) - 1) / sizeof(void*);
        std::unique_ptr<void*[]> buffer(new (std::nothrow) void*[slots]());
        if (!buffer) {
            Log("%s::ERROR_NOT_ENOUGH_MEMORY sizeBuffer: %ld", "EnumDependentSrvcs", static_cast<long>(size));
            SetLastSrvcError(ERROR_NOT_ENOUGH_MEMORY);
            return list;
        }
        auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.get());
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL ok = enumerate(service, state, entries, size, &needed, &count);
        // GetLastError is read before any Log call runs.
        const DWORD code = ok ? 0 : ::GetLastError();
        for (DWORD i = 0; i < count; ++i) {
            const char* name = entries[i].lpServiceName;
            if (name == nullptr || *name == '\0') continue;
            list += name;
            list += "/0";
            Log("%s::service[%ld]=%s", "EnumDependentSrvcs", index++, name);
        }
        if (ok) {
            SetLastSrvcError(0);
            return list;
        }
        LogFailure(SrvcCall::EnumDependents, code);
        if (code != ERROR_MORE_DATA) {
            SetLastSrvcError(code);
            return list;
        }
        size = needed;
    }
}

std::string EnumDependentSrvcs(SC_HANDLE service, DWORD state) {
    return EnumDependentSrvcsWith(::EnumDependentServicesA, service, state);
}

// Each handle is released from its ScHandle before closing, so the wrappers are empty afterward
// and cannot close it again. A failed close is only logged. The last-error value is reset to 0 in
// every case.
void CloseSrvc(ScHandle& manager, ScHandle& service) {
    if (service) {
        if (!::CloseServiceHandle(service.release()))
            Log("%s::Close service FAILED Error: %ld", "CloseSrvc", static_cast<long>(::GetLastError()));
    }
    if (manager) {
        if (!::CloseServiceHandle(manager.release()))
            Log("%s::Close service manager FAILED Error: %ld", "CloseSrvcManager",
                static_cast<long>(::GetLastError()));
    }
    SetLastSrvcError(0);
}

// ---- Upper layer ---------------------------------------------------------

BOOL Srvc_IsService(const char* name) {
    Log("Srvc_IsService");
    if (name == nullptr) {
        Log("%s::Invalid parameter", "Srvc_IsService");
        return FALSE;
    }
    BOOL exists = FALSE;
    ScHandle manager = OpenSrvcManager("", kServicesActiveDatabase, kQueryManagerAccess[0]);
    ScHandle service;
    if (!manager) {
        Log("%s::Invalid parameter manager handle", "Srvc_IsService");
    } else {
        // Existence is judged by whether the service opens with SERVICE_QUERY_STATUS. Any failure
        // to open, access denied included, reads as not existing.
        service = OpenSrvc(manager.get(), name, SERVICE_QUERY_STATUS);
        if (!service)
            Log("%s::Invalid parameter service handle", "Srvc_IsService");
        else
            exists = TRUE;
    }
    CloseSrvc(manager, service);
    Log("%s::done %s", "Srvc_IsService", exists ? "Service EXISTS" : "Service does NOT EXIST");
    return exists;
}

// Returns the service's SERVICE_* state, or 0 for a null name or any failure. No valid state is 0,
// so the two cannot be confused.
DWORD Srvc_QueryServiceStatus(const char* name) {
    if (name == nullptr) {
        Log("%s::Invalid parameter", "Srvc_QueryServiceStatus");
        return 0;
    }
    DWORD state = 0;
    ScHandle manager = OpenSrvcManager("", kServicesActiveDatabase, kQueryManagerAccess[0]);
    ScHandle service;
    if (!manager) {
        Log("%s::Invalid parameter manager handle", "Srvc_QueryServiceStatus");
    } else {
        service = OpenSrvc(manager.get(), name, SERVICE_QUERY_STATUS);
        if (!service) {
            Log("%s::Invalid parameter sevice handle", "Srvc_QueryServiceStatus");
        } else {
            SERVICE_STATUS status = {};
            if (QuerySrvcStatus(service.get(), status))
                state = status.dwCurrentState;
            else
                Log("%s::Could not query service", "Srvc_QueryServiceStatus");
        }
    }
    CloseSrvc(manager, service);
    return state;
}

BOOL Srvc_IsServiceStatus(const char* name, DWORD state) {
    Log("%s::serviceStatus: %ld", "Srvc_IsServiceStatus", static_cast<long>(state));
    // Opens the manager and the service twice: once to test existence and once to query.
    return Srvc_IsService(name) && Srvc_QueryServiceStatus(name) == state;
}

BOOL Srvc_IsServiceRunning(const char* name) {
    Log("Srvc_IsServiceRunning");
    const BOOL running = Srvc_IsServiceStatus(name, SERVICE_RUNNING);
    Log("%s::done %s", "Srvc_IsServiceRunning", running ? "Service is RUNNING" : "Service is NOT RUNNING");
    return running;
}

DWORD Srvc_StartService(const char* name) { return Srvc_StartServiceWith(::Sleep, name); }

// Returns 0 if the service was already running or has been started, otherwise a Win32 code. A
// service that is already running returns at once, so no start rights are needed in that case.
DWORD Srvc_StartServiceWith(const SleepCall& sleep, const char* name) {
    Log("Srvc_StartService");
    if (name == nullptr) {
        SetLastSrvcError(ERROR_INVALID_PARAMETER);
        Log("%s::Invalid parameter", "Srvc_StartService");
        const DWORD code = Srvc_GetLastError();
        Log("%s::%s %s Error: %ld", "Srvc_StartService", Printable(name), "service NOT STARTED",
            static_cast<long>(code));
        return code;
    }
    if (Srvc_IsServiceRunning(name)) {
        Log("%s::%s %s Error: %ld", "Srvc_StartService", name, "service STARTED", 0L);
        return 0;
    }

    bool running = false;
    DWORD code = 0;
    ScHandle manager = OpenSrvcManagers("", kServicesActiveDatabase, kControlManagerAccess, 2);
    ScHandle service;
    if (!manager) {
        Log("%s::Invalid parameter manager handle", "Srvc_StartService");
        code = Srvc_GetLastError();
    } else if (!(service = OpenSrvcs(manager.get(), name, kStartServiceAccess, 2))) {
        Log("%s::Invalid parameter service handle", "Srvc_StartService");
        code = Srvc_GetLastError();
    } else if (!StartSrvc(service.get(), 0, nullptr)) {
        Log("%s::Service could not be started", "Srvc_StartService");
        code = Srvc_GetLastError();
    } else {
        SERVICE_STATUS status = {};
        if (!QuerySrvcStatus(service.get(), status)) {
            Log("%s::Could not query service", "Srvc_StartService");
            code = Srvc_GetLastError();
        } else {
            WaitWhilePending(sleep, service.get(), status, SERVICE_START_PENDING, "Srvc_StartService");
            running = status.dwCurrentState == SERVICE_RUNNING;
            // The last error here comes from the last query in the wait and is non-zero only if a
            // poll failed. Example: a service still START_PENDING at the time-out gets
            // ERROR_SERVICE_REQUEST_TIMEOUT, and one left STOPPED gets ERROR_SERVICE_NOT_ACTIVE.
            code = running ? 0 : Srvc_GetLastError();
            // Every call succeeded but the service is not up: that is a
            // failure all the same, never a zero code.
            if (!running && code == 0)
                code = status.dwCurrentState == SERVICE_START_PENDING ? ERROR_SERVICE_REQUEST_TIMEOUT
                                                                       : ERROR_SERVICE_NOT_ACTIVE;
        }
    }
    // `code` was captured before this point because CloseSrvc resets the last-error value to 0.
    CloseSrvc(manager, service);
    Log("%s::%s %s Error: %ld", "Srvc_StartService", name, running ? "service STARTED" : "service NOT STARTED",
        static_cast<long>(code));
    return code;
}

// Writes *code only on failure and leaves it untouched on success.
BOOL Srvc_StartService(const char* name, DWORD* code) {
    const DWORD result = Srvc_StartService(name);
    if (result == 0) return TRUE;
    if (code != nullptr) *code = result;
    return FALSE;
}

BOOL Srvc_StopService(const char* name, bool withDependents) {
    return Srvc_StopServiceWith(::Sleep, name, withDependents);
}

// TRUE once the service is stopped, including when it was stopped already. withDependents only
// lists the dependents in the log; they are not stopped.
BOOL Srvc_StopServiceWith(const SleepCall& sleep, const char* name, bool withDependents) {
    Log("Srvc_StopService");
    if (name == nullptr) {
        Log("%s::Invalid parameter", "Srvc_StopService");
        return FALSE;
    }
    if (withDependents) {
        const std::string dependents = Srvc_EnumDependentServices(name, SERVICE_STATE_ALL);
        if (!dependents.empty()) Log("%s::services: %s", "Srvc_StopService", dependents.c_str());
    }

    Log("Srvc_StopService");
    BOOL stopped = FALSE;
    ScHandle manager;
    ScHandle service;
    if (Srvc_IsService(name)) {
        manager = OpenSrvcManagers("", kServicesActiveDatabase, kControlManagerAccess, 2);
        if (!manager) {
            Log("%s::Invalid parameter manager handle", "Srvc_StopService");
        } else if (!(service = OpenSrvcs(manager.get(), name, kStopServiceAccess, 2))) {
            Log("%s::Invalid parameter service handle", "Srvc_StopService");
        } else {
            SERVICE_STATUS status = {};
            if (!QuerySrvcStatus(service.get(), status)) {
                Log("%s::Could not query service", "Srvc_StopService");
            } else if (status.dwCurrentState == SERVICE_STOPPED) {
                Log("%s::Service already stopped", "Srvc_StopService");
                stopped = TRUE;
            } else {
                // A service already in STOP_PENDING is not sent another stop; the code only waits.
                if (status.dwCurrentState != SERVICE_STOP_PENDING) {
                    if (!ControlSrvc(service.get(), SERVICE_CONTROL_STOP, status)) {
                        Log("%s::Control service failed", "Srvc_StopService");
                        // This path closes the handles and returns at once, skipping the wait and
                        // the closing log line.
                        CloseSrvc(manager, service);
                        Log("%s:: %s %s", "Srvc_StopService", name, "service NOT STOPPED");
                        return FALSE;
                    }
                    Log("%s::Successfully sent stop command", "Srvc_StopService");
                }
                WaitWhilePending(sleep, service.get(), status, SERVICE_STOP_PENDING, "Srvc_StopService");
                // FALSE if the service is still STOP_PENDING when the wait gives up.
                stopped = status.dwCurrentState == SERVICE_STOPPED;
            }
        }
    }
    CloseSrvc(manager, service);
    Log("%s:: %s %s", "Srvc_StopService", name, stopped ? "service STOPPED" : "service NOT STOPPED");
    return stopped;
}

// Opens the manager with SC_MANAGER_ENUMERATE_SERVICE and the service with
// SERVICE_ENUMERATE_DEPENDENTS, and returns "" if either fails to open. CloseSrvc leaves the
// last-error value at 0, so after this function it does not tell an empty list from a failure.
std::string Srvc_EnumDependentServices(const char* name, DWORD state) {
    if (name == nullptr) {
        SetLastSrvcError(ERROR_INVALID_PARAMETER);
        Log("%s::Invalid parameter", "Srvc_EnumDependentServices");
        return std::string();
    }
    std::string list;
    ScHandle manager = OpenSrvcManager("", kServicesActiveDatabase, SC_MANAGER_ENUMERATE_SERVICE);
    ScHandle service;
    if (!manager) {
        Log("%s::Invalid parameter manager handle", "Srvc_EnumDependentServices");
    } else {
        service = OpenSrvc(manager.get(), name, SERVICE_ENUMERATE_DEPENDENTS);
        if (service) list = EnumDependentSrvcs(service.get(), state);
    }
    CloseSrvc(manager, service);
    return list;
}
