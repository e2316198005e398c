// JPEG through libjpeg, PNG through libpng, both fed a row at a time with their output caught in
// memory; uncompressed TIFF and the DIB (a top-down BMP file) need nothing but a header before
// the rows. Black-and-white images are 1-bit where the format has it (PNG, TIFF) and 8-bit grey
// of 0 and 255 where it has not (JPEG, DIB).
#include "PageStream.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ostrada::wsdsim {

namespace {

// The hook runs once per batch: an image of 100 rows calls it after rows 32, 64, 96 and 100.
constexpr int kRowBatch = 32;
constexpr int kJpegQuality = 85;
constexpr std::size_t kJpegChunk = 64 * 1024;

struct FormatName {
    ImageFormat format;
    const char* name;
    const char* mime;
};
// A new format needs a row here as well as a case in Begin, Rows and End.
constexpr FormatName kFormats[] = {
    {ImageFormat::Jfif, "jfif", "image/jpeg"},
    {ImageFormat::Png, "png", "image/png"},
    {ImageFormat::TiffUncompressed, "tiff-single-uncompressed", "image/tiff"},
    {ImageFormat::Dib, "dib", "image/bmp"},
};

void PutLe16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// pub must stay the first member: libjpeg hands back only a pointer to it, and OnJpegError casts
// that to the whole struct.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text goes into a fixed array, then control
// jumps to the setjmp last armed by JpegBegin, JpegRows or JpegEnd, which sets error and returns
// false.
void OnJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

// pub comes first for the same cast as in JpegError. buffer is the fixed space libjpeg writes
// into; its bytes are copied to out when it is full and when the image ends.
struct JpegDestination {
    jpeg_destination_mgr pub;
    std::string* out;
    std::vector<JOCTET> buffer;
};

void JpegInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer.data();
    dest->pub.free_in_buffer = dest->buffer.size();
}

// libjpeg calls this when the buffer is full and expects all of it to be taken, whatever
// free_in_buffer says at that moment. Returning FALSE would suspend compression, while JpegRows
// counts each row as written.
boolean JpegEmpty(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->out->append(reinterpret_cast<const char*>(dest->buffer.data()), dest->buffer.size());
    dest->pub.next_output_byte = dest->buffer.data();
    dest->pub.free_in_buffer = dest->buffer.size();
    return TRUE;
}

// Copies only the used part: with 65536 bytes of which 60000 are still free, the last 5536 are
// appended.
void JpegTerm(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->out->append(reinterpret_cast<const char*>(dest->buffer.data()),
                      dest->buffer.size() - dest->pub.free_in_buffer);
}

// Given to libpng both as the error pointer and as the I/O pointer, so the error and write
// callbacks reach the same state.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string* out = nullptr;
    std::string message;
};

// Must not return either. The text is copied before the jump to whichever of PngBegin, PngRows and
// PngEnd armed the jump buffer last.
void OnPngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->message = text;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    state->out->append(reinterpret_cast<const char*>(data), size);
}

// OnPngWrite appends straight to memory, so there is nothing to flush. A null flush function would
// make libpng use its own, which treats the I/O pointer as a FILE.
void OnPngFlush(png_structp) {}

} // namespace

std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
    for (const auto& f : kFormats)
        if (name == f.name)
            return f.format;
    return std::nullopt;
}

const char* ImageFormatName(ImageFormat format) {
    for (const auto& f : kFormats)
        if (f.format == format)
            return f.name;
    return "";
}

const char* ImageFormatMimeType(ImageFormat format) {
    for (const auto& f : kFormats)
        if (f.format == format)
            return f.mime;
    return "application/octet-stream";
}

// Rows without padding: 2550 pixels take (2550 + 7) / 8 = 319 bytes in black and white, 2550 in
// grey and 7650 in RGB. Unlike RowBytes, this counts black and white as 1-bit whatever the format.
std::int64_t RawBytesPerLine(ColorMode mode, int width) {
    switch (mode) {
    case ColorMode::BlackAndWhite1:
        return (static_cast<std::int64_t>(width) + 7) / 8;
    case ColorMode::Grayscale8:
        return width;
    case ColorMode::Rgb24:
        break;
    }
    return static_cast<std::int64_t>(width) * 3;
}

// The encoder behind a PageStream, which goes from Start through Rows to Done, or to Failed for
// good. The libraries are given pointers into this object, so it must keep its address once
// encoding has begun; PageStream holds it through a unique_ptr.
struct PageStream::Impl {
    enum class State { Start, Rows, Done, Failed };

