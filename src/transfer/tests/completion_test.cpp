// Job completion: pages saved through the encoder (a fake, or the real one where the file is
// checked by a reader), document pages collected and assembled, the file and/or folder opened,
// cancel, and the failures that end the job.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "FakeUi.h"
#include "PageFixtures.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "output/documents/DocumentAssembly.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "transfer/CPushJob.h"
#include "transfer/JobReport.h"
#include "ui/CProgressDlg.h"

namespace ostrada::transfer {
namespace {

namespace fs = std::filesystem;
using scan::TransferMsg;

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

TransferMsg Msg(int type, int code = 0) {
    TransferMsg m;
    m.nType = type;
    m.nCode = code;
    return m;
}

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::LocalTime t{2024, 3, 5, 10, 20, 30, 0};
        platform::SetClockForTesting([t] { return t; });
        platform::SetLauncherForTesting([this](const std::vector<std::string>& argv, bool) {
            std::lock_guard lock(mutex);
            // The notifier answers whether a notification server showed its notification.
            if (argv[0].ends_with("/ostrada-notify")) {
                notices.push_back(argv);
                return serverAnswers;
            }
            launched.push_back(argv);
            return true;
        });
        fs::create_directories(Folder());
        desc.saveFolder = Folder();
        // The open settings as the user chose them (a job with the defaults may notify).
        desc.openChosen = true;
        job.Take(desc);
    }
    void TearDown() override {
        platform::SetLauncherForTesting(nullptr);
        platform::SetClockForTesting(nullptr);
    }
    std::string Folder() { return dir.path() + "/Scans"; }

    // One page as the scan job sends it; the END_OF_STREAM result.
    int Page(const std::string& content = "page") {
        platform::MemStream* stream = nullptr;
        EXPECT_EQ(job.NewStream(0, &stream), SCAN_OK);
        EXPECT_EQ(job.TransferCallback(0, Msg(scan::TRANSFER_MSG_NEW_PAGE)), 0);
        stream->Write(content.data(), content.size());
        return job.TransferCallback(0, Msg(scan::TRANSFER_MSG_END_OF_STREAM));
    }
    int End(int code = 0) {
        return job.TransferCallback(0, Msg(scan::TRANSFER_MSG_END_OF_TRANSFER, code));
    }
    std::vector<std::vector<std::string>> Launched() {
        std::lock_guard lock(mutex);
        return launched;
    }
    static std::vector<std::string> Open(const std::string& path) { return {"xdg-open", path}; }

    struct Save {
        std::string path;
        int saveType, jobSaveType;
    };
    ::ostrada::test::TempDir dir;
    ::ostrada::test::EnvGuard tmp{"TMP", dir.path()};
    // A graphical session: files and folders are opened.
    ::ostrada::test::EnvGuard display{"DISPLAY", ":0"};
    ui::test::FakeBackend backend;
    ui::test::TestResources resources;
    // The job's page saver and assemblers: a test may replace them (the assemblers default to
    // the output layer's).
    PageSaver savePage = [this](platform::MemStream* page, const std::string& path, int saveType,
                                int, int jobSaveType) {
        saves.push_back({path, saveType, jobSaveType});
        if (failSave)
            return -1;
        const std::string bytes(reinterpret_cast<const char*>(page->Data()), page->Size());
        ::ostrada::test::WriteTextFile(path, bytes);
        return 0;
    };
    DocumentAssembler assemble;
    PageWriters Writers() {
        return {[this](platform::MemStream* page, const std::string& path, int saveType,
                       int colorMode, int jobSaveType) {
                    return savePage(page, path, saveType, colorMode, jobSaveType);
                },
                [this](output::DocumentJob& doc) {
                    return assemble ? assemble(doc) : output::CreatePdfDocumentsFromJpg(doc);
                },
                [this](output::DocumentJob& doc) {
                    return assemble ? assemble(doc) : output::CreateOfdFromJpg(doc);
                }};
    }
    ConsoleWriter Console() {
        return [this](bool error, std::string_view line) {
            std::lock_guard lock(mutex);
            console.push_back((error ? "E " : "O ") + std::string(line));
        };
    }

