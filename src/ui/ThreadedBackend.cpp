#include "ui/ThreadedBackend.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/signals.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "ui/ButtonsDialog.h"
#include "ui/SettingsDialog.h"

namespace ostrada::ui {

namespace {

std::mutex g_hooksMutex;
SettingsHooks g_hooks;

// Runs `task` on the UI thread and waits for it (at once when already there).
void RunOnUiThread(IDrawing& drawing, const std::function<void()>& task) {
    if (drawing.IsUiThread()) {
        task();
        return;
    }
    auto done = std::make_shared<platform::Event>();
    drawing.Post([&task, done] {
        task();
        done->Set();
    });
    done->Wait();
}

// One progress window: the view lives on the UI thread, the dialog procedure runs on the
// dialog thread (RunModal), the worker changes controls from its own. Shared by the window
// object and every task in flight, so whichever ends last frees it.
struct ProgressShared final : IProgressViewEvents {
    explicit ProgressShared(IDrawing& d) : drawing(d) {}

    IDrawing& drawing;
    std::mutex mutex;
    std::condition_variable cv;
    ProgressViewState state;
    bool showRequested = false; // the view is to be shown (after the dialog initialised)
    bool updatePosted = false;  // one update task is on its way: later changes ride along
    std::deque<int> events;     // for the dialog thread: 0 initialised, >0 button, -1 close box
    bool ended = false;
    int result = 0;
    std::unique_ptr<IProgressView> view; // UI thread only

    // UI thread: the view's reports go to the dialog thread.
    void OnButton(int id) override { Push(id); }
    void OnCloseBox() override { Push(-1); }

    void Push(int event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        cv.notify_all();
    }

    // Any thread, mutex held: makes sure one update task will show the current state.
    void ChangedLocked(const std::shared_ptr<ProgressShared>& self) {
        if (!showRequested || updatePosted || ended)
            return;
        updatePosted = true;
        drawing.Post([self] { self->ApplyOnUiThread(); });
    }

    void ApplyOnUiThread() {
        ProgressViewState copy;
        {
            std::lock_guard lock(mutex);
            updatePosted = false;
            if (ended)
                return;
            copy = state;
        }
        if (view)
            view->Update(copy);
    }
};

class ThreadedProgressWindow final : public IProgressWindow {
public:
    explicit ThreadedProgressWindow(IDrawing& drawing)
        : s_(std::make_shared<ProgressShared>(drawing)) {}

    ~ThreadedProgressWindow() override {
        EndDialog(0);
        auto s = s_;
        s->drawing.Post([s] { s->view.reset(); });
    }

    int RunModal(ProgressDialogProc& proc) override {
        auto s = s_;
        // The window is made on the UI thread; it reports back when it exists.
        s->drawing.Post([s] {
            {
                std::lock_guard lock(s->mutex);
                if (s->ended)
                    return;
            }
            s->view = s->drawing.ShowProgress(*s);
            s->Push(0);
        });
        std::unique_lock lock(s->mutex);
        for (;;) {
            s->cv.wait(lock, [&] { return s->ended || !s->events.empty(); });
            if (s->ended)
                break;
            const int event = s->events.front();
            s->events.pop_front();
            lock.unlock();
            if (event == 0) {
                proc.OnInitDialog();
                // Shown once its texts are in, as a dialog is after its initialisation.
                std::lock_guard shown(s->mutex);
                s->showRequested = true;
                s->ChangedLocked(s);
            } else if (event == -1) {
                if (!proc.OnSysClose())
                    proc.OnCommand(IDCANCEL_BUTTON);
            } else {
                proc.OnCommand(event);
            }
            lock.lock();
        }
        const int result = s->result;
        lock.unlock();
        s->drawing.Post([s] { s->view.reset(); });
        return result;
    }

    void EndDialog(int result) override {
        std::lock_guard lock(s_->mutex);
        if (s_->ended)
            return;
        s_->ended = true;
        s_->result = result;
        s_->cv.notify_all();
    }

