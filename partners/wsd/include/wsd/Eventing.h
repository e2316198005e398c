// WS-Eventing (2004/08) as scan devices use it: Subscribe to ScanAvailableEvent with the
// destinations to show on the panel (wscn:ScanDestinations), Renew, GetStatus, Unsubscribe,
// SubscriptionEnd, and the ScanAvailableEvent notification. Plus xs:duration for Expires.
#pragma once

#include "wsd/Soap.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd {

#define OSTRADA_WSE_ACTION(x) "http://schemas.xmlsoap.org/ws/2004/08/eventing/" x
inline constexpr std::string_view kActionSubscribe = OSTRADA_WSE_ACTION("Subscribe");
inline constexpr std::string_view kActionSubscribeResponse =
    OSTRADA_WSE_ACTION("SubscribeResponse");
inline constexpr std::string_view kActionRenew = OSTRADA_WSE_ACTION("Renew");
inline constexpr std::string_view kActionRenewResponse = OSTRADA_WSE_ACTION("RenewResponse");
inline constexpr std::string_view kActionGetStatus = OSTRADA_WSE_ACTION("GetStatus");
inline constexpr std::string_view kActionGetStatusResponse =
    OSTRADA_WSE_ACTION("GetStatusResponse");
inline constexpr std::string_view kActionUnsubscribe = OSTRADA_WSE_ACTION("Unsubscribe");
inline constexpr std::string_view kActionUnsubscribeResponse =
    OSTRADA_WSE_ACTION("UnsubscribeResponse");
inline constexpr std::string_view kActionSubscriptionEnd = OSTRADA_WSE_ACTION("SubscriptionEnd");
#undef OSTRADA_WSE_ACTION

// Limits on what a peer may send: destinations per subscription, and the length of a display
// name, a ClientContext, a token or a ScanIdentifier (longer values are refused by the parsers).
inline constexpr std::size_t kMaxDestinations = 64;
inline constexpr std::size_t kMaxTokenBytes = 256;

// xs:duration ("PT1H", "P1D", "PT30M", "P1DT2H3M4.5S"; years and months count 365 and 30 days;
// fractions of a second are dropped). nullopt for anything else, a negative duration, or one
// beyond ten years.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);
// The shortest form: "PT0S", "PT90S" -> "PT1M30S", 86400 s -> "P1D", 3600 s -> "PT1H".
std::string FormatDuration(std::chrono::seconds seconds);

// One destination the panel offers: the name shown and the context echoed in the event.
struct ScanDestination {
    std::string clientDisplayName;
    std::string clientContext;
    friend bool operator==(const ScanDestination&, const ScanDestination&) = default;
};

// The device's answer per destination: the token to put in CreateScanJob.
struct DestinationResponse {
    std::string clientContext;
    std::string destinationToken;
    friend bool operator==(const DestinationResponse&, const DestinationResponse&) = default;
};

// Subscribe. header.to is the scan service's URL. notifyTo is where the device posts events
// (an http URL of ours); notifyIdentifier its wse:Identifier reference parameter (the device
// echoes it in each notification's header). endTo/endToIdentifier: where SubscriptionEnd goes
// (empty: omitted). expires zero: omitted (the device picks). filterActions: the actions of the
// ns::kDialectAction filter (default: ScanAvailableEvent).
struct SubscribeRequest {
    std::string notifyTo;
    std::string notifyIdentifier;
    std::string endTo;
    std::string endToIdentifier;
    std::chrono::seconds expires{0};
    std::vector<std::string> filterActions{std::string(ns::kActionScanAvailableEvent)};
    std::vector<ScanDestination> destinations;
    friend bool operator==(const SubscribeRequest&, const SubscribeRequest&) = default;
};

// SubscribeResponse: the SubscriptionManager endpoint (its Address and wse:Identifier, to put in
// the header of Renew, GetStatus and Unsubscribe), the granted expiry, the destination tokens.
struct SubscribeResponse {
    std::string managerAddress;
    std::string managerIdentifier;
    std::chrono::seconds expires{0};
    std::vector<DestinationResponse> destinations;
    friend bool operator==(const SubscribeResponse&, const SubscribeResponse&) = default;
};

// SubscriptionEnd: the manager endpoint, the status (a URI: DeliveryFailure, SourceShuttingDown,
// SourceCancelling) and the reason text.
struct SubscriptionEnd {
    std::string managerAddress;
    std::string managerIdentifier;
    std::string status;
    std::string reason;
    friend bool operator==(const SubscriptionEnd&, const SubscriptionEnd&) = default;
};

// The ScanAvailableEvent notification body: which destination was picked (ClientContext) and
// the identifier of this press (ScanIdentifier, to put in CreateScanJob). inputSource: the
// source the device suggests, when it says one (empty otherwise).
struct ScanAvailableEvent {
    std::string clientContext;
    std::string scanIdentifier;
    std::string inputSource;
    friend bool operator==(const ScanAvailableEvent&, const ScanAvailableEvent&) = default;
};

// Builders: each sets header.action; the caller fills To, MessageID (empty: a new one), and for
// the manager operations identifier = the manager's wse:Identifier.
std::string BuildSubscribe(SoapHeader header, const SubscribeRequest& request);
std::string BuildSubscribeResponse(const SoapHeader& request, const SubscribeResponse& response);
std::string BuildRenew(SoapHeader header, std::chrono::seconds expires);
std::string BuildRenewResponse(const SoapHeader& request, std::chrono::seconds expires);
std::string BuildGetStatus(SoapHeader header);
std::string BuildGetStatusResponse(const SoapHeader& request, std::chrono::seconds expires);
std::string BuildUnsubscribe(SoapHeader header);
std::string BuildUnsubscribeResponse(const SoapHeader& request);
std::string BuildSubscriptionEnd(SoapHeader header, const SubscriptionEnd& end);
// The notification a device posts: header.to = the NotifyTo address, header.identifier = the
// NotifyTo identifier; action ScanAvailableEvent.
std::string BuildScanAvailableEvent(SoapHeader header, const ScanAvailableEvent& event);

// Parsers: each checks the body's element (namespace and name) and the required fields, and
// refuses values longer than kMaxTokenBytes and more than kMaxDestinations destinations.
bool ParseSubscribe(const SoapMessage& msg, SubscribeRequest& out, std::string& error);
bool ParseSubscribeResponse(const SoapMessage& msg, SubscribeResponse& out, std::string& error);
// Renew and the three responses that carry only Expires (Renew/GetStatus responses); expires is
// zero when the message has none.
bool ParseRenew(const SoapMessage& msg, std::chrono::seconds& expires, std::string& error);
bool ParseRenewResponse(const SoapMessage& msg, std::chrono::seconds& expires, std::string& error);
bool ParseGetStatusResponse(const SoapMessage& msg, std::chrono::seconds& expires,
                            std::string& error);
bool ParseSubscriptionEnd(const SoapMessage& msg, SubscriptionEnd& out, std::string& error);
bool ParseScanAvailableEvent(const SoapMessage& msg, ScanAvailableEvent& out, std::string& error);

} // namespace ostrada::wsd
