/*
 * Checks the port numbers entered in the setup's port dialog and records the outcome in the
 * PortSettingsOK property, while the custom action itself always returns ERROR_SUCCESS.
 * OVValidatePortSettings takes the SOAP port, then the web port, then the SSL port unless
 * Product_FWDS is 1. Each port goes through ValidatePortValue, which checks the text and the
 * range, then asks Util_IsPortInUse, which reads the machine's live TCP table through
 * Util_GetProtocolTable. The first rejection shows its warning and stops the action. After all
 * ports pass, IdenticalPortsExist can still clear the property.
 */
#include "net/ports.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "util/log.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdlib>
#include <cstring>

namespace {

// Indexed directly by kProtocolTcp (0) and kProtocolUdp (1); Util_ProtocolName checks the range
// before indexing.
constexpr const char* kProtocolNames[] = {"TCP/IP", "UDP"};
constexpr const char kPortSettingsOK[] = "PortSettingsOK";

// Error-table texts of the port dialog.
constexpr int kMsgPortsIdentical = 25047;
constexpr int kMsgSoapPortInvalid = 25048;
constexpr int kMsgWebPortInvalid = 25049;
constexpr int kMsgSslPortInvalid = 25112;

void ShowPortMessage(MSIHANDLE session, int messageId) {
    MsiUtil_MessageBox(session, MB_OK | MB_ICONWARNING, messageId, IDOK);
}

// An empty text passes here; ValidatePortValue then rejects it because strtol gives 0.
bool IsDecimal(const std::string& text) {
    for (size_t i = text.size(); i > 0; --i)
        if (text[i - 1] < '0' || text[i - 1] > '9') return false;
    return true;
}

// A port property; an empty one is logged and checked as "0".
std::string PortOrZero(MSIHANDLE session, const char* name) {
    std::string value = MsiUtil_GetPropertyString(session, name, true);
    // An empty property becomes "0", which ValidatePortValue rejects as out of range, so the user
    // still sees that port's message.
    if (value.empty()) {
        Log("ERROR: %s property set to empty string!", name);
        value = "0";
    }
    return value;
}

}  // namespace

const char* Util_ProtocolName(long protocol) {
    return protocol == kProtocolTcp || protocol == kProtocolUdp ? kProtocolNames[protocol] : "";
}

bool ValidatePortValue(const std::string& port, const std::string& previousPort, long protocol, int messageId,
                       const std::string& resultProperty, MSIHANDLE session) {
    // Cleared first so that every early return below leaves the property empty; only the last step
    // sets it to "1".
    MsiUtil_SetProperty(session, resultProperty, "");
    if (!IsDecimal(port)) {
        Log("Error: Invalid port [%s], contains non-numeric characters.", port.c_str());
        ShowPortMessage(session, messageId);
        return false;
    }
    // Only digits reach here, so no sign can occur. Leading zeros are accepted ("08080" gives
    // 8080), and a digit string too long for long saturates at LONG_MAX and fails the range test.
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number == 0 || number > 65535) {
        Log("Error: Invalid %s port: %ld", Util_ProtocolName(protocol), number);
        ShowPortMessage(session, messageId);
        return false;
    }
    // The comparison is of text. An unchanged port skips the in-use test, since the installed
    // version may hold it, but "08080" against a previous "8080" is still tested.
    if (_stricmp(port.c_str(), previousPort.c_str()) != 0 && Util_IsPortInUse(number, protocol)) {
        Log("Error: Port %ld is in use", number);
        ShowPortMessage(session, messageId);
        return false;
    }
    Log("port %ld is OK!", number);
    MsiUtil_SetProperty(session, resultProperty, "1");
    return true;
}

LocalMem Util_GetProtocolTable(long protocol) {
    // The first call uses a buffer too small for most tables, so the API reports
    // ERROR_INSUFFICIENT_BUFFER and writes the needed size into `size`; the second attempt
    // allocates that size. If the table grows between the two calls, the second attempt fails too
    // and null is returned.
    ULONG size = 24;
    for (int attempt = 0; attempt < 2; ++attempt) {
        LocalMem table(::LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size));
        if (!table) {
            Log("--- %s: error while allocating memory.", "Util_GetProtocolTable");
            return LocalMem();
        }
        const DWORD result = protocol == kProtocolUdp
                                 ? ::GetUdpTable(static_cast<PMIB_UDPTABLE>(table.get()), &size, TRUE)
                                 : ::GetTcpTable(static_cast<PMIB_TCPTABLE>(table.get()), &size, TRUE);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER) return LocalMem();
    }
    return LocalMem();
}

