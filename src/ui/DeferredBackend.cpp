#include "ui/DeferredBackend.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace ostrada::ui {

namespace {

// The dialog procedure for the chosen backend's window: the dialog was initialised already,
// against the record, when it was first run.
class InitialisedProc final : public ProgressDialogProc {
public:
    explicit InitialisedProc(ProgressDialogProc& inner) : inner_(inner) {}
    bool OnInitDialog() override { return true; }
    bool OnCommand(int id) override { return inner_.OnCommand(id); }
    bool OnSysClose() override { return inner_.OnSysClose(); }

private:
    ProgressDialogProc& inner_;
};

class DeferredProgressWindow final : public IProgressWindow {
public:
    explicit DeferredProgressWindow(BackendChoice& choice) : choice_(choice) {}

    // The dialog thread has left RunModal by now (the dialog object joins it first), so the
    // chosen backend's window goes with this one.
    ~DeferredProgressWindow() override { EndDialog(0); }

    int RunModal(ProgressDialogProc& proc) override {
        // Initialised at once: the texts go into the record, and whoever waits for the
        // initialisation (the scan worker) goes on while the backend is chosen.
        proc.OnInitDialog();
        UiBackend* backend = choice_.Wait([this] {
            std::lock_guard lock(mutex_);
            return ended_;
        });
        std::unique_ptr<IProgressWindow> window;
        if (backend)
            window = backend->CreateProgressWindow();
        IProgressWindow* shown = nullptr;
        {
            std::unique_lock lock(mutex_);
            if (!window || ended_) {
                // Ended before the choice, or no window can be made: the dialog still lasts
                // until it is ended.
                cv_.wait(lock, [this] { return ended_; });
                return result_;
            }
            if (titleSet_)
                window->SetTitle(title_);
            for (const auto& [id, text] : texts_)
                window->SetItemText(id, text);
            for (const auto& [id, show] : shown_)
                window->ShowItem(id, show);
            if (barSet_)
                window->SetBarPosition(bar_);
            window_ = std::move(window);
            shown = window_.get();
        }
        InitialisedProc initialised(proc);
        return shown->RunModal(initialised);
    }

    void EndDialog(int result) override {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            result_ = result;
            if (window_)
                window_->EndDialog(result);
            cv_.notify_all();
        }
        choice_.Wake();
    }

    void SetTitle(const std::string& title) override {
        std::lock_guard lock(mutex_);
        if (window_) {
            window_->SetTitle(title);
            return;
        }
        title_ = title;
        titleSet_ = true;
    }
    void SetItemText(int id, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (window_) {
            window_->SetItemText(id, text);
            return;
        }
        texts_[id] = text;
    }
    void SetBarPosition(int position) override {
        std::lock_guard lock(mutex_);
        if (window_) {
            window_->SetBarPosition(position);
            return;
        }
        bar_ = position;
        barSet_ = true;
    }
    void ShowItem(int id, bool show) override {
        std::lock_guard lock(mutex_);
        if (window_) {
            window_->ShowItem(id, show);
            return;
        }
        shown_[id] = show;
    }

private:
    BackendChoice& choice_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
    int result_ = 0;
    // What the window is to show, until the chosen backend's window exists.
    std::string title_;
    bool titleSet_ = false;
    std::map<int, std::string> texts_;
    std::map<int, bool> shown_;
    int bar_ = 0;
    bool barSet_ = false;
    std::unique_ptr<IProgressWindow> window_; // the chosen backend's, once made
};

class DeferredBackend final : public UiBackend {
public:
    explicit DeferredBackend(BackendChoice& choice) : choice_(choice) {}

    void ShowError(const std::string& text) override { Chosen().ShowError(text); }
    bool ShowsWindows() override { return Chosen().ShowsWindows(); }

    int RunSettings(const std::string& settingsFilePath) override {
        return Chosen().RunSettings(settingsFilePath);
    }
    int RunButtons(const std::string& buttonsFilePath, const std::string& statePath) override {
        return Chosen().RunButtons(buttonsFilePath, statePath);
    }

    std::unique_ptr<IProgressWindow> CreateProgressWindow() override {
        // Never waits: the chosen backend's window when there is one already (or this is the
        // main thread, which chooses), a recording one otherwise.
        if (UiBackend* backend = choice_.Wait([] { return true; }))
            return backend->CreateProgressWindow();
        return std::make_unique<DeferredProgressWindow>(choice_);
    }

    std::unique_ptr<IPromptWindow> ShowManualDuplexPrompt(const std::string& caption,
                                                          const std::string& text) override {
        return Chosen().ShowManualDuplexPrompt(caption, text);
    }

    void RunMainThreadWait(const std::function<void()>& wait) override {
        Chosen().RunMainThreadWait(wait);
    }

private:
    UiBackend& Chosen() { return *choice_.Wait({}); }

    BackendChoice& choice_;
};

} // namespace

std::unique_ptr<UiBackend> MakeDeferredBackend(BackendChoice& choice) {
    return std::make_unique<DeferredBackend>(choice);
}

} // namespace ostrada::ui
