/*
 * Keeps UDP sockets for each multicast-capable interface and address family, and turns the
 * datagrams they receive into news about scan devices. Open builds the socket list that the other
 * methods walk; probes and resolves leave through the probers, while Read drains listeners and
 * probers alike. A datagram has to pass the parser, the duplicate check and the type filter before
 * it becomes news. Reading never waits: the caller polls the Descriptors and then calls Read, and
 * must fetch them again after Close or another Open.
 */
#include "Discovery.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "Events.h"
#include "Log.h"
#include "NetConfig.h"

namespace ostrada::monitor {

namespace {

// The scan devices only: an endpoint whose types include wscn:ScanDeviceType. Hello and
// ProbeMatches with no types at all are taken too (a Resolve answer may omit them).
bool IsScanDevice(const wsd::DiscoveredEndpoint& e) {
    if (e.types.empty())
        return true;
    return std::any_of(e.types.begin(), e.types.end(), [](const wsd::QName& q) {
        return q.ns == wsd::ns::kScan && q.local == wsd::ns::kScanDeviceTypeLocal;
    });
}

} // namespace

// The buffer starts zeroed, so another family gives an empty string. Normalizing gives an IPv4
// sender one spelling, whether its address arrives as plain IPv4 or mapped into IPv6.
std::string NumericAddress(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return NormalizeAddress(text);
}

Discovery::~Discovery() {
    Close();
}

// Closes the old sockets first, so a second call picks up interfaces that came or went. One
// working socket is enough for true; single failures are logged and passed over.
bool Discovery::Open() {
    Close();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        Log(LOG_WARNING, "discovery: cannot list the network interfaces");
        return false;
    }
    // getifaddrs gives one entry per address, and the set folds them: an interface with one IPv4
    // and two IPv6 addresses gives two pairs, hence up to four sockets.
    std::set<std::pair<std::string, int>> wanted;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name)
            continue;
        const int family = a->ifa_addr->sa_family;
        if ((family != AF_INET && family != AF_INET6) || !(a->ifa_flags & IFF_UP) ||
            !(a->ifa_flags & IFF_MULTICAST))
            continue;
        wanted.insert({a->ifa_name, family});
    }
    ::freeifaddrs(list);
    for (const auto& [name, family] : wanted) {
        for (const bool listener : {true, false}) {
            std::string error;
            // Port 0 lets the system pick a free port for the prober. Unicast answers come back to
            // the port a probe was sent from, so the probers must be read as well.
            const int fd =
                wsd::OpenDiscoverySocket(name, family, listener ? wsd::kDiscoveryPort : 0, error);
            if (fd < 0) {
                Log(LOG_WARNING, "discovery: %s on %s (%s): %s",
                    listener ? "cannot hear announcements" : "cannot probe", name.c_str(),
                    family == AF_INET ? "IPv4" : "IPv6", error.c_str());
                continue;
            }
            m_sockets.push_back({fd, family, listener, name});
        }
    }
    if (m_sockets.empty()) {
        Log(LOG_WARNING, "discovery: no interface can multicast; only the devices named by "
                         "address are used");
        return false;
    }
    std::string names;
    // Only probers are named, so an interface with both sockets appears once per family.
    for (const auto& s : m_sockets)
        if (!s.listener)
            names += (names.empty() ? "" : ", ") + s.interfaceName +
                     (s.family == AF_INET ? " (IPv4)" : " (IPv6)");
    Log(LOG_INFO, "discovery: listening on UDP %u: %s", wsd::kDiscoveryPort, names.c_str());
    return true;
}

void Discovery::Close() {
    for (auto& s : m_sockets)
        ::close(s.fd);
    m_sockets.clear();
}

void Discovery::Probe() {
    const std::string probe = wsd::BuildProbe(wsd::ScanDeviceTypes());
    for (const auto& s : m_sockets) {
        if (s.listener)
            continue;
        std::string error;
        if (!wsd::SendToDiscoveryGroup(s.fd, s.family, probe, error))
            Log(LOG_DEBUG, "discovery: probe on %s: %s", s.interfaceName.c_str(), error.c_str());
    }
}

void Discovery::Resolve(const std::string& endpointAddress) {
    const std::string resolve = wsd::BuildResolve(endpointAddress);
    for (const auto& s : m_sockets) {
        if (s.listener)
            continue;
        std::string error;
        wsd::SendToDiscoveryGroup(s.fd, s.family, resolve, error);
    }
}

std::vector<int> Discovery::Descriptors() const {
    std::vector<int> fds;
    for (const auto& s : m_sockets)
        fds.push_back(s.fd);
    return fds;
}

// Tells whether the ID is among the last 64 distinct ones and remembers it if not; the 65th pushes
// out the oldest. A message without an ID cannot be recognised again and counts as new.
bool Discovery::Seen(const std::string& messageId) {
    if (messageId.empty())
        return false;
    if (std::find(m_recent.begin(), m_recent.end(), messageId) != m_recent.end())
        return true;
    m_recent.push_back(messageId);
    if (m_recent.size() > 64)
        m_recent.pop_front();
    return false;
}

std::vector<DiscoveryNews> Discovery::Read() {
    std::vector<DiscoveryNews> news;
    static thread_local std::string buffer(wsd::kMaxDiscoveryBytes, '\0');
    for (const auto& s : m_sockets) {
        // Bounded: at most 64 datagrams per socket and call, so a flood cannot hold the
        // receiver here.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(s.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Usually the queue is empty, as MSG_DONTWAIT never blocks; any other error also just
            // moves on to the next socket. A zero-length datagram gives 0 and still goes to the
            // parser.
            if (n < 0)
                break;
            wsd::DiscoveryMessage message;
            std::string error;
            if (!wsd::ParseDiscovery(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                     message, error)) {
                const auto now = std::chrono::steady_clock::now();
                // The time is shared by all sockets, so a burst of junk does not log more when
                // several interfaces hear it.
                if (now - m_lastComplaint > std::chrono::seconds(1)) {
                    m_lastComplaint = now;
                    Log(LOG_DEBUG, "discovery: dropped a datagram from %s: %s",
                        NumericAddress(reinterpret_cast<const sockaddr*>(&from)).c_str(),
                        OneLine(error).c_str());
                }
                continue;
            }
            if (Seen(message.header.messageId))
                continue;
            DiscoveryNews::Kind kind;
            switch (message.kind) {
            case wsd::DiscoveryKind::Hello:
                kind = DiscoveryNews::Kind::Hello;
                break;
            case wsd::DiscoveryKind::Bye:
                kind = DiscoveryNews::Kind::Bye;
                break;
            case wsd::DiscoveryKind::ProbeMatches:
            case wsd::DiscoveryKind::ResolveMatches:
                kind = DiscoveryNews::Kind::Found;
                break;
            default:
                continue; // probes of other clients
            }
            // A Bye passes whatever types it lists, so the caller can be told of the end of an
            // endpoint it never knew. One message may give several entries, which share its kind
            // and sender.
            for (auto& e : message.endpoints)
                if (kind == DiscoveryNews::Kind::Bye || IsScanDevice(e))
                    news.push_back({kind, std::move(e),
                                    NumericAddress(reinterpret_cast<const sockaddr*>(&from))});
        }
    }
    return news;
}

} // namespace ostrada::monitor
