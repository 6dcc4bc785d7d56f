/*
 * Resolves host names and addresses through Winsock, lists this machine's Ethernet addresses, and
 * reads the computer name for three custom actions. These actions fill COMPUTER_FQDN, CS_SERVER_IP
 * and the OVFW_SERVER_SELECT combo box. Util_GetHostFQDN, Util_GetHostIPAddress,
 * Util_GetLocalHostName and Util_GetIpAddresses each hold a WinsockSession while they run. The two
 * helpers that take ready results are called here only from inside one of these. Lookups try IPv6
 * first and fall back to IPv4. GetAdaptersAddresses is looked up once per process, while
 * netapi32.dll is loaded again on each domain check. OVIsIPLocalHost passes an address and
 * "localhost" through the same name-then-address steps and compares the results.
 */
#include "net/host.h"

#include "frame/frame.h"
#include "frame/session.h"
#include "util/log.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>

namespace {

// Indexed by the COMPUTER_NAME_FORMAT value, so the order must follow the enum. The table is used
// only for log text.
constexpr const char* kComputerNameFormats[] = {
    "ComputerNameNetBIOS",
    "ComputerNameDnsHostname",
    "ComputerNameDnsDomain",
    "ComputerNameDnsFullyQualified",
    "ComputerNamePhysicalNetBIOS",
    "ComputerNamePhysicalDnsHostname",
    "ComputerNamePhysicalDnsDomain",
    "ComputerNamePhysicalDnsFullyQualified",
    "ComputerNameMax",
};

const char* FormatName(COMPUTER_NAME_FORMAT format) {
    const size_t index = static_cast<size_t>(format);
    constexpr size_t count = sizeof(kComputerNameFormats) / sizeof(kComputerNameFormats[0]);
    // Any value past the table's end is logged as the last entry instead of being read out of
    // bounds.
    return index < count ? kComputerNameFormats[index] : kComputerNameFormats[count - 1];
}

constexpr const char kServerSelectProperty[] = "OVFW_SERVER_SELECT";
constexpr const char kLocalHost[] = "localhost";
constexpr DWORD kEthernetInterface = 6;  // IF_TYPE_ETHERNET_CSMACD

bool IsIPv6Loopback(const in6_addr& address) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    // Compares all 16 bytes with ::1, so only the exact loopback address matches.
    return std::equal(std::begin(address.s6_addr), std::end(address.s6_addr), std::begin(loopback.s6_addr));
}

// GetAdaptersAddresses, looked up once per process; null when iphlpapi.dll
// has no such function. The library stays loaded with the process.
using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
struct AdaptersLookup {
    Module library;
    DWORD loadError = 0;
    GetAdaptersAddressesFn function = nullptr;
};

const AdaptersLookup& LookUpGetAdaptersAddresses() {
    // A function-local static is built on the first call only, and C++ makes that first
    // initialisation thread-safe. `loadError` keeps the error of a failed load, because later
    // callers cannot read GetLastError for it again.
    static const AdaptersLookup lookup = [] {
        AdaptersLookup result;
        result.library.reset(LoadLibraryA("iphlpapi.dll"));
        if (!result.library) {
            result.loadError = GetLastError();
        } else {
            result.function = reinterpret_cast<GetAdaptersAddressesFn>(
                reinterpret_cast<void*>(GetProcAddress(result.library.get(), "GetAdaptersAddresses")));
        }
        return result;
    }();
    return lookup;
}

// NetGetAnyDCName and the matching NetApiBufferFree from netapi32.dll.
using NetGetAnyDCNameFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, LPBYTE*);
using NetApiBufferFreeFn = DWORD(WINAPI*)(LPVOID);

// The domain controller's name returned by NetGetAnyDCName, released with
// NetApiBufferFree of the same library.
class NetApiBuffer {
public:
    explicit NetApiBuffer(NetApiBufferFreeFn release) noexcept : release_(release) {}
    ~NetApiBuffer() {
        // The buffer is released only when NetApiBufferFree was found; without it the buffer is
        // left as it is.
        if (buffer_ != nullptr && release_ != nullptr) release_(buffer_);
    }
    NetApiBuffer(const NetApiBuffer&) = delete;
    NetApiBuffer& operator=(const NetApiBuffer&) = delete;
    // Hands out the address of the held pointer as the out parameter. Use it once per object,
    // because a second call would overwrite a buffer that is still held.
    LPBYTE* put() noexcept { return &buffer_; }

private:
    NetApiBufferFreeFn release_;
    LPBYTE buffer_ = nullptr;
};

