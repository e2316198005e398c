// The console stand-in of the progress dialog: one line redrawn in place on a terminal,
// nothing otherwise; messages wipe the line first; Ctrl+C presses Cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeUi.h"
#include "ui/CProgressDlg.h"
#include "ui/ConsoleBackend.h"
#include "ui/Dialogs.h"

namespace ostrada::ui {
namespace {

constexpr const char* kClear = "\r\033[K";

class Capture {
public:
    std::function<void(std::string_view)> Sink() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex_);
            writes_.emplace_back(text);
            cv_.notify_all();
        };
    }
    // Waits (at most a generous minute, so a broken build fails instead of hanging) until a
    // write contains every fragment; returns that write or "".
    std::string WaitFor(const std::vector<std::string>& fragments) {
        std::unique_lock lock(mutex_);
        std::string found;
        cv_.wait_for(lock, std::chrono::minutes(1), [&] {
            for (const auto& w : writes_) {
                bool all = true;
                for (const auto& f : fragments)
                    all = all && w.find(f) != std::string::npos;
                if (all) {
                    found = w;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> Writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> writes_;
};

class ConsoleProgress : public ::testing::Test {
protected:
    void Install(bool terminal, bool interrupts = false) {
        ConsoleOptions options;
        options.write = capture.Sink();
        options.terminal = terminal;
        options.catchInterrupts = interrupts;
        backend = MakeConsoleBackend(std::move(options));
        SetBackendForTesting(backend.get());
    }
    void TearDown() override { SetBackendForTesting(nullptr); }

    Capture capture;
    std::unique_ptr<UiBackend> backend;
    test::TestResources resources;
};

TEST_F(ConsoleProgress, NothingIsDrawnWhenStandardErrorIsNoTerminal) {
    Install(false);
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    dlg->SetItemText(IDC_PROGRESS_STATUS, "Scanning 45%");
    dlg->SetProgress(45);
    dlg->SetPageCount(1);
    dlg->ShowPageCount();
    ShowErrorDialog("The scan failed.");
    dlg->Release();
    EXPECT_EQ(capture.Writes(), std::vector<std::string>{"ostrada: The scan failed.\n"});
}

TEST_F(ConsoleProgress, OneLineWithStatusPercentAndPageThenWipedForAMessage) {
    Install(true);
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    dlg->SetPageCount(2);
    dlg->ShowPageCount();
    dlg->SetItemText(IDC_PROGRESS_STATUS, "Scanning 45%");
    dlg->SetProgress(45);
    const std::string line = capture.WaitFor({"Scanning 45%", " 45%", "Page 2"});
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.rfind(kClear, 0), 0u) << "redrawn in place";
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";

    ShowErrorDialog("The scan failed.");
    const auto writes = capture.Writes();
    EXPECT_EQ(writes.back(), std::string(kClear) + "ostrada: The scan failed.\n");
    dlg->Release();
}

TEST_F(ConsoleProgress, EndingTheDialogWipesItsLine) {
    Install(true);
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    dlg->SetProgress(10);
    ASSERT_FALSE(capture.WaitFor({" 10%"}).empty());
    dlg->Release();
    EXPECT_EQ(capture.Writes().back(), kClear);
}

TEST_F(ConsoleProgress, CtrlCPressesCancelOnce) {
    Install(true, true);
    auto* dlg = new CProgressDlg;
    dlg->AddRef();
    dlg->SetProgress(20);
    ASSERT_FALSE(capture.WaitFor({" 20%"}).empty()) << "the line runs, so Ctrl+C is caught";
    std::raise(SIGINT);
    ASSERT_FALSE(capture.WaitFor({"Cancelling"}).empty());
    EXPECT_EQ(dlg->CancelCount(), 1);
    dlg->Release();
    // Caught no more: the action before the dialog (the default) is back.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(ConsoleProgress, CtrlCCancelsNothingWhereCancelIsHidden) {
    struct Row {
        bool hideCancel; // the device family never shows Cancel
        int percent;     // 100 hides Cancel too
    };
    for (const Row row : {Row{true, 20}, Row{false, 100}}) {
        Install(true, true);
        ProgressRules rules;
        rules.hideCancel = row.hideCancel;
        auto* dlg = new CProgressDlg(std::move(rules));
        dlg->AddRef();
        dlg->SetProgress(row.percent);
        const std::string shown = " " + std::to_string(row.percent) + "%";
        ASSERT_FALSE(capture.WaitFor({shown}).empty());
        std::raise(SIGINT);
        // The line keeps being drawn; a changed page number shows that the Ctrl+C was seen
        // (the redraw loop polls it at the same pace) without pressing Cancel.
        dlg->SetPageCount(7);
        dlg->ShowPageCount();
        ASSERT_FALSE(capture.WaitFor({shown, "Page 7"}).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(dlg->CancelCount(), 0) << row.hideCancel << " " << row.percent;
        for (const auto& w : capture.Writes())
            EXPECT_EQ(w.find("Cancelling"), std::string::npos);
        dlg->Release();
        // The one Ctrl+C restored the default action; the dialog's end restored the old one.
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

} // namespace
} // namespace ostrada::ui
