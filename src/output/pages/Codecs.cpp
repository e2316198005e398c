// The codec list and our own BMP writer.
#include <cstring>
#include <mutex>

#include "common/SaveTypes.h"
#include "output/pages/PagesInternal.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

std::vector<ImageEncoder> InstalledEncoders() {
    return {
        {"image/bmp", "BMP", &EncodeBmp},    {"image/jpeg", "JPEG", &EncodeJpeg},
        {"image/png", "PNG", &EncodePng},    {"image/gif", "GIF", &EncodeGif},
        {"image/tiff", "TIFF", &EncodeTiff},
    };
}

// Holds the override for EncoderList; while the optional is empty, the installed list is used.
std::optional<std::vector<ImageEncoder>>& TestList() {
    static std::optional<std::vector<ImageEncoder>> list;
    return list;
}

void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first: 0x12345678 is stored as 78 56 34 12, since PutU16 drops the bits above 16.
void PutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

} // namespace

// The override is looked up on each call, so a new one takes effect at once. The reference, and
// the pointers FindEncoderByMime takes from it, go stale when a test list is replaced.
const std::vector<ImageEncoder>& EncoderList() {
    static const std::vector<ImageEncoder> installed = InstalledEncoders();
    return TestList() ? *TestList() : installed;
}

void SetEncoderListForTesting(std::optional<std::vector<ImageEncoder>> list) {
    TestList() = std::move(list);
}

// The match is exact and the first hit wins. `encoderClsid` may be null and is left untouched when
// the result is -1.
int FindEncoderByMime(std::string_view mimeType, const ImageEncoder** encoderClsid) {
    const auto& list = EncoderList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (mimeType == list[i].mimeType) {
            if (encoderClsid)
                *encoderClsid = &list[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

const char* MimeTypeOfSaveType(int saveType) {
    const SaveTypeRow* row = SaveTypeRowOf(saveType);
    return row ? row->imageMime : nullptr;
}

// A bottom-up bitmap file, the layout every reader knows: the page's rows in reverse order,
// its palette and resolution unchanged.
bool EncodeBmp(const PageImage& page, std::FILE* out, const EncoderParams&) {
    const std::uint64_t bitsOffset = page.BitsOffset();
    const std::uint64_t fileSize = bitsOffset + page.ImageBytes();
    // The header's size field has 32 bits. A 24-bit page of 40000 by 40000 pixels needs 120000 *
    // 40000 = 4.8 billion bytes for its rows and is refused before anything is written.
    if (fileSize > 0xFFFFFFFFull) {
        platform::Trace("BMP: page too large for a bitmap file");
        return false;
    }
    // Zeroed, so fields not set below read 0; the one at info + 16 must, or ReadBitmapFile reports
    // Compressed.
    std::uint8_t header[kPageHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header + 2, static_cast<std::uint32_t>(fileSize));
    PutU32(header + 10, static_cast<std::uint32_t>(bitsOffset));
    std::uint8_t* info = header + 14;
    PutU32(info, 40);
    PutU32(info + 4, static_cast<std::uint32_t>(page.width));
    PutU32(info + 8, static_cast<std::uint32_t>(page.rows)); // positive: bottom-up
    PutU16(info + 12, 1);
    PutU16(info + 14, static_cast<std::uint32_t>(page.bitsPerPixel));
    PutU32(info + 20, static_cast<std::uint32_t>(page.ImageBytes()));
    PutU32(info + 24, static_cast<std::uint32_t>(page.xPelsPerMeter));
    PutU32(info + 28, static_cast<std::uint32_t>(page.yPelsPerMeter));
    PutU32(info + 32, static_cast<std::uint32_t>(page.paletteEntries));
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header)
        return false;
    const std::size_t paletteBytes = 4u * page.paletteEntries;
    if (paletteBytes && std::fwrite(page.palette, 1, paletteBytes, out) != paletteBytes)
        return false;
    // The bottom row goes first: for 3 rows, i runs 2, 1, 0. A short write returns false and
    // leaves the bytes written so far in `out`.
    for (int i = page.rows - 1; i >= 0; --i) {
        if (std::fwrite(page.TopRow(i), 1, page.rowBytes, out) != page.rowBytes) {
            platform::Trace("BMP: write failed");
            return false;
        }
    }
    return true;
}

} // namespace ostrada::output
