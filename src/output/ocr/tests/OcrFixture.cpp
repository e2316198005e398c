/*
 * Draws known lines of text with cairo and hands the page out either as an image file or as the
 * bytes of a BMP, then tells whether text read back holds those lines. Both outputs start from
 * Render, so for the same arguments they show the same pixels, apart from JPEG loss. Render
 * reports no failure itself: its two callers check the surface's status and destroy it.
 */
#include "OcrFixture.h"

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <string>
#include <string_view>
#include <turbojpeg.h>

namespace ostrada::test {

const FixtureText& Fixture(const std::string& language) {
    // Built on the first call and kept for the process, so a returned reference stays valid.
    static const std::vector<FixtureText> fixtures = {
        {"eng",
         "DejaVu Sans",
         {"The quick brown fox jumps over the lazy dog.",
          "Invoice number 4711 is due on Monday morning.",
          "Please keep this letter for your records."}},
        {"deu",
         "DejaVu Sans",
         {"Über die Brücke fährt ein großer Lastwagen.", "Die Straße führt zum schönen Dorf.",
          "Bitte bewahren Sie diesen Brief gut auf."}},
        {"rus",
         "DejaVu Sans",
         {"Съешь же ещё этих мягких французских булок.", "Москва является столицей России.",
          "Пожалуйста, сохраните это письмо."}},
        {"chi_sim",
         "Noto Sans CJK SC",
         {"我们在北京学习中文。", "今天的天气非常好。", "请保存这封信。"}},
    };
    for (const FixtureText& f : fixtures)
        if (language == f.language)
            return f;
    // An unknown code gets the first entry, English, not an error: "fra" yields the "eng" lines.
    return fixtures.front();
}

namespace {

// The caller owns the surface, even one in an error state.
cairo_surface_t* Render(const FixtureText& text, int width, int height, int dpi, int rotate) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The upright frame: the content turned clockwise by `rotate`.
    if (rotate == 90) {
        // Cairo turns about the top left corner, which would put the content off the page; the
        // shift brings it back. At 90 degrees an upright point (x, y) lands at (width - y, x).
        cairo_translate(cr, width, 0);
    } else if (rotate == 180) {
        cairo_translate(cr, width, height);
    } else if (rotate == 270) {
        cairo_translate(cr, 0, height);
    }
    cairo_rotate(cr, rotate * M_PI / 180.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, text.font, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // 72 points to the inch: at 300 dpi, 14 pt is about 58.3 pixels.
    const double size = 14.0 * dpi / 72.0;
    cairo_set_font_size(cr, size);
    const double margin = 0.5 * dpi; // half an inch
    // cairo_show_text takes y as the baseline, so the first line starts one text size below the
    // margin.
    double y = margin + size;
    for (const std::string& line : text.lines) {
        cairo_move_to(cr, margin, y);
        cairo_show_text(cr, line.c_str());
        y += 2.0 * size;
    }
    cairo_destroy(cr);
    // Needed before the callers read the pixels directly.
    cairo_surface_flush(surface);
    return surface;
}

// Low byte first, whatever the machine's byte order: 54 in 4 bytes becomes 36 00 00 00 in hex.
void Put(std::string* out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

std::string RenderFixtureBitmap(const FixtureText& text, int width, int height, int dpi,
                                int rotate) {
    cairo_surface_t* surface = Render(text, width, height, dpi, rotate);
    std::string bmp;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // BMP rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes, stored as 12.
        const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
        // Rounded to the nearest: 300 dpi gives 11811.
        const auto pelsPerMeter = static_cast<std::uint32_t>(dpi / 0.0254 + 0.5);
        bmp = "BM";
        Put(&bmp, static_cast<std::uint32_t>(54 + rowBytes * height), 4);
        Put(&bmp, 0, 4);
        Put(&bmp, 54, 4);
        Put(&bmp, 40, 4);
        Put(&bmp, static_cast<std::uint32_t>(width), 4);
        Put(&bmp, static_cast<std::uint32_t>(height), 4); // bottom-up
        Put(&bmp, 1, 2);
        Put(&bmp, 24, 2);
        Put(&bmp, 0, 4);
        Put(&bmp, static_cast<std::uint32_t>(rowBytes * height), 4);
        Put(&bmp, pelsPerMeter, 4);
        Put(&bmp, pelsPerMeter, 4);
        Put(&bmp, 0, 4);
        Put(&bmp, 0, 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        // Cairo keeps the top row first, so the rows are copied from the last one up, stepping by
        // cairo's own stride.
        for (int y = height - 1; y >= 0; --y) {
            const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width; ++x)
                bmp.append(reinterpret_cast<const char*>(row + 4 * x), 3); // blue, green, red
            bmp.append(rowBytes - static_cast<std::size_t>(width) * 3, '\0');
        }
    }
    cairo_surface_destroy(surface);
    return bmp;
}

std::string Squeezed(const std::string& text) {
    std::string out;
    // Going byte by byte is sound for UTF-8, since no byte of a multibyte character equals an
    // ASCII one. The Chinese full stop therefore stays.
    for (const char c : text)
        if (std::string_view(" \n\f\r\t.,").find(c) == std::string_view::npos)
            out += c;
    return out;
}

std::string FirstLineNotInOrder(const std::string& text, const std::vector<std::string>& lines) {
    const std::string squeezed = Squeezed(text);
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = squeezed.find(Squeezed(line), at);
        if (found == std::string::npos)
            return line;
        // The search goes on behind the match, so a line listed twice must occur twice.
        at = found + Squeezed(line).size();
    }
    return {};
}

void ReleaseFixtureFonts() {
    // Cairo's caches hold fontconfig objects, so they go first; no cairo object may still be in
    // use here.
    cairo_debug_reset_static_data();
    FcFini();
}

bool RenderFixturePage(const std::string& path, const FixtureText& text, int width, int height,
                       int dpi, int rotate) {
    cairo_surface_t* surface = Render(text, width, height, dpi, rotate);
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    // The length test keeps the subtraction from wrapping on short paths. Case counts: "a.PNG" is
    // written as JPEG.
    if (ok && path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
        ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    } else if (ok) {
        tjhandle handle = tjInitCompress();
        // Null lets TurboJPEG allocate the buffer, which tjFree releases.
        unsigned char* jpeg = nullptr;
        unsigned long jpegSize = 0;
        // CAIRO_FORMAT_RGB24 is 32 bits a pixel, blue first in memory on little-endian machines.
        ok = handle && tjCompress2(handle, cairo_image_surface_get_data(surface), width,
                                   cairo_image_surface_get_stride(surface), height, TJPF_BGRX,
                                   &jpeg, &jpegSize, TJSAMP_420, 90, 0) == 0;
        if (ok) {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ok = out && std::fwrite(jpeg, 1, jpegSize, out) == jpegSize;
            // Buffered data may fail to reach the disk only at fclose, so its result counts too;
            // an earlier write error is kept.
            if (out)
                ok = std::fclose(out) == 0 && ok;
        }
        tjFree(jpeg);
        if (handle)
            tjDestroy(handle);
    }
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace ostrada::test
