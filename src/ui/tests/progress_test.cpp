// The progress dialog object: what its window shows, its reference counting and its Cancel.
#include <gtest/gtest.h>

#include <atomic>

#include "FakeUi.h"
#include "TestSupport.h"
#include "ui/CProgressDlg.h"

namespace ostrada::ui {
namespace {

class ProgressDlgTest : public ::testing::Test {
protected:
    // The title source is set through a free function, not on a dialog, so it is reset here to
    // keep one test's title out of the next.
    void TearDown() override { SetProgressTitleSource(nullptr); }

    // A dialog with the creator's reference taken.
    CProgressDlg* Create(ProgressRules rules = {}) {
        auto* dlg = new CProgressDlg(std::move(rules));
        // A new object starts with a count of 0, so the creator must take its own reference; the
        // Release that returns 0 then ends the dialog.
        EXPECT_EQ(dlg->AddRef(), 1);
        return dlg;
    }

    // The fake backend installs itself, so it has to exist before Create() runs; the resources
    // supply captions such as "Page".
    test::FakeBackend backend;
    test::TestResources resources;
};

TEST_F(ProgressDlgTest, ConstructionReturnsWithTheDialogInitialised) {
    // Set before Create(), because the title must already be in the window when the constructor
    // returns.
    SetProgressTitleSource([] { return std::string("Push Scan"); });
    CProgressDlg* dlg = Create();
    auto window = backend.LastWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(dlg->HasWindow());
    EXPECT_EQ(window->Text(IDC_PROGRESS_STATUS), "Scanning 0%, page 10 of 100");
    EXPECT_EQ(window->Text(IDC_PROGRESS_PAGE_LABEL), "Page");
    EXPECT_EQ(window->Text(IDCANCEL_BUTTON), "Cancel");
    EXPECT_EQ(window->Text(IDC_PROGRESS_PAGE), "0");
    EXPECT_EQ(window->Bar(), 0);
    {
        // The title is read straight from the window's field, so its mutex is taken here: the
        // dialog runs on a thread of its own.
        std::lock_guard lock(window->mutex);
        EXPECT_EQ(window->title, "Push Scan");
    }
    EXPECT_EQ(dlg->CancelCount(), 0);
    EXPECT_EQ(dlg->PageCount(), 0);

    ::ostrada::test::TraceCapture trace;
    EXPECT_EQ(dlg->Release(), 0);
    // The last Release ended the dialog with 8, waited for its thread and freed the window.
    EXPECT_TRUE(window->Ended());
    EXPECT_EQ(window->result, PROGRESS_END_RESULT);
    EXPECT_TRUE(window->returned);
    EXPECT_TRUE(window->destroyed);
    EXPECT_TRUE(trace.HasLine("End Progress Dialog"));
}

// The count runs 1 from Create, 2, then 3 after two failed queries that leave it alone, 4 after
// the successful query, and back through 3, 2 and 1 to 0.
TEST_F(ProgressDlgTest, CountsReferencesLikeACOMObject) {
    CProgressDlg* dlg = Create();
    EXPECT_EQ(dlg->AddRef(), 2);
    EXPECT_EQ(dlg->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Starts as a non-null value so that the null check below proves the failed query cleared it.
    void* out = reinterpret_cast<void*>(1);
    const Iid other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(dlg->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dlg->AddRef(), 3) << "neither failed call touched the count";
    EXPECT_EQ(dlg->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, dlg);
    EXPECT_EQ(dlg->Release(), 3) << "QueryInterface took a reference";
    auto window = backend.LastWindow();
    EXPECT_EQ(dlg->Release(), 2);
    EXPECT_EQ(dlg->Release(), 1);
    EXPECT_FALSE(window->Ended()) << "still referenced";
    EXPECT_EQ(dlg->Release(), 0);
    EXPECT_TRUE(window->destroyed);
}

TEST_F(ProgressDlgTest, CancelTwiceCountsTwoAndKeepsTheDialogOpen) {
    struct Row {
        bool abortOnCancel;
        int aborts;
    };
    // The callback is set in both rows, but only abortOnCancel lets a press reach it: two presses
    // give 0 aborts without the flag and 2 with it.
    const Row rows[] = {{false, 0}, {true, 2}};
    for (const Row& row : rows) {
        // The rules capture this counter by reference, so it is declared before the dialog and
        // outlives the Release that ends the round.
        std::atomic<int> aborts{0};
        ProgressRules rules;
        rules.abortOnCancel = row.abortOnCancel;
        rules.abortScan = [&] { ++aborts; };
        CProgressDlg* dlg = Create(std::move(rules));
        auto window = backend.LastWindow();
        ::ostrada::test::TraceCapture trace;
        // The checks below do not wait, so they rely on Press returning only after the dialog has
        // handled the button.
        window->Press(IDCANCEL_BUTTON);
        window->Press(IDCANCEL_BUTTON);
        EXPECT_EQ(dlg->CancelCount(), 2);
        EXPECT_EQ(window->Text(IDCANCEL_BUTTON), "Cancelling");
        EXPECT_FALSE(window->Ended());
        EXPECT_EQ(aborts.load(), row.aborts);
        EXPECT_TRUE(trace.HasLine("CProgressDlg: OnCancle()"));
        window->Press(4711); // another button does nothing
        EXPECT_EQ(dlg->CancelCount(), 2);
        dlg->Release();
    }
}

TEST_F(ProgressDlgTest, CloseBoxIsCancelBelowAHundredPercentAndIgnoredAtAHundred) {
    CProgressDlg* dlg = Create();
    auto window = backend.LastWindow();
    dlg->SetProgress(100);
    // The percent at the moment of the press decides. At 100 the close box is ignored, and after
    // going back to 99, the highest value that still cancels, the same dialog counts it.
    window->Press(-1);
    EXPECT_EQ(dlg->CancelCount(), 0);
    dlg->SetProgress(99);
    window->Press(-1);
    EXPECT_EQ(dlg->CancelCount(), 1);
    EXPECT_FALSE(window->Ended());
    dlg->Release();
}

TEST_F(ProgressDlgTest, SetProgressMovesTheBarAndShowsCancelWhileThePageRuns) {
    struct Row {
        bool hideCancel;
        int percent;
        bool cancelShown;
    };
    // Cancel is shown only if the rules do not hide it and the percent is below 100; with
    // hideCancel set, no percent brings it back.
    const Row rows[] = {{false, 50, true}, {false, 100, false}, {false, 0, true},
                        {true, 50, false}, {true, 0, false},    {true, 100, false}};
    for (const Row& row : rows) {
        ProgressRules rules;
        rules.hideCancel = row.hideCancel;
        CProgressDlg* dlg = Create(std::move(rules));
        auto window = backend.LastWindow();
        if (row.hideCancel) {
            EXPECT_FALSE(window->Shown(IDCANCEL_BUTTON, true)) << "hidden from the start";
        }
        dlg->SetProgress(row.percent);
        EXPECT_EQ(window->Bar(), row.percent);
        // The second argument is the opposite of the expected answer, so merely getting it back
        // would fail the check.
        EXPECT_EQ(window->Shown(IDCANCEL_BUTTON, !row.cancelShown), row.cancelShown)
            << row.hideCancel << " " << row.percent;
        EXPECT_EQ(dlg->Percent(), row.percent);
        dlg->Release();
    }
}

TEST_F(ProgressDlgTest, SetProgressDoesNothingOnceCancelled) {
    CProgressDlg* dlg = Create();
    auto window = backend.LastWindow();
    dlg->SetProgress(30);
    window->Press(IDCANCEL_BUTTON);
    // The whole call is dropped after a cancel: both the bar and the stored percent stay at 30
    // instead of moving to 70.
    dlg->SetProgress(70);
    EXPECT_EQ(window->Bar(), 30);
    EXPECT_EQ(dlg->Percent(), 30);
    dlg->Release();
}

TEST_F(ProgressDlgTest, AMessagePerReadBlockReachesTheWindowOnlyWhenSomethingChanges) {
    CProgressDlg* dlg = Create();
    auto window = backend.LastWindow();
    int before;
    {
        std::lock_guard lock(window->mutex);
        // Taken after construction, so the calls that filled the window at the start are not
        // counted.
        before = window->controlCalls;
    }
    // 5000 read blocks over one page: the percent moves 0..99, the window hears of each move.
    for (int block = 0; block < 5000; ++block) {
        // Integer division gives 50 blocks per percent: blocks 0 to 49 yield 0 and block 4999
        // yields 99. It never reaches 100, which would hide Cancel and add a call.
        const int percent = block * 100 / 5000;
        // Even the first text counts as a change, since "Scanning 0%" differs from the initial
        // "Scanning 0%, page 10 of 100".
        dlg->SetItemText(IDC_PROGRESS_STATUS, "Scanning " + std::to_string(percent) + "%");
        dlg->SetProgress(percent);
    }
    int calls;
    {
        std::lock_guard lock(window->mutex);
        calls = window->controlCalls - before;
    }
    // One status text per percent (100), one bar move per percent but the first (the bar starts
    // at 0: 99), and Cancel's visibility once (1).
    EXPECT_EQ(calls, 100 + 99 + 1);
    EXPECT_EQ(window->Bar(), 99);
    EXPECT_EQ(window->Text(IDC_PROGRESS_STATUS), "Scanning 99%");
    dlg->Release();
}

TEST_F(ProgressDlgTest, ShowPageCountTracesAndShowsTheNumber) {
    CProgressDlg* dlg = Create();
    auto window = backend.LastWindow();
    ::ostrada::test::TraceCapture trace;
    dlg->SetPageCount(12);
    dlg->ShowPageCount();
    // A new dialog shows "0" here, so "12" can only come from the two calls above.
    EXPECT_EQ(window->Text(IDC_PROGRESS_PAGE), "12");
    EXPECT_TRUE(trace.HasLine("12"));
    dlg->Release();
}

TEST_F(ProgressDlgTest, WithoutAWindowEveryCallIsHarmless) {
    // Must be set before Create(), because the constructor is what asks the backend for a window.
    backend.failWindows = true;
    ::ostrada::test::TraceCapture trace;
    CProgressDlg* dlg = Create();
    EXPECT_FALSE(dlg->HasWindow());
    EXPECT_TRUE(trace.HasLine("CProgressDlg: no progress window"));
    // Comes before OnCancel(), since a cancelled dialog ignores SetProgress and the percent would
    // not become 40.
    dlg->SetProgress(40);
    dlg->SetPageCount(1);
    dlg->ShowPageCount();
    // Called directly, as there is no window whose button could be pressed.
    dlg->OnCancel();
    EXPECT_EQ(dlg->CancelCount(), 1);
    EXPECT_EQ(dlg->Percent(), 40);
    // Counting works the same without a window: the last Release still returns 0 with no window to
    // end.
    EXPECT_EQ(dlg->Release(), 0);
    EXPECT_TRUE(backend.Windows().empty());
}

} // namespace
} // namespace ostrada::ui
