// WS-Discovery messages (the 2005/04 namespace that printers and scanners speak; the 2009 OASIS
// namespace is accepted when parsing, never written): Probe, ProbeMatches, Resolve,
// ResolveMatches, Hello, Bye. Build and parse only; the datagrams are the caller's, with the
// small socket helper at the end for the multicast group on one named interface.
#pragma once

#include "wsd/Soap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd {

inline constexpr std::uint16_t kDiscoveryPort = 3702;
inline constexpr std::string_view kDiscoveryGroup4 = "239.255.255.250";
inline constexpr std::string_view kDiscoveryGroup6 = "ff02::c";
// A discovery datagram is at most this large (bigger ones are refused unparsed).
inline constexpr std::size_t kMaxDiscoveryBytes = 64 * 1024;

enum class DiscoveryKind { Probe, ProbeMatches, Resolve, ResolveMatches, Hello, Bye };
std::string_view ToString(DiscoveryKind kind);

// One endpoint as discovery describes it. address is the endpoint reference's Address (usually
// "urn:uuid:..."); xaddrs the transport addresses ("http://host:port/path") to reach it.
struct DiscoveredEndpoint {
    std::string address;
    std::vector<QName> types;
    std::vector<std::string> scopes;
    std::vector<std::string> xaddrs;
    std::uint32_t metadataVersion = 0;
    friend bool operator==(const DiscoveredEndpoint&, const DiscoveredEndpoint&) = default;
};

// A parsed discovery message. For Probe: probeTypes (and probeScopes); for Resolve:
// resolveAddress; for the others: endpoints (one for Hello, Bye and ResolveMatches, any number
// for ProbeMatches). header.appSequence is set when the sender gave one.
struct DiscoveryMessage {
    DiscoveryKind kind = DiscoveryKind::Probe;
    bool version2009 = false; // the message used the OASIS 2009 namespace
    SoapHeader header;
    std::vector<QName> probeTypes;
    std::vector<std::string> probeScopes;
    std::string resolveAddress;
    std::vector<DiscoveredEndpoint> endpoints;
};

// The types a scan device announces and a client probes for: wsdp:Device and
// wscn:ScanDeviceType.
std::vector<QName> ScanDeviceTypes();

// Builders. messageId empty: a new one. The multicast To (ns::kDiscoveryTo) is set for Probe,
// Resolve, Hello and Bye; the matches are replies to the probe's/resolve's header
// (RelatesTo its MessageID, To anonymous).
std::string BuildProbe(const std::vector<QName>& types, std::string messageId = {});
std::string BuildProbeMatches(const SoapHeader& probe,
                              const std::vector<DiscoveredEndpoint>& matches,
                              const AppSequence& seq);
std::string BuildResolve(std::string_view endpointAddress, std::string messageId = {});
std::string BuildResolveMatches(const SoapHeader& resolve, const DiscoveredEndpoint& match,
                                const AppSequence& seq);
std::string BuildHello(const DiscoveredEndpoint& self, const AppSequence& seq);
std::string BuildBye(const DiscoveredEndpoint& self, const AppSequence& seq);

// Parses one datagram (at most kMaxDiscoveryBytes). Refuses a message whose action or body is not
// one of the six, a missing endpoint Address, and an unresolvable type prefix in Types.
bool ParseDiscovery(std::string_view datagram, DiscoveryMessage& out, std::string& error);

// True when every type in probe is among the endpoint's types (an empty probe matches all).
bool TypesMatch(const std::vector<QName>& probe, const std::vector<QName>& endpoint);

// A UDP socket for discovery on one interface: family AF_INET or AF_INET6; bound to port (0 for
// an ephemeral port, which a client probing uses; kDiscoveryPort to hear the group, with
// SO_REUSEADDR), joined to the group (239.255.255.250 or ff02::c) on interfaceName ("lo" in a
// test's own network namespace), multicast sent out of that interface with TTL/hops 1 and
// loopback on. Returns the descriptor (the caller closes it), or -1 with error set.
int OpenDiscoverySocket(const std::string& interfaceName, int family, std::uint16_t port,
                        std::string& error);
// Sends one datagram to the group and kDiscoveryPort of the socket's family. False with error.
bool SendToDiscoveryGroup(int fd, int family, std::string_view datagram, std::string& error);

} // namespace ostrada::wsd
