// The simulator's images, read back by real decoders (djpeg, pngtopnm, tifftopnm, bmptopnm),
// and its command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "Options.h"
#include "PageStream.h"
#include "SimHarness.h"
#include "TestSupport.h"

namespace ostrada::wsdsim {
namespace {

// Reads with a buffer of exactly `chunk` bytes until the stream ends, which lets a test choose how
// the output is split. A failed read records a test failure and also ends the loop, so the caller
// then gets only the bytes before it.
std::string Drain(PageStream& stream, std::size_t chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        const long n = stream.Read(buffer.data(), buffer.size());
        EXPECT_GE(n, 0) << stream.Error();
        if (n <= 0)
            return out;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The file decoded by the format's own reader.
e2e::Image DecodeWithTool(const test::TempDir& dir, ImageFormat format, const std::string& bytes) {
    const std::string ext = ExtensionOf(format);
    const std::string path = dir / ("page." + ext);
    {
        // The inner scope closes the file, and so flushes it, before the reader opens it by path.
        std::ofstream f(path, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    e2e::Image image;
    EXPECT_TRUE(e2e::DecodeWithReader(path, ext, &image));
    return image;
}

struct Case {
    ImageFormat format;
    ColorMode color;
};

class PageStreamFormats : public ::testing::TestWithParam<Case> {};

// A 100 dpi letter-width page of the chart for page 7, and the region below its top inch: every
// format and colour mode gives that region, pixel for pixel (JPEG within its loss), and the
// chart's landmarks are where the chart draws them.
TEST_P(PageStreamFormats, DecodesToTheChartRegion) {
    const Case c = GetParam();
    PageSpec spec;
    spec.pageWidth = 850;
    spec.pageHeight = 1100;
    spec.x = 50;
    spec.y = 0;
    // In 24-bit colour a row is 701 * 3 = 2103 bytes, which a DIB pads to 2104; at one bit per
    // pixel it fills 87 bytes and 5 bits of an 88th.
    spec.width = 701; // odd, so rows need padding in the DIB and the 1-bit formats
    spec.height = 1100;
    spec.dpi = 100;
    spec.color = c.color;
    spec.format = c.format;
    spec.number = 7;
    PageStream stream(spec, simlld::Pattern::Chart, nullptr);
    const std::string bytes = Drain(stream, 1000);
    ASSERT_FALSE(bytes.empty());
    test::TempDir dir;
    const e2e::Image image = DecodeWithTool(dir, c.format, bytes);
    // Fatal checks, because the loops below index the image by the size in the spec.
    ASSERT_EQ(image.width, spec.width);
    ASSERT_EQ(image.height, spec.height);

    const bool lossy = c.format == ImageFormat::Jfif;
    const int tolerance = lossy ? 40 : 0;
    // The reference renders the full page width with the same pattern and number, not just the
    // region, so a wrong offset in the stream shows up as mismatches.
    simlld::PageRenderer reference(simlld::Pattern::Chart, 7, spec.pageWidth, spec.pageHeight,
                                   nullptr);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(spec.pageWidth) * 3);
    long mismatches = 0;
    // Steps of 7 rows and 5 columns sample 158 * 141 = 22278 pixels, or 66834 colour samples. The
    // 400 strays allowed for JPEG are therefore about 0.6 percent.
    for (int y = 0; y < spec.height; y += 7) {
        reference.RenderLine(spec.y + y, 2, line.data());
        for (int x = 0; x < spec.width; x += 5) {
            // The region's column is shifted into the page's: x = 0 is page column 50, which
            // starts at byte 150 of the line.
            const std::uint8_t* want = line.data() + 3 * (spec.x + x);
            const auto got = image.At(x, y);
            int expect[3] = {want[0], want[1], want[2]};
            if (c.color != ColorMode::Rgb24) {
                // The weights add up to 1000 and the 500 rounds to nearest. Pure red (255, 0, 0)
                // gives (76245 + 500) / 1000 = 76, which is below 128 and so black in the one-bit
                // mode. The encoder must round and threshold the same way, since the lossless
                // formats are allowed no difference.
                const int grey = (299 * want[0] + 587 * want[1] + 114 * want[2] + 500) / 1000;
                const int v = c.color == ColorMode::BlackAndWhite1 ? (grey >= 128 ? 255 : 0) : grey;
                expect[0] = expect[1] = expect[2] = v;
            }
            for (int k = 0; k < 3; ++k)
                if (std::abs(expect[k] - got[k]) > tolerance)
                    ++mismatches;
        }
    }
    // JPEG blurs the hard edges of the bars and digits: a few samples there may stray.
    EXPECT_LE(mismatches, lossy ? 400 : 0);

    // Landmarks: a red bar at the top left (the region starts 50 px in), white below the
    // digits.
    const auto topLeft = image.At(10, 20);
    // Only colour output can be tested for red: as grey, even pure red is 76 and would fail the
    // first check.
    if (c.color == ColorMode::Rgb24) {
        EXPECT_GT(topLeft[0], 200);
        EXPECT_LT(topLeft[1], 60);
    }
    // White stays white in all three colour modes, so this check needs no condition.
    const auto blank = image.At(350, 900);
    EXPECT_GT(blank[0], 200);
}

// GoogleTest accepts only letters, digits and underscores in these names, hence the replaced
// hyphens. The mode names are indexed by the enum's value, so kModes must keep the order of
// ColorMode and grow with it.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string format = ImageFormatName(info.param.format);
    for (char& ch : format)
        if (ch == '-')
            ch = '_';
    static const char* const kModes[] = {"BlackAndWhite1", "Grayscale8", "RGB24"};
    return format + "_" + kModes[static_cast<int>(info.param.color)];
}

// The full product of four formats and three colour modes, twelve cases; a new format or mode has
// to be added here by hand.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, PageStreamFormats,
    ::testing::Values(
        Case{ImageFormat::Jfif, ColorMode::Rgb24}, Case{ImageFormat::Jfif, ColorMode::Grayscale8},
        Case{ImageFormat::Jfif, ColorMode::BlackAndWhite1},
        Case{ImageFormat::Png, ColorMode::Rgb24}, Case{ImageFormat::Png, ColorMode::Grayscale8},
        Case{ImageFormat::Png, ColorMode::BlackAndWhite1},
        Case{ImageFormat::TiffUncompressed, ColorMode::Rgb24},
        Case{ImageFormat::TiffUncompressed, ColorMode::Grayscale8},
        Case{ImageFormat::TiffUncompressed, ColorMode::BlackAndWhite1},
        Case{ImageFormat::Dib, ColorMode::Rgb24}, Case{ImageFormat::Dib, ColorMode::Grayscale8},
        Case{ImageFormat::Dib, ColorMode::BlackAndWhite1}),
    CaseName);

// The bytes do not depend on how the reader splits them, and a large page is encoded as it is
// read: after the first bytes only the first batch of rows has been rendered.
TEST(PageStream, StreamsRowsAsTheyAreRead) {
    PageSpec spec;
    // The offsets stay 0 and the colour mode stays Rgb24 by default, so the image is the whole
    // page at three bytes per pixel.
    spec.pageWidth = spec.width = 2550;
    spec.pageHeight = spec.height = 3300;
    spec.format = ImageFormat::TiffUncompressed;
    PageStream a(spec, simlld::Pattern::Chart, nullptr);
    char first[16];
    ASSERT_EQ(a.Read(first, sizeof first), 16);
    // Sixteen bytes need hardly any pixels, so a stream that rendered ahead would show here: 64
    // rows are under 2 percent of the 3300.
    EXPECT_LE(a.RowsDone(), 64);
    const std::string rest = Drain(a, 65536);
    EXPECT_EQ(a.RowsDone(), spec.height);
    // The pixels take 2550 * 3 * 3300 = 25245000 bytes and everything else in the file 182. The 16
    // bytes already read are added back because Drain continues from where the first read stopped.
    EXPECT_EQ(16 + rest.size(), 182u + 2550u * 3 * 3300);

    // A smaller page keeps the three-byte reads below affordable.
    spec.pageWidth = spec.width = 300;
    spec.pageHeight = spec.height = 200;
    for (ImageFormat f : {ImageFormat::Jfif, ImageFormat::Png, ImageFormat::Dib}) {
        spec.format = f;
        PageStream big(spec, simlld::Pattern::Noise, nullptr);
        PageStream small(spec, simlld::Pattern::Noise, nullptr);
        // The large buffer exceeds the 180000 bytes of raw pixels, while three-byte reads cut
        // through headers and multi-byte fields. Each side needs its own stream, as reading uses a
        // stream up.
        EXPECT_EQ(Drain(big, 1 << 20), Drain(small, 3)) << ImageFormatName(f);
    }
}

TEST(PageStream, RefusesARegionOutsideThePage) {
    PageSpec spec;
    spec.pageWidth = 100;
    spec.pageHeight = 100;
    // The region would end at column 50 + 60 = 110 of a page 100 wide, though its width alone
    // would fit.
    spec.x = 50;
    spec.width = 60;
    spec.height = 10;
    PageStream stream(spec, simlld::Pattern::Chart, nullptr);
    char buffer[64];
    // The constructor has no way to report the bad region, so the first Read does. The second Read
    // below must fail again and not return 0, which would pass for a finished image.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(stream.Error(), "image size out of range");
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), -1);
}

