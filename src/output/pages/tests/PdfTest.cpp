// The single-page PDF: byte layout against fixed examples (offsets, startxref, length),
// the fixed texts, and real readers (qpdf, pdfimages, pdftoppm) on real pages.
#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "PagesTestBase.h"
#include "output/ocr/Ocr.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"

namespace ostrada::test {
namespace {

using output::SavePageImage;
using output::WriteSinglePagePdf;

// Object offsets from the cross-reference table (index = object number) and startxref.
struct XrefTable {
    std::vector<std::uint64_t> offsets;
    std::uint64_t startxref = 0;
};

XrefTable ParseXref(const std::string& pdf) {
    XrefTable t;
    const std::size_t at = pdf.rfind("startxref\r");
    if (at == std::string::npos)
        return t;
    t.startxref = std::stoull(pdf.substr(at + 10));
    if (pdf.compare(t.startxref, 7, "xref\r0 ") != 0)
        return t;
    std::size_t pos = t.startxref + 7;
    const int count = std::stoi(pdf.substr(pos));
    pos = pdf.find('\r', pos) + 1;
    for (int i = 0; i < count; ++i, pos += 20)
        t.offsets.push_back(std::stoull(pdf.substr(pos, 10)));
    return t;
}

// Where two byte strings first differ, for readable failures of byte-exact comparisons.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    if (i == a.size() && i == b.size())
        return "identical";
    std::ostringstream s;
    s << "first difference at byte " << i << " (sizes " << a.size() << " and " << b.size() << ")";
    return s.str();
}

class PagesPdfTest : public PagesTest {
protected:
    ~PagesPdfTest() override { output::SetPdfJpegStepForTesting(nullptr); }

