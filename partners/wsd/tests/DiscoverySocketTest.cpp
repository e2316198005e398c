// Discovery over real multicast datagrams, on the loopback interface of a network namespace of
// this test's own (CTest starts it under unshare --net with only lo up and multicast routed on
// it). It refuses to run where any other interface exists, so nothing reaches a real network.
#include "wsd/Discovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrada::wsd {
namespace {

bool OnlyLoopback(std::string& found) {
    struct if_nameindex* list = ::if_nameindex();
    if (!list)
        return false;
    bool only = true;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
        found += std::string(i->if_name) + " ";
        if (std::string(i->if_name) != "lo")
            only = false;
    }
    ::if_freenameindex(list);
    return only;
}

class DiscoverySocket : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        std::string found;
        ASSERT_TRUE(OnlyLoopback(found))
            << "must run in its own network namespace (CTest's unshare --net); interfaces: "
            << found;
    }
};

// One datagram within a minute (a bound far beyond loopback delivery), with its sender.
std::string Receive(int fd, sockaddr_storage& from) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1)
        return {};
    char buf[kMaxDiscoveryBytes];
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST_P(DiscoverySocket, ProbeReachesTheGroupAndTheMatchComesBack) {
    const int family = GetParam();
    std::string error;
    int device = OpenDiscoverySocket("lo", family, kDiscoveryPort, error);
    ASSERT_GE(device, 0) << error;
    int client = OpenDiscoverySocket("lo", family, 0, error);
    ASSERT_GE(client, 0) << error;

    std::string probe = BuildProbe(ScanDeviceTypes());
    ASSERT_TRUE(SendToDiscoveryGroup(client, family, probe, error)) << error;
    sockaddr_storage from{};
    std::string got = Receive(device, from);
    DiscoveryMessage m;
    ASSERT_TRUE(ParseDiscovery(got, m, error)) << error;
    ASSERT_EQ(m.kind, DiscoveryKind::Probe);

    DiscoveredEndpoint self;
    self.address = "urn:uuid:16a65700-007c-1000-bb49-3c2af41c5e2d";
    self.types = ScanDeviceTypes();
    self.xaddrs = {"http://127.0.0.1:5358/wsd"};
    self.metadataVersion = 1;
    ASSERT_TRUE(TypesMatch(m.probeTypes, self.types));
    std::string answer = BuildProbeMatches(m.header, {self}, {1, 1, ""});
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ASSERT_EQ(
        ::sendto(device, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len),
        static_cast<ssize_t>(answer.size()));

    sockaddr_storage devAddr{};
    DiscoveryMessage matches;
    ASSERT_TRUE(ParseDiscovery(Receive(client, devAddr), matches, error)) << error;
    EXPECT_EQ(matches.kind, DiscoveryKind::ProbeMatches);
    EXPECT_EQ(matches.header.relatesTo, m.header.messageId);
    ASSERT_EQ(matches.endpoints.size(), 1u);
    EXPECT_EQ(matches.endpoints[0], self);

    // A Hello from the device reaches a listener of the group.
    ASSERT_TRUE(SendToDiscoveryGroup(device, family, BuildHello(self, {1, 2, ""}), error));
    DiscoveryMessage hello;
    ASSERT_TRUE(ParseDiscovery(Receive(device, from), hello, error)) << error;
    EXPECT_EQ(hello.kind, DiscoveryKind::Hello);
    ::close(client);
    ::close(device);
}

// IPv4 only: the kernel does not deliver IPv6 link-local multicast sent from ::1 over lo, and a
// namespace with lo alone has no other source address.
INSTANTIATE_TEST_SUITE_P(Families, DiscoverySocket, ::testing::Values(AF_INET),
                         [](const auto& p) { return p.param == AF_INET ? "IPv4" : "IPv6"; });

TEST_F(DiscoverySocket, Ipv6SocketJoinsTheGroup) {
    std::string error;
    int fd = OpenDiscoverySocket("lo", AF_INET6, kDiscoveryPort, error);
    ASSERT_GE(fd, 0) << error;
    unsigned ifindex = 0;
    socklen_t len = sizeof ifindex;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, &len), 0);
    EXPECT_EQ(ifindex, ::if_nametoindex("lo"));
    ::close(fd);
}

TEST(DiscoverySocketErrors, UnknownInterfaceAndFamily) {
    std::string error;
    EXPECT_EQ(OpenDiscoverySocket("no-such-if0", AF_INET, 0, error), -1);
    EXPECT_NE(error.find("no interface no-such-if0"), std::string::npos) << error;
    EXPECT_EQ(OpenDiscoverySocket("lo", AF_UNIX, 0, error), -1);
    EXPECT_NE(error.find("family"), std::string::npos) << error;
}

} // namespace
} // namespace ostrada::wsd
