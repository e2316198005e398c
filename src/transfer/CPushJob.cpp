#include "transfer/CPushJob.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/Globals.h"
#include "common/ResultCodes.h"
#include "common/SaveTypes.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/jobfolder.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/signals.h"
#include "platform/trace.h"
#include "scan/ManualDuplex.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/Dialogs.h"

#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#include "output/pages/PageEncoder.h"
#include "platform/console.h"
#include "platform/text.h"
#include "ui/CProgressDlg.h"

namespace ostrada::transfer {

int g_nFileIndex = 1;

void ResetFileIndexForTesting(int value) {
    g_nFileIndex = value;
}

namespace {

constexpr int kLastFileIndex = 999;
// Probe names tried in one second before the folder counts as unusable.
constexpr int kProbeAttempts = 99;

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
    return output::SavePageImage(page, path, saveType, colorMode, jobSaveType);
}

int DefaultCreatePdf(output::DocumentJob& job) {
    return output::CreatePdfDocumentsFromJpg(job);
}

int DefaultCreateOfd(output::DocumentJob& job) {
    return output::CreateOfdFromJpg(job);
}

// Standard output takes what the job saved; standard error its refusals.
void DefaultConsole(bool error, std::string_view line) {
    if (error)
        platform::WriteStandardError("ostrada: " + std::string(line) + "\n");
    else
        platform::WriteStandardOutput("ostrada: " + std::string(line) + "\n");
}

// A text of the resource module, or `fallback` when the module lacks it.
std::string TextOr(int id, const char* fallback) {
    std::string text = ui::LoadResString(id);
    return text.empty() ? fallback : text;
}

} // namespace

