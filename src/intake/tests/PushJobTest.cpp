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

TEST(PushJob, RunsToTheEndOfItsWorker) {
    AgentTestEnv env;
    if (!platform::FileExists(std::string(OSTRADA_BIN_DIR) + "/simlld.so"))
        GTEST_SKIP() << "the simulator driver simlld.so is not built";
    ASSERT_TRUE(env.InstallModule("simlld.so", "lld.so"));
    const auto settings = GetSettingsFilePath();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(SaveSettingsFile(*settings, 0, 0, env.ScanFolder()));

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

} // namespace
} // namespace ostrada::intake
