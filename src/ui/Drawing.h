// What a drawing toolkit with a UI thread of its own (the Qt module) implements: windows that
// are made, changed and destroyed on that one thread, and a task queue that carries work
// there. ThreadedBackend (ui/ThreadedBackend.h) turns such a toolkit into a UiBackend whose
// calls may come from any thread.
//
// Everything here except IDrawing::Post, IDrawing::Quit and IDrawing::IsUiThread runs on the
// UI thread only.
//
// The Qt module is a shared object that the agent loads at run time; it receives an IUiHost
// for everything it needs from the agent (texts, bitmaps, templates, the trace) and links
// nothing of the agent's own code, so there is one copy of every agent global.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrada::ui {

// Entry point of the Qt module, "OstradaUiOpen": ABI version, host, and where to put a reason
// when it gives nullptr (no display connection).
constexpr int kDrawingAbiVersion = 2;
class IDrawing;
class IUiHost;
using PFN_OstradaUiOpen = IDrawing* (*)(int abiVersion, IUiHost* host, std::string* why);

// The agent's services for a drawing module (any thread).
class IUiHost {
public:
    virtual ~IUiHost() = default;
    // Text of string `id`; false when the resource module has none (or it is empty).
    virtual bool String(int id, std::string* text) = 0;
    // PNG or BMP bytes of bitmap `id`; empty when there is none.
    virtual std::string Bitmap(int id) = 0;
    // Dialog template `id` as Qt Designer .ui XML; empty when there is none.
    virtual std::string DialogTemplate(int id) = 0;
    virtual void Trace(const std::string& line) = 0;
    // The product's name as the installation names it ("Push UI Title" of the installation
    // INI); every window says it beside its own title. Empty when the installation gives none.
    virtual std::string ProductName() { return {}; }
    // The manual duplex prompt's Cancel was clicked: the job is cancelled as by the progress
    // window's Cancel (the prompt then goes when the job closes it).
    virtual void CancelPrompt() {}
};

// Everything the progress window shows. Missing entries leave a control as the template has it.
struct ProgressViewState {
    std::string title;
    std::map<int, std::string> texts;
    std::map<int, bool> shown;
    int bar = 0;
};

// The progress window's reports, on the UI thread.
class IProgressViewEvents {
public:
    virtual ~IProgressViewEvents() = default;
    virtual void OnButton(int id) = 0; // a push button was clicked (2 = Cancel)
    virtual void OnCloseBox() = 0;     // the close box or its key (never closes the window)
};

class IProgressView {
public:
    virtual ~IProgressView() = default; // takes the window away
    // Shows the whole state; the first call also shows the window, centred and raised.
    virtual void Update(const ProgressViewState& state) = 0;
};

// A shown manual duplex prompt; destroying it takes the window away.
class IPromptView {
public:
    virtual ~IPromptView() = default;
};

// The scanner buttons window's behaviour, which the agent owns (ui/ButtonsDialog.h); the window
// calls it on the UI thread. A row is one button of a scanner (or one destination of a network
// scanner) and shows the job of its entry in buttons.ini; rows that name the same entry (a
// network scanner without destinations of its own runs those of every network scanner) share
// it, so a change in one shows in the others.
constexpr int kButtonFieldCount = 6; // resolution, colour, paper, format, source, pages
// The choices of text recognition (Choices(kButtonOcrField)): code 0 off, 1 on.
constexpr int kButtonOcrField = kButtonFieldCount;
struct ButtonsViewRow {
    std::string label; // the scanner and the button, as the list shows them
    int entry = 0;     // index into Entries()
};
struct ButtonsView {
    std::vector<ButtonsViewRow> rows;
    std::vector<std::vector<int>> entries; // each: kButtonFieldCount codes
    // Each entry's text recognition: Tesseract's language codes joined by '+', "" for none.
    std::vector<std::string> ocr;
    // The languages an entry that turns text recognition on starts with: the UI language's
    // where its data is installed, else English.
    std::string ocrDefault;
};
class IButtonsLogic {
public:
    virtual ~IButtonsLogic() = default;
    // Reads buttons.ini and the scanners the monitor knows.
    virtual ButtonsView Load() = 0;
    // Control id and text of the labels and buttons (a missing text: the template's stays).
    virtual std::vector<std::pair<int, std::string>> ControlTexts() = 0;
    // The choices of field `field` (0..5, or kButtonOcrField) in the order shown: code and
    // words. A code that is not among them is shown as OtherCode(code).
    virtual std::vector<std::pair<int, std::string>> Choices(int field) = 0;
    virtual std::string OtherCode(int code) = 0;
    // OK: "" when the entries that changed (their codes, `ocr` their text recognition) were
    // written to buttons.ini (the others and every other line of the file stay as they were),
    // else the error text to show; nothing is written then.
    virtual std::string Save(const std::vector<std::vector<int>>& entries,
                             const std::vector<std::string>& ocr) = 0;
};

// The settings dialog's behaviour, which the agent owns (ui/SettingsDialog.h); the window
// calls it on the UI thread.
struct SettingsValues {
    std::string folder;
    bool autoOpenFile = false;
    bool openFolder = true;
};
class ISettingsLogic {
public:
    virtual ~ISettingsLogic() = default;
    // LoadSettings: the file's values, or the defaults (then written at once).
    virtual SettingsValues Load() = 0;
    // The window title.
    virtual std::string Title() = 0;
    // The control texts in their order, with the "text set last" rule applied: control id and
    // text; a control missing from the list keeps its template text.
    virtual std::vector<std::pair<int, std::string>> ControlTexts() = 0;
    // OK: 0 when `values` were saved and the dialog may close, else the string id of the error
    // to show (8015, 8016, 8022, 8021); nothing is saved then.
    virtual int Ok(const SettingsValues& values) = 0;
    // Whether Browse may start at `folder` (it exists and is a folder).
    virtual bool FolderExists(const std::string& folder) = 0;
    // Help: opens the language's help page.
    virtual void Help() = 0;
    // The buttons window that the settings dialog's button opens; nullptr: no such button.
    virtual IButtonsLogic* Buttons() { return nullptr; }
};

class IDrawing {
public:
    virtual ~IDrawing() = default;
    // Any thread.
    virtual bool IsUiThread() const = 0;
    virtual void Post(std::function<void()> task) = 0; // runs on the UI thread, in order
    virtual void Quit() = 0;                           // ends RunLoop (also one still to come)
    // Before the first window: `check` turns true when the process was asked to end (SIGTERM
    // or SIGHUP during a job); an error dialog then closes by itself, as if OK was pressed, so
    // the job can end. Called from the UI thread while a dialog is up.
    virtual void SetEndRequested(std::function<bool()> check) { (void)check; }

    // UI thread.
    virtual void RunLoop() = 0;
    virtual void ShowError(const std::string& text) = 0; // modal: returns when closed
    virtual std::unique_ptr<IProgressView> ShowProgress(IProgressViewEvents& events) = 0;
    virtual std::unique_ptr<IPromptView> ShowPrompt(const std::string& caption,
                                                    const std::string& text) = 0;
    virtual int RunSettings(ISettingsLogic& logic) = 0; // modal; 1 OK, 2 Cancel
    virtual int RunButtons(IButtonsLogic& logic) = 0;   // modal; 1 OK, 2 Cancel
};

} // namespace ostrada::ui
