// The user settings store: location, defaults, the 528-byte layout in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "AgentTestEnv.h"
#include "intake/Settings.h"
#include "platform/fs.h"

namespace ostrada::intake {
namespace {

using test::AgentTestEnv;
using test::TraceCapture;

// Checks where the settings file goes, what loading gives when it is absent, short or read-only,
// and which bytes the writer leaves on disk. The path is the application data folder joined with
// values from the ini file, and GetSettingsFilePath also creates the folders on the way, so tests
// that write to FilePath() call it first. FileBytes builds the 528 bytes by hand, so reader and
// writer are each held to the layout and not just to each other.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(platform::WriteWholeFile(path, bytes.data(), bytes.size()));
}

// Builds file bytes the way the format says, independently of the writer under test.
std::vector<std::uint8_t> FileBytes(std::int32_t autoOpen, std::int32_t openFolder,
                                    const std::u16string& folder, std::size_t size = 528) {
    // Two 4-byte switches and a folder field of 260 UTF-16 units, 520 bytes, make 528.
    std::vector<std::uint8_t> b(528, 0);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first; the cast to unsigned keeps sign extension out of the shift.
        b[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(autoOpen) >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(openFolder) >> (8 * i));
    }
    // Stops when the field is full: unit 259 ends at byte 527 and unit 260 would need byte 529. A
    // folder of 260 units therefore leaves no terminator, which FolderWithoutTerminator relies on.
    for (std::size_t i = 0; i < folder.size() && 8 + 2 * i + 1 < b.size(); ++i) {
        b[8 + 2 * i] = static_cast<std::uint8_t>(folder[i] & 0xFF);
        b[8 + 2 * i + 1] = static_cast<std::uint8_t>(folder[i] >> 8);
    }
    // Cuts the finished file even inside a field: a size of 6 keeps only half of openFolder.
    b.resize(size);
    return b;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.WriteIni("[TWAIN]\nSetting Folder=/Korvid\nSetting Path=/Korvid/PushScan/\n");
    }
    std::string FilePath() const { return env_ / "appdata/Korvid/PushScan/pushscan_settings.dat"; }

    AgentTestEnv env_;
};

TEST_F(SettingsTest, PathJoinsIniValuesAndCreatesFolders) {
    TraceCapture trace;
    const auto path = GetSettingsFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, FilePath());
    EXPECT_TRUE(platform::DirectoryExists(env_ / "appdata/Korvid"));
    EXPECT_TRUE(platform::DirectoryExists(env_ / "appdata/Korvid/PushScan"));
    EXPECT_TRUE(trace.HasLine(env_.IniPath()));
    EXPECT_TRUE(trace.HasLine(FilePath()));
}

// The Setting Path value and the file name are joined with no separator added, so the last slash
// in the ini value is what makes PushScan a folder.
TEST_F(SettingsTest, SettingPathWithoutTrailingSlashRunsOn) {
    env_.WriteIni("[TWAIN]\nSetting Folder=/Korvid\nSetting Path=/Korvid/PushScan\n");
    const auto path = GetSettingsFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, env_ / "appdata/Korvid/PushScanpushscan_settings.dat");
}

TEST_F(SettingsTest, NoFileGivesDefaults) {
    const PushScanSettings s = LoadPushScanSettings();
    EXPECT_EQ(s.bAutoOpenFile, 0);
    EXPECT_EQ(s.bOpenFolder, 1);
    EXPECT_EQ(s.szSaveFolder, env_ / "home/Pictures");
    EXPECT_TRUE(s.bSaveFolderExists);
    EXPECT_TRUE(platform::DirectoryExists(env_ / "home/Pictures"));
    EXPECT_FALSE(platform::PathExists(FilePath())) << "nothing is written back";
}

TEST_F(SettingsTest, NoAppDataFolderCountsAsAbsent) {
    // Application data cannot be created below a regular file.
    test::WriteTextFile(env_ / "blocker", "");
    env_.Set("APPDATA", env_ / "blocker/appdata");
    TraceCapture trace;
    EXPECT_FALSE(GetSettingsFilePath());
    EXPECT_TRUE(trace.HasLine("Error: failed to get AppData foler path."));

    const PushScanSettings s = LoadPushScanSettings();
    EXPECT_EQ(s.bAutoOpenFile, 0);
    EXPECT_EQ(s.bOpenFolder, 1);
    EXPECT_EQ(s.szSaveFolder, env_ / "home/Pictures");
}

