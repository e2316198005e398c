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

// The paper a locale's LC_PAPER category names, as the C library has it.
enum class LocalePaper { A4, Letter };

// The user's paper: from the C library's LC_PAPER data of the locale that LC_ALL, LC_PAPER or
// LANG names (nl_langinfo _NL_PAPER_WIDTH: 216 mm is Letter), else, when that locale is not
// installed, from the territory in its name (PaperOfLocaleName). A4 when nothing is set.
LocalePaper UserPaper();

// The paper of a locale name alone ("en_US.UTF-8" -> Letter, "de_DE" -> A4): Letter for the
// territories that use it (US, CA, MX, PR, CL, CO, CR, GT, NI, PA, PH, SV, VE, BZ), A4 for
// every other name, "C" and "POSIX".
LocalePaper PaperOfLocaleName(std::string_view locale);

} // namespace ostrada::platform
