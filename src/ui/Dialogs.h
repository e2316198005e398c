// The dialogs the agent shows, behind one interface: Qt windows when a display can be opened,
// console stand-ins otherwise (tests install their own backend, see ui/UiBackend.h).
#pragma once

#include <functional>
#include <string>

namespace ostrada::platform {
class Module;
}

namespace ostrada::ui {

// Texts come from the loaded per-language resource module (KvrcString). The module is not
// owned and must stay loaded while texts are looked up; nullptr means none. Set it on the
// main thread before any other thread looks texts up.
void SetResourceModule(const platform::Module* module);
// The text of string `id`, or "" when there is no module or no such string. Any thread.
std::string LoadResString(int id);

// Bitmap `id` (PNG or BMP bytes) and dialog template `id` (Qt Designer .ui XML) of the
// resource module; "" when there is none. Any thread.
std::string LoadResBitmap(int id);
std::string LoadResDialog(int id);

// The Qt module's file name, beside the executable (no file prefix: it is the agent's own).
inline constexpr const char* kQtModuleFileName = "ostrada-qt.so";

// The main thread's wait in the push modes: returns when `wait` has returned; with windows on
// the desktop the main thread runs their event loop meanwhile.
void WaitOnMainThread(const std::function<void()>& wait);

// The modal error dialog: returns when the user has closed it. Console stand-in: prints
// "ostrada: <text>" on standard error and returns at once.
void ShowErrorDialog(const std::string& text);
// Whether the job's messages show in windows (false: the console stand-ins print them).
bool ShowsWindows();

// The settings dialog of the no-argument launch; returns when it closes (its exit code).
// `settingsFilePath` is where the settings live; the console stand-in names it in its
// message (an empty path is left out).
int RunSettingsDialog(const std::string& settingsFilePath = {});
// The scanner buttons window over the user's buttons.ini (ui/ButtonsDialog.h); its exit code.
int RunButtonsDialog();

} // namespace ostrada::ui
