// UI language: decided from the registry value the installer writes, else from the user's UI
// language; gives the language index (0..30), the language name (the INI section of the
// per-language texts) and the code that goes into file names ("enus", "zhcn", ...).
#pragma once

#include <cstdint>
#include <string>

namespace ostrada::app {

inline constexpr int kLanguageCount = 31;
inline constexpr int kLanguageEnglish = 1;

struct LanguageRow {
    const char* name; // INI section name
    const char* code; // file-name code
};
// The language table by index.
const LanguageRow& LanguageAt(int index);

// Maps a Windows language identifier to an index; unlisted identifiers give 1 (English).
int LanguageIndexFromLangId(std::uint16_t langId);

// The index of the user's default UI language.
int GetSystemUiLanguageIndex();

// Decides the language (registry value "Language" under the key that "Registry" names, then
// "HasEnglish(<prefix>)" when that key cannot be opened, then the user's UI language), writes
// the code when `code` is given and returns the index (kept in the installation profile).
int GetUiLanguageCode(std::string* code);

// The name of the row `index` ("VietnameseVietnamese" for Vietnamese): the INI section of the
// language's texts.
std::string GetLanguageName(int index);

} // namespace ostrada::app
