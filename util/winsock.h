// Owners for Winsock: the library's start-up and a getaddrinfo result list.
// Kept apart from util/handles.h so that only the network code pulls in the
// Winsock headers.
#pragma once

#include "util/handles.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// Winsock 2.2 for the life of the object; WSACleanup only after a start
// that succeeded.
class WinsockSession {
public:
    WinsockSession() noexcept {
        WSADATA data;
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (started_) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;

    explicit operator bool() const noexcept { return started_; }

private:
    bool started_ = false;
};

// The result list of getaddrinfo.
struct AddrInfoTraits {
    static ADDRINFOA* invalid() noexcept { return nullptr; }
    static bool valid(ADDRINFOA* p) noexcept { return p != nullptr; }
    static void close(ADDRINFOA* p) noexcept { ::freeaddrinfo(p); }
};
using AddrInfo = UniqueResource<ADDRINFOA*, AddrInfoTraits>;
