// Scan jobs run on the test's own thread against the simulated scanner: the next-page rules by
// platform, failures and what the user is told, free space, the save folder, cancelling and
// the pages' BMP images.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "ScanTestSupport.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "platform/fs.h"
#include "scan/CScanUtility.h"
#include "scan/ManualDuplex.h"

namespace ostrada::scantest {
namespace {

using scan::CScanUtility;
using scan::TransferContext;

// Gives each test a temporary folder, a loaded simulated driver and a job whose page data and
// messages go to cb. Tests that need a second run build their own CScanUtility and callback, so
// messages recorded by the first run do not mix with those of the second.
class ScanJobTest : public testing::Test {
protected:
    // The save folder must exist and the library must be loaded before Scan: without the folder
    // the job ends with SCAN_ERR_NO_FOLDER, without the library with SCAN_ERR_GENERIC. Clearing
    // the free space hook first makes the test start from the real disk query.
    void SetUp() override {
        platform::SetFreeDiskBytesForTesting(nullptr);
        saveFolder = dir / "out";
        ASSERT_TRUE(platform::CreateFolder(saveFolder));
        ASSERT_EQ(job.Scanner().InitDevmonInterfaces(SimPath()), 0);
    }
    // The free space tests install hooks that capture locals of the test body by reference, so a
    // hook left in place would read dead variables in the next test.
    void TearDown() override { platform::SetFreeDiskBytesForTesting(nullptr); }

    // A grey job of 2 x 3 inches at 100 dpi: 200 x 300 pixels.
    TransferContext Context(const std::string& scenario, int multi = 1, int mode = 1) {
        TransferContext ctx;
        ctx.bOpenDevice = 1;
        ctx.bPushScan = 1;
        const std::string device = WriteScenario(dir.path(), scenario);
        // Copying at most 259 characters leaves the last byte of the zero-initialised array alone,
        // so the path stays terminated even when it is cut.
        std::strncpy(ctx.szDevicePath, device.c_str(), sizeof ctx.szDevicePath - 1);
        ctx.szSaveFolder = saveFolder;
        ctx.iMultiplePushType = multi;
        ctx.stScanParam.nScanSource = 1;
        ctx.stScanParam.nColorMode = mode;
        ctx.stScanParam.nXResolution = 100;
        ctx.stScanParam.nYResolution = 100;
        // Windows are in 1/1200 inch: 2400 / 1200 x 100 dpi gives 200 pixels and 3600 / 1200 x 100
        // dpi gives 300 rows. Tests that change the resolution afterwards keep this window, so
        // their page size in pixels changes with it.
        ctx.stScanParam.nWidth = 2400;
        ctx.stScanParam.nHeight = 3600;
        ctx.pTransferCallback = &cb;
        return ctx;
    }
    std::vector<std::string> Log() const { return ReadCallLog(dir.path()); }

