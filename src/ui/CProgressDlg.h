// The progress dialog of a scan: status text with the percent of the current page, a progress
// bar, the number of the page being scanned and a Cancel button. A reference-counted object
// whose dialog runs modally on a thread of its own, so it stays responsive while the scan
// worker blocks in driver calls, encoders and prompts.
//
// Ownership: construction leaves the count at 0; the creator takes the first reference with
// AddRef. The Release that brings the count to 0 ends the dialog, waits until the dialog
// thread has left the dialog for good and frees the object, so no thread ever touches it after
// it is freed (when that Release runs on the dialog thread itself, the thread frees the object
// as its last step instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "ui/UiBackend.h"

namespace ostrada::ui {

// Interface identifiers and results of QueryInterface, in the manner of COM.
struct Iid {
    std::uint32_t data1;
    std::uint16_t data2, data3;
    std::uint8_t data4[8];
    bool operator==(const Iid&) const = default;
};
constexpr Iid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr std::int32_t S_OK = 0;
constexpr std::int32_t E_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t E_POINTER = static_cast<std::int32_t>(0x80004003u);

// The result the dialog ends with when its last reference goes.
constexpr int PROGRESS_END_RESULT = 8;

// The device-family rules the dialog follows, handed in by whoever knows the device (the
// transfer layer reads the platform flags); the dialog reads no globals.
struct ProgressRules {
    // Cancel stops the scan at once from the dialog thread (QM4470, Tavin, platform N).
    bool abortOnCancel = false;
    std::function<void()> abortScan;
    // Cancel is never shown (a Belda A3 device saving a PDF or OFD document).
    bool hideCancel = false;
};

class CProgressDlg : public ProgressDialogProc {
public:
    // Starts the dialog thread and returns when the dialog is up (or could not be made: the
    // object then has no window).
    explicit CProgressDlg(ProgressRules rules = {});
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    virtual std::int32_t QueryInterface(const Iid& iid, void** out);
    virtual long AddRef();
    virtual long Release();

    // Worker side. Each control call goes to the window; without a window nothing happens.
    // Bar and Cancel button for `percent` (nothing once cancelled); stores the percent.
    void SetProgress(int percent);
    // Writes the page count to the trace and into control 8009.
    void ShowPageCount();
    // Runs the manual duplex prompt on the calling thread; returns when it has closed.
    void ShowManualDuplexDlg();
    // Posts the prompt's close message (any thread).
    void HideManualDuplexDlg();

    // The window's controls. A call that would show what the control already shows is
    // dropped, so one message per read block costs the window nothing while the percent stays.
    void SetItemText(int id, const std::string& text);
    void SetBarPosition(int position);
    void ShowItem(int id, bool show);

    long CancelCount() const { return m_lCancel.load(); }
    int PageCount() const { return m_nPageCount.load(); }
    void SetPageCount(int count) { m_nPageCount.store(count); }
    int Percent() const { return m_nPercent.load(); }
    void SetPercent(int percent) { m_nPercent.store(percent); }
    bool HasWindow() const { return m_hWnd != nullptr; }

    // Dialog side (the dialog thread, or a test): the Cancel button was pressed.
    void OnCancel();

    // The dialog procedure.
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    bool OnSysClose() override;

protected:
    ~CProgressDlg() override; // only Release frees the object

private:
    void DialogThreadProc();
    void EndAndFree();

    std::atomic<long> m_lRefCount{0};
    // The window: made before the dialog thread starts, shown by it; m_hWnd is set when the
    // dialog has initialised (before construction returns) and stays until the object is freed.
    std::unique_ptr<IProgressWindow> m_window;
    std::atomic<IProgressWindow*> m_hWnd{nullptr};
    std::atomic<long> m_lCancel{0};
    platform::Event m_hInitEvent;
    std::atomic<int> m_nPercent{0};
    std::atomic<int> m_nPageCount{0};

    ProgressRules m_rules;
    // What the window was last told (the throttle); guarded by m_sentMutex, which is held
    // while the window is told, so calls from the worker and the dialog thread keep order.
    std::mutex m_sentMutex;
    std::map<int, std::string> m_sentText;
    std::map<int, bool> m_sentShown;
    int m_sentBar = -1;
    std::thread m_thread;
    std::atomic<bool> m_bFreeOnDialogExit{false};
};

// Title of the progress window ("Push UI Title" of the installation INI in the section of the
// UI language). The start-up code sets where it comes from; without a source it is empty.
void SetProgressTitleSource(std::function<std::string()> source);
// The title a progress window made now gets.
std::string ProgressTitle();

} // namespace ostrada::ui
