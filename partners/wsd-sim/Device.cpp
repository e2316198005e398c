/*
 * Simulates a network scanner that speaks WS-Scan over SOAP: it keeps subscriptions, button
 * presses, jobs, a paper feeder and injected faults in memory and serves generated pages or
 * images. Handle parses each POST and sends it to the metadata answer or to a ScanService method,
 * which works on the shared Device::State under its mutex. The usual course is Subscribe, a panel
 * press that posts an event, CreateScanJob quoting that press, then RetrieveImage until no image
 * is left. Image bodies are produced after the handler has returned: a Transfer streams them and
 * takes the mutex briefly to check or update its job. Outgoing notifications are built under the
 * mutex and posted after it is released, so a slow subscriber does not block other requests.
 */
#include "Device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "wsd/Eventing.h"
#include "wsd/Metadata.h"
#include "wsd/Mtom.h"
#include "wsd/Namespaces.h"
#include "wsd/Scan.h"

namespace ostrada::wsdsim {

namespace {

using Clock = std::chrono::steady_clock;
using wsd::ScanFault;

// The platen and the feeder: US Letter's width, A4's height, in 1/1000 inch.
constexpr int kMaxWidth = 8500;
constexpr int kMaxHeight = 11693;
constexpr int kMinSize = 100;
// SourceCaps advertises this list and CheckTicket tests tickets against it, so a value added here
// is both announced and accepted.
constexpr int kResolutions[] = {75, 100, 150, 200, 300, 600};
// Finished jobs kept for GetJobElements, and presses waiting for their job.
constexpr std::size_t kJobHistory = 16;
// When the list is full, a new press pushes out the oldest one.
constexpr std::size_t kMaxPresses = 64;
// Subscribe answers with a fault once this many are live. Expired ones are dropped before the
// count is taken.
constexpr std::size_t kMaxSubscriptions = 64;
// Each POST to a subscriber.
constexpr long kNotifyTimeoutMs = 5000;

// Guards stderr alone. LogLine is called in places where the device mutex is already held, so
// nothing that runs under this lock may take the device mutex.
std::mutex gLogMutex;

// The last segment of an action URI, for the log.
std::string_view ActionName(std::string_view action) {
    // A URI ending in "/Subscribe" yields "Subscribe"; text without a slash comes back whole. The
    // result is a view into the argument and lives no longer than it does.
    const std::size_t slash = action.rfind('/');
    return slash == std::string_view::npos ? action : action.substr(slash + 1);
}

// The host of an http:// URL with a numeric host, as 16 bytes (IPv4 mapped); nullopt otherwise.
struct IpAddress {
    unsigned char bytes[16] = {};
    bool v4 = false;
};

// Accepts numeric addresses only; host names are not looked up and give nullopt. Both families end
// up in the same 16 bytes, so two addresses can be compared with one memcmp.
std::optional<IpAddress> ParseIp(std::string_view text) {
    IpAddress ip;
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string s(text);
    unsigned char v4[4];
    if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
        // Bytes 10 and 11 set to 0xFF, with zeros before them, form the IPv4-mapped IPv6 prefix. A
        // peer reported in mapped IPv6 form therefore compares equal to the same address written
        // as plain IPv4.
        ip.bytes[10] = ip.bytes[11] = 0xFF;
        std::memcpy(ip.bytes + 12, v4, 4);
        ip.v4 = true;
        return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1)
        return ip;
    return std::nullopt;
}

std::optional<IpAddress> UrlHost(std::string_view url) {
    constexpr std::string_view kHttp = "http://";
    if (url.substr(0, kHttp.size()) != kHttp)
        return std::nullopt;
    url.remove_prefix(kHttp.size());
    // Without a path, find_first_of returns npos and substr keeps the whole rest.
    url = url.substr(0, url.find_first_of("/?#"));
    // An IPv6 host stands in brackets because it contains colons itself; cutting at the first
    // colon, as done for IPv4 below, would split the address.
    if (!url.empty() && url.front() == '[') {
        const std::size_t close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        return ParseIp(url.substr(1, close - 1));
    }
    return ParseIp(url.substr(0, url.find(':')));
}

bool IsLoopback(const IpAddress& ip) {
    // For IPv4 the whole 127 block counts as loopback, so one byte decides. IPv6 has a single
    // loopback address and needs all 16 bytes compared.
    if (ip.v4)
        return ip.bytes[12] == 127;
    static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.bytes, kLoop6, 16) == 0;
}

// A subscriber's address for notifications must be its own address or a loopback one, so the
// device cannot be told to post to a third party.
bool NotifyAddressAllowed(std::string_view url, std::string_view peer) {
    const auto host = UrlHost(url);
    if (!host)
        return false;
    if (IsLoopback(*host))
        return true;
    // A peer address that does not parse gives nullopt, and the answer is then no.
    const auto from = ParseIp(peer);
    return from && std::memcmp(from->bytes, host->bytes, 16) == 0;
}

// Doubles as the test for offered colour modes: CheckTicket refuses a ticket when this gives
// nullopt, and SpecFor later dereferences the result without asking again. A mode added here also
// belongs in SourceCaps, or clients will not learn of it.
std::optional<ColorMode> ToPageColor(wsd::ColorMode mode) {
    switch (mode) {
    case wsd::ColorMode::BlackAndWhite1:
        return ColorMode::BlackAndWhite1;
    case wsd::ColorMode::Grayscale8:
        return ColorMode::Grayscale8;
    case wsd::ColorMode::RGB24:
        return ColorMode::Rgb24;
    default:
        return std::nullopt;
    }
}

// The platen and both feeder sides report these same capabilities. They have to agree with what
// CheckTicket accepts, which is why both use the same constants.
wsd::SourceCapabilities SourceCaps() {
    wsd::SourceCapabilities caps;
    caps.present = true;
    caps.colors = {wsd::ColorMode::BlackAndWhite1, wsd::ColorMode::Grayscale8,
                   wsd::ColorMode::RGB24};
    caps.resolutionWidths.assign(std::begin(kResolutions), std::end(kResolutions));
    // Any listed width may be paired with any listed height, as CheckTicket looks up the two
    // values separately.
    caps.resolutionHeights = caps.resolutionWidths;
    caps.minimumSize = {kMinSize, kMinSize};
    caps.maximumSize = {kMaxWidth, kMaxHeight};
    caps.opticalResolution = {600, 600};
    return caps;
}

std::string SoapContentType() {
    return "application/soap+xml; charset=utf-8";
}

wsd::HttpResponse SoapResponse(int status, std::string body) {
    wsd::HttpResponse r;
    r.status = status;
    r.contentType = SoapContentType();
    r.body = std::move(body);
    return r;
}

// The side at fault is read from the fault's name: one that starts with "Client", such as
// ClientErrorInvalidArgs, gives 400, and any other gives 500.
int FaultStatus(ScanFault fault) {
    return wsd::ToString(fault).substr(0, 6) == "Client" ? 400 : 500;
}

} // namespace

