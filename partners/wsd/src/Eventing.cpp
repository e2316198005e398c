/*
 * Builds and parses the SOAP messages of a WS-Eventing subscription, from subscribe to its end,
 * plus the event that announces a scan. The builders settle the header first (detail::Request for
 * requests, ReplyHeader for answers, by hand for the two events), then let a callback write the
 * body through BuildSoap. The parsers that fill a struct reset it, check the body element with
 * detail::ExpectBody and read the children in turn. They stop with false and an error text at the
 * first bad one, so a failed parse can leave the struct half filled.
 */
#include "wsd/Eventing.h"

#include "Body.h"

#include <cctype>

namespace ostrada::wsd {
namespace {

constexpr std::string_view kWse = ns::kEventing;
constexpr std::string_view kWsa = ns::kAddressing;
constexpr std::string_view kScan = ns::kScan;
constexpr std::string_view kDeliveryPush =
    "http://schemas.xmlsoap.org/ws/2004/08/eventing/DeliveryModes/Push";
// 315,360,000 seconds. ParseDuration holds each number and the running total to this; even that
// many years, about 10^16 seconds, fits in long long before the total is checked.
constexpr long long kMaxDurationSeconds = 10LL * 365 * 86400;

// An endpoint reference with an optional wse:Identifier reference parameter.
void WriteEpr(XmlWriter& w, std::string_view local, const std::string& address,
              const std::string& identifier) {
    w.Start(kWse, local).Element(kWsa, "Address", address);
    if (!identifier.empty())
        w.Start(kWsa, "ReferenceParameters").Element(kWse, "Identifier", identifier).End();
    w.End();
}

// The lookups run before epr is tested, so a missing element has to read as empty text for the
// Address check to report it. Both outputs are already assigned when a check fails.
bool ReadEpr(XmlNode epr, std::string& address, std::string& identifier, std::string& error) {
    address = epr.ChildText(kWsa, "Address");
    identifier = epr.Child(kWsa, "ReferenceParameters").ChildText(kWse, "Identifier");
    if (address.empty()) {
        error = std::string(epr ? epr.Local() : "endpoint reference") + " without an Address";
        return false;
    }
    if (address.size() > 2048 || identifier.size() > kMaxTokenBytes) {
        error = "endpoint reference too long";
        return false;
    }
    return true;
}

// Expires when present: a duration (an absolute xs:dateTime is refused).
bool ReadExpires(XmlNode parent, std::chrono::seconds& out, std::string& error) {
    // Zero stands for no Expires, matching the builders, which leave the element out at zero. A
    // received PT0S therefore looks the same as an absent one.
    out = std::chrono::seconds(0);
    XmlNode e = parent.Child(kWse, "Expires");
    if (!e)
        return true;
    auto d = ParseDuration(e.Text());
    if (!d) {
        error = "Expires is not a duration: " + e.Text().substr(0, 64);
        return false;
    }
    out = *d;
    return true;
}

// Body shared by the renew, status and unsubscribe messages: one element with an optional Expires.
// Zero seconds leaves it empty, which BuildGetStatus and BuildUnsubscribe rely on.
std::string ExpiresOnly(const SoapHeader& h, std::string_view element, std::chrono::seconds e) {
    return BuildSoap(h, [&](XmlWriter& w) {
        w.Start(kWse, element);
        if (e.count() > 0)
            w.Element(kWse, "Expires", FormatDuration(e));
        w.End();
    });
}

bool ParseExpiresOnly(const SoapMessage& msg, std::string_view element,
                      std::chrono::seconds& expires, std::string& error) {
    XmlNode b;
    return detail::ExpectBody(msg, kWse, element, b, error) && ReadExpires(b, expires, error);
}

} // namespace

// Reads one number and its designator at a time and adds them up in seconds: P1DT2H30M gives 86400
// + 7200 + 1800 = 95400. Signs, blanks and lower-case designators are refused.
std::optional<std::chrono::seconds> ParseDuration(std::string_view t) {
    if (t.size() < 3 || t.size() > 64 || t[0] != 'P')
        return std::nullopt;
    long long total = 0;
    bool inTime = false, any = false, anyAfterT = false;
    char last = 0; // the last designator, to keep the order Y M D (T) H M S
    std::size_t i = 1;
    static constexpr std::string_view kDateOrder = "YMD", kTimeOrder = "HMS";
    while (i < t.size()) {
        if (t[i] == 'T') {
            if (inTime)
                return std::nullopt;
            inTime = true;
            // Starts the order afresh, because M is a month before T and a minute after it: P1MT1M
            // is 2592000 + 60 seconds.
            last = 0;
            ++i;
            continue;
        }
        std::size_t start = i;
        long long n = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            n = n * 10 + (t[i] - '0');
            // Checked at each digit, so n is within the limit before the next multiplication by
            // ten and a long run of digits can't overflow.
            if (n > kMaxDurationSeconds)
                return std::nullopt;
            ++i;
        }
        if (i == start)
            return std::nullopt;
        bool fraction = false;
        // Fraction digits are checked but not counted: PT1.9S gives 1 second, while PT1.S is
        // refused for having none after the point.
        if (i < t.size() && t[i] == '.') {
            fraction = true;
            std::size_t f = ++i;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
                ++i;
            if (i == f)
                return std::nullopt;
        }
        if (i == t.size())
            return std::nullopt;
        char d = t[i++];
        std::string_view order = inTime ? kTimeOrder : kDateOrder;
        auto pos = order.find(d);
        // Each designator must stand further right in the order than the last, which refuses both
        // PT5M2H and the repeat in PT1H1H.
        if (pos == std::string_view::npos || (last && pos <= order.find(last)))
            return std::nullopt;
        if (fraction && d != 'S')
            return std::nullopt;
        last = d;
        // There is no start date to count from, so a year is taken as 365 days and a month as 30.
        long long unit = inTime ? (d == 'H'   ? 3600
                                   : d == 'M' ? 60
                                              : 1)
                                : (d == 'Y'   ? 365 * 86400LL
                                   : d == 'M' ? 30 * 86400LL
                                              : 86400);
        total += n * unit;
        if (total > kMaxDurationSeconds)
            return std::nullopt;
        any = true;
        if (inTime)
            anyAfterT = true;
    }
    // A T must be followed by at least one time part: P1DT is refused.
    if (!any || (inTime && !anyAfterT))
        return std::nullopt;
    return std::chrono::seconds(total);
}

