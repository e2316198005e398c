// The scan job on its worker thread: the thread's life, the manual duplex turn with the
// driver's notification coming from a thread of its own, and stopping a job from another
// thread while pages are being read. These run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ScanTestSupport.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "scan/CScanUtility.h"

namespace ostrada::scantest {
namespace {

using scan::CScanUtility;
using scan::TransferContext;

class ScanThreadTest : public testing::Test {
protected:
    void SetUp() override {
        ResetFakeDuplexPrompt();
        saveFolder = dir / "out";
        ASSERT_TRUE(platform::CreateFolder(saveFolder));
        job = std::make_unique<CScanUtility>(profile, FakeDuplexPrompt());
        ASSERT_EQ(job->Scanner().InitDevmonInterfaces(SimPath()), 0);
    }
    void TearDown() override { job.reset(); }

    // A grey job of 2 x 3 inches at 100 dpi (one block per page), or, with `slow`, 150 x 1800
    // pixels read in three blocks per page, each line taking the scenario's line delay.
    void Prepare(const std::string& scenario, bool slow = false) {
        ctx.bOpenDevice = 1;
        ctx.bPushScan = 1;
        const std::string device = WriteScenario(dir.path(), scenario);
        std::strncpy(ctx.szDevicePath, device.c_str(), sizeof ctx.szDevicePath - 1);
        ctx.szSaveFolder = saveFolder;
        ctx.iMultiplePushType = 1;
        ctx.stScanParam.nScanSource = 1;
        ctx.stScanParam.nColorMode = 1;
        ctx.stScanParam.nXResolution = slow ? 75 : 100;
        ctx.stScanParam.nYResolution = slow ? 600 : 100;
        ctx.stScanParam.nWidth = 2400;
        ctx.stScanParam.nHeight = 3600;
        ctx.pTransferCallback = &cb;
    }
    std::vector<std::string> Log() const { return ReadCallLog(dir.path()); }

    test::TempDir dir;
    std::string saveFolder;
    RecordingCallback cb;
    TransferContext ctx;
    InstallProfile profile;
    std::unique_ptr<CScanUtility> job;
};

TEST_F(ScanThreadTest, WorkerRunsTheJobAndSaysWhenItEnds) {
    Prepare("pages=2");
    test::TraceCapture trace;
    ASSERT_TRUE(job->StartScanThread(&ctx));
    job->WaitForScanThread();
    const std::vector<int> types = cb.Types();
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], scan::TRANSFER_MSG_END_OF_TRANSFER);
    EXPECT_EQ(types.back(), scan::TRANSFER_MSG_THREAD_END);
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_THREAD_END), 1);
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{0});
    EXPECT_EQ(cb.Pages().size(), 2u);
    // Every message was handled on the worker, not on the thread that started it.
    EXPECT_NE(job->ThreadId(), 0u);
    EXPECT_EQ(cb.LastThreadId(), job->ThreadId());
    EXPECT_NE(cb.LastThreadId(), platform::CurrentThreadId());
    EXPECT_TRUE(trace.HasLine("begin Scan thread"));
    EXPECT_TRUE(trace.HasLine("ScanThreadProc end"));
}

TEST_F(ScanThreadTest, WorkerWithoutAContextEndsQuietly) {
    test::TraceCapture trace;
    ASSERT_TRUE(job->StartScanThread(nullptr));
    job->WaitForScanThread();
    EXPECT_TRUE(trace.HasLine("CScanUtility::Scan false1"));
    EXPECT_TRUE(trace.HasLine("ScanThreadProc end"));
    EXPECT_TRUE(cb.Messages().empty());
}

TEST_F(ScanThreadTest, OneWorkerAtATime) {
    Prepare("pages=2\nline_delay_us=200", true);
    platform::Event reading;
    cb.onProgress = [&](int) { reading.Set(); };
    ASSERT_TRUE(job->StartScanThread(&ctx));
    reading.Wait();
    EXPECT_FALSE(job->StartScanThread(&ctx));
    job->WaitForScanThread();
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_THREAD_END), 1);
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{0});
}

TEST_F(ScanThreadTest, DestructorStopsARunningJob) {
    Prepare("pages=50\nline_delay_us=200", true);
    platform::Event reading;
    cb.onProgress = [&](int) { reading.Set(); };
    ASSERT_TRUE(job->StartScanThread(&ctx));
    reading.Wait();
    job.reset(); // sets the stop flag and waits for the worker
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{SCAN_CANCELLED});
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_THREAD_END), 1);
    EXPECT_LT(cb.Pages().size(), 50u);
}

struct DuplexCase {
    const char* name;
    int platformN;
    const char* scenario;
    int pages, oddPages, notifyState;
};

