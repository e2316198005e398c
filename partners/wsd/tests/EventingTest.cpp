// WS-Eventing: subscriptions with scan destinations, renewals, the event, and xs:duration.
#include "WsdTestUtil.h"

#include "wsd/Eventing.h"
#include "wsd/Namespaces.h"

#include <gtest/gtest.h>

namespace ostrada::wsd {
namespace {

using std::chrono::seconds;
using test::Parse;

// The accepted rows fix the arithmetic: a year counts as 365 days (31536000 s) and a month as 30
// (2592000 s). M means months before the T and minutes after it, so P1MT1M is 2592000 + 60 =
// 2592060. P1DT2H3M4S is 86400 + 7200 + 180 + 4 = 93784.
TEST(Duration, ParseTable) {
    // Fractions are cut, not rounded, and are taken only in seconds with a digit before the point:
    // PT4.5S is 4, while PT1.5M and PT.5S are refused. Units must come in descending order, once
    // each, and a T needs something after it. Ten years pass and eleven do not, and a number with
    // too many digits is refused instead of wrapping.
    const struct {
        const char* text;
        long long seconds; // -1: refused
    } cases[] = {
        {"PT0S", 0},
        {"PT1H", 3600},
        {"P1D", 86400},
        {"PT30M", 1800},
        {"PT90S", 90},
        {"P1DT2H3M4S", 93784},
        {"PT4.5S", 4},
        {"P1Y", 31536000},
        {"P1M", 2592000},
        {"P1MT1M", 2592060},
        {"PT1H30M", 5400},
        {"P10Y", 315360000},
        {"", -1},
        {"P", -1},
        {"PT", -1},
        {"P1DT", -1},
        {"1H", -1},
        {"PT1", -1},
        {"-PT1H", -1},
        {"PT1H1H", -1},
        {"PT1M1H", -1},
        {"P1D1Y", -1},
        {"PT1.5M", -1},
        {"P11Y", -1},
        {"PT99999999999999999999S", -1},
        {"PT1X", -1},
        {"PTH", -1},
        {"PT.5S", -1},
        {"P1DTT1H", -1},
    };
    for (const auto& c : cases) {
        auto d = ParseDuration(c.text);
        if (c.seconds < 0) {
            EXPECT_FALSE(d) << c.text;
        } else {
            // ASSERT, because the next line dereferences the optional. A failure here ends the
            // whole table, where a wrong value only marks its row.
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->count(), c.seconds) << c.text;
        }
    }
}

// Zero parts are left out: 86460 is 86400 + 60 and gives P1DT1M with no hours. Ninety seconds
// become PT1M30S, although the parser takes PT90S as well.
TEST(Duration, FormatIsShortestAndParsesBack) {
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {{0, "PT0S"},           {90, "PT1M30S"},   {3600, "PT1H"}, {86400, "P1D"},
                 {93784, "P1DT2H3M4S"}, {86460, "P1DT1M"}, {59, "PT59S"},  {-5, "PT0S"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDuration(seconds(c.seconds)), c.text);
        // A negative value is written as PT0S, which reads back as 0 and not as the input, so that
        // row is checked in one direction only.
        if (c.seconds >= 0) {
            EXPECT_EQ(ParseDuration(c.text)->count(), c.seconds);
        }
    }
}

// Identifiers and contexts are generated on each call, so two calls are not equal. A test has to
// keep one result and compare against it.
SubscribeRequest Subscription() {
    SubscribeRequest r;
    r.notifyTo = "http://127.0.0.1:5358/ostrada/7d1e9c0b5a3f4e21";
    r.notifyIdentifier = NewMessageId();
    // Events and the end notice share one address here, so only the two identifiers tell them
    // apart. Swapping them in the builder or parser would show in the comparison.
    r.endTo = r.notifyTo;
    r.endToIdentifier = NewMessageId();
    r.expires = seconds(3600);
    // The second display name contains angle brackets, to send escaping through the round trip.
    r.destinations = {{"anna@desk: PDF", RandomToken()},
                      {"anna@desk: Photo <JPEG>", RandomToken()}};
    return r;
}

TEST(Eventing, SubscribeAndResponseRoundTrip) {
    SoapHeader h;
    h.to = "http://127.0.0.1:5358/wsd/scan";
    const SubscribeRequest want = Subscription();
    std::string sub = BuildSubscribe(h, want);
    EXPECT_EQ(test::Xmllint(sub), "");
    SoapMessage req = Parse(sub);
    EXPECT_EQ(req.header.action, kActionSubscribe);
    // The test sets only the destination; the anonymous reply address comes from the builder.
    EXPECT_EQ(req.header.replyTo, ns::kAnonymous);
    SubscribeRequest back;
    std::string error;
    ASSERT_TRUE(ParseSubscribe(req, back, error)) << error;
    EXPECT_EQ(back, want);
    // Subscription() sets no filter, yet the parsed request must name the scan event as its single
    // action.
    EXPECT_EQ(back.filterActions,
              std::vector<std::string>{std::string(ns::kActionScanAvailableEvent)});

    SubscribeResponse resp;
    resp.managerAddress = h.to;
    resp.managerIdentifier = NewMessageId();
    resp.expires = seconds(1800);
    // Answers the destinations under the client's own contexts, which is how a client matches a
    // device's token to the destination it asked for. The first four characters of the context go
    // into the token, so the entries differ from each other.
    for (const auto& d : back.destinations)
        resp.destinations.push_back({d.clientContext, "Token_" + d.clientContext.substr(0, 4)});
    std::string answer = BuildSubscribeResponse(req.header, resp);
    EXPECT_EQ(test::Xmllint(answer), "");
    SoapMessage ans = Parse(answer);
    // The answer is tied to the request by message id, taken from the parsed request as a device
    // would see it.
    EXPECT_EQ(ans.header.relatesTo, req.header.messageId);
    SubscribeResponse got;
    ASSERT_TRUE(ParseSubscribeResponse(ans, got, error)) << error;
    EXPECT_EQ(got, resp);
}

TEST(Eventing, DeviceFixtures) {
    SubscribeResponse r;
    std::string error;
    ASSERT_TRUE(ParseSubscribeResponse(Parse(test::Fixture("subscribe_response.xml")), r, error))
        << error;
    EXPECT_EQ(r.managerAddress, "http://192.0.2.17:8018/wsd/scan");
    EXPECT_EQ(r.managerIdentifier, "urn:uuid:81828384-8586-4788-898a-8b8c8d8e8f90");
    EXPECT_EQ(r.expires, seconds(3600));
    // The size is asserted before the second entry is indexed.
    ASSERT_EQ(r.destinations.size(), 2u);
    EXPECT_EQ(r.destinations[1], (DestinationResponse{"c0ffee1234abcd99", "Client_5713"}));

    SoapMessage ev = Parse(test::Fixture("scan_available_event.xml"));
    // The subscription identifier travels in the SOAP header, while the context and scan
    // identifier below come from the event body. A receiver needs both parts.
    EXPECT_EQ(ev.header.identifier, "urn:uuid:a1a2a3a4-a5a6-47a8-89aa-abacadaeafb0");
    ScanAvailableEvent e;
    ASSERT_TRUE(ParseScanAvailableEvent(ev, e, error)) << error;
    EXPECT_EQ(e.clientContext, "3f9a1c5e7b2d4a60");
    EXPECT_EQ(e.scanIdentifier, "ScanID_0042_17029");
}

TEST(Eventing, ManagerOperationsRoundTrip) {
    SoapHeader mgr;
    mgr.to = "http://127.0.0.1:5358/wsd/scan";
    mgr.identifier = NewMessageId();
    std::string error;
    // Shared by the three parses below. They expect 7200, 3600 and 60 in turn, so a parser that
    // left the old value in place would fail.
    seconds e{0};

    SoapMessage renew = Parse(BuildRenew(mgr, seconds(7200)));
    EXPECT_EQ(renew.header.action, kActionRenew);
    EXPECT_EQ(renew.header.identifier, mgr.identifier);
    ASSERT_TRUE(ParseRenew(renew, e, error)) << error;
    EXPECT_EQ(e, seconds(7200));
    // The device grants half of what was asked for. The client has to go by the duration in the
    // response, not by its own request.
    ASSERT_TRUE(
        ParseRenewResponse(Parse(BuildRenewResponse(renew.header, seconds(3600))), e, error))
        << error;
    EXPECT_EQ(e, seconds(3600));

    SoapMessage status = Parse(BuildGetStatus(mgr));
    EXPECT_EQ(status.header.action, kActionGetStatus);
    // There is no parsed structure to compare for this request, so the body element itself is
    // checked by namespace and name.
    EXPECT_TRUE(status.body.Is(ns::kEventing, "GetStatus"));
    ASSERT_TRUE(ParseGetStatusResponse(Parse(BuildGetStatusResponse(status.header, seconds(60))), e,
                                       error));
    EXPECT_EQ(e, seconds(60));

    SoapMessage unsub = Parse(BuildUnsubscribe(mgr));
    EXPECT_EQ(unsub.header.action, kActionUnsubscribe);
    EXPECT_EQ(unsub.header.identifier, mgr.identifier);
    EXPECT_TRUE(unsub.body.Is(ns::kEventing, "Unsubscribe"));
    SoapMessage unsubR = Parse(BuildUnsubscribeResponse(unsub.header));
    EXPECT_EQ(unsubR.header.action, kActionUnsubscribeResponse);
    // An unsubscribe answer is recognised by its action and by the message it relates to; nothing
    // in its body is examined here.
    EXPECT_EQ(unsubR.header.relatesTo, unsub.header.messageId);

    // Repeats the manager's address and identifier, so the receiver can tell which subscription
    // has ended, followed by a status URI and a readable reason.
    SubscriptionEnd end{mgr.to, mgr.identifier,
                        "http://schemas.xmlsoap.org/ws/2004/08/eventing/SourceShuttingDown",
                        "Device is going offline"};
    SoapHeader to;
    to.to = "http://127.0.0.1:5358/ostrada/end";
    SubscriptionEnd gotEnd;
    ASSERT_TRUE(ParseSubscriptionEnd(Parse(BuildSubscriptionEnd(to, end)), gotEnd, error)) << error;
    EXPECT_EQ(gotEnd, end);

    SoapHeader notify;
    notify.to = "http://127.0.0.1:5358/ostrada/7d1e";
    // The identifier belongs to the header and not to the event, so it is set here and checked
    // separately from the comparison of the event.
    notify.identifier = NewMessageId();
    ScanAvailableEvent ev{"ctx123", "ScanID_1", "ADF"};
    std::string evXml = BuildScanAvailableEvent(notify, ev);
    EXPECT_EQ(test::Xmllint(evXml), "");
    SoapMessage evMsg = Parse(evXml);
    EXPECT_EQ(evMsg.header.action, ns::kActionScanAvailableEvent);
    EXPECT_EQ(evMsg.header.identifier, notify.identifier);
    ScanAvailableEvent gotEv;
    ASSERT_TRUE(ParseScanAvailableEvent(evMsg, gotEv, error)) << error;
    EXPECT_EQ(gotEv, ev);
}

TEST(Eventing, Refusals) {
    // Declares the prefixes a, e and c for the bodies passed in. The envelopes are well formed, so
    // a refusal has to come from the message parser under test.
    auto env = [](const std::string& body) {
        return "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope' "
               "xmlns:a='http://schemas.xmlsoap.org/ws/2004/08/addressing' "
               "xmlns:e='http://schemas.xmlsoap.org/ws/2004/08/eventing' "
               "xmlns:c='http://schemas.microsoft.com/windows/2006/08/wdp/scan'><s:Body>" +
               body + "</s:Body></s:Envelope>";
    };
    std::string error;
    ScanAvailableEvent ev;
    // The long identifier is kMaxTokenBytes + 1 characters, one past the limit. The last case has
    // the right element names with both values present, and fails only because its namespace URI
    // says 2006/01 where the others say 2006/08.
    const struct {
        const char* name;
        std::string body;
        const char* errorPart;
    } events[] = {
        {"no context",
         "<c:ScanAvailableEvent><c:ScanIdentifier>1</c:ScanIdentifier>"
         "</c:ScanAvailableEvent>",
         "ClientContext missing"},
        {"no identifier",
         "<c:ScanAvailableEvent><c:ClientContext>1</c:ClientContext>"
         "</c:ScanAvailableEvent>",
         "ScanIdentifier missing"},
        {"too long",
         "<c:ScanAvailableEvent><c:ClientContext>1</c:ClientContext><c:ScanIdentifier>" +
             std::string(kMaxTokenBytes + 1, 'x') + "</c:ScanIdentifier></c:ScanAvailableEvent>",
         "longer than"},
        {"wrong namespace",
         "<x:ScanAvailableEvent xmlns:x='http://schemas.microsoft.com/windows/2006/01/wdp/scan'>"
         "<x:ClientContext>1</x:ClientContext><x:ScanIdentifier>2</x:ScanIdentifier>"
         "</x:ScanAvailableEvent>",
         "expected ScanAvailableEvent"},
    };
    for (const auto& c : events) {
        EXPECT_FALSE(ParseScanAvailableEvent(Parse(env(c.body)), ev, error)) << c.name;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }

    SubscribeResponse r;
    // The expiry is valid but there is no subscription manager. Without its address a client could
    // not renew or unsubscribe.
    EXPECT_FALSE(ParseSubscribeResponse(
        Parse(env("<e:SubscribeResponse><e:Expires>PT1H</e:Expires></e:SubscribeResponse>")), r,
        error));
    EXPECT_NE(error.find("Address"), std::string::npos) << error;
    // The manager is present this time, but the expiry is a point in time. Only durations are
    // accepted, and the error says so.
    EXPECT_FALSE(ParseSubscribeResponse(
        Parse(env("<e:SubscribeResponse><e:SubscriptionManager><a:Address>http://h/</a:Address>"
                  "</e:SubscriptionManager><e:Expires>2026-12-18T06:00:00Z</e:Expires>"
                  "</e:SubscribeResponse>")),
        r, error));
    EXPECT_NE(error.find("not a duration"), std::string::npos) << error;

    std::string many;
    // The <= makes kMaxDestinations + 1 entries, one more than allowed. They are otherwise
    // complete, so the count is the reason for the refusal.
    for (std::size_t i = 0; i <= kMaxDestinations; ++i)
        many += "<c:ScanDestination><c:ClientDisplayName>n</c:ClientDisplayName>"
                "<c:ClientContext>c</c:ClientContext></c:ScanDestination>";
    SubscribeRequest s;
    EXPECT_FALSE(ParseSubscribe(
        Parse(env("<e:Subscribe><e:Delivery><e:NotifyTo><a:Address>http://h/</a:Address>"
                  "</e:NotifyTo></e:Delivery><c:ScanDestinations>" +
                  many + "</c:ScanDestinations></e:Subscribe>")),
        s, error));
    EXPECT_NE(error.find("ScanDestinations"), std::string::npos) << error;
    // An empty Delivery gives nowhere to send events, so the request is refused and not kept with
    // an empty address.
    EXPECT_FALSE(ParseSubscribe(Parse(env("<e:Subscribe><e:Delivery/></e:Subscribe>")), s, error));
    EXPECT_NE(error.find("without an Address"), std::string::npos) << error;
}

} // namespace
} // namespace ostrada::wsd
