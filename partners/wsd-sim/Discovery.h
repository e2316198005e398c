// WS-Discovery for the simulated device, only when asked for (--discovery IFACE): Hello when it
// starts, answers to Probe and Resolve (sent back to the asker alone), Bye when it stops, and
// Bye then Hello with a new instance at a device restart.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "wsd/Discovery.h"

namespace ostrada::wsdsim {

class Discovery {
public:
    Discovery() = default;
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Joins the discovery groups on `interfaceName` (IPv4, and IPv6 where it can), sends Hello
    // and answers on a thread of its own. False when no group could be joined.
    bool Start(const std::string& interfaceName, const wsd::DiscoveredEndpoint& self,
               std::string& error);
    // Bye, then Hello as a new instance.
    void Restart();
    // Bye; the thread ends.
    void Stop();

private:
    void Run();
    void Announce(bool hello);
    wsd::AppSequence NextSequence();

    std::mutex mutex_; // the sequence and the sends
    wsd::DiscoveredEndpoint self_;
    std::uint64_t instanceId_ = 0;
    std::uint64_t messageNumber_ = 0;
    int fd4_ = -1;
    int fd6_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace ostrada::wsdsim
