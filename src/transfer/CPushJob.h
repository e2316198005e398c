// The push job as the application sees it: the transfer-callback object of the job (page
// saving and job completion) together with the job state that intake fills and the output
// side reads, and the naming of every output and temporary file. The application object
// derives from it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memstream.h"
#include "scan/CScanUtility.h"
#include "scan/TransferContext.h"
#include "transfer/CTransferCallbackEx.h"
#include "transfer/JobDescription.h"

namespace ostrada::platform {
class JobFolder;
} // namespace ostrada::platform

namespace ostrada::output {
class DocumentAhead;
struct DocumentJob;
class PageEncodeAhead;
} // namespace ostrada::output

namespace ostrada::transfer {

// How a push job ended; the process's exit status tells it.
enum class JobOutcome {
    NotRun,    // no job was started
    Refused,   // refused before scanning: the reason was printed or shown
    Saved,     // the job saved what was asked
    Failed,    // an error was shown, a document could not be made, or nothing was saved
    Cancelled, // Cancel, Ctrl+C or a stop request ended it; pages scanned before are kept
};

// The process-wide number of the next output file (starts at 1; only the normal naming
// changes it). Used on the scan worker only.
extern int g_nFileIndex;
void ResetFileIndexForTesting(int value = 1);

class CPushJob : public CTransferCallbackEx {
public:
    // `profile` (which outlives the job) is the installation the job runs in.
    explicit CPushJob(const InstallProfile& profile);
    ~CPushJob() override;

    // Page end, end of transfer and thread end (job completion); other messages go to the base.
    int TransferCallback(int reserved, const scan::TransferMsg& msg) override;
    // The base's page stream; a page still being encoded early is given up first.
    int NewStream(int reserved, platform::MemStream** stream) override;

    // The installation the job runs in.
    const InstallProfile& Profile() const { return m_profile; }
    // Loads the family's driver library (before the command is decoded).
    void LoadScannerDriver();
    // Takes the decoded job and starts its scan worker. A document job whose private
    // temporary folder is refused is told so (an error dialog) and refused instead. true when
    // the worker runs; the caller then waits for it (Wait).
    bool Start(const JobDescription& job);
    // Returns when the worker has ended (no time limit).
    void Wait();
    // The end of the process: waits for the worker, lets the progress dialog go (its thread
    // uses the console, which static destructors take down) and unloads the driver while its
    // library is whole.
    void Shutdown();

    // --- file naming ---
    // 1 and the extension of save-type `code` ("wmf", "emf", "bmp", "tif", "jpg", "gif",
    // "png", "pdf", "doc", "txt", "ofd" for 0..10), or 0 for a code outside the table.
    static int GetExtensionBySaveType(int code, std::string* extension);
    // 1 and the full path of the next output file, or SCAN_ERR_FILE. Appends '/' to
    // m_szSaveFolder when it lacks one.
    int GetFilePathForPushScan(std::string* path);
    // A temporary page of a multi-page document job: a unique "Jpg<hex>.tmp" in the private
    // temporary folder, created empty (mode 0600). false, with a trace line, on failure.
    bool GetTempPagePath(std::string* path);
    // Pages are collected as temporary JPEGs and assembled at the end: PDF with m_MutilePage,
    // and OFD always (there is no single-page OFD writer).
    bool IsMultiPageDocumentJob() const;
    // QM4470 manual duplex numbering applies (the device flag, source 2, JPEG or TIFF).
    bool IsQm4470DuplexNaming() const;
    // The name a page or document takes when its name was taken by another job before it
    // was committed: the next name of the naming rule, or nullopt (QM4470 numbering, or no
    // name can be made).
    std::optional<std::string> NextNameAfterClash();

    // --- pages that no document holds ---
    // Saves the pages of jobs that died (their folders in the private temporary folder) into
    // the save folder each recorded, else the folder `fallbackFolder` gives (asked only when
    // needed), as JPEG images with the usual names; traces each. Returns the number of pages
    // saved. Run at start-up.
    int SaveDeadJobsPages(const std::function<std::string()>& fallbackFolder);

    // --- document assembly: m_lstScanFile's pages become one document; 0 = success ---
    int CreatePdfFromJpg();
    int CreateOfdFromJpg();