void LogLine(std::string_view text) {
    // Held across the print and the flush so that lines from parallel requests do not mix.
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::fprintf(stderr, "ostrada-wsd-sim: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

// One entry a subscriber wants shown on the scanner's panel. The context is the client's own and
// goes back to it in the event; the token is made here in Subscribe, copied into each Press, and
// must come back in CreateScanJob.
struct Destination {
    std::string name;
    std::string context;
    std::string token;
};

struct Subscription {
    std::string id; // the manager's wse:Identifier
    std::string peer;
    std::string notifyTo;
    std::string notifyIdentifier;
    std::string endTo;
    std::string endToIdentifier;
    // Taken from the steady clock, so setting the system time neither ends nor prolongs a
    // subscription.
    Clock::time_point expires;
    std::vector<Destination> destinations;
};

// Ties a button press to the job that answers it. It holds copies and an id instead of pointers,
// because the subscription may move or vanish while the press waits. It goes when a job uses it,
// its time is up, its subscription ends, the device restarts or the list overflows.
struct Press {
    std::string scanIdentifier;
    std::string token;
    std::string subscriptionId;
    Clock::time_point at;
};

// Held by shared_ptr, since a running Transfer still needs its job after the job has finished and
// perhaps left the history. The fields change under the device mutex.
struct Job {
    int id = 0;
    std::string token;
    wsd::ScanTicket ticket;
    std::string state = "Pending";
    std::vector<std::string> reasons{"None"};
    // Also the zero-based index of the next image. It grows when a transfer has been read to its
    // end, so NextImage can derive front or back from it.
    int imagesDone = 0; // images sent whole
    int limit = 0;      // ImagesToTransfer; 0: until the feeder is empty
    int sheet = 0;      // the sheet in the feeder now being scanned (duplex: both sides)
    // Set by RetrieveImage and cleared by the Transfer or by Finish. While it is set, a second
    // RetrieveImage for the job and a new CreateScanJob are both refused.
    bool transferring = false;
    Clock::time_point lastActive;

    bool Active() const { return state == "Pending" || state == "Processing"; }
};

// Everything the requests and the panel share. The options, base URL and uuid are filled in by the
// constructor and left alone by the methods here, so they are read without the lock; the lists,
// counters and flags below the mutex need it. Methods of this struct expect the caller to hold the
// mutex, apart from those that read just the fixed values.
struct Device::State {
    Options options;
    std::string baseUrl;
    std::string uuid;
    std::function<void()> restartHook;

    std::mutex mutex;
    std::vector<Subscription> subscriptions;
    std::vector<Press> presses;
    std::vector<std::shared_ptr<Job>> jobs; // the active one (at most one) and the history
    int nextJobId = 1;
    int sheetsLeft = 0;
    // Goes back to 0 with the panel's "load" and not between jobs, so a jam set for sheet 5 can
    // strike in a second job if the first one took three sheets.
    int sheetsFed = 0; // since the feeder was loaded
    std::vector<Fault> faults;
    // Kept apart from the fault list because a Jam fault is removed when it fires, while the
    // jammed state has to last until "clear", a restart or the next accepted job.
    bool jammed = false;

    // Image cache for --image without "%d".
    std::mutex imageMutex;
    std::string imageLoadedPath;
    simlld::Image image;

    std::string DeviceUrl() const { return baseUrl + std::string(kDevicePath); }
    std::string ScanUrl() const { return baseUrl + std::string(kScanPath); }

    bool HasFault(Fault::Kind kind) const {
        return std::any_of(faults.begin(), faults.end(),
                           [&](const Fault& f) { return f.kind == kind; });
    }

    // There is at most one, because CreateScanJob finishes the earlier job before it adds the
    // next. The returned shared_ptr keeps the job alive for the caller even if the history is
    // trimmed.
    std::shared_ptr<Job> ActiveJob() const {
        for (const auto& j : jobs)
            if (j->Active())
                return j;
        return nullptr;
    }

    // Finds finished jobs in the history too, so callers that need a running one must also test
    // Active().
    std::shared_ptr<Job> FindJob(int id) const {
        for (const auto& j : jobs)
            if (j->id == id)
                return j;
        return nullptr;
    }

    // The one way a job ends: it sets the final state, replaces the reasons and trims the history.
    // With 16 jobs stored, a 17th is added while active; when it finishes, the size of 17 exceeds
    // the limit and the oldest finished job goes. Jobs are appended at the end, so the first
    // inactive one found is the oldest.
    void Finish(Job& job, std::string state, std::string reason) {
        job.state = std::move(state);
        job.reasons = {std::move(reason)};
        job.transferring = false;
        // Keep the history short: drop the oldest finished job.
        while (jobs.size() > kJobHistory) {
            const auto old =
                std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return !j->Active(); });
            // Active jobs are not dropped, so the loop must stop when no finished one is left or
            // it would not end.
            if (old == jobs.end())
                break;
            jobs.erase(old);
        }
    }

    wsd::ScannerStatus Status() const {
        wsd::ScannerStatus st;
        int id = 0;
        // Numbers the conditions from 1 afresh in each report. An open cover with an empty feeder
        // gives CoverOpen as 1 and InputTrayEmpty as 2.
        auto condition = [&](const char* name, const char* component, const char* severity) {
            st.activeConditions.push_back({++id, name, component, severity});
        };
        // The order sets the priority: an open cover hides a jam, and both hide a running job,
        // because a report carries one state.
        if (HasFault(Fault::Kind::CoverOpen)) {
            st.state = "Stopped";
            st.stateReasons = {"CoverOpen"};
            condition("CoverOpen", "Platen", "Critical");
        } else if (jammed) {
            st.state = "Stopped";
            st.stateReasons = {"MediaJam"};
            condition("MediaJam", "ADF", "Critical");
        } else if (HasFault(Fault::Kind::Busy) || ActiveJob()) {
            st.state = "Processing";
            st.stateReasons = {"None"};
        } else {
            st.state = "Idle";
            st.stateReasons = {"None"};
        }
        // Outside the chain above, since an empty feeder leaves the state as it is; the platen can
        // still scan.
        if (sheetsLeft == 0)
            condition("InputTrayEmpty", "ADF", "Informational");
        return st;
    }

    wsd::ScannerConfiguration Configuration() const {
        wsd::ScannerConfiguration c;
        for (ImageFormat f : options.formats)
            c.formats.push_back(ImageFormatName(f));
        c.contentTypes = {"Auto", "Text", "Photo", "Mixed"};
        c.platen = SourceCaps();
        c.adfFront = SourceCaps();
        c.adfBack = SourceCaps();
        c.adfDuplex = true;
        return c;
    }

    wsd::ScanTicket DefaultTicket() const {
        wsd::ScanTicket t;
        t.jobName = "Scan";
        // Takes the first configured format, so the list of formats must not be empty.
        t.document.format = ImageFormatName(options.formats.front());
        t.document.inputSource = wsd::InputSource::Platen;
        t.document.inputSize = {kMaxWidth, kMaxHeight};
        t.document.front.width = kMaxWidth;
        t.document.front.height = kMaxHeight;
        return t;
    }

    wsd::DeviceMetadata Metadata() const {
        wsd::DeviceMetadata m;
        m.manufacturer = "Ostrada";
        m.manufacturerUrl = "http://ostrada.invalid/";
        m.modelName = "WS-Scan Simulator";
        m.modelNumber = "1";
        m.presentationUrl = baseUrl + "/";
        m.friendlyName = options.name;
        m.firmwareVersion = "1.0";
        m.serialNumber = uuid.substr(0, 8);
        // The same address that Self() announces, so a client can match the discovered device with
        // its metadata.
        m.hostAddress = "urn:uuid:" + uuid;
        m.hostTypes = wsd::ScanDeviceTypes();
        wsd::HostedService scan;
        // Both spellings of the scan service's type: devices and clients in the field use
        // ScannerServiceType.
        scan.types = {{std::string(wsd::ns::kScan), "ScannerServiceType"},
                      {std::string(wsd::ns::kScan), std::string(wsd::ns::kScanServiceTypeLocal)}};
        scan.addresses = {ScanUrl()};
        scan.serviceId = "uri:" + uuid + "/scan";
        m.hosted.push_back(std::move(scan));
        return m;
    }

    // Nothing here relies on a timer alone: the handlers and panel commands that depend on live
    // subscriptions or presses call this first, so a late Tick does not let an expired entry be
    // used.
    void DropExpired(Clock::time_point now) {
        for (auto it = subscriptions.begin(); it != subscriptions.end();) {
            if (it->expires <= now) {
                LogLine("subscription " + it->id + " expired");
                // erase returns the element after the removed one, so the iterator advances in the
                // other branch only.
                it = subscriptions.erase(it);
            } else {
                ++it;
            }
        }
        // A press lives until its time is up or its subscription ends.
        const auto pressLife = std::chrono::seconds(options.pressTimeoutSeconds);
        // Runs after the subscriptions were pruned, so presses whose subscription has just gone
        // are removed in the same pass.
        presses.erase(std::remove_if(presses.begin(), presses.end(),
                                     [&](const Press& p) {
                                         return now - p.at > pressLife ||
                                                !FindSubscription(p.subscriptionId);
                                     }),
                      presses.end());
    }

    // The pointer leads into the vector and is good until a subscription is added or removed, so
    // use it under the same lock.
    Subscription* FindSubscription(std::string_view id) {
        for (auto& s : subscriptions)
            if (s.id == id)
                return &s;
        return nullptr;
    }

    // The granted lifetime of a subscription.
    std::chrono::seconds Grant(std::chrono::seconds asked) const {
        const std::chrono::seconds max(options.maxExpiresSeconds);
        // Zero or a negative request means the client named no usable lifetime and gets the
        // maximum. With a maximum of 3600 s, asking for 600 grants 600, asking for 7200 grants
        // 3600 and asking for 0 grants 3600.
        return asked.count() <= 0 ? max : std::min(asked, max);
    }

    // Null has two meanings: the pattern needs no image, or loading failed and `error` says why.
    // RetrieveImage tells them apart by checking the pattern again.
    const simlld::Image* ImageFor(int number, std::string& error) {
        if (options.pattern != simlld::Pattern::Image)
            return nullptr;
        const std::string path = simlld::ImagePathForSheet(options.imagePath, number);
        // Taken while the caller already holds the device mutex. Code that holds this lock must
        // not ask for the device mutex, or the two orders could deadlock.
        std::lock_guard<std::mutex> lock(imageMutex);
        // The path is the cache key: a path without a page number is loaded once and reused, while
        // a numbered one is loaded again whenever the number changes. A file replaced on disk
        // under the same path is not noticed.
        if (path != imageLoadedPath) {
            simlld::Image loaded;
            if (!simlld::LoadImageFile(path, loaded, error))
                return nullptr;
            // Path and image are replaced together after a successful load, so a failed load
            // leaves the earlier pair matching.
            image = std::move(loaded);
            imageLoadedPath = path;
        }
        return &image;
    }
};