    InstallProfile profile;
    JobDescription desc;
    CPushJob job{profile, Writers(), Console()};
    std::vector<Save> saves;
    bool failSave = false;
    std::mutex mutex;
    std::vector<std::vector<std::string>> launched;
    std::vector<std::vector<std::string>> notices; // the notifier's argument vectors
    bool serverAnswers = false;                    // a notification server is there
    std::vector<std::string> console; // "O <line>" standard output, "E <line>" standard error
};

TEST_F(CompletionTest, SingleJpegWithBothSettingsOpensTheFileThenItsFolder) {
    desc.saveType = 4;
    desc.window.nColorMode = 2;
    desc.autoOpenFile = 1;
    desc.openFolder = 1;
    job.Take(desc);
    ::ostrada::test::TraceCapture trace;
    EXPECT_EQ(Page("jpeg bytes"), 0);
    ASSERT_NE(job.ProgressDlg(), nullptr) << "a saved page keeps the dialog";
    EXPECT_EQ(End(), 0);
    const std::string file = Folder() + "/img-240305102030-001.jpg";
    EXPECT_EQ(job.SavedFiles(), std::vector<std::string>{file});
    EXPECT_EQ(::ostrada::test::ReadTextFile(file), "jpeg bytes");
    EXPECT_EQ(Launched(),
              (std::vector<std::vector<std::string>>{Open(file), Open(Folder() + "/")}));
    EXPECT_TRUE(trace.HasLine("now m_lstScanFile count::1")) << trace.Joined();
    EXPECT_TRUE(trace.HasLine("Open Image"));
    EXPECT_TRUE(trace.HasLine("Output Image end"));
    EXPECT_EQ(job.ProgressDlg(), nullptr);
    EXPECT_EQ(job.TransferCallback(0, Msg(scan::TRANSFER_MSG_THREAD_END)), 0);
    EXPECT_TRUE(trace.HasLine("Exit utilty"));
    EXPECT_TRUE(backend.Errors().empty());
}

// A job ends with its window gone: a desktop notification says what was saved and offers to
// open the file (one file) and the folder, unless the user chose in the settings to have one
// of them opened. Without a notification server the settings do what they always did; without a
// graphical session nothing is shown or opened.
TEST_F(CompletionTest, ANotificationTellsWhatWasSavedUnlessTheUserChoseToOpenIt) {
    struct Row {
        const char* name;
        bool chosen;
        int openFile, openFolder, pages;
        bool server, display;
        bool notice;
        std::vector<const char*> opened; // "file", "folder"
    };
    const Row rows[] = {
        {"defaults, a server", false, 0, 1, 1, true, true, true, {}},
        {"defaults, no server", false, 0, 1, 1, false, true, true, {"folder"}},
        {"defaults, no display", false, 0, 1, 1, true, false, false, {}},
        {"both chosen", true, 1, 1, 1, true, true, false, {"file", "folder"}},
        {"folder chosen", true, 0, 1, 1, true, true, false, {"folder"}},
        {"file chosen, one file", true, 1, 0, 1, true, true, false, {"file"}},
        {"file chosen, several files", true, 1, 0, 3, true, true, true, {}},
        {"nothing chosen", true, 0, 0, 1, true, true, true, {}},
        {"nothing chosen, no server", true, 0, 0, 1, false, true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        launched.clear();
        notices.clear();
        serverAnswers = row.server;
        ::ostrada::test::EnvGuard x11("DISPLAY", row.display ? ":0" : std::optional<std::string>());
        ::ostrada::test::EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt);
        desc.saveType = row.pages == 1 ? 4 : 6;
        desc.autoOpenFile = row.openFile;
        desc.openFolder = row.openFolder;
        desc.openChosen = row.chosen;
        job.Take(desc);
        for (int i = 0; i < row.pages; ++i)
            ASSERT_EQ(Page(), 0);
        EXPECT_EQ(End(), 0);
        const std::vector<std::string> files = job.SavedFiles();
        std::vector<std::vector<std::string>> opened;
        for (const std::string_view what : row.opened)
            opened.push_back(Open(what == "file" ? files.at(0) : Folder() + "/"));
        EXPECT_EQ(Launched(), opened);
        ASSERT_EQ(notices.size(), row.notice ? 1u : 0u);
        if (!row.notice)
            continue;
        std::vector<std::string> expected = {
            "--summary",      "Ostrada",
            "--body",         row.pages == 1 ? "1 page in Scans" : "3 pages in Scans",
            "--folder",       Folder() + "/",
            "--folder-label", "Show the folder"};
        if (row.pages == 1)
            expected.insert(expected.end(),
                            {"--file", files.at(0), "--file-label", "Show the file"});
        EXPECT_EQ(std::vector<std::string>(notices[0].begin() + 1, notices[0].end()), expected);
        for (const std::string& file : files)
            fs::remove(file);
    }
}

