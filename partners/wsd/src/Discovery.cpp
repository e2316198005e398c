/*
 * Builds and parses the WS-Discovery messages and provides the UDP multicast socket that carries
 * them. The builders put a multicast or reply header around one body element, written with the
 * 2005 namespace; ParseDiscovery accepts that one and the 2009 one and copies what it finds into a
 * DiscoveryMessage. TypesMatch then decides whether an endpoint answers a probe.
 * OpenDiscoverySocket ties a socket to one interface, and SendToDiscoveryGroup relies on that
 * setup when it sends.
 */
#include "wsd/Discovery.h"

#include "Body.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrada::wsd {
namespace {

constexpr std::string_view kD = ns::kDiscovery;
constexpr std::string_view kWsa = ns::kAddressing;

// The prefix is joined to x by literal concatenation, so x has to be a string literal.
#define OSTRADA_WSD_ACTION(x) "http://schemas.xmlsoap.org/ws/2005/04/discovery/" x
constexpr std::string_view kActionProbe = OSTRADA_WSD_ACTION("Probe");
constexpr std::string_view kActionProbeMatches = OSTRADA_WSD_ACTION("ProbeMatches");
constexpr std::string_view kActionResolve = OSTRADA_WSD_ACTION("Resolve");
constexpr std::string_view kActionResolveMatches = OSTRADA_WSD_ACTION("ResolveMatches");
constexpr std::string_view kActionHello = OSTRADA_WSD_ACTION("Hello");
constexpr std::string_view kActionBye = OSTRADA_WSD_ACTION("Bye");
#undef OSTRADA_WSD_ACTION

// Bounds on what one datagram may list.
constexpr std::size_t kMaxListed = 64;

// Types, Scopes, XAddrs and MetadataVersion of one endpoint, after its EndpointReference.
void WriteEndpoint(XmlWriter& w, const DiscoveredEndpoint& e, bool withMetadataVersion = true) {
    w.Start(kWsa, "EndpointReference").Element(kWsa, "Address", e.address).End();
    // Empty lists are left out altogether; ReadEndpoint reads a missing element back as an empty
    // list, so both forms mean the same.
    if (!e.types.empty())
        w.Element(kD, "Types", detail::JoinQNames(w, e.types));
    if (!e.scopes.empty())
        w.Element(kD, "Scopes", detail::JoinWords(e.scopes));
    if (!e.xaddrs.empty())
        w.Element(kD, "XAddrs", detail::JoinWords(e.xaddrs));
    if (withMetadataVersion)
        w.Element(kD, "MetadataVersion", std::to_string(e.metadataVersion));
}

SoapHeader MulticastHeader(std::string_view action, std::string messageId) {
    SoapHeader h;
    h.to = std::string(ns::kDiscoveryTo);
    h.action = std::string(action);
    // A caller that supplies the id can later compare it with the RelatesTo of the replies; an
    // empty one gets a fresh id.
    h.messageId = messageId.empty() ? NewMessageId() : std::move(messageId);
    return h;
}

// The Address of the EndpointReference child (WS-Addressing 2004/08, or 1.0 with the 2009
// discovery namespace).
std::string EprAddress(XmlNode parent) {
    // The first EndpointReference found decides, even when its Address is empty. The Address is
    // looked up in the same namespace as its parent, so a mix of the two addressing versions is
    // not accepted.
    for (std::string_view a : {kWsa, ns::kAddressing10}) {
        XmlNode epr = parent.Child(a, "EndpointReference");
        if (epr)
            return epr.ChildText(a, "Address");
    }
    return {};
}

bool ReadTypes(XmlNode parent, std::string_view dns, std::vector<QName>& out, std::string& error) {
    // Without a Types child this is a null node, which gives an empty list and no error.
    XmlNode t = parent.Child(dns, "Types");
    std::size_t unresolved = 0;
    out = t.TextAsQNames(&unresolved);
    // Dropping an unresolved type silently would widen a probe: if it were the sole type, the list
    // would become empty, and TypesMatch takes an empty list as matching every endpoint.
    if (unresolved) {
        error = "Types with an undeclared prefix";
        return false;
    }
    if (out.size() > kMaxListed) {
        error = "too many Types";
        return false;
    }
    return true;
}

// Fills e from the children of parent, which is a ProbeMatch, a ResolveMatch, or the Hello or Bye
// body itself. Fields are assigned as they are read, so after a false return e may be partly
// filled.
bool ReadEndpoint(XmlNode parent, std::string_view dns, bool needMetadataVersion,
                  DiscoveredEndpoint& e, std::string& error) {
    e.address = EprAddress(parent);
    if (e.address.empty()) {
        error = "endpoint without an EndpointReference Address";
        return false;
    }
    if (!ReadTypes(parent, dns, e.types, error))
        return false;
    e.scopes = detail::SplitWords(parent.ChildText(dns, "Scopes"));
    e.xaddrs = detail::SplitWords(parent.ChildText(dns, "XAddrs"));
    if (e.scopes.size() > kMaxListed || e.xaddrs.size() > kMaxListed) {
        error = "too many Scopes or XAddrs";
        return false;
    }
    // An absent version leaves v at 0 unless the caller requires one; BuildBye writes none, so a
    // Bye has to parse without it. The upper bound is the largest 32-bit unsigned value, which
    // keeps the cast below from truncating.
    std::string mv = parent.ChildText(dns, "MetadataVersion");
    long long v = 0;
    if (!mv.empty() && !detail::ParseInt(mv, 0, 0xffffffffLL, v)) {
        error = "MetadataVersion not a number";
        return false;
    }
    if (mv.empty() && needMetadataVersion) {
        error = "MetadataVersion missing";
        return false;
    }
    e.metadataVersion = static_cast<std::uint32_t>(v);
    return true;
}

struct KindName {
    DiscoveryKind kind;
    std::string_view element;
};
// Serves both directions: ToString looks up the element by kind, ParseDiscovery the kind by
// element. A kind without a row here prints as "?" and is refused when parsed.
constexpr KindName kKinds[] = {
    {DiscoveryKind::Probe, "Probe"},     {DiscoveryKind::ProbeMatches, "ProbeMatches"},
    {DiscoveryKind::Resolve, "Resolve"}, {DiscoveryKind::ResolveMatches, "ResolveMatches"},
    {DiscoveryKind::Hello, "Hello"},     {DiscoveryKind::Bye, "Bye"},
};

} // namespace

