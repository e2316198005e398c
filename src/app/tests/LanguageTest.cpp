// The UI language decision: registry value first, then HasEnglish, then the user's language.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AgentTestEnv.h"
#include "app/Language.h"

namespace ostrada::app {
namespace {

using test::AgentTestEnv;

// Configure writes this string both as the INI's Registry value and as the section name in
// hklm.ini; the two must match for the key to be found.
constexpr const char* kKey = "SOFTWARE\\Korvid\\PushScan";

// Each test gets a fresh fixture and so its own environment, but the rows looped over inside one
// test share it: files written for one row are still there for the next.
class LanguageTest : public ::testing::Test {
protected:
    // The installation INI names the registry key; hklm.ini holds it (or not).
    void Configure(const std::string& twainExtra, const std::string* language,
                   const std::string& userLang) {
        // The extra text lands inside the [TWAIN] section, so it must be whole lines ending in a
        // newline. The prefix abc is what HasEnglish(abc) has to match.
        env_.WriteIni(std::string("[TWAIN]\nFile Prefix=abc\nRegistry=") + kKey + "\n" +
                      twainExtra);
        // A null language writes no registry file but does not delete an earlier one, so a caller
        // that needs the key missing must remove the file first.
        if (language)
            test::WriteTextFile(env_ / "windows/hklm.ini",
                                std::string("[") + kKey + "]\nLanguage=" + *language + "\n");
        env_.Set("LANG", userLang);
    }
    AgentTestEnv env_;
};

TEST_F(LanguageTest, RegistryValueDecidesFirst) {
    struct Row {
        const char* value;
        int index;
        const char* code;
    };
    // Every recognised value, in its comparison order.
    const Row rows[] = {
        {"Simplified_Chinese", 0, "zhcn"},
        {"Traditional_Chinese", 20, "zhtw"},
        {"English", 1, "enus"},
        {"Russian", 3, "ru"},
        {"Italian", 9, "it"},
        {"French", 6, "fr"},
        {"Arabic", 10, "ar"},
        {"Spanish", 5, "esmx"},
        {"Norwegian", 16, "no"},
        {"Swedish", 17, "sv"},
        {"Japanese", 2, "ja"},
        {"German", 8, "de"},
        {"Turkish", 11, "tr"},
        {"Polish", 7, "pl"},
        {"Hebrew", 21, "he"},
        {"Portuguese", 4, "pt"},
        {"Korean", 22, "ko"},
        {"Romanian", 23, "ro"},
        {"Bulgarian", 24, "bg"},
        {"Czech", 15, "cs"},
        {"Greek", 26, "el"},
        {"Thai", 25, "th"},
        {"Hungarian", 19, "hu"},
        {"Vietnamese", 27, "vi"},
        {"Slovak", 18, "sk"},
        {"Ukrainian", 28, "uk"},
        {"Kazakh", 29, "kz"},
        {"Azerbaijan", 30, "az"},
        {"Danish", 12, "da"},
    };
    for (const Row& row : rows) {
        const std::string value = row.value;
        // The user language is Japanese, so a value that went unrecognised would show up as index
        // 2 instead of the row's own index.
        Configure("", &value, "ja_JP.UTF-8");
        std::string code;
        EXPECT_EQ(GetUiLanguageCode(&code), row.index) << row.value;
        EXPECT_EQ(code, row.code) << row.value;
    }
}

TEST_F(LanguageTest, UnrecognisedValueLetsUserLanguageDecide) {
    struct Row {
        const char* value;
        const char* userLang;
        int index;
        const char* code;
        const char* name;
    };
    // The expected index follows userLang, not value: "english" with de_DE gives 8. Finnish and
    // Dutch keep their own index and name, 13 and 14, while their code is enus.
    const Row rows[] = {
        {"english", "de_DE.UTF-8", 8, "de", "German"}, // case-sensitive
        {"Finnish", "fi_FI.UTF-8", 13, "enus", "Finnish"},
        {"Dutch", "nl_NL.UTF-8", 14, "enus", "Dutch"},
        {"\"English \"", "ru_RU.UTF-8", 3, "ru", "Russian"}, // quotes keep the blank
        {"VietnameseVietnamese", "vi_VN.UTF-8", 27, "vi", "VietnameseVietnamese"},
        {"", "zh_HK.UTF-8", 20, "zhtw", "Traditional_Chinese"},
        {"Klingon", "C", 1, "enus", "English"},
    };
    for (const Row& row : rows) {
        const std::string value = row.value;
        Configure("HasEnglish(abc)=TRUE\n", &value, row.userLang);
        std::string code;
        // The name is looked up from the index because the code is ambiguous: enus belongs to 1,
        // 13 and 14.
        const int index = GetUiLanguageCode(&code);
        EXPECT_EQ(index, row.index) << row.value;
        EXPECT_EQ(code, row.code) << row.value;
        EXPECT_EQ(GetLanguageName(index), row.name) << row.value;
    }
}

TEST_F(LanguageTest, HasEnglishOnlyWhenTheKeyIsMissing) {
    struct Row {
        const char* extra;
        bool keyExists;
        int index;
        bool traced;
    };
    // Without the key, a flag of exactly TRUE for prefix abc turns a German user's 8 into 1;
    // another prefix or the spelling True leaves 8.
    const Row rows[] = {
        {"HasEnglish(abc)=TRUE\n", false, 1, true},  // German user, English resources
        {"HasEnglish(abc)=TRUE\n", true, 8, true},   // the key exists: the user decides
        {"HasEnglish(xyz)=TRUE\n", false, 8, false}, // the key names the prefix
        {"HasEnglish(abc)=True\n", false, 8, false},
    };
    for (const Row& row : rows) {
        // The second row creates the key, which would otherwise still exist for the third and
        // fourth.
        platform::RemoveFile(env_ / "windows/hklm.ini");
        Configure(row.extra, nullptr, "de_DE.UTF-8");
        // The key exists here but has no Language value, which separates a missing key from a
        // missing value.
        if (row.keyExists)
            test::WriteTextFile(env_ / "windows/hklm.ini",
                                std::string("[") + kKey + "]\nOther=1\n");
        test::TraceCapture trace;
        EXPECT_EQ(GetUiLanguageCode(nullptr), row.index) << row.extra;
        // The trace line shows that the flag was found set, not that it decided: the second row
        // traces it and still gets 8.
        EXPECT_EQ(trace.HasLine("HasEnglish == TRUE"), row.traced) << row.extra;
    }
}

// With no Registry line the key name is empty. That counts as an existing key, so HasEnglish does
// not force English and the German user gets 8, not 1.
TEST_F(LanguageTest, EmptyRegistryNameOpensTheRootWithoutValue) {
    env_.WriteIni("[TWAIN]\nFile Prefix=abc\nHasEnglish(abc)=TRUE\n");
    env_.Set("LANG", std::string("de_DE.UTF-8"));
    std::string code;
    EXPECT_EQ(GetUiLanguageCode(&code), 8);
    EXPECT_EQ(code, "de");
}

TEST(LanguageTable, UserLanguageIdentifiers) {
    struct Row {
        std::uint16_t id;
        int index;
    };
    // The low ten bits hold the primary language, the upper six the sublanguage. 0x0C07 and 0x1407
    // share primary 0x07 and both give 8, but under primary 0x04 the sublanguage chooses between 0
    // and 20. Unlisted languages such as 0x0425 fall back to 1.
    const Row rows[] = {
        {0x0804, 0},  {0x1004, 0},  {0x0C04, 20}, {0x0404, 20}, {0x1404, 20}, {0x0409, 1},
        {0x3409, 1},  {0x0411, 2},  {0x540A, 5},  {0x180C, 6},  {0x1407, 8},  {0x4001, 10},
        {0x040B, 13}, {0x0813, 14}, {0x081D, 17}, {0x002A, 27}, {0x0022, 28}, {0x043F, 29},
        {0x082C, 30}, {0x0C07, 8},  {0x0000, 1},  {0x0425, 1},  {0xFFFF, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LanguageIndexFromLangId(row.id), row.index) << std::hex << row.id;
}

TEST(LanguageTable, EveryRowHasNameAndCode) {
    std::set<std::string> names;
    for (int i = 0; i < kLanguageCount; ++i) {
        const LanguageRow& row = LanguageAt(i);
        // These must be fatal checks, since building a std::string from a null pointer below would
        // be undefined.
        ASSERT_NE(row.name, nullptr);
        ASSERT_NE(row.code, nullptr);
        // Names must be unique across the table; codes may repeat.
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate section " << row.name;
        EXPECT_GE(std::string(row.code).size(), 2u);
    }
    // The table name differs from the registry value "Vietnamese" that selects the same index, so
    // neither can stand in for the other.
    EXPECT_STREQ(LanguageAt(27).name, "VietnameseVietnamese");
    EXPECT_STREQ(LanguageAt(13).code, "enus");
    EXPECT_STREQ(LanguageAt(14).code, "enus");
}

} // namespace
} // namespace ostrada::app