    PageSpec spec;
    simlld::PageRenderer renderer;
    State state = State::Start;
    int rowsDone = 0;
    std::string error;
    std::string pending; // encoded bytes not yet read
    // Bytes before this position have been handed out. Fill empties pending and resets this once
    // the two meet.
    std::size_t pendingPos = 0;
    std::vector<std::uint8_t> line; // one rendered line of the whole page
    std::vector<std::uint8_t> row;  // one row as the encoder takes it
    void (*hook)(void*, int) = nullptr;
    void* hookContext = nullptr;

    jpeg_compress_struct jpeg{};
    JpegError jpegError{};
    JpegDestination jpegDest{};
    // True while libjpeg holds memory for this image, so the destructor can release it when a page
    // fails or is abandoned halfway.
    bool jpegLive = false;
    PngState png;

    Impl(const PageSpec& s, simlld::Pattern pattern, const simlld::Image* image)
        : spec(s), renderer(pattern, s.number, s.pageWidth, s.pageHeight, image) {}

    ~Impl() {
        if (jpegLive)
            jpeg_destroy_compress(&jpeg);
        if (png.png)
            png_destroy_write_struct(&png.png, &png.info);
    }

    // RowBytes, MakeRow and the PNG and TIFF headers all ask this, which keeps row size, packing
    // and declared depth in step.
    bool OneBit() const {
        return spec.color == ColorMode::BlackAndWhite1 &&
               (spec.format == ImageFormat::Png || spec.format == ImageFormat::TiffUncompressed);
    }
    int Components() const { return spec.color == ColorMode::Rgb24 ? 3 : 1; }

    // The encoder's row `y` of the image into `row`.
    void MakeRow(int y) {
        const int mode = spec.color == ColorMode::Rgb24 ? 2 : 1;
        // The renderer draws the full page width and the wanted region is cut out of it: spec.y
        // shifts the row and spec.x the first pixel. So line holds pageWidth pixels, and row only
        // width.
        renderer.RenderLine(spec.y + y, mode, line.data());
        const int c = Components();
        const std::uint8_t* src = line.data() + static_cast<std::size_t>(spec.x) * c;
        if (spec.color != ColorMode::BlackAndWhite1) {
            std::memcpy(row.data(), src, static_cast<std::size_t>(spec.width) * c);
            return;
        }
        // Black and white is rendered as grey and split at 128: 127 becomes black, 128 white.
        if (!OneBit()) {
            for (int x = 0; x < spec.width; ++x)
                row[x] = src[x] >= 128 ? 255 : 0;
            return;
        }
        // The loop only sets bits, so the previous row must be cleared first. The leftmost pixel
        // is the top bit: x = 10 sets 0x80 >> 2 = 0x20 in row[1]. A set bit is white.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < spec.width; ++x)
            if (src[x] >= 128)
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }

    std::size_t RowBytes() const {
        if (OneBit())
            return (static_cast<std::size_t>(spec.width) + 7) / 8;
        return static_cast<std::size_t>(spec.width) * Components();
    }

    // Runs before the buffers are sized, as MakeRow relies on the region lying inside the page.
    // The pixel count is multiplied in 64 bits so that it cannot wrap below the limit.
    bool Check() {
        if (spec.pageWidth < 1 || spec.pageHeight < 1 || spec.width < 1 || spec.height < 1 ||
            spec.x < 0 || spec.y < 0 || spec.x + spec.width > spec.pageWidth ||
            spec.y + spec.height > spec.pageHeight ||
            static_cast<std::int64_t>(spec.pageWidth) * spec.pageHeight > kMaxPagePixels) {
            error = "image size out of range";
            return false;
        }
        if (spec.format == ImageFormat::Jfif &&
            (spec.width > JPEG_MAX_DIMENSION || spec.height > JPEG_MAX_DIMENSION)) {
            error = "image too large for JPEG";
            return false;
        }
        return true;
    }

    bool Begin() {
        if (!Check())
            return false;
        line.resize(static_cast<std::size_t>(spec.pageWidth) * Components());
        row.resize(RowBytes());
        switch (spec.format) {
        case ImageFormat::Jfif:
            return JpegBegin();
        case ImageFormat::Png:
            return PngBegin();
        case ImageFormat::TiffUncompressed:
            TiffHeader();
            return true;
        case ImageFormat::Dib:
            DibHeader();
            return true;
        }
        return false;
    }

