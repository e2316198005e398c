/*
 * Announces the simulated device to WS-Discovery peers and answers their Probe and Resolve
 * messages over IPv4 and IPv6 multicast sockets. Start opens the sockets, sends Hello and launches
 * the thread that runs the receive loop; Stop sends Bye, wakes that thread through a pipe and
 * joins it. Announcements and replies draw on one sequence counter, which the mutex guards because
 * they may come from different threads.
 */
#include "Discovery.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Device.h"

namespace ostrada::wsdsim {

Discovery::~Discovery() {
    Stop();
}

bool Discovery::Start(const std::string& interfaceName, const wsd::DiscoveredEndpoint& self,
                      std::string& error) {
    self_ = self;
    // Seconds since the epoch make a later run's instance id larger than an earlier one's, as long
    // as the clock moves forward.
    instanceId_ = static_cast<std::uint64_t>(std::time(nullptr));
    std::string error4, error6;
    fd4_ = wsd::OpenDiscoverySocket(interfaceName, AF_INET, wsd::kDiscoveryPort, error4);
    fd6_ = wsd::OpenDiscoverySocket(interfaceName, AF_INET6, wsd::kDiscoveryPort, error6);
    // One address family is enough; Start fails here only when neither socket opens.
    if (fd4_ < 0 && fd6_ < 0) {
        error = "discovery on " + interfaceName + ": " + error4 + "; " + error6;
        return false;
    }
    if (fd4_ < 0)
        LogLine("discovery: no IPv4 group: " + error4);
    if (fd6_ < 0)
        LogLine("discovery: no IPv6 group: " + error6);
    if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
        error = "discovery: pipe failed";
        return false;
    }
    Announce(true);
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Callers hold mutex_, since the increment must not interleave with another thread's.
wsd::AppSequence Discovery::NextSequence() {
    wsd::AppSequence seq;
    seq.instanceId = instanceId_;
    seq.messageNumber = ++messageNumber_;
    return seq;
}

void Discovery::Announce(bool hello) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken once, so the IPv4 and IPv6 copies carry the same message number.
    const wsd::AppSequence seq = NextSequence();
    const std::string datagram = hello ? wsd::BuildHello(self_, seq) : wsd::BuildBye(self_, seq);
    for (const auto& [fd, family] : {std::pair{fd4_, AF_INET}, std::pair{fd6_, AF_INET6}}) {
        if (fd < 0)
            continue;
        std::string error;
        if (!wsd::SendToDiscoveryGroup(fd, family, datagram, error))
            LogLine(std::string("discovery: ") + (hello ? "Hello" : "Bye") + ": " + error);
        else
            LogLine(std::string("discovery: ") + (hello ? "Hello" : "Bye") + " sent (" +
                    (family == AF_INET ? "IPv4" : "IPv6") + ")");
    }
}

void Discovery::Restart() {
    if (!thread_.joinable())
        return;
    Announce(false);
    {
        // The Bye above still belongs to the old instance. With instance id 1000, the Hello below
        // goes out under 1001, numbered 1 unless Run answers a request in between. The lock is
        // released first because Announce takes it again.
        std::lock_guard<std::mutex> lock(mutex_);
        ++instanceId_;
        messageNumber_ = 0;
    }
    Announce(true);
}

void Discovery::Stop() {
    if (thread_.joinable()) {
        // Bye has to go out while the sockets are still open.
        Announce(false);
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = write(wakePipe_[1], &byte, 1);
        thread_.join();
    }
    // Closed only after the join, so Run never polls a closed descriptor. Resetting to -1 lets the
    // destructor call Stop again harmlessly.
    for (int* fd : {&fd4_, &fd6_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void Discovery::Run() {
    std::string buffer(wsd::kMaxDiscoveryBytes, '\0');
    for (;;) {
        // poll skips negative descriptors and leaves their revents at 0, so a missing address
        // family needs no special case.
        pollfd p[3] = {{wakePipe_[0], POLLIN, 0}, {fd4_, POLLIN, 0}, {fd6_, POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents)
            return;
        for (int i = 1; i < 3; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            // MSG_DONTWAIT keeps a datagram that vanished after poll from blocking the loop and
            // delaying shutdown.
            const ssize_t n = recvfrom(p[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0)
                continue;
            wsd::DiscoveryMessage msg;
            std::string error;
            if (!wsd::ParseDiscovery(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                     msg, error)) {
                LogLine("discovery: dropped a datagram: " + error);
                continue;
            }
            // Stays empty for other message kinds and for requests that don't match this device;
            // those get no answer and use up no message number.
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (msg.kind == wsd::DiscoveryKind::Probe &&
                    wsd::TypesMatch(msg.probeTypes, self_.types))
                    reply = wsd::BuildProbeMatches(msg.header, {self_}, NextSequence());
                else if (msg.kind == wsd::DiscoveryKind::Resolve &&
                         msg.resolveAddress == self_.address)
                    reply = wsd::BuildResolveMatches(msg.header, self_, NextSequence());
            }
            if (reply.empty())
                continue;
            const bool sent = sendto(p[i].fd, reply.data(), reply.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), fromLen) >= 0;
            LogLine(std::string("discovery: ") + std::string(wsd::ToString(msg.kind)) +
                    (sent ? " answered" : " not answered: send failed"));
        }
    }
}

} // namespace ostrada::wsdsim
