// A UiBackend over a drawing toolkit whose windows live on one UI thread (ui/Drawing.h): every
// call is carried to that thread, the calling thread blocks where the behaviour says it waits,
// and the main thread's wait runs the toolkit's loop. The Qt backend is this over the Qt
// module; the thread tests use it over a fake toolkit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/Drawing.h"
#include "ui/UiBackend.h"

namespace ostrada::ui {

// The settings dialog's hooks into the settings store (intake) and start-up (app): ui knows
// only the platform layer, so whoever knows the file format hands these in.
struct SettingsHooks {
    // Reads the file at `path`; false when it cannot be opened (the defaults are then used).
    std::function<bool(const std::string& path, SettingsValues& values)> read;
    // Writes the file; false when it could not be written (not reported).
    std::function<bool(const std::string& path, const SettingsValues& values)> write;
    // The default save folder ("" when there is none).
    std::function<std::string()> defaultFolder;
    // The language's help page (full path).
    std::function<std::string()> helpPath;
};
void SetSettingsHooks(SettingsHooks hooks);
SettingsHooks GetSettingsHooks();

// Takes ownership of `drawing`, which must have been made on the thread that becomes the UI
// thread (the main thread).
std::unique_ptr<UiBackend> MakeThreadedBackend(std::unique_ptr<IDrawing> drawing);

} // namespace ostrada::ui
