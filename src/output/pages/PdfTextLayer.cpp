/*
 * Turns recognised words into invisible PDF text over the page picture, and builds the font
 * objects that let readers place and extract it. PdfTextOperators places each word from its box
 * and baseline and has PdfTextCodes turn its characters into codes, numbered as they first appear.
 * The font objects then map those codes to an empty glyph and back to Unicode. Because they read
 * the codes collected so far, they must be made after the operators of all the text that shares
 * the PdfTextCodes.
 */
#include "output/pages/PdfTextLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output/ocr/Ocr.h"
#include "platform/text.h"

namespace ostrada::output {

namespace {

// Each glyph advances half an em: a word of n codes in font size s is n * s / 2 wide before
// its horizontal scaling.
constexpr double kGlyphAdvance = 0.5;

void Format(std::string* out, const char* format, double a) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, a);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof text)
        out->append(text, static_cast<std::size_t>(n));
}

// -- TrueType tables, big-endian --
void Put16(std::string* out, unsigned v) {
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
    out->push_back(static_cast<char>(v & 0xFF));
}
void Put32(std::string* out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}
// Sum of big-endian 32-bit words, wrapping on overflow, with a short tail read as if padded with
// zeros: bytes 01 02 03 04 05 give 01020304 + 05000000 = 06020304. A table therefore has the same
// sum with or without its padding.
std::uint32_t Checksum(const std::string& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word =
                (word << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

struct Point {
    double x, y;
};
double Dot(Point a, Point b) {
    return a.x * b.x + a.y * b.y;
}

} // namespace

// Codes start at 1, since 0 is left for the font's missing glyph, and a character keeps its code
// across calls. With no codes given out yet, "aba" becomes 000100020001 and the count is 3.
std::string PdfTextCodes::Encode(const std::string& utf8, int* count) {
    std::string hex;
    int n = 0;
    std::u32string chars = platform::Utf8ToUtf32(utf8);
    // Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation forms.
    const bool rightToLeft = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
        return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
               (c >= 0xFE70 && c <= 0xFEFF);
    });
    // A word of a right-to-left script is laid out as it is seen, its last character leftmost:
    // readers restore the reading order from the positions (as for any PDF of such text).
    if (rightToLeft)
        std::reverse(chars.begin(), chars.end());
    for (const char32_t c : chars) {
        auto found = m_codes.find(c);
        if (found == m_codes.end()) {
            // Codes are 16 bits wide, so 65,535 characters fill them. After that a new character
            // is left out of both the text and the count, while known ones still encode.
            if (m_chars.size() >= 0xFFFF)
                continue;
            m_chars.push_back(c);
            found = m_codes.emplace(c, static_cast<std::uint16_t>(m_chars.size())).first;
        }
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(found->second));
        hex += code;
        ++n;
    }
    if (count)
        *count = n;
    return hex;
}

