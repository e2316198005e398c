// lld.so scanning from the WS-Scan simulator (ostrada-wsd-sim on loopback) as the agent drives
// it: pages checked against the simulator's chart of each page number, the feeder and duplex
// order, the device's faults as the driver's codes, a cancel that reaches the device, a device
// that dies mid-page, and a job with a panel press's identifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "DriverHarness.h"
#include "SimHarness.h"
#include "TestDevices.h"
#include "TestSupport.h"

namespace {

using namespace ostrada;
using sanetest::EnvVar;
using sanetest::Job;
using sanetest::ScanSetup;
using wsdsim::SimProcess;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The agent's rows of one page as a picture (black and white widened), for the chart check.
e2e::Image Picture(const std::vector<std::uint8_t>& rows, const Job& job, int mode) {
    e2e::Image image;
    image.width = job.pixelsPerLine;
    image.height = static_cast<int>(rows.size() / job.rowBytes);
    image.channels = mode == 2 ? 3 : 1;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * job.rowBytes;
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t* px =
                image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
            for (int c = 0; c < 3; ++c)
                px[c] = mode == 2   ? row[3 * x + c]
                        : mode == 1 ? row[x]
                                    : ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0);
        }
    }
    return image;
}

// The chart number the page shows (-1 none close enough).
int PageNumber(const std::vector<std::uint8_t>& rows, const Job& job, int mode) {
    double distance = 0;
    const int n = wsdsim::ClosestChart(Picture(rows, job, mode), mode, &distance);
    return distance < (mode == 0 ? 40 : 12) ? n : -1;
}

// A page that takes seconds to come: noise (which JPEG barely compresses, so its bytes come in
// many pieces) at 300 dpi with a pause after every few rows.
const std::vector<std::string> kSlowPage = {"--pattern", "noise", "--row-delay-ms", "30"};

class WsdSimDriver : public ::testing::Test {
protected:
    void SetUp() override { m_trace = std::make_unique<EnvVar>("OSTRADA_TRACE", m_dir / "trace"); }
    std::string Trace() const { return test::ReadTextFile(m_dir / "trace"); }
    static std::string Name(const SimProcess& sim) { return "wsd:" + sim.ScanUrl(); }
    static ScanSetup Setup(int source, int mode = 2, int dpi = 75) {
        ScanSetup s;
        s.source = source;
        s.mode = mode;
        s.dpi = dpi;
        s.threshold = 128;
        return s;
    }

    // A colour flatbed page at 300 dpi from a simulator started with kSlowPage, its first 20
    // rows read.
    void StartSlowPage(const SimProcess& sim, Job& job, std::vector<std::uint8_t>& page) {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        ASSERT_EQ(job.Open(Name(sim).c_str()), 0);
        ASSERT_EQ(job.Configure(Setup(0, 2, 300)), 0);
        ASSERT_EQ(job.Start(), 0);
        ASSERT_EQ(job.ReadRows(20, page), 0) << Trace();
    }

    test::TempDir m_dir;
    std::unique_ptr<EnvVar> m_trace;
};

// One flatbed page in each colour mode is the simulator's first chart; there is no second page.
TEST_F(WsdSimDriver, AFlatbedPageInEachColourMode) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    for (int mode : {2, 1, 0}) {
        SCOPED_TRACE(mode);
        Job job;
        ASSERT_EQ(job.Open(Name(sim).c_str()), 0) << Trace();
        const ScanSetup s = Setup(0, mode);
        ASSERT_EQ(job.Configure(s), 0);
        EXPECT_EQ(job.pixelsPerLine, 9921 * 75 / 1200);
        ASSERT_EQ(job.Start(), 0);
        std::vector<std::uint8_t> page;
        ASSERT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 0) << Trace();
        EXPECT_EQ(PageNumber(page, job, mode), 1);
        EXPECT_EQ(job.Next(), 1);
        EXPECT_EQ(job.endJobNotes.load(), 1);
        EXPECT_EQ(job.Close(), 0);
    }
    // Black and white travels as one bit per pixel in PNG; grey and colour as JPEG.
    EXPECT_EQ(Count(sim.Log(), "CreateScanJob -> 200"), 3) << sim.Log();
    EXPECT_NE(sim.Log().find("png BlackAndWhite1"), std::string::npos) << sim.Log();
    EXPECT_NE(sim.Log().find("jfif Grayscale8"), std::string::npos) << sim.Log();
    EXPECT_EQ(Count(sim.Log(), "CancelJob"), 0) << sim.Log();
}

