/*
 * Decodes a JPEG or PNG image that arrives in pieces and hands its format and rows to two
 * callbacks as they become available. ImageStream::Feed gathers the first eight bytes, picks a
 * decoder by them, replays them to it and passes on what follows. The decoders report through
 * their common base class, which checks the size, counts the rows and records errors in the
 * stream. The first error stays: Feed and Finish then return false. Finish, called after the last
 * Feed, tells whether the image was complete.
 */
#include "ImageStream.h"

// jpeglib.h needs the standard types first.
#include <cstdio>

#include <csetjmp>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace ostrada::wsdscan {

// What both decoders share: the way to the stream's callbacks and its error.
class ImageStream::Decoder {
public:
    explicit Decoder(ImageStream& stream) : m_stream(stream) {}
    virtual ~Decoder() = default;
    virtual bool Feed(const std::uint8_t* data, std::size_t size) = 0;
    virtual bool Finish() = 0;
    virtual const char* Name() const = 0;

protected:
    // Must come before the first Row, which relies on m_lines. The size is checked before the
    // callback, so the callback never sees an empty or oversized image. A callback that returns
    // false ends the decoding with the error "stopped".
    bool Header(const SourceFormat& format, int lines) {
        if (format.pixelsPerLine <= 0 || format.pixelsPerLine > kMaxImageSide || lines <= 0 ||
            lines > kMaxImageSide)
            return m_stream.Fail(std::string(Name()) + ": image of " +
                                 std::to_string(format.pixelsPerLine) + " x " +
                                 std::to_string(lines) + " pixels refused");
        m_lines = lines;
        if (!m_stream.m_header(format, lines))
            return m_stream.Fail("stopped");
        return true;
    }
    // The row lies in a decoder buffer that later rows overwrite, so the callback must copy what
    // it wants to keep.
    bool Row(const std::uint8_t* row) {
        if (m_stream.m_rows >= m_lines)
            return true; // never more rows than the header announced
        ++m_stream.m_rows;
        if (!m_stream.m_row(row))
            return m_stream.Fail("stopped");
        return true;
    }
    bool Fail(std::string reason) { return m_stream.Fail(std::string(Name()) + ": " + reason); }
    // Without the first test an image whose header has not come yet, 0 rows of 0, would count as
    // complete.
    bool AllRows() const { return m_lines > 0 && m_stream.m_rows >= m_lines; }
    bool Failed() const { return m_stream.m_failed; }
    int Rows() const { return m_stream.m_rows; }
    int Lines() const { return m_lines; }

private:
    ImageStream& m_stream;
    int m_lines = 0;
};

namespace {

// --- JPEG ----------------------------------------------------------------------------------
//
// libjpeg's suspending data source: the decoder is called with whatever input has arrived; when
// it needs more it returns "suspended" and is called again, from the same point, with more. Its
// errors jump back (longjmp) to the setjmp in Run, so the frames between hold no C++ objects.

struct JpegErrorManager {
    // Must stay the first member: JpegErrorExit casts libjpeg's pointer to it back to the whole
    // struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this never returns. The text is formatted before the jump, while the
// library's error state is still at hand.
void JpegErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise print to stderr. Damage that
// libjpeg only warns about therefore does not fail the image.
void JpegSilent(j_common_ptr, int) {}

void JpegInitSource(j_decompress_ptr) {}
// Suspends: the input so far is used up, more comes with the next Feed.
boolean JpegFillInput(j_decompress_ptr) {
    return FALSE;
}
void JpegTermSource(j_decompress_ptr) {}

class JpegDecoder;
struct JpegSource {
    // First member for the same reason as in JpegErrorManager: JpegSkipInput casts cinfo->src back
    // to reach the owner.
    jpeg_source_mgr pub;
    JpegDecoder* owner;
};
void JpegSkipInput(j_decompress_ptr cinfo, long count);

class JpegDecoder final : public ImageStream::Decoder {
public:
    explicit JpegDecoder(ImageStream& stream) : Decoder(stream) {
        std::memset(&m_cinfo, 0, sizeof m_cinfo);
        std::memset(&m_err, 0, sizeof m_err);
        // Fills in the default handlers, so our own must be set after it.
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = JpegErrorExit;
        m_err.pub.emit_message = JpegSilent;
        // Creating the decompressor can already fail, so the jump target has to stand before it.
        // m_created then stays false, and Feed and the destructor leave the struct alone.
        if (setjmp(m_err.jump)) {
            Fail(m_err.message);
            return;
        }
        jpeg_create_decompress(&m_cinfo);
        m_created = true;
        m_cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
        std::memset(&m_source, 0, sizeof m_source);
        m_source.owner = this;
        m_source.pub.init_source = JpegInitSource;
        m_source.pub.fill_input_buffer = JpegFillInput;
        m_source.pub.skip_input_data = JpegSkipInput;
        m_source.pub.resync_to_restart = jpeg_resync_to_restart;
        m_source.pub.term_source = JpegTermSource;
        // Set after jpeg_create_decompress, which clears the whole struct except for the error
        // manager.
        m_cinfo.src = &m_source.pub;
    }
    ~JpegDecoder() override {
        if (m_created)
            jpeg_destroy_decompress(&m_cinfo);
    }

