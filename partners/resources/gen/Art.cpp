// The resource modules' pictures, drawn with cairo: the prompt and error backgrounds, the four
// faces of the skinned button and the application icon. Nothing in them is text, so every
// language shares them.
#include "Art.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

namespace kvrcgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

// Brand colours: a calm blue with a light tint and a warm accent for warnings.
constexpr Rgb kBlue{0.14, 0.39, 0.69};
constexpr Rgb kBlueDark{0.09, 0.26, 0.50};
constexpr Rgb kTint{0.91, 0.95, 0.99};
constexpr Rgb kWhite{1.0, 1.0, 1.0};
constexpr Rgb kPaper{0.98, 0.98, 0.96};
constexpr Rgb kGrey{0.62, 0.65, 0.70};
constexpr Rgb kAmber{0.93, 0.60, 0.10};
constexpr Rgb kRed{0.80, 0.18, 0.16};

void Set(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void VerticalGradient(cairo_t* cr, double h, Rgb top, Rgb bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

// One sheet of paper with a folded corner and a few grey lines of "text".
void Sheet(cairo_t* cr, double x, double y, double w, double h) {
    const double fold = w * 0.22;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w - fold, y);
    cairo_line_to(cr, x + w, y + fold);
    cairo_line_to(cr, x + w, y + h);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
    Set(cr, kPaper);
    cairo_fill_preserve(cr);
    Set(cr, kGrey);
    cairo_set_line_width(cr, std::max(1.0, w / 30));
    cairo_stroke(cr);
    cairo_move_to(cr, x + w - fold, y);
    cairo_line_to(cr, x + w - fold, y + fold);
    cairo_line_to(cr, x + w, y + fold);
    cairo_stroke(cr);
    cairo_set_line_width(cr, std::max(1.0, h / 22));
    for (int i = 0; i < 4; ++i) {
        const double ly = y + h * (0.38 + 0.14 * i);
        cairo_move_to(cr, x + w * 0.18, ly);
        cairo_line_to(cr, x + w * (i == 3 ? 0.55 : 0.82), ly);
    }
    Set(cr, kGrey, 0.8);
    cairo_stroke(cr);
}

// A curved arrow from (x0, y0) over the top to (x1, y0): the sheet turned over.
void TurnArrow(cairo_t* cr, double x0, double x1, double y0, double rise, double width, Rgb c) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x0, y0);
    cairo_curve_to(cr, x0, y0 - rise, x1, y0 - rise, x1, y0 - width * 1.2);
    Set(cr, c);
    cairo_stroke(cr);
    const double head = width * 2.4;
    cairo_move_to(cr, x1 - head, y0 - width * 1.6);
    cairo_line_to(cr, x1 + head, y0 - width * 1.6);
    cairo_line_to(cr, x1, y0 + head * 0.6);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A flatbed scanner with a document feeder on top, seen from the front.
void Scanner(cairo_t* cr, double x, double y, double w, double h) {
    // Feeder tray with a sheet in it.
    Sheet(cr, x + w * 0.22, y, w * 0.50, h * 0.50);
    // Body.
    RoundedRect(cr, x, y + h * 0.42, w, h * 0.58, h * 0.08);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y + h * 0.42, 0, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, kBlue.r, kBlue.g, kBlue.b);
    cairo_pattern_add_color_stop_rgb(p, 1, kBlueDark.r, kBlueDark.g, kBlueDark.b);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // Output slot and the panel's start key.
    RoundedRect(cr, x + w * 0.12, y + h * 0.56, w * 0.56, h * 0.07, h * 0.03);
    Set(cr, kWhite, 0.85);
    cairo_fill(cr);
    cairo_arc(cr, x + w * 0.83, y + h * 0.72, h * 0.08, 0, 2 * kPi);
    Set(cr, {0.30, 0.78, 0.40});
    cairo_fill(cr);
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

template <typename Draw> std::vector<unsigned char> Png(int w, int h, bool alpha, Draw draw) {
    Surface surface(
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h),
        cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), cairo_destroy);
    draw(cr.get(), double(w), double(h));
    cairo_surface_flush(surface.get());
    std::vector<unsigned char> png;
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_write_to_png_stream(surface.get(), Append, &png) != CAIRO_STATUS_SUCCESS)
        png.clear();
    return png;
}

