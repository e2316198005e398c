#include "transfer/CPushJob.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/Globals.h"
#include "common/ResultCodes.h"
#include "common/SaveTypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/trace.h"
#include "scan/ManualDuplex.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/Dialogs.h"

#if OSTRADA_HAVE_OUTPUT_PAGES
#include "output/pages/PageEncoder.h"
#else
namespace ostrada::output {
class PageEncodeAhead {}; // no page encoders in this build: never made
} // namespace ostrada::output
#endif
#if OSTRADA_HAVE_OUTPUT_DOCUMENTS
#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#else
namespace ostrada::output {
struct DocumentJob {
    std::vector<std::string>* pageFiles;
    std::string saveFolder;
    int pixelWidth = 0, pixelHeight = 0, resolution = 0, oddPageCount = 0;
    std::function<int(std::string* path)> nameDocument;
};
} // namespace ostrada::output
#endif

namespace ostrada::transfer {

int g_nFileIndex = 1;

void ResetFileIndexForTesting(int value) {
    g_nFileIndex = value;
}

namespace {

constexpr int kLastFileIndex = 999;

constexpr const char* kExtensions[] = {"wmf", "emf", "bmp", "tif", "jpg", "gif",
                                       "png", "pdf", "doc", "txt", "ofd"};

std::string Format(const char* format, auto... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The six time fields of a name, two digits each.
std::string TimeFields(const platform::LocalTime& t) {
    return Format("%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
}

// Image pages consume a number each; documents only skip numbers that are taken.
bool CountsEveryCandidate(int saveType) {
    return saveType == 2 || saveType == 3 || saveType == 4 || saveType == 6;
}

int DefaultSavePage(platform::MemStream* page, const std::string& path, int saveType, int colorMode,
                    int jobSaveType) {
#if OSTRADA_HAVE_OUTPUT_PAGES
    return output::SavePageImage(page, path, saveType, colorMode, jobSaveType);
#else
    platform::Trace("SavePageImage: no page encoder in this build");
    return SCAN_ERR_GENERIC;
#endif
}

int DefaultCreatePdf(output::DocumentJob& job) {
#if OSTRADA_HAVE_OUTPUT_DOCUMENTS
    return output::CreatePdfFromJpg(job);
#else
    platform::Trace("CreatePdfFromJpg: no document writer in this build");
    return SCAN_ERR_GENERIC;
#endif
}

int DefaultCreateOfd(output::DocumentJob& job) {
#if OSTRADA_HAVE_OUTPUT_DOCUMENTS
    return output::CreateOfdFromJpg(job);
#else
    platform::Trace("CreateOfdFromJpg: no document writer in this build");
    return SCAN_ERR_GENERIC;
#endif
}

} // namespace

CPushJob::CPushJob()
    : m_fnSavePage(DefaultSavePage), m_fnCreatePdf(DefaultCreatePdf),
      m_fnCreateOfd(DefaultCreateOfd) {
    // The dialog's Cancel stops the scan at once on the devices that need it.
    m_fnAbortScan = [this] { m_ScanUtility.Scanner().AbortScan(); };
    // The driver's notification closes the manual duplex prompt through this hook.
    scan::SetManualDuplexPromptCloser(&ui::PostCloseManualDuplex);
    scan::SetManualDuplexPromptArmer(&ui::ArmManualDuplex);
}

CPushJob::~CPushJob() {
    // The early encoder reads the page stream, which the base owns.
    m_pEncodeAhead.reset();
    m_pDocumentAhead.reset(); // its threads end; the pages stay where they are
    // The dialog's Cancel reaches m_ScanUtility: let the dialog go before the scanner does.
    ReleaseProgressDlg("Release Dialog 2");
}

void CPushJob::SetPageSaverForTesting(PageSaver saver) {
    m_bEncodeAhead = !saver;
    m_fnSavePage = saver ? std::move(saver) : PageSaver(DefaultSavePage);
}

int CPushJob::NewStream(int reserved, platform::MemStream** stream) {
    m_pEncodeAhead.reset();
    m_bEncodeAheadTried = false;
    return CTransferCallbackEx::NewStream(reserved, stream);
}

void CPushJob::OnPageProgress() {
#if OSTRADA_HAVE_OUTPUT_PAGES
    if (!m_pStream)
        return;
    if (m_pEncodeAhead) {
        m_pEncodeAhead->Written(m_pStream->Size());
        return;
    }
    if (!m_bEncodeAhead || m_bEncodeAheadTried)
        return;
    m_bEncodeAheadTried = true;
    const int saveType = IsMultiPageDocumentJob() ? SAVE_TYPE_JPEG : m_nSaveType;
    m_pEncodeAhead =
        output::PageEncodeAhead::Begin(m_pStream.get(), saveType, m_nColorMode, m_nSaveType);
#endif
}

void CPushJob::SetDocumentAssemblersForTesting(DocumentAssembler pdf, DocumentAssembler ofd) {
    m_fnCreatePdf = pdf ? std::move(pdf) : DocumentAssembler(DefaultCreatePdf);
    m_fnCreateOfd = ofd ? std::move(ofd) : DocumentAssembler(DefaultCreateOfd);
}

int CPushJob::OddPageCount() const {
    return m_ScanUtility.OddPageCount();
}

// --- naming ---

int CPushJob::GetExtensionBySaveType(int code, std::string* extension) {
    if (code < 0 || code >= static_cast<int>(std::size(kExtensions)))
        return 0;
    *extension = kExtensions[code];
    return 1;
}

int CPushJob::GetFilePathForPushScan(std::string* path) {
    if (m_szSaveFolder.empty() || m_szSaveFolder.back() != '/')
        m_szSaveFolder += '/';
    const std::string& folder = m_szSaveFolder;
    const std::string time = TimeFields(platform::GetLocalTime());

    // Write probe: proves the folder takes new files before a page is encoded. It never
    // replaces a file ("x": created exclusively).
    const std::string probe = folder + time + "temp.dat";
    if (std::FILE* f = std::fopen(probe.c_str(), "wbx")) {
        std::fclose(f);
        platform::RemoveFile(probe);
    } else {
        platform::TraceF("%s:%d", "Could not open file (error %d)\n", errno);
        return SCAN_ERR_FILE;
    }

    std::string extension;
    if (g_bQM4470 && m_nScanSource == 2 &&
        (m_nSaveType == SAVE_TYPE_JPEG || m_nSaveType == SAVE_TYPE_TIFF)) {
        // Manual duplex on QM4470: odd pages come first, the even ones in reverse order, and
        // every file of the job carries the stem of its first page.
        if (m_nOddFileCount == 0)
            m_szNameStem = "img-" + time;
        const int oddPages = OddPageCount();
        int number;
        if (oddPages > 0 && m_nOddFileCount == oddPages) {
            number = (oddPages - m_nEvenFileCount) * 2;
            ++m_nEvenFileCount;
        } else {
            ++m_nOddFileCount;
            number = 2 * m_nOddFileCount - 1;
        }
        const std::string name = m_szNameStem + Format("-%03d", number);
        if (!GetExtensionBySaveType(m_nSaveType, &extension))
            return SCAN_ERR_FILE;
        *path = folder + name + "." + extension;
        return 1;
    }

    const std::string stem = "img-" + time;
    if (!GetExtensionBySaveType(m_nSaveType, &extension))
        return SCAN_ERR_FILE;
    while (g_nFileIndex < kLastFileIndex) {
        const std::string candidate = folder + stem + Format("-%03d.", g_nFileIndex) + extension;
        const bool taken = platform::PathExists(candidate);
        if (CountsEveryCandidate(m_nSaveType) || taken)
            ++g_nFileIndex;
        if (!taken) {
            *path = candidate;
            return 1;
        }
    }
    return SCAN_ERR_FILE;
}

bool CPushJob::GetTempPagePath(std::string* path) {
    const std::optional<std::string> folder = platform::PrivateTempFolder();
    if (!folder) {
        platform::TraceF("%s:%d", "GetTempPath fail", errno);
        return false;
    }
    const std::optional<std::string> file = platform::CreateUniqueTempFile(*folder, "Jpg");
    if (!file) {
        platform::TraceF("%s:%d", "GetTempFileName fail", errno);
        return false;
    }
    *path = *file;
    return true;
}

bool CPushJob::IsMultiPageDocumentJob() const {
    return (m_nSaveType == SAVE_TYPE_PDF && m_MutilePage) || m_nSaveType == SAVE_TYPE_OFD;
}

// --- document assembly ---

int CPushJob::AssembleDocument(const DocumentAssembler& assembler) {
    output::DocumentJob job{};
    job.pageFiles = &m_lstScanFile;
    job.saveFolder = m_szSaveFolder;
    job.pixelWidth = m_nPixelWidth;
    job.pixelHeight = m_nPixelHeight;
    job.resolution = m_nResolution;
    job.oddPageCount = OddPageCount();
    job.nameDocument = [this](std::string* path) { return GetFilePathForPushScan(path); };
    job.ahead = m_pDocumentAhead.get();
    return assembler(job);
}

int CPushJob::CreatePdfFromJpg() {
    return AssembleDocument(m_fnCreatePdf);
}

int CPushJob::CreateOfdFromJpg() {
    return AssembleDocument(m_fnCreateOfd);
}

// --- job completion ---

int CPushJob::TransferCallback(int reserved, const scan::TransferMsg& msg) {
    switch (msg.nType) {
    case scan::TRANSFER_MSG_STATUS:
        if (msg.nCode == 0)
            OnPageProgress();
        else
            m_pEncodeAhead.reset(); // an error: the page will not be saved
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    case scan::TRANSFER_MSG_END_OF_STREAM:
        return OnEndOfStream(reserved, msg);
    case scan::TRANSFER_MSG_END_OF_TRANSFER: {
        const int result = OnEndOfTransfer(reserved, msg);
        m_pDocumentAhead.reset(); // waits for the last deletes of temporary pages
        return result;
    }
    case scan::TRANSFER_MSG_THREAD_END:
        platform::Trace("Exit utilty");
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    default:
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    }
}

int CPushJob::OnEndOfStream(int reserved, const scan::TransferMsg& msg) {
    // Whatever happens to the page, its early encoding ends with this message.
    const std::unique_ptr<output::PageEncodeAhead> ahead = std::move(m_pEncodeAhead);
    if (IsProgressCancelled()) {
        platform::Trace("is cancel");
        return SCAN_OK;
    }
    scan::TransferMsg failed = msg;
    if (!platform::DirectoryExists(m_szSaveFolder)) {
        platform::Trace("GetFilePathForPushScan fail");
        failed.nCode = SCAN_ERR_NO_FOLDER;
        return CTransferCallbackEx::TransferCallback(reserved, failed);
    }
    std::string path;
    const int named = GetFilePathForPushScan(&path);
    if (named != 1) {
        platform::Trace("GetFilePathForPushScan fail");
        failed.nCode = named;
        return CTransferCallbackEx::TransferCallback(reserved, failed);
    }
    int saveType = m_nSaveType;
    const bool tempPage = IsMultiPageDocumentJob();
    if (tempPage) {
        if (!GetTempPagePath(&path)) {
            failed.nCode = SCAN_ERR_GENERIC;
            return CTransferCallbackEx::TransferCallback(reserved, failed);
        }
        saveType = SAVE_TYPE_JPEG;
    }
    platform::Trace(path);
    std::optional<int> early;
#if OSTRADA_HAVE_OUTPUT_PAGES
    if (ahead)
        early = ahead->Save(path, saveType, m_nColorMode, m_nSaveType);
#endif
    const int saved =
        early ? *early : m_fnSavePage(m_pStream.get(), path, saveType, m_nColorMode, m_nSaveType);
    if (saved == 0) {
        m_lstScanFile.push_back(path);
        if (tempPage) {
            // The document is made as far as it can be while the next sheets are scanned.
            if (m_lstScanFile.size() == 1)
                m_pDocumentAhead = output::DocumentAhead::Begin(
                    m_nSaveType, m_szSaveFolder, m_nPixelWidth, m_nPixelHeight, m_nResolution);
            if (m_pDocumentAhead)
                m_pDocumentAhead->PageSaved(path);
        }
        platform::TraceF("%s:%d",
                         "now m_lstScanFile count:", static_cast<int>(m_lstScanFile.size()));
        return SCAN_OK;
    }
    // A page that cannot be written ends the job with the file error rather than vanish.
    platform::TraceF("%s:%d", "SavePageImage fail", saved);
    if (tempPage)
        platform::RemoveFile(path); // the empty temporary file made for it
    failed.nCode = SCAN_ERR_FILE;
    return CTransferCallbackEx::TransferCallback(reserved, failed);
}

int CPushJob::OnEndOfTransfer(int reserved, const scan::TransferMsg& msg) {
    m_pEncodeAhead.reset();
    if (IsProgressCancelled() && m_lstScanFile.empty()) {
        platform::Trace("is cancel,44444");
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    }
    platform::Trace("TRANSFER_MSG_END_OF_TRANSFER");
    if (IsMultiPageDocumentJob()) {
        if (m_lstScanFile.empty()) {
            platform::Trace("Exit utilty");
            return CTransferCallbackEx::TransferCallback(reserved, msg);
        }
        const int made = m_nSaveType == SAVE_TYPE_PDF ? CreatePdfFromJpg() : CreateOfdFromJpg();
        if (made != 0) {
            // No document: say so, and open nothing (the list names no document).
            platform::TraceF("%s:%d", "document assembly fail", made);
            ui::ShowErrorDialog(ui::LoadResString(8019));
            return SCAN_OK;
        }
    }
    if (m_lstScanFile.empty()) {
        platform::Trace("Exit utilty");
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    }
    platform::Trace("Open Image\r\n");
    if (m_bAutoOpenFile && m_lstScanFile.size() == 1) {
        platform::Trace(m_lstScanFile.front());
        if (!platform::ShellOpen(m_lstScanFile.front()))
            platform::Trace("open file fail: " + m_lstScanFile.front());
        platform::Trace("Output Image end");
    }
    if (m_bOpenFolder) {
        const std::string& first = m_lstScanFile.front();
        const std::size_t slash = first.rfind('/');
        const std::string folder = slash == std::string::npos ? first : first.substr(0, slash + 1);
        if (!platform::ShellOpen(folder))
            platform::Trace("open folder fail: " + folder);
    }
    platform::Trace("Exit utilty");
    return CTransferCallbackEx::TransferCallback(reserved, msg);
}

} // namespace ostrada::transfer
