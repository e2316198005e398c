/*
 * Keeps event subscriptions to network scanners alive and turns the events they send into presses
 * for the owner of the Receiver. One thread, in Impl::Run, owns the device list and takes each
 * device through reading its metadata, subscribing and renewing. The HTTP servers call
 * Impl::Handle, which judges requests against the targets that Publish copied out under the mutex.
 * Eventfds carry the wake-ups: a stop or an ended subscription to the receiver thread, a press to
 * the owner. Start has to come before TakePresses, and Stop joins the thread before it stops the
 * servers. List is a separate single pass that subscribes to nothing.
 */
#include "Receiver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Buttons.h"
#include "Discovery.h"
#include "Log.h"
#include "wsd/Eventing.h"
#include "wsd/Http.h"
#include "wsd/Metadata.h"
#include "wsd/Soap.h"

namespace ostrada::monitor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How long one request to a device may take, and the Unsubscribe at the end.
constexpr long kCallTimeoutMs = 10000;
constexpr long kUnsubscribeTimeoutMs = 2000;
// A failed step is tried again after 1, 2, 4 ... seconds, at most this long.
constexpr int kBackoffCapSeconds = 60;
// Discovery probes again this often (Hello announces new devices in between).
constexpr seconds kProbeEvery{600};
// Refusals logged per minute at most (a flood of requests does not flood the log).
constexpr int kRefusalLinesPerMinute = 20;
// How long the endpoint holds a request for a subscription whose answer is being read.
constexpr std::chrono::milliseconds kPendingWait{2000};

// An IPv6 literal contains colons; the brackets keep them apart from the colon before the port.
std::string ForUrl(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The numeric addresses of a host name or literal.
std::vector<std::string> AddressesOf(const std::string& host) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from returning each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A failed lookup gives an empty list; ReadMetadata then finds no local address and reports
    // that.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        const std::string address = NumericAddress(a->ai_addr);
        // Duplicates are dropped but the resolver's order stays, because ReadMetadata picks the
        // local address by the first entry.
        if (std::find(out.begin(), out.end(), address) == out.end())
            out.push_back(address);
    }
    ::freeaddrinfo(list);
    return out;
}

// The local address the system would use to reach `peer` (connecting a UDP socket sends
// nothing).
std::string LocalAddressFor(const std::string& peer, int port) {
    addrinfo hints{};
    // Only literals are accepted, so this call does no name lookup; the peer has already been
    // through AddressesOf.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(peer.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return {};
    std::string local;
    const int fd = ::socket(list->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting makes the kernel choose a route and with it a source address, which getsockname
    // then reads. If a step fails, the result stays empty.
    if (fd >= 0 && ::connect(fd, list->ai_addr, list->ai_addrlen) == 0) {
        sockaddr_storage self{};
        socklen_t length = sizeof self;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0)
            local = NumericAddress(reinterpret_cast<const sockaddr*>(&self));
    }
    if (fd >= 0)
        ::close(fd);
    ::freeaddrinfo(list);
    return local;
}

// One SOAP exchange; false with a one-line reason (transport, HTTP, a fault, or not SOAP).
bool Call(wsd::HttpClient& client, const std::string& url, const std::string& body,
          wsd::SoapMessage& reply, std::string& error, long timeoutMs = kCallTimeoutMs) {
    wsd::HttpClientOptions options;
    options.timeoutMs = timeoutMs;
    // Connecting gets at most 5 s of the whole: 5000 of the usual 10000 ms, but all 2000 ms of an
    // Unsubscribe.
    options.connectTimeoutMs = std::min(timeoutMs, 5000L);
    options.maxResponseBytes = 1024 * 1024;
    const wsd::HttpResult result = client.Post(url, body, options);
    if (!result.ok) {
        error = result.error;
        return false;
    }
    // Parsed before the status is looked at, since SOAP faults travel with an HTTP error status
    // and their reason says more than the number.
    if (!wsd::ParseSoap(result.body, reply, error)) {
        // With a 2xx status the parser's message is the useful one; otherwise the body is probably
        // an error page and the status is reported.
        error = result.status / 100 == 2 ? "not SOAP: " + error
                                         : "HTTP " + std::to_string(result.status);
        return false;
    }
    if (reply.fault) {
        error = "fault " + reply.fault->subcode.local +
                (reply.fault->subcode.local.empty() ? "" : " ") + reply.fault->reason;
        return false;
    }
    // A well-formed message without a fault still fails when the status is not 2xx.
    if (result.status / 100 != 2) {
        error = "HTTP " + std::to_string(result.status);
        return false;
    }
    return true;
}