// Splits into days, hours, minutes and seconds and leaves out zero parts: 93784 becomes
// P1DT2H3M4S. Days are the largest unit written, so ParseDuration reads back the same count, up to
// its limit, without its year and month approximations. Negative input is written as zero.
std::string FormatDuration(std::chrono::seconds seconds) {
    long long s = seconds.count() < 0 ? 0 : seconds.count();
    long long d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60, sec = s % 60;
    std::string out = "P";
    if (d)
        out += std::to_string(d) + "D";
    // Whole days need no T part (86400 gives P1D), but zero has no days either and must still name
    // a unit, so it becomes PT0S.
    if (h || m || sec || !d) {
        out += "T";
        if (h)
            out += std::to_string(h) + "H";
        if (m)
            out += std::to_string(m) + "M";
        if (sec || (!h && !m))
            out += std::to_string(sec) + "S";
    }
    return out;
}

// An empty endTo, filter list or destination list and a zero expires leave their elements out;
// Delivery with its NotifyTo is written in any case, as ParseSubscribe requires it.
std::string BuildSubscribe(SoapHeader header, const SubscribeRequest& r) {
    return BuildSoap(detail::Request(std::move(header), kActionSubscribe), [&](XmlWriter& w) {
        w.Start(kWse, "Subscribe");
        if (!r.endTo.empty())
            WriteEpr(w, "EndTo", r.endTo, r.endToIdentifier);
        w.Start(kWse, "Delivery").Attribute("Mode", kDeliveryPush);
        WriteEpr(w, "NotifyTo", r.notifyTo, r.notifyIdentifier);
        w.End();
        if (r.expires.count() > 0)
            w.Element(kWse, "Expires", FormatDuration(r.expires));
        if (!r.filterActions.empty()) {
            w.Start(kWse, "Filter")
                .Attribute("Dialect", ns::kDialectAction)
                .Text(detail::JoinWords(r.filterActions))
                .End();
        }
        if (!r.destinations.empty()) {
            w.Start(kScan, "ScanDestinations");
            for (const auto& d : r.destinations) {
                w.Start(kScan, "ScanDestination");
                w.Element(kScan, "ClientDisplayName", d.clientDisplayName);
                w.Element(kScan, "ClientContext", d.clientContext);
                w.End();
            }
            w.End();
        }
        w.End();
    });
}

