// The base transfer callback: which message updates progress, which shows which error text,
// the cancel rule, the page count and the manual duplex prompt.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "FakeUi.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "scan/ManualDuplex.h"
#include "transfer/CPushJob.h"
#include "transfer/CTransferCallbackEx.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/CProgressDlg.h"

namespace ostrada::transfer {
namespace {

using scan::TransferMsg;

// The code comes before the percent here, so Msg(0, 201) is a status message with code 201 at 0 %.
TransferMsg Msg(int type, int code = 0, int percent = 0) {
    TransferMsg m;
    m.nType = type;
    m.nPercent = percent;
    m.nCode = code;
    return m;
}

class CallbackTest : public ::testing::Test {
protected:
    // A callback object with its progress dialog up (as after the first NewStream).
    static void OpenDialog(CTransferCallbackEx& cb) {
        // A failed ASSERT in this helper leaves only the helper, not the test that called it; the
        // test goes on with its next line.
        platform::MemStream* stream = nullptr;
        ASSERT_EQ(cb.NewStream(0, &stream), SCAN_OK);
        ASSERT_NE(cb.ProgressDlg(), nullptr);
    }

    InstallProfile profile;
    ui::test::FakeBackend backend;
    ui::test::TestResources resources;
};

TEST_F(CallbackTest, NewStreamGivesAFreshStreamAndOneDialog) {
    CTransferCallbackEx cb{profile};
    EXPECT_EQ(cb.ProgressDlg(), nullptr) << "nothing before the first stream";
    platform::MemStream* first = nullptr;
    ASSERT_EQ(cb.NewStream(0, &first), SCAN_OK);
    ASSERT_NE(first, nullptr);
    // Gives the first stream content and a moved position, so that the zero size and position
    // expected of the second one prove a reset.
    first->Write("page one", 8);
    ui::CProgressDlg* dlg = cb.ProgressDlg();
    platform::MemStream* second = nullptr;
    ASSERT_EQ(cb.NewStream(0, &second), SCAN_OK);
    EXPECT_EQ(second->Size(), 0u) << "the previous page is discarded";
    EXPECT_EQ(second->Position(), 0u);
    ASSERT_TRUE(second->Write("two", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second->Data()), second->Size()), "two");
    EXPECT_EQ(cb.ProgressDlg(), dlg) << "the dialog is made once";
    EXPECT_EQ(backend.Windows().size(), 1u);
    // A null out pointer is answered with an error code, not written through.
    EXPECT_EQ(cb.NewStream(0, nullptr), SCAN_ERR_STREAM);
}

// Each row sends one status code at 45 % to a fresh callback with its dialog open. Codes 0, 1, 200
// and 201 count as progress and keep the dialog; the other codes in the table release it, and all
// of those but code 2 show a text.
TEST_F(CallbackTest, StatusCodesEitherUpdateProgressOrShowTheirErrorText) {
    struct Row {
        int code;
        bool released;
        const char* error; // nullptr: no error shown
    };
    const Row rows[] = {
        {0, false, nullptr},
        {1, false, nullptr},
        {200, false, nullptr},
        {201, false, nullptr},
        {SCAN_ERR_DISK_FULL, true, "Not enough disk space."},
        {SCAN_ERR_FILE, true, "The file could not be saved."},
        {SCAN_ERR_NO_FOLDER, true, "The save folder does not exist."},
        {SCAN_ERR_GENERIC, true, "The scan failed."},
        {2, true, nullptr},
        {3, true, "The scanner is busy."},
        {6, true, "Paper jam."},
        {7, true, "The cover is open."},
        {8, true, "No paper."},
        {12, true, "The scan failed."},
        {26, true, "Not enough disk space."},
        {DRIVER_ERROR_ABORT, true, "The scan was stopped on the device."},
        {99, true, "The scan failed."},
        {199, true, "The scan failed."},
        // The job's own failures name their cause; a driver code without a text of its own
        // gets the general one.
        {SCAN_ERR_TEMP_FILE, true, "The temporary folder is full."},
        {SCAN_ERR_TEMP_FOLDER, true, "The temporary folder is refused."},
        {SCAN_ERR_ZIP_LIBRARY, true, "The zip library is missing."},
        {SCAN_ERR_DRIVER, true, "The scan failed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        ui::test::FakeBackend local; // a fresh error list per row
        ::ostrada::test::TraceCapture trace;
        CTransferCallbackEx cb{profile};
        OpenDialog(cb);
        // Taken before the callback runs: the dialog may be gone afterwards, and its window state
        // is still needed to see that it was destroyed.
        auto window = local.LastWindow();
        // The callback returns the code it was given, whether or not an error was shown.
        EXPECT_EQ(cb.TransferCallback(0, Msg(0, row.code, 45)), row.code);
        EXPECT_EQ(cb.ProgressDlg() == nullptr, row.released);
        if (row.error) {
            EXPECT_EQ(local.Errors(), std::vector<std::string>{row.error});
        } else {
            EXPECT_TRUE(local.Errors().empty());
        }
        if (row.released) {
            EXPECT_TRUE(trace.HasLine("Release Dialog 1"));
            // The trace line is expected for code 2 as well, though it shows no text: the code is
            // traced even when the user is told nothing.
            EXPECT_TRUE(trace.HasLine("ShowErrorMsg::ErrorCode:" + std::to_string(row.code)));
            EXPECT_TRUE(window->destroyed);
        } else {
            EXPECT_EQ(window->Bar(), 45);
            EXPECT_EQ(window->Text(ui::IDC_PROGRESS_STATUS), "Scanning 45%, page 145 of 14545");
        }
    }
}

TEST_F(CallbackTest, DriverAbortTracesItsText) {
    ::ostrada::test::TraceCapture trace;
    CTransferCallbackEx cb{profile};
    // No dialog was opened here, so the error text does not depend on one.
    cb.ShowErrorMsg(DRIVER_ERROR_ABORT);
    EXPECT_TRUE(trace.HasLine("ScanDrv_ERROR_ABORT"));
    EXPECT_TRUE(trace.HasLine("The scan was stopped on the device."));
    // Code 2 adds nothing: the list checked next still holds just the text of the abort.
    cb.ShowErrorMsg(2);
    EXPECT_EQ(backend.Errors(), std::vector<std::string>{"The scan was stopped on the device."});
}

TEST_F(CallbackTest, UpdateProgressReplacesEveryZeroAndKeepsTheTextOnceCancelled) {
    CTransferCallbackEx cb{profile};
    cb.UpdateProgress(50); // no dialog: nothing happens
    OpenDialog(cb);
    auto window = backend.LastWindow();
    cb.UpdateProgress(7);
    // Each "0" of the status text is replaced by the percent, also inside longer numbers. The
    // expected strings fit a text "Scanning 0%, page 10 of 100": with 7, "10" becomes "17" and
    // "100" becomes "177"; with 100 they become "1100" and "1100100".
    EXPECT_EQ(window->Text(ui::IDC_PROGRESS_STATUS), "Scanning 7%, page 17 of 177");
    cb.UpdateProgress(100);
    EXPECT_EQ(window->Text(ui::IDC_PROGRESS_STATUS), "Scanning 100%, page 1100 of 1100100");
    EXPECT_FALSE(window->Shown(ui::IDCANCEL_BUTTON, true)) << "no Cancel at 100 %";
    // The fake window takes the press although Cancel is no longer shown; what counts is the
    // cancelled state it leaves.
    window->Press(ui::IDCANCEL_BUTTON);
    cb.UpdateProgress(30);
    EXPECT_EQ(window->Text(ui::IDC_PROGRESS_STATUS), "Scanning 100%, page 1100 of 1100100");
    // The bar stays at 100 as the text does: a cancelled dialog ignores the 30 altogether.
    EXPECT_EQ(window->Bar(), 100);
}

TEST_F(CallbackTest, WhileCancelledEveryMessageReturnsCancelledUntilTheDialogGoes) {
    CTransferCallbackEx cb{profile};
    OpenDialog(cb);
    backend.LastWindow()->Press(ui::IDCANCEL_BUTTON);
    EXPECT_TRUE(cb.IsProgressCancelled());
    // Types 1 and 2 are left out because they release the dialog, and type 0 has its own loop
    // below. Code 17 makes it visible that the return value is replaced by SCAN_CANCELLED.
    for (const int type : {3, 4, 5, 7, 8, 99, -1}) {
        EXPECT_EQ(cb.TransferCallback(0, Msg(type, 17)), SCAN_CANCELLED) << type;
    }
    // Only progress codes are sent: another status code would release the dialog, which the rest
    // of the test still needs.
    for (const int progress : {0, 1, 201}) {
        EXPECT_EQ(cb.TransferCallback(0, Msg(0, progress)), SCAN_CANCELLED) << progress;
    }
    // Stops the test if a message above already released the dialog, since the next step has to be
    // what ends it.
    ASSERT_NE(cb.ProgressDlg(), nullptr);
    // The end of the transfer releases the dialog: from then on the codes come back.
    EXPECT_EQ(cb.TransferCallback(0, Msg(2, 17)), 17);
    EXPECT_EQ(cb.ProgressDlg(), nullptr);
    EXPECT_EQ(cb.TransferCallback(0, Msg(3, 17)), 17);
    // The call above returned 17 although this is true, so the callback replaces codes only while
    // a cancelled dialog exists, not whenever IsProgressCancelled says so.
    EXPECT_TRUE(cb.IsProgressCancelled()) << "no dialog counts as cancelled";
}

TEST_F(CallbackTest, UnknownTypesDoNothing) {
    CTransferCallbackEx cb{profile};
    OpenDialog(cb);
    auto window = backend.LastWindow();
    for (const int type : {3, 4, 8, 42}) {
        // Code -54 and 60 % would leave a mark if one of these types were handled as a status
        // message: an error text, a released dialog or a moved bar. The checks after the loop look
        // for these.
        EXPECT_EQ(cb.TransferCallback(0, Msg(type, -54, 60)), -54) << type;
        EXPECT_NE(cb.ProgressDlg(), nullptr);
    }
    EXPECT_TRUE(backend.Errors().empty());
    EXPECT_EQ(window->Bar(), 0);
    EXPECT_EQ(window->Text(ui::IDC_PROGRESS_PAGE), "0");
}

TEST_F(CallbackTest, EndOfStreamAndEndOfTransferReleaseTheDialog) {
    struct Row {
        int type;
        const char* trace;
    };
    // Both messages carry code 0, so it is the type that releases the dialog; the trace line tells
    // which of the two paths did it.
    for (const Row& row : {Row{1, "Release Dialog 2.2"}, Row{2, "Release Dialog 3"}}) {
        ::ostrada::test::TraceCapture trace;
        CTransferCallbackEx cb{profile};
        OpenDialog(cb);
        EXPECT_EQ(cb.TransferCallback(0, Msg(row.type, 0)), 0);
        EXPECT_EQ(cb.ProgressDlg(), nullptr);
        EXPECT_TRUE(trace.HasLine(row.trace));
    }
}

// Follows the page count through two dialogs: the first message makes a dialog and counts 1, the
// second counts 2, and after a release the next one starts again at 1.
TEST_F(CallbackTest, NewPageCountsPagesPerDialog) {
    profile.isBeldaA3 = true;
    CTransferCallbackEx cb{profile};
    cb.SetDocumentOutput(true);
    EXPECT_EQ(cb.TransferCallback(0, Msg(5)), 0);
    ASSERT_NE(cb.ProgressDlg(), nullptr) << "a new page makes the dialog";
    auto window = backend.LastWindow();
    // Moves the bar off zero first, so that the zeros checked below show that a new page resets
    // it.
    cb.UpdateProgress(80);
    EXPECT_EQ(cb.TransferCallback(0, Msg(5)), 0);
    EXPECT_EQ(window->Text(ui::IDC_PROGRESS_PAGE), "2");
    EXPECT_EQ(window->Bar(), 0);
    EXPECT_EQ(cb.ProgressDlg()->Percent(), 0);
    EXPECT_FALSE(window->Shown(ui::IDCANCEL_BUTTON, true)) << "Belda A3 saving a document";

    cb.ReleaseProgressDlg("Release Dialog 2.2");
    cb.TransferCallback(0, Msg(5));
    EXPECT_EQ(backend.LastWindow()->Text(ui::IDC_PROGRESS_PAGE), "1")
        << "a new dialog starts again";

    // Changed after `cb` was made: the test relies on the callback reading this same profile at
    // each new page. Document output is still on, so the profile alone brings Cancel back.
    profile.isBeldaA3 = false;
    cb.TransferCallback(0, Msg(5));
    EXPECT_TRUE(backend.LastWindow()->Shown(ui::IDCANCEL_BUTTON, false));
}

// The callback for type 6 blocks the test's thread while the prompt is up, so a second thread has
// to play the driver and close it.
TEST_F(CallbackTest, ManualDuplexPromptWaitsForTheDriversCloseFromAnotherThread) {
    CPushJob job{profile}; // its scan job closes the prompt through ui::PostCloseManualDuplex
    EXPECT_EQ(job.TransferCallback(0, Msg(6)), 0) << "without a dialog there is no prompt";
    EXPECT_EQ(backend.PromptsOpen(), 0);

    OpenDialog(job);
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        // Waits until the prompt is really open; a close posted earlier would find no prompt to
        // close.
        while (backend.PromptsOpen() == 0)
            std::this_thread::yield();
        // Checked before the close is posted: the flag is set only after the callback returns, so
        // false here shows that it is still waiting.
        EXPECT_FALSE(returned.load());
        ui::PostCloseManualDuplex(); // what the driver's notification does
    });
    EXPECT_EQ(job.TransferCallback(0, Msg(6)), 0);
    returned = true;
    // Joined before the last checks, while the flag and the backend that the thread uses still
    // exist.
    driver.join();
    EXPECT_EQ(backend.PromptsOpen(), 0);
    EXPECT_EQ(backend.Prompts().size(), 1u);
    EXPECT_EQ(job.TransferCallback(0, Msg(7)), 0) << "hiding with no prompt closes nothing";
    EXPECT_FALSE(ui::GetManualDuplexDlg().IsShowing());
}

TEST_F(CallbackTest, DestructionReleasesTheDialog) {
    ::ostrada::test::TraceCapture trace;
    // Declared outside the block so that the window's state outlives the callback and can be
    // checked after its destructor has run.
    std::shared_ptr<ui::test::WindowState> window;
    {
        CTransferCallbackEx cb{profile};
        OpenDialog(cb);
        window = backend.LastWindow();
    }
    EXPECT_TRUE(trace.HasLine("Release Dialog 2"));
    EXPECT_TRUE(window->destroyed);
}

} // namespace
} // namespace ostrada::transfer