TEST_F(CompletionTest, SeveralImagePagesOpenOnlyTheFolder) {
    struct Row {
        int openFolder;
        std::size_t launches;
    };
    for (const Row row : {Row{1, 1}, Row{0, 0}}) {
        launched.clear();
        job.Take(desc);
        desc.saveType = 6;
        desc.autoOpenFile = 1;
        desc.openFolder = row.openFolder;
        job.Take(desc);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(Page(), 0);
        EXPECT_EQ(job.SavedFiles().size(), 3u);
        EXPECT_EQ(End(), 0);
        ASSERT_EQ(Launched().size(), row.launches);
        if (row.launches) {
            EXPECT_EQ(Launched()[0], Open(Folder() + "/"));
        }
    }
}

TEST_F(CompletionTest, CancelBeforeTheFirstPageSavesAndOpensNothing) {
    desc.saveType = 4;
    desc.autoOpenFile = 1;
    desc.openFolder = 1;
    job.Take(desc);
    ::ostrada::test::TraceCapture trace;
    platform::MemStream* stream = nullptr;
    ASSERT_EQ(job.NewStream(0, &stream), SCAN_OK);
    backend.LastWindow()->Press(ui::IDCANCEL_BUTTON);
    EXPECT_EQ(job.TransferCallback(0, Msg(scan::TRANSFER_MSG_END_OF_STREAM)), 0);
    EXPECT_TRUE(trace.HasLine("is cancel"));
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(End(), 0) << "the base released the dialog, so the job's own result";
    EXPECT_TRUE(trace.HasLine("is cancel,44444"));
    EXPECT_EQ(job.ProgressDlg(), nullptr);
    EXPECT_TRUE(Launched().empty());
    EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(CompletionTest, CancelAfterAPageKeepsAndOpensWhatWasSaved) {
    desc.saveType = 4;
    desc.autoOpenFile = 1;
    job.Take(desc);
    ASSERT_EQ(Page(), 0);
    backend.LastWindow()->Press(ui::IDCANCEL_BUTTON);
    platform::MemStream* stream = nullptr;
    ASSERT_EQ(job.NewStream(0, &stream), SCAN_OK);
    EXPECT_EQ(job.TransferCallback(0, Msg(scan::TRANSFER_MSG_NEW_PAGE)), SCAN_CANCELLED);
    EXPECT_EQ(job.TransferCallback(0, Msg(scan::TRANSFER_MSG_END_OF_STREAM)), 0)
        << "a page after the cancel is dropped";
    EXPECT_EQ(saves.size(), 1u);
    End();
    EXPECT_EQ(Launched(), std::vector<std::vector<std::string>>{Open(job.SavedFiles().at(0))});
}

TEST_F(CompletionTest, APageThatCannotBeWrittenEndsTheJobWithTheFileError) {
    struct Row {
        int saveType;
        int code;
        const char* text;
    };
    // A page of a document job is a temporary one: its failure is the temporary folder's.
    // The save folder's failure names the folder; the temporary folder's names none.
    for (const Row row : {Row{4, SCAN_ERR_FILE, "The file could not be saved.\n{folder}"},
                          Row{7, SCAN_ERR_TEMP_FILE, "The temporary folder is full."}}) {
        SCOPED_TRACE(row.saveType);
        ui::test::FakeBackend local;
        desc.saveType = row.saveType;
        desc.multiplePushType = 1;
        job.Take(desc);
        failSave = true;
        saves.clear();
        EXPECT_EQ(Page(), row.code);
        EXPECT_EQ(job.ProgressDlg(), nullptr) << "the base released the dialog";
        EXPECT_TRUE(job.SavedFiles().empty());
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_FALSE(platform::PathExists(saves[0].path)) << "no empty temporary page stays";
        // The scan job reports the result as the job's error.
        job.TransferCallback(0, Msg(scan::TRANSFER_MSG_STATUS, row.code));
        EXPECT_EQ(local.Errors(), std::vector<std::string>{
                                      platform::ReplaceAll(row.text, "{folder}", desc.saveFolder)});
        EXPECT_EQ(End(row.code), row.code);
        EXPECT_TRUE(Launched().empty());
    }
}

TEST_F(CompletionTest, MissingSaveFolderEndsTheJobWithNoFolder) {
    desc.saveType = 4;
    desc.saveFolder = Folder() + "/gone";
    job.Take(desc);
    EXPECT_EQ(Page(), SCAN_ERR_NO_FOLDER);
    EXPECT_EQ(job.ProgressDlg(), nullptr);
    job.TransferCallback(0, Msg(scan::TRANSFER_MSG_STATUS, SCAN_ERR_NO_FOLDER));
    EXPECT_EQ(backend.Errors(),
              std::vector<std::string>{"The save folder does not exist.\n" + desc.saveFolder});
    EXPECT_TRUE(saves.empty());
}

TEST_F(CompletionTest, NamingFailureEndsTheJobWithItsResult) {
    desc.saveType = 11;
    job.Take(desc);
    EXPECT_EQ(Page(), SCAN_ERR_FILE);
    EXPECT_TRUE(saves.empty());
}

TEST_F(CompletionTest, DocumentPagesAreCollectedAsTemporaryJpegsThenAssembled) {
    struct Row {
        int saveType, multiPage;
        const char* ext;
    };
    // PDF with several pages, and OFD whether or not the job is a multi-page one.
    for (const Row row : {Row{7, 1, "pdf"}, Row{10, 1, "ofd"}, Row{10, 0, "ofd"}}) {
        SCOPED_TRACE(row.saveType * 10 + row.multiPage);
        launched.clear();
        saves.clear();
        job.Take(desc);
        desc.saveType = row.saveType;
        desc.multiplePushType = row.multiPage;
        desc.autoOpenFile = 1;
        desc.pixelWidth = 2480;
        desc.pixelHeight = 3507;
        desc.window.nXResolution = 300;
        job.Take(desc);
        const int pages = row.multiPage ? 3 : 1;
        int assembled = 0;
        const std::string tempFolder = dir.path() + "/ostrada-" + std::to_string(getuid());
        auto assembler = [&](output::DocumentJob& doc) {
            ++assembled;
            EXPECT_EQ(doc.pageFiles, &job.SavedFiles());
            EXPECT_EQ(doc.pageFiles->size(), static_cast<std::size_t>(pages));
            for (const auto& p : *doc.pageFiles) {
                // In the job's own folder inside the private temporary folder.
                EXPECT_EQ(platform::ParentFolder(platform::ParentFolder(p)), tempFolder);
                EXPECT_EQ(platform::FileNameOf(platform::ParentFolder(p)).rfind("job-", 0), 0u);
                EXPECT_EQ(platform::FileNameOf(p).rfind("Jpg", 0), 0u);
                EXPECT_TRUE(platform::FileExists(p)) << "pages stay until the assembler runs";
            }
            EXPECT_EQ(doc.saveFolder, Folder() + "/");
            EXPECT_EQ(doc.pixelWidth, 2480);
            EXPECT_EQ(doc.pixelHeight, 3507);
            EXPECT_EQ(doc.resolution, 300);
            std::string target;
            EXPECT_EQ(doc.nameDocument(&target), 1);
            ::ostrada::test::WriteTextFile(target, "document");
            for (const auto& p : *doc.pageFiles)
                platform::RemoveFile(p);
            *doc.pageFiles = {target};
            return 0;
        };
        assemble = assembler;
        for (int i = 0; i < pages; ++i)
            ASSERT_EQ(Page(), 0);
        for (const Save& s : saves) {
            EXPECT_EQ(s.saveType, 4) << "pages are JPEG";
            EXPECT_EQ(s.jobSaveType, row.saveType);
        }
        EXPECT_EQ(End(), 0);
        EXPECT_EQ(assembled, 1);
        const std::string document = Folder() + "/img-240305102030-001." + row.ext;
        EXPECT_EQ(job.SavedFiles(), std::vector<std::string>{document});
        EXPECT_EQ(Launched(), std::vector<std::vector<std::string>>{Open(document)});
        platform::RemoveFile(document);
    }
}

// A document that cannot be written loses no page: every scanned page becomes a JPEG image in
// the save folder with the usual name, in scan order, and the message says so. Nothing is
// opened, and nothing stays in the private temporary folder.
TEST_F(CompletionTest, AFailedAssemblySavesThePagesAsImagesAndSaysSo) {
    const std::string tempFolder = dir.path() + "/ostrada-" + std::to_string(getuid());
    for (const int saveType : {7, 10}) {
        SCOPED_TRACE(saveType);
        ui::test::FakeBackend local;
        job.Take(desc);
        desc.saveType = saveType;
        desc.multiplePushType = 1;
        desc.autoOpenFile = 1;
        desc.openFolder = 1;
        job.Take(desc);
        auto failing = [&](output::DocumentJob&) { return -1; };
        assemble = failing;
        ASSERT_EQ(Page("first"), 0);
        ASSERT_EQ(Page("second"), 0);
        EXPECT_EQ(End(), 0);
        const std::vector<std::string> images = {Folder() + "/img-240305102030-001.jpg",
                                                 Folder() + "/img-240305102030-002.jpg"};
        EXPECT_EQ(job.SavedFiles(), images);
        EXPECT_EQ(::ostrada::test::ReadTextFile(images[0]), "first");
        EXPECT_EQ(::ostrada::test::ReadTextFile(images[1]), "second");
        EXPECT_EQ(local.Errors(), std::vector<std::string>{
                                      "No document; 2 pages saved as images in " + Folder() + "."});
        EXPECT_TRUE(Launched().empty());
        EXPECT_NE(job.ProgressDlg(), nullptr) << "the dialog stays until the job object goes";
        job.TransferCallback(0, Msg(scan::TRANSFER_MSG_THREAD_END));
        EXPECT_TRUE(Entries(tempFolder).empty());
        for (const auto& p : images)
            platform::RemoveFile(p);
        job.ReleaseProgressDlg("test");
    }
}

// When the pages cannot go into the save folder either (it was removed), they stay in the job's
// folder, which outlives the job, and the message names it; the next start saves them.
TEST_F(CompletionTest, PagesThatCannotBeSavedStayForTheNextStart) {
    const std::string tempFolder = dir.path() + "/ostrada-" + std::to_string(getuid());
    ui::test::FakeBackend local;
    desc.saveType = 7;
    desc.multiplePushType = 1;
    job.Take(desc);
    auto failing = [&](output::DocumentJob&) {
        fs::remove_all(Folder());
        return -1;
    };
    assemble = failing;
    ASSERT_EQ(Page("first"), 0);
    EXPECT_EQ(End(), 0);
    ASSERT_EQ(job.SavedFiles().size(), 1u);
    const std::string kept = job.SavedFiles().front();
    EXPECT_EQ(::ostrada::test::ReadTextFile(kept), "first");
    const std::string jobFolder = platform::ParentFolder(kept);
    EXPECT_EQ(local.Errors(),
              std::vector<std::string>{"No document; 1 pages kept in " + jobFolder + "."});
    job.TransferCallback(0, Msg(scan::TRANSFER_MSG_THREAD_END));
    EXPECT_TRUE(platform::FileExists(kept)) << "the job's folder stays with the page";

    // A start while there is still no save folder cannot save the page: the job's folder
    // stays with it, for a later start.
    {
        CPushJob early{profile};
        EXPECT_EQ(early.SaveDeadJobsPages([this] { return Folder(); }), 0);
        EXPECT_TRUE(platform::FileExists(kept)) << "a recovery that saved nothing kept nothing";
    }

    // The next start: the folder's job is gone, the page goes into the (new) save folder.
    fs::create_directories(Folder());
    CPushJob next{profile};
    EXPECT_EQ(next.SaveDeadJobsPages([this] { return Folder(); }), 1);
    EXPECT_EQ(::ostrada::test::ReadTextFile(Folder() + "/img-240305102030-001.jpg"), "first");
    EXPECT_TRUE(Entries(tempFolder).empty());
    EXPECT_EQ(next.FileIndex(), 1) << "the job of this start numbers afresh";
    job.ReleaseProgressDlg("test");
}

// A page whose name another job took while it was being written takes the next number; the
// other job's file stays as it was.
TEST_F(CompletionTest, APageWhoseNameWasTakenMeanwhileTakesTheNextNumber) {
    desc.saveType = 4;
    job.Take(desc);
    savePage = ([this](platform::MemStream* page, const std::string& path, int, int, int) {
        // Another job saves a file of this name while the page is written.
        ::ostrada::test::WriteTextFile(path, "the other job's page");
        platform::AtomicFile file;
        if (!file.Create(path))
            return -1;
        const std::string bytes(reinterpret_cast<const char*>(page->Data()), page->Size());
        ::ostrada::test::WriteTextFile(file.TempPath(), bytes);
        return file.Commit(platform::AtomicFile::Commit::NoReplace) ? 0 : -1;
    });
    ASSERT_EQ(Page("ours"), 0);
    const std::string taken = Folder() + "/img-240305102030-001.jpg";
    const std::string ours = Folder() + "/img-240305102030-002.jpg";
    EXPECT_EQ(job.SavedFiles(), std::vector<std::string>{ours});
    EXPECT_EQ(::ostrada::test::ReadTextFile(taken), "the other job's page");
    EXPECT_EQ(::ostrada::test::ReadTextFile(ours), "ours");
    EXPECT_EQ(job.FileIndex(), 3);
}

TEST_F(CompletionTest, NoPagesNothingToAssemble) {
    desc.saveType = 7;
    desc.multiplePushType = 1;
    desc.openFolder = 1;
    job.Take(desc);
    int assembled = 0;
    auto assembler = [&](output::DocumentJob&) { return ++assembled, 0; };
    assemble = assembler;
    platform::MemStream* stream = nullptr;
    job.NewStream(0, &stream); // a dialog, not cancelled
    ::ostrada::test::TraceCapture trace;
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(assembled, 0);
    EXPECT_TRUE(trace.HasLine("Exit utilty"));
    EXPECT_TRUE(Launched().empty());
}

// The console's one line names what was saved, and the outcome is kept for the exit status.
TEST_F(CompletionTest, SavedLineAndOutcome) {
    desc.saveType = 4;
    job.Take(desc);
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(job.Outcome(), JobOutcome::Saved);
    const std::string one = "O 1 page in " + Folder() + "/img-240305102030-001.jpg";
    EXPECT_EQ(console, std::vector<std::string>{one});

    console.clear();
    job.Take(desc);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Page(), 0);
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(job.Outcome(), JobOutcome::Saved);
    EXPECT_EQ(console, std::vector<std::string>{"O 3 pages in " + Folder() + "/"});

    // A failed page: the error was shown, the job failed; nothing saved, nothing printed.
    console.clear();
    job.Take(desc);
    failSave = true;
    EXPECT_EQ(Page(), SCAN_ERR_FILE);
    End(SCAN_ERR_FILE);
    EXPECT_EQ(job.Outcome(), JobOutcome::Failed);
    EXPECT_TRUE(console.empty());

    // No page and no error: nothing was saved, which is not what was asked.
    failSave = false;
    job.Take(desc);
    platform::MemStream* stream = nullptr;
    job.NewStream(0, &stream);
    End();
    EXPECT_EQ(job.Outcome(), JobOutcome::Failed);

    // Refusals print their reason on standard error.
    job.Refuse(IDS_REFUSED_RESOLUTION, "fallback");
    EXPECT_EQ(job.Outcome(), JobOutcome::Refused);
    EXPECT_EQ(console.back(), "E fallback") << "the test module has no such text";
}

