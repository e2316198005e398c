// The job's pages through the real encoders and document writers, each result checked by an
// independent reader: the wiring between job completion and the output side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "FakeUi.h"
#include "TestSupport.h"
#include "common/InstallProfile.h"
#include "common/ResultCodes.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "transfer/CPushJob.h"

namespace ostrada::transfer {
namespace {

namespace fs = std::filesystem;

// Low byte first, as BMP stores its numbers, whatever the byte order of the machine.
void Put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A colour page as the scan job writes it: a top-down 24-bit BMP at 300 dpi.
std::vector<std::uint8_t> ColourPage(int width, int height, int sheet) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16. The
    // fixture's width of 64 needs 192 and gets no padding.
    const std::uint32_t stride = (width * 3 + 3) & ~3u;
    std::vector<std::uint8_t> b{'B', 'M'};
    // Size of the whole file: for 64 by 48 pixels, 54 + 192 * 48 = 9270 bytes.
    Put32(b, 54 + stride * height);
    Put32(b, 0);
    // The pixels start after the 14-byte file header and the 40-byte info header. ScanPages relies
    // on the same 54 when it writes the headers apart from the rows.
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, width);
    // A negative height marks the rows as stored from the top down; a positive one would turn the
    // picture upside down for a reader.
    Put32(b, static_cast<std::uint32_t>(-height));
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, stride * height);
    // Resolution in pixels per metre, across and then down: 300 dpi / 0.0254 m gives 11811.
    Put32(b, 11811);
    Put32(b, 11811);
    Put32(b, 0);
    Put32(b, 0);
    // The colours depend on column, row and sheet, so shifted rows or swapped pages change the
    // encoded result. At 64 by 48 pixels and three sheets the largest values are 252, 188 and 180,
    // which fit a byte without wrapping.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            b.push_back(static_cast<std::uint8_t>(x * 4));      // blue
            b.push_back(static_cast<std::uint8_t>(y * 4));      // green
            b.push_back(static_cast<std::uint8_t>(sheet * 60)); // red
        }
        for (std::uint32_t pad = width * 3; pad < stride; ++pad)
            b.push_back(0);
    }
    return b;
}

