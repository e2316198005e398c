// Metafiles holding the page as one bitmap record.
//
// EMF: header (with both header extensions), one EMR_STRETCHDIBITS record drawing the page's
// bitmap at its own size in pixels, EMR_EOF. The reference device is the page itself: its
// pixels at the page's resolution, so the picture's frame is the scanned size.
// WMF: recorded as an EMF in a private temporary file first, then converted: placeable header
// (bounding box in pixels, units per inch = the page's resolution), standard header, window
// origin and extent, one META_STRETCHDIB record with the EMF's bitmap, META_EOF. The bitmap
// bits are streamed from the EMF to the WMF, never held whole.
#include <cmath>
#include <cstring>
#include <new>

#include "output/pages/OutputFile.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

constexpr std::uint32_t EMR_HEADER = 1;
constexpr std::uint32_t EMR_EOF = 0x0E;
constexpr std::uint32_t EMR_STRETCHDIBITS = 0x51;
constexpr std::uint32_t ENHMETA_SIGNATURE = 0x464D4520;
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t kEmfHeaderBytes = 108;
constexpr std::uint32_t kStretchDibitsFixedBytes = 80;
constexpr std::uint32_t kEmfEofBytes = 20;

constexpr std::uint16_t META_SETWINDOWORG = 0x020B;
constexpr std::uint16_t META_SETWINDOWEXT = 0x020C;
constexpr std::uint16_t META_STRETCHDIB = 0x0F43;
constexpr std::uint16_t META_EOF = 0x0000;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kStretchDibFixedBytes = 28;

// Little-endian record builder.
class Le {
public:
    void U16(std::uint32_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Bytes(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    const std::vector<std::uint8_t>& Data() const { return bytes_; }
    bool WriteTo(std::FILE* f) const {
        return std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    }

private:
    std::vector<std::uint8_t> bytes_;
};

std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The page's resolution in dots per inch, 96 when the page carries none.
double PageDpi(std::int32_t pelsPerMeter) {
    return pelsPerMeter > 0 ? pelsPerMeter * 0.0254 : 96.0;
}

// The bitmap info header of the metafile's DIB: bottom-up, the page's depth and palette.
void PutBitmapInfo(Le& le, const PageImage& page) {
    le.U32(40);
    le.I32(page.width);
    le.I32(page.rows); // positive: rows run bottom-up
    le.U16(1);
    le.U16(static_cast<std::uint32_t>(page.bitsPerPixel));
    le.U32(0); // BI_RGB
    le.U32(static_cast<std::uint32_t>(page.ImageBytes()));
    le.I32(page.xPelsPerMeter);
    le.I32(page.yPelsPerMeter);
    le.U32(static_cast<std::uint32_t>(page.paletteEntries));
    le.U32(0);
    if (page.paletteEntries)
        le.Bytes(page.palette, 4u * page.paletteEntries);
}

enum class WriteResult { Ok, Failed, TooLarge };

WriteResult WriteEmf(const PageImage& page, std::FILE* out) {
    const std::uint64_t bmiBytes = 40 + 4u * page.paletteEntries;
    const std::uint64_t recordBytes = kStretchDibitsFixedBytes + bmiBytes + page.ImageBytes();
    const std::uint64_t totalBytes = kEmfHeaderBytes + recordBytes + kEmfEofBytes;
    if (totalBytes > 0xFFFFFFFFull)
        return WriteResult::TooLarge;

    const double dpiX = PageDpi(page.xPelsPerMeter), dpiY = PageDpi(page.yPelsPerMeter);
    const auto umX = static_cast<std::uint32_t>(std::llround(page.width * 25400.0 / dpiX));
    const auto umY = static_cast<std::uint32_t>(std::llround(page.rows * 25400.0 / dpiY));
    const auto hundredthsX = static_cast<std::int32_t>(std::llround(umX / 10.0));
    const auto hundredthsY = static_cast<std::int32_t>(std::llround(umY / 10.0));

    Le h;
    h.U32(EMR_HEADER);
    h.U32(kEmfHeaderBytes);
    h.I32(0), h.I32(0), h.I32(page.width - 1), h.I32(page.rows - 1);    // bounds, device units
    h.I32(0), h.I32(0), h.I32(hundredthsX - 1), h.I32(hundredthsY - 1); // frame, 0.01 mm
    h.U32(ENHMETA_SIGNATURE);
    h.U32(0x00010000); // version
    h.U32(static_cast<std::uint32_t>(totalBytes));
    h.U32(3);                            // records
    h.U16(1), h.U16(0);                  // handles (the reserved index 0), reserved
    h.U32(0), h.U32(0);                  // no description
    h.U32(0);                            // no palette entries
    h.I32(page.width), h.I32(page.rows); // reference device, pixels
    h.I32(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::llround(umX / 1000.0))));
    h.I32(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::llround(umY / 1000.0))));
    h.U32(0), h.U32(0), h.U32(0); // no pixel format, no OpenGL
    h.U32(umX), h.U32(umY);       // reference device, micrometres

    h.U32(EMR_STRETCHDIBITS);
    h.U32(static_cast<std::uint32_t>(recordBytes));
    h.I32(0), h.I32(0), h.I32(page.width - 1), h.I32(page.rows - 1); // bounds
    h.I32(0), h.I32(0);                                              // destination x, y
    h.I32(0), h.I32(0), h.I32(page.width), h.I32(page.rows);         // source rectangle
    h.U32(kStretchDibitsFixedBytes);                                 // bitmap info offset
    h.U32(static_cast<std::uint32_t>(bmiBytes));
    h.U32(static_cast<std::uint32_t>(kStretchDibitsFixedBytes + bmiBytes)); // bits offset
    h.U32(static_cast<std::uint32_t>(page.ImageBytes()));
    h.U32(0); // DIB_RGB_COLORS
    h.U32(SRCCOPY);
    h.I32(page.width), h.I32(page.rows); // destination size
    PutBitmapInfo(h, page);
    if (!h.WriteTo(out))
        return WriteResult::Failed;
    for (int i = page.rows - 1; i >= 0; --i)
        if (std::fwrite(page.TopRow(i), 1, page.rowBytes, out) != page.rowBytes)
            return WriteResult::Failed;
    Le eof;
    eof.U32(EMR_EOF);
    eof.U32(kEmfEofBytes);
    eof.U32(0);    // no palette entries
    eof.U32(0x10); // where they would start
    eof.U32(kEmfEofBytes);
    return eof.WriteTo(out) ? WriteResult::Ok : WriteResult::Failed;
}

