// The scanner buttons window's behaviour (dialog 8100), drawn by the Qt module: which buttons
// and destinations there are, the job each runs in words, and saving a change to buttons.ini.
//
// What it lists:
//   - "Any scanner: any other button", the entry [*] default;
//   - every SANE scanner the monitor knows (its state file, <runtime>/ostrada/scanners.ini,
//     written by Tidewatch, docs/monitor.md) with each of its buttons, and every device
//     section of buttons.ini with its keys (a scanner set up while it was away);
//   - every network scanner the monitor knows with its destinations: the keys of its own
//     section [wsd:<URL>], else those of [wsd:*], else its one destination that runs
//     [*] default; and [wsd:*]'s keys as "Every network scanner".
// Each shows the job a press would run now, resolved as the monitor resolves it (without the
// panel's choices): [<device>] <button>, [<device>] default, [*] <button>, [*] default, else
// the built-in job on the locale's paper. Its text recognition is the "<key>.ocr" beside the
// entry that gave the job (common/OcrChoice.h); such keys name no button.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/ButtonJob.h"
#include "common/ButtonsIni.h"
#include "ui/Drawing.h"

namespace ostrada::ui {

// Control ids of dialog 8100 (its labels carry the ids of their texts).
constexpr int IDD_BUTTONS = 8100;
constexpr int IDC_BUTTONS_LIST = 8130;
constexpr int IDC_BUTTONS_FIELD0 = 8131; // the six fields' lists, in the digits' order
constexpr int IDC_BUTTONS_OCR = 8137;    // text recognition: off or on
constexpr int IDC_BUTTONS_OCR_LANGUAGES = 8138;
// The settings dialog's button that opens it.
constexpr int IDC_SETTINGS_BUTTONS = 8005;

// buttons.ini as the monitor finds it: $OSTRADA_BUTTONS, else
// $XDG_CONFIG_HOME/ostrada/buttons.ini, else ~/.config/ostrada/buttons.ini.
std::string ButtonsFilePath();
// The monitor's state file: $XDG_RUNTIME_DIR/ostrada/scanners.ini, else
// /run/user/<uid>/ostrada/scanners.ini ("" when neither folder is there).
std::string MonitorStatePath();

class ButtonsDialogLogic final : public IButtonsLogic {
public:
    ButtonsDialogLogic(std::string buttonsPath, std::string statePath);

    ButtonsView Load() override;
    std::vector<std::pair<int, std::string>> ControlTexts() override;
    std::vector<std::pair<int, std::string>> Choices(int field) override;
    std::string OtherCode(int code) override;
    std::string Save(const std::vector<std::vector<int>>& entries,
                     const std::vector<std::string>& ocr) override;

private:
    struct Entry {
        std::string section, key; // where a change is written
        ButtonJob job;            // what a press runs now
        std::string ocr;          // with text in these languages ("" none)
    };
    int EntryFor(const std::string& section, const std::string& key, const ButtonJob& job,
                 const std::string& ocr);

    std::string buttonsPath_;
    std::string statePath_;
    ButtonsIni ini_;
    std::vector<Entry> entries_;
};

} // namespace ostrada::ui
