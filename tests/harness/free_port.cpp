#include "harness/free_port.h"

#include "net/ports.h"
#include "util/winsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <memory>

namespace kdrtest {
namespace {

// A TCP socket bound to 127.0.0.1 at `port` (0: any free one) and listening.
class Listener {
public:
    // Port 0 lets the system choose, and getsockname reads back the chosen port; if any step
    // fails, port_ stays 0.
    explicit Listener(unsigned short port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        if (socket_ == INVALID_SOCKET) return;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        int size = sizeof(address);
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket_, 1) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    unsigned short port() const { return port_; }  // 0 when not bound

private:
    SOCKET socket_;
    unsigned short port_ = 0;
};

}  // namespace

std::vector<std::string> FreeTcpPorts(size_t count) {
    const WinsockSession winsock;
    if (!winsock) return {};
    // Held all at once, so that the system offers different ports; a few more
    // than needed in case one is taken by someone else once given back.
    std::vector<unsigned short> offered;
    {
        // Leaving this block closes every listener, giving the ports back before they are checked.
        std::vector<std::unique_ptr<Listener>> held;
        for (size_t i = 0; i < count + 4; ++i) {
            held.push_back(std::make_unique<Listener>(0));
            if (held.back()->port() != 0) offered.push_back(held.back()->port());
        }
    }
    std::vector<std::string> free;
    for (const unsigned short port : offered)
        if (free.size() < count && !Util_IsPortInUse(port, 0)) free.push_back(std::to_string(port));
    // Fewer than `count` usable ports gives an empty list, not a short one.
    if (free.size() < count) return {};
    return free;
}

std::string FreeTcpPortIn(unsigned first, unsigned last, const std::vector<std::string>& avoid) {
    const WinsockSession winsock;
    if (!winsock) return {};
    // The 65535 cap ends the loop even when `last` is larger and keeps the cast to unsigned short
    // exact.
    for (unsigned port = first; port <= last && port <= 65535; ++port) {
        const std::string text = std::to_string(port);
        if (std::find(avoid.begin(), avoid.end(), text) != avoid.end()) continue;
        if (Util_IsPortInUse(static_cast<long>(port), 0)) continue;
        // A temporary listener binds the port and closes at once, so a port that Util_IsPortInUse
        // misses but that cannot be bound is passed over.
        if (Listener(static_cast<unsigned short>(port)).port() == port) return text;
    }
    return {};
}

}  // namespace kdrtest
