// WS-Discovery and metadata messages: built and parsed back, device fixtures, refusals.
#include "WsdTestUtil.h"

#include "wsd/Discovery.h"
#include "wsd/Metadata.h"
#include "wsd/Namespaces.h"

#include <gtest/gtest.h>

namespace ostrada::wsd {
namespace {

using test::Parse;

QName Q(std::string_view ns, std::string_view local) {
    return {std::string(ns), std::string(local)};
}

// Returns a fresh but equal value on each call, so a test can build a message from one call and
// compare the parsed result with another. The two transport addresses, IPv4 and IPv6, exercise a
// list with more than one entry.
DiscoveredEndpoint Device() {
    DiscoveredEndpoint e;
    e.address = "urn:uuid:16a65700-007c-1000-bb49-3c2af41c5e2d";
    e.types = ScanDeviceTypes();
    e.scopes = {"http://schemas.xmlsoap.org/ws/2005/04/discovery/adhoc"};
    e.xaddrs = {"http://127.0.0.1:5358/wsd", "http://[::1]:5358/wsd"};
    e.metadataVersion = 3;
    return e;
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// with a result. After a failure the test therefore goes on with whatever the parser left in the
// message. An empty Xmllint result counts as acceptance by a second reader.
DiscoveryMessage ParseD(const std::string& xml) {
    DiscoveryMessage m;
    std::string error;
    EXPECT_TRUE(ParseDiscovery(xml, m, error)) << error << "\n" << xml;
    EXPECT_EQ(test::Xmllint(xml), "");
    return m;
}

// Plays both sides of the exchange: the client's probe is parsed as a device would do it, and the
// parsed header, not the original, feeds the answer.
TEST(Discovery, ProbeAndMatchesRoundTrip) {
    std::string probe = BuildProbe(ScanDeviceTypes());
    DiscoveryMessage p = ParseD(probe);
    EXPECT_EQ(p.kind, DiscoveryKind::Probe);
    EXPECT_EQ(p.probeTypes, ScanDeviceTypes());
    EXPECT_EQ(p.header.to, ns::kDiscoveryTo);
    EXPECT_EQ(p.header.action, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");

    // Differs from the first endpoint in its address and has no scopes, so the comparisons below
    // show that an empty list survives and that the two endpoints keep their order and do not mix.
    DiscoveredEndpoint second = Device();
    second.address = "urn:uuid:22222222-3333-4444-8555-666666666666";
    second.scopes.clear();
    std::string matches = BuildProbeMatches(p.header, {Device(), second}, {1702, 7, ""});
    DiscoveryMessage m = ParseD(matches);
    EXPECT_EQ(m.kind, DiscoveryKind::ProbeMatches);
    // This link is how a client pairs an answer with its own probe: the answer repeats the probe's
    // message id.
    EXPECT_EQ(m.header.relatesTo, p.header.messageId);
    // The ASSERT stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(m.header.appSequence);
    EXPECT_EQ(*m.header.appSequence, (AppSequence{1702, 7, ""}));
    ASSERT_EQ(m.endpoints.size(), 2u);
    EXPECT_EQ(m.endpoints[0], Device());
    EXPECT_EQ(m.endpoints[1], second);
}

TEST(Discovery, ResolveHelloByeRoundTrip) {
    DiscoveryMessage r = ParseD(BuildResolve(Device().address));
    EXPECT_EQ(r.kind, DiscoveryKind::Resolve);
    EXPECT_EQ(r.resolveAddress, Device().address);

    // The answer is built from the parsed Resolve's header, in the same way as a probe match, but
    // for a single endpoint.
    DiscoveryMessage rm = ParseD(BuildResolveMatches(r.header, Device(), {5, 1, ""}));
    EXPECT_EQ(rm.kind, DiscoveryKind::ResolveMatches);
    ASSERT_EQ(rm.endpoints.size(), 1u);
    EXPECT_EQ(rm.endpoints[0], Device());

    // Gives the sequence a non-empty id, the case that the empty third member in the other
    // messages leaves out.
    DiscoveryMessage h = ParseD(BuildHello(Device(), {9, 1, "urn:uuid:x"}));
    EXPECT_EQ(h.kind, DiscoveryKind::Hello);
    ASSERT_EQ(h.endpoints.size(), 1u);
    EXPECT_EQ(h.endpoints[0], Device());
    EXPECT_EQ(h.header.appSequence->sequenceId, "urn:uuid:x");

    DiscoveryMessage b = ParseD(BuildBye(Device(), {9, 2, ""}));
    EXPECT_EQ(b.kind, DiscoveryKind::Bye);
    // Only the address is compared for a Bye, so this test does not require the other endpoint
    // fields to be carried.
    EXPECT_EQ(b.endpoints[0].address, Device().address);
}

TEST(Discovery, DeviceFixtures) {
    DiscoveryMessage pm = ParseD(test::Fixture("probe_matches.xml"));
    EXPECT_EQ(pm.kind, DiscoveryKind::ProbeMatches);
    ASSERT_EQ(pm.endpoints.size(), 1u);
    const auto& e = pm.endpoints[0];
    EXPECT_EQ(e.address, "urn:uuid:16a65700-007c-1000-bb49-3c2af41c5e2d");
    // The probed types come first and the device's second. The device may list more than was asked
    // for, so this is a containment test and not equality.
    EXPECT_TRUE(TypesMatch(ScanDeviceTypes(), e.types));
    EXPECT_EQ(e.types.size(), 3u);
    EXPECT_EQ(e.xaddrs.size(), 2u);
    // The order of the addresses is part of the expectation: the first one listed stays first.
    EXPECT_EQ(e.xaddrs[0], "http://192.0.2.17:8018/wsd");
    EXPECT_EQ(e.metadataVersion, 3u);
    EXPECT_EQ(pm.header.appSequence->instanceId, 1702u);

    DiscoveryMessage hello = ParseD(test::Fixture("hello.xml"));
    EXPECT_EQ(hello.kind, DiscoveryKind::Hello);
    EXPECT_EQ(hello.endpoints[0].metadataVersion, 4u);
    EXPECT_EQ(hello.header.appSequence->sequenceId,
              "urn:uuid:11111111-2222-4333-8444-555555555555");

    DiscoveryMessage bye = ParseD(test::Fixture("bye.xml"));
    EXPECT_EQ(bye.kind, DiscoveryKind::Bye);
    EXPECT_EQ(bye.endpoints[0].address, "urn:uuid:16a65700-007c-1000-bb49-3c2af41c5e2d");

    // A message in the 2009 namespaces is read into the same structure and marked by version2009.
    // Its action keeps the 2009 URI and is not rewritten to the 2005 form, so code that compares
    // actions has to allow for both.
    DiscoveryMessage h9 = ParseD(test::Fixture("hello_2009.xml"));
    EXPECT_TRUE(h9.version2009);
    EXPECT_EQ(h9.kind, DiscoveryKind::Hello);
    EXPECT_EQ(h9.header.action, "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01/Hello");
    EXPECT_EQ(h9.endpoints[0].address, "urn:uuid:22222222-3333-4444-8555-666666666666");
    EXPECT_EQ(h9.endpoints[0].types, (std::vector<QName>{Q(ns::kScan, "ScanDeviceType")}));
}

TEST(Discovery, TypesMatchNeedsEveryProbedType) {
    auto dev = ScanDeviceTypes();
    // A probe that names no type asks for any device, so it matches.
    EXPECT_TRUE(TypesMatch({}, dev));
    EXPECT_TRUE(TypesMatch({Q(ns::kScan, "ScanDeviceType")}, dev));
    // One type that the device lacks is enough to fail, even though the other is present.
    EXPECT_FALSE(TypesMatch({Q(ns::kScan, "ScanDeviceType"), Q(ns::kScan, "Other")}, dev));
    // The local name is right but the namespace is not, so a comparison by local name alone would
    // wrongly pass here.
    EXPECT_FALSE(TypesMatch({Q("urn:other", "ScanDeviceType")}, dev));
}

TEST(Discovery, Refusals) {
    // Ends inside the open Body and tail closes it, so a case only supplies the message element.
    // The prefixes a and d are in scope for it.
    const std::string head = "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope' "
                             "xmlns:a='http://schemas.xmlsoap.org/ws/2004/08/addressing' "
                             "xmlns:d='http://schemas.xmlsoap.org/ws/2005/04/discovery'><s:Body>";
    const std::string tail = "</s:Body></s:Envelope>";
    // Most cases break one rule in an otherwise readable envelope. The wrong namespace and the
    // unknown message are told apart: the first has a known name under a foreign URI, the second
    // an unknown name under the right one. The oversized case pads with kMaxDiscoveryBytes blanks,
    // so the envelope around them takes it past the limit.
    const struct {
        const char* name;
        std::string xml;
        const char* errorPart;
    } cases[] = {
        {"wrong namespace",
         "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'><s:Body>"
         "<d:Hello xmlns:d='http://schemas.xmlsoap.org/ws/2004/04/discovery'/>" +
             tail,
         "not a discovery message"},
        {"unknown message", head + "<d:Goodbye/>" + tail, "unknown discovery message"},
        {"hello without address", head + "<d:Hello><d:Types>x</d:Types></d:Hello>" + tail,
         "Address"},
        {"undeclared type prefix",
         head + "<d:Probe><d:Types>nope:ScanDeviceType</d:Types></d:Probe>" + tail, "prefix"},
        {"bad metadata version",
         head +
             "<d:Hello><a:EndpointReference><a:Address>urn:x</a:Address></a:EndpointReference>"
             "<d:MetadataVersion>-1</d:MetadataVersion></d:Hello>" +
             tail,
         "MetadataVersion"},
        {"resolve without address", head + "<d:Resolve/>" + tail, "Resolve"},
        {"oversized", head + std::string(kMaxDiscoveryBytes, ' ') + "<d:Probe/>" + tail,
         "larger than"},
    };
    for (const auto& c : cases) {
        // Message and error are new for each case, so text left by an earlier refusal cannot
        // satisfy the check.
        DiscoveryMessage m;
        std::string error;
        EXPECT_FALSE(ParseDiscovery(c.xml, m, error)) << c.name;
        // Checking the reason keeps a case from passing because it was refused for something else.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }
}

// The model name holds angle brackets and an ampersand, so the round trip fails if escaping and
// unescaping do not cancel out. The single hosted service has the scan type and the address that
// ScanServiceAddress is expected to return.
DeviceMetadata Metadata() {
    DeviceMetadata m;
    m.manufacturer = "Ostrada";
    m.manufacturerUrl = "http://example.invalid/";
    m.modelName = "Simulated <WS-Scan> & device";
    m.modelNumber = "1";
    m.friendlyName = "Simulator";
    m.firmwareVersion = "0.1";
    m.serialNumber = "SIM0001";
    m.hostAddress = "urn:uuid:16a65700-007c-1000-bb49-3c2af41c5e2d";
    m.hostTypes = ScanDeviceTypes();
    m.hosted.push_back(
        {{Q(ns::kScan, "ScanServiceType")}, {"http://127.0.0.1:5358/wsd/scan"}, "uri:scan"});
    return m;
}

TEST(Metadata, GetAndResponseRoundTrip) {
    SoapHeader h;
    // Only the destination is set here. The action and message id checked below are supplied by
    // the builder.
    h.to = Metadata().hostAddress;
    std::string get = BuildGetMetadata(h);
    EXPECT_EQ(test::Xmllint(get), "");
    SoapMessage req = Parse(get);
    EXPECT_EQ(req.header.action, kActionGet);
    EXPECT_EQ(req.header.to, Metadata().hostAddress);
    EXPECT_FALSE(req.header.messageId.empty());

    std::string resp = BuildGetMetadataResponse(req.header, Metadata());
    EXPECT_EQ(test::Xmllint(resp), "");
    DeviceMetadata back;
    std::string error;
    ASSERT_TRUE(ParseGetMetadataResponse(Parse(resp), back, error)) << error;
    EXPECT_EQ(back, Metadata());
    EXPECT_EQ(back.ScanServiceAddress(), "http://127.0.0.1:5358/wsd/scan");
}

TEST(Metadata, DeviceFixtureFindsTheScanService) {
    DeviceMetadata m;
    std::string error;
    ASSERT_TRUE(ParseGetMetadataResponse(Parse(test::Fixture("get_response.xml")), m, error))
        << error;
    EXPECT_EQ(m.manufacturer, "Example Imaging");
    EXPECT_EQ(m.modelName, "ExampleJet MFP 4200");
    EXPECT_EQ(m.friendlyName, "ExampleJet 4200 (Office 2)");
    EXPECT_EQ(m.serialNumber, "EXJ4200X81734");
    // With two hosted services, the scan address has to be chosen by type.
    EXPECT_EQ(m.hosted.size(), 2u);
    EXPECT_EQ(m.ScanServiceAddress(), "http://192.0.2.17:8018/wsd/scan");
    // A matching local name under another namespace yields a null pointer, so callers must test
    // the result before using it.
    EXPECT_EQ(m.FindService(Q("urn:none", "ScanServiceType")), nullptr);
}

TEST(Metadata, Refusals) {
    std::string error;
    DeviceMetadata m;
    // A well-formed envelope with the right body element but nothing in it, so the refusal must
    // come from the missing Relationship and not from the envelope.
    std::string noRel =
        "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'><s:Body>"
        "<m:Metadata xmlns:m='http://schemas.xmlsoap.org/ws/2004/09/mex'/></s:Body></s:Envelope>";
    EXPECT_FALSE(ParseGetMetadataResponse(Parse(noRel), m, error));
    EXPECT_NE(error.find("Relationship"), std::string::npos) << error;
    // A valid discovery message has the wrong body for this parser, while the fault below is
    // reported as a fault, so the error text can tell a device's refusal from an unexpected
    // answer.
    EXPECT_FALSE(ParseGetMetadataResponse(Parse(test::Fixture("hello.xml")), m, error));
    EXPECT_NE(error.find("expected Metadata"), std::string::npos) << error;
    EXPECT_FALSE(ParseGetMetadataResponse(Parse(test::Fixture("fault_no_images.xml")), m, error));
    EXPECT_NE(error.find("fault"), std::string::npos) << error;
}

} // namespace
} // namespace ostrada::wsd
