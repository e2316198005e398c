// The dialogs the agent shows, behind one interface: Qt windows when a display can be opened,
// console stand-ins otherwise (tests install their own backend).
#pragma once

#include <string>

namespace ostrada::platform {
class Module;
}

namespace ostrada::ui {

// Texts come from the loaded per-language resource module (KvrcString). The module is not
// owned and must stay loaded while texts are looked up; nullptr means none.
void SetResourceModule(const platform::Module* module);
// The text of string `id`, or "" when there is no module or no such string.
std::string LoadResString(int id);

// The modal error dialog: returns when the user has closed it. Console stand-in: prints
// "ostrada: <text>" on standard error and returns at once.
void ShowErrorDialog(const std::string& text);

// The settings dialog of the no-argument launch; returns when it closes (its exit code).
int RunSettingsDialog();

} // namespace ostrada::ui