std::string BuildSubscribeResponse(const SoapHeader& request, const SubscribeResponse& r) {
    return BuildSoap(ReplyHeader(request, kActionSubscribeResponse), [&](XmlWriter& w) {
        w.Start(kWse, "SubscribeResponse");
        WriteEpr(w, "SubscriptionManager", r.managerAddress, r.managerIdentifier);
        if (r.expires.count() > 0)
            w.Element(kWse, "Expires", FormatDuration(r.expires));
        if (!r.destinations.empty()) {
            w.Start(kScan, "DestinationResponses");
            for (const auto& d : r.destinations) {
                w.Start(kScan, "DestinationResponse");
                w.Element(kScan, "ClientContext", d.clientContext);
                w.Element(kScan, "DestinationToken", d.destinationToken);
                w.End();
            }
            w.End();
        }
        w.End();
    });
}

std::string BuildRenew(SoapHeader header, std::chrono::seconds expires) {
    return ExpiresOnly(detail::Request(std::move(header), kActionRenew), "Renew", expires);
}
std::string BuildRenewResponse(const SoapHeader& request, std::chrono::seconds expires) {
    return ExpiresOnly(ReplyHeader(request, kActionRenewResponse), "RenewResponse", expires);
}
std::string BuildGetStatus(SoapHeader header) {
    return ExpiresOnly(detail::Request(std::move(header), kActionGetStatus), "GetStatus",
                       std::chrono::seconds(0));
}
std::string BuildGetStatusResponse(const SoapHeader& request, std::chrono::seconds expires) {
    return ExpiresOnly(ReplyHeader(request, kActionGetStatusResponse), "GetStatusResponse",
                       expires);
}
std::string BuildUnsubscribe(SoapHeader header) {
    return ExpiresOnly(detail::Request(std::move(header), kActionUnsubscribe), "Unsubscribe",
                       std::chrono::seconds(0));
}
// The one builder that hands BuildSoap no body callback, as there is nothing to report.
std::string BuildUnsubscribeResponse(const SoapHeader& request) {
    return BuildSoap(ReplyHeader(request, kActionUnsubscribeResponse), {});
}

// Sets the action itself, as this is neither a request nor a reply. A message id set by the caller
// is kept and an empty one replaced; the header is a copy, so neither change reaches the caller.
std::string BuildSubscriptionEnd(SoapHeader header, const SubscriptionEnd& e) {
    header.action = std::string(kActionSubscriptionEnd);
    if (header.messageId.empty())
        header.messageId = NewMessageId();
    return BuildSoap(header, [&](XmlWriter& w) {
        w.Start(kWse, "SubscriptionEnd");
        WriteEpr(w, "SubscriptionManager", e.managerAddress, e.managerIdentifier);
        w.Element(kWse, "Status", e.status);
        if (!e.reason.empty())
            w.Start(kWse, "Reason").Attribute("xml:lang", "en").Text(e.reason).End();
        w.End();
    });
}

// Prepared like SubscriptionEnd: the action is overwritten, the message id filled in if empty.
// InputSource may be left out, and ParseScanAvailableEvent doesn't insist on it.
std::string BuildScanAvailableEvent(SoapHeader header, const ScanAvailableEvent& e) {
    header.action = std::string(ns::kActionScanAvailableEvent);
    if (header.messageId.empty())
        header.messageId = NewMessageId();
    return BuildSoap(header, [&](XmlWriter& w) {
        w.Start(kScan, "ScanAvailableEvent");
        w.Element(kScan, "ClientContext", e.clientContext);
        w.Element(kScan, "ScanIdentifier", e.scanIdentifier);
        if (!e.inputSource.empty())
            w.Element(kScan, "InputSource", e.inputSource);
        w.End();
    });
}

