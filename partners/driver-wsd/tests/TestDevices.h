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

// A scan service on loopback whose device has a flatbed and no feeder. It answers
// GetScannerElements and refuses every other request with a fault, counting them.
class FlatbedOnlyDevice {
public:
    FlatbedOnlyDevice();
    bool Started() const { return m_port != 0; }
    std::string Name() const; // "wsd:http://127.0.0.1:<port>/wsd/scan"
    int OtherRequests() const { return m_other.load(); }

private:
    ostrada::wsd::HttpServer m_server;
    std::uint16_t m_port = 0;
    std::atomic<int> m_other{0};
};

} // namespace wsdtest

#endif
