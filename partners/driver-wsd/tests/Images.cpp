/*
 * Produces test images in memory: a computed pixel pattern, JPEG and PNG encodings of pixels, and
 * pixels decoded from a JPEG. Pixels travel as rows from the top, without padding, so Picture's
 * result can go straight into EncodeJpeg, or into EncodePng at depth 8. The encoders don't check
 * the buffer's length; it must cover the given dimensions.
 */
#include "Images.h"

#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <stdexcept>

namespace wsdtest {

// Each sample depends on its position and channel, so swapped channels or shifted rows show up.
// Values wrap at 256: x = 40, y = 0, c = 0 gives 280, stored as 24.
std::vector<std::uint8_t> Picture(int width, int height, int channels) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                p[(static_cast<std::size_t>(y) * width + x) * channels + c] =
                    static_cast<std::uint8_t>((x * 7 + y * 3 + c * 80) & 0xFF);
    return p;
}

std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height,
                                     int channels, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal libjpeg error, so no error return is
    // checked below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer with size 0 makes libjpeg allocate the buffer and grow it as needed.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = channels;
    c.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Derives its settings from in_color_space, so that must be set first; quality and progression
    // then override the defaults.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            pixels.data() + static_cast<std::size_t>(c.next_scanline) * width * channels);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    // Destroying the compressor doesn't release the output buffer, which belongs to the caller
    // once the bytes are copied.
    free(out);
    return bytes;
}

std::vector<std::uint8_t> DecodeJpeg(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // Fixes the inverse transform, because other methods can round samples differently.
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    // The output dimensions are final only once decompression has started.
    const std::size_t stride = static_cast<std::size_t>(d.output_width) * d.output_components;
    std::vector<std::uint8_t> out(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// A vector needs no flushing, but a null callback would make libpng use its default, which expects
// a FILE.
void Flush(png_structp) {}

// A PNG whose header says width x height x channels at depth; with `rows` null, the header
// alone (no image data, no end).
std::vector<std::uint8_t> WritePng(const std::uint8_t* rows, int width, int height, int channels,
                                   int depth, bool interlaced) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, where they become an exception.
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("png encode");
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (rows) {
        // Adam7 takes seven passes, and every pass is given all the full rows; libpng picks the
        // pixels it needs.
        const int passes = interlaced ? png_set_interlace_handling(png) : 1;
        // At depth 1 rows are packed eight pixels to a byte and rounded up, so 10 pixels take 2
        // bytes. Other depths count one byte per sample.
        const std::size_t stride = depth == 1 ? (static_cast<std::size_t>(width) + 7) / 8
                                              : static_cast<std::size_t>(width) * channels;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y)
                png_write_row(png, rows + stride * y);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& pixels, int width, int height,
                                    int channels, int depth, bool interlaced) {
    return WritePng(pixels.data(), width, height, channels, depth, interlaced);
}

std::vector<std::uint8_t> PngHeader(int width, int height) {
    return WritePng(nullptr, width, height, 3, 8, false);
}

} // namespace wsdtest
