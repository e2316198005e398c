// The namespace URIs, actions and well-known addresses of the WSD messages, with the prefixes the
// writer uses for them. Matching is always by URI.
#pragma once

#include <string_view>

namespace ostrada::wsd::ns {

inline constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
// WS-Addressing 1.0, which the 2009 discovery namespace goes with: parsed, never written.
inline constexpr std::string_view kAddressing10 = "http://www.w3.org/2005/08/addressing";
inline constexpr std::string_view kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
// The 2009 (OASIS) discovery namespace: parsed as well, never written.
inline constexpr std::string_view kDiscovery2009 =
    "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
inline constexpr std::string_view kEventing = "http://schemas.xmlsoap.org/ws/2004/08/eventing";
inline constexpr std::string_view kTransfer = "http://schemas.xmlsoap.org/ws/2004/09/transfer";
inline constexpr std::string_view kMex = "http://schemas.xmlsoap.org/ws/2004/09/mex";
inline constexpr std::string_view kDevprof = "http://schemas.xmlsoap.org/ws/2006/02/devprof";
inline constexpr std::string_view kScan = "http://schemas.microsoft.com/windows/2006/08/wdp/scan";
inline constexpr std::string_view kXop = "http://www.w3.org/2004/08/xop/include";
inline constexpr std::string_view kPnpx = "http://schemas.microsoft.com/windows/pnpx/2005/10";
inline constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";

// The anonymous address (the reply goes back on the request's connection).
inline constexpr std::string_view kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
// The To of every multicast discovery message.
inline constexpr std::string_view kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";

// Device and service types.
inline constexpr std::string_view kDeviceTypeLocal = "Device";               // in kDevprof
inline constexpr std::string_view kScanDeviceTypeLocal = "ScanDeviceType";   // in kScan
inline constexpr std::string_view kScanServiceTypeLocal = "ScanServiceType"; // in kScan

// The filter dialect for subscribing by action, and the scan events.
inline constexpr std::string_view kDialectAction =
    "http://schemas.xmlsoap.org/ws/2006/02/devprof/Action";
inline constexpr std::string_view kActionScanAvailableEvent =
    "http://schemas.microsoft.com/windows/2006/08/wdp/scan/ScanAvailableEvent";

// One known namespace and its prefix in written documents.
struct Known {
    std::string_view prefix;
    std::string_view uri;
};
inline constexpr Known kKnown[] = {
    {"soap", kSoap},    {"wsa", kAddressing}, {"wsd", kDiscovery}, {"wse", kEventing},
    {"wxf", kTransfer}, {"mex", kMex},        {"wsdp", kDevprof},  {"wscn", kScan},
    {"xop", kXop},      {"pnpx", kPnpx},      {"xsi", kXsi},
};

} // namespace ostrada::wsd::ns