// The worker's end decides only for a job whose transfer never ended (the device did not open).
TEST_F(CompletionTest, WorkerEndWithoutATransferEndIsAFailure) {
    desc.saveType = 4;
    job.Take(desc);
    ASSERT_EQ(Page(), 0);
    End();
    job.TransferCallback(0, Msg(scan::TRANSFER_MSG_THREAD_END));
    EXPECT_EQ(job.Outcome(), JobOutcome::Saved);
    // The next job's device does not open: only the worker's end comes.
    job.TransferCallback(0, Msg(scan::TRANSFER_MSG_STATUS, 3));
    job.TransferCallback(0, Msg(scan::TRANSFER_MSG_THREAD_END));
    EXPECT_EQ(job.Outcome(), JobOutcome::Failed);
}

TEST_F(CompletionTest, CancelledJobKeepsItsPagesAndSaysSo) {
    desc.saveType = 4;
    job.Take(desc);
    ASSERT_EQ(Page(), 0);
    ASSERT_EQ(Page(), 0);
    backend.LastWindow()->Press(ui::IDCANCEL_BUTTON);
    End();
    EXPECT_EQ(job.Outcome(), JobOutcome::Cancelled);
    EXPECT_EQ(console, std::vector<std::string>{"O 2 pages in " + Folder() + "/"});
    // A stop request ends the transfer with 202.
    job.Take(desc);
    ASSERT_EQ(Page(), 0);
    job.ReleaseProgressDlg("test");
    End(SCAN_CANCELLED);
    EXPECT_EQ(job.Outcome(), JobOutcome::Cancelled);
}