// One scanner and how far it has come. `state` names the next step, `due` the time Step may take
// it; in Subscribed that step is the renewal. The subscription's fields are filled only by a
// successful Subscribe, and they count only while the state is Subscribed. Outside List, these
// objects belong to the receiver thread; other threads see the copies made by Publish.
struct Device {
    std::string endpointAddress;     // urn:uuid:... (from discovery or the metadata)
    std::vector<std::string> xaddrs; // where its metadata is read
    bool named = false;              // named by address: kept through Bye
    std::string scanService;
    std::string friendlyName;
    std::string model;
    // Handed to JudgeRequest with the subscription, to be compared with the address a request
    // comes from.
    std::vector<std::string> peers;
    // Our side of the route to the device: the event endpoint listens on it, and the device is
    // told to send its events there.
    std::string localAddress;
    enum class State { Metadata, Subscribe, Subscribed } state = State::Metadata;
    // The default is the clock's epoch, which lies in the past, so a device named by address is
    // tried in the first round.
    Clock::time_point due{};
    // Failed tries in a row; the exponent of the waiting time in Failed.
    int failures = 0;
    std::string lastProblem;
    // The subscription.
    std::string managerAddress;
    // Sent back in the header of Renew and Unsubscribe so that the device can tell which
    // subscription is meant.
    std::string managerIdentifier;
    std::string path;
    std::string identifier;
    std::vector<SubscribedDestination> destinations;

    std::string Name() const { return kWsdPrefix + scanService; }
    // Before the metadata has been read there is no scan service to show, so the first metadata
    // address stands in, else the endpoint address.
    std::string Shown() const {
        if (scanService.empty())
            return xaddrs.empty() ? endpointAddress : xaddrs.front();
        return (friendlyName.empty() ? std::string() : "\"" + friendlyName + "\" ") + Name();
    }
};

// The metadata of a device: its scan service, name, model and addresses. False with a reason.
bool ReadMetadata(wsd::HttpClient& client, Device& d, std::string& error) {
    if (d.xaddrs.empty()) {
        error = "no address to read its metadata from";
        return false;
    }
    // The addresses are tried in order and the first that passes all the checks wins.
    for (const std::string& xaddr : d.xaddrs) {
        std::string host;
        int port = 0;
        if (!SplitHttpUrl(xaddr, &host, &port))
            continue;
        wsd::SoapHeader header;
        // A device named by address has no known endpoint address at first, so the message is
        // addressed to the URL itself.
        header.to = d.endpointAddress.empty() ? xaddr : d.endpointAddress;
        wsd::SoapMessage reply;
        wsd::DeviceMetadata metadata;
        if (!Call(client, xaddr, wsd::BuildGetMetadata(header), reply, error) ||
            !wsd::ParseGetMetadataResponse(reply, metadata, error))
            continue;
        const std::string scan = metadata.ScanServiceAddress();
        std::string scanHost;
        int scanPort = 0;
        // Subscribe posts to this address, and its host and port are needed for the route, so
        // anything but an http URL is turned down here.
        if (scan.empty() || !SplitHttpUrl(scan, &scanHost, &scanPort)) {
            error = "its metadata names no http scan service";
            continue;
        }
        d.scanService = scan;
        // The device's own words go into log lines and --list: one line each.
        d.friendlyName = OneLine(metadata.friendlyName, 64);
        d.model = OneLine(metadata.manufacturer + (metadata.manufacturer.empty() ? "" : " ") +
                              metadata.modelName,
                          128);
        // Learned for a device named by address, so that Find recognises its later Hello or Bye
        // and no second entry is made.
        if (d.endpointAddress.empty())
            d.endpointAddress = metadata.hostAddress;
        // The scan service's addresses come first because the front one decides the local address.
        // Those of the metadata host are added, as the two hosts may differ.
        d.peers = AddressesOf(scanHost);
        for (const std::string& a : AddressesOf(host))
            if (std::find(d.peers.begin(), d.peers.end(), a) == d.peers.end())
                d.peers.push_back(a);
        d.localAddress =
            d.peers.empty() ? std::string() : LocalAddressFor(d.peers.front(), scanPort);
        // Also reached when neither host name could be resolved, since there is then no peer to
        // find a route to.
        if (d.localAddress.empty()) {
            error = "no local address reaches " + scanHost;
            continue;
        }
        return true;
    }
    return false;
}

} // namespace

// State shared by two sides. The members under `mutex` are used by the receiver thread, the HTTP
// servers' threads and the Receiver's public methods; `devices`, `servers`, `discovery` and
// `client` are used without a lock, by the receiver thread while it runs and by Stop after the
// join.
struct Receiver::Impl {
    NetworkSettings settings;
    std::vector<std::string> named;
    std::string configPath;
    // A copy of the Receiver's m_wakeFd, which the Receiver closes; the other two eventfds are
    // held here only.
    int wakeFd = -1;
    int stopFd = -1;
    std::thread thread;

