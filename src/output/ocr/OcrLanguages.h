// Recognition languages as the agent takes them (`--ocr=eng+deu`): Tesseract's codes, joined
// by '+'. A code names a data file in the engine's folder, so only letters, digits and '_'
// are taken: no code can point anywhere else.
#pragma once

#include <string>
#include <vector>

namespace ostrada::output {

// The codes of `languages` in order, or an empty list when any code is empty, longer than 32
// characters or holds anything but ASCII letters, digits and '_' (nor more than 16 codes).
inline std::vector<std::string> SplitOcrLanguages(const std::string& languages) {
    std::vector<std::string> codes;
    std::string code;
    for (std::size_t i = 0; i <= languages.size(); ++i) {
        const char c = i < languages.size() ? languages[i] : '+';
        if (c == '+') {
            if (code.empty() || codes.size() >= 16)
                return {};
            codes.push_back(code);
            code.clear();
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_') {
            if (code.size() >= 32)
                return {};
            code += c;
        } else {
            return {};
        }
    }
    return codes;
}

// The Debian package that holds a language's data: "chi_sim" is in tesseract-ocr-chi-sim.
inline std::string OcrLanguagePackage(const std::string& code) {
    std::string name = "tesseract-ocr-";
    for (const char c : code)
        name += c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

} // namespace ostrada::output
