// One language's table: its strings by number, the template captions, the help page's prose and
// how its dialogs are drawn (font, direction). Read from partners/resources/lang/<code>.txt.
#pragma once

#include <map>
#include <string>

namespace kvrcgen {

struct Language {
    std::string code;     // "enus", "zhcn", ...
    std::string htmlLang; // BCP 47 tag for the help page: "en", "zh-Hans", ...
    std::string font;     // "family,points" for the templates
    bool rightToLeft = false;
    std::map<int, std::string> strings;      // string number -> UTF-8 text
    std::map<int, std::string> captions;     // template number -> caption
    std::map<std::string, std::string> help; // help page prose by key
};

// Reads a table. Lines are "key = value"; blank lines and lines starting with '#' are skipped.
// Keys: code, lang, font, direction (ltr or rtl), a string number, caption.<template number>,
// help.<name>. Returns false with a message naming the line on any malformed or repeated entry.
bool ReadLanguage(const std::string& path, Language* out, std::string* error);

} // namespace kvrcgen
