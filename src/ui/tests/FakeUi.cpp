/*
 * Stands in for the real dialogs so tests can run them without a screen. FakeBackend installs
 * itself as the UI backend, records errors and prompts, and hands out progress windows whose
 * WindowState it also keeps. The test thread and the dialog thread meet only in that state: Press
 * queues a command, RunModal takes it out and passes it to the dialog code, and one mutex and
 * condition variable carry the signals both ways. TestResources supplies the texts and has to
 * outlive their use.
 */
#include "FakeUi.h"

#include <stdexcept>
#include <thread>

#include "ui/Dialogs.h"

namespace ostrada::ui::test {

std::string WindowState::Text(int id) {
    std::lock_guard lock(mutex);
    // "<unset>" tells a control that was never written from one set to an empty text.
    auto it = texts.find(id);
    return it == texts.end() ? std::string("<unset>") : it->second;
}

bool WindowState::Shown(int id, bool otherwise) {
    std::lock_guard lock(mutex);
    auto it = shown.find(id);
    return it == shown.end() ? otherwise : it->second;
}

int WindowState::Bar() {
    std::lock_guard lock(mutex);
    return bar;
}

// Each press takes a number and waits until that many commands are done: the third press returns
// once commandsDone reaches 3. This works because RunModal handles the queue in order. The
// `returned` test frees a press queued too late to be handled. Calling this from the dialog thread
// would deadlock.
void WindowState::Press(int id) {
    std::unique_lock lock(mutex);
    commands.push_back(id);
    const int mine = ++commandsQueued;
    cv.notify_all();
    cv.wait(lock, [&] { return commandsDone >= mine || returned; });
}

void WindowState::WaitReturned() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return returned; });
}

bool WindowState::Ended() {
    std::lock_guard lock(mutex);
    return ended;
}

void WindowState::WaitDestroyed() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return destroyed; });
}

FakeProgressWindow::~FakeProgressWindow() {
    // state_ is still a member here, so the mutex outlives the lock even if this window is the
    // last owner.
    std::lock_guard lock(state_->mutex);
    state_->destroyed = true;
    state_->cv.notify_all();
}

int FakeProgressWindow::RunModal(ProgressDialogProc& proc) {
    {
        std::lock_guard lock(state_->mutex);
        state_->initialised = true;
    }
    proc.OnInitDialog();
    std::unique_lock lock(state_->mutex);
    for (;;) {
        // Ending does not drop queued presses: the loop leaves only once the queue is empty too.
        state_->cv.wait(lock, [&] { return state_->ended || !state_->commands.empty(); });
        if (state_->commands.empty())
            break;
        const int id = state_->commands.front();
        state_->commands.pop_front();
        // The dialog code may call back into SetItemText or EndDialog, which lock this same
        // non-recursive mutex.
        lock.unlock();
        if (id == -2) {
            if (state_->action)
                state_->action();
        } else if (id == -1) {
            // A false result means the close box was not dealt with, so it becomes a press of
            // Cancel.
            if (!proc.OnSysClose())
                proc.OnCommand(IDCANCEL_BUTTON);
        } else {
            proc.OnCommand(id);
        }
        lock.lock();
        ++state_->commandsDone;
        state_->cv.notify_all();
    }
    lock.unlock();
    // A real dialog thread still runs dialog code after the end was asked for; touching the
    // object here shows under ASan when it was freed too early.
    proc.OnSysClose();
    lock.lock();
    state_->returned = true;
    state_->cv.notify_all();
    return state_->result;
}

void FakeProgressWindow::EndDialog(int result) {
    std::lock_guard lock(state_->mutex);
    // The first result wins: EndDialog(1) followed by EndDialog(2) leaves 1.
    if (state_->ended)
        return;
    state_->ended = true;
    state_->result = result;
    state_->cv.notify_all();
}

void FakeProgressWindow::SetTitle(const std::string& title) {
    std::lock_guard lock(state_->mutex);
    state_->title = title;
}

void FakeProgressWindow::SetItemText(int id, const std::string& text) {
    std::lock_guard lock(state_->mutex);
    state_->texts[id] = text;
    ++state_->controlCalls;
}

void FakeProgressWindow::SetBarPosition(int position) {
    std::lock_guard lock(state_->mutex);
    state_->bar = position;
    ++state_->controlCalls;
}

void FakeProgressWindow::ShowItem(int id, bool show) {
    std::lock_guard lock(state_->mutex);
    state_->shown[id] = show;
    ++state_->controlCalls;
}

namespace {
// Counts itself as open for as long as it lives. It borrows the backend's mutex, so it must be
// destroyed before the backend.
class FakePrompt final : public IPromptWindow {
public:
    FakePrompt(std::mutex& mutex, std::shared_ptr<int> open)
        : mutex_(mutex), open_(std::move(open)) {
        std::lock_guard lock(mutex_);
        ++*open_;
    }
    ~FakePrompt() override {
        std::lock_guard lock(mutex_);
        --*open_;
    }

private:
    std::mutex& mutex_;
    std::shared_ptr<int> open_;
};
} // namespace

FakeBackend::FakeBackend() {
    SetBackendForTesting(this);
}
FakeBackend::~FakeBackend() {
    // Clears the backend rather than restoring an earlier one, so two of these must not overlap.
    SetBackendForTesting(nullptr);
}

void FakeBackend::ShowError(const std::string& text) {
    std::lock_guard lock(mutex_);
    errors_.push_back(text);
}

int FakeBackend::RunSettings(const std::string&) {
    return 0;
}

int FakeBackend::RunButtons(const std::string&, const std::string&) {
    return 0;
}

std::unique_ptr<IProgressWindow> FakeBackend::CreateProgressWindow() {
    if (failWindows)
        return nullptr;
    auto state = std::make_shared<WindowState>();
    std::lock_guard lock(mutex_);
    windows_.push_back(state);
    return std::make_unique<FakeProgressWindow>(state);
}

std::unique_ptr<IPromptWindow> FakeBackend::ShowManualDuplexPrompt(const std::string& caption,
                                                                   const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        prompts_.push_back(caption + "|" + text);
    }
    // mutex_ is free by now, so the callback may query the backend. It finishes before the prompt
    // object exists: Prompts() already lists this prompt, but PromptsOpen() does not count it yet.
    if (whileShowingPrompt)
        std::thread(whileShowingPrompt).join();
    return std::make_unique<FakePrompt>(mutex_, promptsOpen_);
}

std::vector<std::string> FakeBackend::Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<std::string> FakeBackend::Prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::vector<std::shared_ptr<WindowState>> FakeBackend::Windows() {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::shared_ptr<WindowState> FakeBackend::LastWindow() {
    std::lock_guard lock(mutex_);
    return windows_.empty() ? nullptr : windows_.back();
}

int FakeBackend::PromptsOpen() {
    std::lock_guard lock(mutex_);
    return *promptsOpen_;
}

TestResources::TestResources() {
    std::string error;
    module_ = platform::Module::Load(OSTRADA_TEST_KVRC, nullptr, &error);
    if (!module_)
        throw std::runtime_error("test resource module: " + error);
    SetResourceModule(module_.get());
}

TestResources::~TestResources() {
    // Runs before module_ is destroyed, so the current module never points at a freed one.
    SetResourceModule(nullptr);
}

} // namespace ostrada::ui::test
