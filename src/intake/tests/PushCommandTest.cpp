// The push command decoder: bytes, an installation profile and the user's settings in; every
// table, the job description, the refusals and their trace lines out. No installation, no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "common/TextIds.h"
#include "intake/PushCommand.h"

namespace ostrada::intake {
namespace {

using test::TraceCapture;

// Feeds command bytes built in memory to DecodePushCommand and checks the variant that comes back:
// a JobDescription for an accepted command, a Refusal with a text id otherwise. The fixture holds
// the settings and passes them on with the bytes, a device path and a profile made from Flags. One
// table covers good commands and another refusals; the tests after them cover source 5, the device
// path limits and a missing save folder. A TraceCapture is set up before decoding, since the trace
// lines are checked too.
struct Flags {
    // The table rows fill these by position and leave the rest at 0: {0, 1} is platform N and {0,
    // 0, 1} is Belda. Reordering the fields would silently give the rows another profile.
    int c = 0, n = 0, belda = 0, tavin = 0;
};

InstallProfile ProfileOf(const Flags& f) {
    InstallProfile profile;
    profile.isPlatformC = f.c;
    profile.isPlatformN = f.n;
    profile.isBeldaA3 = f.belda;
    profile.isTavin = f.tavin;
    return profile;
}

class PushCommandTest : public ::testing::Test {
protected:
    PushCommandTest() {
        // The two switches have opposite values, so a job that swapped them would fail the checks
        // on autoOpenFile and openFolder.
        settings_.bAutoOpenFile = 1;
        settings_.bOpenFolder = 0;
        settings_.szSaveFolder = "/home/u/scans";
        // Set by hand: the decoder goes by this flag, so the folder need not exist on the machine
        // running the tests.
        settings_.bSaveFolderExists = true;
    }
    // Uses settings_ as they are at the call, so a test that changes them must do so first.
    DecodedPush Decode(const std::vector<std::uint8_t>& cmd, std::string_view path = "sim",
                       const Flags& flags = {}) const {
        return DecodePushCommand(cmd, path, ProfileOf(flags), settings_);
    }

