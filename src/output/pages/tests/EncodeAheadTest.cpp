// Encoding while the page arrives (PageEncodeAhead): the rows are written on the test's thread
// in blocks, as the scan job writes them, while the encoder runs on its own; the file must be
// byte for byte the one SavePageImage writes from the finished page, and every save the early
// encoder cannot stand for must be left to SavePageImage.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "PagesTestBase.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"

namespace ostrada::test {
namespace {

using output::PageEncodeAhead;

std::string ParentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// A page stream as the scan job makes one: memory for the whole page first, then the headers,
// then the rows in blocks.
class GrowingPage {
public:
    explicit GrowingPage(const TestPage& page)
        : full_(page.stream.Data()), size_(page.stream.Size()) {
        header_ = 54 + (page.bitsPerPixel == 24 ? 0 : 4u << page.bitsPerPixel);
        stream.Reserve(size_ + 4096);
        stream.Write(full_, header_);
    }
    // Appends up to `bytes` more of the page; the number appended.
    std::size_t Append(std::size_t bytes) {
        const std::size_t n = std::min(bytes, size_ - stream.Size());
        std::uint8_t* room = stream.WriteBuffer(n);
        std::memcpy(room, full_ + stream.Size(), n);
        stream.CommitWrite(n);
        return n;
    }
    bool Complete() const { return stream.Size() == size_; }

