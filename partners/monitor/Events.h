// The event endpoint's decision on one HTTP request, apart from the HTTP server and the
// network: which subscription it is for, whether its sender may send it, and what the press
// is. A pure function of the request and the subscriptions, so it can be tested and fuzzed on
// its own (fuzz/monitor_notification_fuzz.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::monitor {

// One destination of a subscription as the device knows it.
struct SubscribedDestination {
    std::string displayName;
    std::string digits;
    std::string clientContext;    // our random token, echoed in the event
    std::string destinationToken; // the device's token for it (SubscribeResponse)
    std::string ocr;              // its text recognition languages ("" none)
};

// One subscription as the endpoint sees it.
struct EventTarget {
    std::string device;             // "wsd:<scan service URL>"
    std::string path;               // our unguessable request path, "/ostrada/<token>"
    std::string identifier;         // the wse:Identifier of our NotifyTo
    std::vector<std::string> peers; // the device's numeric addresses
    std::vector<SubscribedDestination> destinations;
};

// A press on a network scanner's panel, ready to start the agent.
struct NetPress {
    std::string device;
    std::string digits;
    std::string displayName;
    std::string scanIdentifier;   // empty when the device's was not fit to hand on
    std::string destinationToken; // likewise
    std::string ocr;              // the destination's text recognition languages ("" none)
};

struct Verdict {
    int status = 404; // the HTTP status to answer, with no body (202: taken)
    std::string log;  // one line for the log (empty: nothing worth a line)
    std::optional<NetPress> press;
    bool subscriptionEnded = false; // the device ended this subscription (SubscriptionEnd)
};

// The largest request body the endpoint reads (a notification is about a kilobyte).
inline constexpr std::size_t kMaxNotificationBytes = 64 * 1024;

// Judges one request: POST to a subscription's path from one of its device's addresses, a SOAP
// envelope whose action is ScanAvailableEvent (and whose wse:Identifier, when it echoes one, is
// the subscription's), naming a ClientContext of that subscription. The device's
// SubscriptionEnd on the same path is taken too (subscriptionEnded). Anything else is refused
// with a plain 4xx (404 for what does not come from the device to its path, so a stranger
// learns nothing) and one log line. A ScanIdentifier or DestinationToken not fit to hand on
// (at most 256 bytes, printable ASCII without spaces, as the driver takes them) is left out,
// with a log line.
Verdict JudgeRequest(const std::vector<EventTarget>& targets, std::string_view peer,
                     std::string_view method, std::string_view path, std::string_view body);

// A peer's numeric address as the endpoint compares it: an IPv4-mapped IPv6 address becomes
// the IPv4 address; brackets and an IPv6 zone are dropped.
std::string NormalizeAddress(std::string_view address);

} // namespace ostrada::monitor
