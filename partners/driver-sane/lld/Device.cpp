#include "Device.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "../DriverCodes.h"
#include "platform/trace.h"

namespace ostrada::sanebridge {

namespace {

constexpr int kDefaultSilenceMs = 30000;
constexpr int kGraceMs = 2000;
// While it waits, lld.so looks every so often whether the helper has been stopped (a SIGSTOP,
// a debugger): a stopped helper would otherwise hold the job for the whole silence limit.
constexpr int kStopCheckMs = 500;

int SilenceFromEnvironment() {
    const char* text = std::getenv("OSTRADA_SANE_TIMEOUT_MS");
    if (!text || !*text)
        return kDefaultSilenceMs;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 100 || v > 24L * 3600 * 1000) {
        platform::TraceF("lld: OSTRADA_SANE_TIMEOUT_MS=%s ignored (100 to 86400000)", text);
        return kDefaultSilenceMs;
    }
    return static_cast<int>(v);
}

// The agent reads negative codes and codes from 200 up as its own; a helper never sends them.
int PlausibleCode(int code) {
    return code >= 0 && code < 200 ? code : kIoError;
}

} // namespace

Device::Device(OpenVariant variant)
    : m_variant(variant), m_silenceMs(SilenceFromEnvironment()),
      m_graceMs(std::min(kGraceMs, m_silenceMs)) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Device::~Device() {
    m_helper.Kill();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void Device::SetNotify(ScanDrvNotifyFn fn, void* context) {
    std::lock_guard lock(m_notifyMutex);
    m_notify = fn;
    m_notifyContext = context;
}

void Device::Notify(int code) {
    ScanDrvNotifyFn fn;
    void* context;
    {
        std::lock_guard lock(m_notifyMutex);
        fn = m_notify;
        context = m_notifyContext;
    }
    if (fn)
        fn(context, code);
}

// --- talking to the helper -----------------------------------------------------------------

bool Device::Send(std::uint32_t type, const void* data, std::size_t size) {
    if (!m_helper.Alive() || size > kMaxPayload)
        return false;
    FrameHeader header{type, static_cast<std::uint32_t>(size)};
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), size}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = size > 0 ? 2 : 1;
    while (msg.msg_iovlen > 0) {
        // MSG_NOSIGNAL: a dead helper must give an error here, not SIGPIPE to the agent.
        const ssize_t n = ::sendmsg(m_helper.Fd(), &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(n);
        while (msg.msg_iovlen > 0 && left >= msg.msg_iov->iov_len) {
            left -= msg.msg_iov->iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + left;
            msg.msg_iov->iov_len -= left;
        }
    }
    return true;
}

void Device::ReportTaken() {
    // A helper told to close reads no more rows.
    if (m_ringRead == m_ringReported || !m_helper.Alive() || m_closeSent)
        return;
    const RingCount taken{m_ringRead};
    // A helper that has gone shows in the next wait.
    if (Send(kRowsTaken, &taken, sizeof taken))
        m_ringReported = m_ringRead;
}