void PrintTo(const DuplexCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanDuplexTest : public ScanThreadTest, public testing::WithParamInterface<DuplexCase> {};

TEST_P(ScanDuplexTest, TurnEndsAsTheDriverSays) {
    const DuplexCase& c = GetParam();
    profile.isPlatformN = c.platformN;
    Prepare(c.scenario);
    test::TraceCapture trace;
    ASSERT_TRUE(job->StartScanThread(&ctx));
    job->WaitForScanThread();
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{0});
    EXPECT_TRUE(cb.ErrorCodes().empty());
    EXPECT_EQ(static_cast<int>(cb.Pages().size()), c.pages);
    EXPECT_EQ(job->OddPageCount(), c.oddPages);
    EXPECT_EQ(job->ScanNotifyState(), c.notifyState);
    EXPECT_TRUE(trace.HasLine("myScanCallBack: eScnrNotify_startMannalDuplexWait"));
    EXPECT_TRUE(trace.HasLine("iStatus == ScanDrv_STATUS_startMannalDuplexWait"));
    EXPECT_TRUE(trace.HasLine("End ManualDuplex Dlg"));
    // The prompt, then a status message with every field 0 that resets the progress display.
    const auto msgs = cb.Messages();
    int shown = 0;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        if (msgs[i].nType != scan::TRANSFER_MSG_SHOW_MANUAL_DUPLEX)
            continue;
        ++shown;
        ASSERT_LT(i + 1, msgs.size());
        EXPECT_EQ(msgs[i + 1].nType, scan::TRANSFER_MSG_STATUS);
        EXPECT_EQ(msgs[i + 1].nPercent, 0);
        EXPECT_EQ(msgs[i + 1].nTotalBytes, 0);
        EXPECT_EQ(msgs[i + 1].nCode, 0);
    }
    EXPECT_EQ(shown, DuplexPromptsShown());
    EXPECT_GE(shown, 1);
}

INSTANTIATE_TEST_SUITE_P(
    ScanThread, ScanDuplexTest,
    testing::Values(
        // The wait ends: the back sides follow, and the front count is kept.
        DuplexCase{"end_wait", 0, "pages=2\nstatus=24\nduplex_end=8\nduplex_delay_ms=50", 2, 1, 6},
        DuplexCase{"end_wait_N", 1, "pages=2\nstatus=24\nduplex_end=8\nduplex_delay_ms=50", 2, 1,
                   6},
        DuplexCase{"two_turns", 0, "pages=3\nstatus=0,24\nduplex_end=8\nduplex_delay_ms=20", 3, 2,
                   6},
        // The end of the wait may come before the prompt is up.
        DuplexCase{"end_wait_at_once", 0, "pages=2\nstatus=24\nduplex_end=8\nduplex_delay_ms=0", 2,
                   1, 6},
        // End of job or abort: the job ends after the front sides with result 0.
        DuplexCase{"endjob", 0, "pages=2\nstatus=24\nduplex_end=9\nduplex_delay_ms=50", 1, 0, 7},
        DuplexCase{"abort", 0, "pages=2\nstatus=24\nduplex_end=11\nduplex_delay_ms=50", 1, 0, 7},
        DuplexCase{"abort_N", 1, "pages=2\nstatus=24\nduplex_end=11\nduplex_delay_ms=50", 1, 0, 7}),
    [](const testing::TestParamInfo<DuplexCase>& p) { return std::string(p.param.name); });

// Cancel, or a stop request, while the prompt waits for a turn that the driver would report
// only much later: the wait ends at once, the job keeps the front sides and ends without an
// error; a cancel ends it as the between-pages check does (abort, result 0), a stop with 202.
TEST_F(ScanThreadTest, CancelOrStopEndsTheManualDuplexWait) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop request" : "cancel");
        RecordingCallback own;
        auto worker = std::make_unique<CScanUtility>(profile, FakeDuplexPrompt());
        ASSERT_EQ(worker->Scanner().InitDevmonInterfaces(SimPath()), 0);
        ResetFakeDuplexPrompt();
        // The driver would end the wait after 20 s and then deliver the back side.
        Prepare("pages=3\nstatus=0,24\nduplex_end=8\nduplex_delay_ms=20000");
        ctx.pTransferCallback = &own;
        test::TraceCapture trace;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(worker->StartScanThread(&ctx));
        std::thread user([&] {
            while (DuplexPromptsShown() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stop)
                worker->RequestStop();
            else
                own.cancelled.store(true);
        });
        worker->WaitForScanThread();
        user.join();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(10)) << "the wait did not end";
        EXPECT_EQ(own.EndCodes(), std::vector<int>{stop ? SCAN_CANCELLED : 0});
        // No error: the only code reported is the cancel itself (which shows no text).
        for (const int code : own.ErrorCodes())
            EXPECT_EQ(code, SCAN_CANCELLED);
        // The two front sides, in scan order; no turn was counted.
        EXPECT_EQ(own.Pages().size(), 2u);
        EXPECT_EQ(worker->OddPageCount(), 0);
        EXPECT_EQ(DuplexPromptsShown(), 1);
        EXPECT_GE(CountCalls(Log(), "ScanDrv_AbortScan"), 1);
        EXPECT_TRUE(trace.HasLine("manual duplex prompt closed: the job is to end"));
        worker.reset();
    }
}

