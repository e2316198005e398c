/*
 * Turns the buttons file and the monitor's state file into the rows of a settings dialog, and
 * writes the changed jobs back. Load collects the entries that can be edited and lets several rows
 * point at one entry, because scanners without settings of their own share the general ones. The
 * view lists jobs and OCR languages in the order of entries_, and Save matches what it gets back
 * by that index, so Load has to run first and the order must be kept. Save applies only the
 * differences to a freshly read file.
 */
#include "ui/ButtonsDialog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/OcrChoice.h"
#include "common/TextIds.h"
#include "output/ocr/OcrLanguages.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "ui/Dialogs.h"
#include "ui/SettingsDialog.h"

namespace ostrada::ui {

namespace {

constexpr const char* kDash = " \u2014 ";

// A text shorter than the prefix simply compares unequal, so an empty section needs no check of
// its own. The shared section "wsd:*" counts as network too.
bool IsNetwork(const std::string& section) {
    return section.compare(0, 4, "wsd:") == 0;
}

// The monitor's own sections, which name no scanner.
bool IsOwnSection(const std::string& section) {
    return section.empty() || IsMonitorSection(section);
}

// Splits at commas, trims spaces and drops empty items: "scan, copy,,mail " gives scan, copy and
// mail.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t at = 0;
    // The end of the text counts as a last comma. Afterwards `at` is one past the size, which ends
    // the loop; an empty text takes one round and yields nothing.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(at, comma - at);
        while (!item.empty() && item.front() == ' ')
            item.erase(0, 1);
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        if (!item.empty())
            items.push_back(item);
        at = comma + 1;
    }
    return items;
}

// A path that is empty or cannot be read gives empty text, so the caller parses an empty file
// instead of handling an error.
std::string ReadText(const std::string& path) {
    if (path.empty())
        return {};
    const auto bytes = platform::ReadWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The text `id` with `value` for its "%1" (`value` alone when the text is missing).
std::string TextWith(int id, const std::string& value) {
    std::string text = LoadResString(id);
    if (text.empty())
        text = "%1";
    return platform::ReplaceAll(text, "%1", value);
}

// The job a press of `button` on `device` runs, as the monitor resolves it, and its text
// recognition (the "<key>.ocr" beside the entry that gave the job).
struct Resolved {
    ButtonJob job;
    std::string ocr;
};
// Looks from the most particular place to the most general: this button, this scanner's default,
// then the same two under "*". A value that is no valid job is passed over like a missing one, and
// the built-in job applies when no place has a usable value.
Resolved Resolve(const ButtonsIni& ini, const std::string& device, const std::string& button) {
    const std::pair<std::string, std::string> places[] = {
        {device, button}, {device, "default"}, {"*", button}, {"*", "default"}};
    // The languages come only from beside the entry that won. If that entry has no ".ocr" key,
    // empty text is passed on; the more general places are not searched for one.
    for (const auto& [section, key] : places)
        if (const auto value = ini.Get(section, key))
            if (const auto job = ButtonJob::FromDigits(*value))
                return {*job,
                        OcrLanguagesFor(ini.Get(section, OcrKeyOf(key)).value_or(""), nullptr)};
    return {DefaultButtonJob(), {}};
}

// The keys of `section` that name buttons or destinations (not their "<key>.ocr").
std::vector<std::string> EntryKeys(const ButtonsIni& ini, const std::string& section) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : ini.Keys(section))
        if (!IsOcrKey(key))
            keys.push_back(key);
    return keys;
}

} // namespace

// An explicit path in OSTRADA_BUTTONS wins and is used as it stands. XDG_CONFIG_HOME counts only
// when it is absolute, as the XDG rules demand; otherwise the file lies below HOME.
std::string ButtonsFilePath() {
    if (const auto path = platform::GetEnvNonEmpty("OSTRADA_BUTTONS"))
        return *path;
    if (const auto config = platform::GetEnvNonEmpty("XDG_CONFIG_HOME");
        config && (*config)[0] == '/')
        return *config + "/ostrada/buttons.ini";
    return platform::GetEnvNonEmpty("HOME").value_or("") + "/.config/ostrada/buttons.ini";
}

