// buttons.ini as the buttons window edits it: a round trip keeps every line the window did
// not change; the job's digits and words; the locale's paper for a button nobody set up.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestSupport.h"
#include "common/ButtonJob.h"
#include "common/ButtonsIni.h"

namespace ostrada {
namespace {

// The fixture holds the awkward cases on purpose: an indented key in mixed case, a second "scan"
// in the same section, a key the tests treat as foreign, inline comments, and a last line without
// a newline.
const char kFile[] = "# My scanners.\n"
                     "[monitor]\n"
                     "interval_ms = 500   ; polling\n"
                     "Future_Key = keep me\n"
                     "\n"
                     "[fujitsu:fi-6130dj:1234]\n"
                     "  Scan = 120211     ; old words\n"
                     "email = 110100\n"
                     "scan = 999999\n"
                     "; the end of the fujitsu section\n"
                     "\n"
                     "[*]\n"
                     "default = 120200";

TEST(ButtonsIni, EveryTextComesBackAsItWas) {
    // Besides the fixture these are an empty file, blank lines only, CRLF line ends, and broken
    // lines such as an unclosed "[a", a value without a key and an empty section name. None may be
    // repaired or dropped by a parse and write.
    for (const std::string& text :
         {std::string(kFile), std::string(), std::string("\n\n"), std::string("x\r\ny = 1\r\n"),
          std::string("[a\n= b\n[]\n;\n#"), std::string("key = value")})
        EXPECT_EQ(ButtonsIni::Parse(text).Text(), text);
}

TEST(ButtonsIni, ReadsAsTheMonitorDoes) {
    const ButtonsIni ini = ButtonsIni::Parse(kFile);
    // "Scan = 120211     ; old words" answers for "scan": key case is ignored, and the inline
    // comment with the blanks before it is not part of the value.
    EXPECT_EQ(ini.Get("fujitsu:fi-6130dj:1234", "scan"), "120211"); // the first of equal keys
    EXPECT_EQ(ini.Get("fujitsu:fi-6130dj:1234", "EMAIL"), "110100");
    EXPECT_EQ(ini.Get("FUJITSU:fi-6130dj:1234", "email"), std::nullopt); // devices exactly
    EXPECT_EQ(ini.Get("MONITOR", "interval_ms"), "500");
    EXPECT_EQ(ini.Get("*", "default"), "120200");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"monitor", "fujitsu:fi-6130dj:1234", "*"}));
    const auto keys = ini.Keys("fujitsu:fi-6130dj:1234");
    // Three key lines give two entries, because the later "scan = 999999" repeats "Scan".
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"Scan", "120211"})); // as written
    EXPECT_EQ(keys[1], (std::pair<std::string, std::string>{"email", "110100"}));
}

// The monitor's own sections are found whatever their case; a device's only as it is written.
TEST(ButtonsIni, OwnSectionsIgnoreCaseDevicesDoNot) {
    const ButtonsIni ini =
        ButtonsIni::Parse("[WSD:*]\nPDF = 1\n[Monitor]\nx = 2\n[Dev]\nscan = 3\n");
    EXPECT_EQ(ini.Get("wsd:*", "pdf"), "1");
    EXPECT_EQ(ini.Get("monitor", "X"), "2");
    EXPECT_EQ(ini.Get("Dev", "scan"), "3");
    EXPECT_EQ(ini.Get("dev", "scan"), std::nullopt);
    for (const char* own : {"monitor", "NETWORK", "*", "Wsd:*"})
        EXPECT_TRUE(IsMonitorSection(own)) << own;
    // The whole name must match: "monitors" and "wsd:uuid-1" only begin like the monitor's own
    // sections.
    for (const char* device : {"", "wsd:", "wsd:uuid-1", "monitors", "fujitsu:fi-6130dj:1234"})
        EXPECT_FALSE(IsMonitorSection(device)) << device;
}

