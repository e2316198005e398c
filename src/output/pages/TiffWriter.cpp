// Single-page TIFF through libtiff: LZW, one image file directory with a fixed set of fields,
// rows copied top row first.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <tiffio.h>

#include "output/pages/OutputFile.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

// libtiff reads and writes through the open temporary file of the target, or into a memory
// stream. The position and the file's end are tracked here: libtiff seeks to the end before
// every strip, and a seek that stays where the file is costs nothing (stdio's ftell and fseek
// would each ask the system).
struct TiffIo {
    std::FILE* file = nullptr;
    platform::MemStream* stream = nullptr; // when there is no file
    std::uint64_t pos = 0;
    std::uint64_t end = 0;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    const std::size_t n = io->file ? std::fread(buf, 1, static_cast<std::size_t>(size), io->file)
                                   : io->stream->Read(buf, static_cast<std::size_t>(size));
    io->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    std::size_t n = 0;
    if (io->file)
        n = std::fwrite(buf, 1, static_cast<std::size_t>(size), io->file);
    else
        io->stream->Write(buf, static_cast<std::size_t>(size), &n);
    io->pos += n;
    io->end = std::max(io->end, io->pos);
    return static_cast<tmsize_t>(n);
}
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* io = static_cast<TiffIo*>(h);
    std::uint64_t target = offset;
    if (whence == SEEK_CUR)
        target = io->pos + offset;
    if (whence == SEEK_END)
        target = io->end + offset;
    if (target == io->pos)
        return target;
    if (target > static_cast<std::uint64_t>(std::numeric_limits<long>::max()))
        return static_cast<toff_t>(-1);
    const bool moved = io->file ? std::fseek(io->file, static_cast<long>(target), SEEK_SET) == 0
                                : io->stream->Seek(static_cast<std::int64_t>(target),
                                                   platform::MemStream::Origin::Begin);
    if (!moved)
        return static_cast<toff_t>(-1);
    io->pos = target;
    return target;
}
int CloseProc(thandle_t) {
    return 0;
} // the TargetFile closes it
toff_t SizeProc(thandle_t h) {
    return static_cast<TiffIo*>(h)->end;
}
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnTiffMessage(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    platform::TraceF("TIFF: %s: %s", module ? module : "", text);
    return 1; // handled: libtiff prints nothing itself
}

// Dots per inch as the TIFF header carries them: the integer part of pels per metre x 25.4 /
// 1000 + 1; the added 1 lifts 299.9994 (11,811 per metre) to 300.
std::uint32_t TiffDpi(std::int32_t pelsPerMeter) {
    return static_cast<std::uint32_t>(static_cast<double>(pelsPerMeter) * 25.4 / 1000.0 + 1.0);
}

// The TIFF through `io`, rows taken as `gate` lets them through (null: all are there).
bool WriteTiff(const PageImage& page, TiffIo& io, RowGate* gate) {
    const int bpp = page.bitsPerPixel;
    const int samples = bpp == 24 ? 3 : 1;
    std::vector<std::uint8_t> row(page.rowBytes);

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffMessage, nullptr);
    TIFF* tif = TIFFClientOpenExt("page", "w", &io, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return false;

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bpp / samples);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    // The default strip size is taken before the compression is chosen: 8192 bytes' worth of
    // rows, at least one.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Min-is-black: a 0 bit of a black-and-white page is black, as in the page's palette, and a
    // 0 byte of a grey page is black; the palette itself is not copied.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bpp <= 8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(TiffDpi(page.xPelsPerMeter)));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(TiffDpi(page.yPelsPerMeter)));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, 1, 1);
    TIFFSetField(tif, TIFFTAG_PAGENAME, "Page 1");

    bool ok = true;
    for (int y = 0; ok && y < page.rows; ++y) {
        if (gate && !gate->WaitForRows(y + 1)) {
            // Given up: nothing of it is wanted, not even its directory.
            TIFFCleanup(tif);
            return false;
        }
        std::memcpy(row.data(), page.TopRow(y), page.rowBytes);
        if (bpp == 24) {
            std::uint8_t* p = row.data();
            for (int x = 0; x < page.width; ++x, p += 3)
                std::swap(p[0], p[2]); // BGR -> RGB
        }
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) != -1;
    }
    // The directory is written by the flush; a failure there fails the page too.
    if (ok)
        ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok;
}

} // namespace

bool EncodeTiff(const PageImage& page, std::FILE* out, const EncoderParams&) {
    TiffIo io;
    io.file = out;
    return WriteTiff(page, io, nullptr);
}

bool EncodeTiffTo(const PageImage& page, platform::MemStream* out, RowGate* gate) {
    TiffIo io;
    io.stream = out;
    try {
        return WriteTiff(page, io, gate);
    } catch (const std::bad_alloc&) {
        platform::Trace("TIFF: out of memory");
        return false;
    }
}

int SaveAsTiff(platform::MemStream* pageStream, const std::string& targetPath) {
    if (!pageStream)
        return PAGE_SAVE_FAILED;
    PageImage page;
    std::string why;
    if (ReadPageImage(*pageStream, &page, &why) != PageReadResult::Ok) {
        platform::TraceF("SaveAsTiff: %s", why.c_str());
        return PAGE_SAVE_FAILED;
    }
    TargetFile target;
    if (!target.Open(targetPath))
        return PAGE_SAVE_FAILED;
    if (!EncodeTiff(page, target.File(), EncoderParams{})) {
        platform::TraceF("SaveAsTiff: could not write %s", targetPath.c_str());
        return PAGE_SAVE_FAILED;
    }
    return target.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
}

} // namespace ostrada::output
