/*
 * Turns the scan engine's messages into a progress dialog, error dialogs and a result that reports
 * a cancel. NewStream and TransferCallback are the main entry points; either can create the dialog
 * on demand, and the other methods work on the single reference held in m_pProgressDlg. Several
 * messages release that reference and leave the pointer null, so the handlers check it first, and
 * a later page may get a new dialog. A cancel comes from the dialog's own count or from a
 * termination request to the process.
 */
#include "transfer/CTransferCallbackEx.h"

#include <new>
#include <string>

#include "common/ResultCodes.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "transfer/ErrorTexts.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"

namespace ostrada::transfer {

CTransferCallbackEx::CTransferCallbackEx(const InstallProfile& profile) : m_profile(profile) {}

CTransferCallbackEx::~CTransferCallbackEx() {
    ReleaseProgressDlg("Release Dialog 2");
    m_pStream.reset();
}

int CTransferCallbackEx::NewStream(int, platform::MemStream** stream) {
    // The previous page was saved when it ended; its memory, already mapped in, takes the next
    // page (pages of a job are mostly of one size), so no page after the first pays for fresh
    // memory again.
    if (m_pStream)
        m_pStream->Clear();
    else
        m_pStream.reset(new (std::nothrow) platform::MemStream);
    // A null `stream` ends here as well as a failed allocation; dropping the buffer means the next
    // call allocates afresh instead of clearing one.
    if (!m_pStream || !stream) {
        m_pStream.reset();
        return SCAN_ERR_STREAM;
    }
    *stream = m_pStream.get();
    // A dialog that cannot be made does not fail the call, but IsProgressCancelled then answers
    // true.
    if (!m_pProgressDlg)
        CreateProgressDlg();
    return SCAN_OK;
}

void CTransferCallbackEx::CreateProgressDlg() {
    // The device family's rules: the driver abort on Cancel (QM4470, Tavin, platform N) and a
    // Cancel that never shows (Belda A3 saving a document).
    ui::ProgressRules rules;
    rules.abortOnCancel = m_profile.isQm4470 || m_profile.isTavin || m_profile.isPlatformN;
    rules.abortScan = m_fnAbortScan;
    rules.hideCancel = HidesCancel();
    auto* dlg = new (std::nothrow) ui::CProgressDlg(std::move(rules));
    if (!dlg) {
        platform::Trace("CProgressDlg: out of memory");
        return;
    }
    // This is the reference that ReleaseProgressDlg gives back.
    dlg->AddRef();
    m_pProgressDlg = dlg;
}

int CTransferCallbackEx::TransferCallback(int, const scan::TransferMsg& msg) {
    switch (msg.nType) {
    case scan::TRANSFER_MSG_STATUS:
        if (IsErrorToShow(msg.nCode)) {
            // The dialog goes before the modal error text. The release inside ShowErrorMsg then
            // finds a null pointer and does nothing, so only this trace text is written.
            ReleaseProgressDlg("Release Dialog 1");
            ShowErrorMsg(msg.nCode, msg.bOpenFailure);
        } else {
            UpdateProgress(msg.nPercent);
        }
        break;
    case scan::TRANSFER_MSG_END_OF_STREAM:
        ReleaseProgressDlg("Release Dialog 2.2");
        break;
    case scan::TRANSFER_MSG_END_OF_TRANSFER:
        platform::Trace("CTransferCallbackEx::TransferCallback TRANSFER_MSG_END_OF_TRANSFER");
        ReleaseProgressDlg("Release Dialog 3");
        break;
    case scan::TRANSFER_MSG_JOB_START:
        ShowStarting();
        break;
    case scan::TRANSFER_MSG_NEW_PAGE:
        if (!m_pProgressDlg)
            CreateProgressDlg();
        OnNewPage();
        break;
    case scan::TRANSFER_MSG_SHOW_MANUAL_DUPLEX:
        if (m_pProgressDlg)
            m_pProgressDlg->ShowManualDuplexDlg();
        break;
    case scan::TRANSFER_MSG_HIDE_MANUAL_DUPLEX:
        if (m_pProgressDlg)
            m_pProgressDlg->HideManualDuplexDlg();
        break;
    default: // thread end, 4 and unknown types: nothing
        break;
    }
    // SIGTERM and SIGHUP end the job as Cancel does.
    if ((m_pProgressDlg && m_pProgressDlg->CancelCount() != 0) || platform::TerminationRequested())
        return SCAN_CANCELLED;
    // With the dialog released, as after an error, only a termination request can replace the
    // message's own code.
    return msg.nCode;
}

bool CTransferCallbackEx::IsProgressCancelled() {
    // A missing dialog counts as cancelled here, while TransferCallback ignores a missing dialog
    // and returns the message's code.
    return !m_pProgressDlg || m_pProgressDlg->CancelCount() != 0 ||
           platform::TerminationRequested();
}

std::string CTransferCallbackEx::ErrorText(int code, bool openFailure) const {
    const int textId = ErrorTextIdForCode(code);
    std::string text = ui::LoadResString(textId);
    // The general text does not say which device would not open: this one does.
    if (textId == IDS_ERR_GENERAL && openFailure && !m_device.empty()) {
        // If the resource for the named text is empty, the general text stays.
        if (std::string named = ui::LoadResString(IDS_ERR_DEVICE_UNUSABLE); !named.empty())
            text = platform::ReplaceAll(named, "%1", m_device);
    }
    // An empty text stays empty, so a bare folder path is never shown as the whole message.
    if (IsSaveFolderFailure(code) && !m_saveFolder.empty() && !text.empty())
        text += "\n" + m_saveFolder;
    return text;
}

void CTransferCallbackEx::ShowErrorMsg(int code, bool openFailure) {
    platform::TraceF("ShowErrorMsg::ErrorCode:%d", code);
    ReleaseProgressDlg("Release Dialog 4");
    // A code without a text still costs the dialog its reference, but it is not counted in
    // m_nErrorsShown.
    if (!ShowsText(code))
        return;
    ++m_nErrorsShown;
    const std::string text = ErrorText(code, openFailure);
    if (code == DRIVER_ERROR_ABORT) {
        platform::Trace("ScanDrv_ERROR_ABORT");
        platform::Trace(text);
    }
    ui::ShowErrorDialog(text);
}

void CTransferCallbackEx::ReleaseProgressDlg(const char* traceText) {
    if (!m_pProgressDlg)
        return;
    platform::Trace(traceText);
    ui::CProgressDlg* dlg = m_pProgressDlg;
    // The member is cleared before Release, which may destroy the dialog, so it never points to a
    // dialog that is gone; a second call returns at the null check.
    m_pProgressDlg = nullptr;
    dlg->Release();
}

void CTransferCallbackEx::UpdateProgress(int percent) {
    if (!m_pProgressDlg)
        return;
    // The digit 0 in the resource text is the placeholder: "0%" at 40 percent becomes "40%". The
    // text must hold no other zero, or that one is replaced too.
    const std::string text =
        platform::ReplaceAll(ui::LoadResString(IDS_PROGRESS_STATUS), "0", std::to_string(percent));
    // After a cancel the status text is left as it stands, while the percentage is still passed on
    // below.
    if (m_pProgressDlg->CancelCount() == 0)
        m_pProgressDlg->SetItemText(ui::IDC_PROGRESS_STATUS, text);
    m_pProgressDlg->SetProgress(percent);
}

void CTransferCallbackEx::ShowStarting() {
    if (!m_pProgressDlg)
        CreateProgressDlg();
    // CreateProgressDlg leaves the pointer null when memory runs out.
    if (!m_pProgressDlg)
        return;
    const std::string text = ui::LoadResString(IDS_SCANNER_STARTING);
    if (!text.empty())
        m_pProgressDlg->SetItemText(ui::IDC_PROGRESS_STATUS, text);
}

void CTransferCallbackEx::OnNewPage() {
    if (!m_pProgressDlg)
        return;
    m_pProgressDlg->SetPageCount(m_pProgressDlg->PageCount() + 1);
    m_pProgressDlg->ShowPageCount();
    // The page has been counted by now even if the job is cancelled; only the bar, the button and
    // the percentage are left alone then.
    if (m_pProgressDlg->CancelCount() != 0)
        return;
    m_pProgressDlg->SetBarPosition(0);
    m_pProgressDlg->ShowItem(ui::IDCANCEL_BUTTON, !HidesCancel());
    m_pProgressDlg->SetPercent(0);
}

} // namespace ostrada::transfer
