/*
 * Converts between UTF-8, UTF-16 and code points, cuts text to a limit and does ASCII, replace and
 * XML work on strings. UTF-8 is read through DecodeOne, which moves an index past one character or
 * one bad byte; the converters, the length count and both truncations loop over it and so agree on
 * where characters begin. The other helpers compare bytes without decoding, which suits UTF-8
 * because the bytes of multi-byte characters are 0x80 or above and cannot be mistaken for ASCII.
 * No state is kept between calls.
 */
#include "platform/text.h"

#include <cstdint>

namespace ostrada::platform {

namespace {

// Decodes one code point at `i`; advances `i`. Invalid or overlong sequences, surrogates and
// values above U+10FFFF give U+FFFD and consume one byte, so decoding always makes progress.
char32_t DecodeOne(std::string_view s, std::size_t& i) {
    // The caller must ensure that i is inside s. The cast matters where char is signed: 0xC3 would
    // be negative and pass the ASCII test below.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below 0x80,
    // and is rejected as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // Reached by a continuation byte without a lead (80 to BF) and by F8 to FF.
        ++i;
        return 0xFFFD;
    }
    // The lead byte and its extra bytes must all be present. E2 82 at the end has 2 bytes left but
    // needs 3, so the loop below never reads past the end.
    if (s.size() - i <= static_cast<std::size_t>(extra)) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        // Only the lead byte is skipped, so the bytes after it are decoded again and give a U+FFFD
        // each: ED A0 80 (U+D800) becomes three of them.
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

// Expects a valid code point and checks nothing; Utf16ToUtf8 replaces lone surrogates before
// calling it. The lead byte carries the length mark and the top bits, and each later byte six
// more: U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char AsciiUpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: each unit uses up at least one byte, and a pair comes from four.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = DecodeOne(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600; its upper ten bits (0x3D) give D83D and its lower ten (0x200)
            // give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::u32string Utf8ToUtf32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
        out += DecodeOne(utf8, i);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Only a starting size, since one unit can take up to three bytes.
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                // Skips the low surrogate just used; the loop's own increment skips the high one.
                ++i;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// A bad byte counts as one unit, matching the U+FFFD that Utf8ToUtf16 puts in its place.
std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();)
        units += DecodeOne(utf8, i) >= 0x10000 ? 2 : 1;
    return units;
}

std::string TruncateToUtf16Units(std::string_view utf8, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Decoding moves a copy of the index, so i stays at the end of the last character that
        // fitted.
        std::size_t next = i;
        const std::size_t need = DecodeOne(utf8, next) >= 0x10000 ? 2 : 1;
        if (units + need > maxUnits)
            break;
        units += need;
        i = next;
    }
    // Copies the source bytes, so malformed ones inside the prefix stay as they were.
    return std::string(utf8.substr(0, i));
}

std::string TruncateToBytes(std::string_view utf8, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t next = i;
        DecodeOne(utf8, next);
        // The end index of a character is also the byte length of the prefix up to it, so no
        // separate count is needed.
        if (next > maxBytes)
            break;
        i = next;
    }
    return std::string(utf8.substr(0, i));
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string TrimBlanks(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank exists here, so the second search also succeeds. For "  a b \t" the ends are 2
    // and 4, a length of 3.
    return std::string(s.substr(first, s.find_last_not_of(kBlanks) - first + 1));
}

std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiUpperChar(c);
    return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    // Equal sizes also keep b[i] in range below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i]))
            return false;
    return true;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty search text would match without moving pos, and the loop would not end.
    if (from.empty())
        return std::string(s);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // Goes on behind the match in the source, so inserted text is not searched again and
        // replacing "a" by "aa" ends.
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input keeps the "&" of a new entity from being escaped again. An "&amp;"
    // already in the text does become "&amp;amp;".
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace ostrada::platform