// Whether this machine belongs to a domain whose controller can be found.
bool IsDomainMember() {
    const Module netapi(LoadLibraryA("netapi32.dll"));
    if (!netapi) return false;
    const auto getAnyDcName = reinterpret_cast<NetGetAnyDCNameFn>(
        reinterpret_cast<void*>(GetProcAddress(netapi.get(), "NetGetAnyDCName")));
    const auto bufferFree = reinterpret_cast<NetApiBufferFreeFn>(
        reinterpret_cast<void*>(GetProcAddress(netapi.get(), "NetApiBufferFree")));
    // A missing library or function makes the check answer "not a member", which sends the caller
    // to the plain host name.
    if (getAnyDcName == nullptr) return false;
    NetApiBuffer dcName(bufferFree);
    // Any non-zero status, such as no controller being found, also counts as "not a member".
    return getAnyDcName(nullptr, nullptr, dcName.put()) == 0;
}

}  // namespace

bool Util_IsIPv6LinkLocal(const in6_addr& address) {
    const unsigned long first = (static_cast<unsigned long>(address.s6_addr[0]) << 24) |
                                (static_cast<unsigned long>(address.s6_addr[1]) << 16) |
                                (static_cast<unsigned long>(address.s6_addr[2]) << 8) |
                                static_cast<unsigned long>(address.s6_addr[3]);
    // Tests the fe80::/10 prefix on the first 32 bits. Example: fe80:: gives 0xFE800000 and
    // matches; febf:: gives 0xFEBF0000, which masks to 0xFE800000 and matches; fec0:: masks to
    // 0xFEC00000 and does not.
    return (first & 0xFFC00000ul) == 0xFE800000ul;
}