// SIGTERM or SIGHUP ends a job as Cancel does, even when the scan stopped at a page's end
// with a plain result: the job is a cancelled one (exit status 3), its pages kept.
TEST_F(CompletionTest, TerminationEndsTheJobAsCancelled) {
    desc.saveType = 4;
    job.Take(desc);
    job.ReleaseProgressDlg("test"); // no Cancel pressed anywhere
    ASSERT_EQ(Page(), 0);
    platform::InstallJobSignalHandlers();
    ::raise(SIGTERM);
    End();
    platform::ResetTerminationForTesting();
    EXPECT_EQ(job.Outcome(), JobOutcome::Cancelled);
    EXPECT_EQ(job.SavedFiles().size(), 1u);
}

// A page of a document job that cannot be written to the temporary folder says so, not that
// the save folder cannot be written.
TEST_F(CompletionTest, TemporaryPageFailureNamesTheTemporaryFolder) {
    desc.saveType = 7;
    desc.multiplePushType = 1;
    job.Take(desc);
    failSave = true;
    EXPECT_EQ(Page(), SCAN_ERR_TEMP_FILE);
    // The scan job reports the page's result as the job's error.
    job.TransferCallback(0, Msg(scan::TRANSFER_MSG_STATUS, SCAN_ERR_TEMP_FILE));
    EXPECT_EQ(backend.Errors(), std::vector<std::string>{"The temporary folder is full."});
}

