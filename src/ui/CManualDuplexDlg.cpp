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

PromptTexts LoadPromptTexts() {
    return ChoosePromptTexts(LoadResString(IDS_DUPLEX_CAPTION),
                             LoadResString(IDS_DUPLEX_INSTRUCTION));
}

} // namespace

int CManualDuplexDlg::DoModal(std::function<void()> onCancel) {
    // Cancel works from the moment the prompt counts as showing.
    {
        std::lock_guard lock(cancelMutex_);
        onCancel_ = std::move(onCancel);
    }
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (closeKept_) {
            // The end of the wait came before the prompt was up: nothing to wait for.
            closeKept_ = false;
        } else {
            mine = ++nextShowing_;
            showing_ = mine;
        }
    }
    if (mine == 0) {
        std::lock_guard lock(cancelMutex_);
        onCancel_ = nullptr;
        return IDOK_RESULT;
    }
    // The window is drawn outside the lock: a close message may arrive while it is being made
    // and then ends this showing at once.
    const PromptTexts texts = LoadPromptTexts();
    std::unique_ptr<IPromptWindow> window =
        Backend().ShowManualDuplexPrompt(texts.caption, texts.instruction);
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ >= mine; });
        if (showing_ == mine)
            showing_ = 0;
    }
    {
        std::lock_guard lock(cancelMutex_);
        onCancel_ = nullptr;
    }
    window.reset();
    return IDOK_RESULT;
}

void CManualDuplexDlg::Cancel() {
    std::lock_guard lock(cancelMutex_);
    if (onCancel_)
        onCancel_();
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

PromptTexts ChoosePromptTexts(std::string caption, std::string instruction) {
    if (caption.empty() && instruction.empty())
        return {kDefaultCaption, kDefaultInstruction};
    if (instruction.empty())
        instruction = caption;
    return {std::move(caption), std::move(instruction)};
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
