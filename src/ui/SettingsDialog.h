// The settings dialog's behaviour (dialog 8000), drawn by the Qt module: LoadSettings with the
// defaults written at once, SaveSettings, the control texts with the "text set last" rule, the
// OK checks with their write probe, the title and Help.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/Drawing.h"
#include "ui/ThreadedBackend.h"

namespace ostrada::ui {

// Control ids of dialog 8000.
constexpr int IDD_SETTINGS = 8000;
constexpr int IDC_SETTINGS_LABEL = 8000;
constexpr int IDC_SETTINGS_PATH = 8001;
constexpr int IDC_SETTINGS_BROWSE = 8002;
constexpr int IDC_SETTINGS_OPEN_FILE = 8004;
constexpr int IDC_SETTINGS_OPEN_FOLDER = 8008;
constexpr int IDOK_BUTTON = 1;
constexpr int IDHELP_BUTTON = 57670;
// The folder with its trailing separator may have at most this many UTF-16 units.
constexpr std::size_t kMaxSaveFolderUnits = 200;

// 0 when `folder` is a usable save folder, else the id of the text that says why not
// (common/TextIds.h): IDS_FOLDER_EMPTY (8015) empty; IDS_ERR_NO_FOLDER (8016) missing, not a
// folder, relative (not starting with '/') or a network-style path starting with "//";
// IDS_FOLDER_TOO_LONG (8022) longer than 200 UTF-16 units with its trailing '/'; IDS_ERR_FILE
// (8021) no file can be written in it (a uniquely named probe file, created exclusively,
// written and removed again).
int CheckSaveFolder(const std::string& folder);

class SettingsDialogLogic final : public ISettingsLogic {
public:
    SettingsDialogLogic(std::string settingsFilePath, SettingsHooks hooks);

    SettingsValues Load() override;
    std::string Title() override;
    std::vector<std::pair<int, std::string>> ControlTexts() override;
    int Ok(const SettingsValues& values) override;
    bool FolderExists(const std::string& folder) override;
    void Help() override;

    // SaveSettings: writes the three values (a failure is not reported).
    void Save(const SettingsValues& values);

private:
    std::string path_;
    SettingsHooks hooks_;
};

} // namespace ostrada::ui