    test::TempDir dir;
    std::string saveFolder;
    RecordingCallback cb;
    // Declared before job because the scanner inside keeps a reference to the profile: members are
    // destroyed in reverse order, so job goes first. The platform tests also change these flags
    // after job was built and rely on Scan seeing the new values.
    InstallProfile profile;
    CScanUtility job{profile};
};

TEST_F(ScanJobTest, GoodJobMessagesInOrder) {
    test::TraceCapture trace;
    TransferContext ctx = Context("pages=2");
    EXPECT_EQ(job.Scan(&ctx), 0);
    // Per page: new page, one progress message per block, page end; then the end of transfer.
    std::vector<int> types = cb.Types();
    // Runs of equal types are folded into one entry, so the expected order does not depend on how
    // many blocks a page is read in: 5, 0, 0, 1 and 5, 0, 1 both become 5, 0, 1.
    std::vector<int> compact;
    for (int t : types)
        if (compact.empty() || compact.back() != t)
            compact.push_back(t);
    EXPECT_EQ(compact, (std::vector<int>{5, 0, 1, 5, 0, 1, 2}));
    EXPECT_TRUE(cb.ErrorCodes().empty());
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{0});
    // The driver's line size is written back into the caller's context, so Scan changes the
    // structure it is given.
    EXPECT_EQ(ctx.stScanParam.nDrvPixelsPerLine, 200);
    // Progress counts bytes of the page and ends at 100 %.
    const auto msgs = cb.Messages();
    // The percentage may not fall within a page but starts again on the next one, so message 5
    // resets it to -1, below any real value. The total is not reset: after the loop both variables
    // hold the last progress message of page two.
    int lastPercent = -1, lastTotal = 0;
    for (const auto& m : msgs)
        if (m.nType == 0) {
            EXPECT_GE(m.nPercent, lastPercent);
            lastPercent = m.nPercent;
            lastTotal = m.nTotalBytes;
        } else if (m.nType == 5) {
            lastPercent = -1;
        }
    EXPECT_EQ(lastPercent, 100);
    // The total counts pixel data alone: 200 bytes a row times 300 rows is 60000, without the BMP
    // header and palette.
    EXPECT_EQ(lastTotal, 200 * 300);
    for (const char* line :
         {"Start Scan thread scan", "CScanUtility::Scan() g_bIsPlatformN:0",
          "CScanUtility::Scan() pTransferContext->iMultiplePushType:1", "page scanned :1",
          "page scanned :2", "next page.", "no page.", "CScanUtility::Scan() nRet:0",
          "CScanUtility::Scan() nLastError:0",
          "TransferCallbackMessage TRANSFER_MSG_END_OF_TRANSFER", "end scan thread"})
        EXPECT_TRUE(trace.HasLine(line)) << line;
    EXPECT_FALSE(trace.Contains("first popup error message"));
    const auto log = Log();
    // One start serves both sheets: the second page continues the running scan instead of sending
    // the parameters and starting again. A job that runs out of sheets normally closes the device
    // without an abort.
    EXPECT_EQ(CountCalls(log, "ScanDrv_SetCallBackFun"), 1);
    EXPECT_EQ(FindCall(log, "ScanDrv_SetBackRotation"), "ScanDrv_SetBackRotation 0");
    EXPECT_EQ(CountCalls(log, "ScanDrv_StartScan"), 1);
    EXPECT_EQ(CountCalls(log, "ScanDrv_Close"), 1);
    EXPECT_EQ(CountCalls(log, "ScanDrv_AbortScan"), 0);
}

TEST_F(ScanJobTest, PagesAreCompleteBmpImagesOfTheChart) {
    // Each mode gets its own job and callback, so the streams looked at below belong to that
    // mode's two pages alone.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        RecordingCallback pages;
        CScanUtility own(profile);
        ASSERT_EQ(own.Scanner().InitDevmonInterfaces(SimPath()), 0);
        TransferContext ctx = Context("pages=2\npattern=chart", 1, mode);
        ctx.pTransferCallback = &pages;
        ASSERT_EQ(own.Scan(&ctx), 0);
        const auto streams = pages.Pages();
        ASSERT_EQ(streams.size(), 2u);
        for (int sheet = 1; sheet <= 2; ++sheet) {
            // The stream stays owned by the callback object, so the pointer is good only while
            // pages is alive.
            const platform::MemStream* s = streams[sheet - 1];
            BmpImage bmp;
            ASSERT_EQ(bmp.Parse(s->Data(), s->Size()), "");
            // The write position sits at the end of the data, so the header and all rows were
            // written in sequence and nothing was left to seek back to.
            EXPECT_EQ(s->Position(), s->Size());
            EXPECT_EQ(bmp.width, 200);
            // A negative height marks a BMP whose first stored row is the top one, which is the
            // order in which the scanner delivers rows.
            EXPECT_EQ(bmp.height, -300);
            EXPECT_EQ(bmp.bits, mode == 0 ? 1 : mode == 1 ? 8 : 24);
            EXPECT_EQ(bmp.ppmX, 3936); // 100 x 39.37 in double precision, truncated
            // The sheet number, in large digits in the middle of the page.
            EXPECT_EQ(ReadChartDigit(bmp), sheet);
            // The grey ramp below the bars runs from black to white.
            EXPECT_LT(bmp.Grey(2, 45), 40);
            // The limits are loose because the same check runs in all three modes: a 1 bit page
            // can only give black or white here, while grey and colour pages give values near the
            // two ends of the ramp.
            EXPECT_GT(bmp.Grey(197, 45), 215);
            if (mode == 2) {
                std::uint8_t c[3];
                bmp.Rgb(10, 10, c); // first bar: red
                EXPECT_EQ(c[0], 255);
                EXPECT_EQ(c[1], 0);
                EXPECT_EQ(c[2], 0);
                bmp.Rgb(60, 10, c); // third bar: blue
                EXPECT_EQ(c[0], 0);
                EXPECT_EQ(c[2], 255);
            }
            // An outside reader agrees on the image.
            if (sheet == 1) {
                // The images are otherwise checked by the tests' own parser, which could share a
                // misreading of the format with the writer; a separate program cannot. One page
                // per mode is enough, since both pages have the same size and layout.
                ASSERT_TRUE(test::HaveProgram("identify"))
                    << "identify is not installed (scripts/install-deps installs imagemagick)";
                const std::string file = dir / ("page" + std::to_string(mode) + ".bmp");
                ASSERT_TRUE(platform::WriteWholeFile(file, s->Data(), s->Size()));
                std::string out;
                EXPECT_EQ(test::RunCommand("identify -format '%w %h' '" + file + "'", &out), 0);
                // The outside reader reports the height as a positive 300, although the header
                // stores -300 for the row order.
                EXPECT_EQ(out, "200 300");
            }
        }
    }
}

