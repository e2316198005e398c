/*
 * Checks the text helpers by comparing their results with literal expected values. The conversion
 * and truncation tests walk tables of cases, and each failure message prints the input or limit of
 * its row, so one bad row does not hide the next. Much of the non-ASCII input is written as byte
 * escapes, which lets a row hold malformed UTF-8. The tests share no state, so their order does
 * not matter.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace ostrada::platform {
namespace {

TEST(Text, Utf8ToUtf16HandlesEveryLengthAndBadInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"A\xC3\xA9", u"A\u00E9"},                         // two-byte
        {"\xE2\x82\xAC", u"\u20AC"},                       // three-byte
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},             // four-byte: a surrogate pair
        {"a\x80z", u"a\uFFFDz"},                           // lone continuation byte
        {"\xC0\x80", u"\uFFFD\uFFFD"},                     // overlong form of U+0000
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xE2\x82", u"\uFFFD\uFFFD"},                     // cut short at the end
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(Text, Utf8ToUtf32GivesOneValuePerCharacter) {
    struct Case {
        std::string utf8;
        std::u32string utf32;
    } cases[] = {
        {"", U""},
        {"A\xC3\xA9\xE2\x82\xAC", U"A\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80x", U"\U0001F600x"},             // beyond the Basic Multilingual Plane
        {"a\x80z", U"a\uFFFDz"},                           // lone continuation byte
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf32(c.utf8), c.utf32) << c.utf8;
}

TEST(Text, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
    const std::string text = "Scan \xE6\x89\xAB\xE6\x8F\x8F \xF0\x9F\x98\x80.";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    // The escape ends before x, which is no hex digit. The input is a high surrogate without its
    // partner, and the letter after it must survive the replacement.
    EXPECT_EQ(Utf16ToUtf8(u"\xD83Dx"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(u"\xDE00"), "\xEF\xBF\xBD");
}

TEST(Text, Utf16LengthCountsUnits) {
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("\xE6\x89\xAB"), 1u);
    // One unit for the letter and two for the surrogate pair.
    EXPECT_EQ(Utf16Length("a\xF0\x9F\x98\x80"), 3u);
}

TEST(Text, TruncationNeverSplitsACharacter) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    const std::string s = "a\xF0\x9F\x98\x80"
                          "b"; // a, U+1F600 (2 units, 4 bytes), b
    // Each limit is applied once as units and once as bytes. At 3 the emoji fits as units (1 + 2)
    // but not as bytes (1 + 4), so the byte result stays "a" until the limit reaches 5.
    struct Case {
        std::size_t limit;
        std::string units;
        std::string bytes;
    } cases[] = {
        {0, "", ""},   {1, "a", "a"},
        {2, "a", "a"}, {3, "a\xF0\x9F\x98\x80", "a"},
        {4, s, "a"},   {5, s, "a\xF0\x9F\x98\x80"},
        {6, s, s},     {100, s, s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TruncateToUtf16Units(s, c.limit), c.units) << c.limit;
        EXPECT_EQ(TruncateToBytes(s, c.limit), c.bytes) << c.limit;
    }
}

TEST(Text, AsciiCaseHelpersLeaveOtherBytesAlone) {
    EXPECT_EQ(AsciiUpper("/stiDevice:\xC3\xA9"), "/STIDEVICE:\xC3\xA9");
    EXPECT_TRUE(EqualsIgnoreAsciiCase("File Prefix", "FILE prefix"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abcd"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\xA9", "\xC3\x89")); // only ASCII folds
}

TEST(Text, ReplaceAll) {
    EXPECT_EQ(ReplaceAll("a\\b\\c", "\\", "/"), "a/b/c");
    // Matches are taken from the left without overlap: the first two letters become b and the
    // third is left over.
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    // An empty search text leaves the input unchanged.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(Text, XmlEscape) {
    // The apostrophe is not escaped, unlike the double quote.
    EXPECT_EQ(XmlEscape(R"(a&b <c> "d" 'e')"), "a&amp;b &lt;c&gt; &quot;d&quot; 'e'");
    EXPECT_EQ(XmlEscape(""), "");
    EXPECT_EQ(XmlEscape("Seite ü"), "Seite ü");
}

TEST(Text, TrimBlanksAndAsciiLower) {
    EXPECT_EQ(TrimBlanks("  a b \t\r\n"), "a b");
    EXPECT_EQ(TrimBlanks("\v\f"), "");
    EXPECT_EQ(TrimBlanks(""), "");
    EXPECT_EQ(TrimBlanks("x"), "x");
    EXPECT_EQ(AsciiLower("ScAN-Ä1"), "scan-Ä1"); // bytes beyond ASCII stay
}

} // namespace
} // namespace ostrada::platform
