// Test doubles for the dialogs: a backend that records what the dialogs show, a progress
// window whose buttons a test presses on the dialog thread, and the test resource module.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module.h"
#include "ui/UiBackend.h"

namespace ostrada::ui::test {

// What one progress window has shown; outlives the window so tests can look after it ended.
struct WindowState {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<int, std::string> texts;
    std::map<int, bool> shown;
    std::string title;
    int bar = -1;
    bool initialised = false;
    bool ended = false;
    bool returned = false; // RunModal has returned
    int result = 0;
    bool destroyed = false;       // the window object is gone (its dialog object freed it)
    std::deque<int> commands;     // queued button presses; -1 is the close box, -2 runs `action`
    std::function<void()> action; // run on the dialog thread by command -2
    int commandsDone = 0;
    int controlCalls = 0; // SetItemText, SetBarPosition and ShowItem calls that reached it
    int commandsQueued = 0;

    std::string Text(int id);
    bool Shown(int id, bool otherwise);
    int Bar();
    // Presses a button on the dialog thread and returns when it has been handled.
    void Press(int id);
    // Waits until the dialog thread has left the dialog.
    void WaitReturned();
    bool Ended();
    void WaitDestroyed();
};

class FakeProgressWindow final : public IProgressWindow {
public:
    explicit FakeProgressWindow(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
    ~FakeProgressWindow() override;
    int RunModal(ProgressDialogProc& proc) override;
    void EndDialog(int result) override;
    void SetTitle(const std::string& title) override;
    void SetItemText(int id, const std::string& text) override;
    void SetBarPosition(int position) override;
    void ShowItem(int id, bool show) override;

private:
    std::shared_ptr<WindowState> state_;
};

class FakeBackend final : public UiBackend {
public:
    FakeBackend();           // installs itself
    ~FakeBackend() override; // uninstalls itself

    void ShowError(const std::string& text) override;
    int RunSettings(const std::string& settingsFilePath) override;
    int RunButtons(const std::string& buttonsFilePath, const std::string& statePath) override;
    std::unique_ptr<IProgressWindow> CreateProgressWindow() override;
    std::unique_ptr<IPromptWindow> ShowManualDuplexPrompt(const std::string& caption,
                                                          const std::string& text) override;

    std::vector<std::string> Errors();
    std::vector<std::string> Prompts();
    std::vector<std::shared_ptr<WindowState>> Windows();
    std::shared_ptr<WindowState> LastWindow();
    int PromptsOpen();

    // CreateProgressWindow gives nullptr (a dialog that cannot be made).
    bool failWindows = false;
    // Runs on another thread while the prompt is being shown (a driver notification racing
    // the prompt's creation).
    std::function<void()> whileShowingPrompt;

private:
    std::mutex mutex_;
    std::vector<std::string> errors_;
    std::vector<std::string> prompts_;
    std::vector<std::shared_ptr<WindowState>> windows_;
    std::shared_ptr<int> promptsOpen_ = std::make_shared<int>(0);
};

// Loads the test resource module and makes it the current one for the guard's lifetime.
class TestResources {
public:
    TestResources();
    ~TestResources();

private:
    std::unique_ptr<platform::Module> module_;
};

} // namespace ostrada::ui::test