    void SetTitle(const std::string& title) override {
        std::lock_guard lock(s_->mutex);
        s_->state.title = title;
        s_->ChangedLocked(s_);
    }
    void SetItemText(int id, const std::string& text) override {
        std::lock_guard lock(s_->mutex);
        s_->state.texts[id] = text;
        s_->ChangedLocked(s_);
    }
    void SetBarPosition(int position) override {
        std::lock_guard lock(s_->mutex);
        s_->state.bar = position;
        s_->ChangedLocked(s_);
    }
    void ShowItem(int id, bool show) override {
        std::lock_guard lock(s_->mutex);
        s_->state.shown[id] = show;
        s_->ChangedLocked(s_);
    }

private:
    std::shared_ptr<ProgressShared> s_;
};

// The prompt's view, destroyed on the UI thread whichever thread lets it go.
class ThreadedPrompt final : public IPromptWindow {
public:
    ThreadedPrompt(IDrawing& drawing, std::shared_ptr<std::unique_ptr<IPromptView>> view)
        : drawing_(drawing), view_(std::move(view)) {}
    ~ThreadedPrompt() override {
        auto view = view_;
        if (drawing_.IsUiThread())
            view->reset();
        else
            drawing_.Post([view] { view->reset(); });
    }

private:
    IDrawing& drawing_;
    std::shared_ptr<std::unique_ptr<IPromptView>> view_;
};

class ThreadedBackend final : public UiBackend {
public:
    explicit ThreadedBackend(std::unique_ptr<IDrawing> drawing) : drawing_(std::move(drawing)) {
        drawing_->SetEndRequested([] { return platform::TerminationRequested(); });
    }

    void ShowError(const std::string& text) override {
        RunOnUiThread(*drawing_, [&] { drawing_->ShowError(text); });
    }

    int RunSettings(const std::string& settingsFilePath) override {
        int result = 0;
        RunOnUiThread(*drawing_, [&] {
            SettingsDialogLogic logic(settingsFilePath, GetSettingsHooks());
            result = drawing_->RunSettings(logic);
        });
        return result;
    }

    int RunButtons(const std::string& buttonsFilePath, const std::string& statePath) override {
        int result = 0;
        RunOnUiThread(*drawing_, [&] {
            ButtonsDialogLogic logic(buttonsFilePath, statePath);
            result = drawing_->RunButtons(logic);
        });
        return result;
    }

    std::unique_ptr<IProgressWindow> CreateProgressWindow() override {
        return std::make_unique<ThreadedProgressWindow>(*drawing_);
    }

    std::unique_ptr<IPromptWindow> ShowManualDuplexPrompt(const std::string& caption,
                                                          const std::string& text) override {
        auto view = std::make_shared<std::unique_ptr<IPromptView>>();
        RunOnUiThread(*drawing_, [&] { *view = drawing_->ShowPrompt(caption, text); });
        return std::make_unique<ThreadedPrompt>(*drawing_, std::move(view));
    }

    void RunMainThreadWait(const std::function<void()>& wait) override {
        if (!drawing_->IsUiThread()) {
            wait();
            return;
        }
        // The wait runs beside the loop; its end ends the loop.
        std::thread waiter([&] {
            wait();
            drawing_->Quit();
        });
        drawing_->RunLoop();
        waiter.join();
    }

private:
    std::unique_ptr<IDrawing> drawing_;
};

} // namespace

void SetSettingsHooks(SettingsHooks hooks) {
    std::lock_guard lock(g_hooksMutex);
    g_hooks = std::move(hooks);
}

SettingsHooks GetSettingsHooks() {
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

std::unique_ptr<UiBackend> MakeThreadedBackend(std::unique_ptr<IDrawing> drawing) {
    return std::make_unique<ThreadedBackend>(std::move(drawing));
}

} // namespace ostrada::ui
