/*
 * Supplies both ends of a scan test: it writes the scenario and reads back the call log, and it
 * stands in for the receiver of pages and messages. RecordingCallback stores messages and page
 * streams under one mutex, runs the test's hooks outside it, and derives its query results from
 * copies. A duplex prompt message blocks the calling thread until ClosePrompt sets an event shared
 * through file-level state, so that state needs resetting between tests. Finished page streams can
 * then go through BmpImage::Parse, whose success Rgb, Grey and ReadChartDigit depend on.
 */
#include "ScanTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "TestSupport.h"
#include "scan/ManualDuplex.h"

namespace ostrada::scantest {

using scan::TransferMsg;

// Declared here because TransferCallback calls it ahead of its definition below.
void ShowFakeDuplexPrompt();

std::string SimPath(const std::string& variant) {
    return std::string(OSTRADA_BIN_DIR) + "/simlld" + variant + ".so";
}

std::string WriteScenario(const std::string& folder, const std::string& scenario) {
    std::string text = "[scan]\n" + scenario + "\n";
    // Any mention of call_log in the text suppresses the default. ReadCallLog still looks in
    // calls.log, so a scenario logging elsewhere has to be read another way.
    if (scenario.find("call_log") == std::string::npos)
        text += "call_log=" + folder + "/calls.log\n";
    const std::string path = folder + "/scenario.ini";
    test::WriteTextFile(path, text);
    return "sim:" + path;
}

std::vector<std::string> ReadCallLog(const std::string& folder) {
    std::vector<std::string> lines;
    // A log that cannot be opened gives an empty list, the same as a log without calls.
    std::ifstream in(folder + "/calls.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int CountCalls(const std::vector<std::string>& log, const std::string& call) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        // rfind with position 0 tests the prefix only. The next character must be a blank or the
        // end, so "Scan" matches "Scan 1" but not "ScanEnd".
        return line.rfind(call, 0) == 0 && (line.size() == call.size() || line[call.size()] == ' ');
    }));
}

std::string FindCall(const std::vector<std::string>& log, const std::string& call) {
    for (const std::string& line : log)
        if (line.rfind(call, 0) == 0 && (line.size() == call.size() || line[call.size()] == ' '))
            return line;
    return "";
}

// --- recording callback ---

RecordingCallback::RecordingCallback() = default;
RecordingCallback::~RecordingCallback() = default;

int RecordingCallback::NewStream(int, platform::MemStream** stream) {
    // A forced failure returns before *stream is written and before a stream is stored.
    if (newStreamResult != 0)
        return newStreamResult;
    std::lock_guard lock(mutex_);
    // The unique_ptr keeps each stream at a fixed address while the vector grows, so pointers
    // handed out stay valid until this object is destroyed.
    streams_.push_back(std::make_unique<platform::MemStream>());
    *stream = streams_.back().get();
    return 0;
}

int RecordingCallback::TransferCallback(int, const TransferMsg& msg) {
    threadId_.store(platform::CurrentThreadId());
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(msg);
        // The newest stream is taken as the one that ended, so streams must come one after
        // another. A stream that never gets its end message is kept but does not appear in
        // Pages().
        if (msg.nType == scan::TRANSFER_MSG_END_OF_STREAM && !streams_.empty())
            pages_.push_back(streams_.back().get());
    }
    // The mutex is released by now. A hook may therefore call Messages() or Count() without
    // deadlocking, and a waiting duplex prompt does not block readers.
    int result = msg.nCode;
    switch (msg.nType) {
    case scan::TRANSFER_MSG_NEW_PAGE: {
        const int n = ++newPageCount_;
        if (onNewPage)
            onNewPage(n);
        if (newPageResult != 0)
            result = newPageResult;
        break;
    }
    case scan::TRANSFER_MSG_STATUS:
        // A status with code, percent and total bytes all zero is recorded but does not count as
        // progress.
        if (msg.nCode == 0 && (msg.nPercent != 0 || msg.nTotalBytes != 0)) {
            const int n = ++progressCount_;
            if (onProgress)
                onProgress(n);
        }
        break;
    case scan::TRANSFER_MSG_END_OF_STREAM:
        if (endOfStreamResult != 0)
            result = endOfStreamResult;
        break;
    case scan::TRANSFER_MSG_SHOW_MANUAL_DUPLEX:
        ShowFakeDuplexPrompt();
        break;
    default:
        break;
    }
    // Read after the hooks, so a hook that sets cancelled changes the answer to the very message
    // it is handling. 202 also overrides the forced page and stream results.
    return cancelled.load() ? 202 : result;
}

