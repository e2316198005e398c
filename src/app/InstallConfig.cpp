#include "app/InstallConfig.h"

#include "app/Language.h"
#include "common/Globals.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::app {

namespace {

// Flags are set only by the exact, case-sensitive value "TRUE".
bool IniFlag(const std::string& iniPath, const std::string& key) {
    return platform::GetProfileString(iniPath, ::ostrada::kIniSectionTwain, key, "", 260) == "TRUE";
}

} // namespace

std::string GetResourceModulePath() {
    const std::string iniPath = GetInstallIniPath();
    platform::Trace(iniPath);
    const std::string prefix = ::ostrada::GetFilePrefix(iniPath);

    std::string code;
    GetUiLanguageCode(&code);
    const std::string path =
        platform::ReplaceAll(::ostrada::GetPartnerPath("kvrcXXXX.dll"), "XXXX", code);

    if (prefix == "krv2700") {
        g_bIsPlatformC = 1;
        platform::Trace("g_bIsPlatformC = TRUE");
    }
    if (IniFlag(iniPath, "IsBeldaA3")) {
        g_bIsBeldaA3 = 1;
        platform::Trace("g_bIsBeldaA3 = TRUE");
    }
    if (IniFlag(iniPath, "IsTavin")) {
        g_bIsTavin = 1;
        platform::Trace("g_bIsTavin = TRUE");
    }
    if (IniFlag(iniPath, "IsQM4470")) {
        g_bQM4470 = 1;
        platform::Trace("g_bQM4470 = TRUE");
    }
    if (IniFlag(iniPath, "IsPlatformN(" + prefix + ")")) {
        g_bIsPlatformN = 1;
        platform::Trace("IsPlatformN = TRUE");
    } else {
        platform::Trace("IsPlatformN = FALSE");
    }

    const int gamma =
        platform::GetProfileInt(iniPath, ::ostrada::kIniSectionTwain, "DefaultGamma", -1);
    if (gamma != -1) {
        g_nDefaultGamma = gamma;
        platform::TraceF("Ostrada ======= DefaultGamma == %d", gamma);
    }
    const int threshold =
        platform::GetProfileInt(iniPath, ::ostrada::kIniSectionTwain, "DefaultThreshold", -1);
    if (threshold != -1) {
        g_nDefaultThreshold = threshold;
        platform::TraceF("Ostrada ======= DefaultThreshold== %d", threshold);
    }
    return path;
}

} // namespace ostrada::app