// One row of the next-page table: platform flags and job type, the simulated scanner's scenario,
// and what must follow. With cancelOnCheck 0 the cancel check does not fire; with n the n-th check
// between pages answers that the job is cancelled. statusCalls counts how often the driver was
// asked for the next sheet, which shows whether a case ended before or after asking.
struct NextPageCase {
    const char* name;
    int platformC, platformN, multi;
    const char* scenario;
    int cancelOnCheck;
    int pages, result, statusCalls;
    const char* abortCall; // nullptr: none
    std::vector<const char*> traces;
    std::vector<const char*> absentTraces;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the bytes of the structure.
void PrintTo(const NextPageCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanNextPageTest : public ScanJobTest, public testing::WithParamInterface<NextPageCase> {};

// Runs one table row through a whole job. The flags go into the profile before Scan, and the
// result must be the return value and also the code of the single end-of-transfer message, so the
// caller and the transfer side cannot be told different things.
TEST_P(ScanNextPageTest, DecidesByPlatform) {
    const NextPageCase& c = GetParam();
    profile.isPlatformC = c.platformC;
    profile.isPlatformN = c.platformN;
    cb.cancelOnCheck = c.cancelOnCheck;
    test::TraceCapture trace;
    TransferContext ctx = Context(c.scenario, c.multi);
    EXPECT_EQ(job.Scan(&ctx), c.result);
    EXPECT_EQ(static_cast<int>(cb.Pages().size()), c.pages);
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{c.result});
    const auto log = Log();
    EXPECT_EQ(CountCalls(log, "ScanDrv_GetNextPushStatus"), c.statusCalls);
    // The two abort exports are counted separately, so calling the wrong one for the platform
    // fails just as calling none does. The null test comes first because a std::string must not be
    // built from a null pointer.
    EXPECT_EQ(CountCalls(log, "ScanDrv_AbortScan"),
              c.abortCall && std::string(c.abortCall) == "ScanDrv_AbortScan" ? 1 : 0);
    EXPECT_EQ(CountCalls(log, "ScanDrv_CancelScan"),
              c.abortCall && std::string(c.abortCall) == "ScanDrv_CancelScan" ? 1 : 0);
    for (const char* line : c.traces)
        EXPECT_TRUE(trace.HasLine(line)) << line;
    for (const char* line : c.absentTraces)
        EXPECT_FALSE(trace.HasLine(line)) << line;
}

// In C_not_ready the driver answers 13, 13 and 0 after page one, so page two is scanned; the
// fourth call finds no sheet and answers 1, which becomes the result: two pages, four calls. In
// C_not_ready_cancelled the cancel check precedes each call: two checks pass and two calls answer
// 13, then the third check ends the job with result 0 after two calls. N_next sees the same end of
// sheets as C_multi but returns 0 and does not abort.
INSTANTIATE_TEST_SUITE_P(
    ScanJob, ScanNextPageTest,
    testing::Values(
        // Single-page jobs on C and N end after the first page without asking the driver.
        NextPageCase{"C_single", 1, 0, 0, "pages=3", 0, 1, 0, 0, nullptr, {}, {"next page."}},
        NextPageCase{"N_single",
                     0,
                     1,
                     0,
                     "pages=3",
                     0,
                     1,
                     0,
                     0,
                     nullptr,
                     {"PlatformN!"},
                     {"PlatformN:: multi-mode!"}},
        // Elsewhere the driver is always asked.
        NextPageCase{"other_single",
                     0,
                     0,
                     0,
                     "pages=2",
                     0,
                     2,
                     0,
                     2,
                     nullptr,
                     {"next page.", "no page."},
                     {"PlatformN!"}},
        // Platform C ends with the driver's last status (1 once the sheets run out).
        NextPageCase{
            "C_multi", 1, 0, 1, "pages=2", 0, 2, 1, 2, "ScanDrv_AbortScan", {}, {"next page."}},
        NextPageCase{"C_cancelled", 1, 0, 1, "pages=3", 1, 1, 0, 0, "ScanDrv_AbortScan", {}, {}},
        NextPageCase{"N_cancelled",
                     0,
                     1,
                     1,
                     "pages=3",
                     1,
                     1,
                     0,
                     0,
                     "ScanDrv_CancelScan",
                     {"PlatformN!", "PlatformN:: multi-mode!"},
                     {}},
        NextPageCase{
            "other_cancelled", 0, 0, 1, "pages=3", 1, 1, 0, 0, "ScanDrv_AbortScan", {}, {}},
        // Platform C polls while the driver is not ready (13), then goes on.
        NextPageCase{"C_not_ready",
                     1,
                     0,
                     1,
                     "pages=2\nstatus=13,13,0",
                     0,
                     2,
                     1,
                     4,
                     "ScanDrv_AbortScan",
                     {},
                     {}},
        NextPageCase{"C_not_ready_cancelled",
                     1,
                     0,
                     1,
                     "pages=2\nstatus=13,13,13,13",
                     3,
                     1,
                     0,
                     2,
                     "ScanDrv_AbortScan",
                     {},
                     {}},
        // Status 24 is no manual duplex turn on platform C: it ends the job with that code.
        NextPageCase{"C_24",
                     1,
                     0,
                     1,
                     "pages=2\nstatus=24\nduplex_delay_ms=0",
                     0,
                     1,
                     24,
                     1,
                     "ScanDrv_AbortScan",
                     {},
                     {"iStatus == ScanDrv_STATUS_startMannalDuplexWait"}},
        NextPageCase{
            "C_error", 1, 0, 1, "pages=2\nstatus=6", 0, 1, 6, 1, "ScanDrv_AbortScan", {}, {}},
        // A status that would read as no failure on the transfer side is the driver failure it
        // is; 1 ("no more pages") stays the good end above.
        NextPageCase{"C_large",
                     1,
                     0,
                     1,
                     "pages=2\nstatus=300",
                     0,
                     1,
                     SCAN_ERR_DRIVER,
                     1,
                     "ScanDrv_AbortScan",
                     {},
                     {}},
        NextPageCase{"N_next",
                     0,
                     1,
                     1,
                     "pages=2",
                     0,
                     2,
                     0,
                     2,
                     nullptr,
                     {"PlatformN:: multi-mode!", "next page.", "no page."},
                     {}},
        // 13 and other codes are "no more pages" outside platform C.
        NextPageCase{"other_13",
                     0,
                     0,
                     1,
                     "pages=2\nstatus=13",
                     0,
                     1,
                     0,
                     1,
                     nullptr,
                     {"no page."},
                     {"next page."}},
        NextPageCase{
            "other_6", 0, 0, 1, "pages=2\nstatus=6", 0, 1, 0, 1, nullptr, {"no page."}, {}}),
    [](const testing::TestParamInfo<NextPageCase>& p) { return std::string(p.param.name); });

// One row of the failure table. An empty errors list means the user is told of no failure, and an
// empty endCodes list means the job ended without an end-of-transfer message, as it does when the
// device could not be opened.
struct FailureCase {
    const char* name;
    const char* scenario;
    int result;
    std::vector<int> errors;   // error STATUS codes sent
    std::vector<int> endCodes; // END_OF_TRANSFER codes
    int pages;
    bool aborted;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanFailureTest : public ScanJobTest, public testing::WithParamInterface<FailureCase> {};

// Comparing whole lists rather than looking for a code also catches a failure reported twice or an
// extra end message. The job type is multi-page and the platform flags keep their defaults, so an
// abort shows up as ScanDrv_AbortScan.
TEST_P(ScanFailureTest, ReportsOnceAndEnds) {
    const FailureCase& c = GetParam();
    TransferContext ctx = Context(c.scenario);
    EXPECT_EQ(job.Scan(&ctx), c.result);
    EXPECT_EQ(cb.ErrorCodes(), c.errors);
    EXPECT_EQ(cb.EndCodes(), c.endCodes);
    EXPECT_EQ(static_cast<int>(cb.Pages().size()), c.pages);
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_AbortScan") > 0, c.aborted);
}

// In fail_read the first number is the page and the last the driver's code: 2:5:7 fails on page
// two with 7, so one page is kept and 7 is both shown and sent as the end code. Failures after a
// successful open abort the scan, then end the transfer; a failing close comes after the pages are
// done, so it needs no abort. Close code 9 leaves the good result 0 and shows nothing.
INSTANTIATE_TEST_SUITE_P(
    ScanJob, ScanFailureTest,
    testing::Values(
        // The open's code is shown; there is no end-of-transfer message.
        FailureCase{"open", "fail_open=6", 6, {6}, {}, 0, false},
        FailureCase{"push_scan", "fail_push_scan=8", 8, {8}, {}, 0, false},
        // Rejected parameters end the job like any failure: the error is shown and the
        // transfer ends (the device is closed at once, not at process exit).
        FailureCase{"set_parameter", "fail_set_parameter=3", 3, {3}, {3}, 0, true},
        FailureCase{"get_parameter", "fail_get_parameter=4", 4, {4}, {4}, 0, true},
        // A read failure ends the job after the pages already done.
        FailureCase{"read", "pages=3\nfail_read=2:5:7", 7, {7}, {7}, 1, true},
        // The close's 30 and 12 override a good result; other codes do not.
        FailureCase{"close_30", "pages=1\nfail_close=30", 30, {30}, {30}, 1, false},
        FailureCase{"close_12", "pages=1\nfail_close=12", 12, {12}, {12}, 1, false},
        FailureCase{"close_9", "pages=1\nfail_close=9", 0, {}, {0}, 1, false},
        // ... and the read failure's code too.
        FailureCase{
            "read_then_close_12", "fail_read=1:1:7\nfail_close=12", 12, {12}, {12}, 0, true},
        // Driver codes the transfer side would read as no failure (1 "no more pages", 201 a
        // complete page, 202 a cancel, anything from 200 on progress) are reported as the
        // driver failure they are, so the user is told.
        FailureCase{"open_1", "fail_open=1", SCAN_ERR_DRIVER, {SCAN_ERR_DRIVER}, {}, 0, false},
        FailureCase{"open_201", "fail_open=201", SCAN_ERR_DRIVER, {SCAN_ERR_DRIVER}, {}, 0, false},
        FailureCase{"open_202", "fail_open=202", SCAN_ERR_DRIVER, {SCAN_ERR_DRIVER}, {}, 0, false},
        FailureCase{
            "open_large", "fail_open=70000", SCAN_ERR_DRIVER, {SCAN_ERR_DRIVER}, {}, 0, false},
        FailureCase{"set_parameter_202",
                    "fail_set_parameter=202",
                    SCAN_ERR_DRIVER,
                    {SCAN_ERR_DRIVER},
                    {SCAN_ERR_DRIVER},
                    0,
                    true},
        FailureCase{"get_parameter_1",
                    "fail_get_parameter=1",
                    SCAN_ERR_DRIVER,
                    {SCAN_ERR_DRIVER},
                    {SCAN_ERR_DRIVER},
                    0,
                    true},
        FailureCase{"get_parameter_large",
                    "fail_get_parameter=99999",
                    SCAN_ERR_DRIVER,
                    {SCAN_ERR_DRIVER},
                    {SCAN_ERR_DRIVER},
                    0,
                    true},
        FailureCase{"read_202",
                    "pages=2\nfail_read=1:3:202",
                    SCAN_ERR_DRIVER,
                    {SCAN_ERR_DRIVER},
                    {SCAN_ERR_DRIVER},
                    0,
                    true},
        FailureCase{"read_1",
                    "pages=2\nfail_read=2:3:1",
                    SCAN_ERR_DRIVER,
                    {SCAN_ERR_DRIVER},
                    {SCAN_ERR_DRIVER},
                    1,
                    true}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

TEST_F(ScanJobTest, BadDevicePathIsAnOpenFailure) {
    TransferContext ctx = Context("");
    // Replaces the path of the scenario file that Context wrote, so the simulated driver gets a
    // name it cannot open and answers 5. That code is below 200 and not 1, so it reaches the user
    // unchanged.
    std::strcpy(ctx.szDevicePath, "nosuchdevice");
    test::TraceCapture trace;
    EXPECT_EQ(job.Scan(&ctx), 5);
    EXPECT_TRUE(trace.HasLine("Scanner open fail"));
    EXPECT_EQ(cb.ErrorCodes(), std::vector<int>{5});
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_END_OF_TRANSFER), 0);
}

TEST_F(ScanJobTest, NoLibraryOrNoContext) {
    test::TraceCapture trace;
    // A null context has no callback to tell, so the return value and the trace are the sole signs
    // of this failure; cb must stay empty until the second call.
    EXPECT_EQ(job.Scan(nullptr), SCAN_ERR_NO_CONTEXT);
    EXPECT_TRUE(trace.HasLine("CScanUtility::Scan false1"));
    // This job never loads the driver library. It does have a callback, so the error is shown, but
    // as with a failed open no end-of-transfer message follows.
    CScanUtility unloaded(profile);
    TransferContext ctx = Context("");
    EXPECT_EQ(unloaded.Scan(&ctx), SCAN_ERR_GENERIC);
    EXPECT_EQ(cb.ErrorCodes(), std::vector<int>{SCAN_ERR_GENERIC});
    EXPECT_TRUE(cb.EndCodes().empty());
}

TEST_F(ScanJobTest, CallbackRefusals) {
    struct Case {
        const char* name;
        // A pointer to member selects which answer of the callback is changed, so each case
        // refuses at one step while the other steps keep their normal answers.
        int RecordingCallback::*knob;
        int code;
        int pages;
        const char* trace;
    } cases[] = {
        {"new page", &RecordingCallback::newPageResult, -55, 0, "New page error"},
        {"stream", &RecordingCallback::newStreamResult, SCAN_ERR_STREAM, 0, "new stream fail"},
        {"page end", &RecordingCallback::endOfStreamResult, -55, 1,
         "TRANSFER_MSG_END_OF_STREAM fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCallback refusing;
        // The callback's own code comes back unchanged, even one such as -55 that no driver would
        // send; replacing codes by SCAN_ERR_DRIVER applies to driver answers. A refusal at the
        // page end counts one page, because that page's stream had already been supplied and
        // filled.
        refusing.*c.knob = c.code;
        CScanUtility own(profile);
        ASSERT_EQ(own.Scanner().InitDevmonInterfaces(SimPath()), 0);
        TransferContext ctx = Context("pages=2");
        ctx.pTransferCallback = &refusing;
        test::TraceCapture trace;
        EXPECT_EQ(own.Scan(&ctx), c.code);
        EXPECT_TRUE(trace.HasLine(c.trace));
        EXPECT_EQ(refusing.ErrorCodes(), std::vector<int>{c.code});
        EXPECT_EQ(refusing.EndCodes(), std::vector<int>{c.code});
        EXPECT_EQ(static_cast<int>(refusing.Pages().size()), c.pages);
    }
}

TEST_F(ScanJobTest, SaveFolderMissingOrDeletedBetweenPages) {
    {
        TransferContext ctx = Context("pages=2");
        ctx.szSaveFolder = dir / "nosuchfolder";
        // The folder is checked before the first page is announced, so no sheet is fed for a job
        // that could not be saved.
        EXPECT_EQ(job.Scan(&ctx), SCAN_ERR_NO_FOLDER);
        EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_NEW_PAGE), 0);
        EXPECT_EQ(cb.ErrorCodes(), std::vector<int>{SCAN_ERR_NO_FOLDER});
        EXPECT_EQ(cb.EndCodes(), std::vector<int>{SCAN_ERR_NO_FOLDER});
    }
    RecordingCallback deleting;
    // The folder disappears while the new-page message of page two is being handled. The job must
    // therefore look again after that message: page two gets no image, and the third sheet is
    // never reached.
    deleting.onNewPage = [&](int n) {
        if (n == 2)
            platform::RemoveFolderTree(saveFolder);
    };
    CScanUtility own(profile);
    ASSERT_EQ(own.Scanner().InitDevmonInterfaces(SimPath()), 0);
    TransferContext ctx = Context("pages=3");
    ctx.pTransferCallback = &deleting;
    EXPECT_EQ(own.Scan(&ctx), SCAN_ERR_NO_FOLDER);
    EXPECT_EQ(deleting.Pages().size(), 1u); // the page before is kept
    EXPECT_EQ(deleting.ErrorCodes(), std::vector<int>{SCAN_ERR_NO_FOLDER});
    EXPECT_EQ(deleting.EndCodes(), std::vector<int>{SCAN_ERR_NO_FOLDER});
}

// Room for two copies of the page plus 300 MiB on the folder's file system and on the one
// that holds the Windows directory. A free count of 0 is a full disk (only a failed query is
// "unknown"): the job fails before its first page instead of after every sheet was fed.
TEST_F(ScanJobTest, FreeSpaceRule) {
    // 2550 pixels at 1 bit need 2550 / 8 rounded up, 319 bytes a row. 319 x 3300 x 2 is 2105400,
    // plus 314572800 for the 300 MiB, 316678200 in all. BMP row padding, which would make 320
    // bytes, is not part of the rule. The ull suffix keeps the product in 64 bits.
    const std::uint64_t need = 319ull * 3300 * 2 + 314572800; // 1 bit, 2550 x 3300
    test::TempDir windows;
    // The Windows directory is pointed at a second temporary folder, so the hook below can tell by
    // the path which of the two file systems is being asked about.
    test::EnvGuard windir("WINDIR", windows.path());
    struct Case {
        const char* name;
        // An empty optional stands for a query that failed, which is different from a count of 0.
        std::optional<std::uint64_t> system, folder;
        // The comparison is strict: need + 1 passes and need itself fails, on either file system.
        // A failed query does not stop the job, and for the folder it passes even when the system
        // side reports a mere 1000 bytes.
        bool ok;
    } cases[] = {
        {"room", need + 1, need + 1, true},
        {"folder exactly the need", need + 1, need, false},
        {"system exactly the need", need, need + 1, false},
        {"system short", 1000, need * 2, false},
        {"zero counts fail", 0, 0, false},
        {"folder full", need * 2, 0, false},
        {"system full", 0, need * 2, false},
        {"system query fails", std::nullopt, need + 1, true},
        {"folder query fails", 1000, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        // The hook holds references to this round's case and list. Each round installs a new one
        // before the check runs, and TearDown removes the last.
        platform::SetFreeDiskBytesForTesting([&](const std::string& path) {
            asked.push_back(path);
            return path == windows.path() ? c.system : c.folder;
        });
        test::TraceCapture trace;
        EXPECT_EQ(CScanUtility::CheckDiskFree(saveFolder, 0, 2550, 3300), c.ok);
        EXPECT_EQ(trace.HasLine("memory full, return false!"), !c.ok);
        // Only the folder's query is required in each case; whether the system side was asked as
        // well is left open, since one answer can already decide the result.
        EXPECT_NE(std::find(asked.begin(), asked.end(), saveFolder), asked.end());
    }
}

TEST_F(ScanJobTest, FreeSpaceShortBeforeTheJobOrAPage) {
    // 200 x 300 grey: two copies plus 300 MiB.
    const std::uint64_t need = 200ull * 300 * 2 + 314572800;
    {
        platform::SetFreeDiskBytesForTesting(
            [&](const std::string&) -> std::optional<std::uint64_t> { return need; });
        TransferContext ctx = Context("pages=2");
        EXPECT_EQ(job.Scan(&ctx), SCAN_ERR_DISK_FULL);
        EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_NEW_PAGE), 0);
        EXPECT_EQ(cb.ErrorCodes(), std::vector<int>{SCAN_ERR_DISK_FULL});
        EXPECT_EQ(cb.EndCodes(), std::vector<int>{SCAN_ERR_DISK_FULL});
    }
    // One byte above the need lets the check before the job and page one pass. The count drops
    // during the new-page message of page two, so the check made after that message fails and the
    // first page is kept.
    std::atomic<std::uint64_t> avail{need + 1};
    platform::SetFreeDiskBytesForTesting(
        [&](const std::string&) -> std::optional<std::uint64_t> { return avail.load(); });
    RecordingCallback filling;
    filling.onNewPage = [&](int n) {
        if (n == 2)
            avail.store(need - 1);
    };
    CScanUtility own(profile);
    ASSERT_EQ(own.Scanner().InitDevmonInterfaces(SimPath()), 0);
    TransferContext ctx = Context("pages=3");
    ctx.pTransferCallback = &filling;
    EXPECT_EQ(own.Scan(&ctx), SCAN_ERR_DISK_FULL);
    EXPECT_EQ(filling.Pages().size(), 1u);
    EXPECT_EQ(filling.ErrorCodes(), std::vector<int>{SCAN_ERR_DISK_FULL});
}