// Without a session runtime folder the path is empty, which ReadText treats as an empty state
// file, so the dialog then shows only what the buttons file names.
std::string MonitorStatePath() {
    const std::string runtime = platform::SessionRuntimeFolder();
    return runtime.empty() ? std::string() : runtime + "/ostrada/scanners.ini";
}

ButtonsDialogLogic::ButtonsDialogLogic(std::string buttonsPath, std::string statePath)
    : buttonsPath_(std::move(buttonsPath)), statePath_(std::move(statePath)) {}

// Gives the index of the entry for this section and key and adds one only if there is none.
// Sections must match exactly, keys without regard to case. An entry that exists keeps its own
// spelling, job and languages; those passed in are ignored.
int ButtonsDialogLogic::EntryFor(const std::string& section, const std::string& key,
                                 const ButtonJob& job, const std::string& ocr) {
    const std::string lowerKey = platform::AsciiLower(key);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].section == section && platform::AsciiLower(entries_[i].key) == lowerKey)
            return static_cast<int>(i);
    entries_.push_back({section, key, job, ocr});
    return static_cast<int>(entries_.size() - 1);
}

// Builds the rows in a fixed order: the general default, the local scanners, the network scanners,
// then the destinations shared by all network scanners.
ButtonsView ButtonsDialogLogic::Load() {
    ini_ = ButtonsIni::Parse(ReadText(buttonsPath_));
    const ButtonsIni state = ButtonsIni::Parse(ReadText(statePath_));
    // Indexes handed out by an earlier Load stop being valid here.
    entries_.clear();
    ButtonsView view;
    auto add = [&](const std::string& label, const std::string& section, const std::string& key,
                   const Resolved& resolved) {
        const int entry = EntryFor(section, key, resolved.job, resolved.ocr);
        // A row is left out only when both label and entry repeat. The same entry under another
        // label stays, since that is how shared settings appear for each scanner.
        for (const ButtonsViewRow& row : view.rows)
            if (row.label == label && row.entry == entry)
                return;
        view.rows.push_back({label, entry});
    };
    const std::string otherButton = LoadResString(IDS_BUTTONS_OTHER_BUTTON);
    const Resolved anyDefault = Resolve(ini_, "*", "default");
    // Added first after the clear, so the general default is always entry 0, even when the file
    // does not contain it.
    add(LoadResString(IDS_BUTTONS_ANY_SCANNER) + kDash + otherButton, "*", "default", anyDefault);

    // The local or the network scanners: those the monitor watches, then those only the file
    // names.
    auto scannersOf = [&](bool network) {
        std::vector<std::string> scanners;
        // The state file goes first, so scanners the monitor knows lead the list, and one named in
        // both files keeps that earlier place.
        const ButtonsIni* const files[] = {&state, &ini_};
        for (const ButtonsIni* file : files)
            for (const std::string& section : file->Sections())
                if (IsNetwork(section) == network && !IsOwnSection(section) &&
                    std::find(scanners.begin(), scanners.end(), section) == scanners.end())
                    scanners.push_back(section);
        return scanners;
    };
    for (const std::string& device : scannersOf(false)) {
        // The buttons the monitor reports come first, then keys only the file has. With "scan,
        // copy" reported and "Scan" and "mail" in the file, the list is scan, copy, mail.
        std::vector<std::string> buttons = SplitList(state.Get(device, "buttons").value_or(""));
        for (const std::string& key : EntryKeys(ini_, device))
            if (std::none_of(buttons.begin(), buttons.end(), [&](const std::string& b) {
                    return platform::AsciiLower(b) == platform::AsciiLower(key);
                }))
                buttons.push_back(key);
        // Each row belongs to the scanner's own section even when its job was resolved from "*".
        // Changing it therefore writes an entry for this scanner and leaves the general one alone.
        for (const std::string& button : buttons)
            add(device + kDash + (platform::AsciiLower(button) == "default" ? otherButton : button),
                device, button, Resolve(ini_, device, button));
    }

    // Network scanners and their destinations.
    const std::vector<std::string> everyNetwork = EntryKeys(ini_, "wsd:*");
    for (const std::string& device : scannersOf(true)) {
        const std::string name = state.Get(device, "name").value_or("");
        const std::string shown = name.empty() ? device : name;
        const std::vector<std::string> own = EntryKeys(ini_, device);
        // A scanner with keys of its own shows only those. Otherwise it shows the shared "wsd:*"
        // destinations, and if there are none, the general default. In the last two cases the row
        // points at the shared entry, so an edit there applies to every scanner that shows it.
        if (!own.empty()) {
            for (const std::string& key : own)
                add(shown + kDash + key, device, key, Resolve(ini_, device, key));
        } else if (!everyNetwork.empty()) {
            for (const std::string& key : everyNetwork)
                add(shown + kDash + key, "wsd:*", key, Resolve(ini_, "wsd:*", key));
        } else {
            add(shown + kDash + otherButton, "*", "default", anyDefault);
        }
    }
    for (const std::string& key : everyNetwork)
        add(LoadResString(IDS_BUTTONS_ANY_NETWORK) + kDash + key, "wsd:*", key,
            Resolve(ini_, "wsd:*", key));

    // The codes stand in the order of kJobFields and the entries in the order of entries_. Save
    // reads both back by position.
    for (const Entry& e : entries_) {
        std::vector<int> codes;
        for (JobField field : kJobFields)
            codes.push_back(e.job[field]);
        view.entries.push_back(std::move(codes));
        view.ocr.push_back(e.ocr);
    }
    view.ocrDefault = UiOcrLanguage();
    return view;
}

