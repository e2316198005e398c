// EMF and WMF: their structure, and what independent readers make of them (emf2svg and libwmf's
// wmf2svg hand back the embedded bitmap, LibreOffice draws the picture).
#include <filesystem>
#include <regex>

#include "PagesTestBase.h"
#include "output/pages/PageEncoder.h"
#include "platform/fs.h"

namespace ostrada::test {
namespace {

using output::SavePageImage;

class PagesMetafileTest : public PagesTest, public ::testing::WithParamInterface<int> {
protected:
    // Decodes the bitmap that emf2svg embeds in its SVG as a PNG data URI.
    bool DecodeThroughEmf2svg(const std::string& emf, Picture* pic) {
        const std::string svg = tmp_ / "emf.svg";
        if (RunCommand("emf2svg-conv -i '" + emf + "' -o '" + svg + "'") != 0)
            return false;
        const std::string text = ReadBytes(svg);
        static const std::regex uri(R"(data:image/png;base64,([A-Za-z0-9+/=]+))");
        std::smatch m;
        if (!std::regex_search(text, m, uri))
            return false;
        WriteTextFile(tmp_ / "emf.b64", m[1].str());
        if (RunCommand("base64 -d '" + tmp_ / "emf.b64" + "' > '" + tmp_ / "emf.png" + "'") != 0)
            return false;
        return DecodeWithImageMagick(tmp_ / "emf.png", pic);
    }
    // wmf2svg writes the bitmap of a META_STRETCHDIB record as a PNG beside the metafile
    // (<name>-1.png) and links it from the SVG.
    bool DecodeThroughWmf2svg(const std::string& wmf, Picture* pic) {
        const std::string folder = tmp_ / "wmf";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(wmf, folder + "/page.wmf",
                                   std::filesystem::copy_options::overwrite_existing);
        if (RunCommand("wmf2svg -o '" + folder + "/out.svg' '" + folder + "/page.wmf'") != 0)
            return false;
        const std::string svg = ReadBytes(folder + "/out.svg");
        if (svg.find("xlink:href=\"" + folder + "/page-1.png\"") == std::string::npos)
            return false;
        return DecodeWithImageMagick(folder + "/page-1.png", pic);
    }
};

TEST_P(PagesMetafileTest, EmfHoldsThePageAsOneStretchDibRecord) {
    const int bpp = GetParam();
    TestPage page = MakeTestPage(203, 77, bpp, 300);
    const std::string path = Out("page.emf");
    ASSERT_EQ(SavePageImage(&page.stream, path, SAVE_TYPE_EMF, 0, SAVE_TYPE_EMF), 0);
    const std::string emf = ReadBytes(path);
    ASSERT_GE(emf.size(), 108u + 80u + 20u);
    EXPECT_EQ(LeU32(emf, 0), 1u);           // EMR_HEADER
    EXPECT_EQ(LeU32(emf, 40), 0x464D4520u); // " EMF"
    EXPECT_EQ(LeU32(emf, 48), emf.size());  // bytes
    EXPECT_EQ(LeU32(emf, 52), 3u);          // records
    // Frame: the scanned size in 0.01 mm (203 px at 300 dpi = 17.19 mm).
    EXPECT_EQ(static_cast<std::int32_t>(LeU32(emf, 32)), 1719 - 1);
    const std::size_t second = LeU32(emf, 4);
    EXPECT_EQ(LeU32(emf, second), 0x51u); // EMR_STRETCHDIBITS
    const std::size_t third = second + LeU32(emf, second + 4);
    EXPECT_EQ(LeU32(emf, third), 0x0Eu); // EMR_EOF
    EXPECT_EQ(third + LeU32(emf, third + 4), emf.size());
    Picture decoded;
    ASSERT_TRUE(DecodeThroughEmf2svg(path, &decoded));
    EXPECT_EQ(Compare(decoded, page.picture).max, 0);
}

TEST_P(PagesMetafileTest, WmfHoldsThePageAndNoTemporaryEmfStays) {
    const int bpp = GetParam();
    TestPage page = MakeTestPage(203, 77, bpp, 300);
    const std::string path = Out("page.wmf");
    ASSERT_EQ(SavePageImage(&page.stream, path, SAVE_TYPE_WMF, 0, SAVE_TYPE_WMF), 0);
    EXPECT_TRUE(PrivateTempEntries().empty());
    const std::string wmf = ReadBytes(path);
    ASSERT_GE(wmf.size(), 22u + 18u);
    EXPECT_EQ(LeU32(wmf, 0), 0x9AC6CDD7u);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= LeU16(wmf, 2 * i);
    EXPECT_EQ(LeU16(wmf, 20), checksum);
    EXPECT_EQ(LeU16(wmf, 14), 300);                     // units per inch: the page's resolution
    EXPECT_EQ(LeU32(wmf, 22 + 6) * 2, wmf.size() - 22); // header: file size in words
    // Records after the header: window origin, window extent, the bitmap, end.
    std::vector<std::uint16_t> functions;
    for (std::size_t at = 22 + 18; at + 6 <= wmf.size();) {
        const std::size_t words = LeU32(wmf, at);
        functions.push_back(LeU16(wmf, at + 4));
        if (words < 3)
            break;
        at += 2 * words;
    }
    EXPECT_EQ(functions, (std::vector<std::uint16_t>{0x020B, 0x020C, 0x0F43, 0x0000}));
    Picture decoded;
    ASSERT_TRUE(DecodeThroughWmf2svg(path, &decoded));
    EXPECT_EQ(Compare(decoded, page.picture).max, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, PagesMetafileTest, ::testing::Values(1, 8, 24),
                         [](const auto& p) { return "Bits" + std::to_string(p.param); });

// LibreOffice draws both metafiles at the scanned size (600 x 400 pixels at 300 dpi is
// 2 x 1.33 inches, 192 x 128 pixels on its 96-dpi page image), upright.
TEST_F(PagesTest, LibreOfficeDrawsBothMetafiles) {
    ASSERT_TRUE(HaveProgram("soffice"))
        << "LibreOffice is not installed (scripts/install-deps installs libreoffice-draw-nogui)";
    for (int type : {SAVE_TYPE_EMF, SAVE_TYPE_WMF}) {
        TestPage page = MakeTestPage(600, 400, 24, 300);
        ASSERT_EQ(SavePageImage(&page.stream, Out(type == SAVE_TYPE_EMF ? "page.emf" : "page.wmf"),
                                type, 2, type),
                  0);
    }
    const std::string render = tmp_ / "render";
    ASSERT_EQ(RunCommand("cd '" + out_.path() +
                         "' && timeout 180 soffice -env:UserInstallation=file://" + tmp_.path() +
                         "/lo --headless --convert-to png --outdir '" + render +
                         "' page.emf >/dev/null 2>&1 && "
                         "mv '" +
                         render + "/page.png' '" + render +
                         "/emf.png' && timeout 180 soffice -env:UserInstallation=file://" +
                         tmp_.path() + "/lo --headless --convert-to png --outdir '" + render +
                         "' page.wmf >/dev/null 2>&1"),
              0);
    for (const char* name : {"emf.png", "page.png"}) {
        std::string geometry;
        ASSERT_EQ(
            RunCommand("convert '" + render + "/" + name + "' -trim -format '%w %h %X %Y' info:",
                       &geometry),
            0);
        int w = 0, h = 0, x = 0, y = 0;
        ASSERT_EQ(std::sscanf(geometry.c_str(), "%d %d +%d +%d", &w, &h, &x, &y), 4) << geometry;
        EXPECT_NEAR(w, 192, 3) << name;
        EXPECT_NEAR(h, 128, 3) << name;
        Picture drawn;
        ASSERT_TRUE(DecodeWithImageMagick(render + "/" + name, &drawn));
        // The orientation mark (top-left eighth, black) and a red block (page pixels 176-191
        // by 16-31) right of it.
        EXPECT_LT(drawn.At(x + 5, y + 5).r, 60) << name;
        const Rgb red = drawn.At(x + 184 * 192 / 600, y + 24 * 128 / 400);
        EXPECT_GT(red.r, 180) << name;
        EXPECT_LT(red.g, 90) << name;
    }
}

class PagesMetafileLimitsTest : public PagesTest {};

// A Windows metafile counts in 16-bit units: a wider page is refused as an invalid
// parameter, and neither the target nor the temporary EMF stays.
TEST_F(PagesMetafileLimitsTest, WmfWiderThanItsCoordinatesIsRefused) {
    TestPage page = MakeTestPage(40000, 2, 1, 300);
    EXPECT_EQ(SavePageImage(&page.stream, Out("wide.wmf"), SAVE_TYPE_WMF, 0, SAVE_TYPE_WMF), -41);
    EXPECT_TRUE(OutEntries().empty());
    EXPECT_TRUE(PrivateTempEntries().empty());
}

TEST_F(PagesMetafileLimitsTest, TemporaryEmfNamesAreUniquePrivateFiles) {
    std::string a, b;
    ASSERT_TRUE(output::GetTempEmfFileName(&a));
    ASSERT_TRUE(output::GetTempEmfFileName(&b));
    EXPECT_NE(a, b);
    const auto folder = platform::PrivateTempFolder();
    ASSERT_TRUE(folder);
    for (const auto& p : {a, b}) {
        EXPECT_EQ(p.rfind(*folder, 0), 0u) << p;
        EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        platform::RemoveFile(p);
    }
}

TEST_F(PagesMetafileLimitsTest, NoTemporaryEmfNameLeavesThePathAlone) {
    // The temporary folder's base is a file, so no private folder can be made under it.
    WriteTextFile(tmp_ / "file", "x");
    EnvGuard tmp("TMP", tmp_ / "file");
    std::string path = "unchanged";
    EXPECT_FALSE(output::GetTempEmfFileName(&path));
    EXPECT_EQ(path, "unchanged");
    TestPage page = MakeTestPage(20, 20, 8, 300);
    EXPECT_EQ(SavePageImage(&page.stream, Out("page.wmf"), SAVE_TYPE_WMF, 1, SAVE_TYPE_WMF), -1);
    EXPECT_TRUE(OutEntries().empty());
}

} // namespace
} // namespace ostrada::test
