// One connection from lld.so: the requests of Protocol.h against one SANE device, and the pages
// streamed in the agent's layout. Session.cpp answers the requests; PageStream.cpp reads a page
// from the device and sends its rows.
//
// Test hook: OSTRADA_SANE_TEST_STALL = open | read | page-end | close makes the helper stop
// answering at that point (open: before answering Open; read: before the first read of a page;
// page-end: after a page's last row, before its end; close: on Close), so the tests can show
// that a silent device never holds the agent.
#ifndef OSTRADA_SANE_HELPER_SESSION_H
#define OSTRADA_SANE_HELPER_SESSION_H

#include <sane/sane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../Protocol.h"
#include "Channel.h"
#include "Layout.h"
#include "platform/devicelock.h"

namespace ostrada::sanebridge {

class Session final : public RequestHandler {
public:
    explicit Session(Channel& channel);

    // Answers requests until lld.so closes the device or goes away; then the process ends.
    [[noreturn]] void Run() { ServeRequests(m_channel, *this); }

private:
    // --- requests (Session.cpp) ----------------------------------------------------------
    void Reply(int code, SANE_Status status, int v1 = 0, int v2 = 0, int v3 = 0);
    void OnOpen(const std::vector<std::uint8_t>& payload) override;
    [[noreturn]] void OnClose() override;
    [[noreturn]] void OnGone() override { Shutdown(); }
    void OnUnknown() override;
    void OnCancel() override;
    void EndSane();
    [[noreturn]] void Shutdown();
    void ReleaseDeviceLock();
    void OnConfigure(const std::vector<std::uint8_t>& payload) override;
    void OnParams() override;
    void OnStart() override;
    [[noreturn]] static void StallForever(const char* where);

    // --- one page (PageStream.cpp) -------------------------------------------------------
    static SourceFormat Source(const SANE_Parameters& p);
    // Streams one page: Data frames of whole agent rows, then PageEnd.
    void Stream(SANE_Parameters p);
    void InterleavePlanes(std::vector<std::uint8_t> (&planes)[3], int ppl,
                          std::vector<std::uint8_t>& out);
    bool SendData(std::vector<std::uint8_t>& out);
    void EndPage(int code, SANE_Status status);
    // A request while a page streams. True when the stream must stop.
    bool RequestWhileStreaming();

    Channel& m_channel;
    SANE_Handle m_handle = nullptr;
    bool m_inited = false;
    platform::DeviceLock m_deviceLock; // shared with the push monitor (platform/devicelock.h)
    bool m_scanning = false;
    bool m_paramsKnown = false;
    int m_agentBits = 0;
    int m_threshold = 128;
    int m_windowPixels = 0; // the agent's window width at the agent's resolution
    TargetFormat m_target{};
    std::string m_stall;
};

} // namespace ostrada::sanebridge

#endif
