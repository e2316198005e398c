// The helper's parts that need no device: image streams fed in pieces, scan tickets built from
// capability fixtures, the device's states to driver codes, and the device name's address.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "../../driver-sane/DriverCodes.h"
#include "DeviceName.h"
#include "ImageStream.h"
#include "Images.h"
#include "States.h"
#include "Ticket.h"

namespace {

using namespace ostrada;
using wsdscan::ImageStream;
using wsdscan::SourceFormat;

// What one pass of a stream left behind, kept whole so that a test can judge a failure as closely
// as a success. `fed` says that no Feed call was refused, `finished` that Finish agreed as well,
// and `rows` holds the delivered rows back to back without gaps.
struct Decoded {
    SourceFormat format{};
    int lines = 0;
    int headers = 0;
    std::vector<std::uint8_t> rows;
    bool fed = true;
    bool finished = false;
    std::string error;
};

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once).
Decoded Decode(const std::vector<std::uint8_t>& bytes, std::size_t chunk, int stopAfterRows = -1) {
    Decoded d;
    ImageStream stream(
        [&](const SourceFormat& f, int lines) {
            // The row callback below measures each row by this format, so the header has to be
            // reported before the first row.
            d.format = f;
            d.lines = lines;
            ++d.headers;
            return true;
        },
        [&](const std::uint8_t* row) {
            // The row is stored before the stop test, so the row that triggers the stop is
            // counted. With stopAfterRows = 3 the third row gives 3 < 3, which is false, and
            // exactly three rows remain.
            d.rows.insert(d.rows.end(), row, row + d.format.bytesPerLine);
            return stopAfterRows < 0 ||
                   static_cast<int>(d.rows.size()) / d.format.bytesPerLine < stopAfterRows;
        });
    // The lower bound of 1 keeps the step above zero when the input is empty. The loop then never
    // runs and Finish alone has to report the problem.
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
    for (std::size_t at = 0; at < bytes.size() && d.fed; at += step)
        d.fed = stream.Feed(bytes.data() + at, std::min(step, bytes.size() - at));
    // Finish is called only when every piece was accepted. After a refused piece the error read
    // below is therefore the one Feed left.
    d.finished = d.fed && stream.Finish();
    d.error = stream.Error();
    return d;
}

// One encoded picture format. `progressive` matters only to the JPEG branch, and a depth of 1
// selects the packed one-bit PNG branch.
struct StreamCase {
    const char* name;
    bool jpeg;
    int channels;
    int depth;
    bool progressive;
};

// The case's name in test listings.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds nothing to the fixture; the class exists to tie the parameter type to the suite name used
// by TEST_P and the instantiation.
class ImageStreamTable : public ::testing::TestWithParam<StreamCase> {};

