// PNG through libpng: rows go straight from the page stream (24-bit rows in stored
// blue-green-red order, which libpng swaps while writing), grey and black-and-white pages as
// 8-bit and 1-bit grey (0 is black in both, as in the page).
#include <csetjmp>
#include <png.h>

#include "output/pages/PagesInternal.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

// Chosen by measurement (bench/pages): against ImageMagick's defaults (level 7, adaptive
// filtering) these give at least twice the speed for files at most 1.15 times the size.
constexpr int kZlibLevel = 3;
constexpr int kFilters = PNG_ALL_FILTERS;

void OnPngError(png_structp png, png_const_charp text) {
    platform::TraceF("PNG: %s", text);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp text) {
    platform::TraceF("PNG: %s", text);
}

// Where the bytes go when they go to memory (a file takes them through libpng's own stdio).
void WriteToStream(png_structp png, png_bytep data, png_size_t size) {
    if (!static_cast<platform::MemStream*>(png_get_io_ptr(png))->Write(data, size))
        png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

} // namespace

// With a gate, each row is taken only once the gate lets it through; a gate that gives up ends
// the encoding (false).
bool EncodePngTo(const PageImage& page, std::FILE* file, platform::MemStream* stream,
                 RowGate* gate) {
    if (static_cast<png_uint_32>(page.width) > PNG_USER_WIDTH_MAX ||
        static_cast<png_uint_32>(page.rows) > PNG_USER_HEIGHT_MAX) {
        platform::Trace("PNG: page too large");
        return false;
    }
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Nothing with a destructor lives between here and the end of the libpng calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (file)
        png_init_io(png, file);
    else
        png_set_write_fn(png, stream, WriteToStream, FlushNothing);
    const int depth = page.bitsPerPixel == 1 ? 1 : 8;
    const int colorType = page.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width),
                 static_cast<png_uint_32>(page.rows), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (page.xPelsPerMeter > 0 && page.yPelsPerMeter > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(page.xPelsPerMeter),
                     static_cast<png_uint_32>(page.yPelsPerMeter), PNG_RESOLUTION_METER);
    png_set_compression_level(png, kZlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilters);
    png_write_info(png, info);
    if (page.bitsPerPixel == 24)
        png_set_bgr(png);
    for (int y = 0; y < page.rows; ++y) {
        if (gate && !gate->WaitForRows(y + 1)) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_write_row(png, page.TopRow(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool EncodePng(const PageImage& page, std::FILE* out, const EncoderParams&) {
    return EncodePngTo(page, out, nullptr, nullptr);
}

} // namespace ostrada::output
