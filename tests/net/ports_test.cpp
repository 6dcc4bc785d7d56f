#include "net/ports.h"

#include "harness/log_sandbox.h"
#include "harness/message_box.h"
#include "harness/package_session.h"
#include "util/handles.h"
#include "util/winsock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

struct SocketTraits {
    static SOCKET invalid() noexcept { return INVALID_SOCKET; }
    static bool valid(SOCKET s) noexcept { return s != INVALID_SOCKET; }
    static void close(SOCKET s) noexcept { ::closesocket(s); }
};
using Socket = UniqueResource<SOCKET, SocketTraits>;

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

unsigned short LocalPort(SOCKET socket) {
    sockaddr_in address = {};
    int size = sizeof(address);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1 at `port` (0: any free port), listening when TCP.
class BoundSocket {
public:
    BoundSocket(int type, unsigned short port)
        : socket_(::socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {
        if (!socket_) return;
        const sockaddr_in address = Loopback(port);
        if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            (type == SOCK_STREAM && ::listen(socket_.get(), 4) != 0)) {
            socket_.reset();
            return;
        }
        port_ = LocalPort(socket_.get());
    }

    bool ok() const { return static_cast<bool>(socket_); }
    unsigned short port() const { return port_; }
    std::string text() const { return std::to_string(port_); }

private:
    Socket socket_;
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

// Two different ports the system hands out as free, that nothing uses once
// they are given back, as text (both "" when there are not two).
std::pair<std::string, std::string> TwoFreePorts() {
    std::vector<unsigned short> offered;
    {
        std::vector<std::unique_ptr<BoundSocket>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<BoundSocket>(SOCK_STREAM, 0));
            if (held.back()->ok()) offered.push_back(held.back()->port());
        }
    }
    std::vector<std::string> free;
    for (const unsigned short port : offered)
        if (free.size() < 2 && !Util_IsPortInUse(port, 0)) free.push_back(std::to_string(port));
    if (free.size() < 2) return {};
    return {free[0], free[1]};
}

// The properties one run of the dialog check reads, and what it should decide.
struct DialogCase {
    std::string soap, soapOld, web, webOld, ssl, sslOld, fwds;
    std::string verdict;   // PortSettingsOK afterwards
    std::string box;       // text of the one box shown, "" for none
    std::string logged;    // a line the check writes, "" for none
};

// Runs every case in one session at full UI and checks the verdict, the
// boxes shown (one Error-table text per id) and the log.
void RunDialogCases(const std::vector<DialogCase>& cases) {
    PackageContent content;
    content.errors[25047] = "box 25047";
    content.errors[25048] = "box 25048";
    content.errors[25049] = "box 25049";
    content.errors[25112] = "box 25112";
    PackageSession session(content);
    ASSERT_TRUE(session.ok()) << session.openResult();
    MessageBoxAnswerer boxes(IDOK);

    for (const DialogCase& c : cases) {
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

}  // namespace

TEST(PortInUse, EveryTcpRowCountsAndUdpIsItsOwnTable) {
    const WinsockSession winsock;
    ASSERT_TRUE(winsock);
    OpenLog log;

    BoundSocket listener(SOCK_STREAM, 0);
    BoundSocket udp(SOCK_DGRAM, 0);
    ASSERT_TRUE(listener.ok() && udp.ok());
    // A connected client holds its own port without listening on it.
    Socket client(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = Loopback(listener.port());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const long clientPort = LocalPort(client.get());

    EXPECT_TRUE(Util_IsPortInUse(listener.port(), 0));
    EXPECT_TRUE(Util_IsPortInUse(clientPort, 0));
    EXPECT_TRUE(Util_IsPortInUse(udp.port(), 1));
    EXPECT_FALSE(Util_IsPortInUse(listener.port(), 2));
    client.reset();
    EXPECT_THAT(log.messages(), Contains("--- Util_IsPortInUse: invalid type 2."));
}

TEST(IdenticalPorts, TextualComparisonWithoutCase) {
    LogSandbox sandbox;
    EXPECT_FALSE(IdenticalPortsExist({}));
    EXPECT_FALSE(IdenticalPortsExist({"80", "080", "8080"}));
    EXPECT_TRUE(IdenticalPortsExist({"8443", "9000", "8443"}));
    EXPECT_TRUE(IdenticalPortsExist({"abc", "ABC"}));
}

// The ports are chosen when the test runs: the SOAP and SSL ports are any two
// the system hands out, the web ports two free ones of the band 9000-9100.
TEST(ValidatePortSettings, DialogChecks) {
    const WinsockSession winsock;
    ASSERT_TRUE(winsock);
    const auto [soap, ssl] = TwoFreePorts();
    ASSERT_FALSE(soap.empty());
    const auto webPort = FreePort(9000, 9100);
    const auto busyWebPort = webPort ? FreePort(9000, 9100, *webPort) : std::nullopt;
    if (!busyWebPort) GTEST_SKIP() << "fewer than two ports of the web band 9000-9100 are free on this machine";
    BoundSocket busy(SOCK_STREAM, 0);
    BoundSocket busyWeb(SOCK_STREAM, *busyWebPort);
    ASSERT_TRUE(busy.ok() && busyWeb.ok());
    const std::string web = std::to_string(*webPort);

    RunDialogCases({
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
    });
}

// The edges of the web band and the highest port pass; they can only be
// checked while nothing else on this machine uses them.
TEST(ValidatePortSettings, BandEdgesAndHighestPortPassWhenFree) {
    const WinsockSession winsock;
    ASSERT_TRUE(winsock);
    std::string taken;
    for (const long fixed : {9000L, 9100L, 65535L})
        if (Util_IsPortInUse(fixed, 0)) taken += " " + std::to_string(fixed);
    if (!taken.empty())
        GTEST_SKIP() << "TCP port(s)" << taken << " in use on this machine; the edge cases need them free";
    const auto [soap, ssl] = TwoFreePorts();
    ASSERT_FALSE(soap.empty());
    const auto web = FreePort(9001, 9099);
    if (!web) GTEST_SKIP() << "no port inside the web band 9001-9099 is free on this machine";

    RunDialogCases({
        {soap, "", "9000", "", ssl, "", "", "1", "", "port 9000 is OK!"},
        {soap, "", "9100", "", ssl, "", "", "1", "", "port 9100 is OK!"},
        {"65535", "", std::to_string(*web), "", ssl, "", "", "1", "", "port 65535 is OK!"},
    });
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
