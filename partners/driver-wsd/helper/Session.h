// One connection from lld.so: the requests of the bridge's protocol (partners/driver-sane/
// Protocol.h) against one WS-Scan device. Open reads the device's elements, Configure builds the
// scan ticket (Ticket.h), the first Start creates the job and every Start retrieves the job's
// next image, streamed: the answer's bytes go through the MTOM reader and the image decoder
// (ImageStream.h) and leave as rows in the agent's layout, through the ring, in Rows frames of
// about 256 KiB held back at most 100 ms. A Cancel or Close that arrives meanwhile stops the
// transfer and cancels the job at the device.
#ifndef OSTRADA_WSD_SESSION_H
#define OSTRADA_WSD_SESSION_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../driver-sane/DriverCodes.h"
#include "../../driver-sane/Protocol.h"
#include "Channel.h"
#include "ImageStream.h"
#include "Layout.h"
#include "Scanner.h"
#include "Ticket.h"

namespace ostrada::wsdscan {

using sanebridge::Channel;
using sanebridge::FrameHeader;

class Session final : public sanebridge::RequestHandler {
public:
    explicit Session(Channel& channel);

    // Answers requests until lld.so closes the device or goes away; then the process ends.
    [[noreturn]] void Run() { ServeRequests(m_channel, *this); }

private:
    enum class Pending { None, Cancel, Close };

    void Reply(int code, int v1 = 0, int v2 = 0, int v3 = 0);
    void OnOpen(const std::vector<std::uint8_t>& payload) override;
    void OnConfigure(const std::vector<std::uint8_t>& payload) override;
    void OnParams() override;
    void OnStart() override;
    void OnCancel() override;
    [[noreturn]] void OnClose() override;
    [[noreturn]] void OnGone() override { Shutdown(); }
    void OnUnknown() override { Reply(sanebridge::kInvalid); }
    [[noreturn]] void Shutdown();

    int CreateJob();
    // Retrieves the job's next image and streams it: the Start's Result (when the image's
    // header is decoded, or the fault), its rows, its end.
    void RetrieveAndStream();
    // An image whose rows nobody wants (the front of a sheet whose back alone is wanted).
    int RetrieveDiscarded();
    // Ends an image that failed with `code`: the Start's answer or the page's end.
    void FailImage(int code);
    // Between two pieces of an answer: false stops the transfer (a cancel or close from lld.so,
    // after CancelJob); sends the rows held back too long.
    bool Tick();
    // The driver code of a retrieved image (0: complete), traced when it is not 0.
    int ImageCode(const Outcome& outcome, ImageStream& image, int number);
    // The code for a failed request: the device's own conditions first (a jam, an open cover),
    // then the fault itself.
    int CodeFor(const Outcome& outcome);
    void EndPage(int code);
    void CancelJob(const char* why);
    // A request while an image streams: true when it ends the stream (Cancel, Close).
    bool Interrupted();
    bool SendRows(bool force);
    // Room for `bytes` more bytes of rows after the staged ones in the ring lld.so shares;
    // waits while lld.so has not taken enough of it. Null when the transfer must stop (a
    // cancel or close from lld.so, after CancelJob).
    std::uint8_t* RowRoom(std::size_t bytes);

    Channel& m_channel;
    long m_silenceMs;
    std::unique_ptr<Scanner> m_scanner;
    wsd::ScannerConfiguration m_device;
    std::optional<TicketChoice> m_ticket;
    sanebridge::TargetFormat m_target{};
    bool m_paramsKnown = false;
    int m_windowPixels = 0;

    std::optional<wsd::CreateScanJobResponse> m_job;
    bool m_jobDone = false; // the device has no more images for the job
    int m_images = 0;       // images retrieved in the job

    Pending m_pending = Pending::None;
    bool m_answered = false;  // the current Start has had its Result
    bool m_pageEnded = false; // the current image's PageEnd has gone out
    std::size_t m_staged = 0; // bytes of rows in the ring not yet sent
    std::chrono::steady_clock::time_point m_lastSend;
};

} // namespace ostrada::wsdscan

#endif