    mutable std::mutex mutex; // guards targets, known, pending, presses, ended, refusal count
    std::vector<EventTarget> targets;
    std::vector<Receiver::Known> known;
    // Paths of subscriptions under way: the device may show the destinations, and a pick may
    // come, before its answer is read here. The endpoint waits for those (briefly) rather than
    // refusing the first pick.
    std::vector<std::string> pending;
    std::condition_variable settled; // a pending subscription was taken or given up
    std::vector<NetPress> presses;
    std::vector<std::string> ended; // paths of subscriptions the devices ended
    int endedFd = -1;               // readable when `ended` has news for the receiver thread
    int refusalsThisMinute = 0;
    Clock::time_point minuteStart{};

    // The receiver thread's own.
    std::vector<Device> devices;
    std::map<std::string, std::unique_ptr<wsd::HttpServer>> servers; // by local address
    Discovery discovery;
    wsd::HttpClient client;
    int netlinkFd = -1;

    // ---- the event endpoint (the HTTP server's thread) ----

    wsd::HttpResponse Handle(const wsd::HttpRequest& request) {
        Verdict verdict;
        bool logIt = true;
        {
            std::unique_lock lock(mutex);
            // Waiting gives up the mutex, so the receiver thread can publish meanwhile. A path
            // that is not pending passes at once; after 2 s the request is judged with the targets
            // as they are.
            settled.wait_for(lock, kPendingWait, [&] {
                return std::find(pending.begin(), pending.end(), request.path) == pending.end();
            });
            verdict = JudgeRequest(targets, request.peerAddress, request.method, request.path,
                                   request.body);
            // Queued under the same lock as the judgement; the wake-up is written further down, so
            // a reader that wakes finds the press in place.
            if (verdict.press)
                presses.push_back(*verdict.press);
            if (verdict.subscriptionEnded)
                ended.push_back(request.path);
            if (verdict.status >= 400) {
                const auto now = Clock::now();
                // The minute starts anew with the first refusal that comes more than 60 s after
                // the last start, not at fixed times.
                if (now - minuteStart > seconds(60)) {
                    minuteStart = now;
                    refusalsThisMinute = 0;
                }
                // Refusals 1 to 20 are logged, the 21st gives way to the notice below, and from
                // the 22nd on nothing is logged until a new minute starts.
                logIt = ++refusalsThisMinute <= kRefusalLinesPerMinute;
                if (refusalsThisMinute == kRefusalLinesPerMinute + 1)
                    verdict.log = "event endpoint: more refusals; the next are not logged for a "
                                  "minute";
                logIt = logIt || refusalsThisMinute == kRefusalLinesPerMinute + 1;
            }
        }
        // Logged after the lock is released, so a slow log does not hold up the receiver thread.
        if (logIt && !verdict.log.empty())
            Log(verdict.status >= 400 ? LOG_WARNING : LOG_INFO, "%s", verdict.log.c_str());
        const std::uint64_t one = 1;
        if (verdict.press) {
            [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
        if (verdict.subscriptionEnded) {
            [[maybe_unused]] const ssize_t n = ::write(endedFd, &one, sizeof one);
        }
        // The device gets a status and nothing else; the reason stays in our log.
        wsd::HttpResponse response;
        response.status = verdict.status;
        return response;
    }

    // Keeps one server per local address, started when a device first needs it and kept until
    // Stop. Devices reached through the same address share it and are told apart by the path.
    bool EnsureServer(const std::string& local, std::string& error) {
        if (servers.count(local))
            return true;
        auto server = std::make_unique<wsd::HttpServer>();
        wsd::HttpServerLimits limits;
        limits.maxHeaderBytes = 8 * 1024;
        // Bodies up to the library's own limit reach the handler, which refuses (with a line)
        // those beyond a notification's size; larger ones the library refuses, with a line too.
        limits.maxBodyBytes = 1024 * 1024;
        limits.onRefused = [](const std::string& peer, const std::string& why) {
            Log(LOG_WARNING, "event endpoint: refused a request from %s: %s", peer.c_str(),
                why.c_str());
        };
        limits.maxConnections = 16;
        // Four connections per peer leave room among the sixteen for other devices when one holds
        // its connections open.
        limits.maxConnectionsPerPeer = 4;
        limits.connectionTimeoutSeconds = 10;
        if (!server->Start(
                local, static_cast<std::uint16_t>(settings.port),
                [this](const wsd::HttpRequest& r) { return Handle(r); }, limits, error)) {
            // The right-hand side is built in full before the assignment, so the server's own
            // message can be read and replaced in one statement.
            error = "the event endpoint cannot listen on " + ForUrl(local) + ":" +
                    std::to_string(settings.port) + ": " + error;
            return false;
        }
        Log(LOG_INFO, "event endpoint: listening on %s:%d", ForUrl(local).c_str(), settings.port);
        // Stored only once it listens: a failed start leaves no entry, and the next try begins
        // afresh.
        servers[local] = std::move(server);
        return true;
    }

    // The endpoint's view of the subscriptions, after any change.
    void Publish() {
        // Both lists are built without the lock, which is then held only for the moves. Call this
        // after a change of a device's state or subscription, or Handle goes on judging by the old
        // picture.
        std::vector<EventTarget> now;
        std::vector<Receiver::Known> seen;
        for (const Device& d : devices) {
            // Known once its scan service has been learned, whether or not a subscription is in
            // force.
            if (!d.scanService.empty())
                seen.push_back({d.Name(), d.friendlyName, d.model});
            // Leaving out the others withdraws the path of a subscription that was given up.
            if (d.state != Device::State::Subscribed)
                continue;
            now.push_back({d.Name(), d.path, d.identifier, d.peers, d.destinations});
        }
        std::lock_guard lock(mutex);
        targets = std::move(now);
        known = std::move(seen);
    }

    // ---- the devices (the receiver thread) ----

    void Failed(Device& d, const std::string& what, const std::string& error) {
        ++d.failures;
        // Failures 1, 2, 3 give 1, 2, 4 s. The exponent stops at 6, which keeps the shift in
        // range; its 64 s are cut to 60 on the next line.
        const int wait = 1 << std::min(d.failures - 1, 6);
        d.due = Clock::now() + seconds(std::min(wait, kBackoffCapSeconds));
        const std::string problem = what + ": " + OneLine(error);
        // Said once, not at every try.
        if (problem != d.lastProblem)
            Log(LOG_WARNING, "%s: %s; trying again (at most every %d s)", d.Shown().c_str(),
                problem.c_str(), kBackoffCapSeconds);
        // Remembered until a subscription succeeds, so a different problem is logged again while a
        // repeated one is not.
        d.lastProblem = problem;
    }

    void Step(Device& d) {
        std::string error;
        switch (d.state) {
        case Device::State::Metadata:
            // The answer arrives later as news in Hear; this try still fails for want of an
            // address and is repeated after the backoff.
            if (d.xaddrs.empty() && !d.endpointAddress.empty() && discovery.IsOpen())
                discovery.Resolve(d.endpointAddress); // no answer yet: ask again
            if (!ReadMetadata(client, d, error))
                return Failed(d, "cannot read its metadata", error);
            Log(LOG_INFO, "network scanner %s%s%s", d.Shown().c_str(), d.model.empty() ? "" : ", ",
                d.model.c_str());
            d.state = Device::State::Subscribe;
            d.due = Clock::now();
            // Goes on to subscribe in the same call. The state has already changed, so this
            // recurses one level only.
            return Step(d);
        case Device::State::Subscribe:
            return SubscribeOrRetry(d);
        case Device::State::Subscribed:
            // Renew sets the next due time when it succeeds; when it fails, SubscribeOrRetry sets
            // one whichever way it ends.
            if (!Renew(d, error)) {
                Log(LOG_WARNING, "%s: the renewal failed (%s); subscribing again",
                    d.Shown().c_str(), OneLine(error).c_str());
                d.state = Device::State::Subscribe;
                // Withdraws the old path before a new subscription is asked for.
                Publish();
                SubscribeOrRetry(d);
            }
            return;
        }
    }

    void SubscribeOrRetry(Device& d) {
        std::string error;
        if (!Subscribe(d, error))
            return Failed(d, "cannot subscribe", error);
        // Only reached with a subscription in place: reading the metadata does not reset the
        // count, so a device that answers there but refuses to subscribe is still asked less and
        // less often.
        d.failures = 0;
        d.lastProblem.clear();
    }

    // Marks a subscription's path as under way for its lifetime.
    class Pending {
    public:
        // Has to exist before the request goes out, because a pick may come in before the device's
        // answer has been read.
        Pending(Impl& impl, std::string path) : m_impl(impl), m_path(std::move(path)) {
            std::lock_guard lock(m_impl.mutex);
            m_impl.pending.push_back(m_path);
        }
        // Runs on each way out of Subscribe, so requests waiting in Handle are also let through
        // when the attempt failed; they are then judged without a target for this path.
        ~Pending() {
            {
                // The inner scope releases the mutex before the notification, so a woken request
                // need not wait for it again.
                std::lock_guard lock(m_impl.mutex);
                m_impl.pending.erase(
                    std::find(m_impl.pending.begin(), m_impl.pending.end(), m_path));
            }
            m_impl.settled.notify_all();
        }
        // A copy would remove the path a second time, when it is no longer in the list.
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;

    private:
        Impl& m_impl;
        std::string m_path;
    };

    // Makes one attempt from start to end: endpoint, destinations, request, answer. The device's
    // subscription fields are written only after the answer has been parsed, so a failed attempt
    // leaves no half-filled subscription.
    bool Subscribe(Device& d, std::string& error) {
        // The endpoint has to listen before the device learns its URL.
        if (!EnsureServer(d.localAddress, error))
            return false;
        std::vector<std::string> problems;
        // Read anew for each subscription, so edited destinations reach a device when it is next
        // subscribed; a renewal keeps the old ones.
        const Ini ini = Ini::Load(configPath);
        const std::vector<Destination> wanted = DestinationsFor(ini, settings, d.Name(), &problems);
        for (const auto& p : problems)
            Log(LOG_WARNING, "%s: %s", configPath.c_str(), p.c_str());
        // A new path for each attempt keeps late messages of an earlier subscription from matching
        // this one. The second token identifies the subscription in the messages themselves.
        const std::string pathToken = wsd::RandomToken();
        const std::string identifierToken = wsd::RandomToken();
        if (pathToken.empty() || identifierToken.empty()) {
            error = "the kernel gave no random numbers";
            return false;
        }
        wsd::SubscribeRequest request;
        const std::string path = "/ostrada/" + pathToken;
        Pending guard(*this, path);
        request.notifyTo =
            "http://" + ForUrl(d.localAddress) + ":" + std::to_string(settings.port) + path;
        request.notifyIdentifier = "urn:ostrada:subscription:" + identifierToken;
        // The notice that a subscription has ended comes to the same path as the events; Handle
        // then queues that path for SubscriptionsEnded.
        request.endTo = request.notifyTo;
        request.endToIdentifier = request.notifyIdentifier;
        request.expires = seconds(settings.expirySeconds);
        std::vector<SubscribedDestination> destinations;
        for (const Destination& w : wanted) {
            // Ties a destination in the answer to the digits it stands for; display names need not
            // be unique.
            const std::string context = wsd::RandomToken();
            if (context.empty()) {
                error = "the kernel gave no random numbers";
                return false;
            }
            request.destinations.push_back({w.displayName, context});
            // The empty braces leave the destination token open until the device's answer supplies
            // it.
            destinations.push_back({w.displayName, w.digits, context, {}, w.ocr});
        }
        wsd::SoapHeader header;
        header.to = d.scanService;
        header.replyTo = std::string(wsd::ns::kAnonymous);
        wsd::SoapMessage reply;
        wsd::SubscribeResponse response;
        if (!Call(client, d.scanService, wsd::BuildSubscribe(header, request), reply, error) ||
            !wsd::ParseSubscribeResponse(reply, response, error))
            return false;
        // Matched by context, not by position, so the device may answer in another order. A
        // destination that is missing from the answer keeps an empty token.
        for (auto& dest : destinations)
            for (const auto& given : response.destinations)
                if (given.clientContext == dest.clientContext)
                    dest.destinationToken = given.destinationToken;
        // An answer without a usable duration is taken as granting what was asked.
        const auto granted =
            response.expires.count() > 0 ? response.expires : seconds(settings.expirySeconds);
        // Without a manager address of its own, the subscription is renewed and ended at the scan
        // service.
        d.managerAddress =
            response.managerAddress.empty() ? d.scanService : response.managerAddress;
        d.managerIdentifier = response.managerIdentifier;
        d.path = path;
        d.identifier = request.notifyIdentifier;
        d.destinations = std::move(destinations);
        d.state = Device::State::Subscribed;
        // Renewed at half its life, which leaves time for another try: 3600 s granted means 1800 s
        // from now. A grant of 1 s halves to 0 and is raised to 1, so the loop does not spin.
        d.due = Clock::now() + std::max(seconds(1), granted / 2);
        Publish(); // before the guard lets a waiting pick through
        std::string names;
        for (const auto& dest : d.destinations)
            names += (names.empty() ? "\"" : ", \"") + dest.displayName + "\" " + dest.digits;
        Log(LOG_NOTICE, "subscribed to %s for %lld s: %s", d.Shown().c_str(),
            static_cast<long long>(granted.count()), names.c_str());
        return true;
    }

    // Extends the subscription at its manager. Path, identifier and destinations stay the same, so
    // the endpoint's targets remain right and Publish is not needed.
    bool Renew(Device& d, std::string& error) {
        wsd::SoapHeader header;
        header.to = d.managerAddress;
        header.identifier = d.managerIdentifier;
        header.replyTo = std::string(wsd::ns::kAnonymous);
        wsd::SoapMessage reply;
        seconds granted{0};
        if (!Call(client, d.managerAddress,
                  wsd::BuildRenew(header, seconds(settings.expirySeconds)), reply, error) ||
            !wsd::ParseRenewResponse(reply, granted, error))
            return false;
        // As in Subscribe, no usable duration counts as the one asked for.
        if (granted.count() <= 0)
            granted = seconds(settings.expirySeconds);
        d.due = Clock::now() + std::max(seconds(1), granted / 2);
        Log(LOG_INFO, "renewed the subscription to %s for %lld s", d.Shown().c_str(),
            static_cast<long long>(granted.count()));
        return true;
    }

    // Used on the way out of Run. The shorter timeout keeps a device that is switched off from
    // holding up the end for the usual 10 s.
    void Unsubscribe(Device& d) {
        if (d.state != Device::State::Subscribed)
            return;
        wsd::SoapHeader header;
        header.to = d.managerAddress;
        header.identifier = d.managerIdentifier;
        header.replyTo = std::string(wsd::ns::kAnonymous);
        wsd::SoapMessage reply;
        std::string error;
        if (Call(client, d.managerAddress, wsd::BuildUnsubscribe(header), reply, error,
                 kUnsubscribeTimeoutMs))
            Log(LOG_INFO, "unsubscribed from %s", d.Shown().c_str());
        else
            Log(LOG_WARNING, "cannot unsubscribe from %s: %s", d.Shown().c_str(),
                OneLine(error).c_str());
        // Set whether or not the device answered, so the Publish that follows drops the target in
        // both cases.
        d.state = Device::State::Subscribe;
    }

    // Matches by endpoint address, and for a device named by address also by a shared metadata
    // URL, since its endpoint address may not be known yet. The pointer leads into `devices` and
    // holds only until that vector is changed.
    Device* Find(const wsd::DiscoveredEndpoint& e) {
        for (Device& d : devices) {
            if (!d.endpointAddress.empty() && d.endpointAddress == e.address)
                return &d;
            if (d.named)
                for (const auto& x : e.xaddrs)
                    if (std::find(d.xaddrs.begin(), d.xaddrs.end(), x) != d.xaddrs.end())
                        return &d;
        }
        return nullptr;
    }

    void Hear(const DiscoveryNews& news) {
        Device* d = Find(news.endpoint);
        std::vector<std::string> xaddrs;
        for (const auto& x : news.endpoint.xaddrs) {
            std::string host;
            int port = 0;
            // Malformed or non-http addresses are dropped and at most four are kept, so one
            // announcement cannot cause a long row of attempts.
            if (SplitHttpUrl(x, &host, &port) && xaddrs.size() < 4)
                xaddrs.push_back(x);
        }
        switch (news.kind) {
        case DiscoveryNews::Kind::Bye:
            if (!d)
                return;
            Log(LOG_INFO, "%s said Bye", d->Shown().c_str());
            // A device named by address stays in the list and is tried again in 60 s; a discovered
            // one is forgotten until it is heard of again.
            if (d->named) {
                d->state = Device::State::Metadata;
                d->due = Clock::now() + seconds(kBackoffCapSeconds);
            } else {
                // The pointer's offset gives the index; `d` must not be used after this.
                devices.erase(devices.begin() + (d - devices.data()));
            }
            Publish();
            return;
        case DiscoveryNews::Kind::Hello:
            if (d) {
                // A device that announces itself again has restarted and forgotten us.
                Log(LOG_INFO, "%s said Hello: subscribing again", d->Shown().c_str());
                // The configured address of a named device is kept, whatever the announcement
                // says.
                if (!xaddrs.empty() && !d->named)
                    d->xaddrs = xaddrs;
                // Starts over from the metadata, because the scan service's address may have
                // changed with the restart.
                d->state = Device::State::Metadata;
                d->due = Clock::now();
                d->failures = 0;
                Publish();
                return;
            }
            // A Hello from a device not yet in the list is handled like a find.
            [[fallthrough]];
        case DiscoveryNews::Kind::Found:
            if (d) {
                // This is where the answer to a Resolve arrives. Addresses already held stay, and
                // the next step comes at its planned time.
                if (d->xaddrs.empty() && !xaddrs.empty())
                    d->xaddrs = xaddrs;
                return;
            }
            // Bounds what discovery can add; the devices named by address count towards the 64.
            if (devices.size() >= 64)
                return;
            Device fresh;
            fresh.endpointAddress = news.endpoint.address;
            fresh.xaddrs = xaddrs;
            fresh.due = Clock::now();
            if (xaddrs.empty()) {
                discovery.Resolve(news.endpoint.address);
                // Gives the answer to the Resolve two seconds to arrive before the first metadata
                // try.
                fresh.due = Clock::now() + seconds(2);
            }
            Log(LOG_INFO, "discovery: scan device %s at %s", fresh.endpointAddress.c_str(),
                xaddrs.empty() ? "(resolving)" : xaddrs.front().c_str());
            devices.push_back(std::move(fresh));
            return;
        }
    }

    // Opens a socket that reports changes of links and of IPv4 and IPv6 addresses. Without it the
    // receiver still works, but waiting devices are tried by their backoff alone.
    void OpenNetlink() {
        netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (netlinkFd < 0)
            return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(netlinkFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(netlinkFd);
            // Run leaves a negative descriptor out of its poll set.
            netlinkFd = -1;
        }
    }

    // A device ended subscriptions (it restarts, or shuts down): subscribe again now; a device
    // that is not back yet is tried again with the usual backoff.
    void SubscriptionsEnded() {
        // Reading resets the counter and comes before the list is taken. Handle adds the path
        // first and writes afterwards, so a path that arrives in between is either taken now or
        // wakes the thread again.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(endedFd, &count, sizeof count);
        std::vector<std::string> paths;
        {
            std::lock_guard lock(mutex);
            paths.swap(ended);
        }
        bool changed = false;
        for (Device& d : devices) {
            // Compared with the current path, so a late notice about a replaced subscription does
            // not touch the new one.
            if (d.state == Device::State::Subscribed &&
                std::find(paths.begin(), paths.end(), d.path) != paths.end()) {
                // The metadata is kept; only the subscription has to be made again.
                d.state = Device::State::Subscribe;
                d.due = Clock::now();
                d.failures = 0;
                changed = true;
            }
        }
        if (changed)
            Publish();
    }

    // An address or a link came or went: the network may be back.
    void NetworkChanged() {
        Log(LOG_INFO, "the network changed: discovery again, devices tried again now");
        if (settings.discovery) {
            discovery.Open();
            discovery.Probe();
        }
        // Devices with a subscription keep their renewal time; the others need not sit out a
        // backoff that was earned while the network was away.
        for (Device& d : devices) {
            if (d.state != Device::State::Subscribed) {
                d.due = Clock::now();
                d.failures = 0;
            }
        }
    }

    // The receiver thread's loop: take the steps that are due, work out the next due time, then
    // sleep in poll until that time or until a descriptor has news. After a stop it ends the
    // subscriptions while the HTTP servers still run, since Stop takes those down only after the
    // join.
    void Run() {
        for (const std::string& url : named) {
            Device d;
            d.xaddrs = {url};
            d.named = true;
            devices.push_back(std::move(d));
        }
        auto nextProbe = Clock::now() + kProbeEvery;
        if (settings.discovery && discovery.Open())
            discovery.Probe();
        OpenNetlink();
        bool stop = false;
        Clock::time_point lastNetworkChange{};
        bool networkPending = false;
        while (!stop) {
            const auto now = Clock::now();
            for (std::size_t i = 0; i < devices.size(); ++i) {
                // The clock is read anew for each device, because a step may spend seconds waiting
                // for an answer.
                if (devices[i].due <= Clock::now())
                    Step(devices[i]);
                // Asked after each device, so a stop waits for the step in progress and not for
                // the whole list.
                if (Stopping())
                    break;
            }
            if (settings.discovery && discovery.IsOpen() && now >= nextProbe) {
                discovery.Probe();
                nextProbe = now + kProbeEvery;
            }
            // Several netlink messages come together; act once they have settled.
            if (networkPending && Clock::now() - lastNetworkChange > seconds(2)) {
                networkPending = false;
                NetworkChanged();
            }
            auto next = nextProbe;
            for (const Device& d : devices)
                next = std::min(next, d.due);
            // The extra 10 ms carry the wake-up past the 2 s, as the test above asks for strictly
            // more.
            if (networkPending)
                next = std::min(next, lastNetworkChange + seconds(2) + milliseconds(10));
            const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
            // The order matters below: stop is 0, ended is 1, and netlink is 2 only if its socket
            // is open; discovery's sockets follow.
            std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {endedFd, POLLIN, 0}};
            if (netlinkFd >= 0)
                fds.push_back({netlinkFd, POLLIN, 0});
            for (int fd : discovery.Descriptors())
                fds.push_back({fd, POLLIN, 0});
            // An overdue time gives a negative wait, which becomes 0; a distant one is cut to a
            // minute.
            const int ready = ::poll(fds.data(), fds.size(),
                                     static_cast<int>(std::clamp<long long>(wait, 0, 60000)));
            // A timeout or an interrupted wait goes back to the top, where due work is looked for
            // again.
            if (ready <= 0)
                continue;
            if (fds[0].revents) {
                stop = true;
                break;
            }
            if (fds[1].revents)
                SubscriptionsEnded();
            if (netlinkFd >= 0 && fds[2].revents) {
                // The messages are only drained, as their content does not matter. Each batch
                // moves the time forward, so the reaction comes after 2 s of quiet.
                char buffer[8192];
                while (::recv(netlinkFd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
                networkPending = true;
                lastNetworkChange = Clock::now();
            }
            for (const DiscoveryNews& news : discovery.Read())
                Hear(news);
        }
        for (Device& d : devices)
            Unsubscribe(d);
        // No device is subscribed now, so this empties the targets before the servers stop.
        Publish();
        discovery.Close();
        if (netlinkFd >= 0)
            ::close(netlinkFd);
        netlinkFd = -1;
    }

    // Looks without waiting and does not read the eventfd, so it stays readable and the poll in
    // Run sees the stop as well.
    bool Stopping() const {
        pollfd p{stopFd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
};

Receiver::Receiver(NetworkSettings settings, std::vector<std::string> devices,
                   std::string configPath)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->settings = std::move(settings);
    // The devices from the settings join those the caller passed; sorting brings equal ones
    // together, so that one URL gives one device.
    for (const auto& d : m_impl->settings.devices)
        devices.push_back(d);
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    m_impl->named = std::move(devices);
    m_impl->configPath = std::move(configPath);
}

// Stop comes first, because the receiver thread and the request handlers still use these
// descriptors.
Receiver::~Receiver() {
    Stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_impl->stopFd >= 0)
        ::close(m_impl->stopFd);
    if (m_impl->endedFd >= 0)
        ::close(m_impl->endedFd);
}

bool Receiver::Start() {
    // Non-blocking, so that TakePresses can read it when nothing has happened.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_impl->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0 || m_impl->stopFd < 0) {
        Log(LOG_ERR, "network receiver: %s", std::strerror(errno));
        return false;
    }
    m_impl->wakeFd = m_wakeFd;
    m_impl->endedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_impl->endedFd < 0)
        return false;
    Log(LOG_INFO,
        "network receiver: discovery %s, %zu device(s) named by address, events on port %d",
        m_impl->settings.discovery ? "on" : "off", m_impl->named.size(), m_impl->settings.port);
    // The monitor's signals go to its own thread (where they end a wait at once): the receiver
    // thread, and the HTTP servers' threads it starts, block them.
    sigset_t block, before;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&block, sig);
    ::pthread_sigmask(SIG_BLOCK, &block, &before);
    // A new thread takes over the signal mask of its creator; the caller's own mask is put back
    // right afterwards.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

// Does nothing when the thread was never started or has already been joined, so it may be called
// before the destructor calls it again.
void Receiver::Stop() {
    if (!m_impl->thread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_impl->stopFd, &one, sizeof one);
    // Waits for the unsubscribing too. Only after this may `servers` be touched here, as the
    // receiver thread adds to it without a lock.
    m_impl->thread.join();
    for (auto& [address, server] : m_impl->servers)
        server->Stop();
    m_impl->servers.clear();
}

// Hands over the queued presses, oldest first, and leaves the queue empty. The counter is read
// before the queue is taken, so a press that comes in between is either returned now or signals
// again.
std::vector<NetPress> Receiver::TakePresses() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    std::lock_guard lock(m_impl->mutex);
    std::vector<NetPress> out;
    out.swap(m_impl->presses);
    return out;
}

