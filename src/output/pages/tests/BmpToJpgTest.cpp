// ImgEncode.so on its own: bitmap files in, JPEG files out, checked with djpeg and against the
// reference encoder (cjpeg) at the same quality.
#include <filesystem>

#include "PagesTestBase.h"
#include "imgencode.h"
#include "output/pages/PageEncoder.h"
#include "platform/module.h"

namespace ostrada::test {
namespace {

namespace fs = std::filesystem;

class PagesBmpToJpgTest : public PagesTest {
protected:
    void SetUp() override {
        module_ = platform::Module::Load(std::string(OSTRADA_BIN_DIR) + "/ImgEncode.so");
        ASSERT_TRUE(module_);
        convert_ = module_->Function<PFN_BmpToJpg>(IMGENCODE_ENTRY_BMPTOJPG);
        ASSERT_TRUE(convert_);
    }
    // Writes `bytes` as a bitmap file.
    std::string Bitmap(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = tmp_ / name;
        WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    std::unique_ptr<platform::Module> module_;
    PFN_BmpToJpg convert_ = nullptr;
};

struct BitmapCase {
    const char* name;
    int bitsPerPixel;
    bool topDown;
    const char* magic;    // what djpeg makes of the result: P5 grey, P6 colour
    const char* cjpegArg; // the reference encoder's switches for the same result
};

class PagesBmpToJpgCaseTest : public PagesBmpToJpgTest,
                              public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(PagesBmpToJpgCaseTest, WritesTheJpegTheReferenceEncoderWrites) {
    const BitmapCase& c = GetParam();
    Picture pic = MakeTestPage(203, 77, c.bitsPerPixel, 300).picture;
    const std::string bmp = Bitmap("in.bmp", PageStreamBytes(pic, c.bitsPerPixel, 300, c.topDown));
    const std::string jpeg = Out("out.jpg");
    ASSERT_NE(convert_(bmp.c_str(), 90, jpeg.c_str()), 0);
    std::string pnm, reference;
    ASSERT_EQ(RunCommand("djpeg -pnm '" + jpeg + "'", &pnm), 0);
    EXPECT_EQ(pnm.substr(0, 2), c.magic);
    Picture decoded, expected;
    ASSERT_TRUE(ParsePnm(pnm, &decoded));
    // cjpeg reads the page's own pixels (as PPM) at quality 90.
    ASSERT_TRUE(WritePpm(pic, tmp_ / "ref.ppm"));
    ASSERT_EQ(RunCommand(std::string("cjpeg -quality 90 ") + c.cjpegArg + " '" + tmp_ / "ref.ppm" +
                             "' | djpeg -pnm",
                         &reference),
              0);
    ASSERT_TRUE(ParsePnm(reference, &expected));
    EXPECT_LE(Compare(decoded, expected).max, 1);
    EXPECT_LT(decoded.At(2, 2).r, 40);
    // The scan's resolution travels with the JPEG, as an independent reader sees it.
    ASSERT_TRUE(HaveProgram("identify"))
        << "identify is not installed (scripts/install-deps installs imagemagick)";
    std::string density;
    ASSERT_EQ(RunCommand("identify -format '%x %y %U' '" + jpeg + "'", &density), 0);
    EXPECT_EQ(density, "300 300 PixelsPerInch");
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, PagesBmpToJpgCaseTest,
                         ::testing::Values(BitmapCase{"GreyTopDown", 8, true, "P5", "-grayscale"},
                                           BitmapCase{"GreyBottomUp", 8, false, "P5", "-grayscale"},
                                           BitmapCase{"BlackAndWhiteBecomesGrey", 1, true, "P5",
                                                      "-grayscale"},
                                           BitmapCase{"Colour", 24, false, "P6", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

// A bitmap that cannot be read, or a JPEG that cannot be written, gives 0 and no file.
TEST_F(PagesBmpToJpgTest, FailuresReturnZeroAndLeaveNoFile) {
    auto good = PageStreamBytes(MakeTestPage(64, 32, 8, 300).picture, 8, 300);
    auto truncated = good;
    truncated.resize(truncated.size() - 50);
    auto compressed = good;
    compressed[30] = 1; // BI_RLE8
    const std::string jpeg = Out("out.jpg");
    EXPECT_EQ(convert_((tmp_ / "missing.bmp").c_str(), 90, jpeg.c_str()), 0);
    EXPECT_EQ(convert_(Bitmap("short.bmp", truncated).c_str(), 90, jpeg.c_str()), 0);
    EXPECT_EQ(convert_(Bitmap("rle.bmp", compressed).c_str(), 90, jpeg.c_str()), 0);
    EXPECT_EQ(convert_(Bitmap("empty.bmp", {}).c_str(), 90, jpeg.c_str()), 0);
    EXPECT_EQ(convert_(Bitmap("good.bmp", good).c_str(), 90, (out_ / "no/such/folder.jpg").c_str()),
              0);
    EXPECT_EQ(convert_(Bitmap("good.bmp", good).c_str(), 0, jpeg.c_str()), 0);
    EXPECT_TRUE(OutEntries().empty());
}

} // namespace
} // namespace ostrada::test
