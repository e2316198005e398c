/*
 * Runs one progress window on a dialog thread and lets other threads steer it through an object
 * that counts its references. The constructor starts the thread and waits until OnInitDialog has
 * filled the controls, so later calls find the window ready. The worker's calls pass through
 * SetItemText, SetBarPosition and ShowItem, which forward only changes; a press comes back through
 * OnCommand to OnCancel, which raises the counter that SetProgress checks. The last Release ends
 * the window's loop, and the object is freed once that loop has been left.
 */
#include "ui/CProgressDlg.h"

#include <mutex>
#include <system_error>

#include "common/TextIds.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/Dialogs.h"

namespace ostrada::ui {

namespace {

std::mutex g_titleMutex;
std::function<std::string()> g_titleSource;

} // namespace

std::string ProgressTitle() {
    // The source is copied under the lock and called after the lock is let go, so a slow source
    // holds up nobody and one that sets a new source cannot deadlock.
    std::function<std::string()> source;
    {
        std::lock_guard lock(g_titleMutex);
        source = g_titleSource;
    }
    return source ? source() : std::string();
}

void SetProgressTitleSource(std::function<std::string()> source) {
    std::lock_guard lock(g_titleMutex);
    g_titleSource = std::move(source);
}

CProgressDlg::CProgressDlg(ProgressRules rules) : m_rules(std::move(rules)) {
    try {
        m_window = Backend().CreateProgressWindow();
    } catch (...) {
        m_window.reset();
    }
    // Without a window no thread is started and m_hWnd stays null, so the object can still be used
    // and released while its control calls do nothing.
    if (!m_window) {
        platform::Trace("CProgressDlg: no progress window");
        return;
    }
    try {
        m_thread = std::thread(platform::WithSignalStack([this] { DialogThreadProc(); }));
    } catch (const std::system_error& e) {
        platform::TraceF("CProgressDlg: dialog thread not started:%d", e.code().value());
        m_window.reset();
        return;
    }
    // Returns when the dialog has initialised (or its thread gave up without a window).
    m_hInitEvent.Wait();
}

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::DialogThreadProc() {
    try {
        m_window->RunModal(*this);
    } catch (...) {
        platform::Trace("CProgressDlg: the dialog failed");
    }
    // A window that never initialised must not leave the creator waiting.
    m_hInitEvent.Set();
    // The flag is set only on this thread, inside RunModal, so its value is final here. When it is
    // unset, another thread may be waiting in join to delete the object, so no member may be used
    // after this check. A std::thread destroyed while joinable ends the process, hence the detach
    // before the delete.
    if (m_bFreeOnDialogExit.load()) {
        // The last reference went on this thread: nobody else will join it.
        m_thread.detach();
        delete this;
    }
}

std::int32_t CProgressDlg::QueryInterface(const Iid& iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown) {
        *out = this;
        // The caller now holds a reference of its own and must give it back with Release.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

long CProgressDlg::AddRef() {
    return m_lRefCount.fetch_add(1) + 1;
}

long CProgressDlg::Release() {
    // The count is kept in a local because the object may be gone when EndAndFree returns.
    const long count = m_lRefCount.fetch_sub(1) - 1;
    if (count <= 0) {
        platform::Trace("End Progress Dialog");
        EndAndFree();
    }
    return count;
}

void CProgressDlg::EndAndFree() {
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // Released from inside the dialog: the dialog thread frees the object once it has
        // left the dialog.
        m_bFreeOnDialogExit.store(true);
        m_window->EndDialog(PROGRESS_END_RESULT);
        return;
    }
    // The loop must be told to end before the join, which would otherwise wait for a dialog that
    // nobody closes.
    if (m_window)
        m_window->EndDialog(PROGRESS_END_RESULT);
    if (m_thread.joinable())
        m_thread.join();
    delete this;
}

void CProgressDlg::SetProgress(int percent) {
    if (m_lCancel.load() != 0)
        return;
    SetBarPosition(percent);
    // With hideCancel unset, 99 shows the button, 100 hides it and a lower percent for the next
    // page shows it again.
    if (m_rules.hideCancel)
        ShowItem(IDCANCEL_BUTTON, false);
    else
        ShowItem(IDCANCEL_BUTTON, percent != 100);
    m_nPercent.store(percent);
}

void CProgressDlg::ShowPageCount() {
    const std::string count = std::to_string(m_nPageCount.load());
    platform::Trace(count);
    SetItemText(IDC_PROGRESS_PAGE, count);
}

void CProgressDlg::ShowManualDuplexDlg() {
    platform::Trace("ShowManualDuplexDlg()");
    GetManualDuplexDlg().DoModal();
}

void CProgressDlg::HideManualDuplexDlg() {
    platform::Trace("HideManualDuplexDlg()");
    GetManualDuplexDlg().PostCloseMessage();
}

void CProgressDlg::SetItemText(int id, const std::string& text) {
    IProgressWindow* w = m_hWnd.load();
    if (!w)
        return;
    std::lock_guard lock(m_sentMutex);
    auto it = m_sentText.find(id);
    // An id that was never sent has no entry, so its first text goes out even when it is empty.
    if (it != m_sentText.end() && it->second == text)
        return;
    m_sentText[id] = text;
    w->SetItemText(id, text);
}

void CProgressDlg::SetBarPosition(int position) {
    IProgressWindow* w = m_hWnd.load();
    if (!w)
        return;
    std::lock_guard lock(m_sentMutex);
    // m_sentBar starts at -1, which lets the 0 from OnInitDialog through; a second 45 in a row
    // stops here.
    if (m_sentBar == position)
        return;
    m_sentBar = position;
    w->SetBarPosition(position);
}

void CProgressDlg::ShowItem(int id, bool show) {
    IProgressWindow* w = m_hWnd.load();
    if (!w)
        return;
    std::lock_guard lock(m_sentMutex);
    auto it = m_sentShown.find(id);
    if (it != m_sentShown.end() && it->second == show)
        return;
    m_sentShown[id] = show;
    w->ShowItem(id, show);
}

void CProgressDlg::OnCancel() {
    // Counted first, so that SetProgress on the worker leaves the bar and the button alone from
    // here on.
    m_lCancel.fetch_add(1);
    SetItemText(IDCANCEL_BUTTON, LoadResString(IDS_CANCELLING));
    // The button's text has already changed, so the user sees the press taken even if abortScan is
    // slow.
    if (m_rules.abortOnCancel && m_rules.abortScan)
        m_rules.abortScan();
    platform::Trace("CProgressDlg: OnCancle()");
}

bool CProgressDlg::OnInitDialog() {
    m_window->SetTitle(ProgressTitle());
    // Must come before the calls below, which do nothing while m_hWnd is null.
    m_hWnd.store(m_window.get());
    SetItemText(IDC_PROGRESS_STATUS, LoadResString(IDS_PROGRESS_STATUS));
    SetItemText(IDC_PROGRESS_PAGE_LABEL, LoadResString(IDS_PAGE_LABEL));
    SetItemText(IDCANCEL_BUTTON, LoadResString(IDS_CANCEL));
    SetItemText(IDC_PROGRESS_PAGE, std::to_string(m_nPageCount.load()));
    SetBarPosition(0);
    // A device family whose Cancel never shows has it hidden from the start.
    if (m_rules.hideCancel)
        ShowItem(IDCANCEL_BUTTON, false);
    // Set last, so the creator resumes only when the first texts and the bar are in place.
    m_hInitEvent.Set();
    return true;
}

bool CProgressDlg::OnCommand(int id) {
    if (id != IDCANCEL_BUTTON)
        return false;
    OnCancel();
    return true;
}

bool CProgressDlg::OnSysClose() {
    // At 100 % the page is done and closing would only lose the dialog; below that the close
    // box acts as Cancel.
    return m_nPercent.load() == 100;
}

} // namespace ostrada::ui
