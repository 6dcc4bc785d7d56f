// Host names and addresses: resolution through the platform's resolver (under
// the test prefix it follows the host's /etc/hosts, IPv4 only), the Ethernet
// address walk over hand-built adapter lists, and the three custom actions in
// a real install session.
#include "net/host.h"

#include "harness/log_sandbox.h"
#include "harness/package_session.h"

#include "frame/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// Under the test prefix both "localhost" and this machine's name resolve to
// the loopback address only (the host's /etc/hosts).
constexpr const char kLoopbackAddress[] = "127.0.0.1";

// This machine's name, read from the system (in a format the code under test
// does not ask for) rather than through the resolver.
std::string LocalHostName() {
    // If the call fails, e.g. because the buffer is too small, the empty result makes the callers'
    // ASSERT_FALSE(empty) stop the test.
    char name[260] = {};
    DWORD size = sizeof(name);
    if (!GetComputerNameExA(ComputerNamePhysicalDnsHostname, name, &size)) return "";
    return name;
}

std::string Lower(std::string text) {
    // Each char is cast to unsigned char first, because tolower is undefined for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Upper(std::string text) {
    // Cast for the same reason as in Lower.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// An install log of the test's own around the calls of one test.
class HostUtilities : public testing::Test {
protected:
    // Returns a fresh copy of the captured lines, so a check made after a call sees that call's
    // output.
    std::vector<std::string> log() const { return log_.messages(); }

    OpenLog log_;
};

TEST_F(HostUtilities, LocalNamesResolveToTheirCanonicalNameAndAddress) {
    const std::string hostName = LocalHostName();
    ASSERT_FALSE(hostName.empty());

    // Util_GetHostFQDN replaces its argument with the resolved name and returns whether resolution
    // worked.
    std::string name = "localhost";
    EXPECT_TRUE(Util_GetHostFQDN(name));
    EXPECT_EQ(name, "localhost");
    // The resolver here has no IPv6 answers: the IPv4 canonical name is used.
    EXPECT_THAT(log(), Contains("getaddrinfo() trying with IPv4"));
    EXPECT_THAT(log(), Contains("The fully qualified DNS name of the given host is localhost"));

    // An upper-cased own name comes back lower-cased, showing that the resolver's canonical name
    // replaces the text passed in.
    name = Upper(hostName);
    EXPECT_TRUE(Util_GetHostFQDN(name));
    EXPECT_EQ(name, Lower(hostName));

    for (const std::string& host : {std::string("localhost"), hostName}) {
        SCOPED_TRACE(host);
        std::string address = host;
        EXPECT_TRUE(Util_GetHostIPAddress(address));
        EXPECT_EQ(address, kLoopbackAddress);
        EXPECT_THAT(log(), Contains("IP address of the given host is " + address));
    }

    std::string local;
    // The name returned matches GetComputerNameExA's physical DNS host name exactly, case
    // included.
    Util_GetLocalHostName(local);
    EXPECT_EQ(local, hostName);
    EXPECT_THAT(log(), Contains("The dns name of the localhost is " + hostName));
}

// On failure both functions return false and leave their argument untouched, so a caller still
// holds the name it passed.
TEST_F(HostUtilities, AnUnresolvableHostIsLeftAsItWas) {
    std::string host = "no-such-host.invalid";
    EXPECT_FALSE(Util_GetHostFQDN(host));
    EXPECT_EQ(host, "no-such-host.invalid");
    EXPECT_FALSE(Util_GetHostIPAddress(host));
    EXPECT_EQ(host, "no-such-host.invalid");
    EXPECT_THAT(log(), Contains(HasSubstr("getaddrinfo() fails with error code: ")));
}

TEST_F(HostUtilities, LoopbackAndTheOwnNameAreLocalAForeignAddressIsNot) {
    const std::string hostName = LocalHostName();
    struct Case {
        std::string address;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"LocalHost", true},
        // The own name counts: here it resolves to the address of "localhost".
        {hostName, true},
        {"192.0.2.77", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        EXPECT_EQ(OVIsIPLocalHost(test.address), test.local);
    }
    EXPECT_THAT(log(), Contains("127.0.0.1 address is local !"));

    // An empty text is rejected before any lookup and gets its own log line.
    EXPECT_FALSE(OVIsIPLocalHost(""));
    EXPECT_THAT(log(), Contains("ERROR: OVIsIPLocalHost did not pass IP address !"));
}

TEST_F(HostUtilities, ComputerNameOfAnUnknownFormatFails) {
    std::string name = "unchanged";
    // ComputerNameMax is the enum's end marker rather than a format, so the call fails with error
    // 87 and the output keeps its old value.
    EXPECT_FALSE(Util_GetComputerNameEx(ComputerNameMax, name));
    EXPECT_EQ(name, "unchanged");
    EXPECT_THAT(log(), Contains("Failed to retrieve [ComputerNameMax], error code [87]"));

    // A valid format then overwrites the same string.
    EXPECT_TRUE(Util_GetComputerNameEx(ComputerNameDnsHostname, name));
    // Compared without case, because the two name formats may differ in case.
    EXPECT_EQ(Lower(name), Lower(LocalHostName()));
    EXPECT_THAT(log(), Contains("ComputerNameDnsHostname=[" + name + "]"));
}

// --- IPv6 address selection (the resolver here answers no IPv6 queries) -----

sockaddr_in6 IPv6(const char* text) {
    // Only the family and the address bytes are set; port, flow info and scope id stay zero. A
    // text that does not parse fails the current test and leaves the bytes zero.
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    EXPECT_EQ(InetPtonA(AF_INET6, text, &address.sin6_addr), 1) << text;
    return address;
}

// fe80::/10 covers fe80 to febf in the first 16 bits; fec0 and fe7f lie just outside it on either
// side, and ::1 and 2001:db8::1 are far from it.
TEST(HostAddresses, LinkLocalIsTheFe80Slash10Prefix) {
    struct Case {
        const char* address;
        bool linkLocal;
    };
    for (const Case& test : {Case{"fe80::1", true}, Case{"febf:ffff::1", true}, Case{"fec0::1", false},
                             Case{"fe7f::1", false}, Case{"::1", false}, Case{"2001:db8::1", false}}) {
        SCOPED_TRACE(test.address);
        EXPECT_EQ(Util_IsIPv6LinkLocal(IPv6(test.address).sin6_addr), test.linkLocal);
    }
}

TEST(HostAddresses, NeitherLinkLocalNorLoopbackIsTakenFromAnIPv6Answer) {
    WinsockSession winsock;
    ASSERT_TRUE(winsock);
    sockaddr_in6 addresses[] = {IPv6("fe80::5"), IPv6("::1"), IPv6("2001:db8::5"), IPv6("2001:db8::6")};
    // The entries are chained by hand into the linked list that getaddrinfo would return, so the
    // pick can be tested without the resolver.
    ADDRINFOA results[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        results[i].ai_family = AF_INET6;
        results[i].ai_addrlen = sizeof(sockaddr_in6);
        results[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        results[i].ai_next = i + 1 < 4 ? &results[i + 1] : nullptr;
    }
    std::string address;
    bool conversionFailed = false;
    // The first entry that is neither link-local nor loopback is taken: fe80::5 and ::1 are passed
    // over, and 2001:db8::5 wins over the later 2001:db8::6.
    EXPECT_TRUE(Util_PickIPv6Address(results, address, conversionFailed));
    EXPECT_EQ(address, "2001:db8::5");
    // A successful text conversion leaves the flag false.
    EXPECT_FALSE(conversionFailed);

    // Only link-local and loopback: nothing is taken (the caller asks over IPv4).
    results[1].ai_next = nullptr;
    address.clear();
    EXPECT_FALSE(Util_PickIPv6Address(results, address, conversionFailed));
    EXPECT_EQ(address, "");
}

// --- Ethernet addresses ----------------------------------------------------

// A hand-built GetAdaptersAddresses result.
struct FakeAdapter {
    // The adapter record sits next to the unicast entries and address storage it points into. A
    // copy of a FakeAdapter would still point into the original.
    IP_ADAPTER_ADDRESSES adapter = {};
    std::vector<IP_ADAPTER_UNICAST_ADDRESS> unicast;
    std::vector<sockaddr_storage> storage;
};

// layout holds one (IfType, address texts) pair per adapter; a text containing ':' is parsed as
// IPv6, any other text as IPv4.
std::vector<FakeAdapter> BuildAdapters(const std::vector<std::pair<DWORD, std::vector<const char*>>>& layout) {
    std::vector<FakeAdapter> adapters(layout.size());
    for (size_t a = 0; a < layout.size(); ++a) {
        FakeAdapter& fake = adapters[a];
        fake.adapter.IfType = layout[a].first;
        // The struct's AdapterName is a non-const char*, hence the cast; every adapter gets the
        // same name.
        fake.adapter.AdapterName = const_cast<char*>("{adapter}");
        fake.unicast.resize(layout[a].second.size());
        fake.storage.resize(layout[a].second.size());
        for (size_t u = 0; u < layout[a].second.size(); ++u) {
            const char* text = layout[a].second[u];
            sockaddr_storage& storage = fake.storage[u];
            // The storage is zeroed so bytes beyond the address struct written into it stay zero.
            storage = {};
            INT length = 0;
            if (std::strchr(text, ':') != nullptr) {
                const sockaddr_in6 address = IPv6(text);
                std::memcpy(&storage, &address, sizeof(address));
                length = sizeof(sockaddr_in6);
            } else {
                auto* address = reinterpret_cast<sockaddr_in*>(&storage);
                address->sin_family = AF_INET;
                InetPtonA(AF_INET, text, &address->sin_addr);
                length = sizeof(sockaddr_in);
            }
            fake.unicast[u].Address.lpSockaddr = reinterpret_cast<sockaddr*>(&storage);
            fake.unicast[u].Address.iSockaddrLength = length;
        }
    }
    // Links are made in a second pass, after every vector has its final size, so no later resize
    // can move an element that another element points to. Returning the vector moves its buffers,
    // so the pointers stay valid.
    for (size_t a = 0; a < adapters.size(); ++a) {
        FakeAdapter& fake = adapters[a];
        // The last unicast entry keeps the null Next it got from value-initialization in resize.
        for (size_t u = 0; u + 1 < fake.unicast.size(); ++u) fake.unicast[u].Next = &fake.unicast[u + 1];
        fake.adapter.FirstUnicastAddress = fake.unicast.empty() ? nullptr : &fake.unicast[0];
        fake.adapter.Next = a + 1 < adapters.size() ? &adapters[a + 1].adapter : nullptr;
    }
    return adapters;
}

TEST_F(HostUtilities, OnlyEthernetAddressesCountAndLinkLocalIsSkipped) {
    WinsockSession winsock;
    ASSERT_TRUE(winsock);
    const std::vector<FakeAdapter> adapters = BuildAdapters({
        {24, {"127.0.0.1", "::1"}},                               // loopback
        {6, {"192.0.2.10", "fe80::1", "2001:db8::10"}},           // Ethernet
        {71, {"10.0.0.5"}},                                       // wireless
        {131, {"2001:db8:ffff::1"}},                              // tunnel
        {6, {}},                                                  // Ethernet without addresses
    });
    std::vector<std::string> addresses;
    std::vector<std::string> display;
    // Only the first adapter is passed; the walk reaches the others through Next.
    Util_CollectEthernetAddresses(&adapters[0].adapter, addresses, display);
    // Only the adapters of type 6 contribute. The link-local fe80::1 is dropped, and the Ethernet
    // adapter without addresses adds nothing.
    EXPECT_THAT(addresses, ElementsAre("192.0.2.10", "2001:db8::10"));
    // The display list wraps IPv6 addresses in the [\[ and \]] sequences, while the plain list
    // keeps the bare text.
    EXPECT_THAT(display, ElementsAre("192.0.2.10", "[\\[]2001:db8::10[\\]]"));
    // The unicast index in the log counts every address of the adapter, skipped ones included, so
    // 2001:db8::10 is number 2.
    EXPECT_THAT(log(), testing::IsSupersetOf({
                           std::string("Util_GetIpAddresses() - [{adapter}] is not an ethernet interface, interface "
                                       "type=[24].Continue checking the next interface"),
                           std::string("Util_GetIpAddresses() - [{adapter}] is not an ethernet interface, interface "
                                       "type=[71].Continue checking the next interface"),
                           std::string("Util_GetIpAddresses() - Adapter name:[{adapter}], Interface type:[6]"),
                           std::string("\tUnicast Address 0: \tFamily=IPv4, Addr=192.0.2.10"),
                           std::string("\tSkipping Link local address 1, [fe80::1]"),
                           std::string("\tUnicast Address 2: \tFamily=IPv6, Addr=[\\[]2001:db8::10[\\]]"),
                           std::string("\tNo Unicast Addresses"),
                       }));
}

TEST_F(HostUtilities, TheMachinesAdaptersGiveNoLoopbackOrLinkLocalAddress) {
    std::vector<std::string> addresses;
    std::vector<std::string> display;
    // This runs over the machine's real adapters, so only properties are checked: both lists have
    // the same length, and no address is loopback or link-local.
    ASSERT_TRUE(Util_GetIpAddresses(addresses, display));
    ASSERT_EQ(addresses.size(), display.size());
    for (const std::string& address : addresses) {
        // rfind(prefix, 0) returns 0 only when the text starts with the prefix.
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
        EXPECT_NE(address, "::1");
        EXPECT_NE(Lower(address).rfind("fe80:", 0), 0u) << address;
    }
    EXPECT_THAT(log(), Contains(HasSubstr("is not an ethernet interface, interface type=[24]")));
}

// --- the server-address combo box -------------------------------------------

ComboBoxRow Row(int order, const std::string& value, const std::string& text) {
    // Every row belongs to the OVFW_SERVER_SELECT combo box; order numbers start at 1.
    return ComboBoxRow{"OVFW_SERVER_SELECT", order, value, text};
}

// Row 1 always holds the host name. Each address follows it with the display form as its value and
// the plain form as its text, so IPv6 rows differ in the two. With one address, that address is
// selected; with several, the name is selected. A current value that is still offered is kept, and
// one that is no longer offered gives way to the usual choice.
TEST(ServerComboBox, TheNameComesFirstAndTheChoiceFollowsTheNumberOfAddresses) {
    const std::string v6 = "[\\[]2001:db8::10[\\]]";
    struct Case {
        const char* title;
        std::string current;
        std::vector<std::string> addresses, display;
        std::vector<ComboBoxRow> rows;
        std::string choice;
    };
    const Case cases[] = {
        {"one address is pre-selected", "", {"192.0.2.10"}, {"192.0.2.10"},
         {Row(1, "host.example", "host.example"), Row(2, "192.0.2.10", "192.0.2.10")}, "192.0.2.10"},
        {"one IPv6 address", "", {"2001:db8::10"}, {v6},
         {Row(1, "host.example", "host.example"), Row(2, v6, "2001:db8::10")}, v6},
        {"several: the name", "", {"192.0.2.10", "2001:db8::10"}, {"192.0.2.10", v6},
         {Row(1, "host.example", "host.example"), Row(2, "192.0.2.10", "192.0.2.10"), Row(3, v6, "2001:db8::10")},
         "host.example"},
        {"an earlier choice still offered stays", "192.0.2.11", {"192.0.2.10", "192.0.2.11"},
         {"192.0.2.10", "192.0.2.11"},
         {Row(1, "host.example", "host.example"), Row(2, "192.0.2.10", "192.0.2.10"),
          Row(3, "192.0.2.11", "192.0.2.11")},
         "192.0.2.11"},
        {"an earlier choice no longer offered goes", "192.0.2.99", {"192.0.2.10"}, {"192.0.2.10"},
         {Row(1, "host.example", "host.example"), Row(2, "192.0.2.10", "192.0.2.10")}, "192.0.2.10"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.title);
        PackageSession session;
        ASSERT_TRUE(session.ok()) << session.openResult();
        // The property is preset to the case's current value, which the function also receives
        // directly.
        session.setProperty("OVFW_SERVER_SELECT", test.current);
        Util_FillServerComboBox(session.handle(), test.current, "host.example", test.addresses, test.display);
        EXPECT_EQ(session.comboBox("OVFW_SERVER_SELECT"), test.rows);
        EXPECT_EQ(session.property("OVFW_SERVER_SELECT"), test.choice);
    }
}

TEST(ServerComboBox, TheActionOffersThisMachineAndKeepsAChoiceOnASecondRun) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    EXPECT_EQ(session.run(OVUpdateFWComboBox), 0u);
    const std::vector<ComboBoxRow> rows = session.comboBox("OVFW_SERVER_SELECT");
    ASSERT_FALSE(rows.empty());
    // The first row is "localhost" because that name's canonical form under this prefix is
    // "localhost".
    EXPECT_EQ(rows[0], Row(1, "localhost", "localhost"));  // the canonical name of "localhost" here
    EXPECT_THAT(session.logMessages(), Contains("LocalHostDnsName=localhost"));
    std::vector<std::string> addresses, display;
    ASSERT_TRUE(Util_GetIpAddresses(addresses, display));
    // The rows must follow Util_GetIpAddresses in the same order, one per address after the name.
    ASSERT_EQ(rows.size(), addresses.size() + 1);
    for (size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(rows[i + 1], Row(int(i) + 2, display[i], addresses[i]));
    // With exactly one address (two rows) the address is selected; otherwise the name is.
    EXPECT_EQ(session.property("OVFW_SERVER_SELECT"), rows.size() == 2 ? rows[1].value : rows[0].value);

    // The user picks the other entry; the dialog is visited again.
    const std::string picked = session.property("OVFW_SERVER_SELECT") == rows[0].value ? rows.back().value
                                                                                      : rows[0].value;
    session.setProperty("OVFW_SERVER_SELECT", picked);
    EXPECT_EQ(session.run(OVUpdateFWComboBox), 0u);
    EXPECT_EQ(session.property("OVFW_SERVER_SELECT"), picked);
    // The second run rebuilds the same rows rather than adding to them.
    EXPECT_EQ(session.comboBox("OVFW_SERVER_SELECT"), rows);
}

// --- this machine's identity -----------------------------------------------

TEST(MachineIdentity, OutsideADomainTheDnsHostNameIsTheFqdn) {
    // Outside a domain the membership check fails and the action falls back to the DNS host name,
    // which must equal the physical DNS host name read here.
    const std::string expected = LocalHostName();
    ASSERT_FALSE(expected.empty());
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    EXPECT_EQ(session.run(OVSetComputerFQDN), 0u);
    EXPECT_EQ(session.property("COMPUTER_FQDN"), expected);
    EXPECT_THAT(session.logMessages(), testing::IsSupersetOf({
                                           std::string("--- CA exec: OVSetComputerFQDN"),
                                           std::string("Checking domain membership..."),
                                           std::string("Domain membership check returned error, using IP address"),
                                           std::string("Using ComputerNameDnsHostname"),
                                           "FQDN [" + expected + "]",
                                       }));
}

TEST(MachineIdentity, TheServerAddressIsTheAddressOfTheLocalHostName) {
    PackageSession session;
    ASSERT_TRUE(session.ok()) << session.openResult();
    session.setProperty("CS_SERVER_IP", "cs.example.test");
    EXPECT_EQ(session.run(OVSetCSServerIP), 0u);
    EXPECT_EQ(session.property("CS_SERVER_IP"), kLoopbackAddress);
    EXPECT_THAT(session.logMessages(), Contains("--- CA exec: OVSetCSServerIP"));
}

}  // namespace