    // --- the job's outcome, and what the console is told ---
    // Set at the end of the transfer (worker) or by a refusal (main thread, before any worker).
    JobOutcome Outcome() const { return m_outcome; }
    // Refuses the job: prints the text `textId` (or `fallback` when the resource module lacks
    // it) on standard error.
    void Refuse(int textId, const char* fallback);
    // Refuses the job whose reason has been shown already (an error dialog).
    void MarkRefused();
    // The dialog's Cancel, also remembered for the outcome.
    bool IsProgressCancelled() override;
    // One line for the console: `error` lines go to standard error, the others (what was
    // saved) to standard output. Both get the "ostrada: " prefix and a line end.
    using ConsoleWriter = std::function<void(bool error, std::string_view line)>;
    void SetConsoleForTesting(ConsoleWriter writer);

    // --- seams for tests: the page encoder and the two assemblers ---
    using PageSaver = std::function<int(platform::MemStream* page, const std::string& path,
                                        int saveType, int colorMode, int jobSaveType)>;
    using DocumentAssembler = std::function<int(output::DocumentJob& job)>;
    void SetPageSaverForTesting(PageSaver saver);
    void SetDocumentAssemblersForTesting(DocumentAssembler pdf, DocumentAssembler ofd);

    // --- job state, filled by the push decoder and the settings store ---
    std::string m_szSaveFolder;             // UTF-8, at most 259 UTF-16 units
    std::vector<std::string> m_lstScanFile; // every file saved by the job, in order
    int m_bAutoOpenFile = 0;
    int m_bOpenFolder = 0;
    int m_nSaveType = 0;   // index into the extension table
    int m_nResolution = 0; // dpi
    int m_nColorMode = 0;  // 0 black and white, 1 grey, 2 colour
    int m_nScanSource = 0;
    int m_MutilePage = 0; // multi-page PDF/OFD job: pages collected, assembled at the end
    int m_nOddFileCount = 0;
    int m_nEvenFileCount = 0;
    std::string m_szNameStem;
    int m_nPixelWidth = 0;
    int m_nPixelHeight = 0;

    // The decoded job handed to the worker (static storage in the process).
    scan::TransferContext m_TransferContext;
    // The scan job object.
    scan::CScanUtility m_ScanUtility;

protected:
    // Pages scanned before the job's manual duplex turn (0 without one).
    virtual int OddPageCount() const;

private:
    int OnEndOfStream(int reserved, const scan::TransferMsg& msg);
    int OnEndOfTransfer(int reserved, const scan::TransferMsg& msg);
    int FinishTransfer(int reserved, const scan::TransferMsg& msg);
    JobOutcome DecideOutcome(int code) const;
    // "<n> pages saved to <file or folder>" on the console.
    void PrintSaved();
    int AssembleDocument(const DocumentAssembler& assembler);
    // The job's own temporary folder: opened when the first page starts, closed (removed, or
    // kept when it still holds pages that could not be saved) when the job ends.
    void OpenJobFolder();
    void CloseJobFolder();
    // After a failed assembly: the temporary pages left in m_lstScanFile are moved into the
    // save folder as JPEG images with the usual names, and the user is told.
    // `made` is the failed assembler's result (a missing zip library is named in the message).
    void SaveKeptPagesAsImages(int made);
    // Moves `pages` into `folder` as JPEG images named by the naming rule; the entries moved
    // are replaced by their new names. Returns how many could not be moved.
    int MovePagesInto(const std::string& folder, std::vector<std::string>& pages);

    // Progress of a page: its rows so far go to the early encoder, which the first progress of
    // a page starts.
    void OnPageProgress();

    PageSaver m_fnSavePage;
    // TIFF and JPEG pages are encoded on a thread of their own while their rows arrive
    // (output::PageEncodeAhead), so that at the page's end only the file is left to write.
    // Not with a page saver of the tests.
    bool m_bEncodeAhead = true;
    bool m_bEncodeAheadTried = false; // for the current page stream
    std::unique_ptr<output::PageEncodeAhead> m_pEncodeAhead;
    std::unique_ptr<platform::JobFolder> m_pJobFolder;
    DocumentAssembler m_fnCreatePdf;
    DocumentAssembler m_fnCreateOfd;
    ConsoleWriter m_fnConsole;

    JobOutcome m_outcome = JobOutcome::NotRun;
    int m_nPagesSaved = 0;
    bool m_bDocumentFailed = false;
    bool m_bTransferEnded = false; // this job's END_OF_TRANSFER came (until its THREAD_END)
    // Read by the scan engine's check on the worker and during the manual duplex wait.
    std::atomic<bool> m_bCancelSeen{false};
    // The document of a multi-page job, made as far as it can be while its pages arrive
    // (output::DocumentAhead); handed to the assembler at the end.
    std::unique_ptr<output::DocumentAhead> m_pDocumentAhead;
};

} // namespace ostrada::transfer
