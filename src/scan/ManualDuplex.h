// The manual duplex prompt, as the scan engine sees it: how to close it and how to arm it,
// without the engine knowing any dialog. The side that shows the prompt hands the two to the
// scan job's constructor.
#pragma once

namespace ostrada::scan {

struct ManualDuplexPrompt {
    // Posts the prompt's close message; safe from any thread; while no prompt is open it closes
    // nothing (unless armed).
    void (*close)() = nullptr;
    // Arms the prompt for its coming showing: from then on a close message that arrives before
    // the prompt is up is kept for that showing instead of going nowhere. The driver may report
    // the end of the wait on its own thread before the worker has shown the prompt; without
    // arming, that close would be lost and the worker would wait for good. Safe from any
    // thread; arming twice before a showing is the same as once.
    void (*arm)() = nullptr;

    // Without a hook nothing happens.
    void Close() const {
        if (close)
            close();
    }
    void Arm() const {
        if (arm)
            arm();
    }
};

} // namespace ostrada::scan
