// A network device's name as the agent and lld.so see it: "wsd:" followed by the device's scan
// service address, plain http only (the devices' WS-Scan services are not served over TLS, and
// nothing else may be reached through a device name).
#ifndef OSTRADA_WSD_DEVICENAME_H
#define OSTRADA_WSD_DEVICENAME_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrada::wsdscan {

// "wsd:<url>" to the URL; empty (and *why set) when the name is not a usable http:// address:
// another scheme, no host, a blank or a byte outside printable ASCII.
std::string ServiceUrl(const std::string& deviceName, std::string* why);

// Text from outside (a device's answer, the device name) fit for one trace line: at most `max`
// bytes, every byte outside printable ASCII as '?', so that no line break or terminal control
// reaches the trace.
std::string Printable(std::string_view text, std::size_t max = 200);

} // namespace ostrada::wsdscan

#endif
