// The progress object outlives every thread that uses it: references taken and dropped on
// many threads while the dialog thread handles Cancel; whichever Release is last frees it, and
// only after the dialog thread has left the dialog. Run under ASan and TSan.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FakeUi.h"
#include "TestSupport.h"
#include "ui/CProgressDlg.h"

namespace ostrada::ui {
namespace {

TEST(ProgressLifetime, LastReleaseOnAnyThreadFreesOnlyAfterTheDialogThreadIsDone) {
    test::FakeBackend backend;
    constexpr int kRounds = 20;
    constexpr int kUsers = 6;
    for (int round = 0; round < kRounds; ++round) {
        auto* dlg = new CProgressDlg;
        dlg->AddRef();
        auto window = backend.LastWindow();
        // Every user thread's reference is taken before it starts, as a creator hands one on.
        for (int i = 0; i < kUsers; ++i)
            dlg->AddRef();
        std::vector<std::thread> users;
        for (int i = 0; i < kUsers; ++i) {
            users.emplace_back([dlg, i] {
                for (int n = 0; n < 200; ++n) {
                    dlg->AddRef();
                    dlg->SetProgress((n + i) % 101);
                    dlg->SetItemText(IDC_PROGRESS_STATUS, "page " + std::to_string(n));
                    dlg->SetPageCount(n);
                    dlg->ShowPageCount();
                    (void)dlg->CancelCount();
                    dlg->Release();
                }
                dlg->Release();
            });
        }
        std::thread canceller([window] {
            for (int n = 0; n < 5; ++n)
                window->Press(IDCANCEL_BUTTON);
        });
        dlg->Release(); // the creator lets go first: one of the users ends it
        for (auto& t : users)
            t.join();
        canceller.join();
        ASSERT_TRUE(window->Ended()) << "round " << round;
        EXPECT_TRUE(window->returned);
        EXPECT_TRUE(window->destroyed);
        EXPECT_EQ(window->result, PROGRESS_END_RESULT);
    }
}

TEST(ProgressLifetime, LastReleaseOnTheDialogThreadFreesWhenTheDialogIsLeft) {
    test::FakeBackend backend;
    ::ostrada::test::TraceCapture trace;
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    auto window = backend.LastWindow();
    window->action = [dlg] { dlg->Release(); };
    window->Press(-2);
    window->WaitDestroyed();
    EXPECT_TRUE(window->returned);
    EXPECT_EQ(window->result, PROGRESS_END_RESULT);
    EXPECT_TRUE(trace.HasLine("End Progress Dialog"));
}

} // namespace
} // namespace ostrada::ui
