// The progress dialog's Cancel on some devices stops the scan from its own thread while the
// scan worker waits for the next row: the waiting read must return at once, the page must be
// cancelled, and the job must close cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DriverHarness.h"

using namespace sanetest;

namespace {

TEST(SaneDriverThreads, AbortFromAnotherThreadEndsAWaitingRead) {
    ASSERT_TRUE(Lld::Built().Complete());
    EnvVar config("SANE_CONFIG_DIR", ConfigDir());
    // 100 ms per block of the virtual scanner: an A4 colour page at 300 dpi takes half a
    // minute, so the reader is surely waiting when the cancel comes.
    EnvVar slow("OSTRADA_SANE_OPTIONS", "read-delay=yes;read-delay-duration=100000");
    ::unsetenv("OSTRADA_SANE_TEST_STALL");
    ::unsetenv("OSTRADA_SANE_TIMEOUT_MS");
    for (bool platformN : {false, true}) {
        ScanSetup s;
        s.dpi = 300;
        Job job;
        ASSERT_EQ(job.Open(), 0);
        ASSERT_EQ(job.Configure(s), 0);
        job.Start();
        std::atomic<int> rows{0};
        std::atomic<int> result{-1};
        std::thread worker([&] {
            std::vector<std::uint8_t> row(job.rowBytes);
            for (int y = 0; y < AgentLines(s); ++y) {
                unsigned count = 0;
                const int rc = job.lld.read(job.handle, row.data(), job.rowBytes, &count);
                if (rc != 0) {
                    result = rc;
                    return;
                }
                ++rows;
            }
            result = 0;
        });
        while (rows.load() == 0)
            std::this_thread::yield();
        EXPECT_EQ(platformN ? job.lld.cancel(job.handle) : job.lld.abort(job.handle), 0);
        worker.join();
        EXPECT_EQ(result.load(), 2) << "a read ended by the agent's own cancel shows nothing";
        EXPECT_LT(rows.load(), AgentLines(s));
        EXPECT_EQ(job.abortNotes.load(), 1);
        // Later reads of the cancelled page deliver nothing.
        std::vector<std::uint8_t> more;
        EXPECT_EQ(job.ReadRows(1, more), 2);
        EXPECT_EQ(job.Close(), 0);
        EXPECT_TRUE(ChildProcesses().empty());
    }
}

} // namespace