// Rewrites `host` in place. The function returns true once any lookup succeeds, even when no entry
// carries a canonical name; `host` is then just the input in lower case, so "Server1" becomes
// "server1".
bool Util_GetHostFQDN(std::string& host) {
    const WinsockSession winsock;
    if (!winsock) {
        Log("Error: Could not find WinSock DLL");
        return false;
    }
    ADDRINFOA hints = {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET6;
    AddrInfo results;
    int family = AF_INET6;
    if (getaddrinfo(host.c_str(), nullptr, &hints, results.put()) != 0) {
        Log("getaddrinfo() trying with IPv4");
        hints.ai_family = AF_INET;
        // `family` records which lookup succeeded, so only canonical names from entries of that
        // family are taken.
        family = AF_INET;
        if (getaddrinfo(host.c_str(), nullptr, &hints, results.put()) != 0) {
            Log("getaddrinfo() fails with error code: %d", WSAGetLastError());
            return false;
        }
    }
    for (const ADDRINFOA* result = results.get(); result != nullptr; result = result->ai_next) {
        if (result->ai_family == family && result->ai_canonname != nullptr) {
            host = result->ai_canonname;
            break;
        }
    }
    results.reset();
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    Log("The fully qualified DNS name of the given host is %s", host.c_str());
    return true;
}

// Returns the first IPv6 address that is neither link-local nor loopback and converts to text.
// `conversionFailed` stays set once any entry fails, even when a later entry gives the address.
bool Util_PickIPv6Address(const ADDRINFOA* results, std::string& address, bool& conversionFailed) {
    for (const ADDRINFOA* result = results; result != nullptr; result = result->ai_next) {
        if (result->ai_family != AF_INET6 || result->ai_addr == nullptr ||
            result->ai_addrlen < sizeof(sockaddr_in6))
            continue;
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(result->ai_addr);
        if (Util_IsIPv6LinkLocal(ipv6->sin6_addr) || IsIPv6Loopback(ipv6->sin6_addr)) continue;
        // 46 bytes is INET6_ADDRSTRLEN, the longest IPv6 text form including its terminating zero.
        char text[46] = {};
        DWORD length = sizeof(text);
        if (WSAAddressToStringA(result->ai_addr, static_cast<DWORD>(result->ai_addrlen), nullptr, text, &length) !=
            0) {
            Log("WSAAddressToString() failed with error %u\n", static_cast<unsigned>(WSAGetLastError()));
            conversionFailed = true;
            continue;
        }
        address = text;
        return true;
    }
    return false;
}

// Replaces `host` with its numeric address, preferring a usable IPv6 address. It can return false
// even after `host` was replaced, when one IPv6 entry failed to convert and another succeeded.
bool Util_GetHostIPAddress(std::string& host) {
    const WinsockSession winsock;
    if (!winsock) {
        Log("Error: Could not find WinSock DLL");
        return false;
    }
    bool result = true;
    bool taken = false;
    ADDRINFOA hints = {};
    hints.ai_family = AF_INET6;
    AddrInfo results;
    if (getaddrinfo(host.c_str(), nullptr, &hints, results.put()) == 0) {
        bool conversionFailed = false;
        std::string address;
        taken = Util_PickIPv6Address(results.get(), address, conversionFailed);
        if (conversionFailed) result = false;
        if (taken) host = address;
    }
    results.reset();
    // Reached when the IPv6 lookup failed or offered only link-local or loopback addresses. `host`
    // is still the original name here.
    if (!taken) {
        hints.ai_family = AF_INET;
        // Only the first IPv4 entry is used.
        if (getaddrinfo(host.c_str(), nullptr, &hints, results.put()) != 0 || results.get()->ai_addr == nullptr) {
            Log("getaddrinfo() fails with error code: %d", WSAGetLastError());
            return false;
        }
        // inet_ntoa's text lives in a per-thread buffer that the next call overwrites, so it is
        // copied into `host` at once.
        const char* text = inet_ntoa(reinterpret_cast<const sockaddr_in*>(results.get()->ai_addr)->sin_addr);
        if (text == nullptr) {
            Log("inet_ntoa() returns NULL");
            return false;
        }
        host = text;
    }
    Log("given host is %s", host.c_str());
    Log("IP address of the given host is %s", host.c_str());
    return result;
}

void Util_GetLocalHostName(std::string& name) {
    // Cleared first, so every failure leaves `name` empty.
    name.clear();
    const WinsockSession winsock;
    if (!winsock) {
        Log("Error: Could not find WinSock DLL");
        return;
    }
    char buffer[260] = {};
    // A name longer than the 259 characters the buffer holds makes gethostname fail.
    if (gethostname(buffer, sizeof(buffer)) == 0) {
        name = buffer;
        Log("The dns name of the localhost is %s", name.c_str());
    } else {
        Log("gethostname() failed");
    }
}

bool Util_GetComputerNameEx(COMPUTER_NAME_FORMAT format, std::string& name) {
    // The first call only asks for the size (with the terminating zero).
    DWORD size = 0;
    // The size query is expected to fail with ERROR_MORE_DATA. A query that succeeds is treated as
    // an invalid-parameter failure.
    DWORD error = GetComputerNameExA(format, nullptr, &size) ? ERROR_INVALID_PARAMETER : GetLastError();
    if (error == ERROR_MORE_DATA && size > 0) {
        std::string buffer(size, '\0');
        DWORD length = size;
        if (GetComputerNameExA(format, &buffer[0], &length)) {
            // `size` counted the terminating zero, and copying through c_str drops it. Example:
            // "HOST1" reports 6, and `name` gets the 5 letters.
            name = buffer.c_str();
            Log("%s=[%s]", FormatName(format), name.c_str());
            return true;
        }
        error = GetLastError();
    }
    Log("Failed to retrieve [%s], error code [%d]", FormatName(format), static_cast<int>(error));
    return false;
}

// Appends to two parallel lists: the raw address, and its display text for the dialog. Only
// adapters of interface type 6 are read.
void Util_CollectEthernetAddresses(const IP_ADAPTER_ADDRESSES* adapters, std::vector<std::string>& addresses,
                                   std::vector<std::string>& display) {
    // Logs carry the public caller's name, because this helper runs only on its behalf.
    static const char kFunction[] = "Util_GetIpAddresses";
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
        const char* adapterName = adapter->AdapterName != nullptr ? adapter->AdapterName : "";
        if (adapter->IfType != kEthernetInterface) {
            Log("%s() - [%s] is not an ethernet interface, interface type=[%d].Continue checking the next interface",
                kFunction, adapterName, static_cast<int>(adapter->IfType));
            continue;
        }
        Log("%s() - Adapter name:[%s], Interface type:[%d]", kFunction, adapterName,
            static_cast<int>(adapter->IfType));
        if (adapter->FirstUnicastAddress == nullptr) Log("\tNo Unicast Addresses");
        // `index` counts every unicast entry, skipped ones included, so the logged numbers match
        // each entry's place in the adapter's list.
        int index = 0;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next, ++index) {
            const SOCKET_ADDRESS& socketAddress = unicast->Address;
            if (socketAddress.lpSockaddr == nullptr) continue;
            // 1025 bytes is NI_MAXHOST, the largest host text getnameinfo produces.
            char host[1025] = {};
            const int status = getnameinfo(socketAddress.lpSockaddr, socketAddress.iSockaddrLength, host,
                                           sizeof(host), nullptr, 0, NI_NUMERICHOST);
            if (status != 0) {
                Log("getnameinfo() failed with error [%ld]", static_cast<long>(status));
                continue;
            }
            std::string text = host;
            if (text.empty()) continue;
            const bool ipv6 = socketAddress.lpSockaddr->sa_family == AF_INET6;
            std::string shown = text;
            if (ipv6) {
                // Brackets around an IPv6 text are stripped. Example: "[2001:db8::5]" or
                // "2001:db8::5" keeps "2001:db8::5" as the address, and the display text becomes
                // "[\[]2001:db8::5[\]]".
                const size_t first = text.find_first_not_of('[');
                const size_t last = text.find_last_not_of(']');
                text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
                // The installer's escapes for "[" and "]" in formatted text.
                shown = "[\\[]" + text + "[\\]]";
                // The length is checked before the cast, so a short socket address is never read
                // as an IPv6 one.
                if (socketAddress.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6)) &&
                    Util_IsIPv6LinkLocal(reinterpret_cast<const sockaddr_in6*>(socketAddress.lpSockaddr)->sin6_addr)) {
                    Log("\tSkipping Link local address %d, [%s]", index, text.c_str());
                    continue;
                }
            }
            // Both lists are extended together, so the same index names the same address in each.
            addresses.push_back(text);
            display.push_back(shown);
            Log("\tUnicast Address %d: \tFamily=%s, Addr=%s", index, ipv6 ? "IPv6" : "IPv4", shown.c_str());
        }
    }
}

