// Windows asked for before the backend is chosen (a push job starts its worker first and the
// window toolkit afterwards): the progress dialog initialises at once and its window shows
// everything recorded once the backend is there; the other windows wait for the choice; a
// dialog ended before the choice never waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "FakeUi.h"
#include "ui/CProgressDlg.h"
#include "ui/DeferredBackend.h"
#include "ui/Dialogs.h"

namespace ostrada::ui {
namespace {

using namespace std::chrono_literals;

// A choice the test makes by hand.
class ManualChoice final : public BackendChoice {
public:
    UiBackend* Wait(const std::function<bool()>& giveUp) override {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (chosen_)
                return chosen_;
            if (giveUp && giveUp())
                return nullptr;
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lock);
            --waiting_;
        }
    }
    void Wake() override {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }
    void Choose(UiBackend* backend) {
        std::lock_guard lock(mutex_);
        chosen_ = backend;
        cv_.notify_all();
    }
    // Returns when `count` threads wait for the choice (false after 5 s).
    bool WaitForWaiters(int count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return waiting_ >= count; });
    }
    int Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    UiBackend* chosen_ = nullptr;
    int waiting_ = 0;
};

class DeferredBackendTest : public ::testing::Test {
protected:
    void SetUp() override { SetBackendForTesting(deferred.get()); }
    void TearDown() override { SetBackendForTesting(nullptr); }

    test::FakeBackend chosen; // installs itself; the deferring backend is installed over it
    test::TestResources resources;
    ManualChoice choice;
    std::unique_ptr<UiBackend> deferred = MakeDeferredBackend(choice);
};

TEST_F(DeferredBackendTest, ProgressRecordedBeforeTheChoiceIsShownByTheChosenWindow) {
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    // The constructor returned without a backend: the dialog initialised against the record.
    ASSERT_TRUE(dlg->HasWindow());
    EXPECT_TRUE(chosen.Windows().empty());
    dlg->SetPageCount(2);
    dlg->ShowPageCount();
    dlg->SetProgress(40);
    ASSERT_TRUE(choice.WaitForWaiters(1)) << "the dialog thread waits for the choice";

    choice.Choose(&chosen);
    auto window = chosen.LastWindow();
    for (int i = 0; !window && i < 500; ++i) {
        std::this_thread::sleep_for(10ms);
        window = chosen.LastWindow();
    }
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Text(IDC_PROGRESS_STATUS), "Scanning 0%, page 10 of 100");
    EXPECT_EQ(window->Text(IDC_PROGRESS_PAGE_LABEL), "Page");
    EXPECT_EQ(window->Text(IDC_PROGRESS_PAGE), "2");
    EXPECT_EQ(window->Bar(), 40);
    EXPECT_TRUE(window->Shown(IDCANCEL_BUTTON, false));

    // Later changes go straight through; the window's buttons reach the dialog.
    dlg->SetProgress(60);
    EXPECT_EQ(window->Bar(), 60);
    window->Press(IDCANCEL_BUTTON);
    EXPECT_EQ(dlg->CancelCount(), 1);
    EXPECT_EQ(window->Text(IDCANCEL_BUTTON), "Cancelling");

    EXPECT_EQ(dlg->Release(), 0);
    EXPECT_TRUE(window->Ended());
    EXPECT_EQ(window->result, PROGRESS_END_RESULT);
    EXPECT_TRUE(window->destroyed);
}

TEST_F(DeferredBackendTest, ProgressEndedBeforeTheChoiceNeverWaitsForIt) {
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    dlg->SetProgress(100);
    ASSERT_TRUE(choice.WaitForWaiters(1));
    // The last Release ends the dialog and joins its thread, which gives up waiting.
    EXPECT_EQ(dlg->Release(), 0);
    EXPECT_EQ(choice.Waiting(), 0);
    choice.Choose(&chosen);
    EXPECT_TRUE(chosen.Windows().empty()) << "no window for a dialog that is over";
}

TEST_F(DeferredBackendTest, ErrorAndPromptWaitForTheChoice) {
    auto error = std::async(std::launch::async, [] { ShowErrorDialog("jam"); });
    auto prompt = std::async(std::launch::async, [this] {
        return deferred->ShowManualDuplexPrompt("Duplex", "Turn the pages over");
    });
    ASSERT_TRUE(choice.WaitForWaiters(2));
    EXPECT_EQ(error.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(chosen.Errors().empty());

    choice.Choose(&chosen);
    error.get();
    auto shown = prompt.get();
    ASSERT_EQ(chosen.Errors().size(), 1u);
    EXPECT_EQ(chosen.Errors()[0], "jam");
    EXPECT_EQ(chosen.PromptsOpen(), 1);
    shown.reset();
    EXPECT_EQ(chosen.PromptsOpen(), 0);
}

TEST_F(DeferredBackendTest, AfterTheChoiceEveryCallGoesStraightToTheChosenBackend) {
    choice.Choose(&chosen);
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    auto window = chosen.LastWindow();
    ASSERT_TRUE(window) << "made at once, not through the record";
    EXPECT_EQ(window->Text(IDC_PROGRESS_PAGE), "0");
    EXPECT_EQ(dlg->Release(), 0);
    EXPECT_TRUE(window->destroyed);

    bool waited = false;
    deferred->RunMainThreadWait([&] { waited = true; });
    EXPECT_TRUE(waited);
}

} // namespace
} // namespace ostrada::ui
