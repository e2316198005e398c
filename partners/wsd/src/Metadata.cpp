/*
 * Builds the SOAP request for a device's metadata, and writes and reads the reply to it. A reply
 * has three sections, for the model, the device and the relationship between the host and its
 * hosted services. Parsing fills a DeviceMetadata, whose hosted list FindService then searches by
 * type and ScanServiceAddress uses to get a URL for the scan service. Only the relationship is
 * required when reading; the rest may be absent.
 */
#include "wsd/Metadata.h"

#include "Body.h"

namespace ostrada::wsd {
namespace {

constexpr std::string_view kDp = ns::kDevprof;
constexpr std::string_view kWsa = ns::kAddressing;
constexpr std::string_view kDialectThisModel =
    "http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisModel";
constexpr std::string_view kDialectThisDevice =
    "http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisDevice";
constexpr std::string_view kDialectRelationship =
    "http://schemas.xmlsoap.org/ws/2006/02/devprof/Relationship";
constexpr std::string_view kRelationshipHost = "http://schemas.xmlsoap.org/ws/2006/02/devprof/host";

// The two limits act differently: a 33rd hosted service fails the parse, while an overlong text
// field is cut.
constexpr std::size_t kMaxHosted = 32;
constexpr std::size_t kMaxField = 1024;

void Opt(XmlWriter& w, std::string_view local, const std::string& value) {
    if (!value.empty())
        w.Element(kDp, local, value);
}

// A text field, cut at kMaxField bytes (names are shown, never used as paths or commands).
std::string Field(XmlNode parent, std::string_view local) {
    std::string s = parent.ChildText(kDp, local);
    if (s.size() > kMaxField)
        s.resize(kMaxField);
    return s;
}

} // namespace

// The first match in list order wins, and null means no match. The pointer leads into hosted, so
// it is good only while that vector is left unchanged.
const HostedService* DeviceMetadata::FindService(const QName& type) const {
    for (const auto& h : hosted)
        for (const auto& t : h.types)
            if (t == type)
                return &h;
    return nullptr;
}

std::string DeviceMetadata::ScanServiceAddress() const {
    const HostedService* s =
        FindService({std::string(ns::kScan), std::string(ns::kScanServiceTypeLocal)});
    if (!s)
        return {};
    for (const auto& a : s->addresses)
        if (a.rfind("http://", 0) == 0)
            return a;
    return {};
}

std::string BuildGetMetadata(SoapHeader header) {
    return BuildSoap(detail::Request(std::move(header), kActionGet), {});
}

// The End calls must pair with the Start calls in nesting order: at the end of a section the first
// closes the inner element and the second the MetadataSection.
std::string BuildGetMetadataResponse(const SoapHeader& request, const DeviceMetadata& m) {
    return BuildSoap(ReplyHeader(request, kActionGetResponse), [&](XmlWriter& w) {
        w.Start(ns::kMex, "Metadata");
        w.Start(ns::kMex, "MetadataSection").Attribute("Dialect", kDialectThisModel);
        w.Start(kDp, "ThisModel");
        Opt(w, "Manufacturer", m.manufacturer);
        Opt(w, "ManufacturerUrl", m.manufacturerUrl);
        Opt(w, "ModelName", m.modelName);
        Opt(w, "ModelNumber", m.modelNumber);
        Opt(w, "PresentationUrl", m.presentationUrl);
        w.End().End();
        w.Start(ns::kMex, "MetadataSection").Attribute("Dialect", kDialectThisDevice);
        w.Start(kDp, "ThisDevice");
        Opt(w, "FriendlyName", m.friendlyName);
        Opt(w, "FirmwareVersion", m.firmwareVersion);
        Opt(w, "SerialNumber", m.serialNumber);
        w.End().End();
        w.Start(ns::kMex, "MetadataSection").Attribute("Dialect", kDialectRelationship);
        w.Start(kDp, "Relationship").Attribute("Type", kRelationshipHost);
        w.Start(kDp, "Host");
        w.Start(kWsa, "EndpointReference").Element(kWsa, "Address", m.hostAddress).End();
        if (!m.hostTypes.empty())
            w.Element(kDp, "Types", detail::JoinQNames(w, m.hostTypes));
        w.End();
        for (const auto& h : m.hosted) {
            w.Start(kDp, "Hosted");
            for (const auto& a : h.addresses)
                w.Start(kWsa, "EndpointReference").Element(kWsa, "Address", a).End();
            // Unlike the host's Types, this element is written even for an empty list.
            w.Element(kDp, "Types", detail::JoinQNames(w, h.types));
            Opt(w, "ServiceId", h.serviceId);
            w.End();
        }
        w.End().End();
        w.End();
    });
}

// out is reset first and filled as the sections are read, so after a failure it may hold part of
// the data; go by the return value.
bool ParseGetMetadataResponse(const SoapMessage& msg, DeviceMetadata& out, std::string& error) {
    out = DeviceMetadata();
    XmlNode md;
    if (!detail::ExpectBody(msg, ns::kMex, "Metadata", md, error))
        return false;
    bool haveRelationship = false;
    // A section is told by the element inside it; its Dialect attribute is not looked at.
    for (XmlNode section : md.Children(ns::kMex, "MetadataSection")) {
        if (XmlNode tm = section.Child(kDp, "ThisModel")) {
            out.manufacturer = Field(tm, "Manufacturer");
            out.manufacturerUrl = Field(tm, "ManufacturerUrl");
            out.modelName = Field(tm, "ModelName");
            out.modelNumber = Field(tm, "ModelNumber");
            out.presentationUrl = Field(tm, "PresentationUrl");
        }
        if (XmlNode td = section.Child(kDp, "ThisDevice")) {
            out.friendlyName = Field(td, "FriendlyName");
            out.firmwareVersion = Field(td, "FirmwareVersion");
            out.serialNumber = Field(td, "SerialNumber");
        }
        // Hosted services of several Relationship elements add up in one list, but a later Host
        // replaces the address and types of an earlier one.
        for (XmlNode rel : section.Children(kDp, "Relationship")) {
            haveRelationship = true;
            if (XmlNode host = rel.Child(kDp, "Host")) {
                out.hostAddress = host.Child(kWsa, "EndpointReference").ChildText(kWsa, "Address");
                out.hostTypes = host.Child(kDp, "Types").TextAsQNames();
            }
            for (XmlNode hosted : rel.Children(kDp, "Hosted")) {
                if (out.hosted.size() >= kMaxHosted) {
                    error = "more than " + std::to_string(kMaxHosted) + " hosted services";
                    return false;
                }
                HostedService s;
                for (XmlNode epr : hosted.Children(kWsa, "EndpointReference")) {
                    std::string a = epr.ChildText(kWsa, "Address");
                    // An overlong address is dropped and not cut, because a shortened URL would
                    // name another place.
                    if (!a.empty() && a.size() <= kMaxField)
                        s.addresses.push_back(a);
                }
                s.types = hosted.Child(kDp, "Types").TextAsQNames();
                s.serviceId = Field(hosted, "ServiceId");
                out.hosted.push_back(std::move(s));
            }
        }
    }
    if (!haveRelationship) {
        error = "metadata without a Relationship section";
        return false;
    }
    return true;
}

} // namespace ostrada::wsd
