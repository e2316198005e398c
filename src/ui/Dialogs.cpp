#include "ui/Dialogs.h"

#include <atomic>

#include "kvrc.h"
#include "platform/module.h"
#include "platform/trace.h"
#include "ui/ConsoleBackend.h"
#include "ui/UiBackend.h"

namespace ostrada::ui {

namespace {

std::atomic<PFN_KvrcString> g_kvrcString{nullptr};
std::atomic<UiBackend*> g_testBackend{nullptr};

// The one place that decides how dialogs are drawn. A Qt backend comes here: it is chosen when
// DISPLAY or WAYLAND_DISPLAY is set and a connection to that display works; everything else
// gets the console stand-ins.
std::unique_ptr<UiBackend> ChooseBackend() {
    return MakeConsoleBackend(DefaultConsoleOptions());
}

} // namespace

void SetResourceModule(const platform::Module* module) {
    PFN_KvrcString fn = module ? module->Function<PFN_KvrcString>("KvrcString") : nullptr;
    if (module && !fn)
        platform::Trace("resource module without KvrcString: " + module->Path());
    g_kvrcString.store(fn);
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
    static const std::unique_ptr<UiBackend> chosen = ChooseBackend();
    return *chosen;
}

void SetBackendForTesting(UiBackend* backend) {
    g_testBackend.store(backend);
}

void ShowErrorDialog(const std::string& text) {
    Backend().ShowError(text);
}

int RunSettingsDialog(const std::string& settingsFilePath) {
    return Backend().RunSettings(settingsFilePath);
}

} // namespace ostrada::ui