// One image on its way: the multipart body around the page stream. The job is told when the
// image is complete or the transfer ends early.
struct Transfer {
    // A plain pointer that the destructor uses too, so the state has to outlive every response
    // stream made from it.
    Device::State* device = nullptr;
    std::shared_ptr<Job> job;
    std::unique_ptr<PageStream> page;
    std::string head; // root part and the image part's headers
    std::string tail; // the closing delimiter
    std::size_t headPos = 0, tailPos = 0;
    bool pageDone = false;
    // Set when Read has handed out the last byte and is called once more. The destructor takes
    // anything short of that as a broken transfer.
    bool complete = false;
    int cutAtRow = -1; // --drop-connection: fail once this many rows are encoded
    int rowDelayMs = 0;
    std::string what; // for the log

    // Called by the page stream as rows are done, to imitate a slow scanner. Read calls into the
    // page without the device mutex, so the sleep holds up this transfer alone.
    static void OnRows(void* self, int) {
        auto* t = static_cast<Transfer*>(self);
        if (t->rowDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(t->rowDelayMs));
    }

    // Copies the rest of `text` from `pos` on, at most `max` bytes.
    static long Copy(const std::string& text, std::size_t& pos, char* out, std::size_t max) {
        // `pos` does not pass the end of the text, so the subtraction cannot wrap. With 300 bytes
        // left and room for 256, the first call copies 256 and the next one 44.
        const std::size_t n = std::min(max, text.size() - pos);
        std::memcpy(out, text.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
    }

    // Produces the body in three phases: head, page, closing delimiter. A positive result is a
    // byte count, 0 is the regular end and -1 breaks the transfer off. Each call serves one phase,
    // so a short count does not mean the end.
    long Read(char* out, std::size_t max) {
        if (headPos < head.size())
            return Copy(head, headPos, out, max);
        if (!pageDone) {
            {
                // Locked just for the check, in its own block, so that the encoding below runs
                // unlocked. A cancel or restart that comes in meanwhile is noticed at the next
                // call.
                std::lock_guard<std::mutex> lock(device->mutex);
                if (!job->Active()) {
                    LogLine(what + ": stopped, the job is " + job->state);
                    return -1;
                }
            }
            // The rows are counted before each read, so the cut comes at the first call after the
            // limit is reached, not at the exact row. -1 turns it off.
            if (cutAtRow >= 0 && page->RowsDone() >= cutAtRow) {
                LogLine(what + ": connection dropped (--drop-connection)");
                return -1;
            }
            const long n = page->Read(out, max);
            if (n < 0) {
                LogLine(what + ": " + page->Error());
                return -1;
            }
            if (n > 0)
                return n;
            // Zero from the page means it is finished. Falling through to the tail matters here:
            // returning that zero would end the body without its closing delimiter.
            pageDone = true;
        }
        if (tailPos < tail.size())
            return Copy(tail, tailPos, out, max);
        // Makes the bookkeeping happen once, even if Read is called again after the end; otherwise
        // the image would be counted twice.
        if (!complete) {
            complete = true;
            std::lock_guard<std::mutex> lock(device->mutex);
            job->transferring = false;
            job->imagesDone++;
            job->lastActive = Clock::now();
            // The job may have been canceled while the tail was going out; testing Active() keeps
            // that final state from being overwritten with "Completed". A limit of 0 leaves the
            // job open, and NextImage ends it when the feeder is empty.
            if (job->limit > 0 && job->imagesDone >= job->limit && job->Active())
                device->Finish(*job, "Completed", "JobCompletedSuccessfully");
            LogLine(what + ": sent");
        }
        return 0;
    }

    // Runs when the last holder lets go of the stream, whether or not the client read it all. It
    // locks the device mutex, so a Transfer must not be destroyed by a thread that holds that
    // mutex.
    ~Transfer() {
        if (complete)
            return;
        std::lock_guard<std::mutex> lock(device->mutex);
        job->transferring = false;
        // A job that was canceled or aborted elsewhere keeps its own final state and reason.
        if (job->Active()) {
            device->Finish(*job, "Aborted", "ImageTransferError");
            LogLine(what + ": not sent whole, job aborted");
        }
    }
};

Device::Device(const Options& options, std::string baseUrl) : s_(std::make_unique<State>()) {
    s_->options = options;
    s_->baseUrl = std::move(baseUrl);
    // A configured uuid keeps the device's identity across runs; without one, each start appears
    // as a new device.
    s_->uuid = options.uuid.empty() ? wsd::NewUuid() : options.uuid;
    s_->sheetsLeft = options.adfSheets;
    // Copied, because faults are used up as they fire and the panel adds and clears them, while
    // the options stay as given.
    s_->faults = options.faults;
}

Device::~Device() = default;

// Stored without the mutex and read by Restart without it, so set the hook before requests or
// panel commands can arrive.
void Device::SetRestartHook(std::function<void()> hook) {
    s_->restartHook = std::move(hook);
}

std::string Device::DeviceUrl() const {
    return s_->DeviceUrl();
}
std::string Device::ScanUrl() const {
    return s_->ScanUrl();
}

wsd::DiscoveredEndpoint Device::Self() const {
    wsd::DiscoveredEndpoint self;
    self.address = "urn:uuid:" + s_->uuid;
    self.types = wsd::ScanDeviceTypes();
    self.xaddrs = {s_->DeviceUrl()};
    self.metadataVersion = 1;
    return self;
}

namespace {

// Holds complete copies, so a message can be posted after the mutex is released and its
// subscription is gone.
struct Outgoing {
    std::string url;
    std::string body;
    std::string what;
};

// Posts each message; failures are logged.
void Deliver(const std::vector<Outgoing>& messages) {
    if (messages.empty())
        return;
    wsd::HttpClient client;
    wsd::HttpClientOptions options;
    options.timeoutMs = kNotifyTimeoutMs;
    options.connectTimeoutMs = kNotifyTimeoutMs;
    // Posts one after another, so a subscriber that does not answer delays those behind it but
    // does not stop them. Call this without the device mutex.
    for (const auto& m : messages) {
        const wsd::HttpResult r = client.Post(m.url, m.body, options);
        LogLine(m.what + " to " + m.url + ": " +
                (r.ok ? "HTTP " + std::to_string(r.status) : "failed: " + r.error));
    }
}

// Builds the farewell messages and empties the list without sending anything, so it can run under
// the mutex. Subscribers that gave no EndTo are dropped without a message.
std::vector<Outgoing> EndAll(std::vector<Subscription>& subscriptions, std::string_view status,
                             std::string_view reason, const std::string& managerAddress) {
    std::vector<Outgoing> out;
    for (const auto& s : subscriptions) {
        if (s.endTo.empty())
            continue;
        wsd::SoapHeader h;
        // The EndTo address and its identifier are used here, not those of NotifyTo; a client may
        // have these messages sent to a different endpoint.
        h.to = s.endTo;
        h.identifier = s.endToIdentifier;
        wsd::SubscriptionEnd end;
        end.managerAddress = managerAddress;
        end.managerIdentifier = s.id;
        end.status = std::string(status);
        end.reason = std::string(reason);
        out.push_back({s.endTo, wsd::BuildSubscriptionEnd(h, end), "SubscriptionEnd " + s.id});
    }
    subscriptions.clear();
    return out;
}

constexpr std::string_view kSourceShuttingDown =
    "http://schemas.xmlsoap.org/ws/2004/08/eventing/SourceShuttingDown";

} // namespace

void Device::Tick() {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->DropExpired(Clock::now());
}

// Ends subscriptions, presses and any running job, but keeps the injected faults, the sheets in
// the feeder and the job history. It takes the mutex itself, so the caller must not hold it.
void Device::Restart() {
    std::vector<Outgoing> ends;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ends = EndAll(s_->subscriptions, kSourceShuttingDown, "The device restarts", s_->ScanUrl());
        s_->presses.clear();
        for (auto& j : s_->jobs)
            if (j->Active())
                s_->Finish(*j, "Aborted", "ScannerStopped");
        s_->jammed = false;
    }
    LogLine("restart");
    // After the unlocked block, since each post can take seconds. The hook comes last, so
    // subscribers hear of the end before whatever it does begins.
    Deliver(ends);
    if (s_->restartHook)
        s_->restartHook();
}

