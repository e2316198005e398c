// Installation configuration: the INI that the driver's installer leaves in the Windows
// directory, read once at start-up into the installation profile.
#pragma once

#include <string>

#include "common/InstallIni.h"
#include "common/InstallProfile.h"

namespace ostrada::app {

using ::ostrada::GetInstallIniPath;

// Reads section "TWAIN" of the installation INI into a profile: the device-family flags and
// the scanner defaults, each with its trace line, the UI language decision, and the resource
// module path "<executable folder><prefix>kvrcXXXX.so" with every "XXXX" replaced by the UI
// language code.
InstallProfile ReadInstallProfile();

} // namespace ostrada::app