    const char* Name() const override { return "JPEG"; }

    bool Feed(const std::uint8_t* data, std::size_t size) override {
        if (!m_created || Failed())
            return false;
        // Finishes a skip that ran past the earlier input. With 700 bytes still to skip, a piece
        // of 500 is dropped whole and 200 remain for the next.
        if (m_skip > 0) {
            const std::size_t n = std::min(m_skip, size);
            data += n;
            size -= n;
            m_skip -= n;
        }
        // What the decoder has not taken yet moves to the front; the new bytes follow it.
        const std::size_t kept = m_source.pub.bytes_in_buffer;
        // Must happen before the resize, which may move the buffer and leave next_input_byte
        // dangling. The ranges can overlap, hence memmove. With 30 bytes left and 50 new ones the
        // decoder next sees 80.
        if (kept > 0 && m_source.pub.next_input_byte != m_input.data())
            std::memmove(m_input.data(), m_source.pub.next_input_byte, kept);
        m_input.resize(kept + size);
        if (size > 0)
            std::memcpy(m_input.data() + kept, data, size);
        m_source.pub.next_input_byte = m_input.data();
        m_source.pub.bytes_in_buffer = m_input.size();
        return Run();
    }

    bool Finish() override {
        if (Failed())
            return false;
        // Once all rows are out, a missing end of the file is forgiven.
        if (m_stage == Stage::Done || (m_stage >= Stage::Rows && AllRows()))
            return true;
        return Fail(m_stage < Stage::Rows ? "the image ended before its first row"
                                          : "the image ended after " + std::to_string(Rows()) +
                                                " of " + std::to_string(Lines()) + " rows");
    }

    // libjpeg does not allow this call to suspend, so what the buffer cannot cover is noted in
    // m_skip. Skipping 1000 bytes with 300 buffered empties the buffer and leaves 700 for Feed.
    void Skip(long count) {
        if (count <= 0)
            return;
        const std::size_t n = static_cast<std::size_t>(count);
        if (n <= m_source.pub.bytes_in_buffer) {
            m_source.pub.next_input_byte += n;
            m_source.pub.bytes_in_buffer -= n;
        } else {
            m_skip += n - m_source.pub.bytes_in_buffer;
            m_source.pub.next_input_byte += m_source.pub.bytes_in_buffer;
            m_source.pub.bytes_in_buffer = 0;
        }
    }

private:
    // The order counts: Finish compares stages with < and >=.
    enum class Stage { Header, Start, Rows, End, Done };

    bool Run() {
        // longjmp may only land in a function that is still running, so the target is set anew for
        // each Feed; the one from the constructor is no longer valid.
        if (setjmp(m_err.jump))
            return Fail(m_err.message);
        return Step();
    }