CPushJob::CPushJob()
    : m_fnSavePage(DefaultSavePage), m_fnCreatePdf(DefaultCreatePdf),
      m_fnCreateOfd(DefaultCreateOfd), m_fnConsole(DefaultConsole) {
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
    CloseJobFolder();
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
    if (!m_pStream)
        return;
    if (m_pEncodeAhead) {
        m_pEncodeAhead->Written(m_pStream->Size());
        return;
    }
    if (!m_bEncodeAhead || m_bEncodeAheadTried)
        return;
    m_bEncodeAheadTried = true;
    // A page of its own is saved in the save folder, where its file can be written while the
    // rows arrive; the temporary pages of a document go to the job's folder, named at the end.
    const bool tempPage = IsMultiPageDocumentJob();
    const int saveType = tempPage ? SAVE_TYPE_JPEG : m_nSaveType;
    m_pEncodeAhead =
        output::PageEncodeAhead::Begin(m_pStream.get(), saveType, m_nColorMode, m_nSaveType,
                                       tempPage ? std::string() : m_szSaveFolder);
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
    // replaces a file ("x": created exclusively); when another job's probe has the name (two
    // jobs in the same second), the probe takes "<time>-<n>temp.dat" instead.
    for (int n = 0;; ++n) {
        const std::string probe =
            folder + time + (n == 0 ? std::string() : Format("-%d", n)) + "temp.dat";
        if (std::FILE* f = std::fopen(probe.c_str(), "wbx")) {
            std::fclose(f);
            platform::RemoveFile(probe);
            break;
        }
        if (errno != EEXIST || n == kProbeAttempts) {
            platform::TraceF("%s:%d", "Could not open file (error %d)\n", errno);
            return SCAN_ERR_FILE;
        }
    }

    std::string extension;
    if (IsQm4470DuplexNaming()) {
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

bool CPushJob::IsQm4470DuplexNaming() const {
    return g_bQM4470 && m_nScanSource == 2 &&
           (m_nSaveType == SAVE_TYPE_JPEG || m_nSaveType == SAVE_TYPE_TIFF);
}

std::optional<std::string> CPushJob::NextNameAfterClash() {
    // The QM4470 numbering gives each page its place in the duplex order: a clash there has no
    // next number that keeps the order, so the save fails (and says so).
    if (IsQm4470DuplexNaming())
        return std::nullopt;
    std::string path;
    if (GetFilePathForPushScan(&path) != 1)
        return std::nullopt;
    platform::TraceF("the name was taken meanwhile; next name %s", path.c_str());
    return path;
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
    // A document is committed under its name only when no file has it; when another job took
    // the name meanwhile, it takes the next number. The list then names the file it became.
    platform::NextNameScope naming([this] { return NextNameAfterClash(); });
    const int result = assembler(job);
    for (std::string& entry : m_lstScanFile)
        entry = naming.CommittedAs(entry);
    return result;
}

int CPushJob::CreatePdfFromJpg() {
    return AssembleDocument(m_fnCreatePdf);
}

int CPushJob::CreateOfdFromJpg() {
    return AssembleDocument(m_fnCreateOfd);
}

// --- the job's temporary folder and the pages no document holds ---

void CPushJob::OpenJobFolder() {
    if (m_pJobFolder)
        return;
    if (const auto root = platform::PrivateTempRoot())
        m_pJobFolder = platform::JobFolder::Open(*root, m_szSaveFolder);
    // Without one the pages go into the private temporary folder itself, as before.
}

void CPushJob::CloseJobFolder() {
    if (!m_pJobFolder)
        return;
    // Pages that could not be saved anywhere stay for the next start of the agent.
    for (const std::string& entry : m_lstScanFile) {
        if (entry.starts_with(m_pJobFolder->Path()) && platform::FileExists(entry)) {
            m_pJobFolder->Keep();
            break;
        }
    }
    m_pJobFolder.reset();
}

int CPushJob::MovePagesInto(const std::string& folder, std::vector<std::string>& pages) {
    // Named as the JPEG pages of an image job are, in the folder given.
    const std::string savedFolder = m_szSaveFolder;
    const int savedType = m_nSaveType;
    const int savedSource = m_nScanSource;
    m_szSaveFolder = folder;
    m_nSaveType = SAVE_TYPE_JPEG;
    m_nScanSource = 0; // never the QM4470 duplex numbering
    int left = 0;
    for (std::string& page : pages) {
        std::string target;
        std::optional<std::string> moved;
        if (GetFilePathForPushScan(&target) == 1) {
            platform::NextNameScope naming([this] { return NextNameAfterClash(); });
            moved = platform::MoveFileNoReplace(page, target);
        }
        if (moved) {
            platform::TraceF("page %s saved as %s", page.c_str(), moved->c_str());
            page = *moved;
        } else {
            platform::TraceF("page %s could not be saved in %s (error %d)", page.c_str(),
                             folder.c_str(), errno);
            ++left;
        }
    }
    m_szSaveFolder = savedFolder;
    m_nSaveType = savedType;
    m_nScanSource = savedSource;
    return left;
}

namespace {

// `text` with "%1" replaced by `count` and "%2" by `folder` (shown without its trailing '/').
std::string FillKeptPagesText(std::string text, std::size_t count, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"%1", std::to_string(count)}, {"%2", folder}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

} // namespace

void CPushJob::SaveKeptPagesAsImages(int made) {
    // The entries that are still temporary pages (documents already written stay as they are).
    const std::string root = platform::PrivateTempRoot().value_or(std::string());
    std::vector<std::string> pages;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < m_lstScanFile.size(); ++i) {
        if (!root.empty() && m_lstScanFile[i].starts_with(root)) {
            pages.push_back(m_lstScanFile[i]);
            where.push_back(i);
        }
    }
    const std::size_t count = pages.size();
    const int left = platform::DirectoryExists(m_szSaveFolder)
                         ? MovePagesInto(m_szSaveFolder, pages)
                         : static_cast<int>(count);
    for (std::size_t k = 0; k < where.size(); ++k)
        m_lstScanFile[where[k]] = pages[k];
    std::string text;
    if (left == 0) {
        platform::TraceF("the document was not written; %zu pages were saved as images in %s",
                         count, m_szSaveFolder.c_str());
        text = FillKeptPagesText(ui::LoadResString(8060), count, m_szSaveFolder);
    } else {
        // The rest stay in the job's folder, which the next start of the agent empties into
        // the save folder.
        const std::string kept = m_pJobFolder ? m_pJobFolder->Path() : root;
        platform::TraceF("the document was not written; %d pages are kept in %s", left,
                         kept.c_str());
        text = FillKeptPagesText(ui::LoadResString(8061), static_cast<std::size_t>(left), kept);
    }
    if (m_nErrorsShown != 0)
        return;
    ++m_nErrorsShown;
    // A missing zip library is named before what became of the pages.
    if (made == SCAN_ERR_ZIP_LIBRARY)
        text = ui::LoadResString(ErrorTextIdForCode(made)) + "\n" + text;
    ui::ShowErrorDialog(text);
}

int CPushJob::SaveDeadJobsPages(const std::function<std::string()>& fallbackFolder) {
    const auto root = platform::PrivateTempRoot();
    if (!root)
        return 0;
    // The pages are numbered as a job's are, from 001; this process's own job then numbers
    // afresh.
    const int index = g_nFileIndex;
    g_nFileIndex = 1;
    int saved = 0;
    platform::RecoverDeadJobs(*root, [&](const platform::DeadJob& dead) {
        if (dead.pages.empty())
            return true;
        const std::string folder = platform::DirectoryExists(dead.saveFolder) ? dead.saveFolder
                                   : fallbackFolder                           ? fallbackFolder()
                                                                              : std::string();
        if (folder.empty() || !platform::DirectoryExists(folder)) {
            platform::TraceF("RecoverDeadJobs: no save folder for the pages of %s",
                             dead.folder.c_str());
            return false;
        }
        std::vector<std::string> pages = dead.pages;
        const int left = MovePagesInto(folder, pages);
        saved += static_cast<int>(pages.size()) - left;
        return left == 0;
    });
    g_nFileIndex = index;
    return saved;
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
    case scan::TRANSFER_MSG_NEW_PAGE:
        OpenJobFolder();
        return CTransferCallbackEx::TransferCallback(reserved, msg);
    case scan::TRANSFER_MSG_THREAD_END:
        // A job that ended before its transfer did (the device did not open) has failed.
        if (!m_bTransferEnded)
            m_outcome = JobOutcome::Failed;
        m_bTransferEnded = false;
        platform::Trace("Exit utilty");
        CloseJobFolder();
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
            return tempPage ? std::nullopt : NextNameAfterClash();
        });
        std::optional<int> early;
        if (ahead)
            early = ahead->Save(path, saveType, m_nColorMode, m_nSaveType);
        saved = early ? *early
                      : m_fnSavePage(m_pStream.get(), path, saveType, m_nColorMode, m_nSaveType);
        if (saved == 0 && !naming.Committed().empty())
            path = naming.Committed();
    }
    if (saved == 0) {
        ++m_nPagesSaved;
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
    m_outcome = DecideOutcome(msg.nCode);
    m_bTransferEnded = true;
    if (!m_bDocumentFailed)
        PrintSaved();
    // The job is over: what it counted starts afresh for another job of this object.
    m_nErrorsShown = 0;
    m_nPagesSaved = 0;
    m_bDocumentFailed = false;
    m_bCancelSeen.store(false);
    return result;
}

