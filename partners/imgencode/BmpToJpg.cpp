// BmpToJpg over TurboJPEG: reads an uncompressed bitmap file and writes a JPEG file.
//
// Grey bitmaps (8 bits with a grey palette) stay grey: a single-component JPEG. 1-bit bitmaps
// with a grey palette become grey as well. 24-bit bitmaps, and 1- or 8-bit bitmaps whose
// palette holds colours, become colour JPEGs (4:2:0). Bitmap rows are handed to TurboJPEG in
// place (with their pitch and orientation) wherever no palette lookup is needed. The headers are
// read by the agent's one BMP reader (output/pages/BitmapFile.h, linked in); the file is mapped
// with the system's calls here, the library being a program of its own.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <turbojpeg.h>

#include "imgencode.h"
#include "output/pages/BitmapFile.h"

namespace {

// The bitmap file, mapped read-only and prefaulted: no copy of the page is made, and the pages
// come straight from the file cache where the agent has just written them.
class MappedFile {
public:
    explicit MappedFile(const char* path) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                             MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(p);
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

using Bitmap = ostrada::output::BitmapFile;

bool PaletteIsGrey(const Bitmap& bmp) {
    for (int i = 0; i < bmp.paletteEntries; ++i) {
        const std::uint8_t* e = bmp.palette + 4 * i;
        if (e[0] != e[1] || e[1] != e[2])
            return false;
    }
    return true;
}

bool PaletteIsIdentityRamp(const Bitmap& bmp) {
    if (bmp.bitsPerPixel != 8 || bmp.paletteEntries != 256)
        return false;
    for (int i = 0; i < 256; ++i)
        if (bmp.palette[4 * i] != i)
            return false;
    return PaletteIsGrey(bmp);
}

int Index(const Bitmap& bmp, const std::uint8_t* row, int x) {
    const int i = bmp.bitsPerPixel == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
    return i < bmp.paletteEntries ? i : bmp.paletteEntries - 1;
}

struct TjHandle {
    tjhandle h = tjInitCompress();
    ~TjHandle() {
        if (h)
            tjDestroy(h);
    }
};

unsigned DpiFromPixelsPerMetre(std::uint32_t ppm) {
    const unsigned dpi = static_cast<unsigned>(ppm * 0.0254 + 0.5);
    return dpi <= 0xFFFF ? dpi : 0;
}

// TurboJPEG's JFIF header carries only an aspect ratio (density 1:1, no unit). A viewer would
// then assume its own resolution and show or print the page at the wrong size, so the scan's
// dots per inch go into the header's density fields, as the colour JPEGs of the agent carry
// them. The header's layout: SOI, APP0 marker, length, "JFIF\0", version, unit, X, Y.
void SetJfifDensity(unsigned char* jpeg, unsigned long size, unsigned xDpi, unsigned yDpi) {
    if (xDpi == 0 || yDpi == 0 || size < 18 || jpeg[2] != 0xFF || jpeg[3] != 0xE0 ||
        std::memcmp(jpeg + 6, "JFIF", 5) != 0)
        return;
    jpeg[13] = 1; // dots per inch
    jpeg[14] = static_cast<unsigned char>(xDpi >> 8);
    jpeg[15] = static_cast<unsigned char>(xDpi);
    jpeg[16] = static_cast<unsigned char>(yDpi >> 8);
    jpeg[17] = static_cast<unsigned char>(yDpi);
}

bool Convert(const char* bmpPath, int quality, const char* jpegPath) {
    auto file = std::make_unique<MappedFile>(bmpPath);
    Bitmap bmp;
    if (ostrada::output::ReadBitmapFile(file->Data(), file->Size(),
                                        ostrada::output::BitmapLayout::File,
                                        &bmp) != ostrada::output::BitmapProblem::None)
        return false;
    // The scan's resolution, from the info header's pixels per metre (0 when not given).
    const unsigned xDpi = DpiFromPixelsPerMetre(static_cast<std::uint32_t>(bmp.xPelsPerMeter));
    const unsigned yDpi = DpiFromPixelsPerMetre(static_cast<std::uint32_t>(bmp.yPelsPerMeter));

    // Source for TurboJPEG: the bitmap's own rows, or a widened top-down copy.
    const unsigned char* src = bmp.bits;
    int pitch = static_cast<int>(bmp.rowBytes);
    int pixelFormat = TJPF_BGR;
    int subsampling = TJSAMP_420;
    // The accurate DCT: scanned text keeps its edges cleaner than with the fast one.
    int flags = TJFLAG_ACCURATEDCT | (bmp.topDown ? 0 : TJFLAG_BOTTOMUP);
    std::vector<std::uint8_t> widened;
    if (bmp.bitsPerPixel <= 8) {
        const bool grey = PaletteIsGrey(bmp);
        pixelFormat = grey ? TJPF_GRAY : TJPF_BGR;
        subsampling = grey ? TJSAMP_GRAY : TJSAMP_420;
        if (!PaletteIsIdentityRamp(bmp)) {
            const int components = grey ? 1 : 3;
            widened.resize(static_cast<std::size_t>(bmp.width) * components * bmp.rows);
            std::uint8_t* out = widened.data();
            for (int y = 0; y < bmp.rows; ++y) {
                const std::uint8_t* row = bmp.bits + bmp.rowBytes * static_cast<std::size_t>(y);
                for (int x = 0; x < bmp.width; ++x) {
                    const std::uint8_t* e = bmp.palette + 4 * Index(bmp, row, x);
                    for (int c = 0; c < components; ++c)
                        *out++ = e[c];
                }
            }
            src = widened.data();
            pitch = bmp.width * components;
            file.reset();
        }
    }
    if (pitch <= 0)
        return false;

    TjHandle tj;
    if (!tj.h)
        return false;
    // The worst-case output buffer up front: only the part the JPEG fills is ever touched, and
    // the encoder never has to grow (and copy) it.
    unsigned long jpegSize = tjBufSize(bmp.width, bmp.rows, subsampling);
    unsigned char* jpeg = jpegSize <= static_cast<unsigned long>(std::numeric_limits<int>::max())
                              ? tjAlloc(static_cast<int>(jpegSize))
                              : nullptr;
    if (!jpeg)
        return false;
    if (tjCompress2(tj.h, src, bmp.width, pitch, bmp.rows, pixelFormat, &jpeg, &jpegSize,
                    subsampling, quality, flags | TJFLAG_NOREALLOC) != 0) {
        if (jpeg)
            tjFree(jpeg);
        return false;
    }
    SetJfifDensity(jpeg, jpegSize, xDpi, yDpi);
    std::FILE* out = std::fopen(jpegPath, "wb");
    bool ok = out != nullptr;
    if (ok) {
        ok = std::fwrite(jpeg, 1, jpegSize, out) == jpegSize;
        ok = std::fclose(out) == 0 && ok;
        if (!ok)
            std::remove(jpegPath);
    }
    tjFree(jpeg);
    return ok;
}

} // namespace

extern "C" int BmpToJpg(const char* bmpPath, int quality, const char* jpegPath) {
    if (!bmpPath || !jpegPath || quality < 1 || quality > 100)
        return 0;
    try {
        return Convert(bmpPath, quality, jpegPath) ? 1 : 0;
    } catch (...) {
        return 0; // nothing crosses the C boundary
    }
}