std::string PdfTextOperators(const OcrPage& page, double drawWidth, double drawHeight,
                             PdfTextCodes& codes) {
    // Nothing is written and no codes are taken; this also keeps zero out of the divisions below.
    if (page.words.empty() || page.width <= 0 || page.height <= 0)
        return {};
    const double sx = drawWidth / page.width, sy = drawHeight / page.height;
    // From picture pixels with y down to page units with y up. A 2480 x 3508 picture drawn at
    // 595.2 x 841.92 has a scale of 0.24, so pixel (100, 200) lands at (24, 793.92).
    const auto toPage = [&](double x, double y) { return Point{x * sx, drawHeight - y * sy}; };
    // Render mode 3 neither fills nor strokes, so the text can be selected and searched but not
    // seen.
    std::string out = "BT\r\n3 Tr\r\n";
    double lineSize = 0;
    for (std::size_t i = 0; i < page.words.size(); ++i) {
        const OcrWord& w = page.words[i];
        // The line's direction (its baseline), the word's extent along it and across it.
        const bool noBaseline = w.baseX1 == w.baseX2 && w.baseY1 == w.baseY2;
        const Point base = noBaseline ? toPage(w.left, w.bottom) : toPage(w.baseX1, w.baseY1);
        Point along{1, 0};
        // A baseline whose ends coincide has no direction and would divide by zero; such a word
        // stays horizontal and starts from the bottom left of its box.
        if (!noBaseline) {
            const Point end = toPage(w.baseX2, w.baseY2);
            const double length = std::hypot(end.x - base.x, end.y - base.y);
            along = {(end.x - base.x) / length, (end.y - base.y) / length};
        }
        // The direction turned a quarter counterclockwise, which is up for horizontal text now
        // that y grows upward.
        const Point across{-along.y, along.x};
        // A word's box projected on an axis: its least and greatest value there.
        const auto extent = [&](const OcrWord& v, Point axis) {
            // All four corners are tried because on a slanted line which of them lies furthest
            // depends on the slant.
            double lo = 1e300, hi = -1e300;
            for (const Point& c : {toPage(v.left, v.top), toPage(v.right, v.top),
                                   toPage(v.left, v.bottom), toPage(v.right, v.bottom)}) {
                lo = std::min(lo, Dot(c, axis));
                hi = std::max(hi, Dot(c, axis));
            }
            return std::pair{lo, hi};
        };
        auto [sMin, sMax] = extent(w, along);
        // A word never runs into the next one of its line: engines give some words (CJK ones
        // above all) boxes that reach over their neighbours, and readers then mix the lines.
        if (i + 1 < page.words.size() && !page.words[i + 1].lineStart) {
            const double nextStart = extent(page.words[i + 1], along).first;
            // With a word spanning 100 to 160 and the next starting at 150, the word ends at 150.
            // A next word that starts at or before this one leaves the end alone, so the width
            // cannot become zero or negative here.
            if (nextStart > sMin && nextStart < sMax)
                sMax = nextStart;
        }
        // The first word opens a line even when it is not marked as a line start; otherwise no
        // font would be selected and the size would still be 0.
        if (w.lineStart || i == 0) {
            // One size for the whole line: the tallest word's extent across the line.
            lineSize = 0;
            for (std::size_t k = i; k < page.words.size(); ++k) {
                const OcrWord& v = page.words[k];
                if (k > i && v.lineStart)
                    break;
                const auto [tMin, tMax] = extent(v, across);
                lineSize = std::max(lineSize, tMax - tMin);
            }
            // The size is a divisor in the scale below, so a flat box must not make it 0.
            lineSize = std::max(lineSize, 1.0);
            Format(&out, "/F1 %.2f Tf\r\n", lineSize);
        }
        int count = 0;
        const std::string hex = codes.Encode(w.text, &count);
        // The font operator for the line is already out, so skipping an empty first word does not
        // leave the rest of the line without a size.
        if (count == 0)
            continue;
        // Slides the start along the baseline to the word's near edge, keeping its distance from
        // the baseline at zero. A baseline point shared by several words still gives each its own
        // start.
        const double shift = sMin - Dot(base, along);
        const Point start{base.x + shift * along.x, base.y + shift * along.y};
        // Percentage that stretches the glyphs to the word's extent: 4 codes at size 10 are 4 *
        // 0.5 * 10 = 20 wide, so an extent of 30 needs 150.
        const double scale = 100.0 * (sMax - sMin) / (count * kGlyphAdvance * lineSize);
        // The matrix holds only unit vectors and the start point, so it turns and places the word
        // while the size comes from Tf. Tm replaces the previous matrix, so words do not add up.
        Format(&out, "%.4f ", along.x);
        Format(&out, "%.4f ", along.y);
        Format(&out, "%.4f ", across.x);
        Format(&out, "%.4f ", across.y);
        Format(&out, "%.2f ", start.x);
        Format(&out, "%.2f Tm ", start.y);
        Format(&out, "%.2f Tz ", std::max(scale, 1.0));
        out += "<" + hex + "> Tj\r\n";
    }
    out += "ET\r\n";
    return out;
}

