// Installation configuration: the INI that the driver's installer leaves in the Windows
// directory, the platform flags and scanner defaults it sets, and the resource module path.
#pragma once

#include <string>

#include "common/InstallIni.h"

namespace ostrada::app {

using ::ostrada::GetExecutableFolder;
using ::ostrada::GetInstallIniPath;

// Reads section "TWAIN" of the installation INI into the process-wide flags and defaults
// (g_bIsPlatformC, g_bIsBeldaA3, g_bIsTavin, g_bQM4470, g_bIsPlatformN, g_nDefaultGamma,
// g_nDefaultThreshold), each with its trace line, and returns the resource module path:
// "<executable folder><prefix>kvrcXXXX.so" with every "XXXX" replaced by the UI language code.
std::string GetResourceModulePath();

} // namespace ostrada::app