    // Only plain values live here: a libjpeg error jumps straight back into Run.
    bool Step() {
        // The stage survives between calls, and each block falls through to the next. Returning
        // true without advancing means that libjpeg wants more input; the next Feed repeats the
        // same library call.
        if (m_stage == Stage::Header) {
            const int r = jpeg_read_header(&m_cinfo, TRUE);
            if (r == JPEG_SUSPENDED)
                return true;
            if (r != JPEG_HEADER_OK)
                return Fail("no image in the stream");
            // The output colour space has to be chosen between reading the header and starting.
            // Only grey and three-component images pass; four-component ones, such as CMYK, are
            // refused.
            if (m_cinfo.num_components == 1)
                m_cinfo.out_color_space = JCS_GRAYSCALE;
            else if (m_cinfo.num_components == 3)
                m_cinfo.out_color_space = JCS_RGB;
            else
                return Fail(std::to_string(m_cinfo.num_components) + " colour components refused");
            m_cinfo.dct_method = JDCT_ISLOW;
            m_stage = Stage::Start;
        }
        if (m_stage == Stage::Start) {
            // Checked here as well as in Header, because starting the decompressor already
            // allocates memory according to the image size.
            if (m_cinfo.image_width > static_cast<unsigned>(kMaxImageSide) ||
                m_cinfo.image_height > static_cast<unsigned>(kMaxImageSide))
                return Fail("image of " + std::to_string(m_cinfo.image_width) + " x " +
                            std::to_string(m_cinfo.image_height) + " pixels refused");
            // Can suspend many times: for a progressive JPEG libjpeg reads all the scans here
            // before the first row comes out.
            if (!jpeg_start_decompress(&m_cinfo))
                return true;
            SourceFormat f;
            f.kind = m_cinfo.output_components == 3 ? sanebridge::FrameKind::Rgb
                                                    : sanebridge::FrameKind::Gray;
            f.depth = 8;
            f.pixelsPerLine = static_cast<int>(m_cinfo.output_width);
            f.bytesPerLine = f.pixelsPerLine * m_cinfo.output_components;
            m_rowBytes = static_cast<std::size_t>(f.bytesPerLine);
            // Advanced before anything below can return, so the decompressor is not started a
            // second time.
            m_stage = Stage::Rows;
            if (!Header(f, static_cast<int>(m_cinfo.output_height)))
                return false;
            m_rows.resize(m_rowBytes * static_cast<std::size_t>(m_cinfo.rec_outbuf_height));
        }
        while (m_stage == Stage::Rows) {
            if (m_cinfo.output_scanline >= m_cinfo.output_height) {
                m_stage = Stage::End;
                break;
            }
            JSAMPROW rows[16];
            // libjpeg recommends how many rows to take at once; the bound keeps the loop within
            // rows[16]. m_rows has room for the full recommendation.
            const int want = std::min(m_cinfo.rec_outbuf_height, 16);
            for (int i = 0; i < want; ++i)
                rows[i] = m_rows.data() + static_cast<std::size_t>(i) * m_rowBytes;
            const JDIMENSION got =
                jpeg_read_scanlines(&m_cinfo, rows, static_cast<JDIMENSION>(want));
            // No rows means suspended. Fewer rows than wanted are normal, and the loop asks again.
            if (got == 0)
                return true;
            for (JDIMENSION i = 0; i < got; ++i)
                if (!Row(rows[i]))
                    return false;
        }
        if (m_stage == Stage::End) {
            // Reads on to the end marker and can suspend too; the stage stays End until it
            // succeeds.
            if (!jpeg_finish_decompress(&m_cinfo))
                return true;
            m_stage = Stage::Done;
        }
        return true;
    }

    jpeg_decompress_struct m_cinfo;
    JpegErrorManager m_err;
    JpegSource m_source;
    bool m_created = false;
    Stage m_stage = Stage::Header;
    // libjpeg's source points into this buffer between calls, so only Feed may resize it.
    std::vector<std::uint8_t> m_input;
    std::size_t m_skip = 0;
    std::vector<std::uint8_t> m_rows;
    std::size_t m_rowBytes = 0;
};

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
    reinterpret_cast<JpegSource*>(cinfo->src)->owner->Skip(count);
}

// --- PNG -----------------------------------------------------------------------------------
//
// libpng's progressive reader takes the bytes as they come and calls back with the header and
// each row. Its errors jump back to the setjmp in Feed.

class PngDecoder final : public ImageStream::Decoder {
public:
    explicit PngDecoder(ImageStream& stream) : Decoder(stream) {
        // The object is registered twice, here for OnError and below for the progressive
        // callbacks, as libpng keeps a separate pointer for each.
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info) {
            Fail("out of memory");
            return;
        }
        // Makes libpng itself reject a larger image while it reads the header, before OnInfo runs.
        png_set_user_limits(m_png, kMaxImageSide, kMaxImageSide);
        png_set_progressive_read_fn(m_png, this, OnInfo, OnRow, OnEnd);
    }
    ~PngDecoder() override {
        // m_info can be null when only the first of the two allocations succeeded.
        if (m_png)
            png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }

    const char* Name() const override { return "PNG"; }

    bool Feed(const std::uint8_t* data, std::size_t size) override {
        if (!m_info || Failed())
            return false;
        // Bytes after the end of the image are accepted and ignored.
        if (m_ended || size == 0)
            return true;
        // Set on every call, as the jump must land in a running function. OnError has filled
        // m_message by then.
        if (setjmp(png_jmpbuf(m_png)))
            return Fail(m_message);
        png_process_data(m_png, m_info, const_cast<png_bytep>(data), size);
        // A stop asked for by a callback does not interrupt libpng; it shows up here.
        return !Failed();
    }

