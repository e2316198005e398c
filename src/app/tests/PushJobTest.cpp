// A -PUSH_PARAM launch in-process, from the command characters through the decoder to the end
// of the worker thread, against the simulated scanner installed as the family's driver library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "AgentTestEnv.h"
#include "app/PushLauncher.h"
#include "intake/EventSources.h"
#include "intake/Settings.h"
#include "platform/fs.h"
#include "transfer/CPushJob.h"
#include "ui/CProgressDlg.h"
#include "ui/Dialogs.h"
#include "ui/UiBackend.h"

namespace ostrada::app {
namespace {

using intake::GetSettingsFilePath;
using intake::SaveSettingsFile;
using test::AgentTestEnv;
using test::TraceCapture;

// The installation of these jobs: no family flag set.
const InstallProfile profile;

// A -PUSH_PARAM launch of `job` as the application runs it.
int Launch(transfer::CPushJob& job, std::string_view device, std::string_view digits) {
    PushLauncher launcher(job);
    return intake::HandlePushParam(launcher, device, digits);
}

// The simulator as the family's driver library, and settings that save into the scan folder
// and open nothing.
void InstallSimulatorAndSettings(const AgentTestEnv& env) {
    ASSERT_TRUE(platform::FileExists(std::string(OSTRADA_BIN_DIR) + "/simlld.so"))
        << "the simulator driver simlld.so is not built (build the whole project)";
    ASSERT_TRUE(env.InstallModule("simlld.so", "lld.so"));
    const auto settings = GetSettingsFilePath();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(SaveSettingsFile(*settings, 0, 0, env.ScanFolder()));
}

TEST(PushJob, RunsToTheEndOfItsWorker) {
    AgentTestEnv env;
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;

    TraceCapture trace;
    {
        transfer::CPushJob job{profile};
        EXPECT_EQ(Launch(job, "sim", "000200"), 1);
        // The wait is over before the handler returns: the worker has ended.
        EXPECT_TRUE(trace.HasLine("Exit application")) << trace.Joined();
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
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::string scenario = env.ScanFolder() + "/../duplex.ini";
    test::WriteTextFile(scenario, "[scan]\npages=2\nstatus=24\nduplex_end=8\nduplex_delay_ms=-1\n");

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TraceCapture trace;
        transfer::CPushJob job{profile};
        // 75 dpi, black and white, A4, PDF, flatbed, multi-page.
        EXPECT_EQ(Launch(job, "sim:" + scenario, "000201"), 1);
        EXPECT_TRUE(trace.HasLine("Exit application"));
        EXPECT_EQ(job.OddPageCount(), 1) << trace.Joined();
        ASSERT_EQ(job.SavedFiles().size(), 1u);
        EXPECT_TRUE(platform::RemoveFile(job.SavedFiles().front()));
    }
}

// Cancel while the prompt waits for the turn: the wait ends at once (the driver would end it
// only after a minute), and the job keeps the front sides as a document, in scan order.
TEST(PushJob, CancelDuringTheManualDuplexWaitKeepsTheFirstSide) {
    AgentTestEnv env;
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::string scenario = env.ScanFolder() + "/../duplex-wait.ini";
    test::WriteTextFile(scenario, "[scan]\npages=4\nstatus=0,24\nduplex_end=8\n"
                                  "duplex_delay_ms=60000\n");
    transfer::CPushJob job{profile, {}, [](bool, std::string_view) {}};
    // The user presses the progress dialog's Cancel while the prompt is up.
    env.Ui().onManualDuplexPrompt = [&job] {
        ASSERT_NE(job.ProgressDlg(), nullptr);
        job.ProgressDlg()->OnCommand(ui::IDCANCEL_BUTTON);
    };
    TraceCapture trace;
    const auto started = std::chrono::steady_clock::now();
    // 75 dpi, black and white, A4, PDF, from the feeder, multi-page.
    EXPECT_EQ(Launch(job, "sim:" + scenario, "000211"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(trace.HasLine("manual duplex wait cancelled")) << trace.Joined();
    EXPECT_EQ(job.OddPageCount(), 0);
    EXPECT_EQ(job.Outcome(), transfer::JobOutcome::Cancelled);
    ASSERT_EQ(job.SavedFiles().size(), 1u);
    const std::string pdf = job.SavedFiles().front();
    EXPECT_EQ(platform::ParentFolder(pdf), env.ScanFolder());
    // Two pages: the two front sides.
    std::string info;
    ASSERT_EQ(test::RunCommand("pdfinfo '" + pdf + "'", &info), 0) << info;
    EXPECT_NE(info.find("\nPages:           2\n"), std::string::npos) << info;
    EXPECT_TRUE(env.Ui().Errors().empty());
}

// A document job keeps its pages in the private temporary folder: one that others may write
// to is refused before the device is touched, with its own text.
TEST(PushJob, RefusedTemporaryFolderIsToldBeforeScanning) {
    AgentTestEnv env;
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::string shared = env / "shared-tmp";
    ASSERT_TRUE(platform::CreateFolder(shared));
    ASSERT_TRUE(platform::CreateFolder(shared + "/ostrada-" + std::to_string(::getuid())));
    ASSERT_EQ(::chmod((shared + "/ostrada-" + std::to_string(::getuid())).c_str(), 0777), 0);
    env.Set("TMP", shared);
    const std::string callLog = env / "calls.log";
    const std::string scenario = env / "refused-tmp.ini";
    test::WriteTextFile(scenario, "[scan]\npages=2\ncall_log=" + callLog + "\n");
    transfer::CPushJob job{profile};
    TraceCapture trace;
    // OFD from the feeder: a document job.
    EXPECT_EQ(Launch(job, "sim:" + scenario, "000411"), 1);
    EXPECT_EQ(job.Outcome(), transfer::JobOutcome::Refused);
    EXPECT_EQ(env.Ui().Errors().size(), 1u);
    EXPECT_TRUE(trace.HasLine("ShowErrorMsg::ErrorCode:-57")) << trace.Joined();
    EXPECT_FALSE(platform::FileExists(callLog)) << "the device was never opened";
    EXPECT_TRUE(trace.HasLine("private temporary folder refused"));
    // A job of image files needs no temporary folder and runs.
    transfer::CPushJob images{profile, {}, [](bool, std::string_view) {}};
    EXPECT_EQ(Launch(images, "sim:" + scenario, "000011"), 1);
    EXPECT_EQ(images.Outcome(), transfer::JobOutcome::Saved);
}

// A command refused for its frame is told on the console and reads no settings file; one
// refused for a field is decoded after the settings.
TEST(PushJob, RefusalsAreToldByTheLauncher) {
    AgentTestEnv env;
    InstallSimulatorAndSettings(env);
    if (::testing::Test::HasFatalFailure())
        return;
    const std::string settingsFile = GetSettingsFilePath().value_or("");
    struct Row {
        std::string device, digits;
        bool settingsRead;
        const char* line;
    };
    const Row rows[] = {
        {std::string(260, 'd'), "000200", false,
         "The device path is too long: it may have at most 259 characters."},
        {"sim", "500200", true, "The push command names an unknown resolution."},
    };
    for (const Row& row : rows) {
        std::vector<std::string> console;
        transfer::CPushJob job{profile, {}, [&console](bool error, std::string_view line) {
                                   console.push_back((error ? "E " : "O ") + std::string(line));
                               }};
        TraceCapture trace;
        EXPECT_EQ(Launch(job, row.device, row.digits), 1);
        EXPECT_EQ(job.Outcome(), transfer::JobOutcome::Refused);
        EXPECT_EQ(console, std::vector<std::string>{std::string("E ") + row.line});
        EXPECT_EQ(trace.HasLine(settingsFile), row.settingsRead) << trace.Joined();
        EXPECT_FALSE(trace.HasLine("Exit application"));
    }
    EXPECT_TRUE(env.Ui().Errors().empty()) << "console refusals show no window";

    // A save folder that is gone: its error text in a window, and nothing on the console.
    ASSERT_TRUE(SaveSettingsFile(settingsFile, 0, 0, env / "gone"));
    std::vector<std::string> console;
    transfer::CPushJob job{profile, {}, [&console](bool, std::string_view line) {
                               console.push_back(std::string(line));
                           }};
    TraceCapture trace;
    EXPECT_EQ(Launch(job, "sim", "000200"), 1);
    EXPECT_EQ(job.Outcome(), transfer::JobOutcome::Refused);
    EXPECT_TRUE(trace.HasLine("ShowErrorMsg::ErrorCode:-51")) << trace.Joined();
    EXPECT_EQ(env.Ui().Errors().size(), 1u);
    EXPECT_TRUE(console.empty());
}

} // namespace
} // namespace ostrada::app