std::vector<std::pair<int, std::string>> ButtonsDialogLogic::ControlTexts() {
    std::vector<std::pair<int, std::string>> texts;
    const std::pair<int, int> controls[] = {{IDS_BUTTONS_BUTTON, IDS_BUTTONS_BUTTON},
                                            {IDS_BUTTONS_OCR, IDS_BUTTONS_OCR},
                                            {IDS_BUTTONS_OCR_LANGUAGES, IDS_BUTTONS_OCR_LANGUAGES},
                                            {IDOK_BUTTON, IDS_OK},
                                            {IDCANCEL_BUTTON, IDS_CANCEL}};
    // Only texts that were found are returned; a control whose text is missing does not appear in
    // the list.
    for (const auto& [control, id] : controls)
        if (std::string text = LoadResString(id); !text.empty())
            texts.emplace_back(control, std::move(text));
    for (JobField field : kJobFields)
        if (std::string text = LoadResString(LabelOf(field)); !text.empty())
            texts.emplace_back(LabelOf(field), std::move(text));
    return texts;
}

std::vector<std::pair<int, std::string>> ButtonsDialogLogic::Choices(int field) {
    std::vector<std::pair<int, std::string>> choices;
    // Handled before the range check, since this field is not looked up in kJobFields. The code is
    // the position in the table, so Off must stay first to be 0 and On second to be 1.
    if (field == kButtonOcrField) {
        const std::pair<int, const char*> states[] = {{IDS_BUTTONS_OCR_OFF, "Off"},
                                                      {IDS_BUTTONS_OCR_ON, "On"}};
        for (const auto& [id, english] : states) {
            const std::string words = LoadResString(id);
            choices.emplace_back(static_cast<int>(choices.size()), words.empty() ? english : words);
        }
        return choices;
    }
    // An unknown field gives an empty list instead of reading outside kJobFields.
    if (field < 0 || field >= kButtonFieldCount)
        return choices;
    // The English words step in both when a choice has no text id and when its text cannot be
    // loaded, so no choice is shown blank.
    for (const JobChoice& choice : ChoicesOf(kJobFields[field])) {
        std::string words = choice.textId ? LoadResString(choice.textId) : std::string();
        choices.emplace_back(choice.code, words.empty() ? std::string(choice.english) : words);
    }
    return choices;
}

