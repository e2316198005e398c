// What the network receiver decides without touching the network: its settings (the
// [network] section of buttons.ini), the destinations offered to each network scanner, the
// names they carry on the device's panel, the random tokens, and the check of the values a
// device hands to the agent. See docs/network.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Buttons.h"

namespace ostrada::monitor {

// The event endpoint's port when the configuration names none.
inline constexpr int kDefaultEventPort = 5359;
// The subscription's life asked of a device (it may grant less), in seconds.
inline constexpr int kDefaultExpirySeconds = 3600;
// The two environment variables a press on a device's panel hands to the agent.
inline constexpr const char* kScanIdentifierVariable = "OSTRADA_WSD_SCAN_IDENTIFIER";
inline constexpr const char* kDestinationTokenVariable = "OSTRADA_WSD_DESTINATION_TOKEN";
// The prefix of a network device's name as the agent and the driver see it.
inline constexpr const char* kWsdPrefix = "wsd:";

struct NetworkSettings {
    bool enabled = true;              // the receiver at all
    bool discovery = true;            // WS-Discovery on UDP 3702 (multicast)
    std::vector<std::string> devices; // devices named by address (their metadata URL)
    int port = kDefaultEventPort;     // the event endpoint's port
    int expirySeconds = kDefaultExpirySeconds;
    std::string name;   // the first part of every destination's name; empty: user@host
    std::string folder; // the save folder of a receiver without a desktop (empty: the user's)
};

// Reads [network]; invalid values keep their defaults (and are named in `problems`).
NetworkSettings ReadNetworkSettings(const Ini& ini, std::vector<std::string>* problems = nullptr);

// "<user>@<host>" of the process (the login name, else the user id; the host name).
std::string UserAtHost();

// One destination offered to a device: its name on the panel and the digits it runs.
struct Destination {
    std::string displayName; // ClientDisplayName
    std::string digits;
    std::string from; // where the digits came from, for the log
    std::string ocr;  // text recognition languages ("<key>.ocr" beside it), "" none
};

// The destinations for the network device `device` ("wsd:<scan service URL>"): the keys of
// [wsd:<scan service URL>], else of [wsd:*], each "<name>: <key>" running the key's digits
// (invalid digits are skipped and named in `problems`) with the text recognition of its
// "<key>.ocr" (which is no destination); none configured: one destination "<name>" running
// the digits of a press of "default" (DigitsFor). At most 16 destinations,
// names cut to 64 bytes on a character boundary.
std::vector<Destination> DestinationsFor(const Ini& ini, const NetworkSettings& settings,
                                         const std::string& device,
                                         std::vector<std::string>* problems = nullptr);

// A value a device hands on to the agent (ScanIdentifier, DestinationToken): at most 256
// bytes, printable ASCII without spaces.
bool ValidHandOverValue(const std::string& value);

// Text from the network (a parser's message, a device's fault reason or name) fit for one log
// line: control characters '?', cut to `max` bytes on a character boundary ("..." after a cut).
std::string OneLine(std::string_view text, std::size_t max = 200);

// The http URL's host (without brackets) and port (80 when none); false for anything but a
// well-formed http:// URL.
bool SplitHttpUrl(const std::string& url, std::string* host, int* port,
                  std::string* path = nullptr);

} // namespace ostrada::monitor