// Builds a complete TrueType file in memory: table contents first, then the directory with their
// checksums and offsets, then the tables themselves, and last the whole-file checksum.
std::string GlyphlessFontProgram() {
    struct Table {
        const char* tag;
        std::string data;
    };
    Table head{"head", {}}, hhea{"hhea", {}}, maxp{"maxp", {}}, hmtx{"hmtx", {}}, loca{"loca", {}},
        glyf{"glyf", {}}, post{"post", {}};
    // head: version, revision, checksum adjustment (set below), magic, flags, units per em,
    // created and modified (0), bounding box, style, smallest size, direction, short loca.
    Put32(&head.data, 0x00010000);
    Put32(&head.data, 0x00010000);
    Put32(&head.data, 0);
    Put32(&head.data, 0x5F0F3CF5);
    Put16(&head.data, 0x000B);
    Put16(&head.data, 1000);
    for (int i = 0; i < 4; ++i)
        Put32(&head.data, 0);
    for (const unsigned v : {0u, 0u, 500u, 1000u})
        Put16(&head.data, v);
    for (const unsigned v : {0u, 3u, 2u, 0u, 0u})
        Put16(&head.data, v);
    // hhea: ascender 1000, descender 0, widest advance 500, two metrics.
    Put32(&hhea.data, 0x00010000);
    for (const unsigned v : {1000u, 0u, 0u, 500u, 0u, 0u, 500u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        Put16(&hhea.data, v);
    Put16(&hhea.data, 2);
    // maxp 1.0: two glyphs, no outlines, no instructions.
    Put32(&maxp.data, 0x00010000);
    Put16(&maxp.data, 2);
    for (int i = 0; i < 13; ++i)
        Put16(&maxp.data, i == 4 ? 2 : 0); // maxZones 2
    // The advance of 500 in 1000 units per em is the half em of kGlyphAdvance and the /DW 500 of
    // the CID font. All three must change together, or words no longer fill their boxes.
    for (int g = 0; g < 2; ++g) {
        Put16(&hmtx.data, 500);
        Put16(&hmtx.data, 0);
    }
    // The table needs one offset more than there are glyphs, and equal neighbours mean a glyph
    // without an outline.
    for (int i = 0; i < 3; ++i)
        Put16(&loca.data, 0);      // both glyphs empty
    Put32(&post.data, 0x00030000); // no glyph names
    for (int i = 0; i < 7; ++i)
        Put32(&post.data, i == 2 ? 1 : 0);                               // isFixedPitch
    // The directory must be sorted by tag, and the loop that appends the data must use this same
    // order for the offsets to hold.
    Table* tables[] = {&glyf, &head, &hhea, &hmtx, &loca, &maxp, &post}; // by tag
    const unsigned count = sizeof tables / sizeof tables[0];
    std::string font;
    Put32(&font, 0x00010000);
    Put16(&font, count);
    Put16(&font, 64); // search range: 16 * the largest power of two not above the count (4)
    Put16(&font, 2);
    Put16(&font, count * 16 - 64);
    // The data starts after the 12-byte header and 16 bytes per table: 12 + 16 * 7 = 124. Sizes
    // are recorded unpadded while offsets advance to multiples of four, so the 54 bytes of head
    // move the next table by 56.
    std::uint32_t offset = 12 + 16 * count;
    for (Table* t : tables) {
        font.append(t->tag, 4);
        Put32(&font, Checksum(t->data));
        Put32(&font, offset);
        Put32(&font, static_cast<std::uint32_t>(t->data.size()));
        offset += static_cast<std::uint32_t>((t->data.size() + 3) & ~std::size_t{3});
    }
    std::size_t headAt = 0;
    for (Table* t : tables) {
        if (t == &head)
            headAt = font.size();
        font += t->data;
        font.append((4 - t->data.size() % 4) % 4, '\0');
    }
    // The sum is taken with the adjustment field, 8 bytes into head, still zero. This has to be
    // the last change to the font, as any later one would make the sum wrong.
    const std::uint32_t adjust = 0xB1B0AFBAu - Checksum(font);
    for (int k = 0; k < 4; ++k)
        font[headAt + 8 + static_cast<std::size_t>(k)] =
            static_cast<char>((adjust >> (24 - 8 * k)) & 0xFF);
    return font;
}

std::string PdfToUnicodeCMap(const PdfTextCodes& codes) {
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    const auto& chars = codes.Characters();
    // A bfchar block may hold at most 100 entries, so 250 characters make blocks of 100, 100 and
    // 50.
    for (std::size_t at = 0; at < chars.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, chars.size() - at);
        out += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = at; k < at + n; ++k) {
            char line[40];
            const char32_t c = chars[k];
            // Characters beyond 16 bits are written as a UTF-16 surrogate pair: 1F600 leaves F600,
            // which splits into D83D and DE00.
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                // The code is the index plus one, matching the numbering in Encode.
                std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n",
                              static_cast<unsigned>(k + 1),
                              static_cast<unsigned>(0xD800 + (v >> 10)),
                              static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            } else {
                std::snprintf(line, sizeof line, "<%04X> <%04X>\n", static_cast<unsigned>(k + 1),
                              static_cast<unsigned>(c));
            }
            out += line;
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// Two bytes per code, high byte first: code 0 goes to glyph 0 and each code in use to the empty
// glyph 1. Three characters give 8 bytes.
std::string PdfCidToGidMap(const PdfTextCodes& codes) {
    std::string map(2, '\0');
    for (std::size_t k = 0; k < codes.Characters().size(); ++k) {
        map.push_back('\0');
        map.push_back('\1');
    }
    return map;
}

// The six objects take the numbers `first` to `first` + 5 in the order returned, and refer to each
// other by those numbers.
std::vector<std::string> PdfTextFontObjects(const PdfTextCodes& codes, int first) {
    const auto n = [first](int k) { return std::to_string(first + k); };
    // `head` must end just where a length belongs, as the body's size is added to it. The line
    // break before endstream is not counted.
    const auto stream = [](const std::string& head, const std::string& body) {
        return head + std::to_string(body.size()) + ">>stream\r\n" + body +
               "\r\nendstream\r\nendobj\r\n";
    };
    const std::string program = GlyphlessFontProgram();
    return {
        n(0) +
            " 0 obj\r\n<</Type/Font/Subtype/Type0/BaseFont/GlyphLessFont/Encoding/Identity-H"
            "/DescendantFonts[" +
            n(1) + " 0 R]/ToUnicode " + n(4) + " 0 R>>\r\nendobj\r\n",
        n(1) +
            " 0 obj\r\n<</Type/Font/Subtype/CIDFontType2/BaseFont/GlyphLessFont"
            "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>"
            "/FontDescriptor " +
            n(2) + " 0 R/DW 500/CIDToGIDMap " + n(5) + " 0 R>>\r\nendobj\r\n",
        n(2) +
            " 0 obj\r\n<</Type/FontDescriptor/FontName/GlyphLessFont/Flags 5"
            "/FontBBox[0 0 500 1000]/ItalicAngle 0/Ascent 1000/Descent 0/CapHeight 1000"
            "/StemV 80/FontFile2 " +
            n(3) + " 0 R>>\r\nendobj\r\n",
        stream(n(3) + " 0 obj\r\n<</Length " + std::to_string(program.size()) + "/Length1 ",
               program),
        stream(n(4) + " 0 obj\r\n<</Length ", PdfToUnicodeCMap(codes)),
        stream(n(5) + " 0 obj\r\n<</Length ", PdfCidToGidMap(codes)),
    };
}

} // namespace ostrada::output
