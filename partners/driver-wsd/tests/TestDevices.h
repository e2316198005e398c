// What the tests need of devices beyond the simulator's options: a press on its panel as the
// push monitor would see it, and a device with a flatbed only.
#ifndef OSTRADA_WSD_TESTS_TESTDEVICES_H
#define OSTRADA_WSD_TESTS_TESTDEVICES_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "SimHarness.h"
#include "wsd/Http.h"

namespace wsdtest {

// A subscription with one destination, then the press on the simulator's panel: the identifiers
// it yields are what the agent's environment carries (OSTRADA_WSD_SCAN_IDENTIFIER,
// OSTRADA_WSD_DESTINATION_TOKEN).
::testing::AssertionResult Press(const ostrada::wsdsim::SimProcess& sim,
                                 std::string* scanIdentifier, std::string* token);

// A scan service on loopback for what the simulator does not play: a device with a flatbed and
// no feeder, whose image answers may be broken. It answers GetScannerElements, CreateScanJob,
// RetrieveImage (as `image` says) and CancelJob, and counts the other requests.
class FakeDevice {
public:
    enum class Image {
        None,         // CreateScanJob is refused (a fault)
        NotMultipart, // RetrieveImage answers HTTP 200 with an HTML page
        NotAnImage,   // the image part holds a BMP
        HugePng,      // the image part is a PNG of 70000 x 70000 pixels (its header only)
        Trickle,      // a JPEG whose header comes at once and the rest a byte every 100 ms
    };
    explicit FakeDevice(Image image = Image::None);
    bool Started() const { return m_port != 0; }
    std::string Name() const; // "wsd:http://127.0.0.1:<port>/wsd/scan"
    int OtherRequests() const { return m_other.load(); }

private:
    ostrada::wsd::HttpResponse Answer(const ostrada::wsd::HttpRequest& request);

    Image m_image;
    ostrada::wsd::HttpServer m_server;
    std::uint16_t m_port = 0;
    std::atomic<int> m_other{0};
};

} // namespace wsdtest

#endif
