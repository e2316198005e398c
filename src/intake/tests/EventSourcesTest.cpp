// The two event sources: command lengths by platform, the -PUSH_PARAM character arithmetic,
// and the still-image launch through the device-value store, each handing the command and the
// device path to the application (a recording one here).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AgentTestEnv.h"
#include "common/InstallProfile.h"
#include "common/TextIds.h"
#include "intake/EventSources.h"
#include "intake/PushCommand.h"
#include "platform/fs.h"
#include "platform/stillimage.h"

namespace ostrada::intake {
namespace {

using test::AgentTestEnv;
using test::TraceCapture;

// The application as a launch sees it: what it was asked to do.
class RecordingLaunch : public LaunchHandler {
public:
    // Holds its own copies, because RunJob receives only views and the tests look at the job after
    // the launch has returned.
    struct Job {
        std::vector<std::uint8_t> cmd;
        std::string devicePath;
    };
    explicit RecordingLaunch(const InstallProfile& profile) : profile_(profile) {}
    const InstallProfile& Profile() const override { return profile_; }
    void PrepareDriver() override { ++prepared; }
    // Keeps the text id alone, so a test can tell which refusal came but not its fallback text or
    // error code.
    void Refuse(const Refusal& refusal) override { refusals.push_back(refusal.textId); }
    void RunJob(std::span<const std::uint8_t> cmd, std::string_view devicePath) override {
        jobs.push_back({{cmd.begin(), cmd.end()}, std::string(devicePath)});
    }
    // Needed between the rows of a table test: the records only grow, so an earlier row's job or
    // refusal would be counted again.
    void Clear() {
        prepared = 0;
        refusals.clear();
        jobs.clear();
    }