void Device::Shutdown() {
    std::vector<Outgoing> ends;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ends =
            EndAll(s_->subscriptions, kSourceShuttingDown, "The device shuts down", s_->ScanUrl());
    }
    Deliver(ends);
}

// Carries out one line of text and returns text ending in a newline; results start with "ok" and
// failures with "error:", except that "list" puts its destination lines before the "ok". The verb
// runs up to the first space and all the rest is one argument, so destination names may contain
// spaces.
std::string Device::PanelCommand(std::string_view line) {
    const std::size_t space = line.find(' ');
    const std::string verb(line.substr(0, space));
    const std::string arg(space == std::string_view::npos ? "" : line.substr(space + 1));
    LogLine("panel: " + std::string(line));
    if (verb == "list") {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->DropExpired(Clock::now());
        std::string out;
        int index = 0;
        const auto now = Clock::now();
        for (const auto& sub : s_->subscriptions)
            for (const auto& d : sub.destinations) {
                // Cast down to whole seconds: 59.9 s left is shown as 59.
                const auto left =
                    std::chrono::duration_cast<std::chrono::seconds>(sub.expires - now).count();
                // Numbers run on from 1 across all subscriptions. "press" counts in the same
                // order, so the number shown here can be typed there as long as no subscription
                // came or went in between.
                out += std::to_string(++index) + "\t" + d.name + "\t" + sub.id + "\t" +
                       std::to_string(left) + "\n";
            }
        return out + "ok " + std::to_string(index) + " destinations\n";
    }
    if (verb == "press") {
        std::vector<Outgoing> event;
        std::string scanIdentifier;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->DropExpired(Clock::now());
            int index = 0;
            int wanted = 0;
            // An argument made of digits alone is taken as an index, so a destination named "12"
            // can be pressed by its index but not by its name.
            const bool byIndex = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            if (byIndex) {
                const auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), wanted);
                // Digits too large for an int give an error; -1 then matches no destination, as
                // indexes start at 1.
                if (ec != std::errc())
                    wanted = -1;
            }
            // Both pointers lead into vectors guarded by the mutex, so whatever the post needs is
            // copied into `event` before the block ends.
            const Subscription* sub = nullptr;
            const Destination* dest = nullptr;
            for (const auto& s : s_->subscriptions) {
                for (const auto& d : s.destinations) {
                    ++index;
                    if ((byIndex && index == wanted) || (!byIndex && d.name == arg)) {
                        sub = &s;
                        dest = &d;
                        break;
                    }
                }
                if (dest)
                    break;
            }
            if (!dest)
                return "error: no destination " + arg + "\n";
            if (s_->presses.size() >= kMaxPresses)
                s_->presses.erase(s_->presses.begin());
            scanIdentifier = wsd::NewMessageId();
            // Recorded before the event is posted: a quick client may send CreateScanJob before
            // the post even returns, and the press must be there to be found. It also stays when
            // the post fails, until its time runs out.
            s_->presses.push_back({scanIdentifier, dest->token, sub->id, Clock::now()});
            wsd::SoapHeader h;
            h.to = sub->notifyTo;
            h.identifier = sub->notifyIdentifier;
            wsd::ScanAvailableEvent ev;
            ev.clientContext = dest->context;
            ev.scanIdentifier = scanIdentifier;
            event.push_back({sub->notifyTo, wsd::BuildScanAvailableEvent(h, ev),
                             "ScanAvailableEvent \"" + dest->name + "\""});
        }
        wsd::HttpClient client;
        wsd::HttpClientOptions options;
        options.timeoutMs = kNotifyTimeoutMs;
        options.connectTimeoutMs = kNotifyTimeoutMs;
        const wsd::HttpResult r = client.Post(event[0].url, event[0].body, options);
        const std::string result = r.ok ? "HTTP " + std::to_string(r.status) : "failed: " + r.error;
        LogLine(event[0].what + " to " + event[0].url + ": " + result);
        // `ok` alone says that an answer came; the subscriber has taken the event if the status is
        // 200 to 299.
        if (!r.ok || r.status < 200 || r.status > 299)
            return "error: the notification was not taken (" + result + ")\n";
        return "ok " + scanIdentifier + "\n";
    }
    if (verb == "restart") {
        // Called with no lock held, because Restart locks the same non-recursive mutex.
        Restart();
        return "ok\n";
    }
    if (verb == "load") {
        int n = 0;
        const auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
        // Comparing `p` with the end rejects trailing text: "5x" would otherwise parse as 5. An
        // empty argument fails through `ec`.
        if (ec != std::errc() || p != arg.data() + arg.size() || n < 0 || n > 100000)
            return "error: load needs a number of sheets (0 to 100000)\n";
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->sheetsLeft = n;
        // Jam faults name a sheet by its place in the stack, so the count starts over with each
        // new load.
        s_->sheetsFed = 0;
        return "ok\n";
    }
    if (verb == "fault") {
        Command parsed;
        std::string error;
        // Goes through the command line parser, so the panel takes the same fault syntax as
        // --fault and reports the same errors.
        if (!ParseCommandLine({"--fault", arg}, parsed, error))
            return "error: " + error + "\n";
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->faults.push_back(parsed.options.faults.front());
        return "ok\n";
    }
    if (verb == "clear") {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->faults.clear();
        // Clearing the list is not enough, because a jam that has fired has already left it and
        // lives on in this flag.
        s_->jammed = false;
        return "ok\n";
    }
    if (verb == "status") {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->DropExpired(Clock::now());
        const wsd::ScannerStatus st = s_->Status();
        std::string reasons;
        for (const auto& r : st.stateReasons)
            reasons += (reasons.empty() ? "" : ",") + r;
        const auto job = s_->ActiveJob();
        return "ok state=" + st.state + " reasons=" + reasons +
               " sheets=" + std::to_string(s_->sheetsLeft) +
               " subscriptions=" + std::to_string(s_->subscriptions.size()) +
               " job=" + (job ? std::to_string(job->id) + ":" + job->state : "none") + "\n";
    }
    return "error: unknown command (list, press NAME|INDEX, restart, load N, fault F, clear, "
           "status)\n";
}

