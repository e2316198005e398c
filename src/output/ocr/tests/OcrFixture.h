// Fixture pages with known text, rendered here with cairo at the page's resolution: black text
// on white, one line after the other, in a font that has the script, optionally turned as a
// sheet fed sideways or upside down would be.
#pragma once

#include <string>
#include <vector>

namespace ostrada::test {

struct FixtureText {
    const char* language; // Tesseract's code
    const char* font;     // a font family fontconfig finds
    std::vector<std::string> lines;
};

// The fixture texts: "eng", "deu", "rus", "chi_sim".
const FixtureText& Fixture(const std::string& language);

// Renders `text` on a white page of width x height pixels (text size 14 pt at `dpi`), the
// content turned clockwise by `rotate` degrees (0, 90, 180, 270; for 90 and 270 the lines run
// along the page's height). Writes a PNG when `path` ends in ".png", else a JPEG of quality 90.
// false when the page cannot be made.
bool RenderFixturePage(const std::string& path, const FixtureText& text, int width, int height,
                       int dpi, int rotate);

// The same page as the scan delivers it: an uncompressed 24-bit BMP page stream (bottom-up
// rows, blue first) with the resolution in its header. Empty when it cannot be made.
std::string RenderFixtureBitmap(const FixtureText& text, int width, int height, int dpi,
                                int rotate);

// The words of `text` only: white space, full stops and commas left out (CJK text has no
// spaces, readers put them between words as their gaps suggest, and the engine's fast models
// sometimes drop a line's final full stop; the words are what a search finds).
std::string Squeezed(const std::string& text);
// "" when every line of `lines` is found in `text` in order (compared Squeezed), else the
// first line that is not.
std::string FirstLineNotInOrder(const std::string& text, const std::vector<std::string>& lines);

// Lets go of the fonts cairo and fontconfig keep for the process (their caches would count as
// leaks under LeakSanitizer); called once at the end.
void ReleaseFixtureFonts();

} // namespace ostrada::test