bool RecordingCallback::IsProgressCancelled() {
    const int n = ++cancelChecks_;
    // With cancelOnCheck at 3, checks 1 and 2 return false and later ones true; 0 turns this off.
    // The cancelled flag is not set here, so TransferCallback keeps giving its normal answers.
    return cancelled.load() || (cancelOnCheck > 0 && n >= cancelOnCheck);
}

std::vector<TransferMsg> RecordingCallback::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<int> RecordingCallback::Types() const {
    std::vector<int> types;
    for (const TransferMsg& m : Messages())
        types.push_back(m.nType);
    return types;
}

int RecordingCallback::Count(int type) const {
    int n = 0;
    for (const TransferMsg& m : Messages())
        n += m.nType == type;
    return n;
}

std::vector<int> RecordingCallback::ErrorCodes() const {
    std::vector<int> codes;
    for (const TransferMsg& m : Messages())
        if (m.nType == scan::TRANSFER_MSG_STATUS && m.nCode != 0)
            codes.push_back(m.nCode);
    return codes;
}

std::vector<int> RecordingCallback::EndCodes() const {
    std::vector<int> codes;
    for (const TransferMsg& m : Messages())
        if (m.nType == scan::TRANSFER_MSG_END_OF_TRANSFER)
            codes.push_back(m.nCode);
    return codes;
}

// The list is a copy, but the streams still belong to this callback and must not be used after it
// is gone.
std::vector<const platform::MemStream*> RecordingCallback::Pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

// --- manual duplex prompt ---

namespace {
platform::Event g_promptClosed;
std::atomic<int> g_promptsShown{0};
void ClosePrompt() {
    g_promptClosed.Set();
}
} // namespace

scan::ManualDuplexPrompt FakeDuplexPrompt() {
    return {&ClosePrompt, nullptr};
}

// Call this before the job starts: a close left over from an earlier test would let the next
// prompt return at once.
void ResetFakeDuplexPrompt() {
    g_promptClosed.Reset();
    g_promptsShown.store(0);
}

int DuplexPromptsShown() {
    return g_promptsShown.load();
}

// Called by the recording callback for SHOW_MANUAL_DUPLEX.
void ShowFakeDuplexPrompt() {
    // Counted before the wait, so a prompt that is still open is already included.
    ++g_promptsShown;
    // A guard against a hang, not a timing check: the simulator closes within a second.
    if (!g_promptClosed.WaitFor(std::chrono::seconds(60)))
        ADD_FAILURE() << "the manual duplex prompt was never closed";
    // Consumes the close, so the next prompt waits for its own. A timeout also gets here, since
    // ADD_FAILURE does not end the function.
    g_promptClosed.Reset();
}

// --- BMP reader ---

namespace {
std::uint32_t U32(const std::uint8_t* p) {
    // The top byte is widened to unsigned first, because a value of 128 or more shifted by 24 does
    // not fit a signed int. Bytes 36 04 00 00 give 0x436, which is 1078.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
} // namespace

// Fields are filled as the checks proceed, so after an error they hold what was read so far, while
// palette and pixels are not updated. Read pixels only after an empty result.
std::string BmpImage::Parse(const std::uint8_t* data, std::size_t size) {
    streamSize = size;
    // 54 is the 14-byte file header plus the 40-byte info header, and the field reads below rely
    // on it.
    if (size < 54)
        return "shorter than the two headers";
    if (data[0] != 'B' || data[1] != 'M')
        return "no BM signature";
    fileSize = U32(data + 2);
    if (U16(data + 6) != 0 || U16(data + 8) != 0)
        return "reserved fields not zero";
    dataOffset = U32(data + 10);
    const std::uint8_t* info = data + 14;
    infoSize = U32(info);
    width = static_cast<std::int32_t>(U32(info + 4));
    height = static_cast<std::int32_t>(U32(info + 8));
    planes = U16(info + 12);
    bits = U16(info + 14);
    compression = U32(info + 16);
    imageSize = U32(info + 20);
    ppmX = static_cast<std::int32_t>(U32(info + 24));
    ppmY = static_cast<std::int32_t>(U32(info + 28));
    colours = U32(info + 32);
    if (infoSize != 40)
        return "info header size not 40";
    if (planes != 1)
        return "planes not 1";
    if (bits != 1 && bits != 8 && bits != 24)
        return "unexpected bit count";
    if (compression != 0)
        return "compressed";
    if (width <= 0)
        return "width not positive";
    const std::uint32_t expectColours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    if (colours != expectColours)
        return "wrong palette size";
    // With 256 colours the pixels must start at 54 + 1024 = 1078.
    if (dataOffset != 54 + 4 * colours)
        return "pixel data not right after the palette";
    // Rows are padded to whole 32-bit units. A 24-bit row 10 pixels wide has 240 bits, so (240 +
    // 31) / 32 = 8 units, or 32 bytes.
    stride = ((bits * static_cast<std::uint32_t>(width) + 31) / 32) * 4;
    if (imageSize != stride * static_cast<std::uint32_t>(Rows()))
        return "image size wrong";
    if (fileSize != dataOffset + imageSize)
        return "file size wrong";
    if (size != fileSize)
        return "stream size " + std::to_string(size) + " != file size " + std::to_string(fileSize);
    palette.clear();
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* e = data + 54 + 4 * i;
        // Entries are stored blue, green, red and are repacked with red on top.
        palette.push_back((e[2] << 16) | (e[1] << 8) | e[0]);
    }
    // Points into the caller's buffer, which must outlive this image. It is the first stored row,
    // which is the top one only when height is negative.
    pixels = data + dataOffset;
    return "";
}

