// Base implementation of the transfer-callback interface: owns the page stream, creates and
// releases the progress dialog, shows progress and page counts, opens the manual duplex
// prompt, and turns error codes into error messages.
#pragma once

#include <memory>

#include "platform/memstream.h"
#include "scan/TransferCallback.h"

namespace ostrada::ui {
class CProgressDlg;
}

namespace ostrada::transfer {

class CTransferCallbackEx : public scan::CTransferCallback {
public:
    CTransferCallbackEx();
    ~CTransferCallbackEx() override;

    int NewStream(int reserved, platform::MemStream** stream) override;
    int TransferCallback(int reserved, const scan::TransferMsg& msg) override;
    bool IsProgressCancelled() override;

    // Shows the error text for a result code (modal; returns when closed).
    void ShowErrorMsg(int code);
    void ReleaseProgressDlg(const char* traceText);
    void UpdateProgress(int percent);
    void OnNewPage();

protected:
    std::unique_ptr<platform::MemStream> m_pStream;
    ui::CProgressDlg* m_pProgressDlg = nullptr; // holds one reference
};

} // namespace ostrada::transfer