std::string ButtonsDialogLogic::OtherCode(int code) {
    return TextWith(IDS_BUTTONS_OTHER_CODE, std::to_string(code));
}

// Returns a message for the user. Empty text means that the file was written or that no entry
// changed in it.
std::string ButtonsDialogLogic::Save(const std::vector<std::vector<int>>& entries,
                                     const std::vector<std::string>& ocr) {
    // Languages that are no list of codes are refused before anything is written.
    for (std::size_t i = 0; i < ocr.size() && i < entries_.size(); ++i)
        if (ocr[i] != entries_[i].ocr && !ocr[i].empty() &&
            output::SplitOcrLanguages(ocr[i]).empty())
            return TextWith(IDS_BUTTONS_OCR_NOT_LANGUAGES, ocr[i]);
    // The file is read again: a change made meanwhile (by hand, another window) stays.
    ButtonsIni ini = ButtonsIni::Parse(ReadText(buttonsPath_));
    bool changed = false;
    for (std::size_t i = 0; i < entries.size() && i < entries_.size(); ++i) {
        // A list of the wrong length cannot be matched to the job fields, so that entry is
        // skipped.
        if (entries[i].size() != static_cast<std::size_t>(kButtonFieldCount))
            continue;
        Entry& entry = entries_[i];
        // The edit is made on a copy; the entry takes it over only after the new text has gone
        // into the file's data.
        ButtonJob job = entry.job;
        for (int f = 0; f < kButtonFieldCount; ++f)
            job[kJobFields[f]] = entries[i][f];
        const std::string text = i < ocr.size() ? ocr[i] : entry.ocr;
        // Compared with what Load found, not with the file just read again. Entries the user did
        // not touch keep whatever the file says now, and a touched one is overwritten.
        const bool newOcr = text != entry.ocr;
        // Text recognition belongs to the entry that gives the job: one resolved from
        // elsewhere gets its job written too.
        const bool newJob = !(job == entry.job) || (newOcr && !ini.Get(entry.section, entry.key));
        if (!newJob && !newOcr)
            continue;
        // The job goes in before its languages, and if it is refused the languages are not tried.
        // Languages that were cleared are written as "no", so the key stays in the file and states
        // the choice.
        const bool written =
            (!newJob || ini.Set(entry.section, entry.key, job.Digits(), job.English())) &&
            (!newOcr || ini.Set(entry.section, OcrKeyOf(entry.key), text.empty() ? "no" : text));
        if (!written) {
            platform::Trace("buttons: [" + entry.section + "] " + entry.key + " cannot be written");
            continue;
        }
        entry.job = job;
        entry.ocr = text;
        changed = true;
    }
    // With no difference the file is not touched, and a missing one is not created.
    if (!changed)
        return {};
    const std::string folder = platform::ParentFolder(buttonsPath_);
    const std::string text = ini.Text();
    std::string why;
    // On a first save the folder may not exist yet. A path without a folder part skips this step.
    // The file itself is replaced atomically, so a failed write does not leave half a file.
    if (!folder.empty() && !platform::DirectoryExists(folder) &&
        !platform::CreateFolderTree(folder))
        why = "its folder cannot be made";
    else if (!platform::WriteFileAtomically(buttonsPath_, text.data(), text.size()))
        why = std::strerror(errno);
    if (why.empty()) {
        platform::Trace("buttons: saved to " + buttonsPath_);
        // Taken over only after the write succeeded, so ini_ does not run ahead of the file. The
        // text was produced before this move empties `ini`.
        ini_ = std::move(ini);
        return {};
    }
    // The reason goes to the trace only; the user's message names just the path.
    platform::Trace("buttons: " + buttonsPath_ + " not written: " + why);
    return TextWith(IDS_BUTTONS_NOT_SAVED, buttonsPath_);
}

} // namespace ostrada::ui
