// The backend for toolkits with one UI thread: whatever thread asks for a window, every window
// call runs on the "main" thread that runs the loop, the asking thread blocks where the dialog
// says it waits, and the dialog procedure runs on the progress dialog's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "FakeUi.h"
#include "ui/CManualDuplexDlg.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"
#include "ui/ThreadedBackend.h"

namespace ostrada::ui {
namespace {

// A toolkit whose UI thread is the thread that made it; it counts every window call made on
// any other thread.
class FakeDrawing final : public IDrawing {
public:
    std::atomic<int> offThreadCalls{0};
    std::atomic<int> progressUpdates{0};
    std::atomic<int> viewsOpen{0};
    std::atomic<int> promptsOpen{0};

    bool IsUiThread() const override { return std::this_thread::get_id() == ui_; }
    void Post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    void Quit() override {
        Post([this] { quit_ = true; });
    }
    void RunLoop() override {
        Check();
        std::unique_lock lock(mutex_);
        while (!quit_) {
            cv_.wait(lock, [&] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        quit_ = false;
    }
    void ShowError(const std::string& text) override {
        Check();
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    }
    std::unique_ptr<IProgressView> ShowProgress(IProgressViewEvents& events) override {
        Check();
        events_ = &events;
        return std::make_unique<View>(*this);
    }
    std::unique_ptr<IPromptView> ShowPrompt(const std::string&, const std::string&) override {
        Check();
        return std::make_unique<Prompt>(*this);
    }
    int RunSettings(ISettingsLogic&) override {
        Check();
        return 1;
    }
    int RunButtons(IButtonsLogic&) override {
        Check();
        return 2;
    }

    // UI thread: a button of the last progress window.
    IProgressViewEvents* events_ = nullptr;

    std::vector<std::string> Errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    ProgressViewState Last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    void Check() const {
        if (!IsUiThread())
            ++const_cast<FakeDrawing*>(this)->offThreadCalls;
    }

    struct View final : IProgressView {
        explicit View(FakeDrawing& d) : d_(d) { ++d_.viewsOpen; }
        ~View() override {
            d_.Check();
            --d_.viewsOpen;
        }
        void Update(const ProgressViewState& state) override {
            d_.Check();
            ++d_.progressUpdates;
            std::lock_guard lock(d_.mutex_);
            d_.last_ = state;
        }
        FakeDrawing& d_;
    };
    struct Prompt final : IPromptView {
        explicit Prompt(FakeDrawing& d) : d_(d) { ++d_.promptsOpen; }
        ~Prompt() override {
            d_.Check();
            --d_.promptsOpen;
        }
        FakeDrawing& d_;
    };

    const std::thread::id ui_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::vector<std::string> errors_;
    ProgressViewState last_;
};

template <typename Pred> bool WaitUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ThreadedBackendTest : public ::testing::Test {
protected:
    ThreadedBackendTest() {
        auto owned = std::make_unique<FakeDrawing>();
        drawing = owned.get();
        backend = MakeThreadedBackend(std::move(owned));
        SetBackendForTesting(backend.get());
    }
    ~ThreadedBackendTest() override { SetBackendForTesting(nullptr); }

    test::TestResources resources;
    FakeDrawing* drawing;
    std::unique_ptr<UiBackend> backend;
};

TEST_F(ThreadedBackendTest, AJobsWindowsAreAllMadeAndChangedOnTheMainThread) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id abortThread, workerThread;
    std::atomic<bool> workerDone{false};

    // The scan worker: a progress window, a page of read blocks, Cancel pressed on the window,
    // an error, a manual duplex prompt closed by the driver's thread, and the last release.
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        ProgressRules rules;
        rules.abortOnCancel = true;
        rules.abortScan = [&] { abortThread = std::this_thread::get_id(); };
        auto* dlg = new CProgressDlg(std::move(rules));
        dlg->AddRef();
        EXPECT_TRUE(dlg->HasWindow()) << "construction returned with the window initialised";
        dlg->SetPageCount(1);
        dlg->ShowPageCount();
        for (int block = 0; block < 20000; ++block)
            dlg->SetProgress(block * 100 / 20000);

        drawing->Post([this] { drawing->events_->OnButton(IDCANCEL_BUTTON); });
        EXPECT_TRUE(WaitUntil([&] { return dlg->CancelCount() == 1; }));
        // The close box at 100 % is swallowed, below it is Cancel; the percent is 99 here.
        drawing->Post([this] { drawing->events_->OnCloseBox(); });
        EXPECT_TRUE(WaitUntil([&] { return dlg->CancelCount() == 2; }));

        // Modal for the worker: returns once the main thread has shown (and closed) it.
        ShowErrorDialog("The scan failed.");
        EXPECT_EQ(drawing->Errors().size(), 1u);

        std::thread driver([&] {
            EXPECT_TRUE(WaitUntil([&] { return drawing->promptsOpen.load() == 1; }));
            PostCloseManualDuplex();
        });
        dlg->ShowManualDuplexDlg();
        driver.join();

        EXPECT_EQ(dlg->Release(), 0);
        workerDone = true;
    });
    WaitOnMainThread([&] { worker.join(); });