    PushScanSettings settings_;
};

// What a good command turns into.
struct Decoded {
    const char* name;
    Flags flags;
    // Byte 0 is the head 0x56, then come the codes for resolution, colour, paper size, save format
    // and source, and byte 6 asks for a multi-page job. Platform C and Belda need an eighth byte:
    // on C it chooses single or multi scan, on Belda the back rotation.
    std::vector<std::uint8_t> cmd;
    // width and height are the window in 1/1200 inch. The pixel sizes are size * dpi / 1200 with
    // the fraction cut off: A4 at 75 dpi gives 9921 * 75 / 1200 = 620.06, so 620, and 14031 * 75 /
    // 1200 = 876.9, so 876.
    int dpi, color, width, height, saveType, source, multiple, backRotation, pixelWidth,
        pixelHeight, documentOutput;
    const char* trace; // a line the decoder must write ("" for none in particular)
};

class DecodeTable : public PushCommandTest, public ::testing::WithParamInterface<Decoded> {};

// The profile changes what a code means: resolution code 2 is 300 dpi without flags and 200 on
// platform N, code 4 is 200 and 600, and format 3 is save type 10 or, on Tavin, 2. An unknown
// source, format or paper size does not refuse the job; it falls back to source 0, PDF or a 10205
// x 14031 window.
TEST_P(DecodeTable, DescribesTheJob) {
    const Decoded& d = GetParam();
    TraceCapture trace;
    const DecodedPush decoded = Decode(d.cmd, "sim", d.flags);
    const auto* job = std::get_if<transfer::JobDescription>(&decoded);
    // Ends the row on a refusal, before job is dereferenced, and prints the trace that tells why.
    ASSERT_NE(job, nullptr) << trace.Joined();

    const scan::ScanParam& p = job->window;
    EXPECT_EQ(job->devicePath, "sim");
    EXPECT_EQ(job->saveFolder, "/home/u/scans");
    EXPECT_EQ(p.nXResolution, d.dpi);
    EXPECT_EQ(p.nYResolution, d.dpi);
    EXPECT_EQ(p.nColorMode, d.color);
    EXPECT_EQ(p.nLeft, 0);
    EXPECT_EQ(p.nTop, 0);
    EXPECT_EQ(p.nWidth, d.width);
    EXPECT_EQ(p.nHeight, d.height);
    // Not always byte 5 as sent: 5 becomes 3, and an unaccepted 4 becomes 0. On platform C byte 7
    // decides, with 1 giving source 4 and 0 giving source 8.
    EXPECT_EQ(p.nScanSource, d.source);
    EXPECT_EQ(p.nReserved1, 0);
    EXPECT_EQ(p.nToneLevel, 127);
    // Without platform C, byte 6 or a nonzero source code is enough to give 1, even when that
    // source falls back to 0 as in Source4Refused. On C the 9s in bytes 5 and 6 of CSingle have no
    // effect.
    EXPECT_EQ(job->multiplePushType, d.multiple);
    // Byte 7 at 1 gives a rotation under Belda, while CNoBackRotate sends the same 1 on platform C
    // and expects 0.
    EXPECT_EQ(job->backRotation, d.backRotation);
    // A multi scan on platform C turns format code 1 into PDF: CMultiJpegToPdf expects 7 where
    // CSingle, with the same code, expects 4.
    EXPECT_EQ(job->saveType, d.saveType);
    EXPECT_EQ(job->pixelWidth, d.pixelWidth);
    EXPECT_EQ(job->pixelHeight, d.pixelHeight);
    EXPECT_EQ(job->IsDocumentOutput(), d.documentOutput == 1);
    // The settings travel with the job.
    EXPECT_EQ(job->autoOpenFile, 1);
    EXPECT_EQ(job->openFolder, 0);

    char summary[200];
    // Rebuilds the decoder's summary line, pixel sizes first and then the window. PlainA4Pdf gives
    // "the pushscan width=620 and height=876, (9921,14031), res =75, source is=0, colormode ", and
    // the space at the end belongs to it.
    std::snprintf(summary, sizeof summary,
                  "the pushscan width=%d and height=%d, (%d,%d), res =%d, source is=%d, colormode ",
                  d.pixelWidth, d.pixelHeight, d.width, d.height, d.dpi, d.source);
    EXPECT_TRUE(trace.HasLine(summary)) << trace.Joined();
    if (*d.trace) {
        EXPECT_TRUE(trace.HasLine(d.trace)) << trace.Joined();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, DecodeTable, ::testing::Values(
    //       name             flags         command                               dpi col  width height save src multi rot  px     py   doc trace
    Decoded{"PlainA4Pdf",     {},           {0x56, 0, 0, 0, 2, 0, 0},             75,  0, 9921, 14031, 7,  0,  0,   0,   620,   876, 1, "single scan mode"},
    Decoded{"Res2Plain300",   {},           {0x56, 2, 0, 0, 2, 0, 0},             300, 0, 9921, 14031, 7,  0,  0,   0,   2480,  3507, 1, ""},
    Decoded{"Res2PlatformN",  {0, 1},       {0x56, 2, 0, 0, 2, 0, 0},             200, 0, 9921, 14031, 7,  0,  0,   0,   1653,  2338, 1, "g_bIsPlatformN is true!"},
    Decoded{"Res4Plain200",   {},           {0x56, 4, 1, 0, 0, 0, 0},             200, 1, 9921, 14031, 3,  0,  0,   0,   1653,  2338, 0, ""},
    Decoded{"Res4PlatformN",  {0, 1},       {0x56, 4, 1, 0, 0, 0, 0},             600, 1, 9921, 14031, 3,  0,  0,   0,   4960,  7015, 0, ""},
    Decoded{"A3Colour600",    {},           {0x56, 3, 2, 13, 1, 0, 0},            600, 2, 14031, 19842, 4, 0,  0,   0,   7015,  9921, 0, ""},
    Decoded{"Source5Feeder",  {},           {0x56, 0, 0, 0, 2, 5, 0},             75,  0, 9921, 14031, 7,  3,  1,   0,   620,   876, 1, "multi scan mode"},
    Decoded{"Source4Refused", {},           {0x56, 0, 0, 0, 2, 4, 0},             75,  0, 9921, 14031, 7,  0,  1,   0,   620,   876, 1, "ScanSource error, default flatbed"},
    Decoded{"Source2Plain",   {},           {0x56, 0, 0, 0, 2, 2, 0},             75,  0, 9921, 14031, 7,  2,  1,   0,   620,   876, 1, ""},
    Decoded{"Byte6Multi",     {},           {0x56, 0, 0, 0, 2, 0, 1},             75,  0, 9921, 14031, 7,  0,  1,   0,   620,   876, 1, "multi scan mode"},
    Decoded{"Source6N",       {0, 1},       {0x56, 0, 0, 0, 2, 6, 0},             75,  0, 9921, 14031, 7,  6,  1,   0,   620,   876, 1, ""},
    Decoded{"Source7N",       {0, 1},       {0x56, 0, 0, 0, 2, 7, 0},             75,  0, 9921, 14031, 7,  0,  1,   0,   620,   876, 1, "ScanSource error, default flatbed"},
    Decoded{"TavinBmp",       {0, 0, 0, 1}, {0x56, 0, 1, 0, 3, 0, 0},             75,  1, 9921, 14031, 2,  0,  0,   0,   620,   876, 0, ""},
    Decoded{"OfdNotTavin",    {},           {0x56, 0, 1, 0, 3, 0, 0},             75,  1, 9921, 14031, 10, 0,  0,   0,   620,   876, 1, ""},
    Decoded{"Png",            {},           {0x56, 1, 2, 5, 5, 0, 0},             150, 2, 10200, 13200, 6, 0,  0,   0,   1275,  1650, 0, ""},
    Decoded{"FormatUnknown",  {},           {0x56, 0, 0, 0, 9, 0, 0},             75,  0, 9921, 14031, 7,  0,  0,   0,   620,   876, 1, "save type error, save default PDF"},
    Decoded{"CMultiJpegToPdf",{1},          {0x56, 0, 2, 0, 1, 9, 9, 1},          75,  2, 9921, 14031, 7,  4,  1,   0,   620,   876, 1, "C平台 multi scan mode"},
    Decoded{"CSingle",        {1},          {0x56, 0, 2, 0, 1, 9, 9, 0},          75,  2, 9921, 14031, 4,  8,  0,   0,   620,   876, 0, "C平台 single scan mode"},
    Decoded{"CByte7Other",    {1},          {0x56, 0, 2, 0, 1, 0, 0, 2},          75,  2, 9921, 14031, 4,  0,  0,   0,   620,   876, 0, ""},
    Decoded{"A5Landscape",    {},           {0x56, 0, 0, 2, 2, 0, 0},             75,  0, 9921, 6992,  7,  0,  0,   0,   620,   437, 1, ""},
    Decoded{"A5BeldaPortrait",{0, 0, 1},    {0x56, 0, 0, 2, 2, 0, 0, 0},          75,  0, 6992, 9921,  7,  0,  0,   0,   437,   620, 1, ""},
    Decoded{"Code18Belda",    {0, 0, 1},    {0x56, 0, 0, 18, 2, 0, 0, 0},         75,  0, 9921, 14031, 7,  0,  0,   0,   620,   876, 1, ""},
    Decoded{"Code24Belda",    {0, 0, 1},    {0x56, 0, 0, 24, 2, 0, 0, 0},         75,  0, 8598, 12142, 7,  0,  0,   0,   537,   758, 1, ""},
    Decoded{"Code25Belda",    {0, 0, 1},    {0x56, 0, 0, 25, 2, 0, 0, 0},         75,  0, 10200, 13200, 7, 0,  0,   0,   637,   825, 1, ""},
    Decoded{"Code18NoBelda",  {},           {0x56, 0, 0, 18, 2, 0, 0},            75,  0, 10205, 14031, 7, 0,  0,   0,   637,   876, 1, "scan size error, default full"},
    Decoded{"Code24NoBelda",  {},           {0x56, 0, 0, 24, 2, 0, 0},            75,  0, 10205, 14031, 7, 0,  0,   0,   637,   876, 1, "scan size error, default full"},
    Decoded{"Code25NoBelda",  {},           {0x56, 0, 0, 25, 2, 0, 0},            75,  0, 10205, 14031, 7, 0,  0,   0,   637,   876, 1, "scan size error, default full"},
    Decoded{"Code11NoSize",   {},           {0x56, 0, 0, 11, 2, 0, 0},            75,  0, 10205, 14031, 7, 0,  0,   0,   637,   876, 1, "scan size error, default full"},
    Decoded{"Code255",        {},           {0x56, 0, 0, 255, 2, 0, 0},           75,  0, 10205, 14031, 7, 0,  0,   0,   637,   876, 1, "scan size error, default full"},
    Decoded{"Card",           {},           {0x56, 0, 0, 6, 2, 0, 0},             75,  0, 4252, 2598,  7,  0,  0,   0,   265,   162, 1, ""},
    Decoded{"BeldaBackRotate",{0, 0, 1},    {0x56, 0, 0, 0, 2, 1, 0, 1},          75,  0, 9921, 14031, 7,  1,  1,   1,   620,   876, 1, ""},
    Decoded{"CNoBackRotate",  {1},          {0x56, 0, 0, 0, 2, 0, 0, 1},          75,  0, 9921, 14031, 7,  4,  1,   0,   620,   876, 1, ""}),
    [](const ::testing::TestParamInfo<Decoded>& p) { return std::string(p.param.name); });
// clang-format on

// Source 5 is both sides as a multi-page job, whatever byte 6 says; the command is not changed.
TEST_F(PushCommandTest, SourceFiveIsAMultiPageJobOfBothSides) {
    const std::vector<std::uint8_t> cmd = {0x56, 0, 0, 0, 2, 5, 0};
    TraceCapture trace;
    const DecodedPush decoded = Decode(cmd);
    const auto* job = std::get_if<transfer::JobDescription>(&decoded);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->window.nScanSource, 3);
    EXPECT_EQ(job->multiplePushType, 1);
    EXPECT_TRUE(trace.HasLine("multi scan mode"));
}

// Refusals: no job, and each says why.
struct Refused {
    const char* name;
    Flags flags;
    std::vector<std::uint8_t> cmd;
    const char* trace;
    int textId;
};

class RefusalTable : public PushCommandTest, public ::testing::WithParamInterface<Refused> {};

// A command needs seven bytes, or eight on platform C and Belda. That is why the seven bytes that
// decode as PlainA4Pdf are refused in SevenBytesOnC and SevenBytesBelda.
TEST_P(RefusalTable, RefusesWithItsTraceAndText) {
    const Refused& r = GetParam();
    TraceCapture trace;
    const DecodedPush decoded = Decode(r.cmd, "sim", r.flags);
    const auto* refusal = std::get_if<Refusal>(&decoded);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->textId, r.textId);
    EXPECT_EQ(refusal->errorCode, 0) << "told on the console";
    EXPECT_STRNE(refusal->fallback, "");
    EXPECT_TRUE(trace.HasLine(r.trace)) << trace.Joined();
    // The summary line goes with an accepted command, so finding it here would mean the decoder
    // went on past the refusal.
    EXPECT_FALSE(trace.Contains("the pushscan width=")) << trace.Joined();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, RefusalTable, ::testing::Values(
    Refused{"HeadWrong",        {},     {0x55, 0, 0, 0, 2, 0, 0},    "Push CMD Head error!",  IDS_REFUSED_COMMAND_HEAD},
    Refused{"Resolution5",      {},     {0x56, 5, 0, 0, 2, 0, 0},    "Scan Resolution error", IDS_REFUSED_RESOLUTION},
    Refused{"Resolution5N",     {0, 1}, {0x56, 5, 0, 0, 2, 0, 0},    "Scan Resolution error", IDS_REFUSED_RESOLUTION},
    Refused{"Colour3",          {},     {0x56, 0, 3, 0, 2, 0, 0},    "color error",           IDS_REFUSED_COLOUR},
    Refused{"SixBytes",         {},     {0x56, 0, 0, 0, 2, 0},       "CMD line error",        IDS_REFUSED_SHORT_COMMAND},
    Refused{"SevenBytesOnC",    {1},    {0x56, 0, 0, 0, 2, 0, 0},    "CMD line error",        IDS_REFUSED_SHORT_COMMAND},
    Refused{"SevenBytesBelda",  {0, 0, 1}, {0x56, 0, 0, 0, 2, 0, 0}, "CMD line error",        IDS_REFUSED_SHORT_COMMAND},
    Refused{"Empty",            {},     {},                          "CMD line error",        IDS_REFUSED_SHORT_COMMAND}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });
// clang-format on

// The driver takes the path in a 260-byte buffer and the agent keeps it in 260 units.
TEST_F(PushCommandTest, DevicePathLimits) {
    struct Row {
        std::string path;
        bool accepted;
    };
    const std::string e = "\xC3\xA9";            // é: 1 unit, 2 bytes
    const std::string han = "\xE6\x89\xAB";      // 扫: 1 unit, 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // U+1D11E: 2 units, 4 bytes
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The byte limit is reached first, since a character never takes more UTF-16 units than UTF-8
    // bytes. A path may have 259 bytes, which leaves one of the 260 for the terminator: 86 han
    // characters (258 bytes) pass and 87 (261 bytes) do not, and 65 clefs are refused at 260 bytes
    // although they are only 130 units.
    const Row rows[] = {
        {"", true}, // no value: the device open fails later, as on Windows
        {std::string(259, 'a'), true},
        {std::string(260, 'a'), false},
        {times(e, 129), true},   // 258 bytes
        {times(e, 130), false},  // 130 units but 260 bytes
        {times(han, 86), true},  // 258 bytes
        {times(han, 87), false}, // 261 bytes
        {times(clef, 64), true}, // 128 units, 256 bytes
        {times(clef, 65), false},
    };
    for (const Row& row : rows) {
        TraceCapture trace;
        // These are the bytes of PlainA4Pdf, which decode without a refusal, so the path alone
        // decides the outcome.
        const DecodedPush decoded = Decode({0x56, 0, 0, 0, 2, 0, 0}, row.path);
        const auto* job = std::get_if<transfer::JobDescription>(&decoded);
        EXPECT_EQ(job != nullptr, row.accepted) << row.path.size() << " bytes";
        EXPECT_EQ(trace.HasLine("Invalid device path."), !row.accepted) << row.path.size();
        if (job) {
            EXPECT_EQ(job->devicePath, row.path);
        } else {
            EXPECT_EQ(std::get<Refusal>(decoded).textId, IDS_REFUSED_DEVICE_PATH);
        }
    }
    TraceCapture trace;
    // The {} makes a string_view with a null data pointer, which is refused, while the empty
    // string in the first row has a valid pointer and is accepted. The two must stay distinct
    // although both have size 0.
    EXPECT_TRUE(std::holds_alternative<Refusal>(Decode({0x56, 0, 0, 0, 2, 0, 0}, {})));
    EXPECT_TRUE(trace.HasLine("Invalid device path."));
}

// A save folder the settings found missing refuses the job with the folder's error text,
// after the checks of the command's frame and before those of its fields.
TEST_F(PushCommandTest, MissingSaveFolderIsRefusedWithItsErrorText) {
    settings_.szSaveFolder = "/gone";
    settings_.bSaveFolderExists = false;
    TraceCapture trace;
    // Head 0x55, resolution 9 and colour 9 are wrong too, so getting the folder's refusal shows
    // that the folder is checked ahead of them.
    const DecodedPush decoded = Decode({0x55, 9, 9, 0, 2, 0, 0});
    const auto* refusal = std::get_if<Refusal>(&decoded);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->errorCode, SCAN_ERR_NO_FOLDER) << "shown as the folder's error";
    EXPECT_EQ(refusal->textId, IDS_ERR_NO_FOLDER);
    EXPECT_TRUE(trace.HasLine("/gone")) << trace.Joined();
    EXPECT_FALSE(trace.HasLine("Push CMD Head error!")) << trace.Joined();
    EXPECT_FALSE(trace.Contains("the pushscan width=")) << trace.Joined();

    // Three bytes are too few and the folder is still missing. The length refusal wins, so that
    // check has to run before the folder check.
    const DecodedPush shortOne = Decode({0x56, 0, 0});
    EXPECT_EQ(std::get<Refusal>(shortOne).textId, IDS_REFUSED_SHORT_COMMAND);
}

} // namespace
} // namespace ostrada::intake
