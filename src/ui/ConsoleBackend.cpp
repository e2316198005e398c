/*
 * Stands in for the dialogs with plain text. One Console, owned by the backend, takes all output
 * under its lock and remembers whether the progress line is showing, so messages and redraws from
 * different threads do not mix. RunModal of the progress window loops on the thread that called
 * it; the text and bar setters only store a value, mark it dirty and wake the loop, which draws at
 * its own pace until EndDialog. The windows keep a reference to the backend's Console, so the
 * backend has to outlive them.
 */
#include "ui/ConsoleBackend.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/text.h"

namespace ostrada::ui {

namespace {

using Clock = std::chrono::steady_clock;
// Serves both as the smallest gap between two redraws and as the polling step for Ctrl+C, so a
// larger value also makes Cancel react later.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr const char* kClearLine = "\r\033[K";
constexpr int kBarWidth = 20;
constexpr std::size_t kStatusUnits = 40;

// Standard error and whether the progress line is on it: a message first wipes that line so
// that the two never mix.
class Console {
public:
    explicit Console(ConsoleOptions options) : options_(std::move(options)) {}

    const ConsoleOptions& Options() const { return options_; }

    void Message(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::string out = lineShown_ ? kClearLine : "";
        out += "ostrada: " + text + "\n";
        // The message ended with a newline, so there is no progress line to wipe now; the next
        // DrawLine puts it below the message.
        lineShown_ = false;
        Write(out);
    }

    void DrawLine(const std::string& line) {
        std::lock_guard lock(mutex_);
        // No newline follows the line: the cursor stays on it, which is what lets the next
        // kClearLine wipe it.
        Write(kClearLine + line);
        lineShown_ = true;
    }

    void ClearLine() {
        std::lock_guard lock(mutex_);
        if (!lineShown_)
            return;
        Write(kClearLine);
        lineShown_ = false;
    }

private:
    void Write(std::string_view text) {
        if (options_.write)
            options_.write(text);
    }

    ConsoleOptions options_;
    std::mutex mutex_;
    bool lineShown_ = false;
};

class ConsoleProgressWindow final : public IProgressWindow {
public:
    explicit ConsoleProgressWindow(Console& console) : console_(console) {}

    int RunModal(ProgressDialogProc& proc) override {
        proc.OnInitDialog();
        const bool terminal = console_.Options().terminal;
        const bool interrupts = terminal && console_.Options().catchInterrupts;
        if (interrupts)
            platform::CatchInterrupts();
        // Presses counted before this point are taken as seen and do not cancel this dialog.
        unsigned interruptsSeen = interrupts ? platform::InterruptCount() : 0;
        Clock::time_point nextDraw = Clock::now();

        std::unique_lock lock(mutex_);
        while (!ended_) {
            if (interrupts && platform::InterruptCount() != interruptsSeen) {
                // Takes over the whole count, so several presses between two passes act as one.
                interruptsSeen = platform::InterruptCount();
                // Ctrl+C is the console's Cancel button: where the window hides its Cancel
                // (at 100 %, or a device family that never cancels) it presses nothing, and
                // the next Ctrl+C ends the process as usual.
                if (!cancelShown_)
                    continue;
                cancelPressed_ = true;
                dirty_ = true;
                // OnCommand leads to CProgressDlg::SetItemText and back into this window's
                // SetItemText, which locks mutex_; still holding it here would deadlock.
                lock.unlock();
                // The console's Cancel button: the same handling as a click.
                proc.OnCommand(IDCANCEL_BUTTON);
                lock.lock();
                continue;
            }
            if (terminal && dirty_ && Clock::now() >= nextDraw) {
                const std::string line = LineLocked();
                // Cleared before the lock is let go, so a value that changes during the drawing
                // marks the line dirty again and is drawn next time. Drawing without the lock
                // keeps a slow terminal from blocking the setters.
                dirty_ = false;
                lock.unlock();
                console_.DrawLine(line);
                lock.lock();
                nextDraw = Clock::now() + kRedrawInterval;
                continue;
            }
            if (interrupts) {
                // Ctrl+C is seen by polling: a signal handler may not wake a condition variable.
                cv_.wait_for(lock, kRedrawInterval);
            } else if (terminal && dirty_) {
                // Waits only for the rest of the interval: 30 ms after a draw, a change waits
                // about 70 ms more. A notification wakes it earlier and the loop tests everything
                // again.
                cv_.wait_until(lock, nextDraw);
            } else {
                // Nothing is due to be drawn. Without a terminal the loop stays here until
                // EndDialog, since changes wake it but draw nothing.
                cv_.wait(lock);
            }
        }
        const int result = result_;
        lock.unlock();
        if (interrupts)
            platform::UncatchInterrupts();
        console_.ClearLine();
        return result;
    }