    bool Finish() override {
        if (Failed())
            return false;
        if (m_ended || AllRows())
            return true;
        return Fail(!m_started ? "the image ended before its first row"
                               : "the image ended after " + std::to_string(Rows()) + " of " +
                                     std::to_string(Lines()) + " rows");
    }

private:
    static PngDecoder& Self(png_structp png) {
        return *static_cast<PngDecoder*>(png_get_progressive_ptr(png));
    }
    // Must not return to libpng. snprintf cuts a long message to fit the buffer.
    static void OnError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
        std::snprintf(self->m_message, sizeof self->m_message, "%s", message);
        png_longjmp(png, 1);
    }
    static void OnWarning(png_structp, png_const_charp) {}

    // Plain values only until the header callback: png_error jumps back into Feed.
    static void OnInfo(png_structp png, png_infop info) {
        PngDecoder& self = Self(png);
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
            png_error(png, "interlaced images refused (their rows come in passes)");
        const int colorType = png_get_color_type(png, info);
        const int bitDepth = png_get_bit_depth(png, info);
        // All the conversions have to be requested before png_read_update_info. Together they
        // reduce what PNG allows to three layouts: 1-bit grey, 8-bit grey and 8-bit RGB.
        if (bitDepth == 16)
            png_set_strip_16(png);
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        // Two- and four-bit grey grow to 8 bits; one-bit grey is left out because it is passed on
        // packed.
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth > 1 && bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        // One-bit grey keeps its bits, with SANE's polarity (1 = black).
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 1)
            png_set_invert_mono(png);
        // Grey with alpha would have two channels and RGB with alpha four, and the check below
        // accepts neither.
        if ((colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_strip_alpha(png);
        // From here on the getters describe the converted rows, not the ones in the file.
        png_read_update_info(png, info);
        const int channels = png_get_channels(png, info);
        const int depth = png_get_bit_depth(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        if ((channels != 1 && channels != 3) || (depth != 8 && !(depth == 1 && channels == 1)))
            png_error(png, "unexpected layout after conversion");
        SourceFormat f;
        f.kind = channels == 3 ? sanebridge::FrameKind::Rgb : sanebridge::FrameKind::Gray;
        f.depth = depth;
        f.pixelsPerLine = static_cast<int>(width);
        // Counts packed bits: a one-bit row 2550 pixels wide takes 319 bytes.
        f.bytesPerLine = static_cast<int>(png_get_rowbytes(png, info));
        self.m_started = true;
        if (!self.Header(f, static_cast<int>(height)))
            self.m_stopped = true;
    }

    static void OnRow(png_structp png, png_bytep row, png_uint_32, int) {
        PngDecoder& self = Self(png);
        if (row && !self.m_stopped && !self.Row(row))
            self.m_stopped = true;
    }

    static void OnEnd(png_structp png, png_infop) { Self(png).m_ended = true; }

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    char m_message[200] = {};
    bool m_started = false;
    bool m_stopped = false;
    bool m_ended = false;
};

} // namespace

ImageStream::ImageStream(HeaderFn header, RowFn row)
    : m_header(std::move(header)), m_row(std::move(row)) {}

// Defined here, where Decoder is a complete type, so that the owned decoder can be deleted.
ImageStream::~ImageStream() = default;

// Keeps the first reason, as later ones are only consequences. It always returns false so that
// callers can return its result directly.
bool ImageStream::Fail(std::string reason) {
    if (!m_failed)
        m_error = std::move(reason);
    m_failed = true;
    return false;
}

const char* ImageStream::FormatName() const {
    return m_decoder ? m_decoder->Name() : "";
}

bool ImageStream::Feed(const std::uint8_t* data, std::size_t size) {
    if (m_failed)
        return false;
    if (!m_decoder) {
        // The first eight bytes name the format.
        const std::size_t take = std::min(size, sizeof m_magic - m_magicHave);
        std::memcpy(m_magic + m_magicHave, data, take);
        m_magicHave += take;
        data += take;
        size -= take;
        if (m_magicHave < sizeof m_magic)
            return true;
        static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (m_magic[0] == 0xFF && m_magic[1] == 0xD8 && m_magic[2] == 0xFF)
            m_decoder = std::make_unique<JpegDecoder>(*this);
        else if (std::memcmp(m_magic, kPng, sizeof kPng) == 0)
            m_decoder = std::make_unique<PngDecoder>(*this);
        else {
            char start[40];
            std::snprintf(start, sizeof start, "%02x %02x %02x %02x", m_magic[0], m_magic[1],
                          m_magic[2], m_magic[3]);
            return Fail(std::string("neither JPEG nor PNG (the image starts with ") + start + ")");
        }
        // The format bytes belong to the image, so the decoder must see them before the rest.
        if (!m_decoder->Feed(m_magic, sizeof m_magic))
            return false;
    }
    return size == 0 || m_decoder->Feed(data, size);
}

bool ImageStream::Finish() {
    if (m_failed)
        return false;
    // Still no decoder means that fewer than eight bytes came in all.
    if (!m_decoder)
        return Fail(m_magicHave == 0 ? "the image is empty" : "the image is cut short");
    return m_decoder->Finish();
}

} // namespace ostrada::wsdscan