bool Util_IsPortInUse(long port, long protocol) {
    if (protocol != kProtocolTcp && protocol != kProtocolUdp) {
        Log("--- %s: invalid type %ld.", "Util_IsPortInUse", protocol);
        return false;
    }
    LocalMem table = Util_GetProtocolTable(protocol);
    if (!table) {
        Log("--- %s: Util_GetProtocolTable returned NULL.", "Util_IsPortInUse");
        return false;
    }
    if (protocol == kProtocolTcp) {
        // Every row counts, whatever its state: a closing connection holds the port too.
        const auto* tcp = static_cast<const MIB_TCPTABLE*>(table.get());
        // dwLocalPort keeps the port in network byte order in its low 16 bits, hence the cast and
        // ntohs before comparing with the host-order number.
        for (DWORD i = 0; i < tcp->dwNumEntries; ++i)
            if (::ntohs(static_cast<u_short>(tcp->table[i].dwLocalPort)) == port) return true;
    } else {
        const auto* udp = static_cast<const MIB_UDPTABLE*>(table.get());
        for (DWORD i = 0; i < udp->dwNumEntries; ++i)
            if (::ntohs(static_cast<u_short>(udp->table[i].dwLocalPort)) == port) return true;
    }
    return false;
}

bool IdenticalPortsExist(const std::vector<std::string>& ports) {
    Log("--Function : %s ", "IdenticalPortsExist");
    // Compares every pair once. The test is on text, so "80" and "080" are not reported as
    // identical.
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = i + 1; j < ports.size(); ++j)
            if (_stricmp(ports[i].c_str(), ports[j].c_str()) == 0) return true;
    return false;
}

KDR_CUSTOM_ACTION OVValidatePortSettings(MSIHANDLE session) {
    CaFrame frame("OVValidatePortSettings");
    std::vector<std::string> accepted;

    const std::string soapOld = MsiUtil_GetPropertyString(session, "SOAP_PORT_OLD", true);
    const std::string soap = PortOrZero(session, "SOAP_PORT");
    if (!ValidatePortValue(soap, soapOld, kProtocolTcp, kMsgSoapPortInvalid, kPortSettingsOK, session)) return ERROR_SUCCESS;
    accepted.push_back(soap);

    const std::string webOld = MsiUtil_GetPropertyString(session, "WEB_PORT_OLD", true);
    const std::string web = PortOrZero(session, "WEB_PORT");
    // atoi reads only the leading digits. "90a0" gives 90 and fails here, while "9050x" passes
    // here and is then rejected by ValidatePortValue; both show the web-port message.
    const int webNumber = std::atoi(web.c_str());
    if (webNumber < 9000 || webNumber > 9100) {
        // Cleared here because the SOAP check has already set the property to "1".
        MsiUtil_SetProperty(session, kPortSettingsOK, "");
        Log("Invalid web port: %s", web.c_str());
        ShowPortMessage(session, kMsgWebPortInvalid);
        return ERROR_SUCCESS;
    }
    if (!ValidatePortValue(web, webOld, kProtocolTcp, kMsgWebPortInvalid, kPortSettingsOK, session)) return ERROR_SUCCESS;
    accepted.push_back(web);

    if (MsiUtil_GetPropertyInt(session, "Product_FWDS") != 1) {
        const std::string sslOld = MsiUtil_GetPropertyString(session, "SSL_PORT_OLD", true);
        const std::string ssl = PortOrZero(session, "SSL_PORT");
        if (!ValidatePortValue(ssl, sslOld, kProtocolTcp, kMsgSslPortInvalid, kPortSettingsOK, session)) return ERROR_SUCCESS;
        accepted.push_back(ssl);
    }

    // Only ports that passed are compared; a match clears the "1" left by the last
    // ValidatePortValue.
    if (IdenticalPortsExist(accepted)) {
        MsiUtil_SetProperty(session, kPortSettingsOK, "");
        ShowPortMessage(session, kMsgPortsIdentical);
    }
    return ERROR_SUCCESS;
}
