// The TIFF file directory as tiffdump shows it, for each page depth and several resolutions.
#include <cstdint>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "PagesTestBase.h"
#include "output/pages/PageEncoder.h"

namespace ostrada::test {
namespace {

// tag number -> the values between < and > of its tiffdump line.
std::map<int, std::string> DumpTags(const std::string& path) {
    std::string out;
    std::map<int, std::string> tags;
    if (RunCommand("tiffdump '" + path + "'", &out) != 0)
        return tags;
    static const std::regex line(R"(\((\d+)\) \w+ \(\d+\) \d+<(.*)>)");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            tags[std::stoi(m[1])] = m[2];
    }
    return tags;
}

struct TiffCase {
    const char* name;
    int bitsPerPixel;
    int dpi;
    const char* bitsPerSample;
    const char* samplesPerPixel;
    const char* photometric;
    const char* resolution; // what the header says for the page written at `dpi`
};

class PagesTiffTagsTest : public PagesTest, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(PagesTiffTagsTest, DirectoryHoldsTheFixedFields) {
    const TiffCase& c = GetParam();
    const int width = 2480;
    TestPage page = MakeTestPage(width, 40, c.bitsPerPixel, c.dpi);
    const std::string path = Out("page.tif");
    ASSERT_EQ(output::SavePageImage(&page.stream, path, SAVE_TYPE_TIFF, 0, SAVE_TYPE_TIFF), 0);
    const auto tags = DumpTags(path);
    // libtiff's default strip: 8192 bytes' worth of rows, at least one.
    const int scanline = (width * c.bitsPerPixel + 7) / 8;
    const std::string rowsPerStrip = std::to_string(std::max(1, 8192 / scanline));
    const std::map<int, std::string> expected = {
        {254, "2"},
        {256, std::to_string(width)},
        {257, "40"},
        {258, std::string(c.bitsPerSample) + (std::string(c.samplesPerPixel) == "3" ? " 8 8" : "")},
        {259, "5"},
        {262, c.photometric},
        {266, "1"},
        {277, c.samplesPerPixel},
        {278, rowsPerStrip},
        {282, c.resolution},
        {283, c.resolution},
        {284, "1"},
        {285, "Page 1\\0"},
        {296, "2"},
        {297, "1 1"},
    };
    for (const auto& [tag, value] : expected)
        EXPECT_EQ(tags.count(tag) ? tags.at(tag) : "<missing>", value) << "tag " << tag;
}

INSTANTIATE_TEST_SUITE_P(Depths, PagesTiffTagsTest,
                         ::testing::Values(TiffCase{"BlackAndWhite300", 1, 300, "1", "1", "1",
                                                    "300"},
                                           TiffCase{"Grey600", 8, 600, "8", "1", "1", "600"},
                                           TiffCase{"Colour75", 24, 75, "8", "3", "2", "75"},
                                           TiffCase{"Grey200", 8, 200, "8", "1", "1", "200"}),
                         [](const auto& p) { return std::string(p.param.name); });

class PagesTiffTest : public PagesTest {};

// Min-is-black with the page's own bits: what is black on the page is black in the file, for
// libtiff's own reading, for ImageMagick and in the raw strip (0 bits).
TEST_F(PagesTiffTest, BlackAndWhitePageKeepsBlackBlack) {
    Picture pic;
    pic.width = 16;
    pic.height = 2;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            pic.pixels.push_back(x < 8 ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
    const auto bytes = PageStreamBytes(pic, 1, 300);
    platform::MemStream stream;
    stream.Write(bytes.data(), bytes.size());
    const std::string path = Out("bw.tif");
    ASSERT_EQ(output::SavePageImage(&stream, path, SAVE_TYPE_TIFF, 0, SAVE_TYPE_TIFF), 0);
    Picture decoded;
    ASSERT_TRUE(DecodeWithImageMagick(path, &decoded));
    EXPECT_EQ(decoded.At(0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(decoded.At(15, 1), (Rgb{255, 255, 255}));
    std::string raw;
    ASSERT_EQ(RunCommand("tiffcp -c none '" + path + "' '" + tmp_ / "raw.tif" + "' && tiffdump '" +
                             tmp_ / "raw.tif" + "'",
                         &raw),
              0);
    const std::string file = ReadBytes(tmp_ / "raw.tif");
    // The uncompressed strip starts at byte 8: 0x00 (eight black pixels) then 0xFF.
    ASSERT_GT(file.size(), 10u);
    EXPECT_EQ(static_cast<std::uint8_t>(file[8]), 0x00);
    EXPECT_EQ(static_cast<std::uint8_t>(file[9]), 0xFF);
}

// A page stored bottom-up (positive height) still gives an upright TIFF.
TEST_F(PagesTiffTest, BottomUpPageIsWrittenUpright) {
    TestPage page = MakeTestPage(64, 48, 24, 300, /*topDown=*/false);
    const std::string path = Out("up.tif");
    ASSERT_EQ(output::SavePageImage(&page.stream, path, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF), 0);
    Picture decoded;
    ASSERT_TRUE(DecodeWithImageMagick(path, &decoded));
    EXPECT_EQ(Compare(decoded, page.picture).max, 0);
}

// A page whose header gives no resolution or a negative one (the stream comes from outside):
// the TIFF says 1 dpi, as for 0, and the writer never converts a negative value to unsigned.
TEST_F(PagesTiffTest, ResolutionBelowOneIsWrittenAsOneDpi) {
    for (const std::int32_t pelsPerMeter :
         {0, -1, -40, -31509504, std::numeric_limits<std::int32_t>::min()}) {
        Picture pic;
        pic.width = 8;
        pic.height = 2;
        pic.pixels.assign(16, Rgb{128, 128, 128});
        auto bytes = PageStreamBytes(pic, 8, 300);
        for (const std::size_t at : {14u + 24u, 14u + 28u})
            for (int k = 0; k < 4; ++k)
                bytes[at + k] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(pelsPerMeter) >> (8 * k));
        platform::MemStream stream;
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, platform::MemStream::Origin::Begin);
        // A page never replaces a file: each case gets a name of its own.
        const std::string path = Out("res" + std::to_string(pelsPerMeter) + ".tif");
        ASSERT_EQ(output::SavePageImage(&stream, path, SAVE_TYPE_TIFF, 0, SAVE_TYPE_TIFF), 0)
            << pelsPerMeter;
        const auto tags = DumpTags(path);
        EXPECT_EQ(tags.count(282) ? tags.at(282) : "<missing>", "1") << pelsPerMeter;
        EXPECT_EQ(tags.count(283) ? tags.at(283) : "<missing>", "1") << pelsPerMeter;
    }
}

} // namespace
} // namespace ostrada::test
