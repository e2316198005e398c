// The manual duplex prompt: after the first sides of a manual duplex job it tells the user to
// put the paper back and press the device's start key. Neither a button, the keyboard nor the
// close box ends it; only the close message does, and any thread may send that.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace ostrada::ui {

// The prompt's close message (WM_USER + 360).
constexpr std::uint32_t WM_CLOSE_MANUAL_DUPLEX = 0x568;
constexpr int IDD_MANUAL_DUPLEX = 10449;
constexpr int IDOK_RESULT = 1;

class CManualDuplexDlg {
public:
    CManualDuplexDlg() = default;
    CManualDuplexDlg(const CManualDuplexDlg&) = delete;
    CManualDuplexDlg& operator=(const CManualDuplexDlg&) = delete;

    // Shows the prompt (caption string 8028, instruction string 8029) and blocks the calling
    // thread until a close message arrives for this showing; returns IDOK_RESULT. `onCancel`
    // is what the prompt's Cancel does during this showing (the progress window's Cancel); it
    // is never called after DoModal has returned.
    int DoModal(std::function<void()> onCancel = {});

    // The prompt's Cancel (any thread): calls the showing's `onCancel`; nothing when no prompt
    // shows. The prompt stays until its close message.
    void Cancel();

    // Posts the close message. While a prompt is showing it ends that showing. While none is
    // showing it closes nothing, unless the prompt is armed: then it is kept, and the coming
    // showing ends at once.
    void PostCloseMessage();

    // Arms the prompt for its coming showing (the driver has begun the manual duplex wait).
    // The showing, or a kept close consumed by it, disarms it.
    void Arm();

    bool IsShowing();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Showings are numbered, so a close ends exactly the showing it found.
    std::uint64_t showing_ = 0; // number of the current showing, 0 when none
    std::uint64_t nextShowing_ = 0;
    std::uint64_t closed_ = 0; // number of the last showing that a close message ended
    bool armed_ = false;       // a close while no prompt shows is kept
    bool closeKept_ = false;   // such a close arrived
    // The showing's Cancel; held (and cleared) under its own lock, so that DoModal cannot
    // return while it runs.
    std::mutex cancelMutex_;
    std::function<void()> onCancel_;
};

// The prompt's caption and instruction from the module's strings 8028 and 8029 (either may be
// empty): a missing text gives the text set last, as the other windows' texts do; only when
// both are missing (no module) the English texts, so the prompt is never blank.
struct PromptTexts {
    std::string caption, instruction;
};
PromptTexts ChoosePromptTexts(std::string caption, std::string instruction);

// The process's one prompt, made on first use; it lives until the process ends.
CManualDuplexDlg& GetManualDuplexDlg();

// GetManualDuplexDlg().PostCloseMessage() as a plain function, for the scan engine's driver
// notification hook.
void PostCloseManualDuplex();
// GetManualDuplexDlg().Arm() as a plain function, for the scan engine's hook.
void ArmManualDuplex();

} // namespace ostrada::ui
