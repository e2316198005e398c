/*
 * Turns one language's text file into a Language, line by line. ReadLanguage trims each line,
 * splits it at the equals sign and lets the key decide the destination: a plain field, or one of
 * the maps for strings, captions and help prose. The first fault ends the reading with its place
 * in *error, and the caller's Language is filled only after the last line and the required keys
 * have passed.
 */
#include "Language.h"

#include <cctype>
#include <fstream>

namespace kvrcgen {
namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Digits only, so a sign or an inner space is refused and the key falls through to the next test.
// The limit of six digits keeps n at 999999 or less, so the multiplication cannot overflow. *out
// is written only on success.
bool ParseNumber(const std::string& s, int* out) {
    if (s.empty() || s.size() > 6)
        return false;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *out = n;
    return true;
}

} // namespace

bool ReadLanguage(const std::string& path, Language* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    Language lang;
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        *error = path + ":" + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        // Only the first '=' splits the line, so a value may itself contain '='.
        const size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail("expected \"key = value\"");
        const std::string key = Trim(t.substr(0, eq));
        const std::string value = Trim(t.substr(eq + 1));
        if (value.empty())
            return fail("empty value for " + key);
        int number = 0;
        bool fresh = true;
        if (key == "code")
            lang.code = value;
        else if (key == "lang")
            lang.htmlLang = value;
        else if (key == "font")
            lang.font = value;
        else if (key == "direction") {
            if (value != "ltr" && value != "rtl")
                return fail("direction is ltr or rtl");
            lang.rightToLeft = value == "rtl";
        } else if (ParseNumber(key, &number))
            fresh = lang.strings.emplace(number, value).second;
        else if (key.rfind("caption.", 0) == 0 && ParseNumber(key.substr(8), &number))
            fresh = lang.captions.emplace(number, value).second;
        else if (key.rfind("help.", 0) == 0 && key.size() > 5)
            fresh = lang.help.emplace(key.substr(5), value).second;
        else
            return fail("unknown key " + key);
        // emplace keeps the entry already there and reports false, so a second "8011 = ..." stops
        // here instead of replacing the first.
        if (!fresh)
            return fail("repeated key " + key);
    }
    if (lang.code.empty() || lang.htmlLang.empty() || lang.font.empty()) {
        lineNo = 0;
        return fail("code, lang and font are required");
    }
    *out = std::move(lang);
    return true;
}

} // namespace kvrcgen
