// Single-page TIFF through libtiff: LZW, one image file directory with a fixed set of fields,
// rows copied top row first.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tiffio.h>

#include "output/pages/OutputFile.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/pixels.h"
#include "platform/thread.h"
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
    // When there is neither: the bytes are appended here and never read back (a strip
    // encoder's handle; see WriteTiffInParallel).
    std::vector<std::uint8_t>* sink = nullptr;
    std::uint64_t pos = 0;
    std::uint64_t end = 0;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    std::size_t n = 0;
    if (io->file)
        n = std::fread(buf, 1, static_cast<std::size_t>(size), io->file);
    else if (io->stream)
        n = io->stream->Read(buf, static_cast<std::size_t>(size));
    io->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    std::size_t n = 0;
    if (io->file) {
        n = std::fwrite(buf, 1, static_cast<std::size_t>(size), io->file);
    } else if (io->stream) {
        io->stream->Write(buf, static_cast<std::size_t>(size), &n);
    } else {
        // Called from inside libtiff: must not throw.
        try {
            const auto* bytes = static_cast<const std::uint8_t*>(buf);
            io->sink->insert(io->sink->end(), bytes, bytes + size);
            n = static_cast<std::size_t>(size);
        } catch (...) {
            n = 0;
        }
    }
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
    bool moved = true; // a sink has no places, only an end
    if (io->file)
        moved = std::fseek(io->file, static_cast<long>(target), SEEK_SET) == 0;
    else if (io->stream)
        moved =
            io->stream->Seek(static_cast<std::int64_t>(target), platform::MemStream::Origin::Begin);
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
// 1000 + 1; the added 1 lifts 299.9994 (11,811 per metre) to 300. A negative value (a page
// stream from outside) counts as 0.
std::uint32_t TiffDpi(std::int32_t pelsPerMeter) {
    pelsPerMeter = std::max<std::int32_t>(pelsPerMeter, 0);
    return static_cast<std::uint32_t>(static_cast<double>(pelsPerMeter) * 25.4 / 1000.0 + 1.0);
}

// A TIFF handle writing through `io` with the fixed fields of our pages; null on failure.
TIFF* OpenTiff(const PageImage& page, TiffIo& io) {
    const int bpp = page.bitsPerPixel;
    const int samples = bpp == 24 ? 3 : 1;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffMessage, nullptr);
    TIFF* tif = TIFFClientOpenExt("page", "w", &io, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return nullptr;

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
    return tif;
}

// Row `y` as the TIFF stores it (colour red first) into `out` (rowBytes long).
void StoredRow(const PageImage& page, int y, std::uint8_t* out) {
    std::memcpy(out, page.TopRow(y), page.rowBytes);
    if (page.bitsPerPixel == 24)
        platform::SwapRedBlue(out, static_cast<std::size_t>(page.width)); // BGR -> RGB
}

// Writes the directory (by the flush; a failure there fails the page too) and closes.
bool FinishTiff(TIFF* tif, bool ok) {
    if (ok)
        ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok;
}

// The TIFF through `io` one row after the other, rows taken as `gate` lets them through (null:
// all are there).
bool WriteTiffByRows(const PageImage& page, TiffIo& io, RowGate* gate) {
    std::vector<std::uint8_t> row(page.rowBytes);
    TIFF* tif = OpenTiff(page, io);
    if (!tif)
        return false;
    bool ok = true;
    for (int y = 0; ok && y < page.rows; ++y) {
        if (gate && !gate->WaitForRows(y + 1)) {
            // Given up: nothing of it is wanted, not even its directory.
            TIFFCleanup(tif);
            return false;
        }
        StoredRow(page, y, row.data());
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) != -1;
    }
    return FinishTiff(tif, ok);
}

// Strips are compressed each on its own (LZW starts afresh in every strip), so several threads
// can compress them at once. Each thread has a libtiff handle of its own with the same fields,
// takes the next strip not yet taken, compresses it with TIFFWriteEncodedStrip (all its handle
// writes meanwhile is that strip) and hands the bytes over; this thread writes the strips in
// order with TIFFWriteRawStrip. The file is the one WriteTiffByRows writes: the same strips at
// the same places, then the same directory.
// Strips a thread takes at a time: one row each for most pages, and every handing over (a lock,
// a wake-up of the writer) costs about what compressing a row does.
constexpr std::uint32_t kStripsPerTake = 16;