TEST_F(ScanJobTest, CancelWhileReading) {
    // The progress dialog's Cancel makes the next message answer 202.
    cb.onProgress = [&](int n) {
        // The flag is raised from inside the second progress message, with part of the page still
        // unread, so the job has to stop in the middle of a page.
        if (n == 2)
            cb.cancelled.store(true);
    };
    test::TraceCapture trace;
    TransferContext ctx = Context("pages=3");
    // The window now gives 150 pixels by 1800 rows. A row of 150 bytes is padded to 152, so a
    // 131072 byte block holds 862 whole rows and the page takes blocks of 862, 862 and 76 rows.
    // With a single block per page, as at 100 dpi, there would be no second message to cancel in.
    ctx.stScanParam.nXResolution = 75; // 128 KiB blocks: three per page
    ctx.stScanParam.nYResolution = 600;
    EXPECT_EQ(job.Scan(&ctx), SCAN_CANCELLED);
    EXPECT_TRUE(trace.HasLine("Scan thread is cancel"));
    // The page that was being read did not reach its end, so it does not count as a page.
    EXPECT_TRUE(cb.Pages().empty());
    // No error text for a cancel: 202 is never below 200.
    for (int code : cb.ErrorCodes())
        EXPECT_GE(code, 200);
    EXPECT_EQ(cb.Count(scan::TRANSFER_MSG_END_OF_TRANSFER), 1);
    // A cancel in mid-page must stop the device, and exactly once, although both the read loop and
    // the job's end see the cancelled result.
    EXPECT_EQ(CountCalls(Log(), "ScanDrv_AbortScan"), 1);
}