    int prepared = 0;
    std::vector<int> refusals;
    std::vector<Job> jobs;

private:
    // A reference, not a copy: a test may change the profile between launches and the next launch
    // sees it. The profile must therefore outlive this object.
    const InstallProfile& profile_;
};

// Counts the lines equal to `line` as a whole, each match adding 1, so that a repeated trace line
// can be told from a single one.
int CountLines(const TraceCapture& trace, const std::string& line) {
    int n = 0;
    for (const auto& l : trace.Lines())
        n += (l == line);
    return n;
}

TEST(CommandLength, BySourceAndPlatform) {
    struct Row {
        int c, belda, n;
        std::size_t sti, push;
        // How often the length is traced as raised, which the length itself does not show. With
        // all three flags set both sources end at 8, but still image traces three raises and push
        // parameter one.
        int stiRaises, pushRaises;
    };
    const Row rows[] = {
        {0, 0, 0, 7, 7, 0, 0}, {1, 0, 0, 8, 8, 1, 1},
        {0, 1, 0, 8, 8, 1, 1}, {0, 0, 1, 8, 7, 1, 0}, // platform N alone: the two sources differ
        {1, 1, 1, 8, 8, 3, 1},
    };
    for (const Row& r : rows) {
        InstallProfile profile;
        profile.isPlatformC = r.c;
        profile.isBeldaA3 = r.belda;
        profile.isPlatformN = r.n;
        {
            // Each source gets a capture in its own scope, so that the raises of one are not
            // counted for the other.
            TraceCapture trace;
            EXPECT_EQ(ExpectedStiCommandLength(profile), r.sti);
            EXPECT_EQ(CountLines(trace, "nCmdLine = CMD_LINE_C"), r.stiRaises);
        }
        {
            TraceCapture trace;
            EXPECT_EQ(ExpectedPushParamCommandLength(profile), r.push);
            EXPECT_EQ(CountLines(trace, "nCmdLine = CMD_LINE_C"), r.pushRaises);
        }
    }
}

TEST(PushParamCommand, CharacterArithmetic) {
    struct Row {
        const char* digits;
        std::size_t length;
        std::vector<std::uint8_t> bytes;
    };
    // Worked values: '/' is 0x2F, less 0x30 gives -1, kept as 255; U+00E9 gives 0xE9 - 0x30 =
    // 0xB9; U+626B gives 0x6B - 0x30 = 0x3B. The accented letter takes two UTF-8 bytes but counts
    // as one unit, so six units still fill a 7-byte command. The literals are split after the
    // escapes because a hex escape would otherwise swallow the digits that follow.
    const Row rows[] = {
        {"000200", 7, {0x56, 0, 0, 0, 2, 0, 0}},
        {"00=200", 7, {0x56, 0, 0, 13, 2, 0, 0}},  // '=' gives A3
        {"/00200", 7, {0x56, 255, 0, 0, 2, 0, 0}}, // below '0' wraps around
        {":;@BDH", 7, {0x56, 10, 11, 16, 18, 20, 24}},
        {"0002001", 8, {0x56, 0, 0, 0, 2, 0, 0, 1}},
        {"00020099", 7, {0x56, 0, 0, 0, 2, 0, 0}}, // characters after the command: unread
        {"\xC3\xA9"
         "00200",
         7,
         {0x56, 0xB9, 0, 0, 2, 0, 0}}, // U+00E9: low 8 bits 0xE9
        {"\xE6\x89\xAB"
         "00200",
         7,
         {0x56, 0x3B, 0, 0, 2, 0, 0}}, // U+626B: low 8 bits 0x6B
        {"00020", 7, {}},              // one character short
        {"000200", 8, {}},
        {"", 7, {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BuildPushParamCommand(r.digits, r.length), r.bytes) << r.digits;
}

class EventSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GetSettingsFilePath joins its parts without adding separators, so "Setting Path" needs
        // both its leading and its trailing '/'.
        env_.WriteIni("[TWAIN]\nSetting Folder=/Korvid\nSetting Path=/Korvid/PushScan/\n");
    }
    // Writes a device value into the still-image store.
    void PutValue(const std::string& device, const std::string& name, const void* data,
                  std::size_t size) {
        // The store has one folder per device and in it one file per value; both names must be
        // encoded the way the store's reader expects.
        const std::string folder =
            platform::StillImage::StoreFolder() + "/" + platform::EncodeStoreName(device);
        // A failed ASSERT leaves only this helper, not the test that called it, which then runs on
        // without the value.
        ASSERT_TRUE(platform::CreateFolderTree(folder));
        ASSERT_TRUE(
            platform::WriteWholeFile(folder + "/" + platform::EncodeStoreName(name), data, size));
    }

    // Declared first, so the private folders and environment are set up before the other members
    // and torn down after them.
    AgentTestEnv env_;
    // launch_ refers to this object, so tests assign to it in place to change the platform.
    InstallProfile profile;
    RecordingLaunch launch_{profile};
};

TEST_F(EventSourceTest, ShortPushParamArgumentIsRefused) {
    TraceCapture trace;
    // Four characters where a 7-byte command needs six: the built command is empty. The result is
    // 1 even for this refusal, so only the recorded refusal tells the outcome.
    EXPECT_EQ(HandlePushParam(launch_, "sim", "0002"), 1);
    EXPECT_TRUE(trace.HasLine("CMD line error")) << trace.Joined();
    EXPECT_EQ(launch_.refusals, std::vector<int>{IDS_REFUSED_SHORT_COMMAND});
    EXPECT_TRUE(launch_.jobs.empty());
    EXPECT_EQ(launch_.prepared, 0) << "the driver is not loaded for a refused launch";
    EXPECT_FALSE(trace.HasLine("sim")) << "refused before the device path is looked at";
}

TEST_F(EventSourceTest, PushParamHandsTheCommandOn) {
    TraceCapture trace;
    // A resolution code the table lacks: the decoder, not the source, refuses it.
    EXPECT_EQ(HandlePushParam(launch_, "sim", "900200"), 1);
    // The trace prints bytes in hex without padding, each followed by a blank, the last one too.
    EXPECT_TRUE(trace.HasLine("56 9 0 0 2 0 0 ")) << trace.Joined();
    EXPECT_TRUE(trace.HasLine("sim")) << trace.Joined();
    EXPECT_EQ(launch_.prepared, 1);
    ASSERT_EQ(launch_.jobs.size(), 1u);
    EXPECT_EQ(launch_.jobs[0].cmd, (std::vector<std::uint8_t>{0x56, 9, 0, 0, 2, 0, 0}));
    EXPECT_EQ(launch_.jobs[0].devicePath, "sim");
    EXPECT_TRUE(launch_.refusals.empty());
}

TEST_F(EventSourceTest, StillImageLengthMustMatchPlatform) {
    struct Row {
        int c, belda, n;
        std::size_t dataSize;
        bool accepted;
    };
    // The length must match exactly: 8 bytes are refused where 7 are expected, just as 7 are where
    // 8 are expected.
    const Row rows[] = {
        {0, 0, 0, 7, true},   {0, 0, 0, 8, false}, {1, 0, 0, 7, false}, {0, 1, 0, 7, false},
        {1, 0, 0, 8, true},   {0, 0, 1, 8, true},  {0, 0, 1, 7, false}, {0, 0, 0, 64, false},
        {0, 0, 0, 65, false}, {0, 0, 0, 0, false},
    };
    for (const Row& r : rows) {
        profile = {};
        profile.isPlatformC = r.c;
        profile.isBeldaA3 = r.belda;
        profile.isPlatformN = r.n;
        std::vector<std::uint8_t> data(r.dataSize, 0);
        // An empty vector has no first byte to set. The head 0x57 is not the one the decoder
        // accepts, which shows that this source passes the bytes on unjudged.
        if (!data.empty())
            data[0] = 0x57;
        PutValue("dev0", "EventData", data.data(), data.size());
        TraceCapture trace;
        launch_.Clear();
        // No "DevicePath" value is stored for dev0, and the accepted rows still expect a job: a
        // missing path does not stop the launch here.
        const int result = HandleStiEvent(launch_, "/StiDevice:dev0 /StiEvent:{scan}");
        EXPECT_EQ(result, r.accepted ? 1 : 0) << r.dataSize << trace.Joined();
        EXPECT_TRUE(trace.HasLine("DeviceName:dev0"));
        EXPECT_TRUE(trace.HasLine("CBDATA value:" + std::to_string(r.dataSize))) << trace.Joined();
        EXPECT_EQ(trace.HasLine("CMD line error"), !r.accepted) << r.dataSize;
        // Must be an ASSERT, since the next check indexes the first job.
        ASSERT_EQ(launch_.jobs.size(), r.accepted ? 1u : 0u) << r.dataSize;
        if (r.accepted) {
            EXPECT_EQ(launch_.jobs[0].cmd, data) << "the event data as it is";
        } else {
            EXPECT_EQ(launch_.refusals.size(), 1u);
        }
    }
}

TEST_F(EventSourceTest, StillImageTracesEventAndPath) {
    const std::uint8_t data[] = {0x57, 0x01, 0x02, 0x00, 0x02, 0xab, 0x00};
    PutValue("dev1", "EventData", data, sizeof data);
    const std::string path = "usb:001:004\n";
    PutValue("dev1", "DevicePath", path.data(), path.size());
    TraceCapture trace;
    EXPECT_EQ(HandleStiEvent(launch_, "/StiDevice:dev1 /StiEvent:{scan}"), 1);
    EXPECT_TRUE(trace.HasLine("Ostrada get a event. Event data:")) << trace.Joined();
    // Unlike the push-parameter trace, bytes here have two digits. The closing zero byte belongs
    // to the data and is not taken as a terminator.
    EXPECT_TRUE(trace.HasLine("57 01 02 00 02 ab 00 ")) << trace.Joined();
    EXPECT_TRUE(trace.HasLine("DevicePath:usb:001:004")) << trace.Joined();
    ASSERT_EQ(launch_.jobs.size(), 1u);
    EXPECT_EQ(launch_.jobs[0].devicePath, "usb:001:004") << "the text value, less its line end";
    EXPECT_EQ(launch_.prepared, 1);
}

// An over-long path is read whole, so that the decoder refuses it instead of a cut path that
// may name another device.
TEST_F(EventSourceTest, StillImageOverlongPathIsHandedOnWhole) {
    const std::uint8_t data[] = {0x56, 0, 0, 0, 2, 0, 0};
    PutValue("dev2", "EventData", data, sizeof data);
    const std::string path(600, 'p');
    PutValue("dev2", "DevicePath", path.data(), path.size());
    TraceCapture trace;
    EXPECT_EQ(HandleStiEvent(launch_, "/StiDevice:dev2"), 1);
    ASSERT_EQ(launch_.jobs.size(), 1u);
    EXPECT_EQ(launch_.jobs[0].devicePath, path);
    // Default settings report no existing save folder, which is also refused, so a Refusal alone
    // does not prove the path was the cause. The trace line checked next does, as the frame is
    // checked before the folder.
    EXPECT_TRUE(std::holds_alternative<Refusal>(
        DecodePushCommand(launch_.jobs[0].cmd, path, profile, PushScanSettings{})));
    EXPECT_TRUE(trace.HasLine("Invalid device path.")) << trace.Joined();
}

TEST_F(EventSourceTest, StillImageWithoutDeviceDoesNothing) {
    TraceCapture trace;
    // Without a device name there is no store entry to read, so the launch is refused before any
    // event data is traced. The result is still 1, as 0 stands for a length mismatch.
    EXPECT_EQ(HandleStiEvent(launch_, "/STIDEVICE"), 1);
    EXPECT_EQ(launch_.refusals, std::vector<int>{IDS_REFUSED_UNKNOWN_DEVICE});
    EXPECT_TRUE(launch_.jobs.empty());
    EXPECT_FALSE(trace.Contains("DeviceName:")) << trace.Joined();
    EXPECT_FALSE(trace.Contains("CBDATA")) << trace.Joined();
}

} // namespace
} // namespace ostrada::intake
