// The console stand-ins of the dialogs, used when no display can be opened:
// - the error dialog prints "ostrada: <text>" on standard error and returns at once;
// - the progress dialog is one line on standard error, redrawn in place (at most ten times a
//   second) while standard error is a terminal, and prints nothing otherwise; Ctrl+C while it
//   runs presses its Cancel button while that button is shown (a second Ctrl+C ends the
//   process);
// - the manual duplex prompt prints its instruction; only its close message ends it;
// - the settings dialog says that it needs a display and where the settings file is.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "ui/UiBackend.h"

namespace ostrada::ui {

struct ConsoleOptions {
    // Where the text goes; each call is one complete piece of output.
    std::function<void(std::string_view)> write;
    // Draw the progress line (standard error is a terminal).
    bool terminal = false;
    // Ctrl+C presses Cancel while a progress line runs.
    bool catchInterrupts = false;
};

// Standard error, with the terminal check of the process.
ConsoleOptions DefaultConsoleOptions();

std::unique_ptr<UiBackend> MakeConsoleBackend(ConsoleOptions options);

} // namespace ostrada::ui
