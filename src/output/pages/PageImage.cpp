/*
 * Checks a page stream through the shared BMP reader and turns each of the reader's problems into
 * a result code and a short reason, and converts a stored resolution to dots per inch.
 */
#include "output/pages/PageImage.h"

#include <cmath>

namespace ostrada::output {
namespace {

// Callers can return this directly; a null `why` just drops the text.
PageReadResult Fail(std::string* why, const char* text,
                    PageReadResult r = PageReadResult::Corrupt) {
    if (why)
        *why = text;
    return r;
}

} // namespace

// `*page` is assigned only on the way to Ok, so after a failure it still holds what the caller put
// there.
PageReadResult ReadPageImage(const std::uint8_t* data, std::size_t size, PageImage* page,
                             std::string* why) {
    BitmapFile bmp;
    switch (ReadBitmapFile(data, size, BitmapLayout::PageStream, &bmp)) {
    case BitmapProblem::None:
        break;
    case BitmapProblem::TooShort:
        return Fail(why, "page stream shorter than its headers");
    case BitmapProblem::NotBitmap:
        return Fail(why, "page stream is not a bitmap file");
    case BitmapProblem::InfoHeader:
        return Fail(why, "bitmap info header is not 40 bytes");
    case BitmapProblem::Size:
        return Fail(why, "bitmap size out of range");
    case BitmapProblem::Compressed:
        return Fail(why, "bitmap is compressed");
    case BitmapProblem::Depth:
        // The one problem with its own code; the others come back as Corrupt.
        return Fail(why, "bitmap depth is not 1, 8 or 24 bits", PageReadResult::UnsupportedDepth);
    case BitmapProblem::Palette:
    case BitmapProblem::RowsMissing:
        return Fail(why, "page stream ends before its last row");
    }
    PageImage p;
    static_cast<BitmapFile&>(p) = bmp;
    *page = p;
    return PageReadResult::Ok;
}

PageReadResult ReadPageImage(const platform::MemStream& stream, PageImage* page, std::string* why) {
    return ReadPageImage(stream.Data(), stream.Size(), page, why);
}

int DotsPerInchRounded(std::int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0)
        return 0;
    // Small positive values can still give 0: 19 gives 0.48 and so 0, while 20 gives 0.51 and so
    // 1.
    return static_cast<int>(std::lround(pelsPerMeter * 0.0254));
}

} // namespace ostrada::output
