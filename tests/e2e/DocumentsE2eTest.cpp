// Multi-page documents as the user finds them: one PDF or OFD in the save folder holding every
// page in scan order (or in the manual duplex order), accepted by the readers, and no
// temporary page left behind.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace ostrada::e2e {
namespace {

constexpr int kLossy = 32;

class E2eDocuments : public StagedAgentTest {
protected:
    E2eDocuments()
        : StagedAgentTest(Driver::Simulator,
                          {"qpdf", "pdfinfo", "pdftoppm", "djpeg", "unzip", "zipinfo", "xmllint"}) {
    }

    // The one file in the save folder, which must be a document of type `extension`; nothing
    // else, hidden files included, may be there.
    static std::string OnlyDocument(const Session& session, const AgentRun& run,
                                    const std::string& extension) {
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        if (files.size() != 1)
            return "";
        EXPECT_TRUE(IsOutputName(files[0], extension, run.before, run.after));
        return session.SaveFolder() + "/" + files[0];
    }
};

// Three sheets into one PDF: exactly one file, three pages of the page's size, each the chart;
// the temporary JPEG pages are gone.
TEST_F(E2eDocuments, ThreePagePdfJob) {
    Session session(*install_);
    const AgentRun run = session.Push(session.Scenario("three.ini", "pages=3\n"), "020201");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    EXPECT_TRUE(run.Traced("page scanned :3")) << run.trace;
    const std::string pdf = OnlyDocument(session, run, "pdf");
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(QpdfAccepts(pdf));
    EXPECT_EQ(PdfPages(pdf), 3);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        Image image;
        ASSERT_TRUE(DecodeWithReader(pdf, "pdf", &image, 75, page));
        EXPECT_NEAR(image.width, A4Width(75), 1);
        EXPECT_NEAR(image.height, A4Height(75), 1);
        EXPECT_TRUE(ShowsChart(image, Mode::Colour, kLossy));
    }
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

// Two sheets into one OFD: exactly one file, a package of 3 x 2 + 6 entries in order that unzip
// and xmllint accept, each page image the chart; the temporary pages and the working folder are
// gone.
TEST_F(E2eDocuments, TwoPageOfdJob) {
    Session session(*install_);
    const AgentRun run = session.Push(session.Scenario("two.ini", "pages=2\n"), "010401");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    const std::string ofd = OnlyDocument(session, run, "ofd");
    ASSERT_FALSE(ofd.empty());
    std::vector<std::string> images;
    ASSERT_TRUE(IsOfdPackage(ofd, 2, session.File("unpacked"), &images));
    for (const std::string& path : images) {
        SCOPED_TRACE(path);
        Image image;
        ASSERT_TRUE(DecodeWithReader(path, "jpg", &image));
        EXPECT_EQ(image.width, A4Width(75));
        EXPECT_EQ(image.height, A4Height(75));
        EXPECT_TRUE(ShowsChart(image, Mode::Grey, kLossy));
    }
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

// The manual duplex turn: the driver answers 24 after the second sheet, the console shows the
// prompt, and the driver's later notification decides. 8 (the user restarted the scan): two
// more sheets, and the document holds the pages as 1, 4, 2, 3. 9 (end of job) or 11 (abort):
// no more sheets, pages 1, 2. Each sheet is a solid colour, so every page shows which sheet it
// is.
TEST_F(E2eDocuments, ManualDuplexOrdersThePages) {
    const std::array<std::array<std::uint8_t, 3>, 5> sheets = {{
        {0, 0, 0},
        {255, 0, 0},   // sheet 1 red
        {0, 255, 0},   // sheet 2 green
        {0, 0, 255},   // sheet 3 blue
        {255, 255, 0}, // sheet 4 yellow
    }};
    struct Row {
        int duplexEnd;
        std::vector<int> order;
    };
    const Row rows[] = {{8, {1, 4, 2, 3}}, {9, {1, 2}}, {11, {1, 2}}};
    for (const Row& row : rows) {
        SCOPED_TRACE("notification " + std::to_string(row.duplexEnd));
        Session session(*install_);
        for (int sheet = 1; sheet <= 4; ++sheet)
            test::WriteTextFile(session.File("sheet" + std::to_string(sheet) + ".ppm"),
                                SolidPpm(8, 8, sheets[sheet]));
        const std::string device = session.Scenario(
            "duplex.ini", "pages=4\nstatus=0,24\nduplex_end=" + std::to_string(row.duplexEnd) +
                              "\nduplex_delay_ms=200\npattern=image:" + session.File("sheet") +
                              "%d.ppm\n");
        const AgentRun run = session.Push(device, "020201");
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        // The prompt's instruction, and no error.
        const std::vector<std::string> console = run.ConsoleLines();
        ASSERT_EQ(console.size(), 1u) << run.process.err;
        EXPECT_NE(console[0].find(install_->Text(8029)), std::string::npos) << console[0];

        const std::string pdf = OnlyDocument(session, run, "pdf");
        ASSERT_FALSE(pdf.empty());
        EXPECT_TRUE(QpdfAccepts(pdf));
        ASSERT_EQ(PdfPages(pdf), static_cast<int>(row.order.size()));
        for (std::size_t i = 0; i < row.order.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            Image image;
            ASSERT_TRUE(DecodeWithReader(pdf, "pdf", &image, 10, static_cast<int>(i) + 1));
            const auto& want = sheets[row.order[i]];
            EXPECT_TRUE(IsUniform(image, {want[0], want[1], want[2]}, kLossy))
                << "want sheet " << row.order[i];
        }
        EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    }
}

// A fault on the third sheet of a PDF job: its text is shown, and the two pages scanned before
// it still make one complete document; nothing partial and no temporary page stays.
TEST_F(E2eDocuments, FaultOnALaterSheetKeepsTheScannedPages) {
    Session session(*install_);
    const AgentRun run =
        session.Push(session.Scenario("late.ini", "pages=3\nfail_read=3:5:12\n"), "020201");
    // The job failed: exit status 1.
    ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(8017)})
        << run.process.err;
    const std::string pdf = OnlyDocument(session, run, "pdf");
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(QpdfAccepts(pdf));
    EXPECT_EQ(PdfPages(pdf), 2);
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

} // namespace
} // namespace ostrada::e2e