// Appends to the lists without clearing them. It returns true with nothing added when
// GetAdaptersAddresses is missing or finds no addresses. It returns false on Winsock, library,
// allocation or other query failures.
bool Util_GetIpAddresses(std::vector<std::string>& addresses, std::vector<std::string>& display) {
    static const char kFunction[] = "Util_GetIpAddresses";
    const WinsockSession winsock;
    if (!winsock) {
        Log("Error: Could not find WinSock DLL");
        return false;
    }
    const AdaptersLookup& lookup = LookUpGetAdaptersAddresses();
    if (!lookup.library) {
        Log("Failed to load dll %s: %u", "iphlpapi.dll", static_cast<unsigned>(lookup.loadError));
        return false;
    }
    if (lookup.function == nullptr) {
        Log("GetAdaptersAddresses() is not supported");
        return true;
    }

    // Room for a few adapters at once: every adapter takes some hundred bytes
    // with its addresses, so a smaller first buffer always costs a second,
    // slow, call of the whole query.
    ULONG size = 16384;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer) {
        Log("%s() - memory allocation failed for IP_ADAPTER_ADDRESSES struct", kFunction);
        return false;
    }
    ULONG status = lookup.function(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    if (status == ERROR_BUFFER_OVERFLOW) {
        // On ERROR_BUFFER_OVERFLOW, `size` now holds the required size. The query is retried once,
        // and a second overflow counts as a failure.
        buffer.reset(new (std::nothrow) BYTE[size]);
        if (!buffer) {
            Log("%s() - memory allocation failed for IP_ADAPTER_ADDRESSES struct", kFunction);
            return false;
        }
        status = lookup.function(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (status != NO_ERROR) {
        Log("%s() - GetAdaptersAddresses() failed with error: [%ld]", kFunction, static_cast<long>(status));
        if (status == ERROR_NO_DATA) {
            Log("%s() - No addresses were found for the requested parameters", kFunction);
            return true;
        }
        return false;
    }
    Util_CollectEthernetAddresses(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()), addresses, display);
    return true;
}

bool OVIsIPLocalHost(const std::string& address) {
    if (address.empty()) {
        Log("ERROR: OVIsIPLocalHost did not pass IP address !");
        return false;
    }
    // The return values are ignored, so a step that fails leaves its string in the form it had.
    // The final comparison ignores case.
    std::string resolved = address;
    std::string localhost = kLocalHost;
    Util_GetHostFQDN(resolved);
    Util_GetHostFQDN(localhost);
    Util_GetHostIPAddress(resolved);
    Util_GetHostIPAddress(localhost);
    if (_stricmp(resolved.c_str(), localhost.c_str()) != 0) return false;
    Log("%s address is local !", resolved.c_str());
    return true;
}

void Util_FillServerComboBox(MSIHANDLE session, const std::string& currentChoice, const std::string& name,
                             std::vector<std::string> addresses, std::vector<std::string> display) {
    const std::string defaultChoice = display.size() == 1 ? display.front() : name;
    if (!name.empty()) {
        addresses.insert(addresses.begin(), name);
        display.insert(display.begin(), name);
    }
    // The display strings go in as the combo box's values and the addresses as its texts.
    MsiUtil_PopulateComboBox(session, kServerSelectProperty, display, addresses);
    const bool stillOffered =
        !currentChoice.empty() && std::find(display.begin(), display.end(), currentChoice) != display.end();
    if (!stillOffered) MsiUtil_SetProperty(session, kServerSelectProperty, defaultChoice);
}

// A domain member gets the fully qualified name; any other machine gets the DNS host name. If
// reading the name fails, the ComputerName property is used, then "localhost". The action always
// returns success.
KDR_CUSTOM_ACTION OVSetComputerFQDN(MSIHANDLE session) {
    CaFrame frame("OVSetComputerFQDN");
    Log("Checking domain membership...");
    COMPUTER_NAME_FORMAT format = ComputerNameDnsFullyQualified;
    if (IsDomainMember()) {
        Log("Using ComputerNameDnsFullyQualified");
    } else {
        Log("Domain membership check returned error, using IP address");
        format = ComputerNameDnsHostname;
        Log("Using ComputerNameDnsHostname");
    }
    std::string name;
    if (!Util_GetComputerNameEx(format, name)) {
        Log("ERROR: Failed to retrieve FQDN of the localhost");
        name = MsiUtil_GetPropertyString(session, "ComputerName", true);
        if (name.empty()) name = kLocalHost;
    }
    Log("FQDN [%s]", name.c_str());
    MsiUtil_SetProperty(session, "COMPUTER_FQDN", name);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVSetCSServerIP(MSIHANDLE session) {
    CaFrame frame("OVSetCSServerIP");
    std::string address;
    Util_GetLocalHostName(address);
    // Any false result, including one where an address was found but some IPv6 entry failed to
    // convert, puts "localhost" in the property.
    if (!Util_GetHostIPAddress(address)) {
        Log("ERROR: Failed to retrieve the IP address of the localhost");
        address = kLocalHost;
    }
    MsiUtil_SetProperty(session, "CS_SERVER_IP", address);
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVUpdateFWComboBox(MSIHANDLE session) {
    CaFrame frame("OVUpdateFWComboBox");
    // The current choice is read before the lists are rebuilt, so an existing selection can
    // survive a refresh.
    const std::string currentChoice = MsiUtil_GetPropertyString(session, kServerSelectProperty, true);
    std::string name = kLocalHost;
    // When the lookup fails, the name stays "localhost".
    if (Util_GetHostFQDN(name)) Log("LocalHostDnsName=%s", name.c_str());
    std::vector<std::string> addresses;
    std::vector<std::string> display;
    if (!Util_GetIpAddresses(addresses, display)) {
        // A failed address listing clears the selection, but the action still returns success.
        MsiUtil_SetProperty(session, kServerSelectProperty, "");
        return ERROR_SUCCESS;
    }
    Util_FillServerComboBox(session, currentChoice, name, std::move(addresses), std::move(display));
    return ERROR_SUCCESS;
}