// The assembly's own reason: a missing zip library is no full disk; whatever the reason, the
// message says where the pages went. When the save folder went away during the scan, the page
// just scanned is kept with the others in the job's folder and one message tells both: the
// folder's failure, then how many pages are kept where.
TEST_F(CompletionTest, AssemblyFailureTellsItsReasonOnce) {
    struct Row {
        int result;
        bool folderRemoved;
        std::vector<std::string> errors;
    };
    const Row rows[] = {
        {SCAN_ERR_ZIP_LIBRARY,
         false,
         {"The zip library is missing.\nNo document; 1 pages saved as images in {folder}."}},
        {-1, false, {"No document; 1 pages saved as images in {folder}."}},
        {-1,
         true,
         {"The save folder does not exist.\n{folder}\nNo document; 2 pages kept in {kept}"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        ui::test::FakeBackend local;
        fs::create_directories(Folder());
        job.Take(desc);
        desc.saveType = 10;
        job.Take(desc);
        auto failing = [&](output::DocumentJob&) { return row.result; };
        assemble = failing;
        ASSERT_EQ(Page(), 0);
        int end = 0;
        if (row.folderRemoved) {
            fs::remove_all(Folder());
            EXPECT_EQ(Page(), SCAN_ERR_NO_FOLDER);
            job.TransferCallback(0, Msg(scan::TRANSFER_MSG_STATUS, SCAN_ERR_NO_FOLDER));
            end = SCAN_ERR_NO_FOLDER;
        }
        End(end);
        std::vector<std::string> expected = row.errors;
        for (std::string& text : expected)
            if (const auto at = text.find("{folder}"); at != std::string::npos)
                text.replace(at, 8, Folder());
        if (row.folderRemoved) {
            // The job's own folder (its name has the process id and a unique suffix).
            ASSERT_EQ(local.Errors().size(), 1u);
            const std::string prefix = expected[0].substr(0, expected[0].find("{kept}")) +
                                       *platform::PrivateTempRoot() + "job-";
            EXPECT_TRUE(local.Errors()[0].starts_with(prefix)) << local.Errors()[0];
        } else {
            EXPECT_EQ(local.Errors(), expected);
        }
        EXPECT_EQ(job.Outcome(), JobOutcome::Failed);
        for (const auto& p : job.SavedFiles())
            platform::RemoveFile(p);
        job.ReleaseProgressDlg("test");
    }
}

// The window's words for the text layer's notice: the engine missing, no language with data,
// some without; the languages and their Debian packages filled in. Other lines show nothing.
TEST(OcrNoticeText, NamesWhatIsMissingInTheUsersWords) {
    // The test's resource module has none of these texts: the English ones stand in.
    ui::test::TestResources resources;
    const std::string noEngine = "The document was saved without searchable text: text "
                                 "recognition (Tesseract) is not installed.";
    const struct {
        std::string notice, shown;
    } rows[] = {
        {"the OCR module ostrada-ocr.so is not installed", noEngine},
        {"the OCR engine is not installed (libtesseract.so.5: cannot open shared object file)",
         noEngine},
        {"no OCR language data for zzz (Debian package tesseract-ocr-zzz); the document was "
         "saved without text",
         "The document was saved without searchable text: the text recognition data for zzz is "
         "not installed (package tesseract-ocr-zzz)."},
        {"no OCR language data for chi_sim (Debian package tesseract-ocr-chi-sim), yyy (Debian "
         "package tesseract-ocr-yyy); the text is recognised with eng",
         "The text was recognised without chi_sim, yyy: its text recognition data is not "
         "installed (package tesseract-ocr-chi-sim tesseract-ocr-yyy)."},
        {"an OFD document gets no text layer; the document was saved without text", ""},
        {"only a PDF gets a text layer; the pages were saved without text", ""},
        {"no thread for recognition", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OcrNoticeText(row.notice), row.shown) << row.notice;
    }
}

// A job with windows that asked for text where the engine is missing (no OCR module beside
// the tests) shows it once in its error dialog, besides its one line on standard error; the
// page is saved all the same.
TEST_F(CompletionTest, NoTextIsShownOnceInTheJobsWindow) {
    desc.saveType = SAVE_TYPE_PDF;
    desc.multiplePushType = 0;
    desc.window.nXResolution = 150;
    desc.ocrLanguages = "eng";
    job.Take(desc);
    for (int i = 0; i < 2; ++i) {
        ::ostrada::test::TestPage page = ::ostrada::test::MakeTestPage(200, 100, 24, 150);
        const std::string bytes(reinterpret_cast<const char*>(page.stream.Data()),
                                page.stream.Size());
        ASSERT_EQ(Page(bytes), 0);
    }
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(saves.size(), 2u);
    EXPECT_EQ(backend.Errors(), std::vector<std::string>{OcrNoticeText(
                                    "the OCR module ostrada-ocr.so is not installed")});
    EXPECT_NE(backend.Errors().front().find("Tesseract"), std::string::npos);
    EXPECT_EQ(std::count(console.begin(), console.end(),
                         "E the OCR module ostrada-ocr.so is not installed; the document was "
                         "saved without text"),
              1)
        << ::testing::PrintToString(console);
}

} // namespace
} // namespace ostrada::transfer
