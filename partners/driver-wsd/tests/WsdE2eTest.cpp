// Push jobs from a network device: the staged agent (scripts/stage-install --driver sane, which
// puts the WS-Scan helper beside lld.so) runs `-PUSH_PARAM wsd:<address> <digits>` against the
// WS-Scan simulator on loopback, exactly as the push monitor starts it; the files are checked
// with their formats' own readers and against the simulator's chart of each page number.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "E2eSupport.h"
#include "SimHarness.h"
#include "TestDevices.h"

namespace ostrada::e2e {
namespace {

using wsdsim::SimProcess;

class E2eWsd : public StagedAgentTest {
protected:
    E2eWsd() : StagedAgentTest(Driver::Sane, {"qpdf", "pdfinfo", "pdftoppm", "djpeg"}) {}
    void SetUp() override {
        StagedAgentTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(::access((install_->Dir() + "/ostrada-wsd-helper").c_str(), X_OK), 0)
            << "stage-install left no WS-Scan helper beside lld.so";
    }
    static std::string Device(const SimProcess& sim) { return "wsd:" + sim.ScanUrl(); }

    // The only file of the save folder (empty when there is not exactly one).
    static std::string OnlyFile(const Session& session, const std::string& extension,
                                const AgentRun& run) {
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        if (files.size() != 1 || !IsOutputName(files[0], extension, run.before, run.after))
            return {};
        return session.SaveFolder() + "/" + files[0];
    }

    // Page `page` of a PDF shows the chart of `number`.
    static ::testing::AssertionResult PdfPageShows(const std::string& pdf, int page, int number) {
        Image image;
        if (auto decoded = DecodeWithReader(pdf, "pdf", &image, 75, page); !decoded)
            return decoded;
        double distance = 0;
        const int closest = wsdsim::ClosestChart(image, 2, &distance);
        if (closest != number || distance > 12)
            return ::testing::AssertionFailure()
                   << "page " << page << " shows chart " << closest << " at distance " << distance;
        return ::testing::AssertionSuccess();
    }
};

// A flatbed page to JPEG: the page's size and the device's first chart.
TEST_F(E2eWsd, AFlatbedPageToJpeg) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Session session(*install_);
    const AgentRun run = session.Push(Device(sim), "020100");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe() << run.trace;
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    const std::string jpg = OnlyFile(session, "jpg", run);
    ASSERT_FALSE(jpg.empty()) << ::testing::PrintToString(ListFolder(session.SaveFolder()));
    Image image;
    ASSERT_TRUE(DecodeWithReader(jpg, "jpg", &image));
    EXPECT_EQ(image.width, A4Width(75));
    EXPECT_EQ(image.height, A4Height(75));
    double distance = 0;
    EXPECT_EQ(wsdsim::ClosestChart(image, 2, &distance), 1);
    EXPECT_LT(distance, 12);
    EXPECT_NE(run.trace.find("(pull job)"), std::string::npos) << run.trace;
}

struct DocumentCase {
    const char* what;
    int sheets;
    const char* digits;
    std::vector<int> charts;
};

// The case's name in test listings.
void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.what;
}

class E2eWsdDocument : public E2eWsd, public ::testing::WithParamInterface<DocumentCase> {};

