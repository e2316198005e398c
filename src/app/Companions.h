// The companions found beside the agent: the push monitor ("Tidewatch") that the agent starts
// hidden at every start, and the registration library ("ApReg.so") of the -INS/-UNI modes.
#pragma once

#include <string>

namespace ostrada::app {

// Looks for the installed push monitor: "<Windows directory>/twain_32/Zendrova/<sub>/<prefix>
// Tidewatch", where <sub> is first the file prefix, then each non-empty value of "Push1",
// "Push2", ... of section "PushScan" of the INI. Nonzero with the path in `path`, else 0 and
// an empty path.
int GetTidewatchPath(const std::string& iniPath, std::string* path);

// "<executable folder><prefix>ApReg.so"; empty when the folder or the INI give no path that
// fits 260 units.
void GetApRegPath(std::string* path);

// Load the registration library and call DllRegisterServer / DllUnregisterServer once;
// every failure is silent.
void ApRegInstall();
void ApRegUninstall();

} // namespace ostrada::app