TEST_F(SettingsTest, OverlongPathCountsAsAbsent) {
    // The slashes, the 250 letters and the 21 characters of the file name already make 273, before
    // the application data folder is counted.
    env_.WriteIni("[TWAIN]\nSetting Path=/" + std::string(250, 'k') + "/\n");
    EXPECT_FALSE(GetSettingsFilePath());
}

TEST_F(SettingsTest, ReadsWholeFile) {
    ASSERT_TRUE(GetSettingsFilePath());
    WriteBytes(FilePath(), FileBytes(1, 0, u"/srv/扫描"));
    const PushScanSettings s = LoadPushScanSettings();
    EXPECT_EQ(s.bAutoOpenFile, 1);
    EXPECT_EQ(s.bOpenFolder, 0);
    EXPECT_EQ(s.szSaveFolder, "/srv/\xE6\x89\xAB\xE6\x8F\x8F");
    EXPECT_FALSE(s.bSaveFolderExists);
}

// A short file: whatever lies wholly or partly beyond its end keeps its value.
TEST_F(SettingsTest, ShortFileKeepsFieldsBeyondItsEnd) {
    struct Row {
        std::size_t size;
        int autoOpen, openFolder;
        std::string folder;
    };
    // A switch is replaced only when its four bytes are all there: at size 3 both keep their
    // values, at 4 the first is read, at 8 the second. The folder does not keep "previous": it is
    // empty even at size 0 and then takes whole units, so 12 bytes give "/s" and the odd byte at
    // size 13 is dropped.
    const Row rows[] = {
        {0, 7, 9, ""}, {3, 7, 9, ""},    {4, 1, 9, ""},    {7, 1, 9, ""},       {8, 1, 0, ""},
        {9, 1, 0, ""}, {12, 1, 0, "/s"}, {13, 1, 0, "/s"}, {528, 1, 0, "/srv"},
    };
    for (const Row& row : rows) {
        PushScanSettings s;
        // 7 and 9 differ from the 1 and 0 in the bytes, so a kept value can be told from one that
        // was read.
        s.bAutoOpenFile = 7;
        s.bOpenFolder = 9;
        s.szSaveFolder = "previous";
        const auto bytes = FileBytes(1, 0, u"/srv", row.size);
        DecodeSettingsBytes(bytes.data(), bytes.size(), s);
        EXPECT_EQ(s.bAutoOpenFile, row.autoOpen) << row.size;
        EXPECT_EQ(s.bOpenFolder, row.openFolder) << row.size;
        EXPECT_EQ(s.szSaveFolder, row.folder) << row.size;
    }
}

TEST_F(SettingsTest, ShortFileThroughTheJob) {
    ASSERT_TRUE(GetSettingsFilePath());
    WriteBytes(FilePath(), FileBytes(1, 0, u"/srv", 6));
    const PushScanSettings s = LoadPushScanSettings();
    EXPECT_EQ(s.bAutoOpenFile, 1);
    // With no file this would be 1 and the folder home/Pictures. A file that is there but short
    // starts from 0 and an empty folder instead.
    EXPECT_EQ(s.bOpenFolder, 0) << "beyond the end of the file";
    EXPECT_EQ(s.szSaveFolder, "");
}

// The folder field ends without a terminator: the 260th unit gives way to one.
TEST_F(SettingsTest, FolderWithoutTerminator) {
    PushScanSettings s;
    const auto full = FileBytes(0, 1, std::u16string(260, u'A'));
    DecodeSettingsBytes(full.data(), full.size(), s);
    EXPECT_EQ(s.szSaveFolder, std::string(259, 'A'));

    // A surrogate pair across the cut is dropped whole, never split.
    std::u16string pair(258, u'B');
    // The pair takes units 258 and 259. A terminator at 259 would leave half a character, so both
    // halves go and 258 letters remain.
    pair += u"\U0001D11E";
    const auto withPair = FileBytes(0, 1, pair);
    DecodeSettingsBytes(withPair.data(), withPair.size(), s);
    EXPECT_EQ(s.szSaveFolder, std::string(258, 'B'));

    // Bytes past 528 are never read.
    auto longer = FileBytes(0, 1, std::u16string(260, u'C'));
    longer.insert(longer.end(), {'D', 0, 'D', 0});
    DecodeSettingsBytes(longer.data(), longer.size(), s);
    EXPECT_EQ(s.szSaveFolder, std::string(259, 'C'));
}

