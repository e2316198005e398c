// One open SANE device as the agent sees it: the client side of the helper's protocol.
//
// All calls come from the agent's scan worker except Abort, which the progress dialog's thread
// may call while the worker waits in ReadLine: Abort wakes the waiting call (it returns 2),
// then cancels the page itself. Every wait on the helper is bounded: m_silenceMs without a byte
// while the device owes an answer (30 s unless OSTRADA_SANE_TIMEOUT_MS says otherwise), and
// m_graceMs (2 s, at most the silence limit) for what should be immediate: the end of a page
// whose rows have all arrived, the answer to Cancel and to Close. Past either limit the helper
// is killed, and so is a helper found stopped while lld.so waits for it.
//
// The rows come through a ring of shared memory (Protocol.h) that lld.so makes for each helper
// and keeps until Close: a helper that dies or is killed cannot take it away, and leaves
// nothing behind.
#ifndef OSTRADA_SANE_DEVICE_H
#define OSTRADA_SANE_DEVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../Protocol.h"
#include "HelperProcess.h"
#include "platform/sharedring.h"
#include "scandrv.h"

namespace ostrada::sanebridge {

enum class OpenVariant { Plain, PlatformC, PlatformN };

class Device {
public:
    explicit Device(OpenVariant variant);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int Open(const char* name);
    int SetAdjustments(int gamma, int threshold);
    int Configure(int xDpi, int yDpi, int colorMode, int left, int top, int right, int bottom,
                  int toneLevel, int source, int pushScan, int backRotation);
    int GetParameters(int* pixelsPerLine, int* reserved);
    int Start();
    int ReadLine(unsigned char* line, unsigned int lineBytes, unsigned int* bytesRead);
    int Abort();
    int NextPushStatus();
    int Close();
    void SetNotify(ScanDrvNotifyFn fn, void* context);
    int CurrentLine() const { return m_linesDelivered.load(); }
    int TransferredBytes() const { return static_cast<int>(m_bytesDelivered.load()); }

private:
    enum class Io { Progress, Timeout, Gone, Broken, Aborted };

    // Reads what the helper sent within silenceMs and files it: rows into the ring counts, results
    // and page ends into their fields. Aborted when an abort is pending and `abortable`.
    Io Pump(int silenceMs, bool abortable);
    bool StartFrame();
    // False when the frame breaks the protocol.
    bool FinishSmallFrame();
    // Tells the helper how much of the ring lld.so has taken, when that has changed.
    void ReportTaken();
    bool Send(std::uint32_t type, const void* data, std::size_t size);
    // Sends a request and waits for its Result; returns the driver code of a failed exchange.
    int Request(std::uint32_t type, const void* data, std::size_t size, int silenceMs,
                bool abortable, Result* result);
    // Waits for the Result of the request sent last.
    int AwaitResult(int silenceMs, bool abortable, Result* result);
    // A flatbed's page whose last row has been delivered: the helper closes the device now,
    // while the agent still encodes the page, instead of when the agent closes it.
    void CloseAhead();
    // The device closed ahead of time is wanted again: a new helper opens it, with the last
    // settings when `configure` (0 or a code).
    int ReopenAfterCloseAhead(bool configure);
    int QueryParameters(int* pixelsPerLine, int* reserved);
    int SpawnAndOpen();
    int Restart();
    void BeginPage(int lines);
    std::size_t Buffered() const { return static_cast<std::size_t>(m_ringWritten - m_ringRead); }
    bool PageRowsComplete() const;
    // Waits until the current page's end has arrived; 0 or a driver code.
    int DrainPage();
    void Fail(int code, const char* what);
    void Notify(int code);

    const OpenVariant m_variant;
    int m_silenceMs;
    int m_graceMs;
    std::mutex m_mutex;
    std::atomic<bool> m_abortRequested{false};
    int m_wakeFd = -1;

    HelperProcess m_helper;
    std::string m_name;
    // The frame being received: its header and its payload (every frame is small).
    std::uint8_t m_head[sizeof(FrameHeader) + sizeof(Result)] = {};
    std::size_t m_headHave = 0;
    FrameHeader m_frame{};
    bool m_inPayload = false;
    // The ring the current helper writes rows to (Protocol.h), and its counts since that
    // helper started: rows announced by Rows frames, taken by the agent (ReadLine copies them
    // out in place), reported to the helper. Rows not yet handed out are [read, written). It
    // outlives its helper until Close, for the rows of a page whose helper was ended.
    platform::SharedRing m_ring;
    std::uint64_t m_ringWritten = 0;
    std::uint64_t m_ringRead = 0;
    std::uint64_t m_ringReported = 0;
    std::optional<Result> m_result;
    int m_outstanding = 0; // requests sent whose Result has not arrived

    int m_gamma = -1;
    int m_threshold = -1;
    std::optional<ConfigureRequest> m_config;
    bool m_feeder = false;
    bool m_paramsKnown = false;
    int m_pixelsPerLine = 0;
    std::uint32_t m_rowBytes = 0;

    bool m_started = false;    // StartScan was called
    int m_startError = 0;      // returned by every read after a failed start
    int m_failure = 0;         // the helper failed for good
    bool m_aborted = false;    // the page was cancelled by Abort
    bool m_pageActive = false; // a page streams or has streamed
    bool m_pageEnded = false;  // its end arrived (or was presumed)
    int m_pageEndCode = 0;
    std::uint64_t m_pageBytes = 0; // row bytes received for the page
    int m_expectedLines = -1;
    bool m_deviceCancelled = false;
    int m_nextPageError = 0;
    bool m_closeSent = false; // the helper was told to close the device (CloseAhead)

    std::atomic<int> m_linesDelivered{0};
    std::atomic<std::uint64_t> m_bytesDelivered{0};

    std::mutex m_notifyMutex;
    ScanDrvNotifyFn m_notify = nullptr;
    void* m_notifyContext = nullptr;
};

} // namespace ostrada::sanebridge

#endif
