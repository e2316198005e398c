// A private world for one test of the agent's start-up and intake: every folder the agent
// looks at (home, application data, Windows directory, temporary and runtime folders) lies in
// a fresh TempDir, the executable "is" <tmp>/install/ostrada-pushscanner, and dialogs go to a
// recording backend.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "ui/UiBackend.h"

namespace ostrada::test {

// Records what the agent would show.
class RecordingUi : public ui::UiBackend {
public:
    void ShowError(const std::string& text) override {
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    }
    int RunSettings(const std::string& settingsFilePath) override {
        std::lock_guard lock(mutex_);
        settingsRuns_.push_back(settingsFilePath);
        return 0;
    }
    std::unique_ptr<ui::IProgressWindow> CreateProgressWindow() override { return nullptr; }
    std::unique_ptr<ui::IPromptWindow> ShowManualDuplexPrompt(const std::string&,
                                                              const std::string&) override {
        if (onManualDuplexPrompt)
            onManualDuplexPrompt();
        return nullptr;
    }
    // Called on the thread that shows the manual duplex prompt, while it shows.
    std::function<void()> onManualDuplexPrompt;
    std::vector<std::string> Errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    std::vector<std::string> SettingsRuns() const {
        std::lock_guard lock(mutex_);
        return settingsRuns_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
    std::vector<std::string> settingsRuns_;
};

class AgentTestEnv {
public:
    AgentTestEnv() {
        for (const char* sub :
             {"home", "appdata", "config", "windows", "tmp", "run", "install", "scans"})
            platform::CreateFolder(tmp_ / sub);
        Set("HOME", tmp_ / "home");
        Set("APPDATA", tmp_ / "appdata");
        Set("XDG_CONFIG_HOME", tmp_ / "config");
        Set("WINDIR", tmp_ / "windows");
        Set("TMP", tmp_ / "tmp");
        Set("TEMP", std::nullopt);
        Set("TMPDIR", std::nullopt);
        Set("XDG_RUNTIME_DIR", tmp_ / "run");
        Set("XDG_PICTURES_DIR", std::nullopt);
        Set("LC_ALL", std::nullopt);
        Set("LC_MESSAGES", std::nullopt);
        Set("LANG", std::string("C"));
        Set("DISPLAY", std::nullopt);
        Set("WAYLAND_DISPLAY", std::nullopt);
        // Lines no capture takes go to a file of this world, not to the system log.
        Set("OSTRADA_TRACE", tmp_ / "trace.log");
        platform::SetExecutablePathForTesting(ExecutablePath());
        ui::SetBackendForTesting(&ui_);
        platform::SetLauncherForTesting([this](const std::vector<std::string>& argv, bool hidden) {
            std::lock_guard lock(launchMutex_);
            launches_.push_back(argv.empty() ? std::string() : argv[0]);
            return hidden;
        });
    }
    ~AgentTestEnv() {
        platform::SetLauncherForTesting(nullptr);
        ui::SetBackendForTesting(nullptr);
        platform::SetExecutablePathForTesting(std::nullopt);
    }
    AgentTestEnv(const AgentTestEnv&) = delete;
    AgentTestEnv& operator=(const AgentTestEnv&) = delete;

    std::string operator/(std::string_view name) const { return tmp_ / name; }
    std::string InstallDir() const { return tmp_ / "install"; }
    std::string ExecutablePath() const { return tmp_ / "install/ostrada-pushscanner"; }
    std::string IniPath() const { return tmp_ / "windows/ostrada.ini"; }
    std::string ScanFolder() const { return tmp_ / "scans"; }
    void WriteIni(std::string_view text) const { WriteTextFile(IniPath(), text); }
    void Set(const char* name, std::optional<std::string> value) {
        guards_.push_back(std::make_unique<EnvGuard>(name, std::move(value)));
    }
    // Copies a module of the build's installation image into the fake installation folder.
    bool InstallModule(const std::string& fileName, const std::string& asName) const {
        return platform::CopyFileBytes(std::string(OSTRADA_BIN_DIR) + "/" + fileName,
                                       InstallDir() + "/" + asName, false);
    }
    std::vector<std::string> Launches() const {
        std::lock_guard lock(launchMutex_);
        return launches_;
    }
    RecordingUi& Ui() { return ui_; }

private:
    TempDir tmp_;
    std::vector<std::unique_ptr<EnvGuard>> guards_;
    RecordingUi ui_;
    mutable std::mutex launchMutex_;
    std::vector<std::string> launches_;
};

} // namespace ostrada::test