// The stop flag and an abort from another thread while the worker is inside the driver's read:
// the page read in flight ends, nothing divides by a cleared geometry, and the job ends as
// cancelled without an error text.
TEST_F(ScanThreadTest, StopAndAbortFromAnotherThreadWhileReading) {
    for (int platformN : {0, 1}) {
        SCOPED_TRACE(platformN);
        profile.isPlatformN = platformN;
        RecordingCallback own;
        auto worker = std::make_unique<CScanUtility>(profile, FakeDuplexPrompt());
        ASSERT_EQ(worker->Scanner().InitDevmonInterfaces(SimPath()), 0);
        Prepare("pages=50\nline_delay_us=300", true);
        ctx.pTransferCallback = &own;
        platform::Event reading;
        own.onProgress = [&](int) { reading.Set(); };
        ASSERT_TRUE(worker->StartScanThread(&ctx));
        std::thread canceller([&] {
            reading.Wait();
            worker->RequestStop();
            worker->Scanner().AbortScan();
        });
        worker->WaitForScanThread();
        canceller.join();
        EXPECT_EQ(own.EndCodes(), std::vector<int>{SCAN_CANCELLED});
        for (int code : own.ErrorCodes())
            EXPECT_GE(code, 200);
        EXPECT_LT(own.Pages().size(), 50u);
        const auto log = Log();
        EXPECT_GE(CountCalls(log, platformN ? "ScanDrv_CancelScan" : "ScanDrv_AbortScan"), 1);
        worker.reset();
    }
}

// Cancel as the progress dialog does it on platform N: the cancel count first, then an abort
// from the dialog's thread. Whether the worker sees the cancel in a message (202) or the page
// ended by the abort first (0), the job ends without an error text and says so once.
TEST_F(ScanThreadTest, DialogCancelWhileReading) {
    profile.isPlatformN = 1;
    Prepare("pages=50\nline_delay_us=300", true);
    platform::Event reading;
    cb.onProgress = [&](int) { reading.Set(); };
    ASSERT_TRUE(job->StartScanThread(&ctx));
    std::thread dialog([&] {
        reading.Wait();
        cb.cancelled.store(true);
        job->Scanner().AbortScan();
    });
    job->WaitForScanThread();
    dialog.join();
    const std::vector<int> ends = cb.EndCodes();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0] == 0 || ends[0] == SCAN_CANCELLED) << ends[0];
    for (int code : cb.ErrorCodes())
        EXPECT_GE(code, 200);
    EXPECT_LT(cb.Pages().size(), 50u);
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_THREAD_END), 1);
}

// Aborts from another thread at any moment of a job, its opening and closing included: every
// page read after an abort ends at once, and the job still ends normally.
TEST_F(ScanThreadTest, AbortsAtAnyMomentOfAJob) {
    Prepare("pages=4\nline_delay_us=20");
    std::atomic<bool> done{false};
    std::atomic<int> aborts{0};
    std::thread hammer([&] {
        while (!done.load()) {
            if (job->Scanner().AbortScan() == 0)
                ++aborts;
            platform::SleepMs(1);
        }
    });
    ASSERT_TRUE(job->StartScanThread(&ctx));
    job->WaitForScanThread();
    done.store(true);
    hammer.join();
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{0});
    EXPECT_TRUE(cb.ErrorCodes().empty());
    EXPECT_LE(cb.Pages().size(), 4u);
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_THREAD_END), 1);
    EXPECT_GT(aborts.load(), 0);
    // A page cut short by an abort holds its header and the whole rows delivered, no more (a
    // page started after the abort has an empty header: its geometry was gone).
    for (const platform::MemStream* page : cb.Pages()) {
        ASSERT_GE(page->Size(), 54u);
        const std::uint8_t* h = page->Data();
        auto u32 = [h](int at) {
            return h[at] | (h[at + 1] << 8) | (h[at + 2] << 16) |
                   (static_cast<std::uint32_t>(h[at + 3]) << 24);
        };
        const std::uint32_t fileSize = u32(2), dataOffset = u32(10), width = u32(18);
        ASSERT_GE(page->Size(), dataOffset);
        EXPECT_LE(page->Size(), fileSize);
        if (width != 0) {
            EXPECT_EQ(dataOffset, 54u + 1024u);
            EXPECT_EQ((page->Size() - dataOffset) % 200, 0u); // 200-byte grey rows
        } else {
            EXPECT_EQ(page->Size(), 54u);
        }
        EXPECT_EQ(page->Position(), page->Size());
    }
}

} // namespace
} // namespace ostrada::scantest
