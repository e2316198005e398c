// One scanned image of the simulator, encoded while it is sent: the rows come from the driver
// simulator's page renderer a batch at a time and go through the encoder into a small buffer that
// the HTTP response drains, so a page never sits in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Pattern.h"

namespace ostrada::wsdsim {

// The image formats the simulator can send, by their names in the scan ticket.
enum class ImageFormat { Jfif, Png, TiffUncompressed, Dib };
enum class ColorMode { BlackAndWhite1, Grayscale8, Rgb24 };

std::optional<ImageFormat> ParseImageFormat(std::string_view name);
const char* ImageFormatName(ImageFormat format);
const char* ImageFormatMimeType(ImageFormat format);

// Bytes per line of the raw image in `mode`, as the job's ImageInformation reports them.
std::int64_t RawBytesPerLine(ColorMode mode, int width);

// What one image shows and how it is encoded. The page is `pageWidth` x `pageHeight` pixels of
// the pattern; the image is the region of `width` x `height` pixels from (`x`, `y`) of it.
struct PageSpec {
    int pageWidth = 0;
    int pageHeight = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int dpi = 300;
    ColorMode color = ColorMode::Rgb24;
    ImageFormat format = ImageFormat::Jfif;
    int number = 1; // the number the chart shows (and "%d" of an image path stands for)
};

// Largest image the simulator encodes, in pixels (A4 at 1200 dpi fits).
constexpr std::int64_t kMaxPagePixels = 160LL * 1000 * 1000;

class PageStream {
public:
    // `image` (Pattern::Image) is borrowed and must outlive the stream.
    PageStream(const PageSpec& spec, simlld::Pattern pattern, const simlld::Image* image);
    ~PageStream();
    PageStream(const PageStream&) = delete;
    PageStream& operator=(const PageStream&) = delete;

    // Copies the next encoded bytes, at most `max`, to `out`. Returns how many; 0 once the
    // image is complete; -1 when the encoder failed (the message is in Error()).
    long Read(char* out, std::size_t max);

    // Rows handed to the encoder so far.
    int RowsDone() const;
    const std::string& Error() const;

    // Called after every batch of rows (tests and the delay option use it).
    void SetRowBatchHook(void (*hook)(void* context, int rowsDone), void* context);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrada::wsdsim
