#include "transfer/CPushJob.h"

#include <optional>

#include "common/ResultCodes.h"
#include "common/SaveTypes.h"
#include "output/documents/DocumentAssembly.h"
#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/signals.h"
#include "platform/trace.h"
#include "scan/ManualDuplex.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"

namespace ostrada::transfer {

CPushJob::CPushJob(const InstallProfile& profile, PageWriters writers, ConsoleWriter console)
    // The driver's notification closes and arms the manual duplex prompt through these hooks.
    : CTransferCallbackEx(profile),
      m_ScanUtility(profile, {&ui::PostCloseManualDuplex, &ui::ArmManualDuplex}),
      m_naming(profile, m_nFileIndex, [this] { return OddPageCount(); }),
      m_pages(std::move(writers)),
      m_fnConsole(console ? std::move(console) : ConsoleWriter(WriteToConsole)) {
    // The dialog's Cancel stops the scan at once on the devices that need it.
    m_fnAbortScan = [this] { m_ScanUtility.Scanner().AbortScan(); };
}

CPushJob::~CPushJob() {
    // The early encoder reads the page stream, which the base owns; the document's threads
    // end, the pages stay where they are.
    m_pages.NewPage();
    m_pages.EndDocument();
    m_tempFolder.Close(m_lstScanFile);
    // The dialog's Cancel reaches m_ScanUtility: let the dialog go before the scanner does.
    ReleaseProgressDlg("Release Dialog 2");
}

// --- the job's life ---

void CPushJob::LoadScannerDriver() {
    m_ScanUtility.LoadScannerDriver();
}

void CPushJob::Take(const JobDescription& job) {
    m_bAutoOpenFile = job.autoOpenFile;
    m_bOpenFolder = job.openFolder;
    m_bOpenChosen = job.openChosen;
    m_nSaveType = job.saveType;
    m_nResolution = job.window.nXResolution;
    m_nColorMode = job.window.nColorMode;
    m_MutilePage = job.multiplePushType;
    m_nPixelWidth = job.pixelWidth;
    m_nPixelHeight = job.pixelHeight;
    m_ocr = output::OcrOptions{job.ocrLanguages, job.ocrTurnPages};
    m_sOcrNotice.clear();
    // PDF pages of their own get their text as they are saved; a document's, ahead.
    m_pages.BeginPageText(IsMultiPageDocumentJob() ? output::OcrOptions{} : m_ocr,
                          job.window.nXResolution);
    m_nFileIndex = 1;
    m_naming.SetJob(job.saveFolder, job.saveType, job.window.nScanSource);
    m_lstScanFile.clear();
    SetDocumentOutput(job.IsDocumentOutput());
    SetDevice(job.devicePath);
    SetSaveFolder(job.saveFolder);

    scan::TransferContext& ctx = m_TransferContext;
    ctx = scan::TransferContext{};
    ctx.bOpenDevice = 1;
    ctx.bPushScan = 1;
    job.devicePath.copy(ctx.szDevicePath, sizeof ctx.szDevicePath - 1);
    ctx.szSaveFolder = job.saveFolder;
    ctx.iMultiplePushType = job.multiplePushType;
    ctx.stScanParam = job.window;
    ctx.pTransferCallback = this;
    ctx.bBackRotation = job.backRotation;
}

bool CPushJob::Start(const JobDescription& job) {
    Take(job);
    // A document job keeps its pages in the private temporary folder until the end: one that
    // is refused (another user's, or open to others) is told now, before any sheet is fed.
    if (IsMultiPageDocumentJob() && !platform::PrivateTempFolder()) {
        platform::Trace("private temporary folder refused");
        ShowErrorMsg(SCAN_ERR_TEMP_FOLDER);
        MarkRefused();
        return false;
    }
    return m_ScanUtility.StartScanThread(&m_TransferContext);
}

void CPushJob::Wait() {
    m_ScanUtility.WaitForScanThread();
}

void CPushJob::Refuse(int textId, const char* fallback) {
    m_outcome = JobOutcome::Refused;
    m_fnConsole(true, TextOr(textId, fallback));
}

void CPushJob::MarkRefused() {
    m_outcome = JobOutcome::Refused;
}

int CPushJob::OddPageCount() const {
    return m_ScanUtility.OddPageCount();
}

void CPushJob::Shutdown() {
    m_ScanUtility.WaitForScanThread();
    ReleaseProgressDlg("Release Dialog 2");
    m_ScanUtility.Scanner().Unload();
}

int CPushJob::SaveDeadJobsPages(const std::function<std::string()>& fallbackFolder) {
    return transfer::SaveDeadJobsPages(m_profile, fallbackFolder);
}

// --- the steps ---

int CPushJob::GetFilePathForPushScan(std::string* path) {
    return m_naming.GetFilePathForPushScan(path);
}

void CPushJob::PrintOcrNotice() {
    if (m_ocr.languages.empty() || m_nPagesSaved == 0)
        return;
    std::string notice = m_sOcrNotice;
    if (m_nSaveType != SAVE_TYPE_PDF && m_nSaveType != SAVE_TYPE_OFD)
        notice = "only a PDF or an OFD document gets a text layer; the pages were saved without "
                 "text";
    else if (!IsMultiPageDocumentJob() && (notice = m_pages.TextNotice()).empty())
        return;
    else if (!notice.empty() && notice.find("; the text is recognised with") == std::string::npos)
        notice += "; the document was saved without text";
    if (notice.empty())
        return;
    // One line, on standard error: the job itself succeeded.
    platform::Trace("OCR: " + notice);
    m_fnConsole(true, notice);
    // A job with windows also says it in the job's error dialog, once, in the user's words,
    // when the engine or its language data is missing.
    if (const std::string text = OcrNoticeText(notice);
        !text.empty() && m_nErrorsShown == 0 && ui::ShowsWindows()) {
        ++m_nErrorsShown;
        ui::ShowErrorDialog(text);
    }
}

bool CPushJob::IsMultiPageDocumentJob() const {
    return (m_nSaveType == SAVE_TYPE_PDF && m_MutilePage) || m_nSaveType == SAVE_TYPE_OFD;
}

int CPushJob::CreatePdfFromJpg() {
    return AssembleDocument(true);
}

int CPushJob::CreateOfdFromJpg() {
    return AssembleDocument(false);
}

int CPushJob::AssembleDocument(bool pdf) {
    output::DocumentJob job{};
    job.pageFiles = &m_lstScanFile;
    job.saveFolder = m_naming.SaveFolder();
    job.pixelWidth = m_nPixelWidth;
    job.pixelHeight = m_nPixelHeight;
    job.resolution = m_nResolution;
    job.oddPageCount = OddPageCount();
    job.nameDocument = [this](std::string* path) { return GetFilePathForPushScan(path); };
    // A document is committed under its name only when no file has it; when another job took
    // the name meanwhile, it takes the next number. The list then names the file it became.
    platform::NextNameScope naming([this] { return m_naming.NextNameAfterClash(); });
    const int result = pdf ? m_pages.AssemblePdf(job) : m_pages.AssembleOfd(job);
    for (std::string& entry : m_lstScanFile)
        entry = naming.CommittedAs(entry);
    if (!m_ocr.languages.empty())
        m_sOcrNotice = m_pages.TextNotice();
    return result;
}

void CPushJob::SaveKeptPagesAsImages(int made) {
    std::string text = transfer::SaveKeptPagesAsImages(
        m_profile, m_nFileIndex, m_lstScanFile, m_naming.SaveFolder(), m_tempFolder.KeptFolder());
    if (m_nErrorsShown != 0)
        return;
    ++m_nErrorsShown;
    // A missing zip library, or the save folder that failed during the scan, is named before
    // what became of the pages.
    if (m_nHeldFailure != 0)
        text = ErrorText(m_nHeldFailure) + "\n" + text;
    else if (made == SCAN_ERR_ZIP_LIBRARY)
        text = ui::LoadResString(ErrorTextIdForCode(made)) + "\n" + text;
    ui::ShowErrorDialog(text);
}

bool CPushJob::HoldsFolderFailure(int code) const {
    return IsMultiPageDocumentJob() && !m_lstScanFile.empty() && IsSaveFolderFailure(code);
}

// --- the transfer messages ---

int CPushJob::NewStream(int reserved, platform::MemStream** stream) {
    m_pages.NewPage();
    const int result = CTransferCallbackEx::NewStream(reserved, stream);
    // As the page's progress will go to the early encoder (TransferCallback).
    if (result == SCAN_OK && stream) {
        const bool tempPage = IsMultiPageDocumentJob();
        m_pages.ReadyStream(*stream, tempPage ? SAVE_TYPE_JPEG : m_nSaveType, m_nColorMode,
                            m_nSaveType, !tempPage);
    }
    return result;
}

bool CPushJob::IsProgressCancelled() {
    if (m_pProgressDlg && m_pProgressDlg->CancelCount() != 0)
        m_bCancelSeen.store(true);
    return CTransferCallbackEx::IsProgressCancelled();
}

int CPushJob::TransferCallback(int reserved, const scan::TransferMsg& msg) {
    switch (msg.nType) {
    case scan::TRANSFER_MSG_STATUS:
        if (msg.nCode == 0) {
            // The page's rows so far go to the early encoder. A page of its own is saved in
            // the save folder, where its file can be written while the rows arrive; the
            // temporary pages of a document go to the job's folder, named at the end.
            const bool tempPage = IsMultiPageDocumentJob();
            const int saveType = tempPage ? SAVE_TYPE_JPEG : m_nSaveType;
            m_pages.Progress(m_pStream.get(), saveType, m_nColorMode, m_nSaveType,
                             tempPage ? std::string() : m_naming.SaveFolder());
        } else {
            m_pages.GiveUpPage(); // an error: the page will not be saved
            if (HoldsFolderFailure(msg.nCode)) {
                // Told at the end, with where the pages are (SaveKeptPagesAsImages).
                platform::TraceF("the save folder failed (%d); the %zu pages are kept", msg.nCode,
                                 m_lstScanFile.size());
                m_nHeldFailure = msg.nCode;
                ReleaseProgressDlg("Release Dialog 4");
                return msg.nCode;
            }
        }
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    case scan::TRANSFER_MSG_END_OF_STREAM:
        return OnEndOfStream(reserved, msg);
    case scan::TRANSFER_MSG_END_OF_TRANSFER: {
        const int result = OnEndOfTransfer(reserved, msg);
        m_pages.EndDocument(); // waits for the last deletes of temporary pages
        return result;
    }
    case scan::TRANSFER_MSG_NEW_PAGE:
        m_tempFolder.Open(m_naming.SaveFolder());
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    case scan::TRANSFER_MSG_THREAD_END:
        // A job that ended before its transfer did (the device did not open) has failed.
        if (!m_bTransferEnded)
            m_outcome = JobOutcome::Failed;
        m_bTransferEnded = false;
        platform::Trace("Exit utilty");
        m_tempFolder.Close(m_lstScanFile);
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    default:
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    }
}

int CPushJob::OnEndOfStream(int reserved, const scan::TransferMsg& msg) {
    if (IsProgressCancelled()) {
        // Whatever happens to the page, its early encoding ends with this message.
        m_pages.GiveUpPage();
        platform::Trace("is cancel");
        return SCAN_OK;
    }
    scan::TransferMsg failed = msg;
    const bool tempPage = IsMultiPageDocumentJob();
    std::string path;
    int folderFailure = 0;
    if (!platform::DirectoryExists(m_naming.SaveFolder()))
        folderFailure = SCAN_ERR_NO_FOLDER;
    else if (const int named = GetFilePathForPushScan(&path); named != 1)
        folderFailure = named;
    if (folderFailure != 0) {
        platform::Trace("GetFilePathForPushScan fail");
        // A document job's page goes to the job's own folder, which still works: it is kept
        // there with the others, and the job ends after it.
        if (!tempPage) {
            m_pages.GiveUpPage();
            failed.nCode = folderFailure;
            return CTransferCallbackEx::TransferCallback(reserved, failed);
        }
    }
    int saveType = m_nSaveType;
    if (tempPage) {
        if (!GetTempPagePath(&path)) {
            m_pages.GiveUpPage();
            failed.nCode = SCAN_ERR_TEMP_FILE;
            return CTransferCallbackEx::TransferCallback(reserved, failed);
        }
        saveType = SAVE_TYPE_JPEG;
        // The empty file proved the name free in the job's own folder; the page's commit never
        // replaces a file, so the name is released for it.
        platform::RemoveFile(path);
    }
    platform::Trace(path);
    int saved;
    {
        // A page is committed under its name only when no file has it; when another job took
        // the name meanwhile, the page takes the next number (never for temporary pages,
        // whose folder is the job's own).
        platform::NextNameScope naming([this, tempPage]() -> std::optional<std::string> {
            return tempPage ? std::nullopt : m_naming.NextNameAfterClash();
        });
        saved = m_pages.SavePage(m_pStream.get(), path, saveType, m_nColorMode, m_nSaveType);
        if (saved == 0 && !naming.Committed().empty())
            path = naming.Committed();
    }
    if (saved == 0) {
        ++m_nPagesSaved;
        m_lstScanFile.push_back(path);
        // The document is made as far as it can be while the next sheets are scanned.
        if (tempPage)
            m_pages.DocumentPageSaved(path, m_lstScanFile.size() == 1, m_nSaveType,
                                      m_naming.SaveFolder(), m_nPixelWidth, m_nPixelHeight,
                                      m_nResolution, m_ocr, m_pStream.get());
        platform::TraceF("%s:%d",
                         "now m_lstScanFile count:", static_cast<int>(m_lstScanFile.size()));
        if (folderFailure != 0)
            return folderFailure; // the scan ends; the failure is told with the kept pages
        return SCAN_OK;
    }
    // A page that cannot be written ends the job with the file error rather than vanish.
    platform::TraceF("%s:%d", "SavePageImage fail", saved);
    if (tempPage)
        platform::RemoveFile(path); // the empty temporary file made for it
    // A temporary page that cannot be written is the temporary folder's fault (full, most
    // likely), not the save folder's.
    failed.nCode = tempPage ? SCAN_ERR_TEMP_FILE : SCAN_ERR_FILE;
    return CTransferCallbackEx::TransferCallback(reserved, failed);
}

int CPushJob::OnEndOfTransfer(int reserved, const scan::TransferMsg& msg) {
    // Cancel, or SIGTERM/SIGHUP, which end the job as Cancel does: the scan may have stopped
    // at a page's end with a plain result, and the job is still a cancelled one.
    if ((m_pProgressDlg && m_pProgressDlg->CancelCount() != 0) || platform::TerminationRequested())
        m_bCancelSeen.store(true);
    const int result = FinishTransfer(reserved, msg);
    m_outcome = DecideOutcome({msg.nCode, m_bDocumentFailed, m_bCancelSeen.load(), m_nErrorsShown,
                               m_lstScanFile.empty()});
    m_bTransferEnded = true;
    if (!m_bDocumentFailed)
        PrintSaved(m_fnConsole, m_nPagesSaved, m_lstScanFile, m_naming.SaveFolder());
    PrintOcrNotice();
    // The job is over: what it counted starts afresh for another job of this object.
    m_nErrorsShown = 0;
    m_nPagesSaved = 0;
    m_bDocumentFailed = false;
    m_nHeldFailure = 0;
    m_bCancelSeen.store(false);
    return result;
}

int CPushJob::FinishTransfer(int reserved, const scan::TransferMsg& msg) {
    m_pages.GiveUpPage();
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
            // No document: the scanned pages become images in the save folder, the user is
            // told where (once: a job that has already told a failure says nothing more), and
            // nothing is opened.
            platform::TraceF("%s:%d", "document assembly fail", made);
            m_bDocumentFailed = true;
            SaveKeptPagesAsImages(made);
            return SCAN_OK;
        }
    }
    if (m_nHeldFailure != 0) {
        // The document was made after all: the failure is still told.
        ShowErrorMsg(m_nHeldFailure);
    }
    if (m_lstScanFile.empty()) {
        platform::Trace("Exit utilty");
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    }
    OpenResult();
    platform::Trace("Exit utilty");
    return CTransferCallbackEx::TransferCallback(reserved, msg);
}

