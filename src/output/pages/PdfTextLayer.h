// The invisible text layer of a PDF page: the recognised words in render mode 3 (neither
// filled nor stroked), each placed over its picture on the page, in a glyphless font.
//
// The font is a Type0 font (Identity-H) over a CIDFontType2 whose embedded TrueType program
// has one empty glyph of half an em: every character code maps to it (CIDToGIDMap), and the
// ToUnicode map gives each code its text. Codes are given out per document in the order the
// characters first appear (1, 2, ...), so the maps hold just the characters used, of any
// script (Latin, Cyrillic, Greek, CJK, Arabic, and beyond the Basic Multilingual Plane).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrada::output {

struct OcrPage;

// The character codes of one document.
class PdfTextCodes {
public:
    // The two-byte codes of `utf8` (one word) as hex digits, in the order the characters are
    // seen (a right-to-left word from its end); characters beyond 65,535 codes are dropped.
    // The number of codes in *count.
    std::string Encode(const std::string& utf8, int* count);
    // Code n's character is Characters()[n - 1].
    const std::vector<char32_t>& Characters() const { return m_chars; }

private:
    std::map<char32_t, std::uint16_t> m_codes;
    std::vector<char32_t> m_chars;
};

// The text operators of one page (BT ... ET), for a picture drawn at drawWidth x drawHeight
// points from the origin. "" when the page has no words.
std::string PdfTextOperators(const OcrPage& page, double drawWidth, double drawHeight,
                             PdfTextCodes& codes);

// The font of the text layer as six whole objects ("N 0 obj ... endobj"), numbered from
// `first`: the Type0 font that pages name (`first`), its CID font, font descriptor, font
// program, ToUnicode map and CIDToGIDMap, for the codes the document's pages used.
std::vector<std::string> PdfTextFontObjects(const PdfTextCodes& codes, int first);

// The glyphless TrueType program (two empty glyphs of 500 units, 1,000 units an em).
std::string GlyphlessFontProgram();
// The ToUnicode CMap for the document's codes.
std::string PdfToUnicodeCMap(const PdfTextCodes& codes);
// The CIDToGIDMap: code 0 to glyph 0, every other code to glyph 1 (two bytes a code).
std::string PdfCidToGidMap(const PdfTextCodes& codes);

} // namespace ostrada::output