    void EndDialog(int result) override {
        std::lock_guard lock(mutex_);
        // The first result stands. Because ended_ stays set, a RunModal that reaches its loop only
        // after this call leaves at once.
        if (ended_)
            return;
        ended_ = true;
        result_ = result;
        cv_.notify_all();
    }

    void SetTitle(const std::string&) override {}

    void SetItemText(int id, const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts_[id] = text;
        Changed();
    }

    void SetBarPosition(int position) override {
        std::lock_guard lock(mutex_);
        // LineLocked relies on this range: a position above 100 would make its count of blanks
        // negative, which as a string length becomes enormous.
        bar_ = position < 0 ? 0 : (position > 100 ? 100 : position);
        Changed();
    }

    void ShowItem(int id, bool show) override {
        if (id != IDCANCEL_BUTTON)
            return;
        std::lock_guard lock(mutex_);
        // No redraw is needed, as the line does not draw the button; RunModal reads the flag at
        // the next Ctrl+C.
        cancelShown_ = show;
    }

private:
    void Changed() {
        dirty_ = true;
        cv_.notify_all();
    }

    // Needs mutex_ held, as texts_ is filled from other threads; an empty text counts as missing
    // and gives the fallback.
    std::string Text(int id, const char* fallback) const {
        auto it = texts_.find(id);
        return it == texts_.end() || it->second.empty() ? fallback : it->second;
    }

    // "<status>  [=====     ]  45%  <page label> <page>", kept short enough for one line.
    std::string LineLocked() const {
        std::string line =
            platform::TruncateToUtf16Units(Text(IDC_PROGRESS_STATUS, "Scanning"), kStatusUnits);
        // Whole-number division, one sign for each full 5 percent: 45 gives 9 signs and 11 blanks,
        // 4 gives none, and only 100 fills the bar.
        const int filled = bar_ * kBarWidth / 100;
        line += "  [" + std::string(filled, '=') + std::string(kBarWidth - filled, ' ') + "] ";
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", bar_);
        line += percent;
        line += "  " + Text(IDC_PROGRESS_PAGE_LABEL, "Page") + " " + Text(IDC_PROGRESS_PAGE, "0");
        // Only a Ctrl+C taken by RunModal sets this; the text is what the dialog last put on its
        // Cancel button.
        if (cancelPressed_)
            line += "  " + Text(IDCANCEL_BUTTON, "Cancelling");
        return line;
    }

    Console& console_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, std::string> texts_;
    int bar_ = 0;
    bool dirty_ = false;
    bool cancelPressed_ = false;
    bool cancelShown_ = true;
    bool ended_ = false;
    int result_ = 0;
};

// Empty because the instruction is already printed when this is made, so there is nothing to take
// down when the prompt ends.
class ConsolePrompt final : public IPromptWindow {};

class ConsoleBackend final : public UiBackend {
public:
    explicit ConsoleBackend(ConsoleOptions options) : console_(std::move(options)) {}

    void ShowError(const std::string& text) override { console_.Message(text); }
    bool ShowsWindows() override { return false; }

    int RunSettings(const std::string& settingsFilePath) override {
        console_.Message("the settings dialog needs a display (set DISPLAY or WAYLAND_DISPLAY "
                         "and start ostrada-pushscanner without arguments there)");
        if (!settingsFilePath.empty())
            console_.Message("the settings are kept in " + settingsFilePath);
        return 0;
    }

    int RunButtons(const std::string& buttonsFilePath, const std::string&) override {
        console_.Message("the scanner buttons window needs a display (set DISPLAY or "
                         "WAYLAND_DISPLAY and start ostrada-pushscanner --buttons there)");
        console_.Message("the buttons are set up in " + buttonsFilePath +
                         " (see man 5 buttons.ini)");
        return 0;
    }

    std::unique_ptr<IProgressWindow> CreateProgressWindow() override {
        return std::make_unique<ConsoleProgressWindow>(console_);
    }

    std::unique_ptr<IPromptWindow> ShowManualDuplexPrompt(const std::string& caption,
                                                          const std::string& text) override {
        console_.Message(caption.empty() ? text : caption + ": " + text);
        return std::make_unique<ConsolePrompt>();
    }

private:
    Console console_;
};

} // namespace

ConsoleOptions DefaultConsoleOptions() {
    ConsoleOptions options;
    options.write = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        // The progress line ends without a newline, so it is flushed to appear at once whatever
        // the buffering.
        std::fflush(stderr);
    };
    options.terminal = platform::StandardErrorIsTerminal();
    options.catchInterrupts = options.terminal;
    return options;
}

std::unique_ptr<UiBackend> MakeConsoleBackend(ConsoleOptions options) {
    return std::make_unique<ConsoleBackend>(std::move(options));
}

} // namespace ostrada::ui