std::string_view ToString(DiscoveryKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return k.element;
    return "?";
}

// Used as a probe, the pair matches only an endpoint that lists both types, since TypesMatch wants
// every one of them.
std::vector<QName> ScanDeviceTypes() {
    return {{std::string(ns::kDevprof), std::string(ns::kDeviceTypeLocal)},
            {std::string(ns::kScan), std::string(ns::kScanDeviceTypeLocal)}};
}

std::string BuildProbe(const std::vector<QName>& types, std::string messageId) {
    return BuildSoap(MulticastHeader(kActionProbe, std::move(messageId)), [&](XmlWriter& w) {
        w.Start(kD, "Probe");
        // No Types element at all asks for any device, the wire form of the empty list in
        // TypesMatch.
        if (!types.empty())
            w.Element(kD, "Types", detail::JoinQNames(w, types));
        w.End();
    });
}

std::string BuildProbeMatches(const SoapHeader& probe,
                              const std::vector<DiscoveredEndpoint>& matches,
                              const AppSequence& seq) {
    // ReplyHeader takes the destination and RelatesTo from the probe, which lets the prober pair
    // this answer with its question. The sequence has to be added afterwards because that header
    // is built anew.
    SoapHeader h = ReplyHeader(probe, kActionProbeMatches);
    h.appSequence = seq;
    return BuildSoap(h, [&](XmlWriter& w) {
        w.Start(kD, "ProbeMatches");
        // With no matches the ProbeMatches element stays empty, which ParseDiscovery accepts as a
        // message with no endpoints.
        for (const auto& m : matches) {
            w.Start(kD, "ProbeMatch");
            WriteEndpoint(w, m);
            w.End();
        }
        w.End();
    });
}

std::string BuildResolve(std::string_view endpointAddress, std::string messageId) {
    return BuildSoap(MulticastHeader(kActionResolve, std::move(messageId)), [&](XmlWriter& w) {
        w.Start(kD, "Resolve");
        w.Start(kWsa, "EndpointReference").Element(kWsa, "Address", endpointAddress).End();
        w.End();
    });
}