    // A JPEG step that hands back `size` bytes and remembers the quality it was asked for.
    void InjectJpeg(std::size_t size) {
        output::SetPdfJpegStepForTesting(
            [this, size](const output::PageImage&, int quality, std::vector<std::uint8_t>* jpeg) {
                askedQuality_ = quality;
                jpeg->assign(size, 0x55);
                (*jpeg)[0] = 0xFF, (*jpeg)[1] = 0xD8, (*jpeg)[size - 2] = 0xFF,
                (*jpeg)[size - 1] = 0xD9;
                return true;
            });
    }
    int askedQuality_ = -1;
};

// 2480 x 3507 colour at 300 dpi with a 1,000-byte JPEG.
TEST_F(PagesPdfTest, ColourA4PageMatchesTheWorkedExample) {
    InjectJpeg(1000);
    TestPage page = MakeTestPage(2480, 3507, 24, 300);
    TraceCapture trace;
    const std::string path = Out("page.pdf");
    ASSERT_EQ(SavePageImage(&page.stream, path, SAVE_TYPE_PDF, 2, SAVE_TYPE_PDF), 0);
    const std::string pdf = ReadBytes(path);
    EXPECT_EQ(pdf.size(), 2020u);
    const XrefTable x = ParseXref(pdf);
    EXPECT_EQ(x.offsets,
              (std::vector<std::uint64_t>{0, 10, 25, 74, 89, 104, 1638, 189, 274, 292, 454}));
    EXPECT_EQ(x.startxref, 1722u);
    for (std::size_t i = 1; i < x.offsets.size(); ++i)
        EXPECT_EQ(
            pdf.compare(x.offsets[i], std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"),
            0)
            << "object " << i;
    EXPECT_EQ(askedQuality_, 65);
    // Fixed texts, as they must appear byte for byte.
    for (const char* piece :
         {"%PDF-1.3 \r1 0 obj\rendobj\r2 0 obj\r<<\r/Type /Catalog\r/Pages 6 0 R\r>>\rendobj\r",
          "5 0 obj\r<</Creator()/Title()/Author()/Subject(image)/Producer(Push "
          "Ostrada)>>\rendobj\r",
          "7 0 obj\r<<\r/Length 8 0 R\r>>\rstream\r\nq\r595 0 0 841 0 0 cm \r/im1 "
          "Do\rQ\rendstream\rendobj\r8 0 obj\r32\rendobj\r",
          "/ProcSet [/PDF /ImageC]\r>>\r/Contents [ 7 0 R ]\r/MediaBox [ 0 0 595 841 "
          "]\r>>\rendobj\r",
          "/Width 2480\r/Height 3507\r/Filter /DCTDecode\r/BitsPerComponent 8\r/ColorSpace "
          "/DeviceRGB \r/Length 1000\r>>\rstream\r\n\xFF\xD8",
          "6 0 obj\r<<\r/Kids [9 0 R ]\r/Count 1\r/Type /Pages\r/MediaBox [ 0 0 595 841 "
          "]\r>>\rendobj\rxref\r0 11\r0000000000 65535 f \r0000000010 00000 n \r",
          "trailer\r<<\r/Size 11\r/Root 2 0 R\r/Info 5 0 R\r>>\rstartxref\r1722\r%%EOF\r"})
        EXPECT_NE(pdf.find(piece), std::string::npos) << piece;
    EXPECT_EQ(pdf.find('\n'), pdf.find("stream\r\n") + 7)
        << "only the keyword stream is followed by LF";
    for (const char* line : {"save PDF!!!!!!!!!!!!!!!!!!!!1", "try to open PDF", "Create PDF",
                             "CX: 595,CY:841", "nResolution: 300", "Quality: 65", "Close PDF"})
        EXPECT_TRUE(trace.HasLine(line)) << line;
    EXPECT_TRUE(trace.HasLine(path));
    // The same page gives the same bytes: the golden file holds them.
    const std::string goldenPath = std::string(OSTRADA_SOURCE_DIR) +
                                   "/src/output/pages/tests/golden/colour-a4-300dpi-jpeg1000.pdf";
    // OSTRADA_UPDATE_GOLDEN=1 rewrites the golden file after a deliberate change of layout.
    if (std::getenv("OSTRADA_UPDATE_GOLDEN"))
        WriteTextFile(goldenPath, pdf);
    const std::string golden = ReadBytes(goldenPath);
    EXPECT_EQ(FirstDifference(pdf, golden), "identical");
}

// The same page in black and white: the rows go in uncompressed, 310 bytes each.
TEST_F(PagesPdfTest, BlackAndWhiteA4PageMatchesTheWorkedExample) {
    TestPage page = MakeTestPage(2480, 3507, 1, 300);
    const std::string path = Out("page.pdf");
    ASSERT_EQ(WriteSinglePagePdf(&page.stream, path), 0);
    const std::string pdf = ReadBytes(path);
    const XrefTable x = ParseXref(pdf);
    ASSERT_EQ(x.offsets.size(), 11u);
    EXPECT_EQ(x.offsets[6], 1087767u);
    EXPECT_EQ((std::vector<std::uint64_t>(x.offsets.begin() + 7, x.offsets.end())),
              (std::vector<std::uint64_t>{189, 274, 292, 429}));
    EXPECT_EQ(x.startxref, 1087851u);
    EXPECT_NE(pdf.find("/ProcSet [/PDF /ImageB]\r>>\r/Contents [ 7 0 R  ]\r>>\rendobj\r10 0 obj"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Height 3507\r/BitsPerComponent 1\r/ColorSpace /DeviceGray\r/Length "
                       "1087170\r>>\rstream\r\n"),
              std::string::npos);
    // The first image row is the page's top row, as the page stores it (0 bits black).
    const std::size_t data = pdf.find("stream\r\n", pdf.find("10 0 obj")) + 8;
    const std::uint8_t* top = page.stream.Data() + 54 + 8;
    EXPECT_EQ(pdf.compare(data, 310, std::string(reinterpret_cast<const char*>(top), 310)), 0);
}

TEST_F(PagesPdfTest, MediaBoxFollowsTheReportedResolution) {
    InjectJpeg(100);
    TestPage page = MakeTestPage(2480, 8, 8, 299);
    ASSERT_EQ(WriteSinglePagePdf(&page.stream, Out("page.pdf")), 0);
    EXPECT_NE(ReadBytes(Out("page.pdf")).find("/MediaBox [ 0 0 597 1 ]"), std::string::npos);
}

TEST_F(PagesPdfTest, JpegQualityFollowsTheResolution) {
    const std::pair<int, int> cases[] = {{75, 91}, {150, 82}, {200, 76}, {300, 65}, {600, 30}};
    for (auto [dpi, quality] : cases) {
        InjectJpeg(100);
        TestPage page = MakeTestPage(64, 64, 24, dpi);
        // A new name each time: a page never replaces a file.
        ASSERT_EQ(WriteSinglePagePdf(&page.stream, Out("q" + std::to_string(dpi) + ".pdf")), 0);
        EXPECT_EQ(askedQuality_, quality) << dpi << " dpi";
    }
}

struct RealPdfCase {
    const char* name;
    int bitsPerPixel;
    // Largest channel difference at the block centres between the rendering at the page's own
    // resolution and the page. Block edges are left out: the renderer smooths image edges and
    // may place them half a pixel off.
    int maxDiff;
};

// The largest channel difference over points well inside the 16 x 16 blocks of the test
// pattern (and off its diagonal line).
int MaxDiffAtBlockCentres(const Picture& a, const Picture& b) {
    int worst = 0;
    for (int y = 10; y < a.height && y < b.height; y += 16)
        for (int x = 5; x < a.width && x < b.width; x += 16) {
            const Rgb p = a.At(x, y), q = b.At(x, y);
            worst =
                std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    return worst;
}

class PagesRealPdfTest : public PagesTest, public ::testing::WithParamInterface<RealPdfCase> {};

// 400 x 300 pixels at 150 dpi: a 192 x 144 point page that pdftoppm at 150 dpi renders back
// to 400 x 300 pixels.
TEST_P(PagesRealPdfTest, ReadersAcceptAndRenderThePage) {
    const RealPdfCase& c = GetParam();
    TestPage page = MakeTestPage(400, 300, c.bitsPerPixel, 150);
    const std::string path = Out("page.pdf");
    ASSERT_EQ(WriteSinglePagePdf(&page.stream, path), 0);
    std::string check;
    const int status = RunCommand("qpdf --check '" + path + "' 2>&1", &check);
    // Objects 1, 3 and 4 are empty by design; qpdf reads them as null and says so. Nothing
    // else may be reported.
    EXPECT_TRUE(status == 0 || status == 3) << check; // 3: succeeded with warnings
    std::istringstream lines(check);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("WARNING") != std::string::npos || l.find("ERROR") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(
                l, std::regex(R"(object [134] 0, offset \d+\): empty object treated as null)")))
                << l;
        }
    }
    EXPECT_TRUE(check.find("operation succeeded") != std::string::npos ||
                check.find("No syntax or stream encoding errors found") != std::string::npos)
        << check;

