/*
 * Decides what the settings dialog loads, shows, accepts and saves, while the window itself is
 * drawn elsewhere. Reading, writing, the default folder and the help page come in as hooks, and a
 * hook left empty is skipped. On OK the folder must pass CheckSaveFolder before anything is saved;
 * a nonzero result is the id of the text to show.
 */
#include "ui/SettingsDialog.h"

#include <cstdio>

#include "common/TextIds.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"

namespace ostrada::ui {

namespace {

// The probe's contents: the folder and the time, as a record of who wrote it.
bool WriteProbe(const std::string& folderWithSlash) {
    // Two digits per part: year 2031, month 3, day 5 at 14:07:09 gives "310305140709".
    const platform::LocalTime t = platform::GetLocalTime();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day,
                  t.hour, t.minute, t.second);
    // A unique name, created exclusively: an existing file is never replaced.
    const auto probe = platform::CreateUniqueTempFile(folderWithSlash, std::string(stamp) + "temp",
                                                      platform::kPrivateFileMode);
    if (!probe)
        return false;
    const std::string content = folderWithSlash + stamp;
    const bool written = platform::WriteWholeFile(*probe, content.data(), content.size());
    // Runs after a failed write too, so no probe stays behind; the result was taken before the
    // removal.
    platform::RemoveFile(*probe);
    return written;
}

} // namespace

int CheckSaveFolder(const std::string& folder) {
    // Must come first: front() below needs a non-empty string.
    if (folder.empty())
        return IDS_FOLDER_EMPTY;
    // The cut at 260 lies well above the limit of 200, so cutting cannot make an overlong folder
    // pass.
    std::string withSlash = platform::TruncateToUtf16Units(folder, 260);
    if (withSlash.back() != '/')
        withSlash += '/';
    // Only absolute paths name one folder whatever the current folder is; "//" is how a
    // network path ("\\server\share") would be written here, and is refused as that is.
    if (folder.front() != '/' || folder.compare(0, 2, "//") == 0 ||
        !platform::DirectoryExists(withSlash) || !platform::DirectoryExists(folder))
        return IDS_ERR_NO_FOLDER;
    // The added slash counts: 199 units without one become 200 and pass, 200 become 201 and are
    // refused.
    if (platform::Utf16Length(withSlash) > kMaxSaveFolderUnits)
        return IDS_FOLDER_TOO_LONG;
    // Last, so that a file is created only in a folder that passed every other check.
    if (!WriteProbe(withSlash))
        return IDS_ERR_FILE;
    return 0;
}

SettingsDialogLogic::SettingsDialogLogic(std::string settingsFilePath, SettingsHooks hooks)
    : path_(std::move(settingsFilePath)), hooks_(std::move(hooks)) {}

SettingsValues SettingsDialogLogic::Load() {
    SettingsValues values;
    if (!path_.empty() && hooks_.read && hooks_.read(path_, values))
        return values;
    // The read hook fills `values` by reference, so whatever a failed read left there is dropped.
    values = SettingsValues{};
    values.autoOpenFile = false;
    values.openFolder = true;
    values.folder = hooks_.defaultFolder ? hooks_.defaultFolder() : std::string();
    Save(values);
    return values;
}

void SettingsDialogLogic::Save(const SettingsValues& values) {
    // With no path or no write hook nothing is stored, and Load still returns its defaults.
    if (path_.empty() || !hooks_.write)
        return;
    if (!hooks_.write(path_, values))
        platform::Trace("SaveSettings: the settings file was not written");
}

std::string SettingsDialogLogic::Title() {
    return ProgressTitle();
}

std::vector<std::pair<int, std::string>> SettingsDialogLogic::ControlTexts() {
    // The order decides which text a control inherits: if IDS_OK is missing, the OK button repeats
    // the text of IDS_OPEN_FILE. If the first string is missing, the label is left out of the
    // list.
    static constexpr std::pair<int, int> kOrder[] = {{IDC_SETTINGS_LABEL, IDS_SETTINGS_LABEL},
                                                     {IDC_SETTINGS_BROWSE, IDS_BROWSE},
                                                     {IDC_SETTINGS_OPEN_FILE, IDS_OPEN_FILE},
                                                     {IDOK_BUTTON, IDS_OK},
                                                     {IDCANCEL_BUTTON, IDS_CANCEL},
                                                     {IDHELP_BUTTON, IDS_HELP},
                                                     {IDC_SETTINGS_OPEN_FOLDER, IDS_OPEN_FOLDER}};
    std::vector<std::pair<int, std::string>> texts;
    std::string last;
    bool haveLast = false;
    for (const auto& [control, id] : kOrder) {
        std::string text = LoadResString(id);
        if (!text.empty()) {
            last = text;
            haveLast = true;
        }
        // A missing string: the control gets the text set last (none yet: the template's).
        if (haveLast)
            texts.emplace_back(control, last);
    }
    return texts;
}

int SettingsDialogLogic::Ok(const SettingsValues& values) {
    const int error = CheckSaveFolder(values.folder);
    if (error != 0)
        return error;
    Save(values);
    return 0;
}

bool SettingsDialogLogic::FolderExists(const std::string& folder) {
    // Looser than CheckSaveFolder: length and writability are not tested here.
    return !folder.empty() && platform::DirectoryExists(folder);
}

void SettingsDialogLogic::Help() {
    const std::string page = hooks_.helpPath ? hooks_.helpPath() : std::string();
    platform::Trace("Help: " + page);
    // An empty page never reaches ShellOpen.
    if (page.empty() || !platform::ShellOpen(page))
        platform::Trace("Help: the help page could not be opened");
}

} // namespace ostrada::ui
