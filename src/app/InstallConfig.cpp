/*
 * Fills the installation profile from the installation INI. The INI's path gives the file prefix,
 * which decides one device flag by itself and is part of another flag's key, while the language
 * decision supplies the code in the resource module's name. What the INI lacks keeps the profile's
 * initial value.
 */
#include "app/InstallConfig.h"

#include "app/Language.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::app {

namespace {

// Flags are set only by the exact, case-sensitive value "TRUE".
bool IniFlag(const std::string& iniPath, const std::string& key) {
    // A missing key reads as the empty default, so the flag stays unset.
    return platform::GetProfileString(iniPath, ::ostrada::kIniSectionTwain, key, "", 260) == "TRUE";
}

} // namespace

InstallProfile ReadInstallProfile() {
    InstallProfile profile;
    const std::string iniPath = GetInstallIniPath();
    platform::Trace(iniPath);
    const std::string prefix = ::ostrada::GetFilePrefix(iniPath);

    std::string code;
    profile.languageIndex = GetUiLanguageCode(&code);
    // The replacement covers the whole path, prefix included: prefix "aXXXX" with code "de" gives
    // a name starting "adekvrcde".
    profile.resourceModulePath =
        platform::ReplaceAll(::ostrada::GetPartnerPath("kvrcXXXX.dll"), "XXXX", code);

    if (prefix == "krv2700") {
        profile.isPlatformC = true;
        platform::Trace("g_bIsPlatformC = TRUE");
    }
    if (IniFlag(iniPath, "IsBeldaA3")) {
        profile.isBeldaA3 = true;
        platform::Trace("g_bIsBeldaA3 = TRUE");
    }
    if (IniFlag(iniPath, "IsTavin")) {
        profile.isTavin = true;
        platform::Trace("g_bIsTavin = TRUE");
    }
    if (IniFlag(iniPath, "IsQM4470")) {
        profile.isQm4470 = true;
        platform::Trace("g_bQM4470 = TRUE");
    }
    // With prefix "abc" the key is "IsPlatformN(abc)"; a flag written for another prefix is not
    // seen.
    if (IniFlag(iniPath, "IsPlatformN(" + prefix + ")")) {
        profile.isPlatformN = true;
        platform::Trace("IsPlatformN = TRUE");
    } else {
        platform::Trace("IsPlatformN = FALSE");
    }

    const int gamma =
        platform::GetProfileInt(iniPath, ::ostrada::kIniSectionTwain, "DefaultGamma", -1);
    // -1 marks an absent key, so a written -1 also keeps the initial value, while 0 is stored.
    if (gamma != -1) {
        profile.defaultGamma = gamma;
        platform::TraceF("Ostrada ======= DefaultGamma == %d", gamma);
    }
    const int threshold =
        platform::GetProfileInt(iniPath, ::ostrada::kIniSectionTwain, "DefaultThreshold", -1);
    if (threshold != -1) {
        profile.defaultThreshold = threshold;
        platform::TraceF("Ostrada ======= DefaultThreshold== %d", threshold);
    }
    return profile;
}

} // namespace ostrada::app
