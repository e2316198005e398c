/*
 * Turns a free-form .ocr value into Tesseract language codes. OcrLanguagesFor first sorts the
 * value into off, on or explicit codes by calling ParseYesNo twice, then asks UiOcrLanguage for
 * "on" and checks explicit codes with SplitOcrLanguages. The key helpers share one suffix.
 */
#include "common/OcrChoice.h"

#include "output/ocr/OcrLanguages.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ostrada {

namespace {

constexpr const char* kOcrSuffix = ".ocr";

} // namespace

bool ParseYesNo(const std::string& text, bool fallback) {
    const std::string t = platform::AsciiLower(platform::TrimBlanks(text));
    if (t == "no" || t == "false" || t == "0" || t == "off")
        return false;
    if (t == "yes" || t == "true" || t == "1" || t == "on")
        return true;
    return fallback;
}

// Order matters: "zh" also matches "zh_TW", so the regional rows must stand before it.
std::string UiOcrLanguage() {
    // The UI languages the agent has, by their locale's language (and Chinese by its region).
    static const std::pair<const char*, const char*> kCodes[] = {
        {"zh_TW", "chi_tra"}, {"zh_HK", "chi_tra"}, {"zh", "chi_sim"}, {"en", "eng"}, {"de", "deu"},
        {"fr", "fra"},        {"es", "spa"},        {"it", "ita"},     {"pt", "por"}, {"ru", "rus"},
        {"uk", "ukr"},        {"pl", "pol"},        {"cs", "ces"},     {"sk", "slk"}, {"hu", "hun"},
        {"ro", "ron"},        {"bg", "bul"},        {"el", "ell"},     {"tr", "tur"}, {"da", "dan"},
        {"sv", "swe"},        {"nb", "nor"},        {"no", "nor"},     {"fi", "fin"}, {"nl", "nld"},
        {"ar", "ara"},        {"he", "heb"},        {"ja", "jpn"},     {"ko", "kor"}, {"th", "tha"},
        {"vi", "vie"},        {"kk", "kaz"},        {"az", "aze"}};
    std::string locale;
    // The first variable that is set decides alone: LC_ALL=C with LANG=de_DE gives "eng".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const auto v = platform::GetEnvNonEmpty(name)) {
            locale = *v;
            break;
        }
    const std::string folder =
        platform::GetEnvNonEmpty("TESSDATA_PREFIX").value_or("/usr/share/tesseract-ocr/5/tessdata");
    for (const auto& [start, code] : kCodes) {
        const std::string s = start;
        // The next character must not be a letter: "fi_FI" matches "fi", but "fil_PH" does not.
        const bool match = locale.compare(0, s.size(), s) == 0 &&
                           (locale.size() == s.size() ||
                            !std::isalpha(static_cast<unsigned char>(locale[s.size()])));
        // The first match ends the search; "eng" is returned without a check that its own data is
        // readable.
        if (match)
            return platform::IsReadable(folder + "/" + code + ".traineddata") ? code : "eng";
    }
    return "eng";
}

std::string OcrLanguagesFor(const std::string& value, std::string* problem) {
    const std::string v = platform::TrimBlanks(value);
    // With fallback true only an explicit no word gives false, so "deu+eng" passes on; below, with
    // fallback false, only an explicit yes word gives true.
    if (v.empty() || !ParseYesNo(v, true))
        return {};
    if (ParseYesNo(v, false))
        return UiOcrLanguage();
    // The split serves only as a check; the trimmed value itself is returned.
    if (output::SplitOcrLanguages(v).empty()) {
        if (problem)
            *problem = " (invalid .ocr value " + v + ")";
        return {};
    }
    return v;
}

std::string OcrKeyOf(const std::string& key) {
    return key + kOcrSuffix;
}

bool IsOcrKey(const std::string& key) {
    const std::string lower = platform::AsciiLower(platform::TrimBlanks(key));
    const std::string suffix = kOcrSuffix;
    // The size must be strictly greater, so a bare ".ocr" without an entry name is no such key.
    return lower.size() > suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace ostrada
