/*
 * Derives two user preferences from locale names: a 16-bit language identifier and a paper size.
 * Each has a function that works on a given name and one that picks the name from the environment,
 * where the first variable with a value decides. Language names are split into parts and looked up
 * in constant tables; paper is asked of the C library first and guessed from the territory when
 * the locale cannot be loaded. Nothing is cached, so a changed environment shows at the next call.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/text.h"

namespace ostrada::platform {

namespace {

// The answer for an unknown language and for an environment that names none.
constexpr std::uint16_t kEnglishUs = 0x0409;

struct Language {
    std::string_view code;   // ISO 639 code, lower case
    std::uint16_t defaultId; // the language's own default identifier
};

// A language alone, or with a country not listed below, gives its default identifier.
constexpr Language kLanguages[] = {
    {"ar", 0x0401}, {"bg", 0x0402}, {"zh", 0x0804}, {"cs", 0x0405}, {"da", 0x0406}, {"de", 0x0407},
    {"el", 0x0408}, {"en", 0x0409}, {"es", 0x0C0A}, {"fi", 0x040B}, {"fr", 0x040C}, {"he", 0x040D},
    {"iw", 0x040D}, {"hu", 0x040E}, {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412}, {"nl", 0x0413},
    {"nb", 0x0414}, {"no", 0x0414}, {"nn", 0x0814}, {"pl", 0x0415}, {"pt", 0x0416}, {"ro", 0x0418},
    {"ru", 0x0419}, {"sk", 0x041B}, {"sv", 0x041D}, {"th", 0x041E}, {"tr", 0x041F}, {"uk", 0x0422},
    {"vi", 0x042A}, {"az", 0x042C}, {"kk", 0x043F},
};

struct Country {
    std::string_view language;
    std::string_view country; // ISO 3166 code, upper case
    std::uint16_t id;
};

// Keyed by the pair, because a country alone does not decide: "de" with "CH" is 0x0807, "fr" with
// "CH" is 0x100C. A language used here must also stand in kLanguages, since the lookup gives up
// before this table when it is missing there.
constexpr Country kCountries[] = {
    {"zh", "CN", 0x0804}, {"zh", "SG", 0x1004}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04},
    {"zh", "MO", 0x1404}, {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09},
    {"en", "CA", 0x1009}, {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09},
    {"en", "JM", 0x2009}, {"en", "BZ", 0x2809}, {"en", "TT", 0x2C09}, {"en", "ZW", 0x3009},
    {"en", "PH", 0x3409}, {"ja", "JP", 0x0411}, {"ru", "RU", 0x0419}, {"pt", "BR", 0x0416},
    {"pt", "PT", 0x0816}, {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A},
    {"es", "CR", 0x140A}, {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A},
    {"es", "CO", 0x240A}, {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A},
    {"es", "CL", 0x340A}, {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A},
    {"es", "SV", 0x440A}, {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A},
    {"es", "US", 0x540A}, {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C}, {"pl", "PL", 0x0415},
    {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"de", "LI", 0x1407}, {"it", "IT", 0x0410}, {"it", "CH", 0x0810}, {"ar", "SA", 0x0401},
    {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01}, {"ar", "LY", 0x1001}, {"ar", "DZ", 0x1401},
    {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01}, {"ar", "OM", 0x2001}, {"ar", "YE", 0x2401},
    {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01}, {"ar", "LB", 0x3001}, {"ar", "KW", 0x3401},
    {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01}, {"ar", "QA", 0x4001}, {"tr", "TR", 0x041F},
    {"da", "DK", 0x0406}, {"fi", "FI", 0x040B}, {"nl", "NL", 0x0413}, {"nl", "BE", 0x0813},
    {"cs", "CZ", 0x0405}, {"nb", "NO", 0x0414}, {"no", "NO", 0x0414}, {"nn", "NO", 0x0814},
    {"sv", "SE", 0x041D}, {"sv", "FI", 0x081D}, {"sk", "SK", 0x041B}, {"hu", "HU", 0x040E},
    {"he", "IL", 0x040D}, {"iw", "IL", 0x040D}, {"ko", "KR", 0x0412}, {"ro", "RO", 0x0418},
    {"bg", "BG", 0x0402}, {"th", "TH", 0x041E}, {"el", "GR", 0x0408}, {"vi", "VN", 0x042A},
    {"uk", "UA", 0x0422}, {"kk", "KZ", 0x043F}, {"az", "AZ", 0x042C},
};

constexpr std::uint16_t kAzeriCyrillic = 0x082C;
constexpr std::uint16_t kChineseTraditional = 0x0404;
constexpr std::uint16_t kChineseSimplified = 0x0804;

// Changes ASCII letters only, so the result does not depend on the process's own locale as
// tolower's would.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// Goes from the most specific match to the least: Azeri in Cyrillic, language with country,
// Chinese by script, then the language's default. "zh_Hant_HK" gives 0x0C04 by its country,
// "zh_Hant" gives 0x0404 by its script, and "de_XX.UTF-8" falls to 0x0407.
std::uint16_t LanguageIdFromLocaleName(std::string_view locale) {
    // "ll[_CC][.charset][@modifier]"; the BCP 47 spelling "ll-CC" and a script part
    // ("az_Cyrl_AZ", "zh_Hant") are understood too.
    std::string_view modifier;
    // The modifier is last in the name, so it is cut off before the charset:
    // "az_AZ.UTF-8@cyrillic" leaves "cyrillic" and "az_AZ". The views point into the caller's
    // text, which must outlive the call.
    if (const auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    if (const auto dot = locale.find('.'); dot != std::string_view::npos)
        locale = locale.substr(0, dot);

    std::string_view parts[3];
    int count = 0;
    // Takes at most three parts; whatever follows the third is dropped. A name without a separator
    // gives one part, the whole of it.
    while (count < 3) {
        const auto sep = locale.find_first_of("_-");
        parts[count++] = locale.substr(0, sep);
        if (sep == std::string_view::npos)
            break;
        locale = locale.substr(sep + 1);
    }
    const std::string language = Lower(parts[0]);
    std::string_view script;
    std::string_view country;
    // Four characters mark a script wherever it stands, and the first other part is the country.
    // In "es-419" the country is "419", which has no row, so the Spanish default 0x0C0A results.
    for (int i = 1; i < count; ++i) {
        if (parts[i].size() == 4)
            script = parts[i];
        else if (country.empty())
            country = parts[i];
    }

    const Language* lang = nullptr;
    for (const Language& l : kLanguages)
        if (l.code == language)
            lang = &l;
    if (!lang)
        return kEnglishUs; // also "C" and "POSIX"

    // Must come before the country table: "az_AZ@cyrillic" would match the row for "az" and "AZ"
    // there and give 0x042C.
    if (language == "az" &&
        (EqualsIgnoreAsciiCase(modifier, "cyrillic") || EqualsIgnoreAsciiCase(script, "Cyrl")))
        return kAzeriCyrillic;
    const std::string upperCountry = AsciiUpper(country);
    for (const Country& c : kCountries)
        if (c.language == language && c.country == upperCountry)
            return c.id;
    // Reached only when no country row matched. Any script other than "Hant" counts as simplified.
    if (language == "zh" && !script.empty())
        return EqualsIgnoreAsciiCase(script, "Hant") ? kChineseTraditional : kChineseSimplified;
    return lang->defaultId;
}

// LC_ALL overrides LC_MESSAGES, which overrides LANG, as in POSIX. The first value found is final
// even if its language is unknown: LC_ALL=C gives 0x0409 although LANG says "de_DE.UTF-8".
std::uint16_t UserDefaultUiLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto value = GetEnvNonEmpty(name))
            return LanguageIdFromLocaleName(*value);
    return kEnglishUs;
}

} // namespace ostrada::platform

// ---- paper ----

namespace ostrada::platform {

// Judges by the text alone, so the locale need not be installed. "en_US.UTF-8" is cut to "US" and
// gives Letter; "C" or "de", with no territory, gives A4.
LocalePaper PaperOfLocaleName(std::string_view locale) {
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string_view::npos)
        return LocalePaper::A4;
    std::string_view territory = locale.substr(underscore + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
    static constexpr std::string_view kLetter[] = {"US", "CA", "MX", "PR", "CL", "CO", "CR",
                                                   "GT", "NI", "PA", "PH", "SV", "VE", "BZ"};
    for (std::string_view t : kLetter)
        if (territory == t)
            return LocalePaper::Letter;
    return LocalePaper::A4;
}

LocalePaper UserPaper() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_PAPER", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset, so the search goes on to the next
        // one.
        if (value && *value) {
            name = value;
            break;
        }
    }
    if (name.empty())
        return LocalePaper::A4;
    // newlocale and nl_langinfo_l touch no process-wide locale, so any thread may ask.
    if (locale_t loc = ::newlocale(LC_PAPER_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
        // For this item glibc returns the number itself in the pointer, not the address of a
        // string, so it is converted and must never be dereferenced. It is read before freelocale,
        // while loc is still valid.
        const auto width = static_cast<int>(
            reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_WIDTH, loc)));
        ::freelocale(loc);
        // Widths are in whole millimetres: Letter's 215.9 is stored as 216, A4's is 210. Every
        // width but 216 is taken as A4.
        return width == 216 ? LocalePaper::Letter : LocalePaper::A4;
    }
    // newlocale gave null, as it does for a locale that is not installed, so the name has to do.
    return PaperOfLocaleName(name);
}

} // namespace ostrada::platform