bool ParseSubscribe(const SoapMessage& msg, SubscribeRequest& out, std::string& error) {
    out = SubscribeRequest();
    // Also drops whatever filter list a new SubscribeRequest may start with, so a message without
    // a Filter yields an empty one.
    out.filterActions.clear();
    XmlNode b;
    if (!detail::ExpectBody(msg, kWse, "Subscribe", b, error))
        return false;
    XmlNode delivery = b.Child(kWse, "Delivery");
    // A missing Delivery or NotifyTo ends in the Address error of ReadEpr, so a subscription
    // without a delivery address is refused.
    if (!ReadEpr(delivery.Child(kWse, "NotifyTo"), out.notifyTo, out.notifyIdentifier, error))
        return false;
    if (XmlNode end = b.Child(kWse, "EndTo"))
        if (!ReadEpr(end, out.endTo, out.endToIdentifier, error))
            return false;
    if (!ReadExpires(b, out.expires, error))
        return false;
    if (XmlNode f = b.Child(kWse, "Filter")) {
        // The text below is read as a plain list of actions, so a filter in another dialect is
        // refused instead of being misread.
        if (f.Attribute("Dialect").value_or("") != ns::kDialectAction) {
            error = "Filter of an unknown dialect";
            return false;
        }
        out.filterActions = detail::SplitWords(f.Text());
        if (out.filterActions.size() > kMaxDestinations) {
            error = "too many filter actions";
            return false;
        }
    }
    auto dests = b.Child(kScan, "ScanDestinations").Children(kScan, "ScanDestination");
    // Exactly kMaxDestinations entries pass; one more refuses the whole message before any is
    // copied into out.
    if (dests.size() > kMaxDestinations) {
        error = "more than " + std::to_string(kMaxDestinations) + " ScanDestinations";
        return false;
    }
    for (XmlNode d : dests) {
        ScanDestination sd;
        if (!detail::ChildToken(d, kScan, "ClientDisplayName", kMaxTokenBytes, sd.clientDisplayName,
                                error) ||
            !detail::ChildToken(d, kScan, "ClientContext", kMaxTokenBytes, sd.clientContext, error))
            return false;
        out.destinations.push_back(std::move(sd));
    }
    return true;
}

bool ParseSubscribeResponse(const SoapMessage& msg, SubscribeResponse& out, std::string& error) {
    out = SubscribeResponse();
    XmlNode b;
    if (!detail::ExpectBody(msg, kWse, "SubscribeResponse", b, error))
        return false;
    if (!ReadEpr(b.Child(kWse, "SubscriptionManager"), out.managerAddress, out.managerIdentifier,
                 error))
        return false;
    if (!ReadExpires(b, out.expires, error))
        return false;
    auto dests = b.Child(kScan, "DestinationResponses").Children(kScan, "DestinationResponse");
    if (dests.size() > kMaxDestinations) {
        error = "more than " + std::to_string(kMaxDestinations) + " DestinationResponses";
        return false;
    }
    for (XmlNode d : dests) {
        DestinationResponse dr;
        if (!detail::ChildToken(d, kScan, "ClientContext", kMaxTokenBytes, dr.clientContext,
                                error) ||
            !detail::ChildToken(d, kScan, "DestinationToken", kMaxTokenBytes, dr.destinationToken,
                                error))
            return false;
        out.destinations.push_back(std::move(dr));
    }
    return true;
}

// True with expires at zero means the message named no duration or a zero one; the choice is left
// to the caller.
bool ParseRenew(const SoapMessage& msg, std::chrono::seconds& expires, std::string& error) {
    return ParseExpiresOnly(msg, "Renew", expires, error);
}
bool ParseRenewResponse(const SoapMessage& msg, std::chrono::seconds& expires, std::string& error) {
    return ParseExpiresOnly(msg, "RenewResponse", expires, error);
}
bool ParseGetStatusResponse(const SoapMessage& msg, std::chrono::seconds& expires,
                            std::string& error) {
    return ParseExpiresOnly(msg, "GetStatusResponse", expires, error);
}

bool ParseSubscriptionEnd(const SoapMessage& msg, SubscriptionEnd& out, std::string& error) {
    out = SubscriptionEnd();
    XmlNode b;
    if (!detail::ExpectBody(msg, kWse, "SubscriptionEnd", b, error))
        return false;
    if (!ReadEpr(b.Child(kWse, "SubscriptionManager"), out.managerAddress, out.managerIdentifier,
                 error))
        return false;
    // Status is read under a limit of 1024 and can fail the parse; Reason below is optional and is
    // cut to that length instead.
    if (!detail::ChildToken(b, kWse, "Status", 1024, out.status, error))
        return false;
    out.reason = b.ChildText(kWse, "Reason").substr(0, 1024);
    return true;
}

bool ParseScanAvailableEvent(const SoapMessage& msg, ScanAvailableEvent& out, std::string& error) {
    out = ScanAvailableEvent();
    XmlNode b;
    if (!detail::ExpectBody(msg, kScan, "ScanAvailableEvent", b, error))
        return false;
    if (!detail::ChildToken(b, kScan, "ClientContext", kMaxTokenBytes, out.clientContext, error) ||
        !detail::ChildToken(b, kScan, "ScanIdentifier", kMaxTokenBytes, out.scanIdentifier, error))
        return false;
    // Cut to 64 bytes if longer, where a bad value in the two fields above refuses the message.
    out.inputSource = b.ChildText(kScan, "InputSource").substr(0, 64);
    return true;
}

} // namespace ostrada::wsd
