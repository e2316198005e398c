// ostrada-sane-helper: runs libsane for lld.so in a process of its own.
//
// A SANE backend is code the agent does not control; some hang in sane_cancel or sane_exit, or
// never answer a read. Here they can only hang this process, which lld.so kills. The helper
// speaks the protocol of Protocol.h on file descriptor 3 and turns every page into the agent's
// rows before sending it (Layout.h).
//
// Test hook: OSTRADA_SANE_TEST_STALL = open | read | page-end | close makes the helper stop
// answering at that point (open: before answering Open; read: before the first read of a page;
// page-end: after a page's last row, before its end; close: on Close), so the tests can show
// that a silent device never holds the agent.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "../DriverCodes.h"
#include "../Protocol.h"
#include "../Trace.h"
#include "Choice.h"
#include "Layout.h"
#include "devicelock.h"

// The helper exits with _exit once its work is done; a sanitizer's leak report at exit would
// only list the backends' own allocations.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

namespace ostrada::sanebridge {

namespace {

int CodeForStatus(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
        return kOk;
    case SANE_STATUS_UNSUPPORTED:
        return kUnsupported;
    case SANE_STATUS_CANCELLED:
        return kAbortedByDevice;
    case SANE_STATUS_DEVICE_BUSY:
    case SANE_STATUS_ACCESS_DENIED:
        return kDeviceBusy;
    case SANE_STATUS_INVAL:
        return kInvalid;
    case SANE_STATUS_JAMMED:
        return kJammed;
    case SANE_STATUS_NO_DOCS:
        return kNoDocuments;
    case SANE_STATUS_COVER_OPEN:
        return kCoverOpen;
    case SANE_STATUS_NO_MEM:
        return kNoMemory;
    case SANE_STATUS_IO_ERROR:
    default:
        return kIoError;
    }
}

[[noreturn]] void StallForever(const char* where) {
    Trace("sane-helper: test stall at %s", where);
    for (;;)
        ::pause();
}

class Channel {
public:
    explicit Channel(int fd) : m_fd(fd) {}

    // One whole frame; false when the other end has gone or sent a frame out of bounds.
    bool Read(FrameHeader& header, std::vector<std::uint8_t>& payload) {
        if (!ReadExact(&header, sizeof header))
            return false;
        if (header.length > kMaxPayload) {
            Trace("sane-helper: request of %u bytes refused", header.length);
            return false;
        }
        payload.resize(header.length);
        return header.length == 0 || ReadExact(payload.data(), header.length);
    }

    bool Readable() const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    bool Send(std::uint32_t type, const void* data, std::size_t size) {
        FrameHeader header{type, static_cast<std::uint32_t>(size)};
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), size}};
        int count = size > 0 ? 2 : 1;
        iovec* part = parts;
        while (count > 0) {
            const ssize_t n = ::writev(m_fd, part, count);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            std::size_t left = static_cast<std::size_t>(n);
            while (count > 0 && left >= part->iov_len) {
                left -= part->iov_len;
                ++part;
                --count;
            }
            if (count > 0) {
                part->iov_base = static_cast<char*>(part->iov_base) + left;
                part->iov_len -= left;
            }
        }
        return true;
    }