// Runs a real job on scanned pages made in memory, with the clock and the program launcher
// replaced. Tests adjust desc and call Take again before they scan.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::LocalTime t{2024, 3, 5, 10, 20, 30, 0};
        platform::SetClockForTesting([t] { return t; });
        // No notification server: the notifier answers no, and the settings open as they say.
        platform::SetLauncherForTesting([this](const std::vector<std::string>& argv, bool) {
            // The attempt to notify is refused and not recorded, so `launched` holds only what the
            // job opens.
            if (argv[0].ends_with("/ostrada-notify"))
                return false;
            launched.push_back(argv);
            return true;
        });
        fs::create_directories(Folder());
        desc.saveFolder = Folder();
        desc.window.nColorMode = 2;
        desc.window.nXResolution = 300;
        desc.pixelWidth = kWidth;
        desc.pixelHeight = kHeight;
        desc.autoOpenFile = 1;
        desc.openChosen = true; // the user's own choice
        job.Take(desc);
    }
    // The launcher refers to this fixture and must be gone before the fixture is. The executable
    // path is reset here for all tests, although only the OFD test sets it, so that an assertion
    // which ends that test early cannot leave it behind.
    void TearDown() override {
        platform::SetLauncherForTesting(nullptr);
        platform::SetClockForTesting(nullptr);
        platform::SetExecutablePathForTesting(std::nullopt);
    }
    std::string Folder() { return dir.path() + "/Scans"; }

    // Each page written whole, or (`blocks`) as the scan job writes it: memory for the page
    // first, the headers, then rows in blocks, each followed by its progress message.
    void ScanPages(int pages, bool blocks = false) {
        for (int sheet = 1; sheet <= pages; ++sheet) {
            platform::MemStream* stream = nullptr;
            // Each sheet asks for a stream of its own. A failed ASSERT leaves only this helper,
            // not the calling test.
            ASSERT_EQ(job.NewStream(0, &stream), SCAN_OK);
            const auto bytes = ColourPage(kWidth, kHeight, sheet);
            if (!blocks) {
                stream->Write(bytes.data(), bytes.size());
            } else {
                ASSERT_TRUE(stream->Reserve(bytes.size()));
                stream->Write(bytes.data(), 54);
                // The blocks do not follow the rows: 1000 bytes are a little over 5 rows of 192,
                // so most blocks end inside a row. The 9216 pixel bytes make nine full blocks and
                // a last one of 216.
                for (std::size_t at = 54; at < bytes.size(); at += 1000) {
                    const std::size_t n = std::min<std::size_t>(1000, bytes.size() - at);
                    ASSERT_TRUE(stream->Write(bytes.data() + at, n));
                    // The progress counts pixel bytes without the headers: 1000 after the first
                    // block, 9216 after the last.
                    const auto total = static_cast<std::int32_t>(at + n - 54);
                    ASSERT_EQ(job.TransferCallback(0, {scan::TRANSFER_MSG_STATUS, 50, total, 0}),
                              0);
                    // Adds 1 for each progress message that leaves the stream pinned. A page that
                    // is encoded only at its end adds nothing.
                    pinnedWhileArriving += stream->Pinned();
                }
            }
            // Ends the page. Whatever pinned the stream while rows arrived must have let go of it
            // by the time this call returns.
            ASSERT_EQ(job.TransferCallback(0, {scan::TRANSFER_MSG_END_OF_STREAM, 0, 0, 0}), 0);
            EXPECT_FALSE(stream->Pinned());
        }
        // Sent once, after the last page; the tests look at the saved files only after this.
        EXPECT_EQ(job.TransferCallback(0, {scan::TRANSFER_MSG_END_OF_TRANSFER, 0, 0, 0}), 0);
    }
    // Counts files with the "Jpg" prefix in the per-user folder below TMP, which the fixture
    // points at its own directory. A folder that was never created counts as none left.
    std::size_t TempPagesLeft() {
        const std::string temp = dir.path() + "/ostrada-" + std::to_string(getuid());
        std::size_t n = 0;
        if (fs::exists(temp))
            for (const auto& e : fs::directory_iterator(temp))
                n += e.path().filename().string().rfind("Jpg", 0) == 0;
        return n;
    }

    int pinnedWhileArriving = 0; // progress messages after which the page was being encoded
    static constexpr int kWidth = 64, kHeight = 48;
    ::ostrada::test::TempDir dir;
    ::ostrada::test::EnvGuard tmp{"TMP", dir.path()};
    // A graphical session: the saved document is opened.
    ::ostrada::test::EnvGuard display{"DISPLAY", ":0"};
    ui::test::FakeBackend backend;
    InstallProfile profile;
    JobDescription desc;
    CPushJob job{profile};
    std::vector<std::vector<std::string>> launched;
};

// An image type gives one file per page, numbered 001 to 003, and each must pass pngcheck on its
// own.
TEST_F(PipelineTest, ThreePngPagesAreThreeValidFiles) {
    ASSERT_TRUE(::ostrada::test::HaveProgram("pngcheck"))
        << "pngcheck is not installed (scripts/install-deps installs it)";
    desc.saveType = 6;
    job.Take(desc);
    ScanPages(3);
    ASSERT_EQ(job.SavedFiles().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string expected =
            Folder() + "/img-240305102030-00" + std::to_string(i + 1) + ".png";
        EXPECT_EQ(job.SavedFiles()[i], expected);
        std::string out;
        EXPECT_EQ(::ostrada::test::RunCommand("pngcheck '" + expected + "'", &out), 0) << out;
    }
    EXPECT_TRUE(launched.empty()) << "several files: no file opened, no folder asked for";
}