std::string BuildResolveMatches(const SoapHeader& resolve, const DiscoveredEndpoint& match,
                                const AppSequence& seq) {
    SoapHeader h = ReplyHeader(resolve, kActionResolveMatches);
    h.appSequence = seq;
    return BuildSoap(h, [&](XmlWriter& w) {
        w.Start(kD, "ResolveMatches").Start(kD, "ResolveMatch");
        WriteEndpoint(w, match);
        w.End().End();
    });
}

std::string BuildHello(const DiscoveredEndpoint& self, const AppSequence& seq) {
    // An announcement answers no request, so it goes to the discovery address with a fresh
    // MessageID and no RelatesTo.
    SoapHeader h = MulticastHeader(kActionHello, {});
    h.appSequence = seq;
    return BuildSoap(h, [&](XmlWriter& w) {
        w.Start(kD, "Hello");
        WriteEndpoint(w, self);
        w.End();
    });
}

std::string BuildBye(const DiscoveredEndpoint& self, const AppSequence& seq) {
    SoapHeader h = MulticastHeader(kActionBye, {});
    h.appSequence = seq;
    return BuildSoap(h, [&](XmlWriter& w) {
        w.Start(kD, "Bye");
        // The false leaves out MetadataVersion; types, scopes and addresses are still written when
        // self carries them.
        WriteEndpoint(w, self, false);
        w.End();
    });
}

bool ParseDiscovery(std::string_view datagram, DiscoveryMessage& out, std::string& error) {
    // Clears what an earlier call left in out. On a false return out may still hold the fields
    // read before the failure, so it is meaningful only on true.
    out = DiscoveryMessage();
    SoapMessage msg;
    if (!ParseSoap(datagram, msg, error, kMaxDiscoveryBytes))
        return false;
    out.header = msg.header;
    XmlNode body = msg.body;
    // dns and the nodes below point into msg, which ends with this function; whatever goes into
    // out is therefore a copy. An empty body has an empty namespace and a SOAP fault has the
    // envelope's, so both are refused by the next test.
    std::string_view dns = body.Ns();
    if (dns != ns::kDiscovery && dns != ns::kDiscovery2009) {
        error = "not a discovery message: {" + std::string(dns) + "}" + std::string(body.Local());
        return false;
    }
    out.version2009 = dns == ns::kDiscovery2009;
    // The body element alone decides the kind; the Action header is not compared with it. From
    // here on children are looked up in dns, the namespace of the body, so a message cannot mix
    // the two discovery versions.
    const KindName* kind = nullptr;
    for (const auto& k : kKinds)
        if (body.Local() == k.element)
            kind = &k;
    if (!kind) {
        error = "unknown discovery message " + std::string(body.Local());
        return false;
    }
    out.kind = kind->kind;
    switch (out.kind) {
    case DiscoveryKind::Probe:
        if (!ReadTypes(body, dns, out.probeTypes, error))
            return false;
        out.probeScopes = detail::SplitWords(body.ChildText(dns, "Scopes"));
        return true;
    case DiscoveryKind::Resolve:
        out.resolveAddress = EprAddress(body);
        if (out.resolveAddress.empty()) {
            error = "Resolve without an EndpointReference Address";
            return false;
        }
        return true;
    case DiscoveryKind::ProbeMatches:
    case DiscoveryKind::ResolveMatches: {
        std::string_view item =
            out.kind == DiscoveryKind::ProbeMatches ? "ProbeMatch" : "ResolveMatch";
        // No items at all is a valid answer and leaves the endpoint list empty.
        auto items = body.Children(dns, item);
        if (items.size() > kMaxListed) {
            error = "too many matches";
            return false;
        }
        for (XmlNode m : items) {
            DiscoveredEndpoint e;
            // One malformed match refuses the whole message, though the matches before it are
            // already in out.
            if (!ReadEndpoint(m, dns, false, e, error))
                return false;
            out.endpoints.push_back(std::move(e));
        }
        return true;
    }
    case DiscoveryKind::Hello:
    // Here the body element itself plays the part of the match, so a successful parse yields
    // exactly one endpoint.
    case DiscoveryKind::Bye: {
        DiscoveredEndpoint e;
        if (!ReadEndpoint(body, dns, false, e, error))
            return false;
        out.endpoints.push_back(std::move(e));
        return true;
    }
    }
    // Each kind in the table returns inside the switch; this line covers an enum value outside the
    // cases.
    return false;
}