// Whatever the pieces the network cuts the image into, the rows are the reference decoder's
// (JPEG) or the encoded pixels themselves (PNG; one-bit grey with SANE's polarity, 1 = black).
TEST_P(ImageStreamTable, RowsMatchTheReferenceForEveryPieceSize) {
    const StreamCase& c = GetParam();
    // 61 is deliberately no multiple of 8: a one-bit row takes (61 + 7) / 8 = 8 bytes, or 64 bits,
    // of which the last 3 are padding.
    const int w = 61, h = 37;
    std::vector<std::uint8_t> pixels = wsdtest::Picture(w, h, c.channels);
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> bytes;
    if (c.jpeg) {
        bytes = wsdtest::EncodeJpeg(pixels, w, h, c.channels, c.progressive);
        // JPEG is lossy, so the source pixels can't serve as the expectation. The same bytes go
        // through the reference decoder instead, and the rows must equal its output exactly.
        expected = wsdtest::DecodeJpeg(bytes);
    } else if (c.depth == 1) {
        const std::size_t stride = (w + 7) / 8;
        pixels.assign(stride * h, 0);
        // Packed bits are filled directly, as Picture's output is not in this layout. The values
        // run 11, 48, 85 and so on, wrapping at 256, so neighbouring bytes differ and a shifted or
        // swapped byte shows up.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
        bytes = wsdtest::EncodePng(pixels, w, h, 1, 1);
        expected = pixels;
        // PNG stores one-bit grey with 0 as black, so the expected bits are the complement. The
        // padding is masked after this step because the inversion changes those bits too.
        for (auto& b : expected)
            b = static_cast<std::uint8_t>(~b);
        // Padding bits past the last pixel are not compared.
        for (int y = 0; y < h; ++y)
            expected[y * stride + stride - 1] &= 0xF8;
    } else {
        bytes = wsdtest::EncodePng(pixels, w, h, c.channels, 8);
        expected = pixels;
    }
    // One byte at a time splits every marker and chunk header, 7 falls out of step with the
    // formats' fields, 4096 resembles a read buffer, and 0 passes the whole image in one call.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{0}}) {
        SCOPED_TRACE(chunk);
        Decoded d = Decode(bytes, chunk);
        ASSERT_TRUE(d.finished) << d.error;
        // The header must be announced once however many pieces it arrived in.
        EXPECT_EQ(d.headers, 1);
        EXPECT_EQ(d.format.pixelsPerLine, w);
        EXPECT_EQ(d.lines, h);
        EXPECT_EQ(d.format.depth, c.depth);
        EXPECT_EQ(d.format.kind,
                  c.channels == 3 ? sanebridge::FrameKind::Rgb : sanebridge::FrameKind::Gray);
        if (c.depth == 1) {
            // The decoder may leave anything in the padding, so the same mask is applied here as
            // to the expectation: 0xF8 keeps the top 5 bits of the eighth byte, and 7 * 8 + 5 = 61
            // pixels.
            const std::size_t stride = (w + 7) / 8;
            for (int y = 0; y < h; ++y)
                d.rows[y * stride + stride - 1] &= 0xF8;
        }
        EXPECT_EQ(d.rows, expected);
    }
}

