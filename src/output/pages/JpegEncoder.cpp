// JPEG through libjpeg-turbo's scanline interface: 24-bit rows are fed straight from the page
// stream in their stored blue-green-red order, grey and black-and-white rows are widened to RGB
// one row at a time, so no converted copy of the page is ever made. Every JPEG made here has
// three components: these JPEGs go into documents that declare them RGB.
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include "output/pages/PagesInternal.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

constexpr int kDefaultQuality = 75; // what the encoder uses when no quality is asked for
constexpr std::size_t kOutChunk = 64 * 1024;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    platform::TraceF("JPEG: %s", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    platform::TraceF("JPEG: %s", text);
}

// Where the compressed bytes go: a file, a memory stream or a growing byte vector.
struct Destination {
    jpeg_destination_mgr pub;
    std::FILE* file = nullptr;
    platform::MemStream* stream = nullptr;
    std::vector<std::uint8_t>* memory = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer;

    // Called from inside libjpeg: must not throw.
    bool Put(const std::uint8_t* data, std::size_t size) noexcept {
        if (file)
            return std::fwrite(data, 1, size, file) == size;
        if (stream)
            return stream->Write(data, size);
        try {
            memory->insert(memory->end(), data, data + size);
            return true;
        } catch (...) {
            return false;
        }
    }
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer.get();
    d->pub.free_in_buffer = kOutChunk;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (!d->Put(d->buffer.get(), kOutChunk))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = kOutChunk - d->pub.free_in_buffer;
    if (used && !d->Put(d->buffer.get(), used))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Widens a 1- or 8-bit grey row to RGB triples.
void WidenRow(const PageImage& page, const std::uint8_t* src, std::uint8_t* dst) {
    for (int x = 0; x < page.width; ++x) {
        std::uint8_t v;
        if (page.bitsPerPixel == 1)
            v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0; // bit 0 is black, 1 white
        else
            v = src[x];
        dst[0] = dst[1] = dst[2] = v;
        dst += 3;
    }
}

// All objects that live across setjmp are set up before it; nothing with a destructor is
// created between setjmp and the last libjpeg call. With a gate, each row is taken only once
// the gate lets it through; a gate that gives up ends the encoding (false).
bool Compress(const PageImage& page, int quality, Destination* dest, RowGate* gate = nullptr) {
    if (page.width > JPEG_MAX_DIMENSION || page.rows > JPEG_MAX_DIMENSION) {
        platform::Trace("JPEG: page too large");
        return false;
    }
    const bool direct = page.bitsPerPixel == 24;
    std::vector<std::uint8_t> row;
    if (!direct)
        row.resize(static_cast<std::size_t>(page.width) * 3);
    dest->buffer.reset(new std::uint8_t[kOutChunk]);

    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.output_message = OnMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    cinfo.dest = &dest->pub;
    cinfo.image_width = static_cast<JDIMENSION>(page.width);
    cinfo.image_height = static_cast<JDIMENSION>(page.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = direct ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    const int dpi = DotsPerInchRounded(page.xPelsPerMeter);
    const int ydpi = DotsPerInchRounded(page.yPelsPerMeter);
    if (dpi > 0 && dpi <= 65535 && ydpi > 0 && ydpi <= 65535) {
        cinfo.density_unit = 1; // dots per inch
        cinfo.X_density = static_cast<UINT16>(dpi);
        cinfo.Y_density = static_cast<UINT16>(ydpi);
    }
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < page.rows; ++y) {
        if (gate && !gate->WaitForRows(y + 1)) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        JSAMPROW line;
        if (direct) {
            // libjpeg only reads its input rows.
            line = const_cast<JSAMPROW>(page.TopRow(y));
        } else {
            WidenRow(page, page.TopRow(y), row.data());
            line = row.data();
        }
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

// The codec list's JPEG: always three components (a grey or black-and-white page becomes an
// RGB JPEG), because the JPEG pages of multi-page jobs go into documents that declare RGB.
bool EncodeJpeg(const PageImage& page, std::FILE* out, const EncoderParams& params) {
    Destination dest;
    dest.file = out;
    return Compress(page, params.quality > 0 ? params.quality : kDefaultQuality, &dest);
}

bool EncodeJpegTo(const PageImage& page, const EncoderParams& params, std::FILE* file,
                  platform::MemStream* stream, RowGate* gate) {
    Destination dest;
    dest.file = file;
    dest.stream = file ? nullptr : stream;
    try {
        return Compress(page, params.quality > 0 ? params.quality : kDefaultQuality, &dest, gate);
    } catch (const std::bad_alloc&) {
        platform::Trace("JPEG: out of memory");
        return false;
    }
}

bool EncodeRgbJpegToMemory(const PageImage& page, int quality, std::vector<std::uint8_t>* out) {
    Destination dest;
    dest.memory = out;
    try {
        return Compress(page, quality, &dest);
    } catch (const std::bad_alloc&) {
        platform::Trace("JPEG: out of memory");
        return false;
    }
}

} // namespace ostrada::output
