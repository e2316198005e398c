// The simulator as a program on loopback, driven by the WSD library's own client: metadata,
// subscriptions and their expiry, a press delivered to a listener of the test, jobs from the
// platen and the feeder (simplex and duplex), the injected faults, and bad requests. Discovery
// runs in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimHarness.h"
#include "wsd/Discovery.h"
#include "wsd/Eventing.h"
#include "wsd/Http.h"
#include "wsd/Metadata.h"
#include "wsd/Mtom.h"
#include "wsd/Namespaces.h"
#include "wsd/Scan.h"

namespace ostrada::wsdsim {
namespace {

using namespace std::chrono_literals;

// Every wait for the simulator is bounded by this; none is a measure of speed.
constexpr int kWaitMs = 30000;

// Posts one SOAP request and returns the parsed answer. A SOAP fault is an answer too: it comes
// back in the message for the caller to check, and r.ok is expected to hold even when the HTTP
// status is 400, as in SubscriptionsExpire. A transport or parse failure is recorded, but the test
// goes on with whatever was parsed.
wsd::SoapMessage Call(const std::string& url, const std::string& body, long* status = nullptr) {
    wsd::HttpClient client;
    const wsd::HttpResult r = client.Post(url, body, {});
    EXPECT_TRUE(r.ok) << r.error;
    if (status)
        *status = r.status;
    wsd::SoapMessage msg;
    std::string error;
    EXPECT_TRUE(wsd::ParseSoap(r.body, msg, error)) << error << "\n" << r.body;
    return msg;
}

wsd::SoapHeader To(const std::string& url) {
    wsd::SoapHeader h;
    h.to = url;
    return h;
}

// The notifications the simulator posts, as a small HTTP server of the test receives them.
class Listener {
public:
    Listener() {
        std::string error;
        wsd::HttpServerLimits limits;
        // Port 0 lets the system pick a free port, which Url reads back from the server. The
        // handler shares bodies_ with the test's thread, hence the mutex; the lock is released
        // before notify_all so that a woken waiter need not block on it.
        started_ = server_.Start(
            "127.0.0.1", 0,
            [this](const wsd::HttpRequest& r) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    bodies_.push_back(r.body);
                }
                cv_.notify_all();
                wsd::HttpResponse resp;
                resp.status = 202;
                return resp;
            },
            limits, error);
        EXPECT_TRUE(started_) << error;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
    }
    // The n-th message received (from 0), waiting for it.
    bool WaitFor(std::size_t n, wsd::SoapMessage& out) {
        // Messages are kept in order of arrival and not removed, so n counts over the listener's
        // whole life: a test that has read message 0 asks for 1 next. The lock is held through the
        // parse because a push_back from the handler could move the strings.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                          [&] { return bodies_.size() > n; }))
            return false;
        std::string error;
        const bool ok = wsd::ParseSoap(bodies_[n], out, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_.size();
    }

    ~Listener() { server_.Stop(); }

private:
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> bodies_;
    wsd::HttpServer server_; // last: stopped before what its handler uses goes
};

// Subscribes with this listener as the target of both events and the end notice. The two paths
// reach the same handler and land in one list, so a test tells them apart by the identifier in the
// header: 1111... for events, 6666... for the end. The result's expiry is what the simulator
// granted, which can be shorter than what was asked for.
wsd::SubscribeResponse Subscribe(const SimProcess& sim, Listener& listener,
                                 const std::vector<wsd::ScanDestination>& destinations,
                                 std::chrono::seconds expires = 3600s) {
    wsd::SubscribeRequest req;
    req.notifyTo = listener.Url("/events");
    req.notifyIdentifier = "urn:uuid:11111111-2222-4333-8444-555555555555";
    req.endTo = listener.Url("/end");
    req.endToIdentifier = "urn:uuid:66666666-2222-4333-8444-555555555555";
    req.expires = expires;
    req.destinations = destinations;
    const wsd::SoapMessage msg = Call(sim.ScanUrl(), wsd::BuildSubscribe(To(sim.ScanUrl()), req));
    wsd::SubscribeResponse resp;
    std::string error;
    EXPECT_TRUE(wsd::ParseSubscribeResponse(msg, resp, error)) << error;
    return resp;
}

// Builds a ticket for one full page. A platen job asks for one image; feeder jobs ask for 0, and
// the tests then fetch pages until the simulator answers that there are no more.
wsd::ScanTicket Ticket(wsd::InputSource source, const std::string& format = "png",
                       wsd::ColorMode color = wsd::ColorMode::RGB24, int dpi = 75) {
    wsd::ScanTicket t;
    t.jobName = "test";
    t.document.format = format;
    t.document.inputSource = source;
    t.document.imagesToTransfer = source == wsd::InputSource::Platen ? 1 : 0;
    // Sizes are in thousandths of an inch: 8500 is 8.5 in and 11693 is about 297 mm. The scanned
    // region below covers the whole input.
    t.document.inputSize = {8500, 11693};
    t.document.front.width = 8500;
    t.document.front.height = 11693;
    t.document.front.color = color;
    t.document.front.resolution = {dpi, dpi};
    // The back is copied from the front, so this has to come after the front's size, colour and
    // resolution are set.
    if (source == wsd::InputSource::AdfDuplex)
        t.document.back = t.document.front;
    return t;
}

// The job's fields hold an answer only when fault is None; otherwise they keep their defaults.
struct JobAnswer {
    wsd::ScanFault fault = wsd::ScanFault::None;
    wsd::CreateScanJobResponse job;
};

// Asks for a scan job. With the default empty identifier and token the job belongs to no button
// press, which is how the platen and feeder tests scan; a job for a press passes both the event's
// identifier and the destination's token.
JobAnswer CreateJob(const SimProcess& sim, const wsd::ScanTicket& ticket,
                    const std::string& scanIdentifier = {}, const std::string& token = {}) {
    wsd::CreateScanJobRequest req;
    req.ticket = ticket;
    req.scanIdentifier = scanIdentifier;
    req.destinationToken = token;
    const wsd::SoapMessage msg =
        Call(sim.ScanUrl(), wsd::BuildCreateScanJob(To(sim.ScanUrl()), req));
    JobAnswer a;
    // A refusal is a normal result here and is handed to the caller; the response is parsed only
    // when there is no fault, since a fault has no job in it.
    a.fault = wsd::ScanFaultOf(msg);
    if (a.fault == wsd::ScanFault::None) {
        std::string error;
        EXPECT_TRUE(wsd::ParseCreateScanJobResponse(msg, a.job, error)) << error;
    }
    return a;
}

// One answer to a request for an image. A fault other than None means no image came; complete
// false with fault None means the transfer started and was cut, and bytes then holds the part that
// arrived.
struct Image {
    bool complete = false; // the multipart body ended with its closing delimiter
    wsd::ScanFault fault = wsd::ScanFault::None;
    std::string bytes;
};

// Fetches the next image of a job and sorts the streamed answer as it arrives: a multipart body
// goes through the MTOM reader into image.bytes, anything else is collected as text and parsed as
// a SOAP fault. Calling it again with the same job yields the next page, which is how the feeder
// tests walk through their sheets.
Image Retrieve(const SimProcess& sim, const wsd::CreateScanJobResponse& job) {
    wsd::RetrieveImageRequest req;
    req.jobId = job.jobId;
    req.jobToken = job.jobToken;
    req.documentName = "page";
    Image image;
    std::string contentType;
    long status = 0;
    std::string soap; // a fault's body
    std::unique_ptr<wsd::MtomReader> reader;
    wsd::MtomHandler handler;
    // The root part is the one the Content-Type's start names, and the image part the one its
    // xop:Include refers to.
    std::string imageId;
    // Checks the root part against the start parameter, which has the id in angle brackets while
    // part.contentId must come without them. It keeps the id that the XML refers to, so that the
    // next part can be recognised as the image.
    handler.onRoot = [&](const wsd::MtomPart& part, std::string_view xml) {
        EXPECT_NE(contentType.find("start=\"<" + part.contentId + ">\""), std::string::npos)
            << contentType;
        EXPECT_EQ(part.contentId.find_first_of("<>"), std::string::npos) << part.contentId;
        wsd::SoapMessage root;
        wsd::RetrieveImageResponse parsed;
        std::string error;
        EXPECT_TRUE(wsd::ParseSoap(xml, root, error) &&
                    wsd::ParseRetrieveImageResponse(root, parsed, error))
            << error;
        imageId = wsd::ContentIdFromHref(parsed.includeHref);
        return true;
    };
    // The id must also be non-empty: two missing ids would compare equal and pass the first check.
    handler.onPartBegin = [&](const wsd::MtomPart& part) {
        EXPECT_EQ(part.contentId, imageId);
        EXPECT_FALSE(imageId.empty());
        return true;
    };
    handler.onPartData = [&](const std::uint8_t* data, std::size_t size) {
        image.bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    handler.onPartEnd = [] { return true; };
    wsd::HttpClient client;
    wsd::HttpClientOptions options;
    // The header callback has to run before the data callback, because the boundary that the
    // reader needs is known only from the Content-Type. When no boundary can be taken from it,
    // reader stays null and that routes the body to soap.
    const wsd::HttpResult r = client.PostStreaming(
        sim.ScanUrl(), wsd::BuildRetrieveImage(To(sim.ScanUrl()), req), options,
        [&](long s, const std::string& type) {
            status = s;
            contentType = type;
            std::string boundary, error;
            if (wsd::BoundaryFromContentType(type, boundary, error))
                reader = std::make_unique<wsd::MtomReader>(boundary, handler);
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (reader)
                return reader->Feed(data, size);
            soap.append(data, size);
            // Returning false ends the transfer, so an answer that is not multipart is cut off
            // once it reaches 1 MiB (1048576 bytes).
            return soap.size() < (1 << 20);
        });
    if (reader) {
        // Both conditions are needed: the transport must have ended well and the reader must have
        // seen the closing delimiter. The bytes received so far are returned either way, so a test
        // can see that a cut image had begun.
        image.complete = r.ok && reader->Finish();
        return image;
    }
    wsd::SoapMessage msg;
    std::string error;
    EXPECT_TRUE(wsd::ParseSoap(soap, msg, error)) << status << " " << contentType << " " << soap;
    image.fault = wsd::ScanFaultOf(msg);
    return image;
}

// The page decoded by its format's reader, and the chart number it shows (the closest of 1..9).
int PageNumber(const Image& image, const std::string& format, int mode = 2) {
    test::TempDir dir;
    const std::string ext = ExtensionOf(*ParseImageFormat(format));
    const std::string path = dir / ("page." + ext);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder opens it.
    std::ofstream(path, std::ios::binary) << image.bytes;
    e2e::Image decoded;
    if (!e2e::DecodeWithReader(path, ext, &decoded))
        return -1;
    double distance = 0;
    const int best = ClosestChart(decoded, mode, &distance);
    // The closest chart exists for any picture, so the distance has to be small as well. JPEG is
    // lossy and may differ by up to 6 levels per sample on average; the other formats must match
    // almost exactly.
    EXPECT_LT(distance, format == "jfif" ? 6.0 : 0.5);
    return best;
}

// Asks the scanner for its state. An answer without a status gives an empty string and leaves
// reasons untouched, so the caller's comparison with a real state name fails.
std::string ScannerState(const SimProcess& sim, std::vector<std::string>* reasons = nullptr) {
    wsd::ScannerElementsRequest req;
    const wsd::SoapMessage msg =
        Call(sim.ScanUrl(), wsd::BuildGetScannerElements(To(sim.ScanUrl()), req));
    wsd::ScannerElements el;
    std::string error;
    EXPECT_TRUE(wsd::ParseGetScannerElementsResponse(msg, el, error)) << error;
    if (!el.status)
        return "";
    if (reasons)
        *reasons = el.status->stateReasons;
    return el.status->state;
}

// Asks for a job's state by its id alone, without the job token. The tests use it after a job has
// ended too, so finished, aborted and cancelled jobs must stay known to the simulator.
std::string JobState(const SimProcess& sim, int jobId) {
    const wsd::SoapMessage msg =
        Call(sim.ScanUrl(), wsd::BuildGetJobElements(To(sim.ScanUrl()), jobId));
    wsd::JobElements el;
    std::string error;
    EXPECT_TRUE(wsd::ParseGetJobElementsResponse(msg, el, error)) << error;
    return el.status ? el.status->jobState : "";
}

TEST(WsdSimulator, AnswersMetadataAndDescribesItsScanner) {
    SimProcess sim({"--name", "Front Desk", "--formats", "jfif,png"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // The request is posted to the device URL while its To header names a urn:uuid that the test
    // made up; the simulator is expected to answer all the same.
    const wsd::SoapMessage msg =
        Call(sim.DeviceUrl(), wsd::BuildGetMetadata(To("urn:uuid:device")));
    wsd::DeviceMetadata meta;
    std::string error;
    ASSERT_TRUE(wsd::ParseGetMetadataResponse(msg, meta, error)) << error;
    EXPECT_EQ(meta.friendlyName, "Front Desk");
    EXPECT_FALSE(meta.modelName.empty());
    // The port is chosen only at start, so this shows that the metadata carries the address
    // actually in use.
    EXPECT_EQ(meta.ScanServiceAddress(), sim.ScanUrl());
    const wsd::QName scanner{std::string(wsd::ns::kScan), "ScannerServiceType"};
    ASSERT_NE(meta.FindService(scanner), nullptr);

    wsd::ScannerElementsRequest req;
    req.defaultTicket = true;
    const wsd::SoapMessage el =
        Call(sim.ScanUrl(), wsd::BuildGetScannerElements(To(sim.ScanUrl()), req));
    wsd::ScannerElements elements;
    ASSERT_TRUE(wsd::ParseGetScannerElementsResponse(el, elements, error)) << error;
    // Each optional part is asserted before it is dereferenced; an EXPECT would let the test go on
    // into an empty value.
    ASSERT_TRUE(elements.configuration);
    const auto& c = *elements.configuration;
    // The vectors are compared whole, so the formats must be listed in the order given on the
    // command line.
    EXPECT_EQ(c.formats, (std::vector<std::string>{"jfif", "png"}));
    EXPECT_TRUE(c.platen.present);
    EXPECT_TRUE(c.adfFront.present);
    EXPECT_TRUE(c.adfDuplex);
    EXPECT_EQ(c.platen.resolutionWidths, (std::vector<int>{75, 100, 150, 200, 300, 600}));
    EXPECT_EQ(c.platen.colors.size(), 3u);
    ASSERT_TRUE(elements.status);
    EXPECT_EQ(elements.status->state, "Idle");
    ASSERT_TRUE(elements.description);
    EXPECT_EQ(elements.description->name, "Front Desk");
    // The log is polled because the reply can reach the client before the line is visible in the
    // file.
    EXPECT_TRUE(sim.WaitForLog("GetScannerElements -> 200"));
}

// Subscribe with two destinations, press one on the panel: the listener gets the event with
// that destination's context, and only a job with the event's ScanIdentifier and the
// destination's token is taken, once.
TEST(WsdSimulator, PressNotifiesTheSubscriberAndAcceptsOneJob) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Listener listener;
    const auto resp =
        Subscribe(sim, listener, {{"me@host: PDF", "ctx-pdf"}, {"me@host: JPEG", "ctx-jpeg"}});
    // ASSERT, as the code below indexes both destinations.
    ASSERT_EQ(resp.destinations.size(), 2u);
    EXPECT_EQ(resp.destinations[0].clientContext, "ctx-pdf");
    EXPECT_EQ(resp.destinations[1].clientContext, "ctx-jpeg");
    EXPECT_NE(resp.destinations[0].destinationToken, resp.destinations[1].destinationToken);
    EXPECT_EQ(resp.managerAddress, sim.ScanUrl());
    EXPECT_EQ(resp.expires, 3600s);

    // The panel lists one destination per line, numbered from 1 with tabs between the fields, and
    // closes with a count. These numbers are what "press 1" refers to further down.
    const std::string list = sim.Panel("list");
    EXPECT_NE(list.find("1\tme@host: PDF\t"), std::string::npos) << list;
    EXPECT_NE(list.find("2\tme@host: JPEG\t"), std::string::npos) << list;
    EXPECT_NE(list.find("ok 2 destinations"), std::string::npos) << list;

    // The panel answers a press with "ok " and the new scan identifier. It is kept so that it can
    // be compared with the identifier in the event once that has arrived.
    const std::string pressed = sim.Panel("press me@host: JPEG");
    ASSERT_EQ(pressed.rfind("ok ", 0), 0u) << pressed;
    wsd::SoapMessage note;
    ASSERT_TRUE(listener.WaitFor(0, note));
    EXPECT_EQ(note.header.action, wsd::ns::kActionScanAvailableEvent);
    EXPECT_EQ(note.header.identifier, "urn:uuid:11111111-2222-4333-8444-555555555555");
    wsd::ScanAvailableEvent event;
    std::string error;
    ASSERT_TRUE(wsd::ParseScanAvailableEvent(note, event, error)) << error;
    EXPECT_EQ(event.clientContext, "ctx-jpeg");
    EXPECT_EQ(pressed, "ok " + event.scanIdentifier + "\n");

    const std::string& jpegToken = resp.destinations[1].destinationToken;
    const auto ticket = Ticket(wsd::InputSource::Platen, "jfif");
    // Both refusals come before the valid job on purpose: the job below is still accepted with the
    // same identifier, so a failed attempt must not use up the press. The first pairs the right
    // identifier with the other destination's token, the second the right token with an unknown
    // identifier.
    EXPECT_EQ(
        CreateJob(sim, ticket, event.scanIdentifier, resp.destinations[0].destinationToken).fault,
        wsd::ScanFault::ClientErrorInvalidDestinationToken);
    EXPECT_EQ(CreateJob(sim, ticket, "urn:uuid:not-pressed", jpegToken).fault,
              wsd::ScanFault::ClientErrorInvalidScanIdentifier);
    const JobAnswer job = CreateJob(sim, ticket, event.scanIdentifier, jpegToken);
    ASSERT_EQ(job.fault, wsd::ScanFault::None);
    EXPECT_EQ(job.job.front.pixelsPerLine, 637); // 8.5 in at 75 dpi
    // 11693 * 75 / 1000 is 876.975 and the width works out at 637.5; both are cut down to whole
    // pixels, not rounded.
    EXPECT_EQ(job.job.front.numberOfLines, 876);
    EXPECT_EQ(CreateJob(sim, ticket, event.scanIdentifier, jpegToken).fault,
              wsd::ScanFault::ClientErrorInvalidScanIdentifier); // used already
    const Image page = Retrieve(sim, job.job);
    ASSERT_TRUE(page.complete);
    EXPECT_EQ(PageNumber(page, "jfif"), 1);
    // The ticket asked for one platen image, so the job is finished once that image has been
    // fetched.
    EXPECT_EQ(JobState(sim, job.job.jobId), "Completed");

    // Press by index; a destination that does not exist is refused.
    EXPECT_EQ(sim.Panel("press 1").rfind("ok ", 0), 0u);
    // Index 1 is the second message, since the first press's event stays in the list.
    ASSERT_TRUE(listener.WaitFor(1, note));
    ASSERT_TRUE(wsd::ParseScanAvailableEvent(note, event, error)) << error;
    EXPECT_EQ(event.clientContext, "ctx-pdf");
    // Two destinations are listed, so 3 is just past the end; the next line tries a name that no
    // destination has.
    EXPECT_EQ(sim.Panel("press 3").rfind("error:", 0), 0u);
    EXPECT_EQ(sim.Panel("press nobody").rfind("error:", 0), 0u);
    // The press dies with its subscription.
    wsd::SoapHeader manager = To(resp.managerAddress);
    // The manager address is the scan URL itself, so it does not say which subscription is meant;
    // the identifier in the header does.
    manager.identifier = resp.managerIdentifier;
    Call(resp.managerAddress, wsd::BuildUnsubscribe(manager));
    // No job has used this press yet and the token is the one that belongs to it, so the refusal
    // can come only from the subscription having ended.
    EXPECT_EQ(
        CreateJob(sim, ticket, event.scanIdentifier, resp.destinations[0].destinationToken).fault,
        wsd::ScanFault::ClientErrorInvalidScanIdentifier);
    EXPECT_TRUE(sim.WaitForLog("ScanAvailableEvent \"me@host: PDF\""));
}

// A short --max-expires: the grant is cut to it, Renew and GetStatus work while it lives, and
// once it has passed the subscription is gone (Renew refused, nothing on the panel).
TEST(WsdSimulator, SubscriptionsExpire) {
    SimProcess sim({"--max-expires", "2"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Listener listener;
    const auto resp = Subscribe(sim, listener, {{"me@host", "ctx"}}, 3600s);
    // The request was for 3600 s and the limit is 2 s, so the smaller value is granted; the
    // renewal below asks for 60 s and is cut in the same way.
    EXPECT_EQ(resp.expires, 2s);

    wsd::SoapHeader h = To(resp.managerAddress);
    h.identifier = resp.managerIdentifier;
    std::chrono::seconds granted{0};
    std::string error;
    EXPECT_TRUE(
        wsd::ParseRenewResponse(Call(resp.managerAddress, wsd::BuildRenew(h, 60s)), granted, error))
        << error;
    EXPECT_EQ(granted, 2s);
    EXPECT_TRUE(wsd::ParseGetStatusResponse(Call(resp.managerAddress, wsd::BuildGetStatus(h)),
                                            granted, error))
        << error;
    // GetStatus reports the time left, which has already begun to run down, so the check is an
    // upper bound where the renewal's was exact.
    EXPECT_LE(granted, 2s);

    // Waiting for the log line instead of sleeping ties the checks below to the moment the
    // simulator dropped the subscription.
    ASSERT_TRUE(sim.WaitForLog("subscription " + resp.managerIdentifier + " expired", kWaitMs));
    EXPECT_NE(sim.Panel("list").find("ok 0 destinations"), std::string::npos);
    EXPECT_EQ(sim.Panel("press 1").rfind("error:", 0), 0u);
    long status = 0;
    // The header still carries the expired identifier. The refusal is a SOAP fault sent with HTTP
    // 400, and both the subcode and the status are checked.
    const wsd::SoapMessage refused = Call(resp.managerAddress, wsd::BuildRenew(h, 60s), &status);
    ASSERT_TRUE(refused.fault);
    EXPECT_EQ(refused.fault->subcode.local, "UnableToRenew");
    EXPECT_EQ(status, 400);

    // Unsubscribe ends a live one at once.
    const auto second = Subscribe(sim, listener, {{"again", "ctx2"}});
    // Only the identifier is exchanged; the To header stays right because both subscriptions are
    // managed at the same address.
    h.identifier = second.managerIdentifier;
    Call(second.managerAddress, wsd::BuildUnsubscribe(h));
    EXPECT_NE(sim.Panel("list").find("ok 0 destinations"), std::string::npos);
    // The listener serves the end address as well as the event address, so a count of zero also
    // shows that neither expiry nor Unsubscribe sends a SubscriptionEnd.
    EXPECT_EQ(listener.Count(), 0u); // nothing was ever posted
}

// A restart ends every subscription with a SubscriptionEnd to its EndTo and forgets it.
TEST(WsdSimulator, RestartEndsSubscriptions) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Listener listener;
    const auto resp = Subscribe(sim, listener, {{"me@host", "ctx"}});
    EXPECT_EQ(sim.Panel("restart"), "ok\n");
    wsd::SoapMessage end;
    ASSERT_TRUE(listener.WaitFor(0, end));
    wsd::SubscriptionEnd parsed;
    std::string error;
    ASSERT_TRUE(wsd::ParseSubscriptionEnd(end, parsed, error)) << error;
    // The notice must name the subscription by the identifier handed out when it was made, since
    // that is the value a client can look up.
    EXPECT_EQ(parsed.managerIdentifier, resp.managerIdentifier);
    EXPECT_NE(parsed.status.find("SourceShuttingDown"), std::string::npos);
    // This is the endToIdentifier from Subscribe, not the one used for events, so the notice was
    // addressed to EndTo.
    EXPECT_EQ(end.header.identifier, "urn:uuid:66666666-2222-4333-8444-555555555555");
    EXPECT_NE(sim.Panel("list").find("ok 0 destinations"), std::string::npos);

    // SIGHUP is a restart too, and SIGTERM ends the simulator after a SubscriptionEnd.
    Subscribe(sim, listener, {{"me@host", "ctx"}});
    // The process has to survive this signal: the next Subscribe goes to the same address, and the
    // listener's message index simply moves on to 2.
    sim.Signal(SIGHUP);
    ASSERT_TRUE(listener.WaitFor(1, end));
    Subscribe(sim, listener, {{"me@host", "ctx"}});
    // Stop is called here instead of being left to the destructor because the exit status is
    // checked next. It also clears the pid, so the destructor finds nothing to stop and reports
    // nothing.
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(listener.WaitFor(2, end));
}

// The feeder: three sheets give pages 1, 2, 3 and then ClientErrorNoImagesAvailable; the next
// job finds it empty; duplex gives front and back of each sheet, numbered in order.
TEST(WsdSimulator, FeederRunsEmptyAndScansBothSides) {
    SimProcess sim({"--adf-sheets", "3"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // The pages are requested in grey, which is why PageNumber is called with mode 1 in the loop
    // below.
    JobAnswer job =
        CreateJob(sim, Ticket(wsd::InputSource::Adf, "png", wsd::ColorMode::Grayscale8));
    ASSERT_EQ(job.fault, wsd::ScanFault::None);
    for (int n = 1; n <= 3; ++n) {
        const Image page = Retrieve(sim, job.job);
        ASSERT_TRUE(page.complete) << n;
        EXPECT_EQ(PageNumber(page, "png", 1), n);
    }
    // Running out of sheets is the normal end of a feeder job: the fourth request gets the fault,
    // yet the job counts as Completed and not Aborted.
    EXPECT_EQ(Retrieve(sim, job.job).fault, wsd::ScanFault::ClientErrorNoImagesAvailable);
    EXPECT_EQ(JobState(sim, job.job.jobId), "Completed");
    EXPECT_NE(sim.Panel("status").find("sheets=0"), std::string::npos);

    // An empty feeder does not stop a job from being created; the client learns of it when it asks
    // for the first image.
    job = CreateJob(sim, Ticket(wsd::InputSource::Adf));
    ASSERT_EQ(job.fault, wsd::ScanFault::None);
    EXPECT_EQ(Retrieve(sim, job.job).fault, wsd::ScanFault::ClientErrorNoImagesAvailable);

    EXPECT_EQ(sim.Panel("load 2"), "ok\n");
    // Loading starts the page numbers at 1 again. Two sheets give four images: sheet 1 is pages 1
    // and 2, sheet 2 is pages 3 and 4.
    job = CreateJob(sim, Ticket(wsd::InputSource::AdfDuplex, "dib"));
    ASSERT_EQ(job.fault, wsd::ScanFault::None);
    ASSERT_TRUE(job.job.back);
    for (int n = 1; n <= 4; ++n) {
        const Image page = Retrieve(sim, job.job);
        ASSERT_TRUE(page.complete) << n;
        EXPECT_EQ(PageNumber(page, "dib"), n);
    }
    EXPECT_EQ(Retrieve(sim, job.job).fault, wsd::ScanFault::ClientErrorNoImagesAvailable);
}

// Pages from images, one per sheet ("%d"); an image that cannot be read fails its job with a
// fault and a log line that names it.
TEST(WsdSimulator, PagesFromImages) {
    // Only sheets 1 and 2 get a file while the feeder is told it holds three, so the third page
    // refers to an image that does not exist.
    test::TempDir dir;
    std::ofstream(dir / "sheet1.ppm", std::ios::binary) << e2e::SolidPpm(40, 30, {10, 200, 30});
    std::ofstream(dir / "sheet2.ppm", std::ios::binary) << e2e::SolidPpm(40, 30, {200, 10, 30});
    SimProcess sim({"--image", dir / "sheet%d.ppm", "--adf-sheets", "3"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const JobAnswer job = CreateJob(sim, Ticket(wsd::InputSource::Adf, "png"));
    ASSERT_EQ(job.fault, wsd::ScanFault::None);
    // The same colours as in the two files above, in sheet order, so a page taken from the wrong
    // sheet fails the comparison.
    const std::array<std::array<int, 3>, 2> colours = {{{10, 200, 30}, {200, 10, 30}}};
    for (const auto& colour : colours) {
        const Image page = Retrieve(sim, job.job);
        ASSERT_TRUE(page.complete);
        const std::string path = dir / "page.png";
        std::ofstream(path, std::ios::binary) << page.bytes;
        e2e::Image decoded;
        ASSERT_TRUE(e2e::DecodeWithReader(path, "png", &decoded));
        // The source is 40 pixels wide, but the page has the width the ticket asks for, so the
        // image is scaled to the scan area. A single colour must come through that and PNG
        // unchanged, hence the tolerance of 0 below.
        EXPECT_EQ(decoded.width, 637);
        EXPECT_TRUE(e2e::IsUniform(decoded, colour, 0));
    }
    EXPECT_EQ(Retrieve(sim, job.job).fault, wsd::ScanFault::ServerErrorInternalError);
    EXPECT_TRUE(sim.WaitForLog(dir / "sheet3.ppm"));
    // Unlike an empty feeder, an unreadable page ends the job as Aborted.
    EXPECT_EQ(JobState(sim, job.job.jobId), "Aborted");
}

// Each block starts a simulator of its own, so that a fault, a job or a sheet count from one case
// cannot reach the next. The destructor at the end of each block also checks that the simulator
// exits with 0 after its fault.
TEST(WsdSimulator, InjectedFaults) {
    {
        // The jam is set for the second page: the first image of the job must arrive whole and the
        // second request must fail.
        SimProcess sim({"--adf-sheets", "3", "--fault", "jam@2"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        const JobAnswer job = CreateJob(sim, Ticket(wsd::InputSource::Adf));
        ASSERT_EQ(job.fault, wsd::ScanFault::None);
        EXPECT_TRUE(Retrieve(sim, job.job).complete);
        EXPECT_EQ(Retrieve(sim, job.job).fault, wsd::ScanFault::ServerErrorInternalError);
        std::vector<std::string> reasons;
        EXPECT_EQ(ScannerState(sim, &reasons), "Stopped");
        EXPECT_EQ(reasons, std::vector<std::string>{"MediaJam"});
        EXPECT_EQ(JobState(sim, job.job.jobId), "Aborted");
        // The next job clears the jam; sheet 3 is next.
        const JobAnswer next = CreateJob(sim, Ticket(wsd::InputSource::Adf));
        ASSERT_EQ(next.fault, wsd::ScanFault::None);
        // The jammed sheet counts as used, so the page after 1 is 3 and not 2.
        EXPECT_EQ(PageNumber(Retrieve(sim, next.job), "png"), 3);
    }
    {
        SimProcess sim({"--fault", "cover-open"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        // An open cover refuses the job at creation, where a jam fails only on the image. It lasts
        // until the panel clears it, after which the same request is accepted.
        EXPECT_EQ(CreateJob(sim, Ticket(wsd::InputSource::Platen)).fault,
                  wsd::ScanFault::ServerErrorNotAcceptingJobs);
        std::vector<std::string> reasons;
        EXPECT_EQ(ScannerState(sim, &reasons), "Stopped");
        EXPECT_EQ(reasons, std::vector<std::string>{"CoverOpen"});
        EXPECT_EQ(sim.Panel("clear"), "ok\n");
        EXPECT_EQ(CreateJob(sim, Ticket(wsd::InputSource::Platen)).fault, wsd::ScanFault::None);
    }
    {
        SimProcess sim({"--fault", "busy@1"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        // Reading the state does not use up the fault: one job is still refused after this, and
        // the one after that is taken.
        EXPECT_EQ(ScannerState(sim), "Processing");
        EXPECT_EQ(CreateJob(sim, Ticket(wsd::InputSource::Platen)).fault,
                  wsd::ScanFault::ServerErrorNotAcceptingJobs);
        EXPECT_EQ(CreateJob(sim, Ticket(wsd::InputSource::Platen)).fault, wsd::ScanFault::None);
    }
    {
        SimProcess sim({"--adf-sheets", "2", "--drop-connection", "2"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        const JobAnswer job =
            CreateJob(sim, Ticket(wsd::InputSource::Adf, "tiff-single-uncompressed"));
        ASSERT_EQ(job.fault, wsd::ScanFault::None);
        EXPECT_TRUE(Retrieve(sim, job.job).complete);
        // The cut falls inside the image: the answer has started as multipart, so there is no
        // fault to read, only a body with some bytes and no closing delimiter.
        const Image cut = Retrieve(sim, job.job);
        EXPECT_FALSE(cut.complete);
        EXPECT_GT(cut.bytes.size(), 0u);
        EXPECT_TRUE(sim.WaitForLog("connection dropped"));
        EXPECT_EQ(JobState(sim, job.job.jobId), "Aborted");
    }
    {
        // A job cancelled before its image; a format it does not offer.
        SimProcess sim({"--formats", "jfif"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        // A refused ticket must leave no job behind; the list of active jobs below is expected to
        // hold just the one created next.
        EXPECT_EQ(CreateJob(sim, Ticket(wsd::InputSource::Platen, "png")).fault,
                  wsd::ScanFault::ClientErrorFormatNotSupported);
        const JobAnswer job = CreateJob(sim, Ticket(wsd::InputSource::Platen, "jfif"));
        ASSERT_EQ(job.fault, wsd::ScanFault::None);
        // Creating a job is enough to make the scanner busy, even before an image has been asked
        // for.
        EXPECT_EQ(ScannerState(sim), "Processing");
        const wsd::SoapMessage active =
            Call(sim.ScanUrl(), wsd::BuildGetActiveJobs(To(sim.ScanUrl())));
        std::vector<wsd::JobSummary> jobs;
        std::string error;
        ASSERT_TRUE(wsd::ParseGetActiveJobsResponse(active, jobs, error)) << error;
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].status.jobId, job.job.jobId);
        Call(sim.ScanUrl(), wsd::BuildCancelJob(To(sim.ScanUrl()), job.job.jobId));
        // The cancelled job can still be looked up for its state, while asking for its image is
        // answered as if the id were unknown.
        EXPECT_EQ(JobState(sim, job.job.jobId), "Canceled");
        EXPECT_EQ(Retrieve(sim, job.job).fault, wsd::ScanFault::ClientErrorJobIdNotFound);
        EXPECT_EQ(ScannerState(sim), "Idle");
    }
}

// A client that goes away in the middle of a slow image (50 ms after each batch of rows): the
// device notices, the job ends Aborted, and the next job is taken.
TEST(WsdSimulator, ClientLeavingMidImageAbortsTheJob) {
    // The delay between rows keeps the image unfinished when the client leaves; without it, a
    // small page could already be written out in full and there would be nothing to abort.
    SimProcess sim({"--row-delay-ms", "50", "--delay-ms", "10"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const JobAnswer job = CreateJob(sim, Ticket(wsd::InputSource::Platen, "png"));
    ASSERT_EQ(job.fault, wsd::ScanFault::None);
    wsd::RetrieveImageRequest req;
    req.jobId = job.job.jobId;
    req.jobToken = job.job.jobToken;
    std::size_t received = 0;
    wsd::HttpClient client;
    const wsd::HttpResult r = client.PostStreaming(
        sim.ScanUrl(), wsd::BuildRetrieveImage(To(sim.ScanUrl()), req), {},
        [](long, const std::string&) { return true; },
        [&](const char*, std::size_t size) {
            received += size;
            // Returning false makes the client give up the transfer, so r.ok is expected to be
            // false although data had arrived.
            return false; // gone after the first bytes
        });
    EXPECT_FALSE(r.ok);
    EXPECT_GT(received, 0u);
    // The simulator learns of the departure only some time after the client has returned, so the
    // state is read once the log reports the abort.
    ASSERT_TRUE(sim.WaitForLog("not sent whole, job aborted"));
    EXPECT_EQ(JobState(sim, job.job.jobId), "Aborted");
    EXPECT_EQ(CreateJob(sim, Ticket(wsd::InputSource::Platen, "png")).fault, wsd::ScanFault::None);
}

// Garbage, an oversized body, other methods and paths get an HTTP error; the device still
// answers afterwards.
TEST(WsdSimulator, BadRequestsGetHttpErrors) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    test::TempDir dir;
    const std::string big = dir / "big";
    // 3 MiB (3145728 bytes) of '<', which the simulator is expected to refuse for its size with
    // 413, where smaller garbage gets 400.
    std::ofstream(big) << std::string(3 * 1024 * 1024, '<');
    struct Case {
        std::string curlArgs;
        std::string url;
        std::string status;
    };
    // The arguments pass through a shell, hence the single quotes around the bodies, and curl
    // reads the body from a file after '@'. The case with no arguments is a plain GET, which the
    // scan address answers with 405. The second case is XML with a document type and an entity,
    // and it must be refused as well.
    const std::vector<Case> cases = {
        {"-X POST --data-binary 'not xml at all'", sim.ScanUrl(), "400"},
        {"-X POST --data-binary '<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a "
         "\"b\">]><x>&a;</x>'",
         sim.ScanUrl(), "400"},
        {"-X POST --data-binary '<a xmlns=\"urn:x\"/>'", sim.DeviceUrl(), "400"},
        {"-X POST --data-binary @" + big, sim.ScanUrl(), "413"},
        {"", sim.ScanUrl(), "405"},
        {"-X POST --data-binary x", sim.BaseUrl() + "/elsewhere", "404"},
    };
    for (const auto& c : cases) {
        std::string out;
        // curl discards the body and prints only the status code, so the output can be compared
        // with the three digits directly. A request without any HTTP answer prints 000 and fails
        // the comparison.
        test::RunCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 30 " + c.curlArgs +
                             " " + c.url,
                         &out);
        EXPECT_EQ(out, c.status) << c.curlArgs;
    }
    wsd::ScannerElementsRequest req;
    const wsd::SoapMessage msg =
        Call(sim.ScanUrl(), wsd::BuildGetScannerElements(To(sim.ScanUrl()), req));
    // A proper answer after all the refusals shows that none of them left the simulator stuck or
    // ended it.
    EXPECT_FALSE(msg.fault);
    EXPECT_TRUE(sim.Running());
}

// Discovery, in a network namespace made for this test alone (only lo, multicast routed on it):
// a Probe for scan devices is answered with the device's address, and a restart sends Bye and
// a Hello with a new instance. The test runs itself again inside the namespace.
TEST(WsdSimulator, DiscoveryInANamespace) {
    // The environment variable tells the two runs apart. Without it this is the outer run, which
    // starts the same binary in a new network namespace and judges its output; with it the real
    // test below is run.
    if (std::getenv("OSTRADA_WSDSIM_IN_NETNS") == nullptr) {
        char self[4096];
        // readlink does not terminate the string, so one byte is kept free for the zero written
        // below.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string out;
        // The path after the quoted script becomes $0 of the inner shell, which exec then runs
        // with a filter for this one test. A new namespace has its loopback interface down and no
        // multicast route, so both are set up first.
        const int rc = test::RunCommand(
            "OSTRADA_WSDSIM_IN_NETNS=1 unshare --net sh -c 'ip link set lo up && ip link set lo "
            "multicast on && ip route add 224.0.0.0/4 dev lo && exec \"$0\" "
            "--gtest_filter=WsdSimulator.DiscoveryInANamespace' " +
                std::string(self) + " 2>&1",
            &out);
        EXPECT_EQ(rc, 0) << out;
        // The exit code alone is not enough: a filter that matches no test also ends with 0, but
        // then the summary does not say that 1 test passed.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    // Inside the namespace: a listener on the group hears Hello and Bye.
    std::string error;
    // The group socket is opened before the simulator starts, otherwise the first Hello could be
    // sent with nobody listening.
    const int group = wsd::OpenDiscoverySocket("lo", AF_INET, wsd::kDiscoveryPort, error);
    ASSERT_GE(group, 0) << error;
    // A fixed uuid makes the endpoint address known in advance, so each message can be checked
    // against it.
    SimProcess sim({"--discovery", "lo", "--uuid", "5c3a1f6e-0000-4000-8000-0000000000aa"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const std::string address = "urn:uuid:5c3a1f6e-0000-4000-8000-0000000000aa";

    // Waits for a message of one kind and drops whatever else arrives. That matters on the group
    // socket, which can also hear the Probe and Resolve that the test sends. The poll runs in
    // steps of 500 ms so that the deadline is checked even when nothing comes in. Skipped messages
    // may overwrite out, so it is meaningful only after true.
    auto receive = [](int fd, wsd::DiscoveryKind kind, wsd::DiscoveryMessage& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        std::string buffer(wsd::kMaxDiscoveryBytes, '\0');
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0)
                continue;
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            std::string parseError;
            if (n > 0 &&
                wsd::ParseDiscovery(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                    out, parseError) &&
                out.kind == kind)
                return true;
        }
        return false;
    };
    wsd::DiscoveryMessage msg;
    ASSERT_TRUE(receive(group, wsd::DiscoveryKind::Hello, msg));
    ASSERT_EQ(msg.endpoints.size(), 1u);
    EXPECT_EQ(msg.endpoints[0].address, address);
    ASSERT_TRUE(msg.header.appSequence);
    const std::uint64_t firstInstance = msg.header.appSequence->instanceId;

    // A second socket on a port chosen by the system. The answers to Probe and Resolve go to the
    // sender, so they are read from this socket and not from the group's.
    const int client = wsd::OpenDiscoverySocket("lo", AF_INET, 0, error);
    ASSERT_GE(client, 0) << error;
    ASSERT_TRUE(
        wsd::SendToDiscoveryGroup(client, AF_INET, wsd::BuildProbe(wsd::ScanDeviceTypes()), error))
        << error;
    ASSERT_TRUE(receive(client, wsd::DiscoveryKind::ProbeMatches, msg));
    ASSERT_EQ(msg.endpoints.size(), 1u);
    EXPECT_EQ(msg.endpoints[0].address, address);
    EXPECT_EQ(msg.endpoints[0].xaddrs, std::vector<std::string>{sim.DeviceUrl()});

    ASSERT_TRUE(wsd::SendToDiscoveryGroup(client, AF_INET, wsd::BuildResolve(address), error));
    ASSERT_TRUE(receive(client, wsd::DiscoveryKind::ResolveMatches, msg));
    // at(0) throws on an empty list, which fails the test cleanly instead of reading past the end.
    EXPECT_EQ(msg.endpoints.at(0).xaddrs, std::vector<std::string>{sim.DeviceUrl()});

    EXPECT_EQ(sim.Panel("restart"), "ok\n");
    // The order of these two reads matters: waiting for Hello first would drop the Bye that
    // precedes it.
    ASSERT_TRUE(receive(group, wsd::DiscoveryKind::Bye, msg));
    ASSERT_TRUE(receive(group, wsd::DiscoveryKind::Hello, msg));
    ASSERT_TRUE(msg.header.appSequence);
    // A larger instance id lets clients see that the device has restarted and that its message
    // numbers begin afresh.
    EXPECT_GT(msg.header.appSequence->instanceId, firstInstance);
    sim.Stop();
    // The Bye is sent while the simulator shuts down; it waits in the socket's buffer and can
    // still be read after the process has ended.
    EXPECT_TRUE(receive(group, wsd::DiscoveryKind::Bye, msg));
    close(client);
    close(group);
}

} // namespace
} // namespace ostrada::wsdsim