namespace {

// What one request gets; the log line is written from it.
struct Reply {
    wsd::HttpResponse response;
    std::string note;
};

Reply ScanFaultReply(const wsd::SoapHeader& request, ScanFault fault, std::string_view reason) {
    Reply r;
    r.response = SoapResponse(
        FaultStatus(fault),
        wsd::BuildScanFault(wsd::ReplyHeader(request, wsd::kActionFault), fault, reason));
    r.note = std::string(wsd::ToString(fault)) + " (" + std::string(reason) + ")";
    return r;
}

// A fault of another namespace (addressing, eventing).
Reply OtherFaultReply(const wsd::SoapHeader& request, std::string_view ns, std::string_view subcode,
                      std::string_view reason, int status = 400) {
    wsd::SoapFault f;
    // Status 400 blames the sender and any other value the receiver, which keeps the SOAP code and
    // the HTTP status in agreement.
    f.code = {std::string(wsd::ns::kSoap), status == 400 ? "Sender" : "Receiver"};
    f.subcode = {std::string(ns), std::string(subcode)};
    f.reason = std::string(reason);
    Reply r;
    r.response =
        SoapResponse(status, wsd::BuildFault(wsd::ReplyHeader(request, wsd::kActionFault), f));
    r.note = std::string(subcode) + " (" + std::string(reason) + ")";
    return r;
}

Reply Ok(std::string body, std::string note = {}) {
    return {SoapResponse(200, std::move(body)), std::move(note)};
}

} // namespace

// The handlers of the scan service, each under the device's mutex unless it says otherwise.
struct ScanService {
    Device::State& s;
    const wsd::HttpRequest& http;
    const wsd::SoapMessage& msg;

    Reply Subscribe() {
        wsd::SubscribeRequest req;
        std::string error;
        if (!wsd::ParseSubscribe(msg, req, error))
            return OtherFaultReply(msg.header, wsd::ns::kEventing, "InvalidMessage", error);
        // The filter may name several actions; one of them must be ScanAvailableEvent, as there is
        // no other event to deliver.
        if (std::find(req.filterActions.begin(), req.filterActions.end(),
                      wsd::ns::kActionScanAvailableEvent) == req.filterActions.end())
            return OtherFaultReply(msg.header, wsd::ns::kEventing, "FilteringRequestedUnavailable",
                                   "only ScanAvailableEvent is offered");
        if (!NotifyAddressAllowed(req.notifyTo, http.peerAddress) ||
            (!req.endTo.empty() && !NotifyAddressAllowed(req.endTo, http.peerAddress)))
            return OtherFaultReply(
                msg.header, wsd::ns::kEventing, "DeliveryModeRequestedUnavailable",
                "NotifyTo and EndTo must be http:// URLs of the subscriber's own "
                "numeric address");
        // The checks above read just the request, so the lock starts here, where shared state is
        // first needed.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.DropExpired(Clock::now());
        if (s.subscriptions.size() >= kMaxSubscriptions)
            return OtherFaultReply(msg.header, wsd::ns::kEventing, "EventSourceUnableToProcess",
                                   "too many subscriptions", 500);
        Subscription sub;
        sub.id = wsd::NewMessageId();
        sub.peer = http.peerAddress;
        sub.notifyTo = req.notifyTo;
        sub.notifyIdentifier = req.notifyIdentifier;
        sub.endTo = req.endTo;
        sub.endToIdentifier = req.endToIdentifier;
        const auto granted = s.Grant(req.expires);
        sub.expires = Clock::now() + granted;
        wsd::SubscribeResponse resp;
        resp.managerAddress = s.ScanUrl();
        resp.managerIdentifier = sub.id;
        resp.expires = granted;
        std::string names;
        for (const auto& d : req.destinations) {
            Destination dest{d.clientDisplayName, d.clientContext, wsd::RandomToken(16)};
            // Gives the client the fresh token beside its own context, so it can tell which token
            // belongs to which destination. This has to happen before `dest` is moved from below.
            resp.destinations.push_back({dest.context, dest.token});
            names += " \"" + dest.name + "\"";
            sub.destinations.push_back(std::move(dest));
        }
        // Built while `sub` still holds its id; the next line moves it away.
        const std::string note = sub.id + " for " + std::to_string(granted.count()) + " s," + names;
        s.subscriptions.push_back(std::move(sub));
        return Ok(wsd::BuildSubscribeResponse(msg.header, resp), note);
    }