TEST(ButtonsIni, ChangesOnlyTheLinesItSets) {
    ButtonsIni ini = ButtonsIni::Parse(kFile);
    // The first of the equal keys is rewritten, since that is the one a read finds. Its indent and
    // the spelling "Scan" stay, the old comment gives way to the new one, and the later "scan =
    // 999999" is left alone.
    ASSERT_TRUE(ini.Set("fujitsu:fi-6130dj:1234", "scan", "320511", "new words"));
    // A new key goes after the section's last line that is not blank, here its closing comment, so
    // the blank line still parts the sections.
    ASSERT_TRUE(ini.Set("fujitsu:fi-6130dj:1234", "copy", "110100"));
    ASSERT_TRUE(ini.Set("*", "default", "120500", "Letter"));
    // A missing section is added at the end after a blank line, and the former last line gains the
    // newline it lacked.
    ASSERT_TRUE(ini.Set("wsd:*", "PDF", "220211"));
    EXPECT_EQ(ini.Text(), "# My scanners.\n"
                          "[monitor]\n"
                          "interval_ms = 500   ; polling\n"
                          "Future_Key = keep me\n"
                          "\n"
                          "[fujitsu:fi-6130dj:1234]\n"
                          "  Scan = 320511  ; new words\n"
                          "email = 110100\n"
                          "scan = 999999\n"
                          "; the end of the fujitsu section\n"
                          "copy = 110100\n"
                          "\n"
                          "[*]\n"
                          "default = 120500  ; Letter\n"
                          "\n"
                          "[wsd:*]\n"
                          "PDF = 220211\n");
    // Read again, the file says what was set, and nothing else moved.
    const ButtonsIni again = ButtonsIni::Parse(ini.Text());
    EXPECT_EQ(again.Get("fujitsu:fi-6130dj:1234", "scan"), "320511");
    EXPECT_EQ(again.Get("monitor", "future_key"), "keep me");
    EXPECT_EQ(again.Get("wsd:*", "pdf"), "220211");
}

// Each row would come back from a read as something else: a newline in the section name starts
// another section, "a=b" splits at its first '=', and "1 ;x" loses its tail as a comment. A tab
// before the comment sign counts like a blank.
TEST(ButtonsIni, RefusesWhatTheMonitorWouldReadOtherwise) {
    ButtonsIni ini = ButtonsIni::Parse(kFile);
    const struct {
        const char *section, *key, *value;
    } refused[] = {
        {"dev\n[*]", "scan", "120200"}, {"dev]", "scan", "120200"}, {"dev", "a=b", "120200"},
        {"dev", "[x]", "120200"},       {"dev", "# x", "120200"},   {"dev", "scan", "1 ;x"},
        {"", "scan", "120200"},         {"dev", "", "120200"},      {"dev", "scan", "1\n2"},
        {"dev", "scan", "1 #x"},        {"dev", "scan", "1\t;x"},   {"dev", "scan", "1\t#x"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(ini.Set(r.section, r.key, r.value)) << r.section << "|" << r.key;
    // A refused Set must leave no trace, not even an empty [dev] section.
    EXPECT_EQ(ini.Text(), kFile);
}

// The positions are resolution, colour, paper, format, source and pages. A character's code is its
// value less 0x30, so '=' is 13 (A3) and 'Z' is 42, which has no word and is shown by number. A
// seventh digit is kept in the digits but not worded.
TEST(ButtonJob, DigitsAndWords) {
    const struct {
        const char* digits;
        const char* words;
    } cases[] = {
        {"120200", "150 dpi, colour, A4, PDF, flatbed, one file per page"},
        {"315231", "600 dpi, grey, Letter, PDF, feeder, both sides, one document"},
        {"40=510", "200 dpi, black and white, A3, PNG, feeder, one file per page"},
        {"2Z9091", "300 dpi, code 42, code 9, TIFF, code 9, one document"},
        {"1202007", "150 dpi, colour, A4, PDF, flatbed, one file per page"},
    };
    for (const auto& c : cases) {
        const auto job = ButtonJob::FromDigits(c.digits);
        ASSERT_TRUE(job) << c.digits;
        EXPECT_EQ(job->Digits(), c.digits); // codes the window does not offer stay
        EXPECT_EQ(job->English(), c.words);
    }
    // Six or seven characters are accepted; five, eight, a lower-case letter or a blank inside are
    // not.
    for (const char* bad : {"", "12020", "12345678", "12020a", "120 00"})
        EXPECT_FALSE(ButtonJob::FromDigits(bad)) << bad;
}

TEST(ButtonJob, ANewButtonTakesTheLocalesPaper) {
    // Only the third digit differs between the rows: 5 is Letter, 0 is A4. LC_PAPER wins over
    // LANG, even as "C.UTF-8", which gives A4 although LANG names the United States.
    const struct {
        std::optional<std::string> paper, lang;
        const char* digits;
    } cases[] = {
        {"en_US.UTF-8", "de_DE.UTF-8", "125200"},
        {std::nullopt, "es_MX.UTF-8", "125200"},
        {std::nullopt, "de_DE.UTF-8", "120200"},
        {"C.UTF-8", "en_US.UTF-8", "120200"},
    };
    for (const auto& c : cases) {
        // LC_ALL outranks the other locale variables, so it is unset to keep the test machine's
        // own value from deciding the result.
        test::EnvGuard all("LC_ALL", std::nullopt);
        test::EnvGuard paper("LC_PAPER", c.paper);
        test::EnvGuard lang("LANG", c.lang);
        EXPECT_EQ(DefaultButtonJob().Digits(), c.digits) << c.paper.value_or("-");
    }
}

} // namespace
} // namespace ostrada
