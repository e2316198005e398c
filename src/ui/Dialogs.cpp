#include "ui/Dialogs.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kvrc.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "ui/ButtonsDialog.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/CProgressDlg.h"
#include "ui/ConsoleBackend.h"
#include "ui/DeferredBackend.h"
#include "ui/Drawing.h"
#include "ui/ThreadedBackend.h"
#include "ui/UiBackend.h"

namespace ostrada::ui {

namespace {

std::atomic<PFN_KvrcString> g_kvrcString{nullptr};
std::atomic<PFN_KvrcBitmap> g_kvrcBitmap{nullptr};
std::atomic<PFN_KvrcDialog> g_kvrcDialog{nullptr};
std::atomic<UiBackend*> g_testBackend{nullptr};

// What the Qt module gets from the agent.
class Host final : public IUiHost {
public:
    bool String(int id, std::string* text) override {
        *text = LoadResString(id);
        return !text->empty();
    }
    std::string Bitmap(int id) override { return LoadResBitmap(id); }
    std::string DialogTemplate(int id) override { return LoadResDialog(id); }
    void Trace(const std::string& line) override { platform::Trace(line); }
    std::string ProductName() override { return ProgressTitle(); }
    void CancelPrompt() override { GetManualDuplexDlg().Cancel(); }
};

bool IsMainThread() {
    return platform::CurrentThreadId() == platform::CurrentProcessId();
}

// Whether Qt may draw the windows: a display is named, or, for tests without one, windows
// drawn into memory (Qt's offscreen platform) are asked for by OSTRADA_QT_OFFSCREEN as well,
// since nobody could close such an error dialog and the job would wait for it forever.
bool WindowsPossible() {
    if (platform::GetEnvNonEmpty("DISPLAY") || platform::GetEnvNonEmpty("WAYLAND_DISPLAY"))
        return true;
    const auto platformName = platform::GetEnvNonEmpty("QT_QPA_PLATFORM");
    return platformName && *platformName == "offscreen" &&
           platform::GetEnvNonEmpty("OSTRADA_QT_OFFSCREEN").has_value();
}

// The Qt module beside the executable, when a display is there and a connection to it opens.
std::unique_ptr<UiBackend> TryQtBackend() {
    if (!WindowsPossible())
        return nullptr;
    const auto exe = platform::ExecutablePath();
    if (!exe)
        return nullptr;
    const std::string path = platform::ParentFolder(*exe) + "/" + kQtModuleFileName;
    std::string error;
    // Loaded once and kept: Qt does not survive being unloaded.
    static std::unique_ptr<platform::Module> module;
    module = platform::Module::Load(path, nullptr, &error);
    if (!module) {
        platform::Trace("Qt module not loaded (" + path + "): " + error);
        return nullptr;
    }
    auto open = module->Function<PFN_OstradaUiOpen>("OstradaUiOpen");
    if (!open) {
        platform::Trace("Qt module without OstradaUiOpen: " + path);
        return nullptr;
    }
    static Host host;
    std::string why;
    IDrawing* drawing = open(kDrawingAbiVersion, &host, &why);
    if (!drawing) {
        platform::Trace("no display connection: " + why);
        return nullptr;
    }
    return MakeThreadedBackend(std::unique_ptr<IDrawing>(drawing));
}

// The one place that decides how dialogs are drawn: Qt when a display can be used and this is
// the main thread (Qt's widgets live there); the console stand-ins otherwise.
UiBackend* ChooseBackend() {
    std::unique_ptr<UiBackend> chosen;
    if (IsMainThread())
        chosen = TryQtBackend();
    if (!chosen)
        chosen = MakeConsoleBackend(DefaultConsoleOptions());
    // Never destroyed: windows may still be going away while the process ends.
    return chosen.release();
}

// The backend in use, chosen once. Without deferral the first asker chooses; with it (a push
// job with a display) only the main thread does, and other threads wait for it.
class AgentChoice final : public BackendChoice {
public:
    UiBackend* Wait(const std::function<bool()>& giveUp) override {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (chosen_)
                return chosen_;
            if (!choosing_ && (!deferred_ || IsMainThread())) {
                choosing_ = true;
                lock.unlock();
                UiBackend* chosen = ChooseBackend();
                lock.lock();
                chosen_ = chosen;
                choosing_ = false;
                cv_.notify_all();
                return chosen_;
            }
            if (giveUp && giveUp())
                return nullptr;
            ++waiters_;
            cv_.wait(lock);
            --waiters_;
        }
    }