    std::string images;
    ASSERT_EQ(RunCommand("pdfimages -list '" + path + "'", &images), 0);
    if (c.bitsPerPixel == 1) {
        EXPECT_TRUE(
            std::regex_search(images, std::regex(R"(image\s+400\s+300\s+gray\s+1\s+1\s+image)")))
            << images;
    } else {
        // Grey pages too: the PDF declares DeviceRGB, so the JPEG has three components.
        EXPECT_TRUE(
            std::regex_search(images, std::regex(R"(image\s+400\s+300\s+rgb\s+3\s+8\s+jpeg)")))
            << images;
    }
    ASSERT_EQ(
        RunCommand("pdftoppm -r 150 -singlefile -png '" + path + "' '" + tmp_ / "render" + "'"), 0);
    Picture rendered;
    ASSERT_TRUE(DecodeWithImageMagick(tmp_ / "render.png", &rendered));
    ASSERT_EQ(rendered.width, 400);
    ASSERT_EQ(rendered.height, 300);
    EXPECT_LE(MaxDiffAtBlockCentres(rendered, page.picture), c.maxDiff);
    EXPECT_LT(rendered.At(3, 3).r, 40); // upright: the mark is at the top left
    // The page's JPEG was made in memory: no temporary file was left, or ever needed.
    EXPECT_TRUE(PrivateTempEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, PagesRealPdfTest,
                         ::testing::Values(RealPdfCase{"BlackAndWhite", 1, 0},
                                           RealPdfCase{"Grey", 8, 6},
                                           RealPdfCase{"Colour", 24, 24}),
                         [](const auto& p) { return std::string(p.param.name); });

// A page with recognised words: the text layer of the multi-page writer, its font as objects
// 11 to 16 after the page tree, every offset right, the page turned as recognition found it;
// readers find the words. A page without words is written byte for byte as without text.
TEST_F(PagesPdfTest, PageWithWordsGetsAnInvisibleTextLayer) {
    output::OcrPage words;
    words.width = 400;
    words.height = 300;
    const auto word = [](int left, int top, int right, bool lineStart, const char* text) {
        output::OcrWord w;
        w.left = left, w.top = top, w.right = right, w.bottom = top + 30;
        w.baseX1 = 20, w.baseY1 = top + 30, w.baseX2 = 380, w.baseY2 = top + 30;
        w.lineStart = lineStart;
        w.text = text;
        return w;
    };
    words.words = {word(20, 40, 140, true, "Hello"), word(160, 40, 320, false, "Привет"),
                   word(20, 120, 120, true, "世界")};
    for (const int bits : {1, 24}) {
        for (const int rotate : {0, 90}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, turned " + std::to_string(rotate));
            words.rotate = rotate;
            TestPage page = MakeTestPage(400, 300, bits, 150);
            const std::string path =
                Out("text-" + std::to_string(bits) + "-" + std::to_string(rotate) + ".pdf");
            ASSERT_EQ(WriteSinglePagePdf(&page.stream, path, &words), 0);
            const std::string pdf = ReadBytes(path);
            const XrefTable x = ParseXref(pdf);
            ASSERT_EQ(x.offsets.size(), 17u);
            for (std::size_t i = 1; i < x.offsets.size(); ++i)
                EXPECT_EQ(pdf.compare(x.offsets[i], std::to_string(i).size() + 6,
                                      std::to_string(i) + " 0 obj"),
                          0)
                    << "object " << i;
            EXPECT_NE(pdf.find("/Font <<\r/F1 11 0 R\r>>\r"), std::string::npos);
            EXPECT_NE(pdf.find("3 Tr"), std::string::npos);
            EXPECT_EQ(pdf.find("/Rotate 90\r") != std::string::npos, rotate == 90);
            std::string check;
            const int status = RunCommand("qpdf --check '" + path + "' 2>&1", &check);
            EXPECT_TRUE(status == 0 || status == 3) << check;
            EXPECT_TRUE(check.find("operation succeeded") != std::string::npos ||
                        check.find("No syntax or stream encoding errors found") !=
                            std::string::npos)
                << check;
            std::string text;
            ASSERT_EQ(RunCommand("pdftotext -enc UTF-8 '" + path + "' -", &text), 0);
            EXPECT_NE(text.find("Hello Привет"), std::string::npos) << text;
            EXPECT_NE(text.find("世界"), std::string::npos) << text;
        }
    }
    // No words: the same bytes as a page written without text.
    InjectJpeg(1000);
    TestPage page = MakeTestPage(2480, 3507, 24, 300);
    const output::OcrPage none{2480, 3507, 180, {}};
    ASSERT_EQ(WriteSinglePagePdf(&page.stream, Out("none.pdf"), &none), 0);
    const std::string golden =
        ReadBytes(std::string(OSTRADA_SOURCE_DIR) +
                  "/src/output/pages/tests/golden/colour-a4-300dpi-jpeg1000.pdf");
    EXPECT_EQ(FirstDifference(ReadBytes(Out("none.pdf")), golden), "identical");
}

// A page that cannot be written leaves no file: neither a broken JPEG step nor a broken page.
TEST_F(PagesPdfTest, PageThatCannotBeWrittenLeavesNoFile) {
    output::SetPdfJpegStepForTesting(
        [](const output::PageImage&, int, std::vector<std::uint8_t>*) { return false; });
    TestPage page = MakeTestPage(64, 64, 24, 300);
    EXPECT_EQ(WriteSinglePagePdf(&page.stream, Out("a.pdf")), -1);
    platform::MemStream truncated;
    truncated.Write(page.stream.Data(), page.stream.Size() - 100);
    EXPECT_EQ(WriteSinglePagePdf(&truncated, Out("b.pdf")), -1);
    EXPECT_EQ(WriteSinglePagePdf(nullptr, Out("c.pdf")), -1);
    EXPECT_TRUE(OutEntries().empty());
    EXPECT_TRUE(PrivateTempEntries().empty());
}

} // namespace
} // namespace ostrada::test
