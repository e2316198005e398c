#include "ui/CProgressDlg.h"

#include <mutex>
#include <system_error>

#include "common/Globals.h"
#include "platform/trace.h"
#include "platform/thread.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/Dialogs.h"

namespace ostrada::ui {

namespace {

std::mutex g_titleMutex;
std::function<std::string()> g_titleSource;

} // namespace

std::string ProgressTitle() {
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

CProgressDlg::CProgressDlg(std::function<void()> abortScan) : m_fnAbortScan(std::move(abortScan)) {
    try {
        m_window = Backend().CreateProgressWindow();
    } catch (...) {
        m_window.reset();
    }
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
    if (g_bIsBeldaA3 && g_bDocumentOutput)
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
    if (IProgressWindow* w = m_hWnd.load())
        w->SetItemText(id, text);
}

void CProgressDlg::SetBarPosition(int position) {
    if (IProgressWindow* w = m_hWnd.load())
        w->SetBarPosition(position);
}

void CProgressDlg::ShowItem(int id, bool show) {
    if (IProgressWindow* w = m_hWnd.load())
        w->ShowItem(id, show);
}

void CProgressDlg::OnCancel() {
    m_lCancel.fetch_add(1);
    SetItemText(IDCANCEL_BUTTON, LoadResString(8013));
    if ((g_bQM4470 || g_bIsTavin || g_bIsPlatformN) && m_fnAbortScan)
        m_fnAbortScan();
    platform::Trace("CProgressDlg: OnCancle()");
}

bool CProgressDlg::OnInitDialog() {
    m_hWnd.store(m_window.get());
    m_window->SetTitle(ProgressTitle());
    m_window->SetItemText(IDC_PROGRESS_STATUS, LoadResString(8012));
    m_window->SetItemText(IDC_PROGRESS_PAGE_LABEL, LoadResString(8030));
    m_window->SetItemText(IDCANCEL_BUTTON, LoadResString(8010));
    m_window->SetItemText(IDC_PROGRESS_PAGE, std::to_string(m_nPageCount.load()));
    m_window->SetBarPosition(0);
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
