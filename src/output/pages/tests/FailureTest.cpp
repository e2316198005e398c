// Pages that cannot be written: every route answers with its code, never crashes, and leaves
// nothing at the target path or in the private temporary folder.
#include <cstdlib>
#include <filesystem>
#include <random>

#include "PagesTestBase.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"

namespace ostrada::test {
namespace {

namespace fs = std::filesystem;
using output::SavePageImage;

// Save types with a route of their own or through the codec list (JPEG in colour).
const int kWritableTypes[] = {0, 1, 2, 3, 4, 5, 6, 7};

std::string Ext(int saveType) {
    static const char* kExt[] = {"wmf", "emf", "bmp", "tif", "jpg", "gif", "png", "pdf"};
    return kExt[saveType];
}

class PagesFailureTest : public PagesTest {};

TEST_F(PagesFailureTest, UnwritableTargetGivesNonzeroAndCreatesNothing) {
    WriteTextFile(Out("file"), "not a folder");
    for (int type : kWritableTypes) {
        for (const std::string& target :
             {Out("missing/page." + Ext(type)), Out("file/page." + Ext(type))}) {
            TestPage page = MakeTestPage(40, 30, 24, 300);
            EXPECT_NE(SavePageImage(&page.stream, target, type, 2, type), 0) << target;
        }
    }
    EXPECT_EQ(OutEntries(), std::vector<std::string>{"file"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

struct CorruptCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    int metafileResult; // what the metafile routes answer (-40: a depth they cannot draw)
};

std::vector<std::uint8_t> GoodPage(int bpp) {
    return PageStreamBytes(MakeTestPage(40, 30, bpp, 300).picture, bpp, 300);
}

void SetU32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

class PagesCorruptPageTest : public PagesTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(PagesCorruptPageTest, EveryRouteAnswersMinusOneAndWritesNothing) {
    const CorruptCase& c = GetParam();
    for (int bpp : {1, 8, 24}) {
        for (int type : kWritableTypes) {
            std::vector<std::uint8_t> bytes = GoodPage(bpp);
            c.spoil(bytes);
            platform::MemStream stream;
            stream.Write(bytes.data(), bytes.size());
            const int expected = type <= 1 ? c.metafileResult : -1;
            EXPECT_EQ(
                SavePageImage(&stream, Out("page." + Ext(type)), type, bpp == 24 ? 2 : 1, type),
                expected)
                << "type " << type << ", " << bpp << " bits";
        }
    }
    EXPECT_TRUE(OutEntries().empty());
    EXPECT_TRUE(PrivateTempEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PagesCorruptPageTest,
    ::testing::Values(CorruptCase{"Empty", [](auto& v) { v.clear(); }, -1},
                      CorruptCase{"HeadersOnly", [](auto& v) { v.resize(54); }, -1},
                      CorruptCase{"LastRowCut", [](auto& v) { v.resize(v.size() - 3); }, -1},
                      CorruptCase{"NotABitmap", [](auto& v) { v[0] = 'X'; }, -1},
                      CorruptCase{"ShortInfoHeader", [](auto& v) { SetU32(v, 14, 12); }, -1},
                      CorruptCase{"ZeroWidth", [](auto& v) { SetU32(v, 18, 0); }, -1},
                      CorruptCase{"ZeroHeight", [](auto& v) { SetU32(v, 22, 0); }, -1},
                      CorruptCase{"HugeWidth", [](auto& v) { SetU32(v, 18, 0x7FFFFFFF); }, -1},
                      CorruptCase{"MostNegativeHeight", [](auto& v) { SetU32(v, 22, 0x80000000u); },
                                  -1},
                      CorruptCase{"RunLengthCompressed", [](auto& v) { SetU32(v, 30, 1); }, -1},
                      CorruptCase{"ThirtyTwoBits", [](auto& v) { v[28] = 32; }, -40}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PagesFailureTest, NoStreamAndCodesWithoutARoute) {
    for (int type : kWritableTypes)
        EXPECT_EQ(SavePageImage(nullptr, Out("x"), type, 1, type), -1);
    for (int type : {8, 9, 10, 11, 99, -1}) {
        TestPage page = MakeTestPage(40, 30, 8, 300);
        EXPECT_EQ(SavePageImage(&page.stream, Out("page.x"), type, 1, type), -1) << type;
    }
    EXPECT_TRUE(OutEntries().empty());
}

// The codec list is looked up by exact MIME type in list order; a type taken away makes its
// format fail while the others go on.
TEST_F(PagesFailureTest, EncoderListDecidesWhatCanBeWritten) {
    const output::ImageEncoder* encoder = nullptr;
    EXPECT_EQ(output::FindEncoderByMime("image/bmp", &encoder), 0);
    EXPECT_EQ(output::FindEncoderByMime("image/png", &encoder), 2);
    EXPECT_STREQ(encoder->mimeType, "image/png");
    EXPECT_EQ(output::FindEncoderByMime("IMAGE/PNG", &encoder), -1);
    EXPECT_EQ(output::FindEncoderByMime("image/wmf", &encoder), -1);

    std::vector<output::ImageEncoder> withoutPng;
    for (const auto& e : output::EncoderList())
        if (std::string(e.mimeType) != "image/png")
            withoutPng.push_back(e);
    output::SetEncoderListForTesting(withoutPng);
    TestPage png = MakeTestPage(40, 30, 24, 300), bmp = MakeTestPage(40, 30, 24, 300);
    EXPECT_EQ(SavePageImage(&png.stream, Out("page.png"), SAVE_TYPE_PNG, 2, SAVE_TYPE_PNG), -1);
    EXPECT_EQ(SavePageImage(&bmp.stream, Out("page.bmp"), SAVE_TYPE_BMP, 2, SAVE_TYPE_BMP), 0);
    output::SetEncoderListForTesting(std::nullopt);
    EXPECT_EQ(OutEntries(), std::vector<std::string>{"page.bmp"});
}

TEST(PagesPageImageTest, ResolutionInDotsPerInch) {
    const std::pair<std::int32_t, int> cases[] = {
        {11811, 300}, {7873, 200}, {23622, 600}, {2952, 75}, {11771, 299}, {0, 0}, {-5, 0}};
    for (auto [ppm, dpi] : cases)
        EXPECT_EQ(output::DotsPerInchRounded(ppm), dpi) << ppm;
}

// A write that fails part-way (here: the file-size limit of the process, far below the page's
// size) leaves nothing at the target. The writing runs in a child process of this test binary
// with that limit; the child checks its own results.
TEST(PagesPartialWriteTest, FailingWriteLeavesNothingBehind) {
    TempDir dir;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string output;
    const int status = RunCommand("trap '' XFSZ; ulimit -f 64; PARTIAL_WRITE_DIR='" + dir.path() +
                                      "' TMP='" + dir.path() + "' exec '" + self +
                                      "' --gtest_filter=PagesPartialWriteChild.* 2>&1",
                                  &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(PagesPartialWriteChild, EveryFormat) {
    const char* dir = std::getenv("PARTIAL_WRITE_DIR");
    if (!dir)
        GTEST_SKIP() << "runs only as the child of PagesPartialWriteTest";
    // Noise does not compress: every format's file is far larger than the 64 KiB allowed.
    Picture noise;
    noise.width = 1200;
    noise.height = 900;
    std::mt19937 gen(7);
    for (int i = 0; i < noise.width * noise.height; ++i)
        noise.pixels.push_back({static_cast<std::uint8_t>(gen()), static_cast<std::uint8_t>(gen()),
                                static_cast<std::uint8_t>(gen())});
    const auto bytes = PageStreamBytes(noise, 24, 300);
    const std::string out = std::string(dir) + "/out";
    fs::create_directories(out);
    for (int type : kWritableTypes) {
        platform::MemStream stream;
        stream.Write(bytes.data(), bytes.size());
        EXPECT_NE(SavePageImage(&stream, out + "/page." + Ext(type), type, 2, type), 0) << type;
        EXPECT_TRUE(ListFolder(out).empty()) << type;
    }
    const auto folder = platform::PrivateTempFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(ListFolder(*folder).empty());
}

} // namespace
} // namespace ostrada::test
