// The installation profile: what the installation INI (and the language decision made from it)
// says about the device family and its scanner defaults. Made once at start-up
// (app/InstallConfig.h: ReadInstallProfile) and handed down by const reference to the layers
// that act on it; nothing writes it afterwards.
#pragma once

#include <string>

namespace ostrada {

struct InstallProfile {
    // Device-family switches: "File Prefix" krv2700 (platform C), "IsPlatformN(<prefix>)",
    // "IsBeldaA3", "IsTavin", "IsQM4470" (each set only by the exact value "TRUE").
    bool isPlatformC = false;
    bool isPlatformN = false;
    bool isBeldaA3 = false;
    bool isTavin = false;
    bool isQm4470 = false;
    // Scanner defaults: -1 = choose by family; threshold 72 unless configured.
    int defaultGamma = -1;
    int defaultThreshold = 72;
    // Index into the language table of the UI language decision (app/Language.h).
    int languageIndex = 0;
    // The per-language resource module: "<executable folder><prefix>kvrc<code>.so".
    std::string resourceModulePath;
};

} // namespace ostrada
