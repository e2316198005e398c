/*
 * Checks how POSIX locale names become numeric UI-language identifiers and a default paper size.
 * Some tests pass names straight to the converting functions; others set environment variables and
 * ask for the user's own choice, so the order of the variables is tested apart from the parsing.
 * Cases are rows of tables, and a failure message carries the name or the variables of its row.
 * The environment belongs to the whole process, so the guards that change it live for one row
 * only.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

// An input name with the identifier expected for it, shared by the two tests that call
// LanguageIdFromLocaleName.
struct LocaleCase {
    const char* name;
    std::uint16_t id;
};

// Every identifier of the agent's UI-language table that a locale can name.
const LocaleCase kCountries[] = {
    {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09},
    {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009},
    {"en_BZ", 0x2809}, {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"ja_JP", 0x0411},
    {"ru_RU", 0x0419}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A},
    {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A},
    {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A},
    {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"es_US", 0x540A}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"pl_PL", 0x0415},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01},
    {"ar_LY", 0x1001}, {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001},
    {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401},
    {"ar_AE", 0x3801}, {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"tr_TR", 0x041F}, {"da_DK", 0x0406},
    {"fi_FI", 0x040B}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"cs_CZ", 0x0405}, {"nb_NO", 0x0414},
    {"no_NO", 0x0414}, {"nn_NO", 0x0814}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"sk_SK", 0x041B},
    {"hu_HU", 0x040E}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_MO", 0x1404}, {"he_IL", 0x040D},
    {"ko_KR", 0x0412}, {"ro_RO", 0x0418}, {"bg_BG", 0x0402}, {"th_TH", 0x041E}, {"el_GR", 0x0408},
    {"vi_VN", 0x042A}, {"uk_UA", 0x0422}, {"kk_KZ", 0x043F}, {"az_AZ", 0x042C},
};

// A row is tried twice, bare and with a character set added, so de_CH and de_CH.UTF-8 must both
// give 0x0807. Names may share an identifier: nb_NO and no_NO both give 0x0414.
TEST(Locale, EveryCountryOfTheLanguageTable) {
    for (const auto& c : kCountries) {
        EXPECT_EQ(LanguageIdFromLocaleName(c.name), c.id) << c.name;
        // Character set and modifier parts do not change the answer.
        const std::string full = std::string(c.name) + ".UTF-8";
        EXPECT_EQ(LanguageIdFromLocaleName(full), c.id) << full;
    }
}

// A known language with no country, or with one the table lacks, takes that language's default, so
// de_BE gives 0x0407 as de_DE does. An unknown language, C, POSIX and the empty name give 0x0409,
// the value of en_US. A script or modifier can select another identifier: az_AZ is 0x042C, but
// az_AZ@cyrillic and az_Cyrl are 0x082C. Letter case and a hyphen in place of the underscore make
// no difference.
TEST(Locale, LanguagesAloneUnknownCountriesAndOtherSpellings) {
    const LocaleCase cases[] = {
        {"de", 0x0407},
        {"zh", 0x0804},
        {"pt", 0x0416},
        {"es", 0x0C0A},
        {"en", 0x0409},
        {"ar", 0x0401},
        {"nn", 0x0814},
        {"de_BE", 0x0407},
        {"fr_CI", 0x040C},
        {"zh_XX.GB18030", 0x0804},
        {"de_DE.UTF-8", 0x0407},
        {"zh_HK.Big5-HKSCS", 0x0C04},
        {"sv_FI@euro", 0x081D},
        {"az_AZ@cyrillic", 0x082C},
        {"az_Cyrl_AZ", 0x082C},
        {"az_Cyrl", 0x082C},
        {"az_Latn_AZ", 0x042C},
        {"zh_Hant", 0x0404},
        {"zh-TW", 0x0404},
        {"DE_de", 0x0407},
        {"iw_IL", 0x040D},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},
        {"", 0x0409},
        {"xx_YY", 0x0409},
        {"eo", 0x0409},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageIdFromLocaleName(c.name), c.id) << c.name;
}

// The order is LC_ALL, LC_MESSAGES, LANG, and the search ends at the first one that is not empty.
TEST(Locale, UserDefaultTakesTheFirstSetVariable) {
    struct Case {
        std::optional<std::string> all, messages, lang;
        std::uint16_t id;
    } cases[] = {
        {"de_DE.UTF-8", "fr_FR", "ja_JP", 0x0407},
        {"", "fr_FR", "ja_JP", 0x040C}, // empty counts as unset
        {std::nullopt, std::nullopt, "zh_HK", 0x0C04},
        {std::nullopt, std::nullopt, std::nullopt, 0x0409},
        {"C", "fr_FR", std::nullopt, 0x0409}, // C is an answer, not a pass
    };
    for (const auto& c : cases) {
        // All three variables are controlled in every row, so the locale of the machine running
        // the test cannot decide the result.
        test::EnvGuard all("LC_ALL", c.all);
        test::EnvGuard messages("LC_MESSAGES", c.messages);
        test::EnvGuard lang("LANG", c.lang);
        // In the message an unset variable shows as a dash and an empty one as nothing, which
        // keeps the two apart.
        EXPECT_EQ(UserDefaultUiLanguage(), c.id)
            << c.all.value_or("-") << " " << c.messages.value_or("-") << " "
            << c.lang.value_or("-");
    }
}

// The territory decides, whatever the language, character set or modifier. It must match as a
// whole: es_USA is A4 although it begins with US. Names without a territory are A4 too, even
// though the language tests give C and POSIX the identifier of en_US.
TEST(LocalePaper, TerritoriesThatUseLetter) {
    const struct {
        const char* name;
        LocalePaper paper;
    } cases[] = {
        {"en_US.UTF-8", LocalePaper::Letter},
        {"es_MX", LocalePaper::Letter},
        {"fr_CA.UTF-8@euro", LocalePaper::Letter},
        {"en_PH", LocalePaper::Letter},
        {"en_GB.UTF-8", LocalePaper::A4},
        {"de_DE", LocalePaper::A4},
        {"C", LocalePaper::A4},
        {"POSIX", LocalePaper::A4},
        {"", LocalePaper::A4},
        {"es_USA", LocalePaper::A4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaperOfLocaleName(c.name), c.paper) << c.name;
}

// LC_ALL outranks LC_PAPER, which outranks LANG: en_CA in LC_ALL gives Letter although LC_PAPER
// says de_DE.
TEST(LocalePaper, UserPaperFollowsLcPaperBeforeLang) {
    // The locales need not be installed: a name the C library cannot load is judged by its
    // territory; C.UTF-8 is always there and its paper is A4.
    const struct {
        std::optional<std::string> all, paper, lang;
        LocalePaper expected;
    } cases[] = {
        {std::nullopt, "en_US.UTF-8", "de_DE.UTF-8", LocalePaper::Letter},
        {std::nullopt, "de_DE.UTF-8", "en_US.UTF-8", LocalePaper::A4},
        {"en_CA.UTF-8", "de_DE.UTF-8", std::nullopt, LocalePaper::Letter},
        {std::nullopt, std::nullopt, "en_US.UTF-8", LocalePaper::Letter},
        {std::nullopt, "C.UTF-8", "en_US.UTF-8", LocalePaper::A4},
        {std::nullopt, std::nullopt, std::nullopt, LocalePaper::A4},
    };
    for (const auto& c : cases) {
        test::EnvGuard all("LC_ALL", c.all);
        test::EnvGuard paper("LC_PAPER", c.paper);
        test::EnvGuard lang("LANG", c.lang);
        EXPECT_EQ(UserPaper(), c.expected)
            << c.all.value_or("-") << " " << c.paper.value_or("-") << " " << c.lang.value_or("-");
    }
}

} // namespace
} // namespace ostrada::platform