// The feeder's sheets into one PDF, in order; both sides front, back, front, back.
TEST_P(E2eWsdDocument, FeederIntoOnePdf) {
    const DocumentCase& c = GetParam();
    SimProcess sim({"--adf-sheets", std::to_string(c.sheets)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Session session(*install_);
    const AgentRun run = session.Push(Device(sim), c.digits);
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe() << run.trace;
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    const std::string pdf = OnlyFile(session, "pdf", run);
    ASSERT_FALSE(pdf.empty()) << ::testing::PrintToString(ListFolder(session.SaveFolder()));
    EXPECT_TRUE(QpdfAccepts(pdf));
    ASSERT_EQ(PdfPages(pdf), static_cast<int>(c.charts.size()));
    for (std::size_t i = 0; i < c.charts.size(); ++i)
        EXPECT_TRUE(PdfPageShows(pdf, static_cast<int>(i) + 1, c.charts[i]));
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sources, E2eWsdDocument,
                         ::testing::Values(DocumentCase{"ThreeSheets", 3, "020211", {1, 2, 3}},
                                           DocumentCase{
                                               "TwoSheetsBothSides", 2, "020251", {1, 2, 3, 4}}),
                         [](const auto& param) { return std::string(param.param.what); });

// The job a press on the panel starts: the monitor hands the press's identifiers to the agent
// in its environment, and CreateScanJob carries them to the device.
TEST_F(E2eWsd, AJobWithThePresssIdentifiers) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    std::string id, token;
    ASSERT_TRUE(wsdtest::Press(sim, &id, &token));
    Session session(*install_);
    const AgentRun run = session.Push(
        Device(sim), "020100",
        {"OSTRADA_WSD_SCAN_IDENTIFIER=" + id, "OSTRADA_WSD_DESTINATION_TOKEN=" + token});
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe() << run.trace;
    EXPECT_FALSE(OnlyFile(session, "jpg", run).empty());
    EXPECT_NE(sim.Log().find("for press " + id), std::string::npos) << sim.Log();
    EXPECT_EQ(run.trace.find(token), std::string::npos) << "the destination token was traced";
}

// The device's faults before the first page: their own texts, nothing saved.
TEST_F(E2eWsd, FaultsShowTheirTextsAndSaveNothing) {
    struct Row {
        std::vector<std::string> args;
        const char* digits;
        int text;
    };
    const Row rows[] = {
        {{"--fault", "cover-open"}, "020100", 8024},
        {{"--fault", "busy"}, "020100", 8018},
        {{"--adf-sheets", "0"}, "020211", 8026},
        {{"--adf-sheets", "2", "--fault", "jam@1"}, "020211", 8023},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        SimProcess sim(row.args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        Session session(*install_);
        const AgentRun run = session.Push(Device(sim), row.digits);
        ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
        EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(row.text)})
            << run.process.err;
        EXPECT_EQ(ListFolder(session.SaveFolder()), std::vector<std::string>{});
        EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    }
}

// A jam at the second sheet: the jam's text, and the first page kept as a document.
TEST_F(E2eWsd, AJamAtTheSecondSheetKeepsTheFirstPage) {
    SimProcess sim({"--adf-sheets", "3", "--fault", "jam@2"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Session session(*install_);
    const AgentRun run = session.Push(Device(sim), "020211");
    ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(8023)})
        << run.process.err;
    const std::string pdf = OnlyFile(session, "pdf", run);
    ASSERT_FALSE(pdf.empty()) << ::testing::PrintToString(ListFolder(session.SaveFolder()));
    EXPECT_TRUE(QpdfAccepts(pdf));
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_TRUE(PdfPageShows(pdf, 1, 1));
}

// A job stopped while a page streams (SIGTERM ends a job as Cancel does) and a device that
// dies while a page streams: the one ends as cancelled with CancelJob at the device, the other
// with the general error; neither hangs, and no page is saved.
TEST_F(E2eWsd, ACancelAndADeviceLostMidPage) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "device lost");
        // Noise (which JPEG barely compresses, so its bytes come in many pieces) at 300 dpi,
        // with a pause after every few rows: the page takes seconds.
        SimProcess sim({"--pattern", "noise", "--row-delay-ms", "30"});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        Session session(*install_);
        const pid_t agent = session.StartPush(Device(sim), "220100", "job");
        ASSERT_GT(agent, 0);
        ASSERT_TRUE(sim.WaitForLog("RetrieveImage -> 200")) << sim.Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (cancel)
            ::kill(agent, SIGTERM);
        else
            sim.Signal(SIGKILL);
        const ProcessResult result = WaitFor(agent);
        const std::string err = test::ReadTextFile(session.File("job.err"));
        if (cancel) {
            EXPECT_TRUE(result.ExitedWith(3)) << result.Describe() << err;
            EXPECT_TRUE(sim.WaitForLog("CancelJob -> 200")) << sim.Log();
        } else {
            EXPECT_TRUE(result.ExitedWith(1)) << result.Describe() << err;
            EXPECT_NE(err.find(install_->ErrorLine(8017)), std::string::npos) << err;
            // Reaped here: the harness takes any other end than exit 0 for a fault.
            const int status = sim.Stop();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        EXPECT_EQ(ListFolder(session.SaveFolder()), std::vector<std::string>{});
    }
}

// A device without a feeder asked for the feeder: the job ends at once with the general
// scanner error, and nothing is saved.
TEST_F(E2eWsd, AFeederAskedOfAFlatbedOnlyDeviceEndsAtOnce) {
    wsdtest::FakeDevice device;
    ASSERT_TRUE(device.Started());
    Session session(*install_);
    const AgentRun run = session.Push(device.Name(), "020211");
    ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(8017)})
        << run.process.err;
    EXPECT_NE(run.trace.find("the device has no feeder"), std::string::npos) << run.trace;
    EXPECT_EQ(ListFolder(session.SaveFolder()), std::vector<std::string>{});
    EXPECT_EQ(device.OtherRequests(), 0);
}

} // namespace
} // namespace ostrada::e2e