// Manual duplex prompt (444 x 166): a light sky with, along the bottom, the stack being turned
// over and put back into the feeder. The text stands in the upper two thirds.
void DrawPrompt(cairo_t* cr, double w, double h) {
    VerticalGradient(cr, h, kWhite, kTint);
    cairo_paint(cr);
    // A soft band along the bottom.
    cairo_rectangle(cr, 0, h - 44, w, 44);
    Set(cr, kBlue, 0.08);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, h - 46, w, 2);
    Set(cr, kBlue, 0.35);
    cairo_fill(cr);
    // Odd pages out, turned over, back into the feeder.
    Sheet(cr, w - 150, h - 38, 24, 30);
    TurnArrow(cr, w - 138, w - 92, h - 40, 30, 3, kBlue);
    Scanner(cr, w - 70, h - 42, 56, 38);
}

// Error dialog (277 x 124): white paper with a warning sign on the left, where the dialog
// keeps a margin free of text, and a thin accent line.
void DrawError(cairo_t* cr, double w, double h) {
    VerticalGradient(cr, h, kWhite, {0.95, 0.96, 0.98});
    cairo_paint(cr);
    cairo_rectangle(cr, 0, 0, 4, h);
    Set(cr, kRed, 0.9);
    cairo_fill(cr);
    // Warning triangle centred in the left margin.
    const double cx = 40, cy = 42, s = 44;
    cairo_move_to(cr, cx, cy - s / 2);
    cairo_line_to(cr, cx + s / 2, cy + s / 2 - 4);
    cairo_line_to(cr, cx - s / 2, cy + s / 2 - 4);
    cairo_close_path(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 5);
    Set(cr, kAmber);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    // Exclamation mark.
    Set(cr, kWhite);
    RoundedRect(cr, cx - 2.5, cy - 10, 5, 17, 2.5);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy + 12.5, 3, 0, 2 * kPi);
    cairo_fill(cr);
}

// Skinned button faces (96 x 28, stretched over any button): a rounded face with a gradient.
void DrawButton(cairo_t* cr, double w, double h, Rgb top, Rgb bottom, Rgb edge, bool sunk) {
    Set(cr, {0.94, 0.95, 0.97});
    cairo_paint(cr);
    RoundedRect(cr, 1, 1, w - 2, h - 2, 5);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, sunk ? bottom.r : top.r, sunk ? bottom.g : top.g,
                                     sunk ? bottom.b : top.b);
    cairo_pattern_add_color_stop_rgb(p, 1, sunk ? top.r : bottom.r, sunk ? top.g : bottom.g,
                                     sunk ? top.b : bottom.b);
    cairo_set_source(cr, p);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    cairo_set_line_width(cr, 1.5);
    Set(cr, edge);
    cairo_stroke(cr);
}

// Application icon (64 x 64, transparent): the scanner with a page being pushed out of it.
void DrawIcon(cairo_t* cr, double w, double h) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Scanner(cr, 4, 10, 56, 48);
    // Arrow out to the right: the push towards the computer.
    TurnArrow(cr, 44, 56, 20, 14, 3.2, kAmber);
}

} // namespace

std::vector<Picture> DrawPictures() {
    std::vector<Picture> pictures;
    pictures.push_back({8007, 444, 166, Png(444, 166, false, DrawPrompt)});
    pictures.push_back({10439, 277, 124, Png(277, 124, false, DrawError)});
    auto button = [](Rgb top, Rgb bottom, Rgb edge, bool sunk) {
        return Png(96, 28, false, [=](cairo_t* cr, double w, double h) {
            DrawButton(cr, w, h, top, bottom, edge, sunk);
        });
    };
    pictures.push_back(
        {10429, 96, 28, button({0.78, 0.86, 0.96}, {0.62, 0.75, 0.92}, kBlueDark, true)});
    pictures.push_back(
        {10430, 96, 28, button({0.93, 0.93, 0.93}, {0.85, 0.85, 0.86}, kGrey, false)});
    pictures.push_back(
        {10431, 96, 28, button({0.99, 0.99, 1.0}, {0.86, 0.90, 0.96}, kBlue, false)});
    pictures.push_back(
        {10432, 96, 28, button({0.92, 0.96, 1.0}, {0.74, 0.85, 0.98}, kBlue, false)});
    pictures.push_back({8006, 64, 64, Png(64, 64, true, DrawIcon)});
    return pictures;
}

} // namespace kvrcgen
