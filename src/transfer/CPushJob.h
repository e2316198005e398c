// The push job as the application sees it: the transfer-callback object of the job (page
// saving and job completion) together with the job state that intake fills and the output
// side reads. The application object derives from it.
#pragma once

#include <string>
#include <vector>

#include "scan/CScanUtility.h"
#include "scan/TransferContext.h"
#include "transfer/CTransferCallbackEx.h"

namespace ostrada::transfer {

class CPushJob : public CTransferCallbackEx {
public:
    CPushJob();
    ~CPushJob() override;

    // Page end, end of transfer and thread end (job completion); other messages go to the base.
    int TransferCallback(int reserved, const scan::TransferMsg& msg) override;

    // --- job state, filled by the push decoder and the settings store ---
    std::string m_szSaveFolder;             // UTF-8, at most 259 UTF-16 units; no trailing '/'
    std::vector<std::string> m_lstScanFile; // every file saved by the job, in order
    int m_bAutoOpenFile = 0;
    int m_bOpenFolder = 0;
    int m_nSaveType = 0;   // index into the extension table
    int m_nResolution = 0; // dpi
    int m_nColorMode = 0;  // 0 black and white, 1 grey, 2 colour
    int m_nScanSource = 0;
    int m_MutilePage = 0;  // multi-page PDF/OFD job: pages collected, assembled at the end
    int m_nOddFileCount = 0;
    int m_nEvenFileCount = 0;
    std::string m_szNameStem;
    int m_nPixelWidth = 0;
    int m_nPixelHeight = 0;

    // The decoded job handed to the worker (static storage in the process).
    scan::TransferContext m_TransferContext;
    // The scan job object.
    scan::CScanUtility m_ScanUtility;
};

} // namespace ostrada::transfer
