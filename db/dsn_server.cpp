// Where the database server of a DSN is: this machine or another one, and
// whether two server names denote the same SQL Server instance.
#include "db/dsn.h"

#include "net/host.h"
#include "util/log.h"

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

// The text after the first backslash; empty when there is none.
std::string InstancePart(const std::string& name) {
    const size_t slash = name.find('\\');
    return slash == std::string::npos ? std::string() : name.substr(slash + 1);
}

// The text before the first backslash; the whole name when there is none.
std::string HostPart(const std::string& name) { return name.substr(0, name.find('\\')); }

// Names that always mean this machine, whatever its own name resolves to:
// SQL Server's "(local)" and ".", and the loopback addresses.
bool IsLoopbackName(const std::string& host) {
    for (const char* local : {"localhost", "(local)", ".", "127.0.0.1", "::1"})
        if (EqualsNoCase(host, local)) return true;
    return false;
}

}  // namespace

bool IsDbServerRemote(const std::string& serverName, const std::string& computerName) {
    if (serverName.empty()) {
        Log("%s::Database server name is empty", "IsDbServerRemote");
        return false;
    }
    Log("Database server name is [%s]", serverName.c_str());
    std::string host = serverName;
    const size_t slash = serverName.find('\\', 1);
    if (slash != std::string::npos) host = serverName.substr(0, serverName.find('\\'));
    if (EqualsNoCase(host, computerName)) {
        Log("database server [%s] is local", host.c_str());
        return false;
    }
    if (IsLoopbackName(host)) {
        Log("[%s] is a local database server", host.c_str());
        return false;
    }
    std::string local;
    Util_GetLocalHostName(local);
    std::string localAddress = local;
    std::string serverAddress = host;
    Util_GetHostIPAddress(localAddress);
    Util_GetHostIPAddress(serverAddress);
    Log("localhost = [%s] database server = [%s]", localAddress.c_str(), serverAddress.c_str());
    if (EqualsNoCase(localAddress, serverAddress)) {
        Log("[%s] is a local database server", host.c_str());
        return false;
    }
    Log("[%s] is a remote database server", host.c_str());
    return true;
}

bool IsSameDbInstance(const std::string& nameA, const std::string& nameB, const std::string& computerName) {
    Log("%s: %s, %s", "IsSameDbInstance", nameA.c_str(), nameB.c_str());
    if (EqualsNoCase(nameA, nameB)) return true;
    if (!EqualsNoCase(InstancePart(nameA), InstancePart(nameB))) return false;
    const bool remoteA = IsDbServerRemote(nameA, computerName);
    const bool remoteB = IsDbServerRemote(nameB, computerName);
    if (remoteA != remoteB) return false;
    if (!remoteA) return true;
    std::string hostA = HostPart(nameA);
    std::string hostB = HostPart(nameB);
    if (EqualsNoCase(hostA, hostB)) return true;
    Util_GetHostIPAddress(hostA);
    Util_GetHostIPAddress(hostB);
    return EqualsNoCase(hostA, hostB);
}
