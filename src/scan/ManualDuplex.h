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

// Arms the prompt for its coming showing: from then on a close message that arrives before
// the prompt is up is kept for that showing instead of going nowhere. The driver may report the
// end of the wait on its own thread before the worker has shown the prompt; without arming,
// that close would be lost and the worker would wait for good. Installed beside the closer;
// safe from any thread; arming twice before a showing is the same as once.
using ManualDuplexPromptArmer = void (*)();
void SetManualDuplexPromptArmer(ManualDuplexPromptArmer arm);
void ArmManualDuplexPrompt();

} // namespace ostrada::scan
