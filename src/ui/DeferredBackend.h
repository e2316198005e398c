// A backend that is chosen later than it is first asked for. A push job with a display starts
// its scan worker first and the window toolkit afterwards, on the main thread, while the worker
// opens the device and reads the first page; windows asked for in the meantime wait for the
// choice (the error dialog, the manual duplex prompt) or are recorded (the progress window).
#pragma once

#include <functional>
#include <memory>

#include "ui/UiBackend.h"

namespace ostrada::ui {

// Who makes the choice (Dialogs.cpp in the agent; a fake in the tests).
class BackendChoice {
public:
    virtual ~BackendChoice() = default;
    // The chosen backend. The main thread chooses now if nobody has; another thread waits for
    // the choice, or until `giveUp` returns true (then nullptr). `giveUp` is checked again
    // whenever Wake is called.
    virtual UiBackend* Wait(const std::function<bool()>& giveUp) = 0;
    // Has every waiter check its `giveUp`.
    virtual void Wake() = 0;
};

// Every call goes to the chosen backend, once there is one. A progress window asked for before
// the choice initialises at once and records what it is to show; its dialog thread waits for
// the choice, makes the chosen backend's window with everything recorded so far and runs it.
// A progress window ended before the choice never waits for it.
std::unique_ptr<UiBackend> MakeDeferredBackend(BackendChoice& choice);

} // namespace ostrada::ui
