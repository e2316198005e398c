// The per-language resource modules as the agent loads them: every string the agent asks for,
// in both languages, and the help pages beside them.
#include <gtest/gtest.h>

#include <kvrc.h>

#include <algorithm>
#include <string>

#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/text.h"

namespace ostrada {
namespace {

// Strings the agent loads by number.
constexpr int kUsedIds[] = {8006, 8007, 8008, 8009, 8010, 8011, 8012, 8013, 8014, 8015, 8016, 8017,
                            8018, 8019, 8021, 8022, 8023, 8024, 8026, 8027, 8028, 8029, 8030, 8032,
                            8040, 8041, 8042, 8043, 8044, 8045, 8046, 8047, 8048, 8050, 8051};

struct Loaded {
    std::unique_ptr<platform::Module> module;
    PFN_KvrcString string = nullptr;
};

Loaded Load(const std::string& code) {
    Loaded l;
    int error = 0;
    std::string text;
    l.module = platform::Module::Load(std::string(OSTRADA_BIN_DIR) + "/kvrc" + code + ".so", &error,
                                      &text);
    if (l.module)
        l.string = l.module->Function<PFN_KvrcString>("KvrcString");
    return l;
}

bool HasCjk(const std::string& utf8) {
    const std::u16string u = platform::Utf8ToUtf16(utf8);
    return std::any_of(u.begin(), u.end(), [](char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
}

// The console's "saved" lines carry the places the job fills in.
TEST(ResourceModules, SavedLinesCarryTheirPlaceholders) {
    for (const char* code : {"enus", "zhcn"}) {
        const Loaded l = Load(code);
        ASSERT_TRUE(l.module && l.string) << code;
        EXPECT_NE(std::string(l.string(8050)).find("{path}"), std::string::npos) << code;
        EXPECT_NE(std::string(l.string(8051)).find("{path}"), std::string::npos) << code;
        EXPECT_NE(std::string(l.string(8051)).find("{count}"), std::string::npos) << code;
    }
}

TEST(ResourceModules, EveryUsedStringInBothLanguages) {
    const Loaded en = Load("enus");
    const Loaded zh = Load("zhcn");
    ASSERT_TRUE(en.module && en.string);
    ASSERT_TRUE(zh.module && zh.string);
    for (int id : kUsedIds) {
        const char* e = en.string(id);
        const char* z = zh.string(id);
        ASSERT_NE(e, nullptr) << id;
        ASSERT_NE(z, nullptr) << id;
        EXPECT_GT(std::string(e).size(), 1u) << id;
        // Well-formed UTF-8: nothing turns into U+FFFD on the way to UTF-16.
        for (const char* s : {e, z})
            EXPECT_EQ(platform::Utf8ToUtf16(s).find(u'\uFFFD'), std::u16string::npos) << id;
        EXPECT_FALSE(HasCjk(e)) << id;
        EXPECT_TRUE(HasCjk(z)) << id << " " << z;
    }
    for (int id : {0, 8005, 8020, 8033, -1}) {
        EXPECT_EQ(en.string(id), nullptr) << id;
        EXPECT_EQ(zh.string(id), nullptr) << id;
    }
}

// The progress text replaces every "0" by the percent: exactly one may be in it.
TEST(ResourceModules, ProgressTextHasOnePercentPlace) {
    for (const char* code : {"enus", "zhcn"}) {
        const Loaded l = Load(code);
        ASSERT_TRUE(l.string) << code;
        const std::string text = l.string(8012);
        EXPECT_EQ(std::count(text.begin(), text.end(), '0'), 1) << code << ": " << text;
        EXPECT_NE(platform::ReplaceAll(text, "0", "57").find("57%"), std::string::npos) << code;
    }
}

TEST(ResourceModules, NoPicturesOrTemplatesYet) {
    const Loaded l = Load("enus");
    ASSERT_TRUE(l.module);
    const auto bitmap = l.module->Function<PFN_KvrcBitmap>("KvrcBitmap");
    const auto dialog = l.module->Function<PFN_KvrcDialog>("KvrcDialog");
    ASSERT_TRUE(bitmap && dialog);
    std::size_t size = 99;
    EXPECT_EQ(bitmap(10439, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dialog(8000), nullptr);
}

TEST(HelpPages, WellFormedBesideTheModules) {
    if (!test::HaveProgram("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    for (const char* code : {"enus", "zhcn"}) {
        const std::string page = std::string(OSTRADA_BIN_DIR) + "/kv" + code + ".html";
        ASSERT_TRUE(platform::FileExists(page)) << page;
        std::string out;
        EXPECT_EQ(test::RunCommand("xmllint --html --noout " + page + " 2>&1", &out), 0) << out;
        EXPECT_EQ(out, "") << out;
    }
}

} // namespace
} // namespace ostrada
