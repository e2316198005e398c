/*
 * Checks how INI text is read, first in memory and then from files. Parse and Find carry the rules
 * for sections, keys, quotes and encodings, and GetProfileString and GetProfileInt apply them to a
 * path with a default and, for strings, a buffer size. The cases stand mostly in tables of input
 * and expected result, so a rule is read from its row. The last tests cover the list of ignored
 * lines and paths that are not regular files.
 */
#include "platform/profile.h"

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

// These lines back the table in FindFollowsTheWindowsRules, so text and table change together.
// Their order counts: dup=first has to come before the other two, and "after" has to follow the
// broken header to show which section it falls into.
constexpr const char* kIni = "; installer notes\r\n"
                             "orphan=before any section\r\n"
                             "[TWAIN]\r\n"
                             "File Prefix = KX \r\n"
                             "Quoted=\"  spaced  \"\r\n"
                             "Single='x'\r\n"
                             "Mismatch=\"x'\r\n"
                             "Inner=a \"b\" c\r\n"
                             "Empty=\r\n"
                             "  Indented\t=\tyes\r\n"
                             "dup=first\r\n"
                             "dup=second\r\n"
                             "[ twain ]\r\n"
                             "dup=third\r\n"
                             "other=from the second block\r\n"
                             "[Other]\r\n"
                             "key=value ; not a comment\r\n"
                             "#hash=1\r\n"
                             "noequals\r\n"
                             "=novalue\r\n"
                             "  ; indented comment=1\r\n"
                             "[Broken\r\n"
                             "after=broken header ignored\r\n"
                             "[Empty Section]\r\n";

// Names of sections and keys match in any case, and blanks around them do not count. [TWAIN] and [
// twain ] therefore act as one section: dup is answered by the earliest entry, while "other" is
// still found in the second block.
TEST(Profile, FindFollowsTheWindowsRules) {
    const Profile p = Profile::Parse(kIni);
    struct Case {
        const char* section;
        const char* key;
        // nullopt means no such entry, which differs from an entry with an empty value: "Empty="
        // gives "", but "noequals" gives nullopt.
        std::optional<std::string> value;
    } cases[] = {
        {"TWAIN", "File Prefix", "KX"},
        {"twain", "FILE PREFIX", "KX"},
        {"TWAIN", "Quoted", "  spaced  "},
        {"TWAIN", "Single", "x"},
        {"TWAIN", "Mismatch", "\"x'"},
        {"TWAIN", "Inner", "a \"b\" c"},
        {"TWAIN", "Empty", ""},
        {"TWAIN", "Indented", "yes"},
        {"TWAIN", "dup", "first"},
        {"TWAIN", "other", "from the second block"},
        {"Other", "key", "value ; not a comment"},
        {"Other", "#hash", "1"},
        {"Other", "noequals", std::nullopt},
        {"Other", "", std::nullopt},
        {"Other", "; indented comment", std::nullopt},
        {"Other", "after", "broken header ignored"},
        {"TWAIN", "orphan", std::nullopt},
        {"Missing", "key", std::nullopt},
    };
    // A pair of equal quotes around the whole value is dropped and the blanks inside it stay. The
    // mismatched pair and the quotes in the middle of a value are kept as text. A semicolon starts
    // a comment only at the front of a line, after blanks too, so the one behind "value" belongs
    // to the value.
    for (const auto& c : cases)
        EXPECT_EQ(p.Find(c.section, c.key), c.value) << c.section << "/" << c.key;
    // A header alone makes a section, even with no entry under it.
    EXPECT_TRUE(p.HasSection("empty section"));
    // A header without its closing bracket opens no section and does not close the current one,
    // which is why "after" is found under Other.
    EXPECT_FALSE(p.HasSection("Broken"));
}

TEST(Profile, ByteOrderMarksAndLineEnds) {
    // The mark has to be skipped before the first line is looked at, or that line would not begin
    // with the bracket of its header.
    EXPECT_EQ(Profile::Parse("\xEF\xBB\xBF[s]\nk=v").Find("s", "k"), "v");
    EXPECT_EQ(Profile::Parse("[s]\rk=v\r").Find("s", "k"), "v"); // a lone CR ends a line too
    // UTF-16LE with its mark, as a Windows editor saves it.
    const std::u16string wide = u"[s]\r\nk=\u00E9t\u00E9\r\n";
    std::string bytes = "\xFF\xFE";
    // Little-endian puts the low byte first: U+00E9 is written as E9 00 and has to come back as
    // the two UTF-8 bytes C3 A9.
    for (char16_t u : wide) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    EXPECT_EQ(Profile::Parse(bytes).Find("S", "K"), "\xC3\xA9t\xC3\xA9");
}