JobOutcome CPushJob::DecideOutcome(int code) const {
    if (m_bDocumentFailed)
        return JobOutcome::Failed;
    if (m_bCancelSeen.load() || code == SCAN_CANCELLED)
        return JobOutcome::Cancelled;
    if (m_nErrorsShown > 0 || IsErrorToShow(code) || m_lstScanFile.empty())
        return JobOutcome::Failed;
    return JobOutcome::Saved;
}

void CPushJob::PrintSaved() {
    if (m_nPagesSaved == 0 || m_lstScanFile.empty())
        return;
    // One file names itself; several name their folder.
    const std::string where = m_lstScanFile.size() == 1 ? m_lstScanFile.front() : m_szSaveFolder;
    std::string line = m_nPagesSaved == 1
                           ? TextOr(IDS_SAVED_ONE_PAGE, "1 page saved to {path}")
                           : TextOr(IDS_SAVED_PAGES, "{count} pages saved to {path}");
    line = platform::ReplaceAll(line, "{count}", std::to_string(m_nPagesSaved));
    line = platform::ReplaceAll(line, "{path}", where);
    m_fnConsole(false, line);
}

void CPushJob::Refuse(int textId, const char* fallback) {
    m_outcome = JobOutcome::Refused;
    m_fnConsole(true, TextOr(textId, fallback));
}

void CPushJob::MarkRefused() {
    m_outcome = JobOutcome::Refused;
}

bool CPushJob::IsProgressCancelled() {
    if (m_pProgressDlg && m_pProgressDlg->CancelCount() != 0)
        m_bCancelSeen.store(true);
    return CTransferCallbackEx::IsProgressCancelled();
}

void CPushJob::SetConsoleForTesting(ConsoleWriter writer) {
    m_fnConsole = writer ? std::move(writer) : ConsoleWriter(DefaultConsole);
}

int CPushJob::FinishTransfer(int reserved, const scan::TransferMsg& msg) {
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
            // No document: the scanned pages become images in the save folder, the user is
            // told where (once: a job that has already told a failure says nothing more), and
            // nothing is opened.
            platform::TraceF("%s:%d", "document assembly fail", made);
            m_bDocumentFailed = true;
            SaveKeptPagesAsImages(made);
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