TEST_F(PipelineTest, MultiPagePdfBecomesOneDocumentAndItsPagesGo) {
    ASSERT_TRUE(::ostrada::test::HaveProgram("qpdf"))
        << "qpdf is not installed (scripts/install-deps installs it)";
    desc.saveType = 7;
    desc.multiplePushType = 1;
    job.Take(desc);
    ScanPages(3);
    const std::string pdf = Folder() + "/img-240305102030-001.pdf";
    // The whole list is compared: three pages must leave exactly one saved file, the document, and
    // none of the page files it was built from.
    ASSERT_EQ(job.SavedFiles(), std::vector<std::string>{pdf});
    std::string out;
    EXPECT_EQ(::ostrada::test::RunCommand("qpdf --check '" + pdf + "'", &out), 0) << out;
    EXPECT_EQ(::ostrada::test::RunCommand("qpdf --show-npages '" + pdf + "'", &out), 0);
    EXPECT_EQ(out, "3\n");
    EXPECT_EQ(TempPagesLeft(), 0u);
    // Comparing the full list also shows that the document was opened once and that nothing else
    // was started.
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", pdf}}));
}

TEST_F(PipelineTest, SinglePageOfdJobStillMakesAnOfdDocument) {
    ASSERT_TRUE(::ostrada::test::HaveProgram("unzip"))
        << "unzip is not installed (scripts/install-deps installs it)";
    // The zip library is loaded from the executable's folder: the build's installation image.
    platform::SetExecutablePathForTesting(std::string(OSTRADA_BIN_DIR) + "/ostrada-pushscanner");
    desc.saveType = 10;
    // Multi-page is off and there is one page, yet the result must be a document, not a bare image
    // with an .ofd name.
    desc.multiplePushType = 0;
    job.Take(desc);
    ScanPages(1);
    const std::string ofd = Folder() + "/img-240305102030-001.ofd";
    ASSERT_EQ(job.SavedFiles(), std::vector<std::string>{ofd});
    std::string out;
    EXPECT_EQ(::ostrada::test::RunCommand("unzip -t '" + ofd + "'", &out), 0) << out;
    // An OFD document is a zip archive with OFD.xml at its root, and unzip lists each entry as it
    // tests it.
    EXPECT_NE(out.find("OFD.xml"), std::string::npos) << out;
    EXPECT_EQ(TempPagesLeft(), 0u);
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", ofd}}));
}

// TIFF and JPEG pages, and the JPEG pages of a document, are encoded while their rows arrive;
// the files are exactly those of pages encoded at their end.
TEST_F(PipelineTest, PagesEncodedWhileTheyArriveGiveTheSameFiles) {
    struct Case {
        const char* name;
        int saveType;
        int multiPage;
        int pages;
    };
    const Case cases[] = {{"TIFF", 3, 0, 2}, {"JPEG", 4, 0, 2}, {"PDF", 7, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 0 holds the contents from pages written whole, index 1 those from pages written in
        // blocks.
        std::vector<std::string> files[2];
        for (int blocks = 0; blocks < 2; ++blocks) {
            job.Take(desc);
            desc.saveType = c.saveType;
            desc.multiplePushType = c.multiPage;
            desc.autoOpenFile = 0;
            job.Take(desc);
            pinnedWhileArriving = 0;
            ScanPages(c.pages, blocks != 0);
            ASSERT_FALSE(job.SavedFiles().empty());
            for (const std::string& path : job.SavedFiles()) {
                files[blocks].push_back(::ostrada::test::ReadTextFile(path));
                // Removed after reading, so that the second run does not meet the first run's
                // files; document names skip numbers that are taken on disk.
                fs::remove(path);
            }
            if (blocks) {
                // Without this check the comparison below would also pass if both runs encoded
                // their pages at the end.
                EXPECT_GT(pinnedWhileArriving, 0) << "the pages were not encoded early";
            }
        }
        EXPECT_EQ(files[0].size(), files[1].size());
        // Compared as a plain truth value, so a failure prints the short message instead of the
        // binary contents of the files.
        EXPECT_TRUE(files[0] == files[1]) << "the files differ";
        EXPECT_EQ(TempPagesLeft(), 0u);
    }
}

} // namespace
} // namespace ostrada::transfer