// The size counts UTF-16 units and includes the terminator, although the result is UTF-8. ABCDEF
// needs 6 + 1 = 7 units, so 7 returns it whole and 4 leaves room for ABC. The emoji takes two
// units: "a", the pair and the terminator need 4, and with 3 the pair is dropped whole, not split.
TEST(Profile, GetProfileStringCutsToTheBufferAndUsesTheDefault) {
    test::TempDir dir;
    const std::string ini = dir / "ostrada.ini";
    test::WriteTextFile(ini, "[TWAIN]\nName=ABCDEF\nSmile=a\xF0\x9F\x98\x80\nBlank=\n");
    struct Case {
        const char* key;
        const char* def;
        std::size_t units;
        std::string expected;
    } cases[] = {
        {"Name", "", 260, "ABCDEF"},
        {"Name", "", 7, "ABCDEF"},
        {"Name", "", 4, "ABC"},
        {"Name", "", 1, ""},
        {"Name", "", 0, ""},
        {"Smile", "", 3, "a"}, // the pair does not fit in 2 units
        {"Smile", "", 4, "a\xF0\x9F\x98\x80"},
        {"Blank", "dflt", 260, ""},         // present but empty: not the default
        {"Missing", "dflt  ", 260, "dflt"}, // the default loses trailing blanks
        {"Missing", "default", 4, "def"},   // and is cut like a value
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetProfileString(ini, "twain", c.key, c.def, c.units), c.expected)
            << c.key << " " << c.units;
    // A file that does not exist gives the default, just as a missing key does.
    EXPECT_EQ(GetProfileString(dir / "absent.ini", "TWAIN", "Name", "fallback"), "fallback");
}

// The second argument is returned only for text that is empty or blank. Text that holds something
// but does not start with a number gives 0, and digits are read up to the first other character,
// so "0x10" stops at the x and gives 0. Values too large wrap modulo 2^32: 4294967297 is 2^32 + 1
// and gives 1.
TEST(Profile, ParseProfileInt) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"12", 12},
        {"  -7", -7},
        {"\t+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"-", 0},
        {"0x10", 0},
        {"007", 7},
        {"", 99},
        {"   ", 99},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN}, // wraps like the Windows conversion
        {"4294967297", 1},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseProfileInt(c.text, 99), c.expected) << c.text;
}

TEST(Profile, GetProfileInt) {
    test::TempDir dir;
    const std::string ini = dir / "ostrada.ini";
    test::WriteTextFile(ini, "[TWAIN]\nGamma=\"15\"\nEmpty=\nWord=high\nSigned= -3 \n");
    // The quotes are gone before the number is converted; with them still there the result would
    // be 0.
    EXPECT_EQ(GetProfileInt(ini, "TWAIN", "Gamma", 1), 15);
    // An empty value takes the default, but a word in the next check gives 0, as in
    // ParseProfileInt.
    EXPECT_EQ(GetProfileInt(ini, "TWAIN", "Empty", 1), 1);
    EXPECT_EQ(GetProfileInt(ini, "TWAIN", "Word", 1), 0);
    EXPECT_EQ(GetProfileInt(ini, "TWAIN", "Signed", 1), -3);
    EXPECT_EQ(GetProfileInt(ini, "TWAIN", "Missing", 42), 42);
    EXPECT_EQ(GetProfileInt(dir / "absent.ini", "TWAIN", "Gamma", 42), 42);
}

// What Parse ignores is told, with the line (CR LF ends one line, a lone CR one too) and the
// section it stands in; entries keep their lines.
TEST(Profile, IgnoredLinesAreToldWithTheirLinesAndSections) {
    std::vector<Profile::Issue> issues;
    const Profile p = Profile::Parse("stray\r\n[Scan]\r\nPages = 2\r\n; note\rno equals\n"
                                     "=5\n[broken\nKey=v\n",
                                     &issues);
    using Kind = Profile::Issue::Kind;
    const struct {
        Kind kind;
        int line;
        const char* section;
        const char* text;
    } expected[] = {{Kind::NoEquals, 1, "", "stray"},
                    {Kind::NoEquals, 5, "Scan", "no equals"},
                    {Kind::EmptyKey, 6, "Scan", "=5"},
                    {Kind::UnterminatedSection, 7, "Scan", "[broken"}};
    // This has to stop the test on a mismatch, because the loop below indexes expected by the
    // number of issues.
    ASSERT_EQ(issues.size(), std::size(expected));
    for (std::size_t i = 0; i < issues.size(); ++i) {
        EXPECT_EQ(issues[i].kind, expected[i].kind) << i;
        EXPECT_EQ(issues[i].line, expected[i].line) << i;
        EXPECT_EQ(issues[i].section, expected[i].section) << i;
        EXPECT_EQ(issues[i].text, expected[i].text) << i;
    }
    ASSERT_EQ(p.Entries().size(), 2u);
    EXPECT_EQ(p.Entries()[0].line, 3);
    EXPECT_EQ(p.Entries()[1].line, 8);
    EXPECT_EQ(p.Entries()[1].section, "Scan"); // the broken header changed nothing
}

// An INI that is a FIFO (or any file that is not a regular one) is as absent: it never holds
// start-up up waiting for a writer.
TEST(Profile, IniThatIsNotARegularFileIsAbsentAtOnce) {
    test::TempDir dir;
    const std::string fifo = dir / "ostrada.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read runs in a thread of its own so that a blocking open shows up as a timeout and does
    // not hang the whole test program.
    auto read = std::async(std::launch::async, [&] {
        return GetProfileString(fifo, "TWAIN", "File Prefix", "none", 260);
    });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A non-fatal failure, because the test must go on to release the reader: the future from
        // std::async waits for its thread when destroyed, so returning here would hang.
        ADD_FAILURE() << "the reader blocks on a FIFO";
        // Let the blocked reader go: a writer comes and leaves.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_EQ(read.get(), "none");
    // A folder in its place is absent too.
    EXPECT_EQ(GetProfileString(dir.path(), "TWAIN", "File Prefix", "none", 260), "none");
}

} // namespace
} // namespace ostrada::platform
