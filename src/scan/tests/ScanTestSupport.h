// Helpers for the scan engine tests: the simulator, scenarios and its call log, a recording
// transfer callback, and a reader for the page streams' BMP images.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/memstream.h"
#include "platform/thread.h"
#include "scan/ManualDuplex.h"
#include "scan/TransferCallback.h"
#include "scan/TransferContext.h"

namespace ostrada::scantest {

// Path of a simulator build in the installation image ("" = simlld.so, or a variant suffix
// such as "-nobackrot").
std::string SimPath(const std::string& variant = "");

// Writes `scenario` (the lines of the [scan] section) into `folder` and returns the device path
// "sim:<file>". A call log named "calls.log" in `folder` is added unless the text has one.
std::string WriteScenario(const std::string& folder, const std::string& scenario);
// The call log's lines.
std::vector<std::string> ReadCallLog(const std::string& folder);
// How many call-log lines start with `call` followed by a blank or the line end.
int CountCalls(const std::vector<std::string>& log, const std::string& call);
// The first call-log line that starts with `call`, or "".
std::string FindCall(const std::vector<std::string>& log, const std::string& call);

// A transfer-callback object that records what the scan job tells it and keeps every page
// stream. Its answers mirror the agent's: a message returns 202 once cancelled, otherwise its
// code.
class RecordingCallback : public scan::CTransferCallback {
public:
    RecordingCallback();
    ~RecordingCallback() override;

    int NewStream(int reserved, platform::MemStream** stream) override;
    int TransferCallback(int reserved, const scan::TransferMsg& msg) override;
    bool IsProgressCancelled() override;

    // --- knobs (set before the job starts) ---
    std::atomic<bool> cancelled{false}; // as if Cancel had been pressed
    int cancelOnCheck = 0;              // IsProgressCancelled true from this call on (1-based)
    int newStreamResult = 0;
    int newPageResult = 0;
    int endOfStreamResult = 0;
    // Called on the worker with the 1-based count of NEW_PAGE / progress STATUS messages.
    std::function<void(int)> onNewPage;
    std::function<void(int)> onProgress;

    // --- what happened ---
    std::vector<scan::TransferMsg> Messages() const;
    std::vector<int> Types() const;
    int Count(int type) const;
    // Codes of STATUS messages that report an error (a nonzero code).
    std::vector<int> ErrorCodes() const;
    // Codes of END_OF_TRANSFER messages.
    std::vector<int> EndCodes() const;
    // Page streams ended by END_OF_STREAM, in order.
    std::vector<const platform::MemStream*> Pages() const;
    int CancelChecks() const { return cancelChecks_.load(); }
    std::uint32_t LastThreadId() const { return threadId_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<scan::TransferMsg> messages_;
    std::vector<std::unique_ptr<platform::MemStream>> streams_;
    std::vector<const platform::MemStream*> pages_;
    std::atomic<int> cancelChecks_{0};
    std::atomic<int> progressCount_{0};
    std::atomic<int> newPageCount_{0};
    std::atomic<std::uint32_t> threadId_{0};
};

// The manual duplex prompt of the tests: SHOW_MANUAL_DUPLEX waits until the driver's
// notification closes it. A close that comes before the prompt opens is kept. FakeDuplexPrompt
// gives a scan job its hooks; ResetFakeDuplexPrompt starts afresh (no close kept, none shown).
scan::ManualDuplexPrompt FakeDuplexPrompt();
void ResetFakeDuplexPrompt();
int DuplexPromptsShown();

// A parsed BMP page stream.
struct BmpImage {
    std::uint32_t fileSize = 0, dataOffset = 0, infoSize = 0, imageSize = 0, colours = 0;
    std::int32_t width = 0, height = 0, ppmX = 0, ppmY = 0;
    std::uint16_t planes = 0, bits = 0;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB
    std::uint32_t stride = 0;
    const std::uint8_t* pixels = nullptr; // first (top) row
    std::size_t streamSize = 0;

    // Parses and checks the layout: "" when valid, else what is wrong.
    std::string Parse(const std::uint8_t* data, std::size_t size);
    int Rows() const { return height < 0 ? -height : height; }
    // Red, green, blue of a pixel (palette applied).
    void Rgb(int x, int y, std::uint8_t rgb[3]) const;
    int Grey(int x, int y) const;
};

// Reads the sheet number drawn on a chart page (single digit) from its pixels; -1 when the
// digit band shows no digit.
int ReadChartDigit(const BmpImage& bmp);

} // namespace ostrada::scantest