// The last argument turns each case's name into the test's suffix, as in
// Formats/ImageStreamTable.RowsMatchTheReferenceForEveryPieceSize/JpegGrey. GoogleTest needs these
// names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Formats, ImageStreamTable,
                         ::testing::Values(StreamCase{"JpegGrey", true, 1, 8, false},
                                           StreamCase{"JpegColour", true, 3, 8, false},
                                           StreamCase{"JpegProgressive", true, 3, 8, true},
                                           StreamCase{"PngGrey", false, 1, 8, false},
                                           StreamCase{"PngColour", false, 3, 8, false},
                                           StreamCase{"PngOneBit", false, 1, 1, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A page cut short (a device that went away mid-page) is an error, never a complete page.
TEST(ImageStream, ATruncatedImageIsAnError) {
    const auto pixels = wsdtest::Picture(64, 64, 3);
    for (const auto& bytes :
         {wsdtest::EncodeJpeg(pixels, 64, 64, 3), wsdtest::EncodePng(pixels, 64, 64, 3)}) {
        // Half of the file still has an intact header, so decoding can start and some rows may
        // come out before the data runs out.
        std::vector<std::uint8_t> half(bytes.begin(), bytes.begin() + bytes.size() / 2);
        Decoded d = Decode(half, 100);
        EXPECT_FALSE(d.finished);
        EXPECT_NE(d.error.find("ended"), std::string::npos) << d.error;
        // Rows delivered before the cut are allowed, but fewer than the full 64 * 64 * 3 = 12288
        // bytes. The failure has to be read from the result, not from an absence of rows.
        EXPECT_LT(d.rows.size(), pixels.size());
    }
}

TEST(ImageStream, RefusesWhatItCannotRead) {
    // `reason` is only a part of the expected message, so the wording around it can change without
    // touching the table.
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    const auto pixels = wsdtest::Picture(16, 16, 1);
    std::vector<std::uint8_t> damaged = wsdtest::EncodeJpeg(pixels, 16, 16, 1);
    // The frame header's precision byte after the SOF0 marker: 8 is the only valid value.
    for (std::size_t i = 0; i + 4 < damaged.size(); ++i)
        if (damaged[i] == 0xFF && damaged[i + 1] == 0xC0) {
            // The marker takes two bytes and the segment length two more, which puts the precision
            // at i + 4. The loop's bound keeps that index inside the buffer.
            damaged[i + 4] = 3;
            break;
        }
    // Just a 14-byte bitmap file header: enough bytes to recognise the type, and not a type the
    // stream reads.
    std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    const Case cases[] = {
        {bmp, "neither JPEG nor PNG"},
        {{}, "empty"},
        {{0xFF, 0xD8}, "cut short"},
        {wsdtest::EncodePng(pixels, 16, 16, 1, 8, /*interlaced=*/true), "interlaced"},
        {damaged, "JPEG"},
    };
    for (const Case& c : cases) {
        // Pieces of 5 bytes are shorter than PNG's 8-byte signature, so the format has to be
        // recognised across two calls. The empty case makes no Feed call at all.
        Decoded d = Decode(c.bytes, 5);
        EXPECT_FALSE(d.finished) << c.reason;
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
        // Each of these inputs must be refused before a row is handed out, unlike a page that
        // breaks off in the middle.
        EXPECT_TRUE(d.rows.empty());
    }
}

// A row callback that says stop ends the stream at once; nothing more is delivered.
TEST(ImageStream, AStoppedStreamTakesNoMoreBytes) {
    const auto pixels = wsdtest::Picture(32, 40, 3);
    for (const auto& bytes :
         {wsdtest::EncodeJpeg(pixels, 32, 40, 3), wsdtest::EncodePng(pixels, 32, 40, 3)}) {
        Decoded d = Decode(bytes, 64, /*stopAfterRows=*/3);
        // The callback's refusal comes back through Feed, which ends Decode's loop, so Finish is
        // not called and "stopped" stays the reported error.
        EXPECT_FALSE(d.fed);
        EXPECT_EQ(d.error, "stopped");
        EXPECT_EQ(d.rows.size(), 3u * 32 * 3);
    }
}

// --- tickets -----------------------------------------------------------------------------

wsd::SourceCapabilities Source(std::vector<wsd::ColorMode> colors) {
    wsd::SourceCapabilities s;
    s.present = true;
    s.colors = std::move(colors);
    // 200 dpi is left out on purpose: a request for it lies 50 from 150 and 100 from 300, so the
    // ticket has to settle on 150.
    s.resolutionWidths = {75, 150, 300, 600};
    s.resolutionHeights = {75, 150, 300, 600};
    // In thousandths of an inch, so 8.5 by 11.7 inches. The window tests below depend on these
    // limits.
    s.maximumSize = {8500, 11700};
    return s;
}

// Builds a device whose flatbed has all three colour modes while its feeder lacks the one-bit
// mode, which lets the table tell the two sources apart. The back side copies the front, so
// `duplex` makes sense only together with `feeder`; the callers keep to that.
wsd::ScannerConfiguration Device(bool feeder, bool duplex, std::vector<std::string> formats) {
    using wsd::ColorMode;
    wsd::ScannerConfiguration d;
    d.formats = std::move(formats);
    d.platen = Source({ColorMode::BlackAndWhite1, ColorMode::Grayscale8, ColorMode::RGB24});
    if (feeder)
        d.adfFront = Source({ColorMode::Grayscale8, ColorMode::RGB24});
    d.adfDuplex = duplex;
    if (duplex)
        d.adfBack = d.adfFront;
    return d;
}

// A full A4 request using the driver's integer codes. As the table below shows, colour 0 is black
// and white, 1 grey and 2 colour; sources 0 and 1 are flatbed and feeder, 2 the back only, 3 and 5
// both sides, 4 the feeder again and 8 the device's own choice.
sanebridge::ConfigureRequest Request(int dpi, int color, int source) {
    sanebridge::ConfigureRequest c{};
    c.xDpi = c.yDpi = dpi;
    c.colorMode = color;
    c.left = 0;
    c.top = 0;
    c.right = 9921; // A4 in 1/1200 inch
    c.bottom = 14031;
    c.source = source;
    c.threshold = -1;
    return c;
}

TEST(Ticket, SourcesColoursResolutionsAndFormats) {
    using wsd::ColorMode;
    using wsd::InputSource;
    // The preferred "jfif" stands last, so a choice that simply took the first readable entry
    // would give "png" and fail.
    const std::vector<std::string> all = {"dib", "tiff-single-uncompressed", "png", "jfif"};
    // The defaults serve the refused rows, which give only a code; the loop leaves those rows
    // before it reads the other fields.
    struct Case {
        const char* what;
        wsd::ScannerConfiguration device;
        sanebridge::ConfigureRequest request;
        int code;
        InputSource source = InputSource::Platen;
        ColorMode color = ColorMode::RGB24;
        int dpi = 0;
        const char* format = "";
        bool feeder = false;
        int images = 0;
    };
    // Black and white shows the fallback. It stays one-bit only where the source offers that mode
    // and the device offers PNG, since JPEG here has no one-bit form; otherwise it becomes grey
    // JPEG. A missing capability or unknown source gives kUnsupported, an unknown colour mode
    // kInvalid.
    const Case cases[] = {
        {"flatbed colour", Device(true, true, all), Request(300, 2, 0), 0, InputSource::Platen,
         ColorMode::RGB24, 300, "jfif", false, 1},
        {"flatbed grey, 200 dpi to the nearest", Device(true, true, all), Request(200, 1, 0), 0,
         InputSource::Platen, ColorMode::Grayscale8, 150, "jfif", false, 1},
        {"black and white as one bit in PNG", Device(true, true, all), Request(300, 0, 0), 0,
         InputSource::Platen, ColorMode::BlackAndWhite1, 300, "png", false, 1},
        {"black and white without PNG: grey JPEG", Device(true, true, {"jfif"}), Request(300, 0, 0),
         0, InputSource::Platen, ColorMode::Grayscale8, 300, "jfif", false, 1},
        {"feeder front", Device(true, false, all), Request(150, 2, 1), 0, InputSource::Adf,
         ColorMode::RGB24, 150, "jfif", true, 0},
        {"feeder code 4", Device(true, false, all), Request(150, 2, 4), 0, InputSource::Adf,
         ColorMode::RGB24, 150, "jfif", true, 0},
        {"both sides", Device(true, true, all), Request(600, 2, 3), 0, InputSource::AdfDuplex,
         ColorMode::RGB24, 600, "jfif", true, 0},
        {"both sides as one job", Device(true, true, all), Request(75, 1, 5), 0,
         InputSource::AdfDuplex, ColorMode::Grayscale8, 75, "jfif", true, 0},
        {"feeder's black and white: grey (no one-bit mode there)", Device(true, false, all),
         Request(300, 0, 1), 0, InputSource::Adf, ColorMode::Grayscale8, 300, "jfif", true, 0},
        {"PNG only", Device(false, false, {"png"}), Request(300, 2, 0), 0, InputSource::Platen,
         ColorMode::RGB24, 300, "png", false, 1},
        {"the device's own source", Device(false, false, all), Request(300, 2, 8), 0,
         InputSource::Platen, ColorMode::RGB24, 300, "jfif", false, 1},
        {"feeder asked of a flatbed", Device(false, false, all), Request(300, 2, 1),
         sanebridge::kUnsupported},
        {"duplex asked of a one-sided feeder", Device(true, false, all), Request(300, 2, 3),
         sanebridge::kUnsupported},
        {"no format we read", Device(true, true, {"tiff-single-uncompressed", "dib"}),
         Request(300, 2, 0), sanebridge::kUnsupported},
        {"unknown source code", Device(true, true, all), Request(300, 2, 7),
         sanebridge::kUnsupported},
        {"unknown colour mode", Device(true, true, all), Request(300, 5, 0), sanebridge::kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wsdscan::TicketChoice t = wsdscan::BuildTicket(c.device, c.request);
        // ASSERT leaves the whole test at the first wrong code, because the ticket's fields mean
        // nothing if the outcome is not the expected one.
        ASSERT_EQ(t.code, c.code) << t.reason;
        if (c.code != 0) {
            EXPECT_FALSE(t.reason.empty());
            continue;
        }
        const wsd::DocumentParameters& d = t.ticket.document;
        EXPECT_EQ(d.inputSource, c.source);
        EXPECT_EQ(d.front.color, c.color);
        EXPECT_EQ(d.front.resolution, (wsd::Size2{c.dpi, c.dpi}));
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(t.feeder, c.feeder);
        EXPECT_EQ(d.imagesToTransfer, c.images);
        // Settings for the back belong in the ticket only when both sides are scanned.
        EXPECT_EQ(d.back.has_value(), c.source == InputSource::AdfDuplex);
    }
}

TEST(Ticket, TheWindowInThousandthsCutToTheScanArea) {
    auto device = Device(true, true, {"jfif"});
    // A4 at 1/1200 inch is 8268 x 11693 thousandths; the area is 8500 x 11700.
    wsdscan::TicketChoice t = wsdscan::BuildTicket(device, Request(300, 2, 0));
    ASSERT_EQ(t.code, 0);
    EXPECT_EQ(t.ticket.document.front.xOffset, 0);
    // 9921 / 1.2 is 8267.5 and 14031 / 1.2 is 11692.5, so these values also pin the rounding:
    // cutting off the fraction would give 8267 and 11692.
    EXPECT_EQ(t.ticket.document.front.width, 8268);
    EXPECT_EQ(t.ticket.document.front.height, 11693);
    // Integer arithmetic drops the fraction: 2480.4 becomes 2480 pixels and, below, 3507.9 becomes
    // 3507 lines.
    EXPECT_EQ(t.expectedPixels, 8268 * 300 / 1000);
    EXPECT_EQ(t.expectedLines, 11693 * 300 / 1000);

    auto a3 = Request(300, 2, 0);
    a3.left = 600; // half an inch in
    a3.top = 1200;
    a3.right = 14031;
    a3.bottom = 19843;
    t = wsdscan::BuildTicket(device, a3);
    ASSERT_EQ(t.code, 0);
    EXPECT_EQ(t.ticket.document.front.xOffset, 500);
    EXPECT_EQ(t.ticket.document.front.yOffset, 1000);
    // The offset stays and the far edge is cut: 8500 - 500 = 8000. The height follows in the same
    // way, 11700 - 1000 = 10700.
    EXPECT_EQ(t.ticket.document.front.width, 8000);
    EXPECT_EQ(t.ticket.document.front.height, 10700);

    auto outside = Request(300, 2, 0);
    // 12000 / 1.2 is 10000 thousandths, already past the 8500 limit, so nothing is left after the
    // cut and the request is refused instead of moved.
    outside.left = 12000;
    outside.right = 13200;
    EXPECT_EQ(wsdscan::BuildTicket(device, outside).code, sanebridge::kInvalid);
    auto empty = Request(300, 2, 0);
    empty.right = empty.left;
    EXPECT_EQ(wsdscan::BuildTicket(device, empty).code, sanebridge::kInvalid);
}

TEST(Ticket, BackOnlyScansBothSides) {
    const wsdscan::TicketChoice t =
        wsdscan::BuildTicket(Device(true, true, {"jfif"}), Request(300, 2, 2));
    ASSERT_EQ(t.code, 0);
    // The ticket asks for the same input source as a two-sided scan, so this flag is what tells
    // the two requests apart.
    EXPECT_TRUE(t.backOnly);
    EXPECT_EQ(t.ticket.document.inputSource, wsd::InputSource::AdfDuplex);
}

// --- states ------------------------------------------------------------------------------

TEST(States, ConditionsFaultsAndJobs) {
    using namespace sanebridge;
    struct Case {
        std::vector<std::string> reasons;
        int code;
    };
    // With several reasons the more serious one wins whatever its position: the jam comes last in
    // its list and still beats the empty tray. A reason the table doesn't know counts as kOk, so a
    // new word from a device does not stop a scan.
    const Case conditions[] = {
        {{"None"}, kOk},
        {{"MediaJam"}, kJammed},
        {{"MultipleFeedError"}, kJammed},
        {{"CoverOpen"}, kCoverOpen},
        {{"InterlockOpen"}, kCoverOpen},
        {{"InputTrayEmpty"}, kNoDocuments},
        {{"AttentionRequired", "InputTrayEmpty", "MediaJam"}, kJammed},
        {{"LampWarming"}, kDeviceBusy},
        {{"JobCanceledAtDevice"}, kAbortedByDevice},
        {{"SomethingNew"}, kOk},
    };
    // The failure message calls back(), so every row needs at least one reason; the quiet state is
    // written as "None" and not as an empty list.
    for (const Case& c : conditions)
        EXPECT_EQ(wsdscan::CodeForConditions(c.reasons), c.code) << c.reasons.back();

    using wsd::ScanFault;
    // Unlike an unknown condition, an unknown fault is an error: a fault means that the request
    // failed, whatever its name.
    const std::pair<ScanFault, int> faults[] = {
        {ScanFault::None, kOk},
        {ScanFault::ClientErrorNoImagesAvailable, kNoDocuments},
        {ScanFault::ServerErrorNotAcceptingJobs, kDeviceBusy},
        {ScanFault::ServerErrorTemporaryError, kDeviceBusy},
        {ScanFault::ClientErrorFormatNotSupported, kInvalid},
        {ScanFault::ClientErrorInvalidDestinationToken, kInvalid},
        {ScanFault::ClientErrorJobIdNotFound, kAbortedByDevice},
        {ScanFault::ServerErrorInternalError, kIoError},
        {ScanFault::Unknown, kIoError},
    };
    for (const auto& [fault, code] : faults)
        EXPECT_EQ(wsdscan::CodeForFault(fault), code) << wsd::ToString(fault);

    wsd::ScannerStatus status;
    status.state = "Stopped";
    status.stateReasons = {"AttentionRequired"};
    // The cover is named only here and not in the state reasons, so the expected code proves that
    // ReasonsOf gathers both lists.
    status.activeConditions.push_back({1, "CoverOpen", "Platen", "Critical"});
    EXPECT_EQ(wsdscan::CodeForConditions(wsdscan::ReasonsOf(status)), kCoverOpen);

    wsd::JobStatus job;
    job.jobState = "Processing";
    EXPECT_EQ(wsdscan::CodeForJob(job), kOk);
    job.jobState = "Aborted";
    job.jobStateReasons = {"MediaJam"};
    EXPECT_EQ(wsdscan::CodeForJob(job), kJammed);
    // The same job object is reused, so the jam has to be cleared to show what "Aborted" and then
    // "Canceled" give on their own.
    job.jobStateReasons = {};
    EXPECT_EQ(wsdscan::CodeForJob(job), kIoError);
    job.jobState = "Canceled";
    EXPECT_EQ(wsdscan::CodeForJob(job), kAbortedByDevice);
}

// --- the device's name ---------------------------------------------------------------------

TEST(ServiceUrl, OnlyPlainHttpAddresses) {
    struct Case {
        const char* name;
        const char* url; // empty: refused
    };
    // An accepted address is the name without its "wsd:" prefix and otherwise unchanged, even to
    // the capitals in HTTP. Refused are other schemes, a missing host, a space or control
    // character, and a name with another prefix.
    const Case cases[] = {
        {"wsd:http://127.0.0.1:5358/wsd/scan", "http://127.0.0.1:5358/wsd/scan"},
        {"wsd:HTTP://[::1]:80/scan", "HTTP://[::1]:80/scan"},
        {"wsd:https://127.0.0.1/scan", ""},
        {"wsd:file:///etc/passwd", ""},
        {"wsd:http://", ""},
        {"wsd:http:///path", ""},
        {"wsd:http://host/a b", ""},
        {"wsd:http://host/\x7f", ""},
        {"test:0", ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(wsdscan::ServiceUrl(c.name, &why), c.url) << c.name;
        // The reason must be filled exactly when the address is refused, so a caller can rely on
        // either one.
        EXPECT_EQ(why.empty(), *c.url != '\0') << c.name;
    }
}

// A device's words in the trace: one line, printable, bounded.
TEST(Printable, KeepsTheTraceOneLine) {
    EXPECT_EQ(wsdscan::Printable("the cover is open"), "the cover is open");
    // Each byte outside printable ASCII becomes one question mark, so the two-byte UTF-8 letter at
    // the end yields two, and the text after the line feed stays on the same line.
    EXPECT_EQ(wsdscan::Printable("jam\nlld: forged line\r\x1b[2J\xc3\xa9"),
              "jam?lld: forged line??[2J??");
    // The limit counts the characters kept, not the dots: 10 of the 500 remain and the result is
    // 13 long.
    EXPECT_EQ(wsdscan::Printable(std::string(500, 'x'), 10), "xxxxxxxxxx...");
}

} // namespace
