// Grey and black-and-white JPEG pages go through the conversion library, found beside the
// executable under the device family's file prefix; the pages of multi-page documents and
// colour pages never do. The bitmap handed to the library is a private file that goes away.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PagesTestBase.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/paths.h"

namespace ostrada::test {
namespace {

namespace fs = std::filesystem;
using output::SavePageImage;

// An installation in a scratch folder: the executable's path, the Windows directory with the
// installation INI naming the file prefix "KV", and the library as KVImgEncode.so.
class PagesLibraryRouteTest : public PagesTest {
protected:
    PagesLibraryRouteTest() : windir_("WINDIR", inst_ / "windows") {
        fs::create_directories(inst_ / "windows");
        WriteTextFile(inst_ / "windows/ostrada.ini", "[TWAIN]\nFile Prefix=KV\n");
        platform::SetExecutablePathForTesting(inst_ / "ostrada-pushscanner");
        output::ResetImgEncodeForTesting();
    }
    ~PagesLibraryRouteTest() override {
        platform::SetExecutablePathForTesting(std::nullopt);
        output::ResetImgEncodeForTesting();
    }
    // The real library from the installation image, or a stand-in from the tests' folder.
    void Install(const std::string& module) {
        const std::string from = module == "ImgEncode.so"
                                     ? std::string(OSTRADA_BIN_DIR) + "/" + module
                                     : std::string(OSTRADA_TESTS_DIR) + "/" + module;
        fs::copy_file(from, inst_ / "KVImgEncode.so", fs::copy_options::overwrite_existing);
    }
    std::string LibraryPath() const { return inst_ / "KVImgEncode.so"; }

