// A network device's name as the agent and lld.so see it: "wsd:" followed by the device's scan
// service address, plain http only (the devices' WS-Scan services are not served over TLS, and
// nothing else may be reached through a device name).
#ifndef OSTRADA_WSD_DEVICENAME_H
#define OSTRADA_WSD_DEVICENAME_H

#include <string>

namespace ostrada::wsdscan {

// "wsd:<url>" to the URL; empty (and *why set) when the name is not a usable http:// address:
// another scheme, no host, a blank or a byte outside printable ASCII.
std::string ServiceUrl(const std::string& deviceName, std::string* why);

} // namespace ostrada::wsdscan

#endif
