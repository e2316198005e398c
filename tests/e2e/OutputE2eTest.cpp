// Every format a push command selects, as the user finds it in the save folder: one file named
// "img-YYMMDDhhmmss-NNN.<ext>", accepted by the format's own reader, of the page's size, and
// showing what the scanner delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"

namespace ostrada::e2e {
namespace {

// JPEG pages (also inside PDF and OFD documents) are compared within the codec's loss; the
// samples lie in the middle of large flat areas.
constexpr int kLossy = 32;

class E2eOutput : public StagedAgentTest {
protected:
    E2eOutput()
        : StagedAgentTest(Driver::Simulator, {"tiffinfo", "tifftopnm", "djpeg", "qpdf", "pdfinfo",
                                              "pdftoppm", "pngcheck", "pngtopnm", "identify",
                                              "bmptopnm", "unzip", "zipinfo", "xmllint"}) {}
    void SetUp() override {
        StagedAgentTest::SetUp();
        if (HasFatalFailure())
            return;
        plain_ = install_;
        // A family whose format code 3 means BMP instead of OFD.
        tavin_ = &Staged(Driver::Simulator, {"IsTavin=TRUE"});
        ASSERT_EQ(tavin_->Error(), "");
    }
    const Installation* plain_ = nullptr;
    const Installation* tavin_ = nullptr;
};

struct FormatRow {
    const char* name;
    const char* digits; // resolution, colour, paper (A4), format, source (flatbed), single page
    bool tavin;         // staged with IsTavin=TRUE
    const char* extension;
};

const FormatRow kFormats[] = {
    {"TIFF, colour", "020000", false, "tif"},
    {"TIFF, grey, 150 dpi", "110000", false, "tif"},
    {"TIFF, black and white", "000000", false, "tif"},
    {"JPEG, colour", "020100", false, "jpg"},
    {"JPEG, grey, 150 dpi", "110100", false, "jpg"},
    {"JPEG, black and white", "000100", false, "jpg"},
    {"PDF, colour", "020200", false, "pdf"},
    {"PDF, grey", "010200", false, "pdf"},
    {"PDF, black and white", "000200", false, "pdf"},
    {"PNG, colour", "020500", false, "png"},
    {"PNG, grey, 150 dpi", "110500", false, "png"},
    {"PNG, black and white", "000500", false, "png"},
    {"BMP (format 3 with IsTavin), colour", "020300", true, "bmp"},
    {"BMP (format 3 with IsTavin), grey", "010300", true, "bmp"},
    {"OFD, format 4, one page", "020400", false, "ofd"},
    {"OFD, format 3 without IsTavin, one page", "010300", false, "ofd"},
};

// The reader's own checks of the file's structure, beyond decoding it.
void CheckStructure(const std::string& path, const FormatRow& row) {
    const std::string ext = row.extension;
    const int dpi = DpiOfDigits(row.digits);
    const Mode mode = ModeOfDigits(row.digits);
    std::string out;
    if (ext == "tif") {
        ASSERT_TRUE(ToolAccepts({"tiffinfo", "-D", path}, &out));
        const std::string bits = mode == Mode::BlackWhite ? "1" : "8";
        const std::string samples = mode == Mode::Colour ? "3" : "1";
        const std::string photometric = mode == Mode::Colour ? "RGB color" : "min-is-black";
        for (const std::string& field :
             {"Image Width: " + std::to_string(A4Width(dpi)) +
                  " Image Length: " + std::to_string(A4Height(dpi)),
              "Resolution: " + std::to_string(dpi) + ", " + std::to_string(dpi) + " pixels/inch",
              std::string("Compression Scheme: LZW"), "Bits/Sample: " + bits,
              "Samples/Pixel: " + samples, "Photometric Interpretation: " + photometric})
            EXPECT_NE(out.find(field), std::string::npos) << "tiffinfo lacks " << field << ":\n"
                                                          << out;
    } else if (ext == "pdf") {
        EXPECT_TRUE(QpdfAccepts(path, true));
        ASSERT_TRUE(ToolAccepts({"pdfinfo", path}, &out));
        EXPECT_NE(out.find("\nPages:           1\n"), std::string::npos) << out;
    } else if (ext == "jpg") {
        // The page's resolution in dots per inch (the JFIF density unit), as the scan had it.
        ASSERT_TRUE(ToolAccepts({"identify", "-format", "%x %y %U", path}, &out));
        EXPECT_EQ(out, std::to_string(dpi) + " " + std::to_string(dpi) + " PixelsPerInch");
    } else if (ext == "png") {
        ASSERT_TRUE(ToolAccepts({"pngcheck", "-v", path}, &out));
        EXPECT_NE(out.find("\nNo errors detected in "), std::string::npos) << out;
        // pHYs holds pixels per metre; pngcheck names the dots per inch it means.
        EXPECT_NE(out.find("pixels/meter (" + std::to_string(dpi) + " dpi)"), std::string::npos)
            << out;
    } else if (ext == "bmp") {
        ASSERT_TRUE(ToolAccepts({"identify", "-format", "%m %w %h", path}, &out));
        EXPECT_EQ(out.rfind("BMP", 0), 0u) << out;
        EXPECT_NE(
            out.find(" " + std::to_string(A4Width(dpi)) + " " + std::to_string(A4Height(dpi))),
            std::string::npos)
            << out;
    }
}

// Each format: exactly one file in the save folder, named by the job's local time and number,
// passing its reader, of the page's size in pixels, showing the test chart in the job's
// colour mode.
TEST_F(E2eOutput, EveryFormatIsNamedAndPassesItsReader) {
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(std::string(row.name) + " (digits " + row.digits + ")");
        const Installation& install = row.tavin ? *tavin_ : *plain_;
        Session session(install);
        const AgentRun run = session.Push("sim", row.digits);
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;

        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        EXPECT_TRUE(IsOutputName(files[0], row.extension, run.before, run.after));
        const std::string path = session.SaveFolder() + "/" + files[0];
        CheckStructure(path, row);

        const int dpi = DpiOfDigits(row.digits);
        const Mode mode = ModeOfDigits(row.digits);
        const std::string ext = row.extension;
        Image page;
        if (ext == "ofd") {
            std::vector<std::string> images;
            ASSERT_TRUE(IsOfdPackage(path, 1, session.File("unpacked"), &images));
            ASSERT_TRUE(DecodeWithReader(images[0], "jpg", &page));
        } else {
            ASSERT_TRUE(DecodeWithReader(path, ext, &page, dpi));
        }
        // A PDF page is rendered from its size in points, which may round a pixel away.
        const int slack = ext == "pdf" ? 1 : 0;
        EXPECT_NEAR(page.width, A4Width(dpi), slack);
        EXPECT_NEAR(page.height, A4Height(dpi), slack);
        const bool lossless = ext == "tif" || ext == "png" || ext == "bmp";
        EXPECT_TRUE(ShowsChart(page, mode, lossless ? 0 : kLossy));
        // Grey and black-and-white pages stay one-component where the format says so.
        if (ext == "tif" || ext == "png" || ext == "jpg") {
            EXPECT_EQ(page.channels, mode == Mode::Colour ? 3 : 1);
        }
        EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    }
}

// The save folder keeps what it holds: a second job in the same second takes the next number
// instead of replacing the first file.
TEST_F(E2eOutput, ASecondJobNeverReplacesAFile) {
    Session session(*plain_);
    const AgentRun first = session.Push("sim", "020200");
    ASSERT_TRUE(first.process.Ok()) << first.process.Describe();
    const std::vector<std::string> before = ListFolder(session.SaveFolder());
    ASSERT_EQ(before.size(), 1u);
    const std::string firstBytes = test::ReadTextFile(session.SaveFolder() + "/" + before[0]);

    const AgentRun second = session.Push("sim", "020200");
    ASSERT_TRUE(second.process.Ok()) << second.process.Describe();
    const std::vector<std::string> after = ListFolder(session.SaveFolder());
    ASSERT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
    EXPECT_EQ(test::ReadTextFile(session.SaveFolder() + "/" + before[0]), firstBytes);
    for (const std::string& name : after) {
        EXPECT_TRUE(IsOutputName(name, "pdf", first.before, second.after));
        EXPECT_TRUE(QpdfAccepts(session.SaveFolder() + "/" + name, true));
    }
}

} // namespace
} // namespace ostrada::e2e