    EXPECT_TRUE(workerDone.load());
    EXPECT_EQ(drawing->offThreadCalls.load(), 0) << "a window call ran off the main thread";
    EXPECT_EQ(drawing->viewsOpen.load(), 0) << "the progress window was taken away";
    EXPECT_EQ(drawing->promptsOpen.load(), 0) << "the prompt was taken away";
    EXPECT_NE(abortThread, std::thread::id());
    EXPECT_NE(abortThread, mainThread) << "the driver abort runs on the dialog's thread";
    EXPECT_NE(abortThread, workerThread);
    const ProgressViewState last = drawing->Last();
    EXPECT_EQ(last.texts.at(IDCANCEL_BUTTON), "Cancelling");
    EXPECT_EQ(last.texts.at(IDC_PROGRESS_PAGE), "1");
    EXPECT_EQ(last.bar, 99);
    // 20000 read blocks, at most one window update per change (about 100) and usually fewer:
    // changes arriving while an update is on its way ride along with it.
    EXPECT_GT(drawing->progressUpdates.load(), 0);
    EXPECT_LE(drawing->progressUpdates.load(), 110);
}

TEST_F(ThreadedBackendTest, OnTheMainThreadWindowsAreShownAtOnceWithoutTheLoop) {
    ShowErrorDialog("The save folder does not exist.");
    ASSERT_EQ(drawing->Errors().size(), 1u);
    auto prompt = backend->ShowManualDuplexPrompt("Manual duplex", "Turn the paper");
    EXPECT_EQ(drawing->promptsOpen.load(), 1);
    prompt.reset();
    EXPECT_EQ(drawing->promptsOpen.load(), 0);
    EXPECT_EQ(backend->RunSettings(""), 1);
    EXPECT_EQ(backend->RunButtons("", ""), 2);
    EXPECT_EQ(drawing->offThreadCalls.load(), 0);
}

TEST_F(ThreadedBackendTest, TheMainThreadsWaitEndsWhenTheWorkerEndsFirst) {
    // The worker is over before the loop starts: the loop still ends.
    std::thread worker([] {});
    worker.join();
    WaitOnMainThread([] {});
    std::atomic<int> ran{0};
    WaitOnMainThread([&] { ++ran; });
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(ThreadedBackendTest, AWindowEndedBeforeTheMainThreadGotToItIsNeverShown) {
    std::thread worker([&] {
        auto window = backend->CreateProgressWindow();
        window->EndDialog(3);
        // RunModal on an ended window returns at once with the end result.
        struct Proc : ProgressDialogProc {
            bool OnInitDialog() override { return true; }
            bool OnCommand(int) override { return true; }
            bool OnSysClose() override { return false; }
        } proc;
        EXPECT_EQ(window->RunModal(proc), 3);
    });
    WaitOnMainThread([&] { worker.join(); });
    EXPECT_EQ(drawing->viewsOpen.load(), 0);
    EXPECT_EQ(drawing->offThreadCalls.load(), 0);
}

} // namespace
} // namespace ostrada::ui