// The job's save folder counts only when it is a directory now.
TEST_F(SettingsTest, SaveFolderMustBeADirectory) {
    ASSERT_TRUE(GetSettingsFilePath());
    const std::string file = env_ / "afile";
    test::WriteTextFile(file, "x");
    for (const auto& [folder, exists] : {std::pair<std::string, bool>{env_.ScanFolder(), true},
                                         {file, false},
                                         {env_ / "gone", false}}) {
        // The writer accepts a folder that is no directory; it is loading that looks at the disk
        // and sets bSaveFolderExists.
        ASSERT_TRUE(SaveSettingsFile(FilePath(), 0, 1, folder));
        EXPECT_EQ(LoadPushScanSettings().bSaveFolderExists, exists) << folder;
    }
}

TEST_F(SettingsTest, ReadOnlyFileCountsAsAbsentForBothSides) {
    ASSERT_TRUE(GetSettingsFilePath());
    const auto bytes = FileBytes(1, 0, u"/srv");
    WriteBytes(FilePath(), bytes);
    // The file holds 1, 0 and /srv, none of them a default, so the defaults loaded below show that
    // a file without write permission is passed over although it could be read.
    std::filesystem::permissions(FilePath(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
    const PushScanSettings loaded = LoadPushScanSettings();
    EXPECT_EQ(loaded.bAutoOpenFile, 0);
    EXPECT_EQ(loaded.bOpenFolder, 1);
    EXPECT_EQ(loaded.szSaveFolder, env_ / "home/Pictures");

    EXPECT_FALSE(SaveSettingsFile(FilePath(), 0, 1, "/elsewhere"));
    const auto after = platform::ReadWholeFile(FilePath());
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, bytes) << "a read-only file is left as it was";
}

TEST_F(SettingsTest, WriterLayoutAndRoundTrip) {
    const auto path = GetSettingsFilePath();
    ASSERT_TRUE(path);
    const std::string folder = "/home/u/\xE5\x9B\xBE\xE7\x89\x87"; // 图片
    ASSERT_TRUE(SaveSettingsFile(*path, 1, 0, folder));
    const auto bytes = platform::ReadWholeFile(*path);
    ASSERT_TRUE(bytes);
    // Compares the length as well as the bytes, so the zeros that fill the folder field are
    // checked too.
    EXPECT_EQ(*bytes, FileBytes(1, 0, u"/home/u/图片"));

    // Rewriting replaces the file whole: a shorter folder leaves zeros behind it.
    ASSERT_TRUE(SaveSettingsFile(*path, 0, 1, "/a"));
    const auto rewritten = platform::ReadWholeFile(*path);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, FileBytes(0, 1, u"/a"));

    PushScanSettings s;
    ASSERT_TRUE(ReadSettingsFile(*path, s));
    EXPECT_EQ(s.bAutoOpenFile, 0);
    EXPECT_EQ(s.bOpenFolder, 1);
    EXPECT_EQ(s.szSaveFolder, "/a");
}

TEST_F(SettingsTest, WriterRefusesFolderBeyondTheField) {
    const auto path = GetSettingsFilePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(SaveSettingsFile(*path, 0, 1, std::string(259, 'x')));
    // 259 units and the terminator fill the field, so 260 are refused. The refusal must leave the
    // file alone: reading it back gives the 259 letters saved just before.
    EXPECT_FALSE(SaveSettingsFile(*path, 0, 1, std::string(260, 'x')));
    PushScanSettings s;
    ASSERT_TRUE(ReadSettingsFile(*path, s));
    EXPECT_EQ(s.szSaveFolder, std::string(259, 'x'));
}

TEST_F(SettingsTest, WriterCannotCreateInMissingFolder) {
    // The writer creates no folders; for the usual path GetSettingsFilePath has already done that.
    EXPECT_FALSE(SaveSettingsFile(env_ / "no/such/folder/pushscan_settings.dat", 0, 1, "/a"));
}

} // namespace
} // namespace ostrada::intake
