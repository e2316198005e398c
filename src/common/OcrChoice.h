// Text recognition of a button profile: its "<key>.ocr" value in buttons.ini, as the push
// monitor turns it into the agent's --ocr languages and the buttons window shows and writes it.
#pragma once

#include <string>

namespace ostrada {

// yes/no as the configuration spells them (yes, true, 1, on; no, false, 0, off; case
// ignored, blanks trimmed); anything else gives `fallback`.
bool ParseYesNo(const std::string& text, bool fallback);

// The Tesseract code of the UI language (LC_ALL, LC_MESSAGES, LANG) when its data is installed
// ($TESSDATA_PREFIX, else Debian's folder), else "eng".
std::string UiOcrLanguage();

// The recognition languages of a "<key>.ocr" value: "no" (or none) none; "yes" the user's UI
// language when the engine has its data, else English; else Tesseract's codes joined by '+' as
// they stand ("" with a note in `problem` when they are not such codes).
std::string OcrLanguagesFor(const std::string& value, std::string* problem);

// The key that holds the text recognition of the entry `key` ("scan" -> "scan.ocr"), and
// whether a key is such a key (then it names no button and no destination).
std::string OcrKeyOf(const std::string& key);
bool IsOcrKey(const std::string& key);

} // namespace ostrada
