/*
 * Drives the simulator through a full push subscription and plays a small scan device in process.
 * Press starts an event endpoint, subscribes with its address, presses the panel and succeeds only
 * if the identifier the event delivered equals the one the panel returned. FakeDevice runs its own
 * loopback server, whose handler picks an answer by the request's SOAP action; the image kind
 * given at construction decides whether jobs are accepted and what a retrieved image looks like.
 * Its port is set once the server has started, so a test checks that before using the device's
 * name.
 */
#include "TestDevices.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Images.h"
#include "wsd/Eventing.h"
#include "wsd/Http.h"
#include "wsd/Mtom.h"
#include "wsd/Scan.h"

namespace wsdtest {

using namespace ostrada;

// Subscribes one destination at the simulator and presses it on the panel: the two
// identifiers a press hands to the agent.
::testing::AssertionResult Press(const wsdsim::SimProcess& sim, std::string* scanIdentifier,
                                 std::string* token) {
    // The event endpoint the press notifies (the device insists on delivering it).
    std::mutex mutex;
    std::string eventIdentifier;
    // Declared after the mutex and the string its handler captures by reference, so that on an
    // early return the server is destroyed before them.
    wsd::HttpServer events;
    std::string error;
    // Port 0 lets the system choose a free port, so test runs side by side do not collide.
    const bool listening = events.Start(
        "127.0.0.1", 0,
        [&](const wsd::HttpRequest& request) {
            wsd::SoapMessage msg;
            wsd::ScanAvailableEvent event;
            std::string why;
            // A message that is not a scan event is still answered with 202 but leaves
            // eventIdentifier as it was; the comparison at the end then exposes the missing event.
            if (wsd::ParseSoap(request.body, msg, why) &&
                wsd::ParseScanAvailableEvent(msg, event, why)) {
                std::lock_guard lock(mutex);
                eventIdentifier = event.scanIdentifier;
            }
            wsd::HttpResponse response;
            response.status = 202;
            return response;
        },
        {}, error);
    if (!listening)
        return ::testing::AssertionFailure() << "event endpoint: " << error;

    wsd::SoapHeader header;
    header.to = sim.ScanUrl();
    header.replyTo = std::string(wsd::ns::kAnonymous);
    wsd::SubscribeRequest request;
    // The address needs the port the system chose, which is why the endpoint is started before the
    // subscription is built.
    request.notifyTo = "http://127.0.0.1:" + std::to_string(events.Port()) + "/events";
    request.notifyIdentifier = wsd::NewMessageId();
    request.expires = std::chrono::seconds(600);
    request.destinations = {{"tester@host: PDF", wsd::RandomToken()}};
    wsd::HttpClient http;
    const wsd::HttpResult r = http.Post(sim.ScanUrl(), wsd::BuildSubscribe(header, request), {});
    wsd::SoapMessage msg;
    wsd::SubscribeResponse response;
    if (!r.ok || !wsd::ParseSoap(r.body, msg, error) ||
        !wsd::ParseSubscribeResponse(msg, response, error) || response.destinations.empty())
        return ::testing::AssertionFailure() << "Subscribe: " << r.error << error << r.body;
    *token = response.destinations[0].destinationToken;
    const std::string answer = sim.Panel("press 1");
    // rfind with position 0 matches only at the start. The identifier is what follows up to the
    // line end: in "ok urn:x\r\n" the line end is at 8, so 8 - 3 = 5 characters are taken from
    // position 3.
    if (answer.rfind("ok ", 0) != 0)
        return ::testing::AssertionFailure() << "press: " << answer;
    *scanIdentifier = answer.substr(3, answer.find_first_of("\r\n") - 3);
    // Stopped before the lock is taken, so a handler still waiting for the mutex can finish.
    events.Stop();
    // The identifier the event carried is the one the panel names.
    std::lock_guard lock(mutex);
    if (eventIdentifier != *scanIdentifier)
        return ::testing::AssertionFailure()
               << "the event carried " << eventIdentifier << ", the panel says " << answer;
    return ::testing::AssertionSuccess();
}

// The handler captures this, so the object must stay where it is while the server runs. If the
// start fails, the port stays 0 and Started() is false.
FakeDevice::FakeDevice(Image image) : m_image(image) {
    std::string error;
    if (m_server.Start(
            "127.0.0.1", 0, [this](const wsd::HttpRequest& request) { return Answer(request); }, {},
            error))
        m_port = m_server.Port();
}

wsd::HttpResponse FakeDevice::Answer(const wsd::HttpRequest& request) {
    wsd::SoapMessage msg;
    std::string why;
    wsd::HttpResponse response;
    response.contentType = "application/soap+xml; charset=utf-8";
    const bool soap = wsd::ParseSoap(request.body, msg, why);
    const std::string action = soap ? msg.header.action : "";
    if (action == wsd::kActionGetScannerElements) {
        wsd::ScannerElements elements;
        elements.description = wsd::ScannerDescription{"Flatbed Only", "", ""};
        wsd::ScannerConfiguration c;
        c.formats = {"jfif", "png"};
        // Only the platen is filled in; the feeder is left unset, which is what the feeder-refusal
        // tests depend on.
        c.platen.present = true;
        c.platen.colors = {wsd::ColorMode::Grayscale8, wsd::ColorMode::RGB24};
        c.platen.resolutionWidths = c.platen.resolutionHeights = {75, 150, 300};
        c.platen.maximumSize = {8500, 11700};
        elements.configuration = c;
        elements.status = wsd::ScannerStatus{"Idle", {"None"}, {}};
        response.body = wsd::BuildGetScannerElementsResponse(msg.header, elements);
        return response;
    }
    // With Image::None the job requests skip their branches and reach the fault at the end, where
    // they are counted; a count of 0 therefore proves that no job was asked for.
    if (m_image != Image::None && action == wsd::kActionCreateScanJob) {
        wsd::CreateScanJobResponse job;
        // The identifiers are fixed, and the later branches do not check them.
        job.jobId = 1;
        job.jobToken = "token";
        response.body = wsd::BuildCreateScanJobResponse(msg.header, job);
        return response;
    }
    if (m_image != Image::None && action == wsd::kActionCancelJob) {
        response.body = wsd::BuildCancelJobResponse(msg.header);
        return response;
    }
    if (m_image != Image::None && action == wsd::kActionRetrieveImage) {
        if (m_image == Image::NotMultipart) {
            response.contentType = "text/html";
            response.body = "<html><body>It works!</body></html>";
            return response;
        }
        const std::vector<std::uint8_t> bytes =
            m_image == Image::HugePng ? PngHeader(70000, 70000)
            : m_image == Image::Trickle
                ? EncodeJpeg(Picture(2000, 2000, 3), 2000, 2000, 3)
                : std::vector<std::uint8_t>{'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0};
        // One writer makes the content type and the parts, since a multipart reader finds the
        // parts by the boundary the content type names.
        wsd::MtomWriter writer;
        if (m_image == Image::Trickle) {
            // The header and the first few bytes of the rows at once, the rest a byte at a time.
            auto head = std::make_shared<std::string>(
                writer.RootPart("root@device",
                                wsd::BuildRetrieveImageResponse(msg.header, "image@device")) +
                writer.BinaryPartHeader("image@device") +
                std::string(bytes.begin(), bytes.begin() + 1000));
            auto rest = std::make_shared<std::string>(bytes.begin() + 1000, bytes.end());
            auto at = std::make_shared<std::size_t>(0);
            response.contentType = writer.ContentType("root@device");
            // Runs after Answer has returned, so the shared pointers keep the buffers alive, and
            // copies of the callable share one position. Each call returns the number of bytes
            // written, 0 at the end.
            response.stream = [head, rest, at](char* buf, std::size_t max) -> long {
                if (!head->empty()) {
                    const std::size_t n = std::min(max, head->size());
                    std::memcpy(buf, head->data(), n);
                    head->erase(0, n);
                    return static_cast<long>(n);
                }
                if (*at >= rest->size() || max == 0)
                    return 0;
                // At ten bytes a second, a 3000 ms limit sees only about 30 bytes: the connection
                // is never quiet for long, yet no row gets completed.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                buf[0] = (*rest)[(*at)++];
                return 1;
            };
            return response;
        }
        response.contentType = writer.ContentType("root@device");
        // The envelope is complete, closing boundary included, so a failure here comes from the
        // image bytes and not from the multipart framing.
        response.body =
            writer.RootPart("root@device",
                            wsd::BuildRetrieveImageResponse(msg.header, "image@device")) +
            writer.BinaryPartHeader("image@device") + std::string(bytes.begin(), bytes.end()) +
            writer.Closing();
        return response;
    }
    ++m_other;
    response.status = 400;
    response.body = wsd::BuildScanFault(wsd::ReplyHeader(msg.header, wsd::kActionFault),
                                        wsd::ScanFault::ClientErrorInvalidArgs,
                                        "this device takes no such request");
    return response;
}

std::string FakeDevice::Name() const {
    return "wsd:http://127.0.0.1:" + std::to_string(m_port) + "/wsd/scan";
}

} // namespace wsdtest