// True when each probed type is among the endpoint's, by namespace and local name, in whatever
// order. A probe for {A} matches an endpoint with {A, B}, a probe for {A, C} does not, and an
// empty probe matches all.
bool TypesMatch(const std::vector<QName>& probe, const std::vector<QName>& endpoint) {
    return std::all_of(probe.begin(), probe.end(), [&](const QName& t) {
        return std::find(endpoint.begin(), endpoint.end(), t) != endpoint.end();
    });
}

// Returns a bound socket that the caller must close, or -1 with error set. Joining the group
// governs what is received, while the multicast interface option governs where sends leave; both
// are needed to keep traffic on the named interface.
int OpenDiscoverySocket(const std::string& interfaceName, int family, std::uint16_t port,
                        std::string& error) {
    auto fail = [&](int fd, const char* what) {
        // The errno text is taken before close, which may overwrite errno.
        error = std::string(what) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    if (family != AF_INET && family != AF_INET6) {
        // No system call has failed yet, so errno has nothing to add and fail is not used.
        error = "address family must be IPv4 or IPv6";
        return -1;
    }
    unsigned ifindex = ::if_nametoindex(interfaceName.c_str());
    if (ifindex == 0)
        return fail(-1, ("no interface " + interfaceName).c_str());
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1, "socket");
    // Address reuse must be set before bind to have effect; it lets other sockets that also set it
    // share the discovery port on this host.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        // Bound to the wildcard address, because a socket bound to one unicast address would not
        // receive datagrams sent to the group.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            return fail(fd, "bind");
        // ip_mreqn names the interface by index, so the join does not depend on which IPv4
        // addresses the interface has.
        ip_mreqn m{};
        ::inet_pton(AF_INET, std::string(kDiscoveryGroup4).c_str(), &m.imr_multiaddr);
        m.imr_ifindex = static_cast<int>(ifindex);
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) < 0)
            return fail(fd, "joining 239.255.255.250");
        ip_mreqn out{};
        out.imr_ifindex = static_cast<int>(ifindex);
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) < 0)
            return fail(fd, "IP_MULTICAST_IF");
        // A TTL of 1 keeps datagrams on the local link, as routers do not forward them; loopback
        // lets listeners on this same host receive them too.
        unsigned char ttl = 1, loop = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // IPV6_V6ONLY has to precede this bind: without it the wildcard address could also claim
        // the IPv4 port and clash with a separate IPv4 socket.
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            return fail(fd, "bind");
        ipv6_mreq m{};
        ::inet_pton(AF_INET6, std::string(kDiscoveryGroup6).c_str(), &m.ipv6mr_multiaddr);
        m.ipv6mr_interface = ifindex;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) < 0)
            return fail(fd, "joining ff02::c");
        // This option takes a bare interface index, not a structure. SendToDiscoveryGroup reads it
        // back to scope the destination address.
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof ifindex) < 0)
            return fail(fd, "IPV6_MULTICAST_IF");
        int hops = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
    }
    return fd;
}

// Expects a socket from OpenDiscoverySocket opened with the same family; a family other than
// AF_INET takes the IPv6 path. The destination is the discovery port whatever local port the
// socket is bound to.
bool SendToDiscoveryGroup(int fd, int family, std::string_view datagram, std::string& error) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(kDiscoveryPort);
        ::inet_pton(AF_INET, std::string(kDiscoveryGroup4).c_str(), &a->sin_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(kDiscoveryPort);
        ::inet_pton(AF_INET6, std::string(kDiscoveryGroup6).c_str(), &a->sin6_addr);
        // ff02::c is link-local: the scope is the interface the socket sends multicast out of.
        unsigned ifindex = 0;
        socklen_t ilen = sizeof ifindex;
        // If the option cannot be read the scope stays 0, and a failure shows up only in the
        // sendto below.
        if (::getsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, &ilen) == 0)
            a->sin6_scope_id = ifindex;
        len = sizeof *a;
    }
    ssize_t n =
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    // A datagram is sent whole or not at all, and -1 equals no size, so this one comparison
    // catches a failed send.
    if (n != static_cast<ssize_t>(datagram.size())) {
        error = std::string("sending to the discovery group: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace ostrada::wsd