// The program beside the agent that shows the notification and waits for the user's choice,
// so that the job itself ends at once; and how long the job waits for it to say that a
// notification server showed it (a server answers in milliseconds).
namespace {
constexpr const char* kNotifierFileName = "ostrada-notify";
constexpr int kNotifierAnswerLimitMs = 10000;
} // namespace

void CPushJob::OpenResult() {
    platform::Trace("Open Image\r\n");
    const std::string& first = m_lstScanFile.front();
    const std::size_t slash = first.rfind('/');
    const std::string folder = slash == std::string::npos ? first : first.substr(0, slash + 1);
    const bool opensFile = m_bAutoOpenFile && m_lstScanFile.size() == 1;
    // The job's window is gone when it ends. Unless the user chose in the settings to have the
    // file or the folder opened, a notification tells what was saved and offers both; without
    // a notification server the settings do as they always did.
    if (!(m_bOpenChosen && (opensFile || m_bOpenFolder)) && NotifySaved(folder))
        return;
    if (opensFile) {
        platform::Trace(first);
        if (!platform::ShellOpen(first))
            platform::Trace("open file fail: " + first);
        platform::Trace("Output Image end");
    }
    if (m_bOpenFolder) {
        if (!platform::ShellOpen(folder))
            platform::Trace("open folder fail: " + folder);
    }
}