    bool Rows(int count) {
        switch (spec.format) {
        case ImageFormat::Jfif:
            return JpegRows(count);
        case ImageFormat::Png:
            return PngRows(count);
        case ImageFormat::TiffUncompressed:
        case ImageFormat::Dib:
            break;
        }
        const std::size_t bytes = RowBytes();
        // BMP rows end on a 4-byte boundary: 7650 bytes become 7653 / 4 * 4 = 7652, so two zeros
        // follow. TIFF rows are not padded.
        const std::size_t padded = spec.format == ImageFormat::Dib ? (bytes + 3) / 4 * 4 : bytes;
        for (int i = 0; i < count; ++i, ++rowsDone) {
            MakeRow(rowsDone);
            if (spec.format == ImageFormat::Dib && Components() == 3)
                for (std::size_t p = 0; p + 2 < bytes; p += 3)
                    std::swap(row[p], row[p + 2]); // blue, green, red
            pending.append(reinterpret_cast<const char*>(row.data()), bytes);
            pending.append(padded - bytes, '\0');
        }
        return true;
    }

    // Only the two libraries have bytes left to write; TIFF and DIB gave their sizes in the header
    // and end with the last row.
    bool End() {
        switch (spec.format) {
        case ImageFormat::Jfif:
            return JpegEnd();
        case ImageFormat::Png:
            return PngEnd();
        case ImageFormat::TiffUncompressed:
        case ImageFormat::Dib:
            break;
        }
        return true;
    }

