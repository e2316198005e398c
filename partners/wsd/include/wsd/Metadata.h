// The device's metadata: WS-Transfer Get sent to the device endpoint, and its GetResponse
// (metadata sections ThisModel, ThisDevice, Relationship/Host/Hosted). The scan service is the
// hosted service whose Types hold wscn:ScanServiceType.
#pragma once

#include "wsd/Soap.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd {

inline constexpr std::string_view kActionGet = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get";
inline constexpr std::string_view kActionGetResponse =
    "http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse";

// One hosted service: its types, its endpoint addresses (http URLs) and its ServiceId.
struct HostedService {
    std::vector<QName> types;
    std::vector<std::string> addresses;
    std::string serviceId;
    friend bool operator==(const HostedService&, const HostedService&) = default;
};

struct DeviceMetadata {
    // ThisModel
    std::string manufacturer;
    std::string manufacturerUrl;
    std::string modelName;
    std::string modelNumber;
    std::string presentationUrl;
    // ThisDevice
    std::string friendlyName;
    std::string firmwareVersion;
    std::string serialNumber;
    // Relationship: the host (the device endpoint itself) and its hosted services.
    std::string hostAddress;
    std::vector<QName> hostTypes;
    std::vector<HostedService> hosted;
    friend bool operator==(const DeviceMetadata&, const DeviceMetadata&) = default;

    // The first hosted service with that type, or null. Valid while this object is unchanged.
    const HostedService* FindService(const QName& type) const;
    // The first http:// address of the service of type wscn:ScanServiceType, or empty.
    std::string ScanServiceAddress() const;
};

// The Get request. header.to is the device's endpoint address (urn:uuid:... from discovery);
// MessageID and ReplyTo (anonymous) are filled in when empty.
std::string BuildGetMetadata(SoapHeader header);
// The GetResponse to the request's header (for the simulator).
std::string BuildGetMetadataResponse(const SoapHeader& request, const DeviceMetadata& metadata);
// Reads a GetResponse. Refuses a fault, another body, and metadata with no Relationship.
bool ParseGetMetadataResponse(const SoapMessage& msg, DeviceMetadata& out, std::string& error);

} // namespace ostrada::wsd