TEST_F(ScanJobTest, StopRequestWhileReading) {
    cb.onProgress = [&](int n) {
        // The stop is requested from within the first progress message, on the thread that runs
        // Scan, so RequestStop must return without waiting for the job to end. Two of the page's
        // three blocks are still to come, which gives the job a point at which to notice it.
        if (n == 1)
            job.RequestStop();
    };
    test::TraceCapture trace;
    TransferContext ctx = Context("pages=3");
    ctx.stScanParam.nXResolution = 75;
    ctx.stScanParam.nYResolution = 600;
    EXPECT_EQ(job.Scan(&ctx), SCAN_CANCELLED);
    // A stop request gives the same result as the user's cancel; the trace line is what tells the
    // two apart.
    EXPECT_TRUE(trace.HasLine("Scan thread is terminate2"));
    EXPECT_EQ(cb.EndCodes(), std::vector<int>{SCAN_CANCELLED});
}

TEST_F(ScanJobTest, NotificationStates) {
    // Here state is the value expected after the notification, with -1 marking a code that must
    // leave the state alone. A null trace means that no particular line is required, not that the
    // callback must be silent.
    struct Case {
        int code, state;
        bool closes;
        const char* trace;
    } cases[] = {
        {2, 1, false, nullptr},
        {3, 2, false, nullptr},
        {7, 5, false, "myScanCallBack: eScnrNotify_startMannalDuplexWait"},
        {8, 6, true, "myScanCallBack: eScnrNotify_endMannalDuplexWait"},
        {9, 7, true, "myScanCallBack: eScnrNotify_endjob"},
        {11, 7, true, "myScanCallBack: eScnrNotify_abort"},
        {4, -1, false, nullptr}, // other codes change nothing
    };
    // The prompt takes plain function pointers, and a lambda converts to one only when it captures
    // nothing. The counter is therefore static, and has to be set back to 0 for each case.
    static std::atomic<int> closes{0};
    const scan::ManualDuplexPrompt prompt{[] { ++closes; }, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh job for each case keeps a state left by the previous code from passing as the
        // result of this one.
        CScanUtility fresh(profile, prompt);
        if (c.state == -1) {
            // Other codes change nothing: the state stays as a known code left it.
            CScanUtility::myScanCallBack(&fresh, 2);
        }
        // Cleared after the preparing call above, so the count covers only the notification under
        // test.
        closes.store(0);
        test::TraceCapture trace;
        EXPECT_EQ(CScanUtility::myScanCallBack(&fresh, c.code), 0);
        // For code 4 the expected state is 1, the one that the preparing code 2 set; a callback
        // that stored or reset something for unknown codes would fail here.
        EXPECT_EQ(fresh.ScanNotifyState(), c.state == -1 ? 1 : c.state);
        EXPECT_EQ(closes.load(), c.closes ? 1 : 0);
        if (c.trace) {
            EXPECT_TRUE(trace.HasLine(c.trace));
        }
    }
    // Without a prompt hook nothing is closed and nothing breaks.
    closes.store(0);
    // The fixture's job was built without a prompt. The end of the wait is still recorded as state
    // 6, so recording the state does not depend on there being a prompt to close.
    EXPECT_EQ(CScanUtility::myScanCallBack(&job, 8), 0);
    EXPECT_EQ(closes.load(), 0);
    EXPECT_EQ(job.ScanNotifyState(), 6);
    // Without a context there is no state to record, and nothing breaks.
    EXPECT_EQ(CScanUtility::myScanCallBack(nullptr, 8), 0);
}

} // namespace
} // namespace ostrada::scantest
