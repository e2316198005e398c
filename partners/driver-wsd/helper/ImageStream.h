// A page image decoded as its bytes arrive: the body of a RetrieveImage answer is fed in pieces of
// any size, as the network delivers them, and each decoded row is handed on at once, so a page is
// never held whole. The format is recognised by the image's first bytes (the ticket names one, a
// device may still send another): JPEG (libjpeg-turbo, suspending source) and PNG (libpng,
// progressive reader). Anything else, a damaged image, or one larger than the limits, is an
// error with a one-line reason; after an error the stream refuses further bytes.
#ifndef OSTRADA_WSD_IMAGESTREAM_H
#define OSTRADA_WSD_IMAGESTREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Layout.h"

namespace ostrada::wsdscan {

using sanebridge::SourceFormat;

// Images the stream refuses: wider or taller than this many pixels (a 1200 dpi A3 page is about
// 14000 x 20000), and libjpeg's working memory (a progressive JPEG keeps its coefficients).
constexpr int kMaxImageSide = 65000;
constexpr long kMaxDecoderMemory = 512L << 20;

class ImageStream {
public:
    // Called once, when the image's size and layout are known (before its first row). Returning
    // false stops the stream (an error "stopped").
    using HeaderFn = std::function<bool(const SourceFormat& format, int lines)>;
    // One row in `format` (grey or RGB at depth 8, or grey at depth 1 with 1 = black, as SANE
    // sends it). Returning false stops the stream.
    using RowFn = std::function<bool(const std::uint8_t* row)>;

    ImageStream(HeaderFn header, RowFn row);
    ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    // The next bytes of the image. False after an error (Error() says which).
    bool Feed(const std::uint8_t* data, std::size_t size);
    // The image's bytes have all been fed. True when every row was decoded.
    bool Finish();

    const std::string& Error() const { return m_error; }
    int RowsDecoded() const { return m_rows; }
    // "JPEG", "PNG", or "" before the format is known.
    const char* FormatName() const;

    class Decoder;

private:
    bool Fail(std::string reason);

    HeaderFn m_header;
    RowFn m_row;
    std::unique_ptr<Decoder> m_decoder;
    std::uint8_t m_magic[8] = {};
    std::size_t m_magicHave = 0;
    std::string m_error;
    int m_rows = 0;
    bool m_failed = false;
};

} // namespace ostrada::wsdscan

#endif
