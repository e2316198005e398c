// The simulated WS-Scan device: its two HTTP endpoints (the device, which answers the metadata
// Get, and the scan service, which takes the eventing and WS-Scan requests), its subscriptions,
// its panel presses, its feeder and its jobs.
//
// Threads: Handle runs on the HTTP server's thread, PanelCommand on the panel's, Tick, Restart
// and Shutdown on the main thread. One mutex guards the state; nothing is sent to a peer while it
// is held (notifications and SubscriptionEnd go out after the state is updated).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"
#include "wsd/Discovery.h"
#include "wsd/Http.h"

namespace ostrada::wsdsim {

// The URL paths of the two endpoints.
inline constexpr std::string_view kDevicePath = "/wsd/device";
inline constexpr std::string_view kScanPath = "/wsd/scan";

// One line on stderr, "ostrada-wsd-sim: " and the text.
void LogLine(std::string_view text);

class Device {
public:
    // `baseUrl`: "http://HOST:PORT", where the HTTP server listens.
    Device(const Options& options, std::string baseUrl);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The HTTP handler for both endpoints.
    wsd::HttpResponse Handle(const wsd::HttpRequest& request);
    // One panel command line; the answer's first word is "ok" or "error:".
    std::string PanelCommand(std::string_view line);

    // Drops subscriptions past their expiry and presses past their time.
    void Tick();
    // A device restart: every subscription ends (SubscriptionEnd to those that asked for it),
    // presses and jobs are forgotten, and the restart hook runs (discovery's Bye and Hello).
    void Restart();
    // The device goes away: every subscription ends.
    void Shutdown();
    void SetRestartHook(std::function<void()> hook);

    // What discovery announces: the endpoint reference, types and the device URL.
    wsd::DiscoveredEndpoint Self() const;
    std::string DeviceUrl() const;
    std::string ScanUrl() const;

    // The state, for the request handlers inside Device.cpp.
    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace ostrada::wsdsim
