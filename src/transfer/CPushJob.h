// The push job: takes the job description, runs the scan engine on its worker and answers the
// engine's transfer messages (page saving and job completion), and tells how the job ended.
// The application object has one. Its parts each live in a file of their own: the naming of
// files (FileNaming.h), the temporary pages and their recovery (TemporaryPages.h), early
// encoding and document assembly (PageSaving.h), and the outcome and the console
// (JobReport.h); the job coordinates them.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/InstallProfile.h"
#include "output/ocr/OcrOptions.h"
#include "platform/memstream.h"
#include "scan/CScanUtility.h"
#include "scan/TransferContext.h"
#include "transfer/CTransferCallbackEx.h"
#include "transfer/FileNaming.h"
#include "transfer/JobDescription.h"
#include "transfer/JobReport.h"
#include "transfer/PageSaving.h"
#include "transfer/TemporaryPages.h"

namespace ostrada::transfer {

class CPushJob : public CTransferCallbackEx {
public:
    // `profile` (which outlives the job) is the installation the job runs in; `writers` and
    // `console` default to the output layer's encoders and the process's console.
    explicit CPushJob(const InstallProfile& profile, PageWriters writers = {},
                      ConsoleWriter console = {});
    ~CPushJob() override;

    // --- the job's life, on the main thread ---
    const InstallProfile& Profile() const { return m_profile; }
    // Loads the family's driver library (before the command is decoded).
    void LoadScannerDriver();
    // Takes the decoded job: its files (numbered from 001), folder and settings; nothing is
    // saved yet.
    void Take(const JobDescription& job);
    // Takes the job and starts its scan worker. A document job whose private temporary folder
    // is refused is told so (an error dialog) and refused instead. true when the worker runs;
    // the caller then waits for it (Wait).
    bool Start(const JobDescription& job);
    // Returns when the worker has ended (no time limit).
    void Wait();
    // Refuses the job: prints the text `textId` (or `fallback` when the resource module lacks
    // it) on standard error.
    void Refuse(int textId, const char* fallback);
    // Refuses the job whose reason has been shown already (an error dialog).
    void MarkRefused();
    // Set at the end of the transfer (worker) or by a refusal (main thread, before any worker).
    JobOutcome Outcome() const { return m_outcome; }
    // Every file the job saved, in order (temporary pages until their document is made).
    const std::vector<std::string>& SavedFiles() const { return m_lstScanFile; }
    // Pages scanned before the job's manual duplex turn (0 without one).
    virtual int OddPageCount() const;
    // The end of the process: waits for the worker, lets the progress dialog go (its thread
    // uses the console, which static destructors take down) and unloads the driver while its
    // library is whole.
    void Shutdown();
    // Saves the pages of jobs that died into their save folders (TemporaryPages.h). Run at
    // start-up.
    int SaveDeadJobsPages(const std::function<std::string()>& fallbackFolder);

    // --- the engine's transfer messages, on the worker ---
    // Page end, end of transfer and thread end (job completion); other messages go to the base.
    int TransferCallback(int reserved, const scan::TransferMsg& msg) override;
    // The base's page stream; a page still being encoded early is given up first.
    int NewStream(int reserved, platform::MemStream** stream) override;
    // The dialog's Cancel, also remembered for the outcome.
    bool IsProgressCancelled() override;

    // --- the steps, by the names the documentation uses ---
    // 1 and the full path of the next output file, or SCAN_ERR_FILE (FileNaming.h).
    int GetFilePathForPushScan(std::string* path);
    // The number the job's next output file takes (from 001).
    int FileIndex() const { return m_nFileIndex; }
    // The job's save folder (with its trailing '/' once a name was made).
    const std::string& SaveFolder() const { return m_naming.SaveFolder(); }

private:
    // Pages are collected as temporary JPEGs and assembled at the end: PDF of a multi-page
    // job, and OFD always.
    bool IsMultiPageDocumentJob() const;
    // Document assembly: the saved pages become one document; 0 = success.
    int CreatePdfFromJpg();
    int CreateOfdFromJpg();

    int OnEndOfStream(int reserved, const scan::TransferMsg& msg);
    int OnEndOfTransfer(int reserved, const scan::TransferMsg& msg);
    int FinishTransfer(int reserved, const scan::TransferMsg& msg);
    int AssembleDocument(bool pdf);
    // After a failed assembly: the pages become images in the save folder and the user is told
    // where (once). `made` is the failed assembler's result.
    void SaveKeptPagesAsImages(int made);
    // Tells the user, once, when the job asked for text and a document got none (or less).
    void PrintOcrNotice();
    // Opens the saved file and the folder as the settings ask, or tells the user with a
    // desktop notification (see OpenResult in CPushJob.cpp).
    void OpenResult();
    // The desktop notification "<n> pages saved to <folder's name>" with the actions to open
    // the file (one file only) or `folder`; true when a notification server showed it.
    bool NotifySaved(const std::string& folder);

    // The job description's values.
    int m_bAutoOpenFile = 0;
    int m_bOpenFolder = 0;
    bool m_bOpenChosen = false;
    int m_nSaveType = 0;
    int m_nResolution = 0; // dpi
    int m_nColorMode = 0;  // 0 black and white, 1 grey, 2 colour
    // Text recognition for the document (JobDescription::ocrLanguages) and what the user is
    // told about it at the end.
    output::OcrOptions m_ocr;
    std::string m_sOcrNotice;
    int m_MutilePage = 0; // multi-page PDF/OFD job: pages collected, assembled at the end
    int m_nPixelWidth = 0;
    int m_nPixelHeight = 0;
    // The decoded job handed to the worker.
    scan::TransferContext m_TransferContext;
    // The scan job object.
    scan::CScanUtility m_ScanUtility;

    int m_nFileIndex = 1;                   // the number of the job's next output file
    FileNaming m_naming;                    // the save folder and the names of the files
    std::vector<std::string> m_lstScanFile; // every file saved by the job, in order
    JobTempFolder m_tempFolder;
    PageSaving m_pages;
    ConsoleWriter m_fnConsole;

    JobOutcome m_outcome = JobOutcome::NotRun;
    int m_nPagesSaved = 0;
    bool m_bDocumentFailed = false;
    // A save folder that failed in the middle of a document job (gone, read-only, full): the
    // pages so far are kept in the job's folder and the failure is told once at the end,
    // together with where the pages are. 0 when none.
    int m_nHeldFailure = 0;
    bool HoldsFolderFailure(int code) const;
    bool m_bTransferEnded = false; // this job's END_OF_TRANSFER came (until its THREAD_END)
    // Read by the scan engine's check on the worker and during the manual duplex wait.
    std::atomic<bool> m_bCancelSeen{false};
};

} // namespace ostrada::transfer
