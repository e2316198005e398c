// What a job asks of text recognition (output/ocr/Ocr.h).
#pragma once

#include <string>

namespace ostrada::output {

// No languages: no recognition.
struct OcrOptions {
    std::string languages;   // Tesseract's codes joined by '+' ("eng+deu")
    bool orientation = true; // pages found upside down or sideways are turned in the document
};

} // namespace ostrada::output
