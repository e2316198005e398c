#include "Session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "../DriverCodes.h"
#include "Configure.h"
#include "DeviceOptions.h"
#include "platform/devicelock.h"
#include "platform/trace.h"

namespace ostrada::sanebridge {

Session::Session(Channel& channel) : m_channel(channel) {
    if (const char* stall = std::getenv("OSTRADA_SANE_TEST_STALL"))
        m_stall = stall;
}

void Session::StallForever(const char* where) {
    platform::TraceF("sane-helper: test stall at %s", where);
    for (;;)
        ::pause();
}

void Session::OnCancel() {
    if (m_scanning)
        ::sane_cancel(m_handle);
    m_scanning = false;
    Reply(kOk, SANE_STATUS_GOOD);
}

void Session::OnUnknown() {
    Reply(kInvalid, SANE_STATUS_INVAL);
}

void Session::Reply(int code, SANE_Status status, int v1, int v2, int v3) {
    const Result r{code, static_cast<std::int32_t>(status), v1, v2, v3};
    if (!m_channel.Send(kResult, &r, sizeof r))
        Shutdown();
}

void Session::OnOpen(const std::vector<std::uint8_t>& payload) {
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
            platform::TraceF("sane-helper: sane_init: %s", ::sane_strstatus(st));
            Reply(CodeForStatus(st), st);
            return;
        }
        m_inited = true;
    }
    // The push monitor polls the device's buttons with the device open for a moment and the
    // lock held exclusively; waiting for a share of it keeps the two from meeting in the
    // backend, and holding the share while the device is open keeps the monitor away during the
    // job (other jobs share it). A lock that stays taken (a monitor stuck in a backend) does not
    // stop the job.
    if (!m_deviceLock.Held()) {
        using LockResult = platform::DeviceLock::Result;
        const LockResult taken = m_deviceLock.Acquire(name, 3000, /*exclusive=*/false);
        if (taken != LockResult::Taken)
            platform::TraceF("sane-helper: device lock for %s not taken (%s)", name.c_str(),
                             taken == LockResult::HeldElsewhere ? "held elsewhere"
                                                                : "no lock file");
    }
    const SANE_Status st = ::sane_open(name.c_str(), &m_handle);
    if (st != SANE_STATUS_GOOD) {
        m_handle = nullptr;
        m_deviceLock.Release();
        platform::TraceF("sane-helper: sane_open(%s): %s", name.c_str(), ::sane_strstatus(st));
        // An unknown device is reported by most backends as an invalid argument; the agent
        // shows the general text for it.
        Reply(CodeForStatus(st), st);
        return;
    }
    platform::TraceF("sane-helper: opened %s", name.c_str());
    Reply(kOk, SANE_STATUS_GOOD);
}

void Session::OnClose() {
    if (m_stall == "close")
        StallForever("close");
    EndSane();
    Reply(kOk, SANE_STATUS_GOOD);
    ::_exit(0);
}

void Session::EndSane() {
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
    m_deviceLock.Release();
}

void Session::Shutdown() {
    // lld.so has gone (or broke the protocol): leave the device as a frontend should.
    EndSane();
    ::_exit(0);
}

void Session::OnConfigure(const std::vector<std::uint8_t>& payload) {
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

    DeviceOptions options(m_handle);
    bool feeder = false;
    const int code = ConfigureDevice(options, c, &feeder);
    if (code != kOk) {
        Reply(code, SANE_STATUS_INVAL);
        return;
    }
    Reply(kOk, SANE_STATUS_GOOD, feeder ? 1 : 0);
}

void Session::OnParams() {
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

void Session::OnStart() {
    if (!m_handle || !m_paramsKnown) {
        Reply(kInvalid, SANE_STATUS_INVAL);
        return;
    }
    if (m_scanning)
        ::sane_cancel(m_handle);
    m_scanning = false;
    SANE_Status st = ::sane_start(m_handle);
    if (st != SANE_STATUS_GOOD) {
        platform::TraceF("sane-helper: sane_start: %s", ::sane_strstatus(st));
        Reply(CodeForStatus(st), st);
        return;
    }
    m_scanning = true;
    SANE_Parameters p{};
    st = ::sane_get_parameters(m_handle, &p);
    if (st != SANE_STATUS_GOOD || !SourceIsConsistent(Source(p))) {
        platform::TraceF("sane-helper: unusable frame parameters (%s)", ::sane_strstatus(st));
        ::sane_cancel(m_handle);
        m_scanning = false;
        Reply(st == SANE_STATUS_GOOD ? kIoError : CodeForStatus(st), st);
        return;
    }
    Reply(kOk, SANE_STATUS_GOOD, p.lines);
    Stream(p);
}

} // namespace ostrada::sanebridge