    // Serves Renew, GetStatus and Unsubscribe, which all find their subscription by the identifier
    // in the SOAP header. Handle sends no other action here, so what is left after the first two
    // tests is Unsubscribe.
    Reply Manage() {
        const std::string_view action = msg.header.action;
        std::lock_guard<std::mutex> lock(s.mutex);
        s.DropExpired(Clock::now());
        Subscription* sub = s.FindSubscription(msg.header.identifier);
        if (!sub)
            return action == wsd::kActionRenew
                       ? OtherFaultReply(msg.header, wsd::ns::kEventing, "UnableToRenew",
                                         "no such subscription")
                       : OtherFaultReply(msg.header, wsd::ns::kAddressing, "DestinationUnreachable",
                                         "no such subscription");
        const auto now = Clock::now();
        if (action == wsd::kActionRenew) {
            std::chrono::seconds asked{0};
            std::string error;
            if (!wsd::ParseRenew(msg, asked, error))
                return OtherFaultReply(msg.header, wsd::ns::kEventing, "InvalidMessage", error);
            const auto granted = s.Grant(asked);
            // The new lifetime counts from now and is not added to what was left, so a renewal can
            // also shorten a subscription.
            sub->expires = now + granted;
            return Ok(wsd::BuildRenewResponse(msg.header, granted),
                      sub->id + " for " + std::to_string(granted.count()) + " s");
        }
        if (action == wsd::kActionGetStatus) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(sub->expires - now);
            return Ok(wsd::BuildGetStatusResponse(msg.header, left), sub->id);
        }
        // Copied because the erase below leaves `sub` pointing at another element or past the end.
        const std::string id = sub->id;
        // Turns the pointer back into an iterator through its distance from the start of the
        // vector's storage.
        s.subscriptions.erase(s.subscriptions.begin() + (sub - s.subscriptions.data()));
        s.DropExpired(now); // and the presses of this subscription
        return Ok(wsd::BuildUnsubscribeResponse(msg.header), id);
    }

    Reply ScannerElements() {
        // Each section is filled only when it was asked for, and the others stay unset.
        wsd::ScannerElementsRequest req;
        std::string error;
        if (!wsd::ParseGetScannerElements(msg, req, error))
            return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidArgs, error);
        std::lock_guard<std::mutex> lock(s.mutex);
        wsd::ScannerElements el;
        if (req.description)
            el.description =
                wsd::ScannerDescription{s.options.name, "Ostrada WS-Scan simulator", "loopback"};
        if (req.configuration)
            el.configuration = s.Configuration();
        if (req.status)
            el.status = s.Status();
        if (req.defaultTicket)
            el.defaultTicket = s.DefaultTicket();
        return Ok(wsd::BuildGetScannerElementsResponse(msg.header, el),
                  el.status ? el.status->state : "");
    }

    // The ticket's checks; the fault when it cannot be scanned.
    std::optional<Reply> CheckTicket(const wsd::DocumentParameters& d) {
        const auto format = ParseImageFormat(d.format);
        if (!format || std::find(s.options.formats.begin(), s.options.formats.end(), *format) ==
                           s.options.formats.end())
            return ScanFaultReply(msg.header, ScanFault::ClientErrorFormatNotSupported,
                                  "format " + d.format + " is not offered");
        std::vector<const wsd::MediaSide*> sides{&d.front};
        // A back side is checked whenever the ticket has one, even if the job is not duplex.
        if (d.back)
            sides.push_back(&*d.back);
        for (const wsd::MediaSide* side : sides) {
            if (!ToPageColor(side->color))
                return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidScanTicket,
                                      "colour mode not offered");
            const int* end = std::end(kResolutions);
            if (std::find(std::begin(kResolutions), end, side->resolution.width) == end ||
                std::find(std::begin(kResolutions), end, side->resolution.height) == end)
                return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidScanTicket,
                                      "resolution not offered");
            // A size of 0 stands for "up to the edge" and skips the minimum test. From an offset
            // of 1000, a width of 7500 ends exactly at 8500 and passes, while 7501 is refused; a
            // width of 99 is refused as too small.
            if (side->xOffset < 0 || side->yOffset < 0 || side->width < 0 || side->height < 0 ||
                side->xOffset + side->width > kMaxWidth ||
                side->yOffset + side->height > kMaxHeight ||
                (side->width > 0 && side->width < kMinSize) ||
                (side->height > 0 && side->height < kMinSize))
                return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidScanTicket,
                                      "scan region outside the platen");
        }
        return std::nullopt;
    }

    // The image of one side: the region at the job's resolution.
    static PageSpec SpecFor(const wsd::DocumentParameters& d, const wsd::MediaSide& side) {
        PageSpec p;
        const int w = side.width > 0 ? side.width : kMaxWidth - side.xOffset;
        const int h = side.height > 0 ? side.height : kMaxHeight - side.yOffset;
        const auto px = [](int thousandths, int dpi) {
            return static_cast<int>(static_cast<long long>(thousandths) * dpi / 1000);
        };
        p.pageWidth = px(kMaxWidth, side.resolution.width);
        p.pageHeight = px(kMaxHeight, side.resolution.height);
        p.x = px(side.xOffset, side.resolution.width);
        p.y = px(side.yOffset, side.resolution.height);
        // The lower bound of 1 keeps a tiny region from rounding down to an image without pixels.
        p.width = std::max(1, std::min(px(w, side.resolution.width), p.pageWidth - p.x));
        p.height = std::max(1, std::min(px(h, side.resolution.height), p.pageHeight - p.y));
        p.dpi = side.resolution.width;
        p.color = *ToPageColor(side.color);
        p.format = *ParseImageFormat(d.format);
        return p;
    }

    static wsd::ImageInfo InfoFor(const PageSpec& p) {
        return {p.width, p.height, static_cast<int>(RawBytesPerLine(p.color, p.width))};
    }

    // Checks in order the cover, the busy fault, the press, the ticket and the running job, and
    // changes jobs and presses only after these have passed. A client refused for its ticket can
    // thus try again with the same ScanIdentifier.
    Reply CreateScanJob() {
        wsd::CreateScanJobRequest req;
        std::string error;
        if (!wsd::ParseCreateScanJob(msg, req, error))
            return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidScanTicket, error);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.DropExpired(Clock::now());
        if (s.HasFault(Fault::Kind::CoverOpen))
            return ScanFaultReply(msg.header, ScanFault::ServerErrorNotAcceptingJobs,
                                  "the cover is open");
        for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
            if (it->kind != Fault::Kind::Busy)
                continue;
            // A count above 0 is how many requests are still refused. With 2, the first request
            // lowers it to 1, the second to 0 and removes the fault, and the third gets through;
            // with 0 the scanner stays busy until "clear". The erase invalidates `it`, which is
            // not used again before the return.
            if (it->at > 0 && --it->at == 0)
                s.faults.erase(it);
            return ScanFaultReply(msg.header, ScanFault::ServerErrorNotAcceptingJobs,
                                  "the scanner is busy");
        }
        // The press this job answers, if any; it is used up once the job is taken.
        auto press = s.presses.end();
        // Both fields empty means a scan started at the client, which needs no press. A token
        // without an identifier is refused below.
        if (!req.scanIdentifier.empty() || !req.destinationToken.empty()) {
            press = std::find_if(s.presses.begin(), s.presses.end(), [&](const Press& p) {
                return p.scanIdentifier == req.scanIdentifier;
            });
            if (req.scanIdentifier.empty() || press == s.presses.end())
                return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidScanIdentifier,
                                      "no waiting press has this ScanIdentifier");
            if (press->token != req.destinationToken)
                return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidDestinationToken,
                                      "the DestinationToken is not the pressed destination's");
        }
        const wsd::DocumentParameters& d = req.ticket.document;
        if (auto fault = CheckTicket(d))
            return *fault;
        if (const auto active = s.ActiveJob()) {
            if (active->transferring)
                return ScanFaultReply(msg.header, ScanFault::ServerErrorNotAcceptingJobs,
                                      "job " + std::to_string(active->id) + " is transferring");
            // A job its client left behind gives way to the new one.
            s.Finish(*active, "Aborted", "JobTimedOut");
        }
        // The iterator found above is still good, because nothing in between changes the list of
        // presses.
        if (press != s.presses.end())
            s.presses.erase(press);
        // An accepted job counts as the jam having been cleared.
        s.jammed = false;
        auto job = std::make_shared<Job>();
        job->id = s.nextJobId++;
        job->token = wsd::RandomToken(16);
        job->ticket = req.ticket;
        // The platen holds one page, so any requested count is ignored there. For the feeder the
        // ticket's number applies.
        job->limit = d.inputSource == wsd::InputSource::Platen ? 1 : d.imagesToTransfer;
        job->state = "Processing";
        job->reasons = {"JobScanning"};
        job->lastActive = Clock::now();
        s.jobs.push_back(job);

        wsd::CreateScanJobResponse resp;
        resp.jobId = job->id;
        resp.jobToken = job->token;
        // Uses the same SpecFor as RetrieveImage, so the size promised here is the size of the
        // image that is sent.
        resp.front = InfoFor(SpecFor(d, d.front));
        if (d.inputSource == wsd::InputSource::AdfDuplex)
            resp.back = InfoFor(SpecFor(d, d.back ? *d.back : d.front));
        resp.finalParameters = d;
        std::string note = "job " + std::to_string(job->id) + " " +
                           std::string(wsd::ToString(d.inputSource)) + " " + d.format + " " +
                           std::string(wsd::ToString(d.front.color)) + " " +
                           std::to_string(d.front.resolution.width) + " dpi " +
                           std::to_string(resp.front.pixelsPerLine) + "x" +
                           std::to_string(resp.front.numberOfLines);
        if (!req.scanIdentifier.empty())
            note += " for press " + req.scanIdentifier;
        return Ok(wsd::BuildCreateScanJobResponse(msg.header, resp), note);
    }

    // Which image of the job comes next: feeds a sheet when a front side is asked for, and
    // fires a jam. A fault when there is none. Under the mutex.
    std::optional<Reply> NextImage(Job& job, PageSpec& spec, bool& back) {
        const wsd::DocumentParameters& d = job.ticket.document;
        const int k = job.imagesDone; // the image asked for, from 0
        if (job.limit > 0 && k >= job.limit) {
            s.Finish(job, "Completed", "JobCompletedSuccessfully");
            return ScanFaultReply(msg.header, ScanFault::ClientErrorNoImagesAvailable,
                                  "the job's images are all sent");
        }
        const bool duplex = d.inputSource == wsd::InputSource::AdfDuplex;
        // Within a duplex job even indexes are fronts and odd ones backs: images 0 and 1 come from
        // the first sheet, 2 and 3 from the second. A back feeds no paper and goes on with
        // job.sheet.
        back = duplex && k % 2 == 1;
        int number = 1;
        if (d.inputSource != wsd::InputSource::Platen) {
            if (!back) {
                if (s.sheetsLeft == 0) {
                    // An empty feeder before the first image is a failed job; after at least one
                    // image it is the normal end. The client gets the same fault either way and
                    // learns the difference from the job's state.
                    if (k == 0)
                        s.Finish(job, "Aborted", "InputTrayEmpty");
                    else
                        s.Finish(job, "Completed", "JobCompletedSuccessfully");
                    return ScanFaultReply(msg.header, ScanFault::ClientErrorNoImagesAvailable,
                                          "the feeder is empty");
                }
                // The sheet is spent before the jam test, so a jammed sheet is gone from the
                // feeder as well.
                s.sheetsLeft--;
                job.sheet = ++s.sheetsFed;
                for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
                    if (it->kind == Fault::Kind::Jam && it->at == job.sheet) {
                        // A jam fires once and leaves the list. The loop returns right after, so
                        // the invalidated iterator is not advanced.
                        s.faults.erase(it);
                        s.jammed = true;
                        s.Finish(job, "Aborted", "MediaJam");
                        return ScanFaultReply(msg.header, ScanFault::ServerErrorInternalError,
                                              "sheet " + std::to_string(job.sheet) + " jammed");
                    }
                }
            }
            // Sheet 3 is page 3 in simplex; in duplex its front is page 5 and its back page 6.
            number = duplex ? 2 * job.sheet - (back ? 0 : 1) : job.sheet;
        }
        spec = SpecFor(d, back && d.back ? *d.back : d.front);
        spec.number = number;
        return std::nullopt;
    }

    // Picks the next image under the lock, marks the job as transferring and returns a response
    // whose body is made later by a Transfer. The client calls this again for each image until it
    // gets the fault for no images.
    Reply RetrieveImage() {
        wsd::RetrieveImageRequest req;
        std::string error;
        if (!wsd::ParseRetrieveImage(msg, req, error))
            return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidArgs, error);
        std::unique_lock<std::mutex> lock(s.mutex);
        const auto job = s.FindJob(req.jobId);
        // Finished jobs stay findable for GetJobElements, but here they are answered like unknown
        // ones.
        if (!job || !job->Active())
            return ScanFaultReply(msg.header, ScanFault::ClientErrorJobIdNotFound,
                                  "no active job " + std::to_string(req.jobId));
        if (job->token != req.jobToken)
            return ScanFaultReply(msg.header, ScanFault::ClientErrorJobTokenNotFound,
                                  "wrong JobToken for job " + std::to_string(req.jobId));
        if (job->transferring)
            return ScanFaultReply(msg.header, ScanFault::ServerErrorTemporaryError,
                                  "an image of this job is being sent");
        PageSpec spec;
        bool back = false;
        if (auto fault = NextImage(*job, spec, back))
            return *fault;
        const simlld::Image* image = s.ImageFor(spec.number, error);
        if (s.options.pattern == simlld::Pattern::Image && !image) {
            s.Finish(*job, "Aborted", "DocumentFormatError");
            return ScanFaultReply(msg.header, ScanFault::ServerErrorInternalError, error);
        }
        // Set before the lock is released, so that a second request for the same job cannot take
        // the same image.
        job->transferring = true;
        job->lastActive = Clock::now();
        const int index = job->imagesDone + 1;
        // Needed before the Transfer exists, since its destructor locks this mutex. It also keeps
        // the delay below from blocking other requests.
        lock.unlock();

        auto t = std::make_shared<Transfer>();
        t->device = &s;
        t->job = job;
        t->what = "job " + std::to_string(job->id) + " image " + std::to_string(index);
        t->page = std::make_unique<PageStream>(spec, s.options.pattern, image);
        t->rowDelayMs = s.options.rowDelayMs;
        // The raw pointer is valid as long as the hook can be called, because the Transfer owns
        // the page stream.
        t->page->SetRowBatchHook(&Transfer::OnRows, t.get());
        // Counts images within the job, not pages in the feeder. A page 3507 rows high is cut once
        // 1753 rows are done.
        if (s.options.dropConnectionPage == index)
            t->cutAtRow = spec.height / 2;
        wsd::MtomWriter writer;
        const std::string rootId = "root@ostrada-wsd-sim";
        const std::string imageId = "image" + std::to_string(index) + "@ostrada-wsd-sim";
        // Written now, while `msg` still exists; the stream runs after this object and the message
        // are gone.
        t->head = writer.RootPart(rootId, wsd::BuildRetrieveImageResponse(msg.header, imageId)) +
                  writer.BinaryPartHeader(imageId);
        t->tail = writer.Closing();
        if (s.options.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.options.delayMs));

        Reply r;
        r.response.status = 200;
        r.response.contentType = writer.ContentType(rootId);
        // The captured shared_ptr owns the Transfer. When the response drops the stream, the
        // destructor runs and settles the job, even if not a single byte was read.
        r.response.stream = [t](char* buf, std::size_t max) { return t->Read(buf, max); };
        r.note = t->what + " (" + (back ? "back" : "front") + ", page " +
                 std::to_string(spec.number) + ", " + std::to_string(spec.width) + "x" +
                 std::to_string(spec.height) + " " + ImageFormatName(spec.format) + ")";
        return r;
    }

    Reply CancelJob() {
        int id = 0;
        std::string error;
        if (!wsd::ParseCancelJob(msg, id, error))
            return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidArgs, error);
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto job = s.FindJob(id);
        if (!job || !job->Active())
            return ScanFaultReply(msg.header, ScanFault::ClientErrorJobIdNotFound,
                                  "no active job " + std::to_string(id));
        // Also ends a transfer in progress: its next Read sees the inactive job and breaks off.
        s.Finish(*job, "Canceled", "JobCanceledByClient");
        return Ok(wsd::BuildCancelJobResponse(msg.header), "job " + std::to_string(id));
    }

    static wsd::JobStatus StatusOf(const Job& job) {
        return {job.id, job.state, job.reasons, job.imagesDone};
    }

    Reply JobElements() {
        int id = 0;
        std::string error;
        if (!wsd::ParseGetJobElements(msg, id, error))
            return ScanFaultReply(msg.header, ScanFault::ClientErrorInvalidArgs, error);
        std::lock_guard<std::mutex> lock(s.mutex);
        // No test of Active() here: a client may ask how a finished job ended for as long as the
        // history keeps it.
        const auto job = s.FindJob(id);
        if (!job)
            return ScanFaultReply(msg.header, ScanFault::ClientErrorJobIdNotFound,
                                  "no job " + std::to_string(id));
        wsd::JobElements el;
        el.status = StatusOf(*job);
        el.ticket = job->ticket;
        return Ok(wsd::BuildGetJobElementsResponse(msg.header, el),
                  "job " + std::to_string(id) + " " + job->state);
    }

    Reply ActiveJobs() {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::vector<wsd::JobSummary> list;
        for (const auto& j : s.jobs)
            if (j->Active())
                list.push_back({StatusOf(*j), j->ticket.jobName, j->ticket.jobOriginatingUserName});
        return Ok(wsd::BuildGetActiveJobsResponse(msg.header, list),
                  std::to_string(list.size()) + " active");
    }
};