// Covers both ways to give a value, as the next argument and joined with `=` as in
// `--delay-ms=10`.
TEST(Options, ReadsEveryOption) {
    Command c;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--http",
                                  "127.0.0.2:5358",
                                  "--port-file",
                                  "/tmp/p",
                                  "--name",
                                  "Desk",
                                  "--adf-sheets",
                                  "3",
                                  "--formats",
                                  "png,dib",
                                  "--max-expires",
                                  "5",
                                  "--fault",
                                  "jam@2",
                                  "--fault",
                                  "cover-open",
                                  "--fault",
                                  "busy@2",
                                  "--delay-ms=10",
                                  "--row-delay-ms",
                                  "1",
                                  "--drop-connection",
                                  "2",
                                  "--panel",
                                  "/tmp/panel",
                                  "--discovery",
                                  "lo",
                                  "--pattern",
                                  "noise"},
                                 c, error))
        << error;
    EXPECT_EQ(c.kind, Command::Kind::Run);
    const Options& o = c.options;
    EXPECT_EQ(o.httpHost, "127.0.0.2");
    EXPECT_EQ(o.httpPort, 5358);
    EXPECT_EQ(o.portFile, "/tmp/p");
    EXPECT_EQ(o.name, "Desk");
    EXPECT_EQ(o.adfSheets, 3);
    EXPECT_EQ(o.formats, (std::vector<ImageFormat>{ImageFormat::Png, ImageFormat::Dib}));
    EXPECT_EQ(o.maxExpiresSeconds, 5);
    // Repeated --fault options add up in the order given. The size check is fatal because the
    // lines below index the vector.
    ASSERT_EQ(o.faults.size(), 3u);
    EXPECT_EQ(o.faults[0].kind, Fault::Kind::Jam);
    EXPECT_EQ(o.faults[0].at, 2);
    EXPECT_EQ(o.faults[1].kind, Fault::Kind::CoverOpen);
    EXPECT_EQ(o.faults[2].kind, Fault::Kind::Busy);
    EXPECT_EQ(o.faults[2].at, 2);
    EXPECT_EQ(o.delayMs, 10);
    EXPECT_EQ(o.rowDelayMs, 1);
    EXPECT_EQ(o.dropConnectionPage, 2);
    EXPECT_EQ(o.panelPath, "/tmp/panel");
    EXPECT_EQ(o.discoveryInterface, "lo");
    EXPECT_EQ(o.pattern, simlld::Pattern::Noise);

    // The brackets separate an IPv6 address from its port and are not part of the host. Port 0 is
    // accepted.
    ASSERT_TRUE(ParseCommandLine({"--http", "[::1]:0"}, c, error)) << error;
    EXPECT_EQ(c.options.httpHost, "::1");
    // --press takes two values, the panel's path and then the text, whose spaces and colon must
    // arrive unchanged.
    ASSERT_TRUE(ParseCommandLine({"--press", "/tmp/panel", "user@host: PDF"}, c, error));
    EXPECT_EQ(c.kind, Command::Kind::Press);
    EXPECT_EQ(c.panelPath, "/tmp/panel");
    EXPECT_EQ(c.argument, "user@host: PDF");
    ASSERT_TRUE(ParseCommandLine({"--list", "/tmp/panel"}, c, error));
    EXPECT_EQ(c.kind, Command::Kind::List);
}

