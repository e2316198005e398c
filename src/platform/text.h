// Text helpers: the agent keeps UTF-8 std::string; limits counted in UTF-16 units use these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrada::platform {

// UTF-8 -> UTF-16 and back. Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-8 -> code points. Invalid sequences become U+FFFD.
std::u32string Utf8ToUtf32(std::string_view utf8);

// Number of UTF-16 code units the UTF-8 text takes (without terminator).
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of `utf8` that takes at most `maxUnits` UTF-16 units, cut on a
// character boundary (a surrogate pair is never split).
std::string TruncateToUtf16Units(std::string_view utf8, std::size_t maxUnits);

// The longest prefix of `utf8` that takes at most `maxBytes` bytes, cut on a character boundary.
std::string TruncateToBytes(std::string_view utf8, std::size_t maxBytes);

// ASCII-only case folding and comparison (Windows names of sections, keys, switches).
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// `s` without the blanks (space, tab, CR, LF, VT, FF) at its two ends.
std::string TrimBlanks(std::string_view s);

// Replaces every occurrence of `from` in `s` by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// `text` for XML content or a quoted attribute: "&", "<", ">" and '"' as entity references.
std::string XmlEscape(std::string_view text);

} // namespace ostrada::platform