// Plain HTTP errors answer requests that are not SOAP at all; once the envelope has been parsed,
// each error goes back as a SOAP fault that refers to the request. The path is checked first, so a
// wrong path gives 404 whatever the method.
wsd::HttpResponse Device::Handle(const wsd::HttpRequest& request) {
    const std::string who = request.peerAddress + " " + request.method + " " + request.path;
    auto plain = [&](int status, std::string_view text) {
        LogLine(who + " -> " + std::to_string(status) + " " + std::string(text));
        wsd::HttpResponse r;
        r.status = status;
        r.contentType = "text/plain; charset=utf-8";
        r.body = std::string(text) + "\n";
        return r;
    };
    const bool device = request.path == kDevicePath;
    if (!device && request.path != kScanPath)
        return plain(404, "no such endpoint");
    if (request.method != "POST") {
        wsd::HttpResponse r = plain(405, "only POST");
        // HTTP requires an Allow header with a 405 answer.
        r.headers.push_back({"Allow", "POST"});
        return r;
    }
    wsd::SoapMessage msg;
    std::string error;
    Reply reply;
    std::string action = "?";
    if (!wsd::ParseSoap(request.body, msg, error)) {
        return plain(400, "not a SOAP envelope: " + error);
    }
    {
        action = std::string(ActionName(msg.header.action));
        // A view into `msg`, which outlives the dispatch below.
        const std::string_view a = msg.header.action;
        ScanService scan{*s_, request, msg};
        if (device && a == wsd::kActionGet) {
            // Needed here because the metadata is built directly from the state; the ScanService
            // methods take the lock themselves, and holding it around them would deadlock.
            std::lock_guard<std::mutex> lock(s_->mutex);
            reply = Ok(wsd::BuildGetMetadataResponse(msg.header, s_->Metadata()), s_->options.name);
        } else if (device) {
            reply = OtherFaultReply(msg.header, wsd::ns::kAddressing, "ActionNotSupported",
                                    "the device endpoint answers only Get");
        } else if (a == wsd::kActionSubscribe) {
            reply = scan.Subscribe();
        } else if (a == wsd::kActionRenew || a == wsd::kActionGetStatus ||
                   a == wsd::kActionUnsubscribe) {
            reply = scan.Manage();
        } else if (a == wsd::kActionGetScannerElements) {
            reply = scan.ScannerElements();
        } else if (a == wsd::kActionCreateScanJob) {
            reply = scan.CreateScanJob();
        } else if (a == wsd::kActionRetrieveImage) {
            reply = scan.RetrieveImage();
        } else if (a == wsd::kActionCancelJob) {
            reply = scan.CancelJob();
        } else if (a == wsd::kActionGetJobElements) {
            reply = scan.JobElements();
        } else if (a == wsd::kActionGetActiveJobs) {
            reply = scan.ActiveJobs();
        } else {
            reply = OtherFaultReply(msg.header, wsd::ns::kAddressing, "ActionNotSupported",
                                    "unknown action");
        }
    }
    // For an image this is written before the body goes out; the Transfer logs later whether it
    // was sent whole.
    LogLine(who + " " + action + " -> " + std::to_string(reply.response.status) +
            (reply.note.empty() ? "" : " " + reply.note));
    // A member of a local object is not moved on return by itself; without std::move the body and
    // the stream would be copied.
    return std::move(reply.response);
}

} // namespace ostrada::wsdsim