    // Baseline TIFF, little-endian: the directory first, then the one strip.
    void TiffHeader() {
        const int c = Components();
        const std::uint32_t stripBytes = static_cast<std::uint32_t>(RowBytes() * spec.height);
        constexpr int kEntries = 12;
        constexpr std::uint32_t kIfd = 8;
        // The header's 8 bytes, the 2-byte count, 12 entries of 12 bytes and the 4-byte link put
        // this at 158. The bit depths take 6 bytes and 2 of padding, the resolutions follow at 166
        // and 174, and the pixels start at 182. The writes below must keep this order and these
        // sizes.
        constexpr std::uint32_t kExtra = kIfd + 2 + kEntries * 12 + 4;
        constexpr std::uint32_t kBits = kExtra, kXRes = kExtra + 8, kYRes = kExtra + 16;
        constexpr std::uint32_t kData = kExtra + 24;
        pending += "II*";
        pending += '\0';
        PutLe32(pending, kIfd);
        PutLe16(pending, kEntries);
        auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
            PutLe16(pending, tag);
            PutLe16(pending, type);
            PutLe32(pending, count);
            // A single SHORT fills the first two bytes of the four-byte value field, with zeros
            // after it. Values too big for the field, such as three depths or a fraction, are
            // given as an offset.
            if (type == 3 && count == 1) {
                PutLe16(pending, value);
                PutLe16(pending, 0);
            } else {
                PutLe32(pending, value);
            }
        };
        constexpr unsigned kShort = 3, kLong = 4, kRational = 5;
        const unsigned bits = OneBit() ? 1 : 8;
        // TIFF wants the entries in ascending tag order, and their number must match kEntries, on
        // which the offsets are built.
        entry(256, kLong, 1, static_cast<std::uint32_t>(spec.width));
        entry(257, kLong, 1, static_cast<std::uint32_t>(spec.height));
        if (c == 3)
            entry(258, kShort, 3, kBits);
        else
            entry(258, kShort, 1, bits);
        entry(259, kShort, 1, 1);              // no compression
        entry(262, kShort, 1, c == 3 ? 2 : 1); // RGB, or grey with 0 black
        entry(273, kLong, 1, kData);
        entry(277, kShort, 1, static_cast<std::uint32_t>(c));
        entry(278, kLong, 1, static_cast<std::uint32_t>(spec.height));
        entry(279, kLong, 1, stripBytes);
        entry(282, kRational, 1, kXRes);
        entry(283, kRational, 1, kYRes);
        entry(296, kShort, 1, 2); // inches
        PutLe32(pending, 0);      // no next directory
        // Written for grey and 1-bit images too, though they do not refer to it, because the
        // offsets that follow are fixed.
        for (int i = 0; i < 3; ++i)
            PutLe16(pending, 8);
        PutLe16(pending, 0);
        for (int i = 0; i < 2; ++i) {
            PutLe32(pending, static_cast<std::uint32_t>(spec.dpi));
            PutLe32(pending, 1);
        }
    }

    // BITMAPFILEHEADER, BITMAPINFOHEADER with a negative height (rows from the top), and a
    // grey palette for 8-bit images.
    void DibHeader() {
        const int c = Components();
        const std::uint32_t rowBytes = static_cast<std::uint32_t>((RowBytes() + 3) / 4 * 4);
        const std::uint32_t palette = c == 1 ? 256 * 4 : 0;
        // The pixels start at 14 + 40 = 54 for RGB, and at 1078 when the palette's 1024 bytes come
        // before them.
        const std::uint32_t offset = 14 + 40 + palette;
        const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(spec.height);
        pending += "BM";
        PutLe32(pending, offset + imageBytes);
        PutLe32(pending, 0);
        PutLe32(pending, offset);
        PutLe32(pending, 40);
        PutLe32(pending, static_cast<std::uint32_t>(spec.width));
        // The cast keeps the two's complement bits: a height of 2 is stored as 0xFFFFFFFE, which
        // readers take as -2.
        PutLe32(pending, static_cast<std::uint32_t>(-spec.height));
        PutLe16(pending, 1);
        PutLe16(pending, c == 3 ? 24 : 8);
        PutLe32(pending, 0); // no compression
        PutLe32(pending, imageBytes);
        // Dots per inch to dots per metre, an inch being 0.0254 m: 300 * 10000 / 254 gives 11811,
        // truncated. The LL has the product worked out in 64 bits.
        const auto perMetre = static_cast<std::uint32_t>(spec.dpi * 10000LL / 254);
        PutLe32(pending, perMetre);
        PutLe32(pending, perMetre);
        PutLe32(pending, c == 1 ? 256 : 0);
        PutLe32(pending, 0);
        // An entry is blue, green, red and a zero byte, so 128 is written as 80 80 80 00 and a
        // pixel's value is its own grey level.
        if (c == 1)
            for (unsigned v = 0; v < 256; ++v)
                PutLe32(pending, v | v << 8 | v << 16);
    }

    // Each libjpeg and libpng call sits in a function of its own whose setjmp catches the
    // library's errors; nothing with a destructor is created inside them.
    bool JpegBegin() {
        // The handler and the setjmp must both be in place before jpeg_create_compress, which can
        // already report an error.
        jpeg.err = jpeg_std_error(&jpegError.pub);
        jpegError.pub.error_exit = OnJpegError;
        jpegError.pub.output_message = OnJpegMessage;
        jpegDest.out = &pending;
        jpegDest.buffer.resize(kJpegChunk);
        if (setjmp(jpegError.jump)) {
            error = std::string("JPEG: ") + jpegError.message;
            return false;
        }
        jpeg_create_compress(&jpeg);
        jpegLive = true;
        jpegDest.pub.init_destination = JpegInit;
        jpegDest.pub.empty_output_buffer = JpegEmpty;
        jpegDest.pub.term_destination = JpegTerm;
        // Has to follow jpeg_create_compress, which clears the struct except for a few fields such
        // as err.
        jpeg.dest = &jpegDest.pub;
        jpeg.image_width = static_cast<JDIMENSION>(spec.width);
        jpeg.image_height = static_cast<JDIMENSION>(spec.height);
        jpeg.input_components = Components();
        jpeg.in_color_space = Components() == 3 ? JCS_RGB : JCS_GRAYSCALE;
        // Chooses its settings from in_color_space and resets the density, so the input fields are
        // set before it and the density after.
        jpeg_set_defaults(&jpeg);
        jpeg_set_quality(&jpeg, kJpegQuality, TRUE);
        jpeg.density_unit = 1;
        jpeg.X_density = jpeg.Y_density = static_cast<UINT16>(spec.dpi);
        jpeg_start_compress(&jpeg, TRUE);
        return true;
    }

    bool JpegRows(int count) {
        // Armed again in each function, because a jump buffer is dead once the function that
        // called setjmp has returned.
        if (setjmp(jpegError.jump)) {
            error = std::string("JPEG: ") + jpegError.message;
            return false;
        }
        for (int i = 0; i < count; ++i, ++rowsDone) {
            MakeRow(rowsDone);
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&jpeg, &r, 1);
        }
        return true;
    }

    bool JpegEnd() {
        if (setjmp(jpegError.jump)) {
            error = std::string("JPEG: ") + jpegError.message;
            return false;
        }
        // Finishing ends in JpegTerm, which moves the tail of the buffer to pending. Clearing
        // jpegLive then keeps the destructor from destroying the struct again.
        jpeg_finish_compress(&jpeg);
        jpeg_destroy_compress(&jpeg);
        jpegLive = false;
        return true;
    }

    bool PngBegin() {
        png.out = &pending;
        png.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png, OnPngError, OnPngWarning);
        if (!png.png) {
            error = "PNG: out of memory";
            return false;
        }
        // If this fails, png.png stays set and the destructor frees it.
        png.info = png_create_info_struct(png.png);
        if (!png.info) {
            error = "PNG: out of memory";
            return false;
        }
        // Possible only now, as the jump buffer lives inside the struct that
        // png_create_write_struct made.
        if (setjmp(png_jmpbuf(png.png))) {
            error = "PNG: " + png.message;
            return false;
        }
        png_set_write_fn(png.png, &png, OnPngWrite, OnPngFlush);
        png_set_IHDR(png.png, png.info, static_cast<png_uint_32>(spec.width),
                     static_cast<png_uint_32>(spec.height), OneBit() ? 1 : 8,
                     Components() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        const auto perMetre = static_cast<png_uint_32>(spec.dpi * 10000LL / 254);
        png_set_pHYs(png.png, png.info, perMetre, perMetre, PNG_RESOLUTION_METER);
        png_set_compression_level(png.png, 3);
        png_write_info(png.png, png.info);
        return true;
    }

    bool PngRows(int count) {
        if (setjmp(png_jmpbuf(png.png))) {
            error = "PNG: " + png.message;
            return false;
        }
        for (int i = 0; i < count; ++i, ++rowsDone) {
            MakeRow(rowsDone);
            png_write_row(png.png, row.data());
        }
        return true;
    }

    bool PngEnd() {
        if (setjmp(png_jmpbuf(png.png))) {
            error = "PNG: " + png.message;
            return false;
        }
        png_write_end(png.png, png.info);
        return true;
    }

    // Encodes until some bytes are pending or the image is complete.
    bool Fill() {
        // Loops because a step may yield nothing: JPEG data reaches pending only when the 64 KiB
        // buffer fills or the image ends, so a small JPEG appears all at once after End. Nothing
        // is encoded while unread bytes remain, which keeps memory use low.
        while (pendingPos == pending.size() && state != State::Done) {
            pending.clear();
            pendingPos = 0;
            if (state == State::Start) {
                if (!Begin())
                    return false;
                state = State::Rows;
                continue;
            }
            const int count = std::min(kRowBatch, spec.height - rowsDone);
            if (count > 0) {
                if (!Rows(count))
                    return false;
                // Runs inside the caller's Read, between batches, and outside the functions that
                // arm setjmp.
                if (hook)
                    hook(hookContext, rowsDone);
                continue;
            }
            if (!End())
                return false;
            state = State::Done;
        }
        return true;
    }
};

