// WS-Discovery for the network receiver: UDP port 3702 on every interface that is up and can
// multicast (IPv4 239.255.255.250, IPv6 ff02::c). It probes for scan devices
// (wscn:ScanDeviceType), follows their Hello and Bye, and resolves an endpoint that answered
// without its transport addresses. The messages are the WSD library's (wsd/Discovery.h); this
// module owns the sockets. Not thread-safe: one thread (the receiver's) uses it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "wsd/Discovery.h"

struct sockaddr;

namespace ostrada::monitor {

// What discovery heard about a scan device.
struct DiscoveryNews {
    enum class Kind { Found, Hello, Bye } kind = Kind::Found; // Found: a ProbeMatch/ResolveMatch
    wsd::DiscoveredEndpoint endpoint;
    std::string from; // the sender's numeric address
};

// An IPv4 or IPv6 socket address as a numeric address, normalized (NormalizeAddress); "" for
// another family.
std::string NumericAddress(const sockaddr* address);

class Discovery {
public:
    Discovery() = default;
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Opens the sockets (a listener on 3702 and a prober on an ephemeral port per interface and
    // family). False when no interface could be used; problems are logged.
    bool Open();
    void Close();
    bool IsOpen() const { return !m_sockets.empty(); }

    // Sends a Probe for scan devices on every interface.
    void Probe();
    // Sends a Resolve for an endpoint (an answer that came without transport addresses).
    void Resolve(const std::string& endpointAddress);

    // The descriptors to wait on (poll for POLLIN).
    std::vector<int> Descriptors() const;
    // Reads every waiting datagram; scan devices' news in order. A datagram that is not a
    // discovery message is dropped with one log line (at most one a second).
    std::vector<DiscoveryNews> Read();

private:
    struct Socket {
        int fd = -1;
        int family = 0;
        bool listener = false;
        std::string interfaceName;
    };
    bool Seen(const std::string& messageId);

    std::vector<Socket> m_sockets;
    std::deque<std::string> m_recent; // MessageIDs heard lately (a datagram reaches every socket)
    std::chrono::steady_clock::time_point m_lastComplaint{};
};

} // namespace ostrada::monitor