    void Wake() override {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

    // The backend if chosen; else the deferring one when the choice is deferred; else nullptr.
    UiBackend* Current() {
        std::lock_guard lock(mutex_);
        if (chosen_)
            return chosen_;
        if (deferred_) {
            if (!front_)
                front_ = MakeDeferredBackend(*this);
            return front_.get();
        }
        return nullptr;
    }

    void Defer() {
        std::lock_guard lock(mutex_);
        if (!chosen_)
            deferred_ = true;
    }

    // The main thread is about to wait for other threads without choosing: a thread already
    // waiting for the choice gets it now; later askers choose for themselves.
    void Settle() {
        {
            std::lock_guard lock(mutex_);
            if (chosen_ || !deferred_)
                return;
            if (waiters_ == 0 && !choosing_) {
                deferred_ = false;
                return;
            }
        }
        Wait({});
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    UiBackend* chosen_ = nullptr;
    bool choosing_ = false;
    bool deferred_ = false;
    int waiters_ = 0;
    std::unique_ptr<UiBackend> front_; // kept: callers may hold it past the choice
};

AgentChoice& Choice() {
    // Never destroyed, like the backend it chooses.
    static AgentChoice* const choice = new AgentChoice;
    return *choice;
}

} // namespace

void SetResourceModule(const platform::Module* module) {
    PFN_KvrcString fn = module ? module->Function<PFN_KvrcString>("KvrcString") : nullptr;
    if (module && !fn)
        platform::Trace("resource module without KvrcString: " + module->Path());
    g_kvrcString.store(fn);
    g_kvrcBitmap.store(module ? module->Function<PFN_KvrcBitmap>("KvrcBitmap") : nullptr);
    g_kvrcDialog.store(module ? module->Function<PFN_KvrcDialog>("KvrcDialog") : nullptr);
}

std::string LoadResBitmap(int id) {
    PFN_KvrcBitmap fn = g_kvrcBitmap.load();
    if (!fn)
        return {};
    std::size_t size = 0;
    const unsigned char* bytes = fn(id, &size);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

std::string LoadResDialog(int id) {
    PFN_KvrcDialog fn = g_kvrcDialog.load();
    if (!fn)
        return {};
    const char* text = fn(id);
    return text ? std::string(text) : std::string();
}

std::string LoadResString(int id) {
    PFN_KvrcString fn = g_kvrcString.load();
    if (!fn)
        return {};
    const char* text = fn(id);
    return text ? std::string(text) : std::string();
}

UiBackend& Backend() {
    if (UiBackend* test = g_testBackend.load())
        return *test;
    if (UiBackend* current = Choice().Current())
        return *current;
    return *Choice().Wait({});
}

void PrepareBackend() {
    if (!g_testBackend.load())
        Choice().Wait({});
}

void DeferBackend() {
    // Without a display the console is chosen at once: there is nothing to start.
    if (WindowsPossible())
        Choice().Defer();
    else
        PrepareBackend();
}

void SettleBackend() {
    Choice().Settle();
}

void WaitOnMainThread(const std::function<void()>& wait) {
    Backend().RunMainThreadWait(wait);
}

void SetBackendForTesting(UiBackend* backend) {
    g_testBackend.store(backend);
}

void ShowErrorDialog(const std::string& text) {
    Backend().ShowError(text);
}

bool ShowsWindows() {
    return Backend().ShowsWindows();
}

int RunSettingsDialog(const std::string& settingsFilePath) {
    return Backend().RunSettings(settingsFilePath);
}

int RunButtonsDialog() {
    return Backend().RunButtons(ButtonsFilePath(), MonitorStatePath());
}

} // namespace ostrada::ui
