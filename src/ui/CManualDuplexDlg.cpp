#include "ui/CManualDuplexDlg.h"

#include <memory>

#include "common/TextIds.h"
#include "ui/Dialogs.h"
#include "ui/UiBackend.h"

namespace ostrada::ui {

namespace {

// Used when the resource module lacks a string, as the texts the application itself holds.
constexpr const char* kDefaultCaption = "Manual duplex scan";
constexpr const char* kDefaultInstruction =
    "The front sides are scanned. Put the paper back into the document feeder and press the "
    "start key on the device's panel to scan the back sides.";

std::string TextOr(int id, const char* fallback) {
    std::string text = LoadResString(id);
    return text.empty() ? fallback : text;
}

} // namespace

int CManualDuplexDlg::DoModal() {
    std::uint64_t mine;
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (closeKept_) {
            // The end of the wait came before the prompt was up: nothing to wait for.
            closeKept_ = false;
            return IDOK_RESULT;
        }
        mine = ++nextShowing_;
        showing_ = mine;
    }
    // The window is drawn outside the lock: a close message may arrive while it is being made
    // and then ends this showing at once.
    std::unique_ptr<IPromptWindow> window =
        Backend().ShowManualDuplexPrompt(TextOr(IDS_DUPLEX_CAPTION, kDefaultCaption),
                                         TextOr(IDS_DUPLEX_INSTRUCTION, kDefaultInstruction));
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ >= mine; });
        if (showing_ == mine)
            showing_ = 0;
    }
    window.reset();
    return IDOK_RESULT;
}

void CManualDuplexDlg::PostCloseMessage() {
    std::lock_guard lock(mutex_);
    if (showing_ == 0) {
        if (armed_)
            closeKept_ = true; // the prompt is about to show: keep the close for it
        return;                // otherwise no window: the message goes nowhere
    }
    closed_ = showing_;
    showing_ = 0;
    cv_.notify_all();
}

void CManualDuplexDlg::Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
}

bool CManualDuplexDlg::IsShowing() {
    std::lock_guard lock(mutex_);
    return showing_ != 0;
}

CManualDuplexDlg& GetManualDuplexDlg() {
    // Never destroyed: a driver thread may still post a close message while the process ends.
    static CManualDuplexDlg* const dlg = new CManualDuplexDlg;
    return *dlg;
}

void PostCloseManualDuplex() {
    GetManualDuplexDlg().PostCloseMessage();
}

void ArmManualDuplex() {
    GetManualDuplexDlg().Arm();
}

} // namespace ostrada::ui