bool WriteTiffInParallel(const PageImage& page, TiffIo& io, RowGate* gate, int workers) {
    TIFF* tif = OpenTiff(page, io);
    if (!tif)
        return false;
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A strip holds its rows back to back, each of the TIFF's own row size: the page's rows
    // without their padding to 4 bytes (the bytes TIFFWriteScanline takes of each row).
    const auto scanline = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    if (rowsPerStrip == 0 || scanline == 0 || scanline > page.rowBytes) {
        TIFFCleanup(tif);
        return false;
    }

    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::vector<std::uint8_t>> encoded; // strip bytes until written (guarded)
        std::vector<char> ready;                        // per strip (guarded)
        std::atomic<std::uint32_t> next{0};             // the next strip to take
        std::atomic<bool> failed{false};
    } shared;
    shared.encoded.resize(strips);
    shared.ready.assign(strips, 0);
    const auto fail = [&shared] {
        {
            std::lock_guard lock(shared.mutex);
            shared.failed = true;
        }
        shared.done.notify_all();
    };

    const auto work = [&]() noexcept {
        try {
            std::vector<std::uint8_t> scratch; // what the handle writes outside strips
            TiffIo own;
            own.sink = &scratch;
            TIFF* mine = OpenTiff(page, own);
            if (!mine) {
                fail();
                return;
            }
            std::vector<std::uint8_t> rows(scanline * rowsPerStrip);
            std::vector<std::uint8_t> row(page.rowBytes);
            std::vector<std::vector<std::uint8_t>> taken(kStripsPerTake);
            for (std::uint32_t s0;
                 !shared.failed && (s0 = shared.next.fetch_add(kStripsPerTake)) < strips;) {
                const std::uint32_t end = std::min(strips, s0 + kStripsPerTake);
                const int last = std::min(static_cast<int>(end * rowsPerStrip), page.rows);
                bool ok = !gate || gate->WaitForRows(last);
                for (std::uint32_t s = s0; ok && s < end; ++s) {
                    const int first = static_cast<int>(s * rowsPerStrip);
                    const int count = std::min(static_cast<int>(rowsPerStrip), page.rows - first);
                    for (int i = 0; i < count; ++i) {
                        StoredRow(page, first + i, row.data());
                        std::memcpy(rows.data() + static_cast<std::size_t>(i) * scanline,
                                    row.data(), scanline);
                    }
                    std::vector<std::uint8_t>& bytes = taken[s - s0];
                    bytes.clear();
                    own.sink = &bytes;
                    ok = TIFFWriteEncodedStrip(mine, s, rows.data(),
                                               static_cast<tmsize_t>(count * scanline)) != -1;
                    own.sink = &scratch;
                }
                if (!ok) {
                    fail();
                    break;
                }
                {
                    std::lock_guard lock(shared.mutex);
                    for (std::uint32_t s = s0; s < end; ++s) {
                        shared.encoded[s] = std::move(taken[s - s0]);
                        shared.ready[s] = 1;
                    }
                }
                shared.done.notify_all();
            }
            TIFFCleanup(mine);
        } catch (...) {
            fail();
        }
    };

    std::vector<std::thread> threads;
    try {
        for (int i = 0; i < workers; ++i)
            threads.emplace_back(platform::WithSignalStack(work));
    } catch (const std::system_error&) {
        // Fewer threads than asked for still do the work; none at all cannot.
        if (threads.empty())
            fail();
    }

    bool ok = true;
    for (std::uint32_t s = 0; ok && s < strips; ++s) {
        std::vector<std::uint8_t> bytes;
        {
            std::unique_lock lock(shared.mutex);
            shared.done.wait(lock, [&] { return shared.ready[s] || shared.failed; });
            if (!shared.ready[s]) {
                ok = false;
                break;
            }
            bytes = std::move(shared.encoded[s]);
        }
        ok = TIFFWriteRawStrip(tif, s, bytes.data(), static_cast<tmsize_t>(bytes.size())) != -1;
    }
    if (!ok)
        fail();
    for (std::thread& t : threads)
        t.join();
    if (!ok) {
        // Nothing of it is wanted, not even its directory.
        TIFFCleanup(tif);
        return false;
    }
    return FinishTiff(tif, true);
}

std::atomic<int> g_stripWorkersForTesting{0};

// Threads that compress strips: half the processors, at most 4; with 1 the rows go one after
// the other on the calling thread.
int StripWorkers() {
    if (const int forced = g_stripWorkersForTesting.load(); forced > 0)
        return forced;
    const unsigned cpus = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cpus / 2, 1u, 4u));
}

// The TIFF through `io`, rows taken as `gate` lets them through (null: all are there).
bool WriteTiff(const PageImage& page, TiffIo& io, RowGate* gate) {
    const int workers = StripWorkers();
    return workers > 1 ? WriteTiffInParallel(page, io, gate, workers)
                       : WriteTiffByRows(page, io, gate);
}

} // namespace

void SetTiffStripWorkersForTesting(int workers) {
    g_stripWorkersForTesting.store(workers);
}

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