private:
    bool ReadExact(void* data, std::size_t size) {
        auto* p = static_cast<std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = ::read(m_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_fd;
};

std::string Trim(std::string s) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

class Session {
public:
    explicit Session(Channel& channel) : m_channel(channel) {
        if (const char* stall = std::getenv("OSTRADA_SANE_TEST_STALL"))
            m_stall = stall;
    }

    [[noreturn]] void Run() {
        FrameHeader header{};
        std::vector<std::uint8_t> payload;
        for (;;) {
            if (!m_channel.Read(header, payload))
                Shutdown();
            Dispatch(header, payload);
        }
    }

private:
    void Dispatch(const FrameHeader& header, const std::vector<std::uint8_t>& payload) {
        switch (header.type) {
        case kOpen:
            OnOpen(payload);
            break;
        case kConfigure:
            OnConfigure(payload);
            break;
        case kParams:
            OnParams();
            break;
        case kStart:
            OnStart();
            break;
        case kCancel:
            if (m_scanning)
                ::sane_cancel(m_handle);
            m_scanning = false;
            Reply(kOk, SANE_STATUS_GOOD);
            break;
        case kClose:
            OnClose();
        default:
            Reply(kInvalid, SANE_STATUS_INVAL);
            break;
        }
    }

    void Reply(int code, SANE_Status status, int v1 = 0, int v2 = 0, int v3 = 0) {
        const Result r{code, static_cast<std::int32_t>(status), v1, v2, v3};
        if (!m_channel.Send(kResult, &r, sizeof r))
            Shutdown();
    }

    // --- the session -----------------------------------------------------------------------

    void OnOpen(const std::vector<std::uint8_t>& payload) {
        if (m_stall == "open")
            StallForever("open");
        if (m_handle || payload.size() > kMaxDeviceName ||
            std::find(payload.begin(), payload.end(), 0) != payload.end()) {
            Reply(kInvalid, SANE_STATUS_INVAL);
            return;
        }
        const std::string name(payload.begin(), payload.end());
        if (!m_inited) {
            SANE_Int version = 0;
            const SANE_Status st = ::sane_init(&version, nullptr);
            if (st != SANE_STATUS_GOOD) {
                Trace("sane-helper: sane_init: %s", ::sane_strstatus(st));
                Reply(CodeForStatus(st), st);
                return;
            }
            m_inited = true;
        }
        // The push monitor polls the device's buttons with the device open for a moment and
        // the lock held; waiting for the lock keeps the two from meeting in the backend, and
        // holding it for as long as the device is open keeps the monitor away during the job.
        // A lock that stays taken (a monitor stuck in a backend) does not stop the job.
        if (m_deviceLock < 0) {
            m_deviceLock = devicelock::Acquire(name, 3000);
            if (m_deviceLock < 0)
                Trace("sane-helper: device lock for %s not taken (%s)", name.c_str(),
                      m_deviceLock == -1 ? "held elsewhere" : "no lock file");
        }
        const SANE_Status st = ::sane_open(name.c_str(), &m_handle);
        if (st != SANE_STATUS_GOOD) {
            m_handle = nullptr;
            ReleaseDeviceLock();
            Trace("sane-helper: sane_open(%s): %s", name.c_str(), ::sane_strstatus(st));
            // An unknown device is reported by most backends as an invalid argument; the agent
            // shows the general text for it.
            Reply(CodeForStatus(st), st);
            return;
        }
        Trace("sane-helper: opened %s", name.c_str());
        Reply(kOk, SANE_STATUS_GOOD);
    }

    [[noreturn]] void OnClose() {
        if (m_stall == "close")
            StallForever("close");
        EndSane();
        Reply(kOk, SANE_STATUS_GOOD);
        ::_exit(0);
    }

    void EndSane() {
        if (m_handle) {
            if (m_scanning)
                ::sane_cancel(m_handle);
            ::sane_close(m_handle);
        }
        if (m_inited)
            ::sane_exit();
        m_handle = nullptr;
        m_scanning = false;
        m_inited = false;
        ReleaseDeviceLock();
    }

    void ReleaseDeviceLock() {
        if (m_deviceLock >= 0)
            ::close(m_deviceLock);
        m_deviceLock = -1;
    }

    [[noreturn]] void Shutdown() {
        // lld.so has gone (or broke the protocol): leave the device as a frontend should.
        EndSane();
        ::_exit(0);
    }

    // --- options ---------------------------------------------------------------------------

    int OptionCount() {
        SANE_Int count = 0;
        if (::sane_control_option(m_handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
            SANE_STATUS_GOOD)
            return 0;
        return count;
    }

    // Every lookup asks for all descriptors again: options may change after any set, and some
    // backends refuse to set an option whose descriptor was not fetched since.
    int Find(const char* name) {
        const int count = OptionCount();
        int found = -1;
        for (int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = ::sane_get_option_descriptor(m_handle, i);
            if (found < 0 && d && d->name && std::strcmp(d->name, name) == 0)
                found = i;
        }
        return found;
    }

    const SANE_Option_Descriptor* Desc(int i) { return ::sane_get_option_descriptor(m_handle, i); }

    bool Usable(int i) {
        const SANE_Option_Descriptor* d = i > 0 ? Desc(i) : nullptr;
        return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
    }

    int FindUsable(const char* name) {
        const int i = Find(name);
        return i > 0 && Usable(i) ? i : -1;
    }

    static double ToDouble(const SANE_Option_Descriptor* d, SANE_Word w) {
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
    }

    static SANE_Word FromDouble(const SANE_Option_Descriptor* d, double v) {
        if (d->type == SANE_TYPE_FIXED)
            return SANE_FIX(v);
        return static_cast<SANE_Word>(std::lround(std::clamp(v, -2147483648.0, 2147483647.0)));
    }

    // The value the option's constraint allows nearest to v.
    static double Constrain(const SANE_Option_Descriptor* d, double v) {
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            const SANE_Range* r = d->constraint.range;
            return SnapToRange(v, ToDouble(d, r->min), ToDouble(d, r->max), ToDouble(d, r->quant));
        }
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
            d->constraint.word_list[0] > 0) {
            std::vector<double> list;
            for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
                list.push_back(ToDouble(d, d->constraint.word_list[k]));
            return NearestInList(v, list);
        }
        return v;
    }

    std::vector<double> WordList(int i) {
        std::vector<double> list;
        const SANE_Option_Descriptor* d = Desc(i);
        if (d && d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list)
            for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
                list.push_back(ToDouble(d, d->constraint.word_list[k]));
        return list;
    }

    SANE_Status SetNumber(int i, double v, double* actual = nullptr) {
        const SANE_Option_Descriptor* d = Desc(i);
        if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
            d->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
            return SANE_STATUS_INVAL;
        SANE_Word w = FromDouble(d, Constrain(d, v));
        SANE_Status st = ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, &w, nullptr);
        if (st != SANE_STATUS_GOOD)
            return st;
        if (actual) {
            // The backend may round; ask what it kept.
            SANE_Word kept = w;
            d = Desc(i);
            if (d && ::sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, &kept, nullptr) ==
                         SANE_STATUS_GOOD)
                *actual = ToDouble(d, kept);
            else
                *actual = ToDouble(d ? d : Desc(i), w);
        }
        return SANE_STATUS_GOOD;
    }

    SANE_Status SetString(int i, const std::string& value) {
        const SANE_Option_Descriptor* d = Desc(i);
        if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 ||
            value.size() >= static_cast<std::size_t>(d->size))
            return SANE_STATUS_INVAL;
        std::vector<char> buffer(static_cast<std::size_t>(d->size), '\0');
        std::memcpy(buffer.data(), value.data(), value.size());
        return ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
    }

    SANE_Status SetBool(int i, bool value) {
        const SANE_Option_Descriptor* d = Desc(i);
        if (!d || d->type != SANE_TYPE_BOOL)
            return SANE_STATUS_INVAL;
        SANE_Bool b = value ? SANE_TRUE : SANE_FALSE;
        return ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, &b, nullptr);
    }

    std::string GetString(int i) {
        const SANE_Option_Descriptor* d = Desc(i);
        if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
            return {};
        std::vector<char> buffer(static_cast<std::size_t>(d->size) + 1, '\0');
        if (::sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
            SANE_STATUS_GOOD)
            return {};
        return std::string(buffer.data());
    }

    std::vector<std::string> StringList(int i) {
        std::vector<std::string> list;
        const SANE_Option_Descriptor* d = Desc(i);
        if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
            for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                list.emplace_back(*s);
        return list;
    }

    // --- configuration ---------------------------------------------------------------------

    void OnConfigure(const std::vector<std::uint8_t>& payload) {
        if (!m_handle || payload.size() != sizeof(ConfigureRequest) || m_scanning) {
            Reply(kInvalid, SANE_STATUS_INVAL);
            return;
        }
        ConfigureRequest c{};
        std::memcpy(&c, payload.data(), sizeof c);
        m_agentBits = BitsForColorMode(c.colorMode);
        if (m_agentBits == 0 || c.xDpi <= 0 || c.yDpi <= 0) {
            Reply(kInvalid, SANE_STATUS_INVAL);
            return;
        }
        m_threshold = c.threshold >= 0 ? std::clamp<int>(c.threshold, 1, 255) : 128;
        m_windowPixels = static_cast<int>(std::min<std::int64_t>(
            static_cast<std::int64_t>(c.right - c.left) * c.xDpi / 1200, INT_MAX));
        m_paramsKnown = false;

        bool feeder = false;
        int code = ApplySource(c.source, &feeder);
        if (code == kOk)
            code = ApplyMode(c.colorMode);
        double xDpi = c.xDpi, yDpi = c.yDpi;
        if (code == kOk)
            code = ApplyResolution(c.xDpi, c.yDpi, &xDpi, &yDpi);
        if (code != kOk) {
            Reply(code, SANE_STATUS_INVAL);
            return;
        }
        ApplyWindow(c, xDpi, yDpi);
        ApplyThreshold(c.threshold);
        ApplyGamma(c.gamma);
        ApplyPushScan(c.pushScan != 0);
        if (c.backRotation)
            Trace("sane-helper: back-side rotation asked; SANE has no common option for it");
        ApplyUserOptions();
        Reply(kOk, SANE_STATUS_GOOD, feeder ? 1 : 0);
    }

    int ApplySource(int code, bool* feeder) {
        const int i = FindUsable(SANE_NAME_SCAN_SOURCE);
        const std::vector<std::string> entries = i > 0 ? StringList(i) : std::vector<std::string>{};
        if (entries.empty()) {
            // One source only: the flatbed codes take it as it is; a feeder code means the
            // device feeds sheets (a sheet-fed scanner) and ends with "no documents".
            *feeder = IsFeederCode(code);
            if (code == 0 || code == 8 || *feeder)
                return kOk;
            Trace("sane-helper: paper source %d: the device has no source list", code);
            return kUnsupported;
        }
        const int pick = PickSource(entries, code);
        if (pick == kKeepSource) {
            *feeder = ClassifySource(GetString(i)) != SourceClass::Flatbed &&
                      ClassifySource(GetString(i)) != SourceClass::Other;
            return kOk;
        }
        if (pick == kNoSource) {
            Trace("sane-helper: paper source %d: the device has no such source", code);
            return kUnsupported;
        }
        const SANE_Status st = SetString(i, entries[static_cast<std::size_t>(pick)]);
        if (st != SANE_STATUS_GOOD) {
            Trace("sane-helper: source %s: %s", entries[static_cast<std::size_t>(pick)].c_str(),
                  ::sane_strstatus(st));
            return CodeForStatus(st);
        }
        *feeder = ClassifySource(entries[static_cast<std::size_t>(pick)]) != SourceClass::Flatbed;
        Trace("sane-helper: source %s", entries[static_cast<std::size_t>(pick)].c_str());
        return kOk;
    }

    int ApplyMode(int colorMode) {
        const int i = FindUsable(SANE_NAME_SCAN_MODE);
        const std::vector<std::string> entries = i > 0 ? StringList(i) : std::vector<std::string>{};
        auto first = [&](ModeClass cls) -> int {
            for (std::size_t k = 0; k < entries.size(); ++k)
                if (ClassifyMode(entries[k]) == cls)
                    return static_cast<int>(k);
            return -1;
        };
        int pick = -1;
        bool grayForLineart = false;
        switch (colorMode) {
        case 2:
            pick = first(ModeClass::Color);
            if (pick < 0)
                pick = first(ModeClass::Gray);
            break;
        case 1:
            pick = first(ModeClass::Gray);
            if (pick < 0)
                pick = first(ModeClass::Color);
            break;
        default:
            pick = first(ModeClass::Lineart);
            if (pick < 0) {
                // No lineart mode: grey, at depth 1 when the device offers it, else grey
                // thresholded here.
                pick = first(ModeClass::Gray);
                grayForLineart = pick >= 0;
            }
            if (pick < 0)
                pick = first(ModeClass::Color);
            break;
        }
        if (pick >= 0) {
            const std::string& mode = entries[static_cast<std::size_t>(pick)];
            const SANE_Status st = SetString(i, mode);
            if (st != SANE_STATUS_GOOD) {
                Trace("sane-helper: mode %s: %s", mode.c_str(), ::sane_strstatus(st));
                return CodeForStatus(st);
            }
            Trace("sane-helper: mode %s", mode.c_str());
        } else {
            Trace("sane-helper: no mode for colour mode %d; the device's own is converted",
                  colorMode);
        }
        const bool trueLineart =
            pick >= 0 &&
            ClassifyMode(entries[static_cast<std::size_t>(pick)]) == ModeClass::Lineart;
        const int depth = FindUsable(SANE_NAME_BIT_DEPTH);
        if (depth > 0 && !trueLineart) {
            const std::vector<double> offered = WordList(depth);
            const auto offers = [&](double v) {
                return offered.empty() ||
                       std::find(offered.begin(), offered.end(), v) != offered.end();
            };
            double want = 8;
            if (grayForLineart && offers(1))
                want = 1;
            else if (!offers(8) && offers(16))
                want = 16;
            const SANE_Status st = SetNumber(depth, want);
            if (st != SANE_STATUS_GOOD)
                Trace("sane-helper: depth %.0f: %s", want, ::sane_strstatus(st));
        }
        return kOk;
    }

    int ApplyResolution(int x, int y, double* xDpi, double* yDpi) {
        const int both = FindUsable(SANE_NAME_SCAN_RESOLUTION);
        if (both > 0) {
            double actual = x;
            const SANE_Status st = SetNumber(both, x, &actual);
            if (st != SANE_STATUS_GOOD) {
                Trace("sane-helper: resolution %d: %s", x, ::sane_strstatus(st));
                return CodeForStatus(st);
            }
            *xDpi = *yDpi = actual;
        }
        const int xr = FindUsable(SANE_NAME_SCAN_X_RESOLUTION);
        if (xr > 0 && SetNumber(xr, x, xDpi) != SANE_STATUS_GOOD)
            *xDpi = x;
        const int yr = FindUsable(SANE_NAME_SCAN_Y_RESOLUTION);
        if (yr > 0 && SetNumber(yr, y, yDpi) != SANE_STATUS_GOOD)
            *yDpi = y;
        if (*xDpi <= 0)
            *xDpi = x;
        if (*yDpi <= 0)
            *yDpi = y;
        Trace("sane-helper: resolution %.2f x %.2f dpi", *xDpi, *yDpi);
        return kOk;
    }

    void ApplyWindow(const ConfigureRequest& c, double xDpi, double yDpi) {
        struct Edge {
            const char* name;
            std::int32_t value; // 1/1200 inch
            double dpi;
        } edges[] = {{SANE_NAME_SCAN_TL_X, c.left, xDpi},
                     {SANE_NAME_SCAN_TL_Y, c.top, yDpi},
                     {SANE_NAME_SCAN_BR_X, c.right, xDpi},
                     {SANE_NAME_SCAN_BR_Y, c.bottom, yDpi}};
        for (const Edge& e : edges) {
            const int i = FindUsable(e.name);
            if (i < 0)
                continue;
            const SANE_Option_Descriptor* d = Desc(i);
            // Millimetres for most devices; a device that counts in pixels counts them at the
            // scan resolution.
            const double v =
                d->unit == SANE_UNIT_PIXEL ? e.value * e.dpi / 1200.0 : e.value * 25.4 / 1200.0;
            double actual = v;
            const SANE_Status st = SetNumber(i, v, &actual);
            if (st != SANE_STATUS_GOOD)
                Trace("sane-helper: %s %.2f: %s", e.name, v, ::sane_strstatus(st));
            else if (std::fabs(actual - v) > 1.0)
                Trace("sane-helper: %s %.2f limited to %.2f", e.name, v, actual);
        }
    }

    void ApplyThreshold(int threshold) {
        if (threshold < 0)
            return;
        const int i = FindUsable(SANE_NAME_THRESHOLD);
        if (i < 0)
            return;
        const SANE_Option_Descriptor* d = Desc(i);
        const int t = std::clamp(threshold, 0, 255);
        double v = t;
        if (d->unit == SANE_UNIT_PERCENT) {
            v = t * 100.0 / 255.0;
        } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            const double lo = ToDouble(d, d->constraint.range->min);
            const double hi = ToDouble(d, d->constraint.range->max);
            v = lo + (hi - lo) * t / 255.0;
        }
        if (SetNumber(i, v) != SANE_STATUS_GOOD)
            Trace("sane-helper: threshold not set");
    }

    void ApplyGamma(int gammaTenths) {
        if (gammaTenths <= 0)
            return;
        const double gamma = gammaTenths / 10.0;
        const int analog = FindUsable(SANE_NAME_ANALOG_GAMMA);
        if (analog > 0) {
            if (SetNumber(analog, gamma) != SANE_STATUS_GOOD)
                Trace("sane-helper: gamma not set");
            return;
        }
        const int custom = FindUsable(SANE_NAME_CUSTOM_GAMMA);
        if (custom > 0)
            SetBool(custom, true);
        const int table = FindUsable(SANE_NAME_GAMMA_VECTOR);
        if (table < 0)
            return;
        const SANE_Option_Descriptor* d = Desc(table);
        if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size < 8)
            return;
        const std::size_t n = static_cast<std::size_t>(d->size) / sizeof(SANE_Word);
        double top = 255;
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range)
            top = ToDouble(d, d->constraint.range->max);
        std::vector<SANE_Word> curve(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double in = static_cast<double>(k) / static_cast<double>(n - 1);
            curve[k] = FromDouble(d, std::round(top * std::pow(in, 1.0 / gamma)));
        }
        if (::sane_control_option(m_handle, table, SANE_ACTION_SET_VALUE, curve.data(), nullptr) !=
            SANE_STATUS_GOOD)
            Trace("sane-helper: gamma table not set");
    }

    void ApplyPushScan(bool push) {
        // The button on the device started this job: a backend that would wait for the button
        // again must not.
        const int i = FindUsable("wait-for-button");
        if (push && i > 0)
            SetBool(i, false);
    }

    // OSTRADA_SANE_OPTIONS="name=value;name=value": device options set after the agent's
    // own, for devices whose defaults need a nudge (and for the tests' test pictures).
    void ApplyUserOptions() {
        const char* env = std::getenv("OSTRADA_SANE_OPTIONS");
        if (!env)
            return;
        std::string all(env);
        std::size_t pos = 0;
        while (pos <= all.size()) {
            const std::size_t end = std::min(all.find(';', pos), all.size());
            const std::string item = Trim(all.substr(pos, end - pos));
            pos = end + 1;
            if (item.empty())
                continue;
            const std::size_t eq = item.find('=');
            const std::string name = Trim(item.substr(0, eq));
            const std::string value = eq == std::string::npos ? "" : Trim(item.substr(eq + 1));
            const SANE_Status st = SetFromText(name, value);
            if (st != SANE_STATUS_GOOD)
                Trace("sane-helper: option %s=%s: %s", name.c_str(), value.c_str(),
                      ::sane_strstatus(st));
        }
    }

    SANE_Status SetFromText(const std::string& name, const std::string& value) {
        const int i = FindUsable(name.c_str());
        if (i < 0)
            return SANE_STATUS_UNSUPPORTED;
        const SANE_Option_Descriptor* d = Desc(i);
        switch (d->type) {
        case SANE_TYPE_BOOL: {
            const bool on = value == "yes" || value == "true" || value == "1" || value == "on";
            const bool off = value == "no" || value == "false" || value == "0" || value == "off";
            if (!on && !off)
                return SANE_STATUS_INVAL;
            return SetBool(i, on);
        }
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            char* rest = nullptr;
            const double v = std::strtod(value.c_str(), &rest);
            if (rest == value.c_str() || *rest != '\0')
                return SANE_STATUS_INVAL;
            return SetNumber(i, v);
        }
        case SANE_TYPE_STRING:
            return SetString(i, value);
        case SANE_TYPE_BUTTON:
            return ::sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, nullptr, nullptr);
        default:
            return SANE_STATUS_UNSUPPORTED;
        }
    }

    // --- scanning --------------------------------------------------------------------------

    void OnParams() {
        if (!m_handle || m_agentBits == 0) {
            Reply(kInvalid, SANE_STATUS_INVAL);
            return;
        }
        SANE_Parameters p{};
        const SANE_Status st = ::sane_get_parameters(m_handle, &p);
        if (st != SANE_STATUS_GOOD || p.pixels_per_line <= 0) {
            Reply(st == SANE_STATUS_GOOD ? kIoError : CodeForStatus(st), st);
            return;
        }
        // The agent sizes its rows from this answer; every page keeps it. Never more pixels
        // than the agent's window holds at its resolution: the agent makes its rows no wider
        // than the window and copies each of our rows into one.
        int ppl = p.pixels_per_line;
        if (m_windowPixels > 0 && ppl > m_windowPixels)
            ppl = m_windowPixels;
        m_target = TargetFormat{m_agentBits, ppl, m_threshold};
        m_paramsKnown = true;
        Reply(kOk, SANE_STATUS_GOOD, ppl, p.lines, static_cast<int>(TargetRowBytes(m_target)));
    }

    void OnStart() {
        if (!m_handle || !m_paramsKnown) {
            Reply(kInvalid, SANE_STATUS_INVAL);
            return;
        }
        if (m_scanning)
            ::sane_cancel(m_handle);
        m_scanning = false;
        SANE_Status st = ::sane_start(m_handle);
        if (st != SANE_STATUS_GOOD) {
            Trace("sane-helper: sane_start: %s", ::sane_strstatus(st));
            Reply(CodeForStatus(st), st);
            return;
        }
        m_scanning = true;
        SANE_Parameters p{};
        st = ::sane_get_parameters(m_handle, &p);
        if (st != SANE_STATUS_GOOD || !SourceIsConsistent(Source(p))) {
            Trace("sane-helper: unusable frame parameters (%s)", ::sane_strstatus(st));
            ::sane_cancel(m_handle);
            m_scanning = false;
            Reply(st == SANE_STATUS_GOOD ? kIoError : CodeForStatus(st), st);
            return;
        }
        Reply(kOk, SANE_STATUS_GOOD, p.lines);
        Stream(p);
    }

    static SourceFormat Source(const SANE_Parameters& p) {
        SourceFormat s;
        s.kind = static_cast<FrameKind>(std::clamp<int>(p.format, 0, 4));
        s.depth = p.depth;
        s.pixelsPerLine = p.pixels_per_line;
        s.bytesPerLine = p.bytes_per_line;
        return s;
    }

    // Streams one page: Data frames of whole agent rows, then PageEnd.
    void Stream(SANE_Parameters p) {
        if (m_stall == "read")
            StallForever("read");
        constexpr std::size_t kBatch = 256 * 1024;
        SourceFormat src = Source(p);
        const std::size_t rowBytes = TargetRowBytes(m_target);
        // Rows that need no change at all (8-bit grey or colour, the agreed width, no padding).
        const bool identity = src.depth == 8 && src.pixelsPerLine == m_target.pixelsPerLine &&
                              static_cast<std::size_t>(src.bytesPerLine) == rowBytes &&
                              ((src.kind == FrameKind::Rgb && m_target.bitsPerPixel == 24) ||
                               (src.kind == FrameKind::Gray && m_target.bitsPerPixel == 8));
        std::vector<std::uint8_t> out;
        out.reserve(kBatch + rowBytes);
        std::vector<std::uint8_t> planes[3];
        // Never filled in advance: a batch uses the first few hundred KiB of it, and only what
        // the reads bring is ever touched.
        const std::size_t bufSize = std::max<std::size_t>(1u << 20, 4u * src.bytesPerLine);
        const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bufSize]);
        std::size_t have = 0;
        // Rows wait for a batch at most this long: a slow device must not look silent to
        // lld.so, which counts the time without a byte.
        constexpr auto kMaxHold = std::chrono::milliseconds(100);
        auto lastSend = std::chrono::steady_clock::now();
        const auto due = [&] { return std::chrono::steady_clock::now() - lastSend >= kMaxHold; };
        const auto sent = [&] { lastSend = std::chrono::steady_clock::now(); };

        for (;;) {
            if (m_channel.Readable() && RequestWhileStreaming())
                return;
            SANE_Int len = 0;
            const SANE_Int room =
                static_cast<SANE_Int>(std::min<std::size_t>(bufSize - have, INT_MAX));
            const SANE_Status st = ::sane_read(m_handle, buf.get() + have, room, &len);
            if (st == SANE_STATUS_GOOD) {
                if (len < 0 || len > room) {
                    EndPage(kIoError, SANE_STATUS_IO_ERROR);
                    return;
                }
                if (len == 0) {
                    ::usleep(1000);
                    continue;
                }
                have += static_cast<std::size_t>(len);
                const std::size_t bpl = static_cast<std::size_t>(src.bytesPerLine);
                std::size_t off = 0;
                if (identity) {
                    // The device's rows are already the agent's: gather a batch in the read
                    // buffer and send it from there.
                    if (have < kBatch && have + bpl <= bufSize && !due())
                        continue;
                    const std::size_t whole = have / bpl * bpl;
                    if (whole > 0) {
                        if (!m_channel.Send(kData, buf.get(), whole))
                            Shutdown();
                        sent();
                    }
                    off = whole;
                }
                for (; have - off >= bpl; off += bpl) {
                    const std::uint8_t* row = buf.get() + off;
                    if (src.kind == FrameKind::Gray || src.kind == FrameKind::Rgb) {
                        const std::size_t at = out.size();
                        out.resize(at + rowBytes);
                        ConvertRow(src, row, m_target, out.data() + at);
                        if (out.size() >= kBatch) {
                            if (!SendData(out))
                                Shutdown();
                            sent();
                        }
                    } else {
                        std::vector<std::uint8_t>& plane = planes[static_cast<int>(src.kind) - 2];
                        const std::size_t at = plane.size();
                        plane.resize(at + static_cast<std::size_t>(src.pixelsPerLine));
                        ExtractSamples(src, row, plane.data() + at);
                    }
                }
                if (due() && !identity) {
                    // Converted rows go out; a three-pass page, which has none before its last
                    // frame, sends an empty frame so that lld.so knows the device is alive.
                    if (!(out.empty() ? m_channel.Send(kData, nullptr, 0) : SendData(out)))
                        Shutdown();
                    sent();
                }
                std::memmove(buf.get(), buf.get() + off, have - off);
                have -= off;
                continue;
            }
            if (st != SANE_STATUS_EOF) {
                Trace("sane-helper: sane_read: %s", ::sane_strstatus(st));
                EndPage(CodeForStatus(st), st);
                return;
            }
            if (!p.last_frame && src.kind != FrameKind::Gray && src.kind != FrameKind::Rgb) {
                // A three-pass device: the next colour is a frame of its own.
                SANE_Status next = ::sane_start(m_handle);
                if (next == SANE_STATUS_GOOD)
                    next = ::sane_get_parameters(m_handle, &p);
                if (next != SANE_STATUS_GOOD || !SourceIsConsistent(Source(p)) ||
                    p.pixels_per_line != src.pixelsPerLine) {
                    Trace("sane-helper: next frame: %s", ::sane_strstatus(next));
                    EndPage(next == SANE_STATUS_GOOD ? kIoError : CodeForStatus(next), next);
                    return;
                }
                src = Source(p);
                have = 0;
                continue;
            }
            if (identity && have >= static_cast<std::size_t>(src.bytesPerLine)) {
                const std::size_t whole = have / src.bytesPerLine * src.bytesPerLine;
                if (!m_channel.Send(kData, buf.get(), whole))
                    Shutdown();
            }
            if (src.kind != FrameKind::Gray && src.kind != FrameKind::Rgb)
                InterleavePlanes(planes, src.pixelsPerLine, out);
            if (!out.empty() && !SendData(out))
                Shutdown();
            if (m_stall == "page-end")
                StallForever("page-end");
            EndPage(kOk, SANE_STATUS_EOF);
            return;
        }
    }

    void InterleavePlanes(std::vector<std::uint8_t> (&planes)[3], int ppl,
                          std::vector<std::uint8_t>& out) {
        const std::size_t w = static_cast<std::size_t>(ppl);
        std::size_t rows = SIZE_MAX;
        for (const auto& plane : planes)
            rows = std::min(rows, plane.size() / w);
        const std::size_t rowBytes = TargetRowBytes(m_target);
        for (std::size_t y = 0; y < rows; ++y) {
            const std::size_t at = out.size();
            out.resize(at + rowBytes);
            ConvertPlanes(planes[0].data() + y * w, planes[1].data() + y * w,
                          planes[2].data() + y * w, ppl, m_target, out.data() + at);
            if (out.size() >= 256 * 1024 && !SendData(out))
                Shutdown();
        }
    }

    bool SendData(std::vector<std::uint8_t>& out) {
        const bool ok = m_channel.Send(kData, out.data(), out.size());
        out.clear();
        return ok;
    }

    void EndPage(int code, SANE_Status status) {
        const PageEnd end{code, static_cast<std::int32_t>(status)};
        if (!m_channel.Send(kPageEnd, &end, sizeof end))
            Shutdown();
        // Every page ends with sane_cancel, as SANE asks of a frontend; the end was sent first,
        // so a backend that hangs in it has already given the whole page.
        ::sane_cancel(m_handle);
        m_scanning = false;
    }

    // A request while a page streams. True when the stream must stop.
    bool RequestWhileStreaming() {
        FrameHeader header{};
        std::vector<std::uint8_t> payload;
        if (!m_channel.Read(header, payload))
            Shutdown();
        if (header.type == kCancel || header.type == kClose) {
            ::sane_cancel(m_handle);
            m_scanning = false;
            const PageEnd end{kStoppedByUs, SANE_STATUS_CANCELLED};
            if (!m_channel.Send(kPageEnd, &end, sizeof end))
                Shutdown();
            if (header.type == kClose)
                OnClose();
            Reply(kOk, SANE_STATUS_GOOD);
            return true;
        }
        Reply(kInvalid, SANE_STATUS_INVAL);
        return false;
    }

    Channel& m_channel;
    SANE_Handle m_handle = nullptr;
    bool m_inited = false;
    int m_deviceLock = -1; // the device lock shared with the push monitor (devicelock.h)
    bool m_scanning = false;
    bool m_paramsKnown = false;
    int m_agentBits = 0;
    int m_threshold = 128;
    int m_windowPixels = 0; // the agent's window width at the agent's resolution
    TargetFormat m_target{};
    std::string m_stall;
};

} // namespace

} // namespace ostrada::sanebridge

int main(int argc, char** argv) {
    using namespace ostrada::sanebridge;
    // Expected: ostrada-sane-helper --parent <pid>. The channel is always descriptor 3.
    pid_t parent = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--parent") == 0)
            parent = static_cast<pid_t>(std::atol(argv[i + 1]));
    std::signal(SIGPIPE, SIG_IGN);
    // The helper must not outlive the agent, whatever the backend is doing.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent <= 0 || ::getppid() != parent)
        return 2;
    ::close_range(kHelperChannelFd + 1, ~0u, 0);
    Channel channel(kHelperChannelFd);
    Session session(channel);
    session.Run();
}