struct FeederCase {
    const char* what;
    int sheets;
    int source;
    std::vector<int> pages; // the chart numbers, in the order the agent gets them
};

// The case's name in test listings.
void PrintTo(const FeederCase& c, std::ostream* os) {
    *os << c.what;
}

class WsdSimFeeder : public WsdSimDriver, public ::testing::WithParamInterface<FeederCase> {};

// Every sheet of the feeder, in order, then "no more pages" (1) with the end-of-job
// notification; both sides come front, back, front, back; backs only skip the fronts.
TEST_P(WsdSimFeeder, PagesInTheAgentsOrder) {
    const FeederCase& c = GetParam();
    SimProcess sim({"--adf-sheets", std::to_string(c.sheets)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Job job;
    ASSERT_EQ(job.Open(Name(sim).c_str()), 0) << Trace();
    const ScanSetup s = Setup(c.source, 1);
    ASSERT_EQ(job.Configure(s), 0);
    ASSERT_EQ(job.Start(), 0);
    std::vector<int> got;
    int status = 0;
    do {
        std::vector<std::uint8_t> page;
        ASSERT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 0) << Trace();
        got.push_back(PageNumber(page, job, 1));
        status = job.Next();
    } while (status == 0 && got.size() < 20);
    EXPECT_EQ(got, c.pages);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(job.endJobNotes.load(), 1);
    EXPECT_EQ(job.Close(), 0);
    EXPECT_EQ(Count(sim.Log(), "CreateScanJob -> 200"), 1) << sim.Log();
    EXPECT_EQ(Count(sim.Log(), "CancelJob"), 0) << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(Sources, WsdSimFeeder,
                         ::testing::Values(FeederCase{"Front", 3, 1, {1, 2, 3}},
                                           FeederCase{"BothSides", 2, 3, {1, 2, 3, 4}},
                                           FeederCase{"BothSidesOneJob", 2, 5, {1, 2, 3, 4}},
                                           FeederCase{"BacksOnly", 2, 2, {2, 4}}),
                         [](const auto& param) { return std::string(param.param.what); });

struct FaultCase {
    const char* what;
    std::vector<std::string> args;
    int source;
    int code;
};

// The case's name in test listings.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.what;
}

class WsdSimFault : public WsdSimDriver, public ::testing::WithParamInterface<FaultCase> {};

// A fault before the first page: the first read reports it with the code whose text fits, no
// row arrives, and the job closes cleanly.
TEST_P(WsdSimFault, TheFirstReadReportsIt) {
    const FaultCase& c = GetParam();
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Job job;
    ASSERT_EQ(job.Open(Name(sim).c_str()), 0) << Trace();
    const ScanSetup s = Setup(c.source);
    ASSERT_EQ(job.Configure(s), 0);
    job.Start();
    std::vector<std::uint8_t> page;
    unsigned count = 99;
    EXPECT_EQ(job.ReadRows(sanetest::AgentLines(s), page, &count), c.code) << Trace();
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(job.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Device, WsdSimFault,
                         ::testing::Values(FaultCase{"CoverOpen", {"--fault", "cover-open"}, 0, 7},
                                           FaultCase{"Busy", {"--fault", "busy"}, 0, 3},
                                           FaultCase{"FeederEmpty", {"--adf-sheets", "0"}, 1, 8},
                                           FaultCase{"JamAtTheFirstSheet",
                                                     {"--adf-sheets", "2", "--fault", "jam@1"},
                                                     1,
                                                     6}),
                         [](const auto& param) { return std::string(param.param.what); });

// A jam at the second sheet: the first page is whole, the next sheet starts and its first read
// reports the jam (so the agent shows the jam's own text after the page it keeps).
TEST_F(WsdSimDriver, AJamAtTheSecondSheetKeepsTheFirst) {
    SimProcess sim({"--adf-sheets", "3", "--fault", "jam@2"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Job job;
    ASSERT_EQ(job.Open(Name(sim).c_str()), 0);
    const ScanSetup s = Setup(1, 1);
    ASSERT_EQ(job.Configure(s), 0);
    ASSERT_EQ(job.Start(), 0);
    std::vector<std::uint8_t> page;
    ASSERT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 0);
    EXPECT_EQ(PageNumber(page, job, 1), 1);
    ASSERT_EQ(job.Next(), 0);
    page.clear();
    EXPECT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 6) << Trace();
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(job.Close(), 0);
}

// The agent's cancel in the middle of a page: the read ends with 2 at once, the abort
// notification comes, and the device hears CancelJob.
TEST_F(WsdSimDriver, ACancelMidPageReachesTheDevice) {
    SimProcess sim(kSlowPage);
    Job job;
    std::vector<std::uint8_t> page;
    ASSERT_NO_FATAL_FAILURE(StartSlowPage(sim, job, page));
    EXPECT_EQ(job.Abort(), 0);
    EXPECT_EQ(job.abortNotes.load(), 1);
    unsigned count = 0;
    EXPECT_EQ(job.ReadRows(1, page, &count), 2);
    EXPECT_TRUE(sim.WaitForLog("CancelJob -> 200")) << sim.Log() << Trace();
    EXPECT_EQ(job.Close(), 0);
    EXPECT_NE(Trace().find("wsd-helper: CancelJob 1 (cancelled by the agent): ok"),
              std::string::npos)
        << Trace();
}

// The agent's Cancel comes from the progress window's thread while the scan worker waits in a
// read: the read ends with 2, and the device hears CancelJob.
TEST_F(WsdSimDriver, ACancelFromAnotherThreadEndsAWaitingRead) {
    // Slower still: the page takes over 20 s, so the read is surely waiting when the cancel
    // comes, however loaded the machine; the pieces still come often enough for the cancel's
    // answer to be due well within lld.so's grace.
    SimProcess sim({"--pattern", "noise", "--row-delay-ms", "200"});
    Job job;
    std::vector<std::uint8_t> page;
    ASSERT_NO_FATAL_FAILURE(StartSlowPage(sim, job, page));
    std::atomic<int> code{-1};
    std::thread worker([&] {
        std::vector<std::uint8_t> rest;
        code = job.ReadRows(sanetest::AgentLines(Setup(0, 2, 300)), rest);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(job.Abort(), 0);
    worker.join();
    EXPECT_EQ(code.load(), 2);
    EXPECT_TRUE(sim.WaitForLog("CancelJob -> 200")) << sim.Log() << Trace();
    EXPECT_EQ(job.Close(), 0);
}

// The device dies in the middle of a page: the next reads fail with the I/O code (12), soon, and
// nothing hangs.
TEST_F(WsdSimDriver, ADeviceThatDiesMidPageIsAnIoError) {
    SimProcess sim(kSlowPage);
    Job job;
    std::vector<std::uint8_t> page;
    ASSERT_NO_FATAL_FAILURE(StartSlowPage(sim, job, page));
    const ScanSetup s = Setup(0, 2, 300);
    sim.Signal(SIGKILL);
    page.clear();
    EXPECT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 12) << Trace();
    EXPECT_LT(page.size(), static_cast<std::size_t>(sanetest::AgentLines(s) - 20) * job.rowBytes);
    EXPECT_EQ(job.Close(), 0);
    // Reaped here: the harness takes any other end than exit 0 for a fault.
    const int status = sim.Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(sanetest::ChildProcesses(), std::vector<pid_t>{}) << "a helper was left behind";
}

// A press on the panel: CreateScanJob carries its ScanIdentifier and DestinationToken, which the
// device checks. Identifiers that are not printable ASCII (or too long) are ignored with a
// trace line and the job is a pull job; identifiers the device does not know are refused by it.
TEST_F(WsdSimDriver, TheEventsIdentifiersReachCreateScanJob) {
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    std::string id, token;
    ASSERT_TRUE(wsdtest::Press(sim, &id, &token));
    const auto scan = [&](int expected) {
        Job job;
        ASSERT_EQ(job.Open(Name(sim).c_str()), 0);
        const ScanSetup s = Setup(0);
        ASSERT_EQ(job.Configure(s), 0);
        job.Start();
        std::vector<std::uint8_t> page;
        EXPECT_EQ(job.ReadRows(sanetest::AgentLines(s), page), expected) << Trace();
        EXPECT_EQ(job.Close(), 0);
    };
    {
        EnvVar a("OSTRADA_WSD_SCAN_IDENTIFIER", id);
        EnvVar b("OSTRADA_WSD_DESTINATION_TOKEN", token);
        scan(0);
    }
    EXPECT_NE(sim.Log().find("for press " + id), std::string::npos) << sim.Log();
    EXPECT_NE(Trace().find("with the event's identifiers"), std::string::npos);
    // The token is a secret of the subscription: never traced.
    EXPECT_EQ(Trace().find(token), std::string::npos);
    {
        EnvVar a("OSTRADA_WSD_SCAN_IDENTIFIER", "has blanks");
        EnvVar b("OSTRADA_WSD_DESTINATION_TOKEN", std::string(300, 'x'));
        scan(0);
    }
    EXPECT_NE(Trace().find("wsd-helper: OSTRADA_WSD_SCAN_IDENTIFIER ignored"), std::string::npos);
    EXPECT_NE(Trace().find("wsd-helper: OSTRADA_WSD_DESTINATION_TOKEN ignored"), std::string::npos);
    EXPECT_NE(Trace().find("(pull job)"), std::string::npos);
    {
        EnvVar a("OSTRADA_WSD_SCAN_IDENTIFIER", "urn:uuid:00000000-0000-4000-8000-000000000000");
        EnvVar b("OSTRADA_WSD_DESTINATION_TOKEN", token);
        scan(5);
    }
    EXPECT_NE(Trace().find("ClientErrorInvalidScanIdentifier"), std::string::npos) << Trace();
}

// A device without a feeder asked for the feeder: the settings are refused with the code for a
// source the device lacks (4), said in the trace, and no job is ever asked of the device.
TEST_F(WsdSimDriver, AFeederAskedOfAFlatbedOnlyDeviceIsRefused) {
    wsdtest::FakeDevice device;
    ASSERT_TRUE(device.Started());
    for (int source : {1, 3}) {
        Job job;
        ASSERT_EQ(job.Open(device.Name().c_str()), 0) << Trace();
        EXPECT_EQ(job.Configure(Setup(source)), 4);
        EXPECT_EQ(job.Close(), 0);
    }
    EXPECT_NE(Trace().find("wsd-helper: settings refused (result 4): paper source 1: the device "
                           "has no feeder"),
              std::string::npos)
        << Trace();
    EXPECT_EQ(device.OtherRequests(), 0);
}

// A device whose image answer is broken (not MTOM, not an image, an image too large to take):
// the first read fails with the I/O code, the trace says why, and nothing crashes or hangs.
TEST_F(WsdSimDriver, ABrokenImageAnswerIsAnIoError) {
    using Image = wsdtest::FakeDevice::Image;
    const std::pair<Image, const char*> cases[] = {
        {Image::NotMultipart, "not a SOAP answer"},
        {Image::NotAnImage, "neither JPEG nor PNG"},
        {Image::HugePng, "PNG: Invalid IHDR data"},
    };
    for (const auto& [image, reason] : cases) {
        SCOPED_TRACE(reason);
        wsdtest::FakeDevice device(image);
        ASSERT_TRUE(device.Started());
        Job job;
        ASSERT_EQ(job.Open(device.Name().c_str()), 0) << Trace();
        const ScanSetup s = Setup(0);
        ASSERT_EQ(job.Configure(s), 0);
        job.Start();
        std::vector<std::uint8_t> page;
        EXPECT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 12);
        EXPECT_TRUE(page.empty());
        EXPECT_EQ(job.Close(), 0);
        EXPECT_NE(Trace().find(reason), std::string::npos) << Trace();
    }
}

// A device that keeps sending, a byte at a time, but never completes a row: the silence limit
// ends it (16) as it ends a silent one.
TEST_F(WsdSimDriver, ADeviceThatTricklesBytesIsEndedByTheSilenceLimit) {
    EnvVar limit("OSTRADA_SANE_TIMEOUT_MS", "3000");
    wsdtest::FakeDevice device(wsdtest::FakeDevice::Image::Trickle);
    ASSERT_TRUE(device.Started());
    Job job;
    ASSERT_EQ(job.Open(device.Name().c_str()), 0) << Trace();
    const ScanSetup s = Setup(0);
    ASSERT_EQ(job.Configure(s), 0);
    ASSERT_EQ(job.Start(), 0) << Trace();
    std::vector<std::uint8_t> page;
    EXPECT_EQ(job.ReadRows(sanetest::AgentLines(s), page), 16) << Trace();
    EXPECT_EQ(job.Close(), 0);
}

} // namespace