    TempDir inst_;
    EnvGuard windir_;
};

TEST_F(PagesLibraryRouteTest, PathIsExecutableFolderPrefixAndMappedName) {
    EXPECT_EQ(output::ImgEncodePath(), LibraryPath());
}

struct LibraryCase {
    const char* name;
    int bitsPerPixel;
    int colorMode;
};

class PagesRealLibraryTest : public PagesLibraryRouteTest,
                             public ::testing::WithParamInterface<LibraryCase> {};

// With the real library: a single-component (grey) JPEG of quality 90 that shows the page.
TEST_P(PagesRealLibraryTest, GreyJpegOfQuality90) {
    const LibraryCase& c = GetParam();
    Install("ImgEncode.so");
    TestPage page = MakeTestPage(203, 77, c.bitsPerPixel, 300);
    TraceCapture trace;
    const std::string path = Out("page.jpg");
    ASSERT_EQ(SavePageImage(&page.stream, path, SAVE_TYPE_JPEG, c.colorMode, SAVE_TYPE_JPEG), 0);
    EXPECT_TRUE(trace.HasLine(LibraryPath()));
    std::string pnm, quality;
    ASSERT_EQ(RunCommand("djpeg -pnm '" + path + "'", &pnm), 0);
    EXPECT_EQ(pnm.substr(0, 2), "P5") << "grey stays grey";
    Picture decoded;
    ASSERT_TRUE(ParsePnm(pnm, &decoded));
    EXPECT_LE(Compare(decoded, page.picture).mean, c.bitsPerPixel == 1 ? 8.0 : 2.0);
    EXPECT_LT(decoded.At(2, 2).r, 40);
    ASSERT_EQ(RunCommand("identify -format %Q '" + path + "'", &quality), 0);
    EXPECT_EQ(quality, "90");
    EXPECT_EQ(OutEntries(), std::vector<std::string>{"page.jpg"});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, PagesRealLibraryTest,
                         ::testing::Values(LibraryCase{"Grey", 8, 1},
                                           LibraryCase{"BlackAndWhite", 1, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// What the library is handed: a private bitmap file (mode 0600, in the private temporary
// folder) that is gone afterwards, quality 90, and a JPEG path in the target's folder that
// becomes the target only when the library reports success.
TEST_F(PagesLibraryRouteTest, BitmapHandedOverIsPrivateAndRemoved) {
    Install("FakeImgEncode.so");
    const std::string log = tmp_ / "calls.log";
    EnvGuard logGuard("FAKE_IMGENCODE_LOG", log);
    for (const char* result : {"ok", "fail", "partial"}) {
        SCOPED_TRACE(result);
        EnvGuard resultGuard("FAKE_IMGENCODE_RESULT", std::string(result));
        fs::remove(log);
        TestPage page = MakeTestPage(40, 30, 8, 300);
        const std::string path = Out("page.jpg");
        fs::remove(path);
        const int r = SavePageImage(&page.stream, path, SAVE_TYPE_JPEG, 1, SAVE_TYPE_JPEG);
        std::istringstream line(ReadTextFile(log));
        std::string bmp, perms, jpeg;
        std::size_t size = 0;
        int quality = 0;
        ASSERT_TRUE(line >> bmp >> perms >> size >> quality >> jpeg);
        EXPECT_EQ(bmp.rfind(*platform::PrivateTempFolder(), 0), 0u) << bmp;
        EXPECT_EQ(perms, "600");
        EXPECT_EQ(size, 54u + 1024u + 40u * 30u) << "a whole bitmap file";
        EXPECT_EQ(quality, 90);
        EXPECT_EQ(fs::path(jpeg).parent_path(), fs::path(out_.path()));
        EXPECT_FALSE(fs::exists(bmp));
        EXPECT_TRUE(PrivateTempEntries().empty());
        if (std::string(result) == "ok") {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(OutEntries(), std::vector<std::string>{"page.jpg"});
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(OutEntries().empty()) << "nothing half-written at the target";
        }
    }
}

// Without the library every grey and black-and-white JPEG page fails, with the library's path
// and "g_hImgEncode == NULL" traced, and the library is looked for again on the next page.
TEST_F(PagesLibraryRouteTest, MissingLibraryFailsEachGreyPageAndIsLookedForAgain) {
    TraceCapture trace;
    for (int colorMode : {0, 1}) {
        TestPage page = MakeTestPage(40, 30, colorMode == 0 ? 1 : 8, 300);
        EXPECT_EQ(
            SavePageImage(&page.stream, Out("page.jpg"), SAVE_TYPE_JPEG, colorMode, SAVE_TYPE_JPEG),
            -1);
    }
    int lookups = 0;
    for (const auto& l : trace.Lines())
        lookups += l == LibraryPath();
    EXPECT_EQ(lookups, 2);
    EXPECT_TRUE(trace.HasLine("g_hImgEncode == NULL"));
    EXPECT_TRUE(OutEntries().empty());
    EXPECT_TRUE(PrivateTempEntries().empty());
    // Installed later, the next page finds it.
    Install("ImgEncode.so");
    TestPage page = MakeTestPage(40, 30, 8, 300);
    EXPECT_EQ(SavePageImage(&page.stream, Out("page.jpg"), SAVE_TYPE_JPEG, 1, SAVE_TYPE_JPEG), 0);
}

// A library without the entry is not taken either.
TEST_F(PagesLibraryRouteTest, LibraryWithoutTheEntryIsNotReady) {
    Install("FakeNoEntry.so");
    EXPECT_FALSE(output::LoadImgEncode());
    Install("ImgEncode.so");
    EXPECT_TRUE(output::LoadImgEncode());
}

// Colour JPEG pages, and every JPEG page of a multi-page document, take the codec list's JPEG
// (three components), even with the library missing.
TEST_F(PagesLibraryRouteTest, ColourAndDocumentPagesNeverUseTheLibrary) {
    TraceCapture trace;
    struct Case {
        int bpp, colorMode, jobSaveType;
    };
    for (const Case& c :
         {Case{24, 2, SAVE_TYPE_JPEG}, Case{1, 0, SAVE_TYPE_PDF}, Case{8, 1, SAVE_TYPE_OFD}}) {
        TestPage page = MakeTestPage(40, 30, c.bpp, 300);
        const std::string path =
            Out("page" + std::to_string(c.jobSaveType) + std::to_string(c.bpp) + ".jpg");
        ASSERT_EQ(SavePageImage(&page.stream, path, SAVE_TYPE_JPEG, c.colorMode, c.jobSaveType), 0);
        std::string pnm;
        ASSERT_EQ(RunCommand("djpeg -pnm '" + path + "'", &pnm), 0);
        EXPECT_EQ(pnm.substr(0, 2), "P6");
    }
    EXPECT_FALSE(trace.HasLine(LibraryPath()));
    EXPECT_FALSE(trace.HasLine("g_hImgEncode == NULL"));
}

} // namespace
} // namespace ostrada::test