// Returns a copy made under the lock, as Publish may replace the list from the receiver thread at
// any time.
std::vector<Receiver::Known> Receiver::KnownDevices() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->known;
}

// Looks for devices for `waitMs`, reads the metadata of each and returns a line per device. It
// runs in the caller's thread and needs no Receiver. The metadata calls come after the wait, so
// the whole can take longer than `waitMs`.
std::vector<std::string> Receiver::List(const NetworkSettings& settings,
                                        const std::vector<std::string>& named, int waitMs) {
    std::vector<Device> devices;
    for (const std::string& url : named) {
        Device d;
        d.xaddrs = {url};
        d.named = true;
        devices.push_back(std::move(d));
    }
    if (settings.discovery) {
        Discovery discovery;
        if (discovery.Open()) {
            discovery.Probe();
            const auto end = Clock::now() + milliseconds(waitMs);
            std::vector<std::string> resolving;
            for (auto now = Clock::now(); now < end; now = Clock::now()) {
                std::vector<pollfd> fds;
                for (int fd : discovery.Descriptors())
                    fds.push_back({fd, POLLIN, 0});
                // The wait shrinks with each round, so a stream of answers cannot stretch the
                // search past its end.
                const auto left = std::chrono::duration_cast<milliseconds>(end - now).count();
                if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0)
                    continue;
                for (const DiscoveryNews& news : discovery.Read()) {
                    if (news.kind == DiscoveryNews::Kind::Bye)
                        continue;
                    auto same = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
                        return d.endpointAddress == news.endpoint.address;
                    });
                    // The first news of an endpoint adds it; later news, such as the answer to a
                    // Resolve, fills in its addresses.
                    if (same == devices.end()) {
                        Device d;
                        d.endpointAddress = news.endpoint.address;
                        devices.push_back(std::move(d));
                        same = devices.end() - 1;
                    }
                    if (same->xaddrs.empty())
                        same->xaddrs = news.endpoint.xaddrs;
                    if (same->xaddrs.empty())
                        discovery.Resolve(news.endpoint.address);
                }
            }
        }
    }
    std::vector<std::string> lines;
    wsd::HttpClient client;
    for (Device& d : devices) {
        std::string error;
        if (!ReadMetadata(client, d, error)) {
            // A device that cannot be read still gets a line, marked with "#" and carrying the
            // reason.
            lines.push_back("# " + d.Shown() + ": " + error);
            continue;
        }
        // Tabs separate the fields; OneLine has already replaced control characters in the
        // friendly name and the model.
        lines.push_back(d.Name() + "\t" + d.friendlyName + "\t" + d.model);
    }
    return lines;
}

} // namespace ostrada::monitor
