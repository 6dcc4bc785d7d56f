#include "service/service_actions.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "service/service.h"
#include "util/handles.h"
#include "util/log.h"

#include <cstdlib>
#include <string>

namespace {

// Numbers in CustomActionData: signed decimal from the leading digits
// (leading blanks and a sign allowed); no digits read as 0.
long FieldNumber(const std::string& field) { return std::strtol(field.c_str(), nullptr, 10); }

}  // namespace

ServiceFailureActions::ServiceFailureActions(long resetPeriodSeconds, long delaySeconds) {
    for (SC_ACTION& action : actions_) {
        action.Type = SC_ACTION_RESTART;
        action.Delay = static_cast<DWORD>(delaySeconds) * 1000u;
    }
    record_.dwResetPeriod = static_cast<DWORD>(resetPeriodSeconds);
    record_.lpRebootMsg = nullptr;
    record_.lpCommand = nullptr;
    record_.cActions = 3;
    record_.lpsaActions = actions_;
}

KDR_CUSTOM_ACTION OVControlService(MSIHANDLE session) {
    CaFrame frame("OVControlService");
    // CustomActionData of OVControlService: service name;1 to start or 0 to stop
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    size_t position = 0;
    const std::string name = Util_Tokenize(data, ';', position);
    const int start = static_cast<int>(FieldNumber(Util_Tokenize(data, ';', position)));
    Log("OVControlService service name %s start:%d", name.c_str(), start);

    if (name.empty()) {
        Log("service name is empty");
        return ERROR_SUCCESS;
    }
    // The outcome is in the log; this action never fails the installation.
    if (start != 0) {
        DWORD code = 0;
        Srvc_StartService(name.c_str(), &code);
    } else {
        Srvc_StopService(name.c_str(), true);
    }
    return ERROR_SUCCESS;
}

UINT ServiceConfigRestartWith(const ChangeServiceConfig2Call& changeConfig, MSIHANDLE session) {
    // CustomActionData of OVServiceConfigRestart: service name;reset period;restart delay
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    size_t position = 0;
    const std::string name = Util_Tokenize(data, ';', position);
    const std::string resetPeriod = Util_Tokenize(data, ';', position);
    const std::string delay = Util_Tokenize(data, ';', position);

    if (name.empty()) {
        Log("ERROR: The CustomActionData property has no service name info.");
        return ERROR_INSTALL_FAILURE;
    }
    if (resetPeriod.empty()) {
        Log("ERROR: The CustomActionData property has no reset period info.");
        return ERROR_INSTALL_FAILURE;
    }
    if (delay.empty()) {
        Log("ERROR: The CustomActionData property has no delayed start info.");
        return ERROR_INSTALL_FAILURE;
    }

    ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        Log("ERROR: Failed to open SCM [%u]", static_cast<unsigned>(::GetLastError()));
        return ERROR_INSTALL_FAILURE;
    }
    ScHandle service(::OpenServiceA(manager.get(), name.c_str(), SC_MANAGER_ALL_ACCESS));
    if (!service) {
        Log("ERROR: Failed to open service: '%s' [%u]", name.c_str(), static_cast<unsigned>(::GetLastError()));
        return ERROR_INSTALL_FAILURE;
    }

    ServiceFailureActions actions(FieldNumber(resetPeriod), FieldNumber(delay));
    UINT result = ERROR_SUCCESS;
    if (!changeConfig(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, actions.record())) {
        Log("ERROR: Failed to config service: '%s' [%u]", name.c_str(), static_cast<unsigned>(::GetLastError()));
        result = ERROR_INSTALL_FAILURE;
    }
    manager.reset();
    service.reset();
    return result;
}

KDR_CUSTOM_ACTION OVServiceConfigRestart(MSIHANDLE session) {
    CaFrame frame("OVServiceConfigRestart");
    return ServiceConfigRestartWith(::ChangeServiceConfig2A, session);
}

KDR_CUSTOM_ACTION OVStopOFWService(MSIHANDLE session) {
    CaFrame frame("OVStopOFWService");
    if (!Srvc_IsService(kAgentServiceName)) return ERROR_SUCCESS;
    if (Srvc_StopService(kAgentServiceName, false)) return ERROR_SUCCESS;

    Log("Fleetward service failed to stop.");
    // A silent installation has nobody to answer: it takes the box's default
    // button, OK, and goes on (files in use are replaced at the reboot).
    if (MsiUtil_GetPropertyInt(session, "UILevel") == INSTALLUILEVEL_NONE) {
        Log("No message box shown at UI level %d; taking OK: the installation goes on.",
            static_cast<int>(INSTALLUILEVEL_NONE));
        return ERROR_SUCCESS;
    }
    const std::string caption = MsiUtil_GetPropertyString(session, "ProductName", true);
    const std::string text = MsiUtil_GetErrorMessage(session, kAgentStopFailedMessage);
    // The user decides at every other UI level: OK goes on with the service running.
    const int answer = ::MessageBoxA(Util_GetInstallerWindow(), text.c_str(), caption.c_str(), MB_OKCANCEL);
    return answer == IDCANCEL ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
}