// Reads exactly `n` bytes.
bool ReadExact(std::FILE* f, void* buf, std::size_t n) {
    return std::fread(buf, 1, n, f) == n;
}

// Converts the EMF that WriteEmf made at `emfPath` into a WMF in `out`.
WriteResult ConvertEmfToWmf(const std::string& emfPath, std::FILE* out) {
    std::FILE* in = std::fopen(emfPath.c_str(), "rb");
    if (!in)
        return WriteResult::Failed;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};

    std::uint8_t header[kEmfHeaderBytes];
    std::uint8_t record[kStretchDibitsFixedBytes];
    if (!ReadExact(in, header, sizeof header) || GetU32(header) != EMR_HEADER ||
        GetU32(header + 40) != ENHMETA_SIGNATURE || GetU32(header + 4) != kEmfHeaderBytes ||
        !ReadExact(in, record, sizeof record) || GetU32(record) != EMR_STRETCHDIBITS)
        return WriteResult::Failed;
    const auto width = static_cast<std::int32_t>(GetU32(record + 8 + 16 + 16));
    const auto rows = static_cast<std::int32_t>(GetU32(record + 8 + 16 + 20));
    const std::uint32_t bmiOffset = GetU32(record + 48), bmiBytes = GetU32(record + 52);
    const std::uint32_t bitsOffset = GetU32(record + 56), bitsBytes = GetU32(record + 60);
    if (bmiOffset != kStretchDibitsFixedBytes || bitsOffset != bmiOffset + bmiBytes ||
        bmiBytes < 40 || bmiBytes > 40 + 4 * 256 || width <= 0 || rows <= 0)
        return WriteResult::Failed;
    // Windows metafile coordinates are 16-bit.
    if (width > 0x7FFF || rows > 0x7FFF)
        return WriteResult::TooLarge;
    std::vector<std::uint8_t> bmi(bmiBytes);
    if (!ReadExact(in, bmi.data(), bmi.size()))
        return WriteResult::Failed;

    // Units per inch of the placeable header: the reference device's pixels per inch.
    const double um = GetU32(header + 100);
    const double inch = um > 0 ? std::round(width * 25400.0 / um) : 96.0;
    const auto unitsPerInch = static_cast<std::uint32_t>(std::clamp(inch, 1.0, 65535.0));

    const std::uint64_t dibBytes = static_cast<std::uint64_t>(bmiBytes) + bitsBytes;
    const std::uint64_t stretchWords = (kStretchDibFixedBytes + dibBytes + 1) / 2;
    const std::uint64_t totalWords = 9 + 5 + 5 + stretchWords + 3;
    if (totalWords > 0xFFFFFFFFull)
        return WriteResult::TooLarge;

    Le w;
    w.U32(kPlaceableKey);
    w.U16(0); // handle
    w.U16(0), w.U16(0), w.U16(static_cast<std::uint32_t>(width)),
        w.U16(static_cast<std::uint32_t>(rows));
    w.U16(unitsPerInch);
    w.U32(0);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= static_cast<std::uint16_t>(w.Data()[2 * i] | (w.Data()[2 * i + 1] << 8));
    w.U16(checksum);
    w.U16(1);      // memory metafile
    w.U16(9);      // header words
    w.U16(0x0300); // version
    w.U32(static_cast<std::uint32_t>(totalWords));
    w.U16(0); // objects
    w.U32(static_cast<std::uint32_t>(stretchWords));
    w.U16(0);
    w.U32(5), w.U16(META_SETWINDOWORG), w.U16(0), w.U16(0);
    w.U32(5), w.U16(META_SETWINDOWEXT), w.U16(static_cast<std::uint32_t>(rows)),
        w.U16(static_cast<std::uint32_t>(width));
    w.U32(static_cast<std::uint32_t>(stretchWords));
    w.U16(META_STRETCHDIB);
    w.U32(SRCCOPY);
    w.U16(0); // DIB_RGB_COLORS
    w.U16(static_cast<std::uint32_t>(rows)),
        w.U16(static_cast<std::uint32_t>(width)); // source size
    w.U16(0), w.U16(0);                           // source y, x
    w.U16(static_cast<std::uint32_t>(rows)),
        w.U16(static_cast<std::uint32_t>(width)); // destination size
    w.U16(0), w.U16(0);                           // destination y, x
    w.Bytes(bmi.data(), bmi.size());
    if (!w.WriteTo(out))
        return WriteResult::Failed;

    // The bits, streamed.
    if (std::fseek(in, static_cast<long>(kEmfHeaderBytes + bitsOffset), SEEK_SET) != 0)
        return WriteResult::Failed;
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::uint32_t left = bitsBytes; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, chunk.size());
        if (!ReadExact(in, chunk.data(), n) || std::fwrite(chunk.data(), 1, n, out) != n)
            return WriteResult::Failed;
        left -= static_cast<std::uint32_t>(n);
    }
    if (dibBytes % 2)
        std::fputc(0, out); // records are whole words
    Le eof;
    eof.U32(3);
    eof.U16(META_EOF);
    return eof.WriteTo(out) ? WriteResult::Ok : WriteResult::Failed;
}

