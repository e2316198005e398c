// The seam between the dialogs' behaviour (ui/CProgressDlg, ui/CManualDuplexDlg, ui/Dialogs)
// and what draws them. The console backend is the stand-in used without a display; a Qt backend
// implements the same interface. Tests install their own backend.
//
// Threading contract shared by every backend:
// - ShowError, CreateProgressWindow and ShowManualDuplexPrompt may be called from any thread;
//   a backend whose windows live on one UI thread (Qt) carries each call there, and the
//   calling thread blocks while the behaviour says it waits (until the error dialog is
//   closed, until the prompt is up).
// - IProgressWindow::RunModal runs on the progress dialog's own thread and returns only after
//   EndDialog; the dialog procedure is called on that thread. Every other IProgressWindow call
//   may come from any thread, concurrently, and never blocks on the UI thread.
// - The modal wait of the manual duplex prompt is done by CManualDuplexDlg, not by the backend,
//   so every backend closes it the same way; destroying the IPromptWindow may happen on any
//   thread.
// - RunMainThreadWait is the main thread's wait in the push modes: the console backend simply
//   waits; a backend with a UI thread runs its event loop until the wait is over.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ostrada::ui {

// Control ids of the progress dialog (template 8002).
constexpr int IDD_PROGRESS = 8002;
constexpr int IDC_PROGRESS_STATUS = 8005;     // status text
constexpr int IDC_PROGRESS_BAR = 8006;        // progress bar, range 0..100
constexpr int IDC_PROGRESS_PAGE = 8009;       // page number
constexpr int IDC_PROGRESS_PAGE_LABEL = 8010; // page label
constexpr int IDCANCEL_BUTTON = 2;            // Cancel

// What the progress window reports back: the dialog procedure of CProgressDlg. Each call
// returns true when handled.
class ProgressDialogProc {
public:
    virtual ~ProgressDialogProc() = default;
    // The window exists (on the dialog thread); the procedure fills in its texts.
    virtual bool OnInitDialog() = 0;
    // A button was pressed (2 = Cancel) on the dialog thread.
    virtual bool OnCommand(int id) = 0;
    // The close box (or its keyboard equivalent): true when swallowed; false lets the window
    // turn it into Cancel (OnCommand(2)).
    virtual bool OnSysClose() = 0;
};

class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Runs the dialog on the calling thread until EndDialog; calls proc.OnInitDialog() once
    // the window is up. Returns the EndDialog result (also when EndDialog came first).
    virtual int RunModal(ProgressDialogProc& proc) = 0;
    virtual void EndDialog(int result) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual void SetBarPosition(int position) = 0; // IDC_PROGRESS_BAR, 0..100
    virtual void ShowItem(int id, bool show) = 0;
};

// A shown manual duplex prompt; destroying it takes the window away.
class IPromptWindow {
public:
    virtual ~IPromptWindow() = default;
};

class UiBackend {
public:
    virtual ~UiBackend() = default;
    // Modal error dialog with `text`; returns when it is closed.
    virtual void ShowError(const std::string& text) = 0;
    // Whether ShowError opens a window (false: it prints the line on the console).
    virtual bool ShowsWindows() { return true; }
    // The settings dialog; its exit code.
    virtual int RunSettings(const std::string& settingsFilePath) = 0;
    // The scanner buttons window (ui/ButtonsDialog.h) over `buttonsFilePath` and the monitor's
    // state file `statePath`; its exit code.
    virtual int RunButtons(const std::string& buttonsFilePath, const std::string& statePath) = 0;
    // A progress window, not yet shown (RunModal shows it). nullptr when none can be made.
    virtual std::unique_ptr<IProgressWindow> CreateProgressWindow() = 0;
    // Shows the manual duplex prompt (it has no way of closing itself); nullptr when it cannot
    // be shown (the caller still waits for the close message).
    virtual std::unique_ptr<IPromptWindow> ShowManualDuplexPrompt(const std::string& caption,
                                                                  const std::string& text) = 0;
    // Main thread: returns when `wait` has returned (see the contract above).
    virtual void RunMainThreadWait(const std::function<void()>& wait) { wait(); }
};

// The backend in use: chosen once, on first use (see Dialogs.cpp). The Qt backend is only
// chosen when that first use is on the main thread (PrepareBackend); a first use elsewhere
// gets the console.
UiBackend& Backend();
// Main thread, before any other thread may show a window: chooses the backend now.
void PrepareBackend();
// Main thread, instead of PrepareBackend, before a push job's worker starts: with a display the
// choice (starting Qt) waits until the main thread next asks for the backend (its wait for the
// worker), so the toolkit starts while the worker opens the device. Until then the worker's
// progress window records what it shows and the other windows wait (ui/DeferredBackend.h).
// Without a display the console is chosen at once.
void DeferBackend();
// Main thread, before it waits for other threads in any other way than WaitOnMainThread: a
// thread waiting for a deferred choice gets it now (nobody would make it otherwise); when none
// waits, later askers choose for themselves as without deferral.
void SettleBackend();
// Tests: replaces the backend (not owned; nullptr goes back to the chosen one). Set it while
// no dialog is showing.
void SetBackendForTesting(UiBackend* backend);

} // namespace ostrada::ui
