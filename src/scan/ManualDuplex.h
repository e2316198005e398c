// The manual duplex prompt, as the scan engine sees it: a process-wide hook through which the
// driver's notification closes the prompt, without the engine knowing any dialog.
#pragma once

namespace ostrada::scan {

// Installed once at start-up by the side that shows the prompt. The closer must be safe to
// call from any thread and must only post the prompt's close message; while no prompt is
// open it closes nothing. nullptr removes the hook.
using ManualDuplexPromptCloser = void (*)();
void SetManualDuplexPromptCloser(ManualDuplexPromptCloser close);

// Closes the prompt through the installed hook; without a hook nothing happens.
void CloseManualDuplexPrompt();

} // namespace ostrada::scan
