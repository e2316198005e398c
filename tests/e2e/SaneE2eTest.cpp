// Push jobs through the SANE bridge from SANE's virtual scanner (the "test" backend, through the
// project's SANE configuration): the feeder into one PDF as scripts/demo runs it, a flatbed page,
// and the device faults that the backend injects, each ending with its text and no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"

namespace ostrada::e2e {
namespace {

class E2eSane : public StagedAgentTest {
protected:
    E2eSane() : StagedAgentTest(Driver::Sane, {"qpdf", "pdfinfo", "pdftoppm", "djpeg"}) {}
};

// scripts/demo's job: 150 dpi, colour, A4, PDF, the feeder, several pages. The virtual
// scanner's feeder holds ten sheets: one PDF of ten pages, nothing else, no temporary page.
TEST_F(E2eSane, FeederIntoOnePdf) {
    Session session(*install_);
    const AgentRun run = session.Push("test:0", "120211");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    EXPECT_TRUE(run.Traced("page scanned :10")) << run.trace;
    EXPECT_FALSE(run.Traced("page scanned :11")) << run.trace;
    EXPECT_TRUE(run.Traced("CScanUtility::Scan() nLastError:0")) << run.trace;

    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_TRUE(IsOutputName(files[0], "pdf", run.before, run.after));
    const std::string pdf = session.SaveFolder() + "/" + files[0];
    EXPECT_TRUE(QpdfAccepts(pdf));
    std::string info;
    ASSERT_TRUE(ToolAccepts({"pdfinfo", pdf}, &info));
    EXPECT_NE(info.find("\nPages:           10\n"), std::string::npos) << info;
    for (int page : {1, 10}) {
        SCOPED_TRACE("page " + std::to_string(page));
        Image image;
        ASSERT_TRUE(DecodeWithReader(pdf, "pdf", &image, 150, page));
        EXPECT_NEAR(image.width, A4Width(150), 1);
        EXPECT_NEAR(image.height, A4Height(150), 1);
    }
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

// One flatbed page as JPEG, of the page's size; the backend's solid test pictures prove that
// the pixels are the device's (and that black stays black).
TEST_F(E2eSane, FlatbedSinglePageJpeg) {
    struct Row {
        const char* picture;
        int value;
    };
    for (const Row& row : {Row{"Solid black", 0}, Row{"Solid white", 255}}) {
        SCOPED_TRACE(row.picture);
        Session session(*install_);
        const AgentRun run = session.Push(
            "test:0", "020100", {std::string("OSTRADA_SANE_OPTIONS=test-picture=") + row.picture});
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        EXPECT_TRUE(IsOutputName(files[0], "jpg", run.before, run.after));
        Image image;
        ASSERT_TRUE(DecodeWithReader(session.SaveFolder() + "/" + files[0], "jpg", &image));
        EXPECT_EQ(image.width, A4Width(75));
        EXPECT_EQ(image.height, A4Height(75));
        EXPECT_EQ(image.channels, 3);
        EXPECT_TRUE(IsUniform(image, {row.value, row.value, row.value}, 8));
    }
}

// Faults the backend injects on the first page (its read-return-value option), in a flatbed
// JPEG job and in a feeder PDF job: the fault's text on standard error, once; nothing in the
// save folder, nothing left in the temporary folder.
TEST_F(E2eSane, InjectedFaultsShowTheirTextAndSaveNothing) {
    struct Row {
        const char* status;
        int text;
    };
    const Row rows[] = {
        {"SANE_STATUS_JAMMED", 8023},
        {"SANE_STATUS_COVER_OPEN", 8024},
        {"SANE_STATUS_IO_ERROR", 8017},
        {"SANE_STATUS_NO_DOCS", 8026},
    };
    for (const Row& row : rows) {
        for (const char* digits : {"020100", "020211"}) {
            SCOPED_TRACE(std::string(row.status) + ", digits " + digits);
            Session session(*install_);
            const AgentRun run =
                session.Push("test:0", digits,
                             {std::string("OSTRADA_SANE_OPTIONS=read-return-value=") + row.status});
            // The job failed: exit status 1.
            ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
            EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{install_->ErrorLine(row.text)})
                << run.process.err;
            EXPECT_FALSE(run.Traced("page scanned :1")) << run.trace;
            EXPECT_EQ(ListFolder(session.SaveFolder()), std::vector<std::string>{});
            EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
        }
    }
}

} // namespace
} // namespace ostrada::e2e
