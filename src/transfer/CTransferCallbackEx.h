// Base implementation of the transfer-callback interface: owns the page stream, creates and
// releases the progress dialog, shows progress and page counts, opens the manual duplex
// prompt, and turns error codes into error messages.
//
// Every call runs on the scan worker thread (construction and destruction on the main thread,
// while no worker runs).
#pragma once

#include <functional>
#include <memory>

#include "common/InstallProfile.h"
#include "platform/memstream.h"
#include "scan/TransferCallback.h"
#include "transfer/ErrorTexts.h"

namespace ostrada::ui {
class CProgressDlg;
}

namespace ostrada::transfer {

class CTransferCallbackEx : public scan::CTransferCallback {
public:
    // `profile` (which outlives this object) gives the device family's progress rules.
    explicit CTransferCallbackEx(const InstallProfile& profile);
    ~CTransferCallbackEx() override;
    CTransferCallbackEx(const CTransferCallbackEx&) = delete;
    CTransferCallbackEx& operator=(const CTransferCallbackEx&) = delete;

    // An empty page stream (the previous page's bytes are discarded, its memory is kept for
    // this one); the stream stays owned here.
    // Creates the progress dialog when there is none. 0, or SCAN_ERR_STREAM.
    int NewStream(int reserved, platform::MemStream** stream) override;
    // The base handling of one message; 202 while the progress dialog exists and was
    // cancelled, else the message's nCode.
    int TransferCallback(int reserved, const scan::TransferMsg& msg) override;
    // True when there is no progress dialog or its Cancel was pressed.
    bool IsProgressCancelled() override;

    // Shows the error text for a result code (modal; returns when closed).
    void ShowErrorMsg(int code);
    // Releases this object's reference to the progress dialog, tracing `traceText` first.
    void ReleaseProgressDlg(const char* traceText);
    void UpdateProgress(int percent);
    void OnNewPage();

    // Whether the job saves a document (PDF or OFD): on Belda A3 such a job never shows Cancel.
    void SetDocumentOutput(bool documentOutput) { m_bDocumentOutput = documentOutput; }

    // The progress dialog while there is one (tests look at it; not owned by the caller).
    ui::CProgressDlg* ProgressDlg() const { return m_pProgressDlg; }

protected:
    void CreateProgressDlg();
    // Belda A3 saving a document: Cancel is never shown.
    bool HidesCancel() const { return m_profile.isBeldaA3 && m_bDocumentOutput; }

    const InstallProfile& m_profile;
    bool m_bDocumentOutput = false;

    std::unique_ptr<platform::MemStream> m_pStream;
    ui::CProgressDlg* m_pProgressDlg = nullptr; // holds one reference
    // Stops the scan at once from the dialog's Cancel on the devices that need it; set by the
    // object that knows the scanner.
    std::function<void()> m_fnAbortScan;
    // Error texts shown so far (the job's outcome counts them).
    int m_nErrorsShown = 0;
};

} // namespace ostrada::transfer
