// GIF through giflib. Black-and-white and grey pages keep their palette, so they are exact;
// colour pages are mapped, row by row and without dithering, to a fixed palette (a 6 x 6 x 6
// colour cube and 40 further greys), the way a fixed halftone palette serves on the desktop.
#include <algorithm>
#include <cstdlib>
#include <gif_lib.h>

#include "output/pages/PagesInternal.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

// The giflib write callback: the FILE* handed to EGifOpen comes back as UserData, and a short
// count from fwrite is how giflib learns that a write failed.
int WriteToFile(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::FILE*>(gif->UserData);
    return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(size), out));
}

constexpr int kCubeLevels = 6;
constexpr int kCubeStep = 51; // 0, 51, ..., 255
constexpr int kCubeColours = kCubeLevels * kCubeLevels * kCubeLevels;
constexpr int kExtraGreys = 256 - kCubeColours;

// Grey levels that are not on the cube's diagonal: 40 levels spread over 0..255.
int ExtraGreyLevel(int i) {
    // Rounded (i + 1) * 255 / 41, so i = 0 gives 6 and i = 39 gives 249; black and white are left
    // to the cube. The levels step around the cube's greys: 50 and 56 lie on either side of 51.
    return ((i + 1) * 255 + (kExtraGreys + 1) / 2) / (kExtraGreys + 1);
}

struct FixedPalette {
    GifColorType colours[256];
    // Nearest of all grey entries (cube diagonal and extra greys) for each grey value.
    std::uint8_t greyIndex[256];

    // The cube fills entries 0 to 215 and the greys 216 to 255; both must be in place before the
    // search below, which reads them all.
    FixedPalette() {
        for (int r = 0; r < kCubeLevels; ++r)
            for (int g = 0; g < kCubeLevels; ++g)
                for (int b = 0; b < kCubeLevels; ++b) {
                    GifColorType& c = colours[(r * kCubeLevels + g) * kCubeLevels + b];
                    c.Red = static_cast<GifByteType>(r * kCubeStep);
                    c.Green = static_cast<GifByteType>(g * kCubeStep);
                    c.Blue = static_cast<GifByteType>(b * kCubeStep);
                }
        for (int i = 0; i < kExtraGreys; ++i) {
            GifColorType& c = colours[kCubeColours + i];
            c.Red = c.Green = c.Blue = static_cast<GifByteType>(ExtraGreyLevel(i));
        }
        for (int v = 0; v < 256; ++v) {
            int best = 0, bestErr = 1 << 30;
            for (int i = 0; i < 256; ++i) {
                const GifColorType& c = colours[i];
                if (c.Red != c.Green || c.Green != c.Blue)
                    continue;
                const int err = std::abs(c.Red - v);
                // Strictly less, so a tie keeps the lower index: 3 is equally far from 0 and 6 and
                // goes to entry 0.
                if (err < bestErr)
                    bestErr = err, best = i;
            }
            greyIndex[v] = static_cast<std::uint8_t>(best);
        }
    }

    // Rounds to the nearest level: 25 gives 0, 26 gives 1 and 255 gives 5, so bytes never leave
    // the cube.
    static int CubeLevel(int v) { return (v + kCubeStep / 2) / kCubeStep; }

    // Takes the channels in the page's byte order and compares two candidates by squared distance.
    // The grey weights add up to 256, which keeps the table index within 0 to 255. For 128, 128,
    // 128 the cube offers 153 (error 1875) and the greys offer 131 (error 27), so entry 236 is
    // returned. A tie keeps the cube entry.
    GifPixelType Map(int blue, int green, int red) const {
        const int r = CubeLevel(red), g = CubeLevel(green), b = CubeLevel(blue);
        const int cube = (r * kCubeLevels + g) * kCubeLevels + b;
        const int dr = red - r * kCubeStep, dg = green - g * kCubeStep, db = blue - b * kCubeStep;
        const int cubeErr = dr * dr + dg * dg + db * db;
        // Near-grey pixels may sit closer to one of the extra greys.
        const int grey = greyIndex[(red * 77 + green * 150 + blue * 29) >> 8];
        const GifColorType& gc = colours[grey];
        const int er = red - gc.Red, eg = green - gc.Green, eb = blue - gc.Blue;
        return static_cast<GifPixelType>(er * er + eg * eg + eb * eb < cubeErr ? grey : cube);
    }
};

} // namespace

bool EncodeGif(const PageImage& page, std::FILE* out, const EncoderParams&) {
    // GIF stores width and height in 16 bits.
    if (page.width > 0xFFFF || page.rows > 0xFFFF) {
        platform::Trace("GIF: page too large");
        return false;
    }
    // Built once, on the first call that gets here, and only read afterwards.
    static const FixedPalette fixed;
    std::vector<GifPixelType> line(static_cast<std::size_t>(page.width));
    const int colours = page.bitsPerPixel == 1 ? 2 : 256;
    ColorMapObject* map = GifMakeMapObject(colours, nullptr);
    if (!map)
        return false;
    if (page.bitsPerPixel == 24) {
        std::copy(fixed.colours, fixed.colours + 256, map->Colors);
    } else {
        for (int i = 0; i < colours; ++i) {
            const std::uint8_t* entry = page.palette + 4 * i; // blue, green, red, 0
            map->Colors[i].Red = entry[2];
            map->Colors[i].Green = entry[1];
            map->Colors[i].Blue = entry[0];
        }
    }
    int error = 0;
    GifFileType* gif = EGifOpen(out, WriteToFile, &error);
    if (!gif) {
        GifFreeMapObject(map);
        platform::TraceF("GIF: %s", GifErrorString(error));
        return false;
    }
    // The image has no map of its own, so its pixels index the screen's map. The descriptors must
    // go out in this order, before any row.
    bool ok = EGifPutScreenDesc(gif, page.width, page.rows, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, page.width, page.rows, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < page.rows; ++y) {
        const std::uint8_t* src = page.TopRow(y);
        // The leftmost pixel is the high bit: x = 10 reads byte 1, shifted right by 5. The bit
        // itself is the palette index.
        if (page.bitsPerPixel == 1) {
            for (int x = 0; x < page.width; ++x)
                line[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        } else if (page.bitsPerPixel == 8) {
            std::copy(src, src + page.width, line.begin());
        } else {
            for (int x = 0; x < page.width; ++x, src += 3)
                line[x] = fixed.Map(src[0], src[1], src[2]);
        }
        ok = EGifPutLine(gif, line.data(), page.width) == GIF_OK;
    }
    // Read before the close below, which frees gif.
    if (!ok)
        platform::TraceF("GIF: %s", GifErrorString(gif->Error));
    // Closed after a failure too, to release giflib's state; its own error is traced only when
    // nothing failed earlier. The FILE stays open for the caller.
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        if (ok)
            platform::TraceF("GIF: %s", GifErrorString(error));
        ok = false;
    }
    // giflib keeps its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return ok;
}

} // namespace ostrada::output
