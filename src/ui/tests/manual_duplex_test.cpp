// The manual duplex prompt ends only with its close message, which any thread may send; a
// close sent while no prompt shows closes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeUi.h"
#include "TestSupport.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/CProgressDlg.h"

namespace ostrada::ui {
namespace {

void WaitUntilShowing(CManualDuplexDlg& dlg) {
    while (!dlg.IsShowing())
        std::this_thread::yield();
}

TEST(ManualDuplexPrompt, IsOneObjectForTheProcess) {
    EXPECT_EQ(&GetManualDuplexDlg(), &GetManualDuplexDlg());
}

TEST(ManualDuplexPrompt, CloseSentBeforeTheShowingIsNotKept) {
    test::FakeBackend backend;
    test::TestResources resources;
    CManualDuplexDlg& prompt = GetManualDuplexDlg();
    PostCloseManualDuplex(); // no window: goes nowhere
    std::atomic<int> result{-1};
    std::thread worker([&] { result = prompt.DoModal(); });
    while (backend.PromptsOpen() == 0)
        std::this_thread::yield(); // the window is up
    EXPECT_TRUE(prompt.IsShowing());
    EXPECT_EQ(result.load(), -1) << "the earlier close must not end this showing";
    PostCloseManualDuplex();
    worker.join();
    EXPECT_EQ(result.load(), IDOK_RESULT);
    EXPECT_FALSE(prompt.IsShowing());
    EXPECT_EQ(backend.PromptsOpen(), 0) << "the window went with the showing";
    EXPECT_EQ(backend.Prompts(),
              std::vector<std::string>{"Manual duplex|Put the paper back and press Start."});
}

// Once the driver has begun the wait, its end may be reported before the worker shows the
// prompt: that close is kept, the showing ends at once, and the next showing is not affected.
TEST(ManualDuplexPrompt, ArmedPromptKeepsAnEarlyCloseForOneShowing) {
    test::FakeBackend backend;
    CManualDuplexDlg& prompt = GetManualDuplexDlg();
    ArmManualDuplex();
    PostCloseManualDuplex(); // the end of the wait, before the prompt is up
    EXPECT_EQ(prompt.DoModal(), IDOK_RESULT);
    EXPECT_FALSE(prompt.IsShowing());

    // Consumed: a later showing waits for a close of its own again.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = prompt.DoModal(); });
    while (backend.PromptsOpen() == 0)
        std::this_thread::yield();
    EXPECT_EQ(result.load(), -1) << "the kept close must serve one showing only";
    PostCloseManualDuplex();
    worker.join();
    EXPECT_EQ(result.load(), IDOK_RESULT);
}

TEST(ManualDuplexPrompt, ClosedFromAnotherThreadEveryTime) {
    test::FakeBackend backend;
    CManualDuplexDlg& prompt = GetManualDuplexDlg();
    for (int round = 0; round < 100; ++round) {
        std::thread closer([&] {
            WaitUntilShowing(prompt);
            prompt.PostCloseMessage();
        });
        EXPECT_EQ(prompt.DoModal(), IDOK_RESULT);
        closer.join();
    }
    EXPECT_EQ(backend.PromptsOpen(), 0);
    // Without a resource module the prompt still says what to do.
    ASSERT_FALSE(backend.Prompts().empty());
    EXPECT_NE(backend.Prompts().front().find("press the start key"), std::string::npos);
}

TEST(ManualDuplexPrompt, CloseArrivingWhileThePromptIsBeingDrawnEndsIt) {
    test::FakeBackend backend;
    backend.whileShowingPrompt = [] { PostCloseManualDuplex(); };
    EXPECT_EQ(GetManualDuplexDlg().DoModal(), IDOK_RESULT);
}

TEST(ManualDuplexPrompt, ProgressDialogShowsAndHidesIt) {
    test::FakeBackend backend;
    ::ostrada::test::TraceCapture trace;
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    std::thread hider([&] {
        WaitUntilShowing(GetManualDuplexDlg());
        dlg->HideManualDuplexDlg();
    });
    dlg->ShowManualDuplexDlg(); // returns only when the prompt has closed
    hider.join();
    EXPECT_TRUE(trace.HasLine("ShowManualDuplexDlg()"));
    EXPECT_TRUE(trace.HasLine("HideManualDuplexDlg()"));
    EXPECT_EQ(backend.PromptsOpen(), 0);
    dlg->Release();
}

} // namespace
} // namespace ostrada::ui
