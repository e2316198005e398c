// A -PUSH_PARAM launch in-process, from the command characters to the end of the worker
// thread, against the simulated scanner installed as the family's driver library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "AgentTestEnv.h"
#include "intake/EventSources.h"
#include "intake/Settings.h"
#include "platform/fs.h"
#include "transfer/CPushJob.h"

namespace ostrada::intake {
namespace {

using test::AgentTestEnv;
using test::TraceCapture;

// The simulator as the family's driver library, and settings that save into the scan folder
// and open nothing.
void InstallSimulatorAndSettings(const AgentTestEnv& env) {
    ASSERT_TRUE(env.InstallModule("simlld.so", "lld.so"));
    const auto settings = GetSettingsFilePath();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(SaveSettingsFile(*settings, 0, 0, env.ScanFolder()));
}

TEST(PushJob, RunsToTheEndOfItsWorker) {
    AgentTestEnv env;
    ASSERT_TRUE(platform::FileExists(std::string(OSTRADA_BIN_DIR) + "/simlld.so"))
        << "the simulator driver simlld.so is not built (build the whole project)";
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;

    TraceCapture trace;
    {
        transfer::CPushJob job;
        EXPECT_EQ(HandlePushParam(job, "sim", "000200"), 1);
        // The wait is over before the handler returns: the worker has ended.
        EXPECT_TRUE(trace.HasLine("Exit application")) << trace.Joined();
        EXPECT_EQ(job.m_TransferContext.stScanParam.nWidth, 9921);
    }
    const auto lines = trace.Lines();
    const auto decoded = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("the pushscan width=", 0) == 0;
    });
    const auto exited = std::find(lines.begin(), lines.end(), "Exit application");
    EXPECT_LT(decoded, exited);
    // The one page went into the save folder.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(env.ScanFolder()))
        files += e.path().extension() == ".pdf";
    EXPECT_EQ(files, 1u) << trace.Joined();
}

// A driver may report the end of the manual duplex wait on its own thread before the worker has
// put the prompt up. The job must go on to the back sides, never wait for good (a lost close
// would leave the worker, and with it the process, stuck until CTest's timeout).
TEST(PushJob, ManualDuplexWhoseEndComesAtOnceFinishes) {
    AgentTestEnv env;
    ASSERT_TRUE(platform::FileExists(std::string(OSTRADA_BIN_DIR) + "/simlld.so"))
        << "the simulator driver simlld.so is not built (build the whole project)";
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::string scenario = env.ScanFolder() + "/../duplex.ini";
    test::WriteTextFile(scenario, "[scan]\npages=2\nstatus=24\nduplex_end=8\nduplex_delay_ms=-1\n");

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TraceCapture trace;
        transfer::CPushJob job;
        // 75 dpi, black and white, A4, PDF, flatbed, multi-page.
        EXPECT_EQ(HandlePushParam(job, "sim:" + scenario, "000201"), 1);
        EXPECT_TRUE(trace.HasLine("Exit application"));
        EXPECT_EQ(job.m_ScanUtility.OddPageCount(), 1) << trace.Joined();
        ASSERT_EQ(job.m_lstScanFile.size(), 1u);
        EXPECT_TRUE(platform::RemoveFile(job.m_lstScanFile.front()));
    }
}

} // namespace
} // namespace ostrada::intake
