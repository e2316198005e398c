// The network receiver: finds scan devices (Discovery.h, and the devices named by address),
// reads their metadata, subscribes to their ScanAvailableEvent with this user's destinations,
// keeps the subscriptions alive, and takes the devices' notifications on the event endpoint
// (Events.h). A press on a device's panel comes out of TakePresses(); the monitor starts the
// agent for it, under the same rules as a button of a local scanner. See docs/network.md.
//
// Threads: the discovery and subscription work runs on a thread of its own (its HTTP calls
// may wait for a slow device); the event endpoint's handler runs on the HTTP server's thread.
// Start, Stop, WakeFd and TakePresses belong to the monitor's thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Events.h"
#include "NetConfig.h"

namespace ostrada::monitor {

class Receiver {
public:
    // `devices`: devices named by address on the command line (--device), beside those of
    // the configuration. `configPath`: buttons.ini, read again for each subscription.
    Receiver(NetworkSettings settings, std::vector<std::string> devices, std::string configPath);
    ~Receiver(); // Stop()

    bool Start();
    // Unsubscribes from every device (each call bounded), stops the endpoint and the thread.
    void Stop();

    // Readable when presses wait (an eventfd; TakePresses clears it).
    int WakeFd() const { return m_wakeFd; }
    std::vector<NetPress> TakePresses();

    // For `Tidewatch --list`: discovery for `waitMs`, the metadata of every device found and
    // named; one line per scan device ("wsd:<scan service URL>\t<friendly name>\t<model>").
    static std::vector<std::string> List(const NetworkSettings& settings,
                                         const std::vector<std::string>& devices, int waitMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_wakeFd = -1;
};

} // namespace ostrada::monitor
