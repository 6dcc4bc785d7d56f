#include "net/ports.h"

#include "harness/log_sandbox.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

class Winsock {
public:
    Winsock() {
        WSADATA data;
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ok_) WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A socket bound to 127.0.0.1 at `port` (0: any free port), listening when TCP.
class BoundSocket {
public:
    BoundSocket(int type, unsigned short port) {
        socket_ = ::socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
        if (socket_ == INVALID_SOCKET) return;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            (type == SOCK_STREAM && ::listen(socket_, 4) != 0)) {
            close();
            return;
        }
        int size = sizeof(address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~BoundSocket() { close(); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool ok() const { return socket_ != INVALID_SOCKET; }
    SOCKET get() const { return socket_; }
    unsigned short port() const { return port_; }
    std::string text() const { return std::to_string(port_); }

private:
    void close() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    SOCKET socket_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

// A port in [first, last] that nothing on this machine uses right now.
std::optional<unsigned short> FreePort(unsigned short first, unsigned short last, unsigned short skip = 0) {
    for (unsigned port = first; port <= last; ++port) {
        if (port == skip || Util_IsPortInUse(static_cast<long>(port), 0)) continue;
        BoundSocket probe(SOCK_STREAM, static_cast<unsigned short>(port));
        if (probe.ok()) return static_cast<unsigned short>(port);
    }
    return std::nullopt;
}

}  // namespace

TEST(PortInUse, EveryTcpRowCountsAndUdpIsItsOwnTable) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    LogSandbox sandbox;
    Log_Begin(kBuildBanner);

    BoundSocket listener(SOCK_STREAM, 0);
    BoundSocket udp(SOCK_DGRAM, 0);
    ASSERT_TRUE(listener.ok() && udp.ok());
    // A connected client holds its own port without listening on it.
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int size = sizeof(address);
    ::getsockname(client, reinterpret_cast<sockaddr*>(&address), &size);
    const long clientPort = ntohs(address.sin_port);

    EXPECT_TRUE(Util_IsPortInUse(listener.port(), 0));
    EXPECT_TRUE(Util_IsPortInUse(clientPort, 0));
    EXPECT_TRUE(Util_IsPortInUse(udp.port(), 1));
    EXPECT_FALSE(Util_IsPortInUse(listener.port(), 2));
    ::closesocket(client);
    Log_End();
    EXPECT_THAT(sandbox.messages(), Contains("--- Util_IsPortInUse: invalid type 2."));
}

TEST(IdenticalPorts, TextualComparisonWithoutCase) {
    LogSandbox sandbox;
    EXPECT_FALSE(IdenticalPortsExist({}));
    EXPECT_FALSE(IdenticalPortsExist({"80", "080", "8080"}));
    EXPECT_TRUE(IdenticalPortsExist({"8443", "9000", "8443"}));
    EXPECT_TRUE(IdenticalPortsExist({"abc", "ABC"}));
}

// Every case runs the dialog check in one session at full UI and reads the
// verdict, the boxes shown (one Error-table text per id) and the log.
TEST(ValidatePortSettings, DialogChecks) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    const auto soapPort = FreePort(18080, 18180);
    const auto sslPort = FreePort(18443, 18543);
    const auto webPort = FreePort(9000, 9100);
    ASSERT_TRUE(soapPort && sslPort && webPort);
    for (const char* fixed : {"9000", "9100", "65535"}) ASSERT_FALSE(Util_IsPortInUse(atol(fixed), 0)) << fixed;
    BoundSocket busy(SOCK_STREAM, 0);
    BoundSocket busyWeb(SOCK_STREAM, *FreePort(9000, 9100, *webPort));
    ASSERT_TRUE(busy.ok() && busyWeb.ok());

    const std::string soap = std::to_string(*soapPort);
    const std::string ssl = std::to_string(*sslPort);
    const std::string web = std::to_string(*webPort);

    PackageContent content;
    content.errors[25047] = "box 25047";
    content.errors[25048] = "box 25048";
    content.errors[25049] = "box 25049";
    content.errors[25112] = "box 25112";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    MessageBoxAnswerer boxes(IDOK);