TEST(Options, RefusesBadValues) {
    // Near misses of valid input: a host name where an address is needed, a missing port, a port
    // above 65535, and IPv6 without brackets. A jam needs a page of at least 1, while cover-open
    // takes none. Others lack a value, such as --press without its second one.
    const std::vector<std::vector<std::string>> bad = {
        {"--http", "localhost:80"},
        {"--http", "127.0.0.1"},
        {"--http", "1.2.3.4:70000"},
        {"--http", "::1:80"},
        {"--adf-sheets", "-1"},
        {"--adf-sheets", "x"},
        {"--formats", "jfif,gif"},
        {"--formats", ""},
        {"--fault", "jam"},
        {"--fault", "jam@0"},
        {"--fault", "cover-open@1"},
        {"--fault", "fire"},
        {"--max-expires", "0"},
        {"--delay-ms"},
        {"--bogus", "1"},
        {"stray"},
        {"--press", "/tmp/panel"},
        {"--image"},
        {"--uuid", "not-a-uuid"},
        {"--pattern", "plaid"},
    };
    // Command and error are new for each row, so a message left from an earlier row cannot satisfy
    // the second check. Rows must not be empty, since args[0] labels the failure.
    for (const auto& args : bad) {
        Command c;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, c, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

} // namespace
} // namespace ostrada::wsdsim
