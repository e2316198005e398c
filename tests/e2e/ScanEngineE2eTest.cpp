// The scan engine seen from outside: push jobs with the simulated scanner run to their end with
// the engine's traces, and every failure ends with its own text on standard error and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "platform/text.h"

namespace ostrada::e2e {
namespace {

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

class E2eScanEngine : public StagedAgentTest {
protected:
    E2eScanEngine() : StagedAgentTest(Driver::Simulator, {"tifftopnm", "djpeg"}) {}

    // The first of `lines` that the trace lacks after the ones before it ("" when all are
    // there in this order).
    static std::string MissingInOrder(const AgentRun& run, const std::vector<std::string>& lines) {
        const std::vector<std::string> trace = run.TraceLines();
        auto at = trace.begin();
        for (const std::string& line : lines) {
            at = std::find(at, trace.end(), line);
            if (at == trace.end())
                return line;
            ++at;
        }
        return "";
    }
};

// A job runs sheet after sheet until the driver has no more, saves one file per sheet and
// closes the device once; the engine's traces mark each step.
TEST_F(E2eScanEngine, JobsRunToTheirEnd) {
    struct Row {
        const char* name;
        const char* scenario;
        const char* digits;
        int sheets;
        const char* extension;
    };
    const Row rows[] = {
        {"three sheets from the flatbed, grey TIFF", "pages=3\n", "010001", 3, "tif"},
        {"two sheets from the feeder, colour JPEG", "pages=2\n", "020110", 2, "jpg"},
        {"one sheet, black-and-white TIFF", "pages=1\n", "000000", 1, "tif"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session session(*install_);
        const std::string callLog = session.File("calls.log");
        const std::string device =
            session.Scenario("job.ini", std::string(row.scenario) + "call_log=" + callLog + "\n");
        const AgentRun run = session.Push(device, row.digits);
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;

        std::vector<std::string> steps = {"Start Scan thread scan"};
        for (int sheet = 1; sheet <= row.sheets; ++sheet)
            steps.push_back("page scanned :" + std::to_string(sheet));
        steps.insert(steps.end(), {"no page.", "CScanUtility::Scan() nRet:0",
                                   "CScanUtility::Scan() nLastError:0",
                                   "TransferCallbackMessage TRANSFER_MSG_END_OF_TRANSFER",
                                   "end scan thread", "ScanThreadProc end", "Exit application"});
        EXPECT_EQ(MissingInOrder(run, steps), "") << run.trace;
        EXPECT_FALSE(run.Traced("page scanned :" + std::to_string(row.sheets + 1)));

        // One file per sheet, numbered 001 to N, each a whole page.
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        ASSERT_EQ(files.size(), static_cast<std::size_t>(row.sheets))
            << ::testing::PrintToString(files);
        std::vector<std::string> numbers;
        for (const std::string& name : files) {
            EXPECT_TRUE(IsOutputName(name, row.extension, run.before, run.after));
            numbers.push_back(name.substr(17, 3)); // img-YYMMDDhhmmss-NNN
            Image page;
            ASSERT_TRUE(DecodeWithReader(session.SaveFolder() + "/" + name, row.extension, &page));
            const int dpi = DpiOfDigits(row.digits);
            EXPECT_EQ(page.width, A4Width(dpi));
            EXPECT_EQ(page.height, A4Height(dpi));
            EXPECT_TRUE(ShowsChart(page, ModeOfDigits(row.digits),
                                   std::string(row.extension) == "jpg" ? 32 : 0))
                << name;
        }
        std::sort(numbers.begin(), numbers.end());
        for (int i = 0; i < row.sheets; ++i) {
            char want[16];
            std::snprintf(want, sizeof want, "%03d", i + 1);
            EXPECT_EQ(numbers[i], want);
        }

        const std::string calls = test::ReadTextFile(callLog);
        EXPECT_EQ(calls.rfind("ScanDrv_Open", 0), 0u) << calls;
        EXPECT_EQ(Count(calls, "ScanDrv_Close"), 1) << "the device is closed once:\n" << calls;
    }
}

// A fault of the device before a page is complete: its text on standard error, once, and
// nothing in the save folder or the temporary folder.
TEST_F(E2eScanEngine, FailuresShowTheirTextAndLeaveNoFile) {
    struct Row {
        const char* name;
        const char* scenario;
        int text;
        const char* traced;
    };
    const Row rows[] = {
        {"open refused, device busy", "fail_open=3\n", 8018, "Scanner open fail"},
        // A fault at the open with no text of its own: the text names the device (8126).
        {"open refused, general fault", "fail_open=5\n", 8126, "Scanner open fail"},
        {"paper jam while reading", "fail_read=1:10:6\n", 8023, "Scan thread fail: 6"},
        {"cover opened at the first line", "fail_read=1:1:7\n", 8024, "Scan thread fail: 7"},
        {"I/O error at the last line", "fail_read=1:876:12\n", 8017, "Scan thread fail: 12"},
        {"abort at the scanner while reading", "fail_read=1:300:30\n", 8032,
         "Scan thread fail: 30"},
        // 2 means "stopped by the agent", which never stopped it: a scanner fault all the same.
        {"stopped by the agent, unasked", "fail_read=1:10:2\n", 8017, "Scan thread fail: -2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session session(*install_);
        const std::string device = session.Scenario("fault.ini", row.scenario);
        const AgentRun run = session.Push(device, "020000");
        // The job failed: exit status 1.
        ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
        EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{platform::ReplaceAll(
                                          install_->ErrorLine(row.text), "%1", device)})
            << run.process.err;
        EXPECT_TRUE(run.Traced(row.traced)) << run.trace;
        EXPECT_TRUE(run.Traced("ScanThreadProc end")) << run.trace;
        EXPECT_EQ(ListFolder(session.SaveFolder()), std::vector<std::string>{});
        EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    }
}

// A close that reports a fault after a good page: the fault's text is shown, and the page that
// was complete and saved before the close stays, whole.
TEST_F(E2eScanEngine, CloseReportingAFaultKeepsTheCompletePage) {
    struct Row {
        const char* scenario;
        int text;
        const char* traced;
    };
    const Row rows[] = {
        {"fail_close=30\n", 8032, "CScanUtility::Scan() nLastError:30"},
        {"fail_close=12\n", 8017, "CScanUtility::Scan() nLastError:12"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        Session session(*install_);
        const AgentRun run = session.Push(session.Scenario("close.ini", row.scenario), "020000");
        // The job failed: exit status 1.
        ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
        EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(row.text)})
            << run.process.err;
        EXPECT_TRUE(run.Traced("page scanned :1")) << run.trace;
        EXPECT_TRUE(run.Traced(row.traced)) << run.trace;
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        Image page;
        ASSERT_TRUE(DecodeWithReader(session.SaveFolder() + "/" + files[0], "tif", &page));
        EXPECT_TRUE(ShowsChart(page, Mode::Colour, 0));
    }
}

// A fault on a later sheet ends the job with its text; the sheets before it are saved, the
// failed one leaves nothing.
TEST_F(E2eScanEngine, FaultOnALaterSheetKeepsTheSheetsBefore) {
    Session session(*install_);
    const AgentRun run =
        session.Push(session.Scenario("later.ini", "pages=3\nfail_read=2:20:6\n"), "020001");
    // The job failed: exit status 1.
    ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(8023)})
        << run.process.err;
    EXPECT_TRUE(run.Traced("page scanned :1"));
    EXPECT_FALSE(run.Traced("page scanned :2"));
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_TRUE(IsOutputName(files[0], "tif", run.before, run.after));
    Image page;
    ASSERT_TRUE(DecodeWithReader(session.SaveFolder() + "/" + files[0], "tif", &page));
    EXPECT_TRUE(ShowsChart(page, Mode::Colour, 0));
}

// Scan settings the device refuses end the job without a file but with the error text for the
// driver's code; the process ends cleanly and the device that was opened is closed exactly once.
TEST_F(E2eScanEngine, RefusedSettingsEndTheJobCleanly) {
    Session session(*install_);
    const std::string callLog = session.File("calls.log");
    const AgentRun run = session.Push(
        session.Scenario("refuse.ini", "fail_set_parameter=5\ncall_log=" + callLog + "\n"),
        "020000");
    EXPECT_FALSE(run.SanitizerReport()) << run.process.err;
    // The job failed: exit status 1.
    ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
    EXPECT_TRUE(run.Traced("SetScanParameterEx fail:5")) << run.trace;
    EXPECT_EQ(ListFolder(session.SaveFolder()), std::vector<std::string>{});
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(8017)})
        << run.process.err;
    const std::string calls = test::ReadTextFile(callLog);
    EXPECT_EQ(Count(calls, "ScanDrv_Close"), 1) << "the device is closed once:\n" << calls;
}

} // namespace
} // namespace ostrada::e2e
