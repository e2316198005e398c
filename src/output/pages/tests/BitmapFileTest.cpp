// The one BMP reader under both layouts it takes: the page stream and a bitmap file.
#include "output/pages/BitmapFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace ostrada::output {
namespace {

// Builds bitmaps in memory, field by field, and checks what ReadBitmapFile makes of them in both
// layouts. Put32 writes the little-endian header fields for Bitmap. The first test reads its
// results unchanged and compares sizes, resolution and pointers into the buffer; the second spoils
// a fresh bitmap in one way per case and compares the problem returned for each layout.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bitmap of `width` x `height` (negative: top-down) at `bpp`, with an info header of
// `infoSize` bytes, `used` palette entries written and declared, rows at the end.
std::vector<std::uint8_t> Bitmap(int width, int height, int bpp, std::uint32_t infoSize,
                                 std::uint32_t used) {
    // Rows are padded to whole 32-bit units: 10 pixels at 8 bits are 80 bits, rounded up to 3
    // units, so 12 bytes.
    const std::size_t rowBytes = ((static_cast<std::size_t>(bpp) * width + 31) / 32) * 4;
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    const std::size_t bitsAt = 14 + infoSize + 4 * used;
    std::vector<std::uint8_t> b(bitsAt + rowBytes * rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, static_cast<std::uint32_t>(bitsAt));
    Put32(b, 14, infoSize);
    Put32(b, 18, static_cast<std::uint32_t>(width));
    // The cast keeps the two's complement bits of a negative height: -3 is stored as 0xFFFFFFFD.
    Put32(b, 22, static_cast<std::uint32_t>(height));
    b[28] = static_cast<std::uint8_t>(bpp);
    // Pixels per metre, about 300 and 200 dots per inch; they differ so that swapped axes would
    // show.
    Put32(b, 38, 11811);
    Put32(b, 42, 7874);
    Put32(b, 46, used);
    return b;
}

TEST(BitmapFile, ThePageStreamAndAFileAreReadInPlace) {
    auto page = Bitmap(10, -3, 8, 40, 256);
    BitmapFile bmp;
    ASSERT_EQ(ReadBitmapFile(page.data(), page.size(), BitmapLayout::PageStream, &bmp),
              BitmapProblem::None);
    EXPECT_EQ(bmp.width, 10);
    EXPECT_EQ(bmp.rows, 3);
    EXPECT_TRUE(bmp.topDown);
    EXPECT_EQ(bmp.rowBytes, 12u);
    EXPECT_EQ(bmp.paletteEntries, 256);
    // The pointers lead into the vector itself, so it must outlive their use and not be resized.
    EXPECT_EQ(bmp.palette, page.data() + 54);
    EXPECT_EQ(bmp.bits, page.data() + 54 + 1024);
    EXPECT_EQ(bmp.xPelsPerMeter, 11811);
    EXPECT_EQ(bmp.yPelsPerMeter, 7874);

    // A file with a longer (version 5) info header and a short palette: its own offsets.
    auto file = Bitmap(9, 2, 8, 124, 16);
    ASSERT_EQ(ReadBitmapFile(file.data(), file.size(), BitmapLayout::File, &bmp),
              BitmapProblem::None);
    // The same bmp held a top-down page before, so this also shows that a second read replaces the
    // old values.
    EXPECT_FALSE(bmp.topDown);
    EXPECT_EQ(bmp.paletteEntries, 16);
    EXPECT_EQ(bmp.palette, file.data() + 14 + 124);
    EXPECT_EQ(bmp.bits, file.data() + 14 + 124 + 64);
    // The page stream takes only the 40-byte header.
    EXPECT_EQ(ReadBitmapFile(file.data(), file.size(), BitmapLayout::PageStream, &bmp),
              BitmapProblem::InfoHeader);
}

TEST(BitmapFile, EachProblemIsNamed) {
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    const struct {
        const char* what;
        Edit edit;
        // The two answers differ only for the bad rows offset at byte 10, which the page stream
        // layout does not reject.
        BitmapProblem page, file;
    } cases[] = {
        {"too short", [](auto& b) { b.resize(53); }, BitmapProblem::TooShort,
         BitmapProblem::TooShort},
        {"no BM", [](auto& b) { b[1] = 'X'; }, BitmapProblem::NotBitmap, BitmapProblem::NotBitmap},
        {"info header past the end", [](auto& b) { Put32(b, 14, 0x10000); },
         BitmapProblem::InfoHeader, BitmapProblem::InfoHeader},
        {"zero width", [](auto& b) { Put32(b, 18, 0); }, BitmapProblem::Size, BitmapProblem::Size},
        {"smallest height", [](auto& b) { Put32(b, 22, 0x80000000u); }, BitmapProblem::Size,
         BitmapProblem::Size},
        {"compressed", [](auto& b) { Put32(b, 30, 1); }, BitmapProblem::Compressed,
         BitmapProblem::Compressed},
        {"16 bits", [](auto& b) { b[28] = 16; }, BitmapProblem::Depth, BitmapProblem::Depth},
        {"palette cut", [](auto& b) { b.resize(60); }, BitmapProblem::Palette,
         BitmapProblem::Palette},
        {"last row cut", [](auto& b) { b.pop_back(); }, BitmapProblem::RowsMissing,
         BitmapProblem::RowsMissing},
        {"rows offset past the end", [](auto& b) { Put32(b, 10, 0xFFFFFF); }, BitmapProblem::None,
         BitmapProblem::RowsMissing},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since the edits change bytes and length. It has 74 bytes: 54
        // of headers, 8 of palette and 3 rows of 4, so a cut to 60 ends inside the palette.
        auto b = Bitmap(10, 3, 1, 40, 2);
        c.edit(b);
        BitmapFile bmp;
        EXPECT_EQ(ReadBitmapFile(b.data(), b.size(), BitmapLayout::PageStream, &bmp), c.page)
            << c.what;
        EXPECT_EQ(ReadBitmapFile(b.data(), b.size(), BitmapLayout::File, &bmp), c.file) << c.what;
    }
}

} // namespace
} // namespace ostrada::output
