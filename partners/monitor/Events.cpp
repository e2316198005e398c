/*
 * Decides what one HTTP request to the event endpoint means, keeping no state between calls.
 * JudgeRequest narrows down step by step: the path picks the subscription, the sender must be one
 * of its peers, then method, size, envelope and action are checked, and the echoed client context
 * picks the destination. A failed check returns at once through Refuse, so later steps can rely on
 * the earlier ones.
 */
#include "Events.h"

#include <algorithm>

#include "NetConfig.h"
#include "wsd/Eventing.h"
#include "wsd/Namespaces.h"
#include "wsd/Soap.h"

namespace ostrada::monitor {

namespace {

// A word of the peer's for a log line (an address, a method, an action).
std::string Shown(std::string_view text) {
    return OneLine(text, 80);
}

Verdict Refuse(int status, std::string log) {
    Verdict v;
    v.status = status;
    v.log = std::move(log);
    return v;
}

} // namespace

// Brackets go first, then the zone, so that the mapped prefix is at the very start when it is
// looked for: "[::ffff:a.b.c.d%eth0]" ends as "a.b.c.d". The dot is required, so a mapped address
// written wholly in hex stays as it is.
std::string NormalizeAddress(std::string_view address) {
    std::string a(address);
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']')
        a = a.substr(1, a.size() - 2);
    if (const std::size_t zone = a.find('%'); zone != std::string::npos)
        a.erase(zone);
    for (const char* mapped : {"::ffff:", "::FFFF:"})
        if (a.rfind(mapped, 0) == 0 && a.find('.') != std::string::npos)
            a.erase(0, std::char_traits<char>::length(mapped));
    return a;
}

Verdict JudgeRequest(const std::vector<EventTarget>& targets, std::string_view peer,
                     std::string_view method, std::string_view path, std::string_view body) {
    const std::string from = NormalizeAddress(peer);
    const auto target = std::find_if(targets.begin(), targets.end(),
                                     [&](const EventTarget& t) { return t.path == path; });
    if (target == targets.end())
        return Refuse(404, "event endpoint: refused a request from " + Shown(from) +
                               " for an unknown path");
    // Compared as text, so peers must hold the form NormalizeAddress gives; an empty list refuses
    // everyone. The status matches that of an unknown path, and the more telling 405, 413 and 400
    // come only after this check.
    if (std::find(target->peers.begin(), target->peers.end(), from) == target->peers.end())
        return Refuse(404, "event endpoint: refused a request from " + Shown(from) +
                               ", which is not " + target->device);
    if (method != "POST")
        return Refuse(405, "event endpoint: refused a " + Shown(method) + " request from " +
                               target->device);
    // A body of exactly 65536 bytes still passes, 65537 does not.
    if (body.size() > kMaxNotificationBytes)
        return Refuse(413, "event endpoint: refused a request of " + std::to_string(body.size()) +
                               " bytes from " + target->device);
    wsd::SoapMessage message;
    std::string error;
    if (!wsd::ParseSoap(body, message, error, kMaxNotificationBytes))
        return Refuse(400, "event endpoint: malformed notification from " + target->device + ": " +
                               OneLine(error));
    // An absent identifier is accepted, as the path has already picked the subscription.
    if (!message.header.identifier.empty() && message.header.identifier != target->identifier)
        return Refuse(400, "event endpoint: notification from " + target->device +
                               " for another subscription");
    if (message.header.action == wsd::kActionSubscriptionEnd) {
        wsd::SubscriptionEnd end;
        if (!wsd::ParseSubscriptionEnd(message, end, error))
            return Refuse(400, "event endpoint: malformed notification from " + target->device +
                                   ": " + OneLine(error));
        Verdict v;
        v.status = 202;
        v.subscriptionEnded = true;
        // Shows the last part of the status URI; without a '/', rfind gives npos and npos + 1
        // wraps to 0, which keeps the whole text.
        v.log = "event endpoint: " + target->device + " ended its subscription (" +
                Shown(end.status.substr(end.status.rfind('/') + 1)) + ")";
        return v;
    }
    if (message.header.action != wsd::ns::kActionScanAvailableEvent)
        return Refuse(400, "event endpoint: unexpected message from " + target->device + ": " +
                               Shown(message.header.action));
    wsd::ScanAvailableEvent event;
    if (!wsd::ParseScanAvailableEvent(message, event, error))
        return Refuse(400, "event endpoint: malformed notification from " + target->device + ": " +
                               OneLine(error));
    const auto destination =
        std::find_if(target->destinations.begin(), target->destinations.end(),
                     [&](const SubscribedDestination& d) {
                         // Without the empty test, an event with no context would match a
                         // destination that has none.
                         return !d.clientContext.empty() && d.clientContext == event.clientContext;
                     });
    if (destination == target->destinations.end())
        return Refuse(400, "event endpoint: notification from " + target->device +
                               " for an unknown destination");
    Verdict v;
    v.status = 202;
    // Digits, name and languages come from the subscription's own record; the event itself
    // supplies only the scan identifier.
    NetPress press;
    press.device = target->device;
    press.digits = destination->digits;
    press.displayName = destination->displayName;
    press.ocr = destination->ocr;
    std::string dropped;
    // A value that fails is left empty and the press still goes ahead, so a Verdict can carry both
    // a press and a log line.
    if (ValidHandOverValue(event.scanIdentifier))
        press.scanIdentifier = event.scanIdentifier;
    else
        dropped += " ScanIdentifier";
    if (ValidHandOverValue(destination->destinationToken))
        press.destinationToken = destination->destinationToken;
    else
        dropped += " DestinationToken";
    if (!dropped.empty())
        v.log = "event endpoint: " + target->device +
                " gave a value not fit to hand on, left out:" + dropped;
    v.press = std::move(press);
    return v;
}

} // namespace ostrada::monitor