    struct Case {
        std::string soap, soapOld, web, webOld, ssl, sslOld, fwds;
        std::string verdict;   // PortSettingsOK afterwards
        std::string box;       // text of the one box shown, "" for none
        std::string logged;    // a line the check writes, "" for none
    };
    const std::vector<Case> cases = {
        {soap, "", "9000", "", ssl, "", "", "1", "", "port 9000 is OK!"},
        {soap, "", "9100", "", ssl, "", "", "1", "", "port 9100 is OK!"},
        {"65535", "", web, "", ssl, "", "", "1", "", "port 65535 is OK!"},
        // The band is checked before the port is looked up.
        {soap, "", "8999", "", ssl, "", "", "", "box 25049", "Invalid web port: 8999"},
        {soap, "", "9101", "", ssl, "", "", "", "box 25049", "Invalid web port: 9101"},
        {soap, "", busy.text(), "", ssl, "", "", "", "box 25049", "Invalid web port: " + busy.text()},
        {"0", "", web, "", ssl, "", "", "", "box 25048", "Error: Invalid TCP/IP port: 0"},
        {"65536", "", web, "", ssl, "", "", "", "box 25048", "Error: Invalid TCP/IP port: 65536"},
        {"70000", "", web, "", ssl, "", "", "", "box 25048", "Error: Invalid TCP/IP port: 70000"},
        {"", "", web, "", ssl, "", "", "", "box 25048", "ERROR: SOAP_PORT property set to empty string!"},
        {"+8080", "", web, "", ssl, "", "", "", "box 25048",
         "Error: Invalid port [+8080], contains non-numeric characters."},
        {soap + " ", "", web, "", ssl, "", "", "", "box 25048",
         "Error: Invalid port [" + soap + " ], contains non-numeric characters."},
        {soap, "", web, "", "-1", "", "", "", "box 25112", "Error: Invalid port [-1], contains non-numeric characters."},
        {soap, "", web, "", "", "", "", "", "box 25112", "ERROR: SSL_PORT property set to empty string!"},
        // "+9000" passes the band (leading sign read), then fails as text.
        {soap, "", "+9000", "", ssl, "", "", "", "box 25049",
         "Error: Invalid port [+9000], contains non-numeric characters."},
        {soap, "", "", "", ssl, "", "", "", "box 25049", "ERROR: WEB_PORT property set to empty string!"},
        // In use, unless it is the installed version's own port.
        {busy.text(), "", web, "", ssl, "", "", "", "box 25048", "Error: Port " + busy.text() + " is in use"},
        {busy.text(), busy.text(), web, "", ssl, "", "", "1", "", "port " + busy.text() + " is OK!"},
        {soap, "", busyWeb.text(), "", ssl, "", "", "", "box 25049", "Error: Port " + busyWeb.text() + " is in use"},
        {soap, "", busyWeb.text(), busyWeb.text(), ssl, "", "", "1", "", ""},
        {soap, "", web, "", busy.text(), "", "", "", "box 25112", "Error: Port " + busy.text() + " is in use"},
        // Duplicates: all three pass on their own, then 25047.
        {soap, "", web, "", soap, "", "", "", "box 25047", "--Function : IdenticalPortsExist "},
        {soap, "", web, "", "0" + soap, "", "", "1", "", ""},
        // Download-service edition: the SSL port is neither checked nor compared.
        {soap, "", web, "", "junk", "", "1", "1", "", ""},
        {soap, "", web, "", soap, "", "1", "1", "", ""},
    };
    for (const Case& c : cases) {
        const std::string label = "SOAP[" + c.soap + "] WEB[" + c.web + "] SSL[" + c.ssl + "] FWDS[" + c.fwds + "]";
        session.setProperty("UILevel", "5");
        session.setProperty("PortSettingsOK", "stale");
        const std::pair<const char*, const std::string*> properties[] = {
            {"SOAP_PORT", &c.soap}, {"SOAP_PORT_OLD", &c.soapOld}, {"WEB_PORT", &c.web},
            {"WEB_PORT_OLD", &c.webOld}, {"SSL_PORT", &c.ssl}, {"SSL_PORT_OLD", &c.sslOld},
            {"Product_FWDS", &c.fwds}};
        for (const auto& property : properties) session.setProperty(property.first, *property.second);
        const size_t boxesBefore = boxes.boxes().size();
        const size_t linesBefore = session.logMessages().size();

        EXPECT_EQ(session.run(OVValidatePortSettings), 0u) << label;

        EXPECT_EQ(session.property("PortSettingsOK"), c.verdict) << label;
        std::vector<std::string> shown;
        for (size_t i = boxesBefore; i < boxes.boxes().size(); ++i) shown.push_back(boxes.boxes()[i].text);
        EXPECT_EQ(shown, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << label;
        const auto all = session.logMessages();
        const std::vector<std::string> lines(all.begin() + static_cast<long>(linesBefore), all.end());
        if (!c.logged.empty()) {
            EXPECT_THAT(lines, Contains(c.logged)) << label;
        }
        if (c.logged.rfind("Invalid web port", 0) == 0) {
            EXPECT_THAT(lines, Not(Contains(HasSubstr("is in use")))) << label;
        }
    }
}

TEST(ValidatePortSettings, RejectionWithoutFullUiShowsNoBox) {
    PackageContent content;
    content.errors[25048] = "box 25048";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    MessageBoxAnswerer boxes(IDOK);
    session.setProperty("UILevel", "3");
    session.setProperty("SOAP_PORT", "70000");

    EXPECT_EQ(session.run(OVValidatePortSettings), 0u);
    EXPECT_EQ(session.property("PortSettingsOK"), "");
    EXPECT_TRUE(boxes.boxes().empty());
}