void BmpImage::Rgb(int x, int y, std::uint8_t rgb[3]) const {
    // y counts from the top. With a positive height rows are stored bottom-up, so y = 0 of 100
    // rows is stored row 99.
    const int row = height < 0 ? y : Rows() - 1 - y;
    const std::uint8_t* r = pixels + static_cast<std::size_t>(row) * stride;
    if (bits == 24) {
        rgb[0] = r[3 * x + 2];
        rgb[1] = r[3 * x + 1];
        rgb[2] = r[3 * x];
        return;
    }
    // In 1-bit data the leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    const std::uint32_t index = bits == 8 ? r[x] : (r[x / 8] >> (7 - x % 8)) & 1;
    const std::uint32_t c = palette.at(index);
    rgb[0] = static_cast<std::uint8_t>(c >> 16);
    rgb[1] = static_cast<std::uint8_t>(c >> 8);
    rgb[2] = static_cast<std::uint8_t>(c);
}

int BmpImage::Grey(int x, int y) const {
    std::uint8_t c[3];
    Rgb(x, y, c);
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255.
    return (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
}

int ReadChartDigit(const BmpImage& bmp) {
    const int w = bmp.width, h = bmp.Rows();
    int y0 = h, y1 = -1, x1 = -1;
    // Only this band is searched, rows 300 to 799 of 1000, so dark marks above or below it do not
    // affect the box.
    for (int y = h * 3 / 10; y < h * 8 / 10; ++y)
        for (int x = 0; x < w; ++x)
            if (bmp.Grey(x, y) < 128) {
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
                x1 = std::max(x1, x);
            }
    if (y1 < 0)
        return -1;
    // Width and stroke thickness are derived from the height: 100 rows give a width of 50 and
    // strokes of 10. The left edge is computed from the right one because a 1 has no left strokes
    // to measure.
    const int gh = y1 - y0 + 1, gw = gh / 2, t = std::max(1, gw / 5);
    const int x0 = x1 + 1 - gw;
    auto dark = [&](int x, int y) { return bmp.Grey(x, y) < 128; };
    const int mx = x0 + gw / 2;
    int segments = 0;
    // Each segment is sampled at one point in the middle of its stroke. For a height of 100 that
    // is 5 rows below the top here.
    segments |= dark(mx, y0 + t / 2) << 0;              // a
    segments |= dark(x1 - t / 2, y0 + gh / 4) << 1;     // b
    segments |= dark(x1 - t / 2, y0 + 3 * gh / 4) << 2; // c
    segments |= dark(mx, y1 - t / 2) << 3;              // d
    segments |= dark(x0 + t / 2, y0 + 3 * gh / 4) << 4; // e
    segments |= dark(x0 + t / 2, y0 + gh / 4) << 5;     // f
    segments |= dark(mx, y0 + gh / 2) << 6;             // g
    // Indexed by digit, with bit 0 for a up to bit 6 for g. 0x06 is b and c, a 1. The match must
    // be exact, so one wrong segment gives another digit or -1.
    static const int kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    for (int d = 0; d < 10; ++d)
        if (kDigits[d] == segments)
            return d;
    return -1;
}

} // namespace ostrada::scantest