    platform::MemStream stream;

private:
    const std::uint8_t* full_;
    std::size_t size_;
    std::size_t header_ = 0;
};

struct AheadCase {
    const char* name;
    int bitsPerPixel;
    int saveType;
    int colorMode;
    int jobSaveType;
};

class PagesEncodeAheadTest : public PagesTest, public ::testing::WithParamInterface<AheadCase> {
protected:
    // `intoFolder`: the encoder is told the page's folder (JPEG and PNG are then written to
    // the file as they are encoded).
    void EncodeWhileArriving(const AheadCase& c, const std::string& ext, bool intoFolder);
};

std::string ExtensionOf(int saveType) {
    return saveType == SAVE_TYPE_TIFF ? ".tif" : saveType == SAVE_TYPE_PNG ? ".png" : ".jpg";
}

TEST_P(PagesEncodeAheadTest, WritesTheFileSavePageImageWrites) {
    const AheadCase& c = GetParam();
    const bool tiff = c.saveType == SAVE_TYPE_TIFF;
    // TIFF strips are compressed one after the other, or by several threads at once.
    for (const int workers : tiff ? std::vector<int>{1, 3} : std::vector<int>{0}) {
        for (const bool intoFolder : {false, true}) {
            SCOPED_TRACE("strip encoders: " + std::to_string(workers) +
                         (intoFolder ? ", folder known" : ""));
            output::SetTiffStripWorkersForTesting(workers);
            EncodeWhileArriving(c, ExtensionOf(c.saveType), intoFolder);
            output::SetTiffStripWorkersForTesting(0);
            for (const std::string& name : OutEntries())
                std::filesystem::remove(Out(name));
        }
    }
}

void PagesEncodeAheadTest::EncodeWhileArriving(const AheadCase& c, const std::string& ext,
                                               bool intoFolder) {
    const TestPage page = MakeTestPage(301, 97, c.bitsPerPixel);
    TestPage reference = MakeTestPage(301, 97, c.bitsPerPixel);
    ASSERT_EQ(output::SavePageImage(&reference.stream, Out("reference" + ext), c.saveType,
                                    c.colorMode, c.jobSaveType),
              0);

    GrowingPage growing(page);
    growing.Append(1000);
    auto ahead = PageEncodeAhead::Begin(&growing.stream, c.saveType, c.colorMode, c.jobSaveType,
                                        intoFolder ? ParentOf(Out("early" + ext)) : "");
    ASSERT_NE(ahead, nullptr);
    EXPECT_TRUE(growing.stream.Pinned());
    // The file being written is there only under a hidden name.
    const std::vector<std::string> during = OutEntries();
    const bool streams = intoFolder && c.saveType != SAVE_TYPE_TIFF;
    EXPECT_EQ(during.size(), streams ? 2u : 1u);
    for (const std::string& name : during)
        EXPECT_TRUE(name == "reference" + ext || name.starts_with(".")) << name;
    // Blocks of odd sizes (rows cut in the middle), now and then a pause so that the encoder
    // catches up and waits.
    for (int block = 0; !growing.Complete(); ++block) {
        growing.Append(997 * (block % 7 + 1));
        ahead->Written(growing.stream.Size());
        if (block % 5 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::optional<int> saved =
        ahead->Save(Out("early" + ext), c.saveType, c.colorMode, c.jobSaveType);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, 0);
    ahead.reset();
    EXPECT_FALSE(growing.stream.Pinned());
    const std::string early = ReadBytes(Out("early" + ext));
    EXPECT_FALSE(early.empty());
    EXPECT_TRUE(early == ReadBytes(Out("reference" + ext))) << "the files differ";
    EXPECT_EQ(OutEntries(), (std::vector<std::string>{"early" + ext, "reference" + ext}));
}

INSTANTIATE_TEST_SUITE_P(
    Saves, PagesEncodeAheadTest,
    ::testing::Values(AheadCase{"TiffColour", 24, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF},
                      AheadCase{"TiffGrey", 8, SAVE_TYPE_TIFF, 1, SAVE_TYPE_TIFF},
                      AheadCase{"TiffBlackAndWhite", 1, SAVE_TYPE_TIFF, 0, SAVE_TYPE_TIFF},
                      AheadCase{"JpegColour", 24, SAVE_TYPE_JPEG, 2, SAVE_TYPE_JPEG},
                      AheadCase{"PngColour", 24, SAVE_TYPE_PNG, 2, SAVE_TYPE_PNG},
                      AheadCase{"PngGrey", 8, SAVE_TYPE_PNG, 1, SAVE_TYPE_PNG},
                      AheadCase{"PngBlackAndWhite", 1, SAVE_TYPE_PNG, 0, SAVE_TYPE_PNG},
                      AheadCase{"PdfPageGrey", 8, SAVE_TYPE_JPEG, 1, SAVE_TYPE_PDF},
                      AheadCase{"OfdPageBlackAndWhite", 1, SAVE_TYPE_JPEG, 0, SAVE_TYPE_OFD}),
    [](const ::testing::TestParamInfo<AheadCase>& c) { return std::string(c.param.name); });

// Strips compressed by several threads at once make the file one row after the other makes:
// pages whose rows are padded, whose strips hold many rows (black and white), noise that LZW
// cannot shrink, and a page smaller than one strip.
TEST_F(PagesTest, TiffStripsCompressedInParallelGiveTheSameFile) {
    struct Case {
        const char* name;
        int width, height, bitsPerPixel;
    };
    const Case cases[] = {{"colour, odd width", 2481, 61, 24},
                          {"grey", 997, 40, 8},
                          {"black and white", 2480, 300, 1},
                          {"smaller than a strip", 5, 3, 24}};
    std::mt19937 noise(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        picture.width = c.width;
        picture.height = c.height;
        for (int i = 0; i < c.width * c.height; ++i) {
            const auto v = static_cast<std::uint8_t>(noise());
            // Half the page noise, half flat, so that both kinds of strips occur.
            const bool flat = i / c.width > c.height / 2;
            picture.pixels.push_back(flat ? Rgb{200, 200, 200}
                                          : Rgb{v, static_cast<std::uint8_t>(v * 3), 7});
        }
        const auto bytes = PageStreamBytes(picture, c.bitsPerPixel, 300);
        std::string files[2];
        const int workers[2] = {1, 4};
        for (int i = 0; i < 2; ++i) {
            platform::MemStream stream;
            ASSERT_TRUE(stream.Write(bytes.data(), bytes.size()));
            output::SetTiffStripWorkersForTesting(workers[i]);
            const std::string path = Out("w" + std::to_string(workers[i]) + ".tif");
            EXPECT_EQ(output::SavePageImage(&stream, path, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF), 0);
            files[i] = ReadBytes(path);
            std::filesystem::remove(path);
        }
        output::SetTiffStripWorkersForTesting(0);
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]) << "the files differ";
    }
}

bool FakeJpeg(const output::PageImage&, std::FILE*, const output::EncoderParams&) {
    return true;
}

// Saves that go anywhere but to an encoder taking rows in order, and pages it cannot read
// while they arrive: no early encoding, the stream left as it was.
TEST_F(PagesTest, EncodeAheadOnlyStandsInForEncodersThatTakeRowsInOrder) {
    const TestPage colour = MakeTestPage(64, 32, 24);
    const TestPage grey = MakeTestPage(64, 32, 8);
    const TestPage bottomUp = MakeTestPage(64, 32, 24, 300, false);
    struct Case {
        const char* name;
        const TestPage* page;
        int saveType, colorMode, jobSaveType;
    };
    const Case cases[] = {
        {"BMP", &colour, SAVE_TYPE_BMP, 2, SAVE_TYPE_BMP},
        {"GIF", &colour, SAVE_TYPE_GIF, 2, SAVE_TYPE_GIF},
        {"PDF", &colour, SAVE_TYPE_PDF, 2, SAVE_TYPE_PDF},
        {"EMF", &colour, SAVE_TYPE_EMF, 2, SAVE_TYPE_EMF},
        {"grey JPEG job (conversion library)", &grey, SAVE_TYPE_JPEG, 1, SAVE_TYPE_JPEG},
        {"bottom-up page", &bottomUp, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrowingPage growing(*c.page);
        growing.Append(100);
        EXPECT_EQ(PageEncodeAhead::Begin(&growing.stream, c.saveType, c.colorMode, c.jobSaveType),
                  nullptr);
        EXPECT_FALSE(growing.stream.Pinned());
    }

    // Rows that would not fit in the stream's memory, headers not yet written, a pinned
    // stream.
    platform::MemStream small;
    small.Write(colour.stream.Data(), 200);
    EXPECT_EQ(PageEncodeAhead::Begin(&small, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF), nullptr);
    GrowingPage headless(colour);
    headless.stream.SetSize(20);
    EXPECT_EQ(PageEncodeAhead::Begin(&headless.stream, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF), nullptr);
    GrowingPage pinned(colour);
    pinned.stream.SetPinned(true);
    EXPECT_EQ(PageEncodeAhead::Begin(&pinned.stream, SAVE_TYPE_TIFF, 2, SAVE_TYPE_TIFF), nullptr);
    EXPECT_TRUE(pinned.stream.Pinned()) << "someone else's pin stays";

    // A codec list whose JPEG is not ours.
    output::SetEncoderListForTesting(
        std::vector<output::ImageEncoder>{{"image/jpeg", "other JPEG", &FakeJpeg}});
    GrowingPage other(colour);
    EXPECT_EQ(PageEncodeAhead::Begin(&other.stream, SAVE_TYPE_JPEG, 2, SAVE_TYPE_JPEG), nullptr);
    output::SetEncoderListForTesting(std::nullopt);
}

TEST_F(PagesTest, EncodeAheadLeavesWhatItCannotStandForToSavePageImage) {
    const TestPage page = MakeTestPage(128, 64, 24);
    const int tiff = SAVE_TYPE_TIFF;
    {
        SCOPED_TRACE("a page that ends short");
        GrowingPage growing(page);
        growing.Append(5000);
        auto ahead = PageEncodeAhead::Begin(&growing.stream, tiff, 2, tiff);
        ASSERT_NE(ahead, nullptr);
        ahead->Written(growing.stream.Size());
        EXPECT_EQ(ahead->Save(Out("short.tif"), tiff, 2, tiff), std::nullopt);
    }
    {
        SCOPED_TRACE("another save than the one begun");
        GrowingPage growing(page);
        growing.Append(1u << 20);
        auto ahead = PageEncodeAhead::Begin(&growing.stream, tiff, 2, tiff);
        ASSERT_NE(ahead, nullptr);
        EXPECT_EQ(ahead->Save(Out("other.jpg"), SAVE_TYPE_JPEG, 2, SAVE_TYPE_JPEG), std::nullopt);
    }
    {
        SCOPED_TRACE("given up half-way: the thread ends at once, the stream is unpinned");
        GrowingPage growing(page);
        growing.Append(3000);
        auto ahead = PageEncodeAhead::Begin(&growing.stream, tiff, 2, tiff);
        ASSERT_NE(ahead, nullptr);
        ahead->Written(growing.stream.Size());
        ahead.reset();
        EXPECT_FALSE(growing.stream.Pinned());
        EXPECT_TRUE(growing.stream.Write("more", 4)) << "the stream goes on as before";
    }
    EXPECT_TRUE(OutEntries().empty());
}

// A page saved in another folder than the one its file was begun in: the file begun is gone,
// the page is left to SavePageImage.
TEST_F(PagesTest, EncodeAheadIntoAFolderLeavesAnotherFolderToSavePageImage) {
    const TestPage page = MakeTestPage(64, 32, 24);
    std::filesystem::create_directory(Out("elsewhere"));
    GrowingPage growing(page);
    growing.Append(1u << 20);
    auto ahead = PageEncodeAhead::Begin(&growing.stream, SAVE_TYPE_PNG, 2, SAVE_TYPE_PNG,
                                        ParentOf(Out("page.png")));
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(ahead->Save(Out("elsewhere/page.png"), SAVE_TYPE_PNG, 2, SAVE_TYPE_PNG),
              std::nullopt);
    ahead.reset();
    EXPECT_EQ(OutEntries(), std::vector<std::string>{"elsewhere"});
}

TEST_F(PagesTest, EncodeAheadReportsAFileThatCannotBeWritten) {
    const TestPage page = MakeTestPage(64, 32, 24);
    GrowingPage growing(page);
    growing.Append(1u << 20);
    auto ahead = PageEncodeAhead::Begin(&growing.stream, SAVE_TYPE_JPEG, 2, SAVE_TYPE_JPEG);
    ASSERT_NE(ahead, nullptr);
    const std::string path = Out("missing folder/page.jpg");
    EXPECT_EQ(ahead->Save(path, SAVE_TYPE_JPEG, 2, SAVE_TYPE_JPEG), output::PAGE_SAVE_FAILED);
    EXPECT_TRUE(OutEntries().empty());
}

// A colour page of several MiB written to its file as it arrives, in blocks as the scan job
// writes them: the stream gives the memory of the rows the encoder is done with to the rows to
// come, the writer waiting when it runs too far ahead. The file is still the one SavePageImage
// writes; the rows read are gone from the stream, so a save the file cannot stand for fails
// instead of encoding them again.
TEST_F(PagesTest, AColourPageWrittenToItsFileHoldsFewRowsInMemory) {
    const TestPage page = MakeTestPage(1500, 1200, 24); // 5.4 MB of rows
    for (const int saveType : {SAVE_TYPE_JPEG, SAVE_TYPE_PNG}) {
        const std::string ext = ExtensionOf(saveType);
        SCOPED_TRACE(ext);
        TestPage reference = MakeTestPage(1500, 1200, 24);
        ASSERT_EQ(
            output::SavePageImage(&reference.stream, Out("reference" + ext), saveType, 2, saveType),
            0);
        for (const bool sameFolder : {true, false}) {
            GrowingPage growing(page);
            growing.Append(256u << 10);
            auto ahead = PageEncodeAhead::Begin(&growing.stream, saveType, 2, saveType,
                                                ParentOf(Out("page" + ext)));
            ASSERT_NE(ahead, nullptr);
            while (!growing.Complete()) {
                growing.Append(256u << 10);
                ahead->Written(growing.stream.Size());
            }
            // The first rows are gone, the header is not.
            const std::uint8_t* rows = growing.stream.Data() + 54;
            EXPECT_TRUE(std::all_of(rows, rows + 100000, [](std::uint8_t b) { return b == 0; }));
            EXPECT_EQ(std::memcmp(growing.stream.Data(), page.stream.Data(), 54), 0);
            if (sameFolder) {
                EXPECT_EQ(ahead->Save(Out("early" + ext), saveType, 2, saveType), 0);
                EXPECT_TRUE(ReadBytes(Out("early" + ext)) == ReadBytes(Out("reference" + ext)))
                    << "the files differ";
            } else {
                std::filesystem::create_directories(Out("elsewhere"));
                EXPECT_EQ(ahead->Save(Out("elsewhere/page" + ext), saveType, 2, saveType),
                          output::PAGE_SAVE_FAILED);
            }
        }
        EXPECT_EQ(OutEntries(),
                  (std::vector<std::string>{"early" + ext, "elsewhere", "reference" + ext}));
        for (const std::string& name : OutEntries())
            std::filesystem::remove_all(Out(name));
    }
}

// A PNG page whose rows are each larger than the distance its rows may run ahead of the
// encoder: the scan still goes on (the encoder waits for a row the scan has not written while
// the scan waits for the encoder to leave the rows before it), and the file is SavePageImage's.
TEST_F(PagesTest, RowsWiderThanTheWindowStillArrive) {
    const TestPage page = MakeTestPage(200000, 6, 24); // 600,000 bytes a row
    TestPage reference = MakeTestPage(200000, 6, 24);
    ASSERT_EQ(output::SavePageImage(&reference.stream, Out("reference.png"), SAVE_TYPE_PNG, 2,
                                    SAVE_TYPE_PNG),
              0);
    GrowingPage growing(page);
    growing.Append(100000);
    auto ahead = PageEncodeAhead::Begin(&growing.stream, SAVE_TYPE_PNG, 2, SAVE_TYPE_PNG,
                                        ParentOf(Out("page.png")));
    ASSERT_NE(ahead, nullptr);
    while (!growing.Complete()) {
        growing.Append(700000);
        ahead->Written(growing.stream.Size());
    }
    EXPECT_EQ(ahead->Save(Out("early.png"), SAVE_TYPE_PNG, 2, SAVE_TYPE_PNG), 0);
    EXPECT_TRUE(ReadBytes(Out("early.png")) == ReadBytes(Out("reference.png")))
        << "the files differ";
}

} // namespace
} // namespace ostrada::test