int ResultOf(WriteResult r, const std::string& targetPath) {
    if (r != WriteResult::Ok)
        platform::TraceF("SaveAsMetafile: %s %s",
                         r == WriteResult::TooLarge ? "page too large for" : "could not write",
                         targetPath.c_str());
    switch (r) {
    case WriteResult::Ok:
        return PAGE_SAVE_OK;
    case WriteResult::TooLarge:
        return PAGE_SAVE_INVALID_PARAMETER;
    default:
        return PAGE_SAVE_FAILED;
    }
}

int SaveMetafile(platform::MemStream* pageStream, const std::string& targetPath, bool asEmf) {
    if (!pageStream)
        return PAGE_SAVE_FAILED;
    // A WMF is recorded as an EMF first, in a private temporary file that goes on every path.
    PrivateTempFile emfTemp;
    if (!asEmf) {
        std::string emfPath;
        if (!GetTempEmfFileName(&emfPath)) {
            platform::Trace("SaveAsMetafile: no temporary metafile name");
            return PAGE_SAVE_FAILED;
        }
        emfTemp.Adopt(emfPath);
    }
    PageImage page;
    std::string why;
    switch (ReadPageImage(*pageStream, &page, &why)) {
    case PageReadResult::Ok:
        break;
    case PageReadResult::UnsupportedDepth:
        platform::TraceF("SaveAsMetafile: %s", why.c_str());
        return PAGE_SAVE_OUT_OF_MEMORY; // the pixel format cannot be drawn
    default:
        platform::TraceF("SaveAsMetafile: %s", why.c_str());
        return PAGE_SAVE_FAILED;
    }

    TargetFile target;
    if (!target.Open(targetPath))
        return PAGE_SAVE_FAILED;
    if (asEmf) {
        const WriteResult r = WriteEmf(page, target.File());
        if (r != WriteResult::Ok)
            return ResultOf(r, targetPath);
        return target.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
    }
    std::FILE* emf = std::fopen(emfTemp.Path().c_str(), "wb");
    if (!emf)
        return PAGE_SAVE_FAILED;
    WriteResult r = WriteEmf(page, emf);
    if (std::fclose(emf) != 0 && r == WriteResult::Ok)
        r = WriteResult::Failed;
    if (r == WriteResult::Ok)
        r = ConvertEmfToWmf(emfTemp.Path(), target.File());
    if (r != WriteResult::Ok)
        return ResultOf(r, targetPath);
    return target.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
}

} // namespace

int SaveAsMetafile(platform::MemStream* pageStream, const std::string& targetPath, bool asEmf) {
    try {
        return SaveMetafile(pageStream, targetPath, asEmf);
    } catch (const std::bad_alloc&) {
        return PAGE_SAVE_OUT_OF_MEMORY;
    }
}

bool GetTempEmfFileName(std::string* path) {
    if (!path)
        return false;
    const auto folder = platform::PrivateTempFolder();
    if (!folder)
        return false;
    auto name = platform::CreateUniqueTempFile(*folder, "RivoVeZudi");
    if (!name)
        return false;
    *path = std::move(*name);
    return true;
}

} // namespace ostrada::output
