// Every per-language resource module as the agent loads it: each string the agent asks for,
// each dialog template with every control the dialogs look up, each picture, and the help page
// beside it.
#include <gtest/gtest.h>

#include <kvrc.h>
#include <png.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/text.h"

namespace ostrada {
namespace {

// The codes of the UI language table (Finnish and Dutch use enus).
const std::vector<std::string> kCodes = {"zhcn", "enus", "ja",   "ru", "pt", "esmx", "fr", "pl",
                                         "de",   "it",   "ar",   "tr", "da", "cs",   "no", "sv",
                                         "sk",   "hu",   "zhtw", "he", "ko", "ro",   "bg", "th",
                                         "el",   "vi",   "uk",   "kz", "az"};

// Strings the agent loads by number: settings dialog, progress, error texts by result code,
// error and prompt dialogs; console messages about the push command and the device (8040-8045)
// and the saved pages (8050, 8051, also the desktop notification's text, with its actions 8052,
// 8053); error texts about the temporary folders, OFD and a document
// that could not be written (8046-8048, 8060, 8061).
constexpr int kUsedStrings[] = {8006, 8007, 8008, 8009, 8010, 8011, 8012, 8013, 8014, 8015,
                                8016, 8017, 8018, 8019, 8021, 8022, 8023, 8024, 8026, 8027,
                                8028, 8029, 8030, 8031, 8032, 8040, 8041, 8042, 8043, 8044,
                                8045, 8046, 8047, 8048, 8050, 8051, 8052, 8053, 8060, 8061};

// The places the agent fills in, by string; every other string has none.
const std::map<int, std::vector<std::string>> kPlaceholders = {
    {8050, {"{path}"}}, {8051, {"{count}", "{path}"}}, {8060, {"%1", "%2"}}, {8061, {"%1", "%2"}}};

// The places ({name}, %1 to %9) a text holds, sorted (Turkish writes the percent first: "%0"
// in its progress text is no place).
std::vector<std::string> Placeholders(const std::string& s) {
    std::vector<std::string> found;
    for (size_t at = 0; at < s.size(); ++at) {
        if (s[at] == '{') {
            const size_t end = s.find('}', at);
            if (end != std::string::npos) {
                found.push_back(s.substr(at, end - at + 1));
                at = end;
            }
        } else if (s[at] == '%' && at + 1 < s.size() && s[at + 1] >= '1' && s[at + 1] <= '9') {
            found.push_back(s.substr(at, 2));
            ++at;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Control numbers each dialog looks up in its template, with the class it expects.
struct ExpectedControl {
    int id;
    const char* cls;
};
const std::map<int, std::vector<ExpectedControl>> kControls = {
    {8000,
     {{8000, "QLabel"},
      {8001, "QLineEdit"},
      {8002, "QPushButton"},
      {8004, "QCheckBox"},
      {8008, "QCheckBox"},
      {8005, "QPushButton"},
      {1, "QPushButton"},
      {2, "QPushButton"},
      {57670, "QPushButton"}}},
    {8002,
     {{8005, "QLabel"},
      {8006, "QProgressBar"},
      {8010, "QLabel"},
      {8009, "QLabel"},
      {2, "QPushButton"}}},
    {8003, {}},
    {8004, {{8007, "CStaticTrans"}, {1, "CxSkinButton"}}},
    {8100, {{8101, "QLabel"}, {8130, "QComboBox"}, {8102, "QLabel"},   {8131, "QComboBox"},
            {8103, "QLabel"}, {8132, "QComboBox"}, {8104, "QLabel"},   {8133, "QComboBox"},
            {8105, "QLabel"}, {8134, "QComboBox"}, {8106, "QLabel"},   {8135, "QComboBox"},
            {8107, "QLabel"}, {8136, "QComboBox"}, {8108, "QLabel"},   {8137, "QComboBox"},
            {8109, "QLabel"}, {8138, "QLineEdit"}, {1, "QPushButton"}, {2, "QPushButton"}}},
    {10449, {{10448, "CStaticTrans"}, {2, "CxSkinButton"}, {1, "QPushButton"}}},
};

// Pictures by number with their size in pixels.
struct ExpectedPicture {
    int id;
    unsigned width, height;
};
constexpr ExpectedPicture kPictures[] = {{8007, 444, 166}, {10439, 277, 124}, {10429, 96, 28},
                                         {10430, 96, 28},  {10431, 96, 28},   {10432, 96, 28},
                                         {8006, 64, 64}};

struct Loaded {
    std::unique_ptr<platform::Module> module;
    PFN_KvrcString string = nullptr;
    PFN_KvrcBitmap bitmap = nullptr;
    PFN_KvrcDialog dialog = nullptr;
};

Loaded Load(const std::string& code) {
    Loaded l;
    int error = 0;
    std::string text;
    l.module = platform::Module::Load(std::string(OSTRADA_BIN_DIR) + "/kvrc" + code + ".so", &error,
                                      &text);
    if (l.module) {
        l.string = l.module->Function<PFN_KvrcString>("KvrcString");
        l.bitmap = l.module->Function<PFN_KvrcBitmap>("KvrcBitmap");
        l.dialog = l.module->Function<PFN_KvrcDialog>("KvrcDialog");
    }
    return l;
}

bool WellFormedUtf8(const std::string& s) {
    return platform::Utf8ToUtf16(s).find(u'\uFFFD') == std::u16string::npos;
}

// The script a language is written in, by the code points its texts must contain.
bool InScript(const std::string& code, const std::string& utf8) {
    const std::u16string u = platform::Utf8ToUtf16(utf8);
    auto any = [&](char16_t lo, char16_t hi) {
        return std::any_of(u.begin(), u.end(), [&](char16_t c) { return c >= lo && c <= hi; });
    };
    if (code == "zhcn" || code == "zhtw")
        return any(0x4E00, 0x9FFF);
    if (code == "ja")
        return any(0x3040, 0x30FF) || any(0x4E00, 0x9FFF);
    if (code == "ko")
        return any(0xAC00, 0xD7A3);
    if (code == "ru" || code == "bg" || code == "uk" || code == "kz")
        return any(0x0400, 0x04FF);
    if (code == "ar")
        return any(0x0600, 0x06FF);
    if (code == "he")
        return any(0x05D0, 0x05EA);
    if (code == "th")
        return any(0x0E00, 0x0E7F);
    if (code == "el")
        return any(0x0370, 0x03FF);
    return any(0x0041, 0x007A); // Latin
}

class EveryModule : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryModule, HasEveryStringTranslated) {
    const std::string code = GetParam();
    const Loaded l = Load(code);
    const Loaded en = Load("enus");
    ASSERT_TRUE(l.module && l.string) << code;
    ASSERT_TRUE(en.module && en.string);
    int sameAsEnglish = 0;
    for (int id : kUsedStrings) {
        const char* text = l.string(id);
        ASSERT_NE(text, nullptr) << code << " " << id;
        const std::string s = text;
        EXPECT_FALSE(s.empty()) << code << " " << id;
        EXPECT_TRUE(WellFormedUtf8(s)) << code << " " << id;
        EXPECT_EQ(s.find('\n'), std::string::npos) << code << " " << id;
        EXPECT_TRUE(InScript(code, s) || id == 8011) << code << " " << id << ": " << s;
        const auto places = kPlaceholders.find(id);
        EXPECT_EQ(Placeholders(s),
                  places == kPlaceholders.end() ? std::vector<std::string>{} : places->second)
            << code << " " << id << ": " << s;
        if (code != "enus" && s == en.string(id))
            ++sameAsEnglish;
    }
    // "OK" may stay as it is; no sentence may be left in English.
    EXPECT_LE(sameAsEnglish, 1) << code;
    for (int id : {0, 8005, 8020, 8025, 8033, 8049, 8054, 8062, -1})
        EXPECT_EQ(l.string(id), nullptr) << code << " " << id;
}

// The progress text replaces every "0" by the percent: exactly one may be in it.
TEST_P(EveryModule, ProgressTextHasOnePercentPlace) {
    const Loaded l = Load(GetParam());
    ASSERT_TRUE(l.string);
    const std::string text = l.string(8012);
    EXPECT_EQ(std::count(text.begin(), text.end(), '0'), 1) << GetParam() << ": " << text;
    EXPECT_NE(platform::ReplaceAll(text, "0", "57").find("57"), std::string::npos);
}

TEST_P(EveryModule, PicturesDecodeAtTheirSize) {
    const Loaded l = Load(GetParam());
    ASSERT_TRUE(l.bitmap);
    for (const ExpectedPicture& p : kPictures) {
        std::size_t size = 0;
        const unsigned char* bytes = l.bitmap(p.id, &size);
        ASSERT_NE(bytes, nullptr) << p.id;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes, size)) << p.id;
        EXPECT_EQ(image.width, p.width) << p.id;
        EXPECT_EQ(image.height, p.height) << p.id;
        // The whole picture decodes, not just its header.
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            << p.id << " " << image.message;
        png_image_free(&image);
    }
    std::size_t size = 99;
    EXPECT_EQ(l.bitmap(8008, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// xmllint lists every object name of a template; the agent finds controls by these names.
std::vector<std::string> ObjectNames(const std::string& path, std::string* error) {
    std::string out;
    if (test::RunCommand("xmllint --xpath '//widget/@name' '" + path + "' 2>&1", &out) != 0) {
        *error = out;
        return {};
    }
    std::vector<std::string> names;
    for (size_t at = out.find("name=\""); at != std::string::npos;
         at = out.find("name=\"", at + 1)) {
        const size_t end = out.find('"', at + 6);
        names.push_back(out.substr(at + 6, end - at - 6));
    }
    return names;
}

TEST_P(EveryModule, TemplatesAreWellFormedAndNameEveryControl) {
    const std::string code = GetParam();
    const Loaded l = Load(code);
    ASSERT_TRUE(l.dialog && l.string);
    test::TempDir dir;
    for (const auto& [id, controls] : kControls) {
        const char* ui = l.dialog(id);
        ASSERT_NE(ui, nullptr) << code << " " << id;
        const std::string path = dir / ("dlg" + std::to_string(id) + ".ui");
        test::WriteTextFile(path, ui);
        std::string out;
        EXPECT_EQ(test::RunCommand("xmllint --noout '" + path + "' 2>&1", &out), 0) << out;
        std::string error;
        const std::vector<std::string> names = ObjectNames(path, &error);
        ASSERT_FALSE(names.empty()) << code << " " << id << ": " << error;
        EXPECT_EQ(names.front(), "dlg" + std::to_string(id));
        const std::set<std::string> unique(names.begin(), names.end());
        EXPECT_EQ(unique.size(), names.size()) << code << " " << id << ": a name twice";
        const std::string text(ui);
        for (const ExpectedControl& c : controls) {
            const std::string widget = std::string("<widget class=\"") + c.cls + "\" name=\"c" +
                                       std::to_string(c.id) + "\">";
            EXPECT_NE(text.find(widget), std::string::npos) << code << " " << id << ": " << widget;
        }
        EXPECT_EQ(names.size(), controls.size() + 1) << code << " " << id;
        EXPECT_NE(text.find("<property name=\"font\">"), std::string::npos) << code << " " << id;
        const bool rtl = code == "ar" || code == "he";
        EXPECT_EQ(text.find("Qt::RightToLeft") != std::string::npos, rtl) << code << " " << id;
    }
    // Captions in the module's language: the error and prompt ones are its strings.
    EXPECT_NE(std::string(l.dialog(8004)).find("<string>" + std::string(l.string(8014)) + "<"),
              std::string::npos);
    EXPECT_EQ(l.dialog(8001), nullptr);
    EXPECT_EQ(l.dialog(0), nullptr);
}

TEST_P(EveryModule, HelpPageBesideIt) {
    const std::string code = GetParam();
    const Loaded l = Load(code);
    ASSERT_TRUE(l.string);
    const std::string page = std::string(OSTRADA_BIN_DIR) + "/kv" + code + ".html";
    ASSERT_TRUE(platform::FileExists(page)) << page;
    std::string out;
    EXPECT_EQ(test::RunCommand("xmllint --html --noout '" + page + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "") << out;
    const std::string html = test::ReadTextFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    const bool rtl = code == "ar" || code == "he";
    EXPECT_EQ(html.find(" dir=\"rtl\"") != std::string::npos, rtl) << code;
    // It names the settings dialog's buttons and options as the dialog shows them.
    for (int id : {8007, 8008, 8027, 8011, 8010, 8009, 8100})
        EXPECT_NE(html.find(l.string(id)), std::string::npos) << code << " " << id;
    // After the description of the open-folder option, one of its own tells what happens when
    // neither option opens anything: the notification and its two actions, named as shown.
    const std::string folderTerm = std::string("<dt>") + l.string(8027) + "</dt>\n<dd>";
    const size_t folderItem = html.find(folderTerm);
    ASSERT_NE(folderItem, std::string::npos) << code;
    const size_t second = html.find("</dd>\n<dd>", folderItem);
    const size_t nextTerm = html.find("<dt>", folderItem + folderTerm.size());
    ASSERT_LT(second, nextTerm) << code << ": one description only";
    const std::string notification = html.substr(second, nextTerm - second);
    for (int id : {8008, 8027, 8052, 8053})
        EXPECT_NE(notification.find(std::string("<b>") + l.string(id) + "</b>"), std::string::npos)
            << code << " " << id << ": " << notification;
    // It says how the buttons are set up on Linux: the window, its file and the manual
    // pages, never that the panel chooses the format.
    for (const char* words : {"buttons.ini", "~/.config/ostrada", "man Tidewatch"})
        EXPECT_NE(html.find(words), std::string::npos) << code << " " << words;
}

INSTANTIATE_TEST_SUITE_P(ResourceModules, EveryModule, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return param.param;
                         });

} // namespace
} // namespace ostrada