Device::Io Device::Pump(int silenceMs, bool abortable) {
    if (!m_helper.Alive())
        return Io::Gone;
    if (abortable && m_abortRequested.load())
        return Io::Aborted;
    // The helper may be waiting for room in the ring: it hears of every row taken before
    // lld.so waits for more.
    ReportTaken();
    pollfd fds[2] = {{m_helper.Fd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int n = 0;
    for (int left = silenceMs;;) {
        const int slice = std::min(left, kStopCheckMs);
        n = ::poll(fds, abortable && m_wakeFd >= 0 ? 2 : 1, slice);
        if (n != 0)
            break;
        left -= slice;
        if (left <= 0)
            return Io::Timeout;
        if (m_helper.Stopped()) {
            platform::TraceF("lld: the helper has been stopped");
            return Io::Gone;
        }
    }
    if (n < 0)
        return errno == EINTR ? Io::Progress : Io::Gone;
    if (abortable && (fds[1].revents & POLLIN) && m_abortRequested.load())
        return Io::Aborted;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return Io::Progress;

    // A header, or the small payload of its frame: read exactly what it lacks.
    const std::size_t need =
        (m_inPayload ? sizeof(FrameHeader) + m_frame.length : sizeof(FrameHeader)) - m_headHave;
    const ssize_t got = ::read(m_helper.Fd(), m_head + m_headHave, need);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? Io::Progress : Io::Gone;
    if (got == 0)
        return Io::Gone;
    m_headHave += static_cast<std::size_t>(got);
    if (!m_inPayload) {
        if (m_headHave < sizeof(FrameHeader))
            return Io::Progress;
        std::memcpy(&m_frame, m_head, sizeof m_frame);
        return StartFrame() ? Io::Progress : Io::Broken;
    }
    if (m_headHave == sizeof(FrameHeader) + m_frame.length)
        return FinishSmallFrame() ? Io::Progress : Io::Broken;
    return Io::Progress;
}

bool Device::StartFrame() {
    std::size_t size = 0;
    switch (m_frame.type) {
    case kRows:
        size = sizeof(RingCount);
        break;
    case kPageEnd:
        size = sizeof(PageEnd);
        break;
    case kResult:
        size = sizeof(Result);
        break;
    default:
        platform::TraceF("lld: helper sent a frame of unknown type %u", m_frame.type);
        return false;
    }
    if (m_frame.length != size) {
        platform::TraceF("lld: helper sent a frame of type %u with %u bytes", m_frame.type,
                         m_frame.length);
        return false;
    }
    m_inPayload = true;
    return true;
}

bool Device::FinishSmallFrame() {
    const std::uint8_t* payload = m_head + sizeof(FrameHeader);
    m_inPayload = false;
    m_headHave = 0;
    if (m_frame.type == kRows) {
        RingCount rows;
        std::memcpy(&rows, payload, sizeof rows);
        // The helper writes no more than the ring holds beyond what it has heard was taken.
        if (rows.bytes > m_ring.Size() - (m_ringWritten - m_ringReported)) {
            platform::TraceF("lld: helper overran the ring of rows");
            return false;
        }
        m_ringWritten += rows.bytes;
        if (m_pageActive && !m_pageEnded && !m_aborted)
            m_pageBytes += rows.bytes;
        else
            m_ringRead = m_ringWritten; // rows after a cancelled page belong to nobody
    } else if (m_frame.type == kPageEnd) {
        PageEnd end;
        std::memcpy(&end, payload, sizeof end);
        if (m_pageActive && !m_pageEnded) {
            m_pageEnded = true;
            m_pageEndCode = PlausibleCode(end.code);
            // Told to close after the last row the device announced, a helper still in the
            // page's tail ends it as cancelled: every row was there, the page is complete.
            if (m_closeSent && m_pageEndCode == kStoppedByUs)
                m_pageEndCode = kOk;
        }
    } else {
        // Results come in the order of the requests; one whose caller stopped waiting (an
        // abort) is dropped, so it is never taken for the answer to a later request.
        Result r;
        std::memcpy(&r, payload, sizeof r);
        r.code = PlausibleCode(r.code);
        if (m_outstanding > 0)
            --m_outstanding;
        if (m_outstanding == 0)
            m_result = r;
    }
    return true;
}

void Device::Fail(int code, const char* what) {
    platform::TraceF("lld: %s: helper ended, result %d", what, code);
    m_helper.Kill();
    m_outstanding = 0;
    m_failure = code;
}

int Device::Request(std::uint32_t type, const void* data, std::size_t size, int silenceMs,
                    bool abortable, Result* result) {
    m_result.reset();
    if (!Send(type, data, size)) {
        Fail(kIoError, "request not delivered");
        return kIoError;
    }
    ++m_outstanding;
    return AwaitResult(silenceMs, abortable, result);
}

int Device::AwaitResult(int silenceMs, bool abortable, Result* result) {
    while (!m_result) {
        switch (Pump(silenceMs, abortable)) {
        case Io::Progress:
            break;
        case Io::Timeout:
            Fail(kDeviceSilent, "no answer within the time limit");
            return kDeviceSilent;
        case Io::Gone:
        case Io::Broken:
            Fail(kIoError, "no answer");
            return kIoError;
        case Io::Aborted:
            return kStoppedByUs;
        }
    }
    *result = *m_result;
    m_result.reset();
    return kOk;
}

// --- the driver's operations ---------------------------------------------------------------

int Device::SpawnAndOpen() {
    m_headHave = 0;
    m_inPayload = false;
    m_result.reset();
    m_outstanding = 0;
    m_closeSent = false;
    m_ringWritten = m_ringRead = m_ringReported = 0;
    // A ring of its own for every helper: what a helper that was ended left in the ring of
    // its predecessor can never be taken for rows.
    if (!m_ring.Create("ostrada-rows", kRingBytes))
        return kHelperMissing;
    if (!m_helper.Start(HelperFor(m_name), m_ring.Fd()))
        return kHelperMissing;
    m_failure = 0;
    Result r{};
    const int rc = Request(kOpen, m_name.data(), m_name.size(), m_silenceMs, false, &r);
    if (rc != kOk)
        return rc;
    if (r.code != kOk) {
        platform::TraceF("lld: open %s: result %d (SANE status %d)", m_name.c_str(), r.code,
                         r.saneStatus);
        m_helper.Kill();
    }
    return r.code;
}

int Device::Open(const char* name) {
    std::lock_guard lock(m_mutex);
    if (!name || std::strlen(name) > kMaxDeviceName)
        return kInvalid;
    m_name = name;
    return SpawnAndOpen();
}

int Device::SetAdjustments(int gamma, int threshold) {
    std::lock_guard lock(m_mutex);
    m_gamma = gamma;
    m_threshold = threshold;
    return kOk;
}

int Device::Configure(int xDpi, int yDpi, int colorMode, int left, int top, int right, int bottom,
                      int toneLevel, int source, int pushScan, int backRotation) {
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return m_failure;
    if (BitsForColorMode(colorMode) == 0 || xDpi <= 0 || yDpi <= 0 || right <= left ||
        bottom <= top || left < 0 || top < 0) {
        platform::TraceF(
            "lld: scan parameters refused: %d dpi x %d dpi, mode %d, window %d,%d-%d,%d", xDpi,
            yDpi, colorMode, left, top, right, bottom);
        return kInvalid;
    }
    if (const int rc = ReopenAfterCloseAhead(false); rc != kOk)
        return rc;
    const ConfigureRequest c{xDpi,        yDpi,     colorMode,   left,   top,
                             right,       bottom,   toneLevel,   source, m_gamma,
                             m_threshold, pushScan, backRotation};
    Result r{};
    const int rc = Request(kConfigure, &c, sizeof c, m_silenceMs, true, &r);
    if (rc != kOk)
        return rc;
    if (r.code != kOk) {
        platform::TraceF("lld: scan parameters refused by the device: result %d", r.code);
        return r.code;
    }
    m_config = c;
    m_feeder = r.value1 != 0;
    m_paramsKnown = false;
    return kOk;
}

int Device::GetParameters(int* pixelsPerLine, int* reserved) {
    std::lock_guard lock(m_mutex);
    if (!pixelsPerLine || !reserved)
        return kInvalid;
    return QueryParameters(pixelsPerLine, reserved);
}

int Device::QueryParameters(int* pixelsPerLine, int* reserved) {
    if (m_failure)
        return m_failure;
    if (!m_config)
        return kInvalid;
    if (const int reopened = ReopenAfterCloseAhead(true); reopened != kOk)
        return reopened;
    Result r{};
    const int rc = Request(kParams, nullptr, 0, m_silenceMs, true, &r);
    if (rc != kOk)
        return rc;
    if (r.code != kOk)
        return r.code;
    const int bits = BitsForColorMode(m_config->colorMode);
    if (r.value1 <= 0 || static_cast<std::uint32_t>(r.value3) != RowBytes(bits, r.value1)) {
        Fail(kIoError, "inconsistent scan parameters");
        return kIoError;
    }
    m_pixelsPerLine = r.value1;
    m_rowBytes = static_cast<std::uint32_t>(r.value3);
    m_paramsKnown = true;
    *pixelsPerLine = r.value1;
    *reserved = r.value2;
    return kOk;
}

void Device::BeginPage(int lines) {
    m_pageActive = true;
    m_pageEnded = false;
    m_pageEndCode = 0;
    m_pageBytes = 0;
    m_expectedLines = lines;
    m_ringRead = m_ringWritten;
    m_aborted = false;
    m_startError = 0;
    m_linesDelivered = 0;
}

int Device::Start() {
    int notify = 0;
    int rc = kOk;
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_aborted = false;
        if (m_failure) {
            m_startError = m_failure;
            return m_failure;
        }
        if (m_closeSent) {
            rc = ReopenAfterCloseAhead(true);
            if (rc != kOk) {
                m_startError = rc;
                return rc;
            }
        }
        if (!m_paramsKnown) {
            int ppl = 0, reserved = 0;
            rc = QueryParameters(&ppl, &reserved);
            if (rc != kOk) {
                m_startError = rc;
                return rc;
            }
        }
        Result r{};
        rc = Request(kStart, nullptr, 0, m_silenceMs, true, &r);
        if (rc == kOk)
            rc = r.code;
        if (rc == kOk) {
            BeginPage(r.value1);
        } else {
            // The agent does not look at this result: the first read reports it.
            m_startError = rc;
            if (rc == kAbortedByDevice) {
                m_deviceCancelled = true;
                notify = eScnrNotify_abort;
            }
            platform::TraceF("lld: start: result %d", rc);
        }
    }
    if (notify)
        Notify(notify);
    return rc;
}

bool Device::PageRowsComplete() const {
    return m_expectedLines >= 0 && m_rowBytes > 0 &&
           m_pageBytes >= static_cast<std::uint64_t>(m_expectedLines) * m_rowBytes;
}

int Device::ReadLine(unsigned char* line, unsigned int lineBytes, unsigned int* bytesRead) {
    int notify = 0;
    int rc = kOk;
    {
        std::lock_guard lock(m_mutex);
        if (!line || lineBytes == 0 || !bytesRead)
            return kInvalid;
        *bytesRead = 0;
        if (m_aborted)
            return kStoppedByUs;
        if (m_startError)
            return m_startError;
        if (m_failure)
            return m_failure;
        if (!m_started || !m_pageActive)
            return kInvalid;
        for (;;) {
            if (m_pageEnded && m_pageEndCode != kOk) {
                rc = m_pageEndCode;
                if (rc == kAbortedByDevice && !m_deviceCancelled) {
                    m_deviceCancelled = true;
                    notify = eScnrNotify_abort;
                }
                break;
            }
            if (Buffered() >= m_rowBytes || m_pageEnded ||
                (!m_helper.Alive() && PageRowsComplete())) {
                // A device that ends its page early leaves white rows.
                const std::size_t have = std::min<std::size_t>(Buffered(), m_rowBytes);
                const std::size_t copy = std::min<std::size_t>(have, lineBytes);
                std::memcpy(line, m_ring.At(m_ringRead), copy);
                std::memset(line + copy, 0xFF, lineBytes - copy);
                m_ringRead += have;
                if (m_ringRead - m_ringReported >= m_ring.Size() / 4)
                    ReportTaken();
                *bytesRead = lineBytes;
                ++m_linesDelivered;
                m_bytesDelivered += lineBytes;
                if (!m_feeder && m_linesDelivered.load() == m_expectedLines)
                    CloseAhead();
                break;
            }
            const bool tail = PageRowsComplete();
            const Io io = Pump(tail ? m_graceMs : m_silenceMs, true);
            if (io == Io::Progress)
                continue;
            if (io == Io::Aborted) {
                rc = kStoppedByUs;
                break;
            }
            if (tail) {
                // Every row is here and only the page's end is missing: a backend that hangs
                // after its last row (some do, in sane_cancel) costs the grace time, not the page.
                platform::TraceF("lld: the page's end did not come; helper ended, page kept");
                m_helper.Kill();
                m_pageEnded = true;
                m_pageEndCode = kOk;
                continue;
            }
            Fail(io == Io::Timeout ? kDeviceSilent : kIoError, "reading the page");
            rc = m_failure;
            break;
        }
    }
    if (notify)
        Notify(notify);
    return rc;
}

int Device::DrainPage() {
    while (m_pageActive && !m_pageEnded) {
        const bool tail = PageRowsComplete();
        const Io io = Pump(tail ? m_graceMs : m_silenceMs, true);
        if (io == Io::Progress)
            continue;
        if (io == Io::Aborted)
            return kStoppedByUs;
        if (tail) {
            platform::TraceF("lld: the page's end did not come; helper ended, page kept");
            m_helper.Kill();
            m_pageEnded = true;
            m_pageEndCode = kOk;
            break;
        }
        Fail(io == Io::Timeout ? kDeviceSilent : kIoError, "finishing the page");
        return m_failure;
    }
    return m_pageEndCode;
}

void Device::CloseAhead() {
    if (m_closeSent || !m_helper.Alive() || m_aborted)
        return;
    // The helper takes the request between two reads of a page's tail, or once the page has
    // ended; its answer and its end are collected by Close.
    m_result.reset();
    if (!Send(kClose, nullptr, 0))
        return; // the next exchange finds the helper gone
    ++m_outstanding;
    m_closeSent = true;
}

int Device::ReopenAfterCloseAhead(bool configure) {
    if (!m_closeSent)
        return kOk;
    Result r{};
    if (m_helper.Alive() && AwaitResult(m_graceMs, false, &r) != kOk)
        platform::TraceF("lld: close not answered; helper ended");
    m_pageActive = false;
    // With the settings of the device closed (Restart), or for new ones.
    return configure && m_config ? Restart() : SpawnAndOpen();
}

int Device::Restart() {
    // The helper was ended after a page whose rows had all arrived. A new one opens the device
    // again, with the same settings, and goes on with the next sheet.
    platform::TraceF("lld: starting a new helper for the next sheet");
    int rc = SpawnAndOpen();
    if (rc != kOk || !m_config)
        return rc != kOk ? rc : kInvalid;
    Result r{};
    rc = Request(kConfigure, &*m_config, sizeof *m_config, m_silenceMs, true, &r);
    if (rc == kOk)
        rc = r.code;
    if (rc == kOk)
        rc = Request(kParams, nullptr, 0, m_silenceMs, true, &r);
    if (rc == kOk)
        rc = r.code;
    if (rc == kOk && r.value1 != m_pixelsPerLine) {
        Fail(kIoError, "the device changed its row size");
        rc = kIoError;
    }
    return rc;
}

int Device::NextPushStatus() {
    int notify = 0;
    int rc = kOk;
    {
        std::lock_guard lock(m_mutex);
        if (!m_feeder) {
            // A flatbed holds one sheet.
            rc = kNoMorePages;
            notify = eScnrNotify_endjob;
        } else if (m_aborted || !m_started) {
            rc = kNoMorePages;
        } else {
            rc = DrainPage();
            if (rc == kOk && m_failure == 0 && !m_helper.Alive())
                rc = Restart();
            if (rc == kOk && m_failure)
                rc = m_failure;
            if (rc == kOk) {
                m_pageActive = false;
                Result r{};
                rc = Request(kStart, nullptr, 0, m_silenceMs, true, &r);
                if (rc == kOk)
                    rc = r.code;
                if (rc == kOk)
                    BeginPage(r.value1);
            }
            if (rc == kNoDocuments) {
                rc = kNoMorePages;
                notify = eScnrNotify_endjob;
            } else if (rc == kAbortedByDevice) {
                m_deviceCancelled = true;
                notify = eScnrNotify_abort;
            } else if (rc != kOk && rc != kStoppedByUs) {
                m_nextPageError = rc;
                platform::TraceF("lld: next sheet: result %d", rc);
            }
            if (rc != kOk)
                m_pageActive = false;
        }
    }
    if (notify)
        Notify(notify);
    return rc;
}

int Device::Abort() {
    m_abortRequested = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    }
    bool interrupted = false;
    {
        std::lock_guard lock(m_mutex);
        // A page whose every row was delivered is over, also when its end has not come yet.
        interrupted = m_pageActive && !m_pageEnded && !m_aborted && !m_closeSent;
        if (m_pageActive)
            m_aborted = true; // rows still on their way are dropped from now on
        m_pageActive = false;
        m_ringRead = m_ringWritten;
        std::uint64_t drained;
        if (m_wakeFd >= 0) [[maybe_unused]]
            ssize_t ignored = ::read(m_wakeFd, &drained, sizeof drained);
        m_abortRequested = false;
        if (interrupted && m_helper.Alive()) {
            Result r{};
            if (Request(kCancel, nullptr, 0, m_graceMs, false, &r) != kOk)
                platform::TraceF("lld: cancel not answered; helper ended");
        }
    }
    if (interrupted)
        Notify(eScnrNotify_abort);
    return kOk;
}

int Device::Close() {
    std::lock_guard lock(m_mutex);
    m_pageActive = false; // rows still on their way are dropped
    if (m_helper.Alive()) {
        Result r{};
        const int rc = m_closeSent ? AwaitResult(m_graceMs, false, &r)
                                   : Request(kClose, nullptr, 0, m_graceMs, false, &r);
        if (rc != kOk)
            platform::TraceF("lld: close not answered; helper ended");
    }
    m_closeSent = false;
    m_helper.Kill();
    m_ring.Reset();
    m_pageActive = false;
    // The agent shows an error after the saved pages when the device stopped the job itself
    // (30), or when a later sheet failed and this platform takes the next-page answer as "no
    // more pages" (12). Platform C shows the next-page answer itself.
    if (m_deviceCancelled)
        return kAbortedByDevice;
    if (m_nextPageError && m_variant != OpenVariant::PlatformC)
        return kIoError;
    return kOk;
}

} // namespace ostrada::sanebridge
