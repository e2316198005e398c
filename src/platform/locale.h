// The user's default UI language as a Windows language identifier, from the locale variables.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrada::platform {

// From the first set (non-empty) of LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" -> 0x0407,
// "zh_HK" -> 0x0C04; "C", "POSIX", unset or unknown -> 0x0409.
std::uint16_t UserDefaultUiLanguage();

// The mapping on its own: "ll", "ll_CC", with optional ".charset" and "@modifier".
std::uint16_t LanguageIdFromLocaleName(std::string_view locale);

} // namespace ostrada::platform