bool CPushJob::NotifySaved(const std::string& folder) {
    if (!platform::HasGraphicalSession())
        return false;
    const auto exe = platform::ExecutablePath();
    if (!exe)
        return false;
    // The summary is the product's name: the windows' title up to its dash.
    std::string product = ui::ProgressTitle();
    product = product.substr(0, product.find(" \u2013 "));
    if (product.empty())
        product = "Ostrada";
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    name = platform::FileNameOf(name);
    std::vector<std::string> argv = {platform::ParentFolder(*exe) + "/" + kNotifierFileName,
                                     "--summary",
                                     product,
                                     "--body",
                                     SavedText(m_nPagesSaved, name),
                                     "--folder",
                                     folder,
                                     "--folder-label",
                                     TextOr(IDS_NOTICE_OPEN_FOLDER, "Open folder")};
    if (m_lstScanFile.size() == 1) {
        for (const std::string& arg :
             {std::string("--file"), m_lstScanFile.front(), std::string("--file-label"),
              TextOr(IDS_NOTICE_OPEN_FILE, "Open file")})
            argv.push_back(arg);
    }
    const bool shown = platform::StartAndAwaitAnswer(argv, kNotifierAnswerLimitMs);
    platform::Trace(shown ? "notification shown" : "no notification server: opened as set");
    return shown;
}

} // namespace ostrada::transfer