// Nothing is encoded yet, so a size out of range is reported by the first Read.
PageStream::PageStream(const PageSpec& spec, simlld::Pattern pattern, const simlld::Image* image)
    : impl_(std::make_unique<Impl>(spec, pattern, image)) {}

PageStream::~PageStream() = default;

// Returns the bytes copied, 0 at the end of the image and -1 on failure; max must be above 0 for 0
// to mean the end. A short count is normal, as one call gives no more than what is pending.
// Failure is final: later calls return -1 without touching the encoder.
long PageStream::Read(char* out, std::size_t max) {
    Impl& s = *impl_;
    if (s.state == Impl::State::Failed)
        return -1;
    if (!s.Fill()) {
        s.state = Impl::State::Failed;
        return -1;
    }
    const std::size_t n = std::min(max, s.pending.size() - s.pendingPos);
    std::memcpy(out, s.pending.data() + s.pendingPos, n);
    s.pendingPos += n;
    return static_cast<long>(n);
}

// Counts rows given to the encoder, which can be ahead of the bytes read so far.
int PageStream::RowsDone() const {
    return impl_->rowsDone;
}

const std::string& PageStream::Error() const {
    return impl_->error;
}

// Takes effect from the next batch, and a null hook turns the calls off. context is passed back as
// it is, so what it points to must outlive the reading.
void PageStream::SetRowBatchHook(void (*hook)(void*, int), void* context) {
    impl_->hook = hook;
    impl_->hookContext = context;
}

} // namespace ostrada::wsdsim
