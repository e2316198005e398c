// The text layer of a searchable PDF, checked with real readers: pdftotext and MuPDF find the
// words in order, qpdf accepts the file. Pages with known text are rendered here at 300 dpi
// (English, German, Russian, Chinese, and turned pages) and recognised by the OCR module
// (Tesseract); the character mapping of every script is checked on words given directly.
// A missing engine or language still gives the document, without text, and one reason.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "OcrChecks.h"
#include "OcrFixture.h"
#include "TestSupport.h"
#include "common/SaveTypes.h"
#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#include "output/documents/PdfWriter.h"
#include "output/ocr/Ocr.h"
#include "output/ocr/OcrLanguages.h"
#include "output/pages/PageImage.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace ostrada::output {
namespace {

namespace fs = std::filesystem;

constexpr int kDpi = 300;
constexpr int kWidth = 1800, kHeight = 2400; // 6 x 8 inches at 300 dpi

const std::string kModule = std::string(OSTRADA_BIN_DIR) + "/" + kOcrModuleFileName;

using test::LinesInOrder;
using test::Squeezed;

std::string Shell(const std::string& command) {
    std::string output;
    EXPECT_EQ(test::RunCommand(command + " 2>&1", &output), 0) << command << "\n" << output;
    return output;
}

// The file is a sound PDF to qpdf and MuPDF.
void ExpectReadersAccept(const std::string& pdf) {
    const std::string qpdf = Shell("qpdf --check '" + pdf + "'");
    EXPECT_NE(qpdf.find("No syntax or stream encoding errors"), std::string::npos) << qpdf;
    const std::string mupdf = Shell("mutool info '" + pdf + "'");
    EXPECT_EQ(mupdf.find("error"), std::string::npos) << mupdf;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PdfToText(const std::string& pdf) {
    return Shell("pdftotext -enc UTF-8 '" + pdf + "' -");
}
std::string MuPdfText(const std::string& pdf) {
    return Shell("mutool draw -q -F txt -o - '" + pdf + "'");
}

class OcrTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(save_);
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(pages_);
    }

    std::string Page(const std::string& language, int rotate, const std::string& name) {
        const std::string path = pages_ + "/" + name + ".jpg";
        EXPECT_TRUE(
            test::RenderFixturePage(path, test::Fixture(language), kWidth, kHeight, kDpi, rotate));
        return path;
    }

    // The pages recognised and assembled as a job does: handed over one by one while they
    // arrive, the document completed at the end (ahead when the order fits, else at the end).
    // The page's picture as the scan delivers it (before its JPEG), in grey.
    std::shared_ptr<const OcrImage> Picture(const std::string& language, int rotate) {
        bitmaps_.push_back(
            test::RenderFixtureBitmap(test::Fixture(language), kWidth, kHeight, kDpi, rotate));
        PageImage page;
        const std::string& bmp = bitmaps_.back();
        EXPECT_EQ(
            ReadPageImage(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size(), &page),
            PageReadResult::Ok);
        return GreyPageImage(page);
    }

    std::string Document(std::vector<std::string> pages, const OcrOptions& options,
                         const std::string& module, std::string* unavailable = nullptr,
                         int oddPageCount = 0,
                         std::vector<std::shared_ptr<const OcrImage>> pictures = {}) {
        const std::string target = save_ + "/doc" + std::to_string(++documents_) + ".pdf";
        auto ahead =
            DocumentAhead::Begin(SAVE_TYPE_PDF, save_, kWidth, kHeight, kDpi, options, module);
        EXPECT_NE(ahead, nullptr);
        if (!ahead)
            return target;
        for (std::size_t i = 0; i < pages.size(); ++i)
            ahead->PageSaved(pages[i], i < pictures.size() ? pictures[i] : nullptr);
        DocumentJob job;
        job.pageFiles = &pages;
        job.saveFolder = save_;
        job.pixelWidth = kWidth;
        job.pixelHeight = kHeight;
        job.resolution = kDpi;
        job.oddPageCount = oddPageCount;
        job.nameDocument = [target](std::string* path) {
            *path = target;
            return 1;
        };
        job.ahead = ahead.get();
        EXPECT_EQ(CreatePdfFromJpg(job), 0);
        if (unavailable)
            *unavailable = ahead->TextNotice();
        return target;
    }

    test::TempDir dir_;
    test::EnvGuard tmp_{"TMP", dir_ / "tmp"};
    std::string save_ = dir_ / "scans";
    std::string pages_ = dir_ / "pages";
    int documents_ = 0;
    std::vector<std::string> bitmaps_;
};

// --- the text layer itself, every script ---

TEST(OcrTextLayer, EveryScriptIsCopiedAndSearchedAsWritten) {
    test::TempDir dir;
    const std::string jpeg = dir / "white.jpg";
    ASSERT_TRUE(
        test::RenderFixturePage(jpeg, {"eng", "DejaVu Sans", {}}, kWidth, kHeight, kDpi, 0));
    // Lines of words as the engine gives them: boxes in pixels, the line's baseline.
    const std::vector<std::vector<std::string>> lines = {
        {"Latin:", "Größe", "façade", "naïve"}, {"Greek:", "Καλημέρα", "κόσμε"},
        {"Cyrillic:", "Съешь", "ещё", "булок"}, {"CJK:", "北京", "東京", "서울"},
        {"Arabic:", "مرحبا", "بالعالم"},        {"Beyond:", "𠀀𠀁", "𝔘𝔫𝔦"},
    };
    OcrPage page;
    page.width = kWidth;
    page.height = kHeight;
    int y = 200;
    for (const auto& line : lines) {
        int x = 150;
        for (std::size_t i = 0; i < line.size(); ++i) {
            OcrWord word;
            word.left = x;
            word.right = x + 60 * static_cast<int>(line[i].size() / 2 + 1);
            if (line.front() == "Arabic:" && i > 0) { // read from the right: the first word
                word.right = 1600 - (x - 150);        // rightmost
                word.left = word.right - 60 * static_cast<int>(line[i].size() / 2 + 1);
            }
            word.top = y - 50;
            word.bottom = y + 12;
            word.baseX1 = 150;
            word.baseY1 = y;
            word.baseX2 = 1600;
            word.baseY2 = y;
            word.lineStart = i == 0;
            word.text = line[i];
            page.words.push_back(word);
            x += 60 * static_cast<int>(line[i].size() / 2 + 1) + 40;
        }
        y += 150;
    }
    const std::string pdf = dir / "scripts.pdf";
    PdfDocument* doc = PDF_NewDocument(kWidth, kHeight, true);
    ASSERT_NE(doc, nullptr);
    const auto length = static_cast<std::int32_t>(fs::file_size(jpeg));
    ASSERT_EQ(PDF_AddJpeg(doc, jpeg, kWidth, kHeight, kDpi, length, &page), 0);
    ASSERT_EQ(PDF_AddJpeg(doc, jpeg, kWidth, kHeight, kDpi, length, nullptr), 0); // no words
    ASSERT_EQ(PDF_EndDocument(doc, nullptr), 0);
    ASSERT_EQ(PDF_ToFile(doc, pdf), 0);

    ExpectReadersAccept(pdf);
    const std::string fonts = Shell("pdffonts '" + pdf + "'");
    EXPECT_NE(
        fonts.find(
            "GlyphLessFont                        CID TrueType      Identity-H       yes no  yes"),
        std::string::npos)
        << fonts;
    const std::string poppler = PdfToText(pdf), mupdf = MuPdfText(pdf);
    for (const auto& line : lines) {
        std::string joined;
        for (const std::string& word : line)
            joined += (joined.empty() ? "" : " ") + word;
        if (line.front() != "Arabic:") {
            EXPECT_NE(poppler.find(joined), std::string::npos) << joined << " in\n" << poppler;
            EXPECT_NE(mupdf.find(joined), std::string::npos) << joined << " in\n" << mupdf;
            continue;
        }
        // Right to left: pdftotext gives every word in reading order; MuPDF's plain text gives
        // the characters as they stand on the page, from the left (its own choice, the same
        // for any PDF of such text), so there the word is found from its end.
        for (std::size_t i = 1; i < line.size(); ++i) {
            EXPECT_NE(poppler.find(line[i]), std::string::npos) << line[i] << " in\n" << poppler;
            const std::u16string units = platform::Utf8ToUtf16(line[i]);
            const std::string seen =
                platform::Utf16ToUtf8(std::u16string(units.rbegin(), units.rend()));
            EXPECT_NE(mupdf.find(seen), std::string::npos) << seen << " in\n" << mupdf;
        }
    }
}

TEST(OcrTextLayer, CodesAreGivenOncePerCharacterInOrderOfFirstUse) {
    PdfTextCodes codes;
    int count = 0;
    EXPECT_EQ(codes.Encode("aba", &count), "000100020001");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(codes.Encode("𠀀b", &count), "00030002"); // one code for a supplementary character
    EXPECT_EQ(count, 2);
    const std::string cmap = PdfToUnicodeCMap(codes);
    EXPECT_NE(cmap.find("3 beginbfchar\n<0001> <0061>\n<0002> <0062>\n<0003> <D840DC00>\n"),
              std::string::npos)
        << cmap;
    EXPECT_EQ(PdfCidToGidMap(codes), std::string("\0\0\0\1\0\1\0\1", 8));
}

TEST(OcrLanguageCodes, OnlyPlainCodesAreTaken) {
    const struct {
        std::string given;
        std::vector<std::string> codes;
    } cases[] = {
        {"eng", {"eng"}},
        {"eng+deu+chi_sim", {"eng", "deu", "chi_sim"}},
        {"", {}},
        {"eng+", {}},
        {"+eng", {}},
        {"../eng", {}},
        {"eng/x", {}},
        {"en g", {}},
        {"eng+.", {}},
        {std::string(33, 'a'), {}},
        {std::string(32, 'a'), {std::string(32, 'a')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitOcrLanguages(c.given), c.codes) << c.given;
    EXPECT_EQ(OcrLanguagePackage("chi_sim"), "tesseract-ocr-chi-sim");
}

// --- recognition of rendered pages ---

class OcrLanguages : public OcrTest, public testing::WithParamInterface<const char*> {};

// Recognised from the picture before its compression, as a job does it.
TEST_P(OcrLanguages, FixturePageGivesItsWordsInOrder) {
    const std::string language = GetParam();
    const std::string pdf = Document({Page(language, 0, "upright")}, OcrOptions{language, true},
                                     kModule, nullptr, 0, {Picture(language, 0)});
    ASSERT_TRUE(fs::exists(pdf));
    ExpectReadersAccept(pdf);
    const auto& lines = test::Fixture(language).lines;
    EXPECT_TRUE(LinesInOrder(PdfToText(pdf), lines));
    EXPECT_TRUE(LinesInOrder(MuPdfText(pdf), lines));
    // An upright page is not turned.
    EXPECT_EQ(Shell("qpdf --show-object=9 '" + pdf + "'").find("/Rotate"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scripts, OcrLanguages, testing::Values("eng", "deu", "rus", "chi_sim"));

class OcrTurnedPages : public OcrTest, public testing::WithParamInterface<int> {};

// A sheet fed sideways or upside down: the page is turned upright by its /Rotate (the picture
// is not encoded again) and its words read in order.
TEST_P(OcrTurnedPages, PageIsTurnedUprightAndReadsInOrder) {
    const int turned = GetParam();
    const std::vector<std::string> pages = {Page("eng", 0, "first"), Page("eng", turned, "turned")};
    const std::string first = ReadFile(pages[1]);
    const std::string pdf = Document(pages, OcrOptions{"eng", true}, kModule);
    ExpectReadersAccept(pdf);
    // Objects: fonts 2 to 7, page 1 from 8 (image 8, page 9), page 2 from 13 (image, page 14).
    const std::string page2 = Shell("qpdf --show-object=14 '" + pdf + "'");
    EXPECT_NE(page2.find("/Rotate " + std::to_string((360 - turned) % 360)), std::string::npos)
        << page2;
    EXPECT_EQ(Shell("qpdf --show-object=9 '" + pdf + "'").find("/Rotate"), std::string::npos);
    // The page's picture is the JPEG as saved.
    EXPECT_TRUE(Shell("qpdf --show-object=13 --raw-stream-data '" + pdf + "'") == first);
    const auto& lines = test::Fixture("eng").lines;
    std::vector<std::string> twice = lines;
    twice.insert(twice.end(), lines.begin(), lines.end());
    EXPECT_TRUE(LinesInOrder(PdfToText(pdf), twice));

    // Orientation off: the same page keeps its orientation.
    const std::string kept =
        Document({Page("eng", turned, "kept")}, OcrOptions{"eng", false}, kModule);
    EXPECT_EQ(Shell("qpdf --show-object=9 '" + kept + "'").find("/Rotate"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Turns, OcrTurnedPages, testing::Values(90, 180, 270));

// Pages put in another order at the end (a manual duplex turn) keep their own words.
TEST_F(OcrTest, PagesInManualDuplexOrderKeepTheirWords) {
    const std::vector<std::string> pages = {Page("eng", 0, "a"), Page("deu", 0, "b"),
                                            Page("rus", 0, "c")};
    const std::string pdf = Document(pages, OcrOptions{"eng+deu+rus", true}, kModule, nullptr, 2,
                                     {Picture("eng", 0), Picture("deu", 0), Picture("rus", 0)});
    ExpectReadersAccept(pdf);
    std::vector<std::string> order = test::Fixture("eng").lines; // pages 1, 3, 2
    for (const char* language : {"rus", "deu"})
        for (const std::string& line : test::Fixture(language).lines)
            order.push_back(line);
    EXPECT_TRUE(LinesInOrder(PdfToText(pdf), order));
}

TEST(OcrPicture, PageStreamsOfEveryDepthBecomeGrey) {
    // 3 x 2 pixels, bottom-up: stored row 0 is the bottom row.
    const auto stream = [](int bits, const std::string& palette, const std::string& rows) {
        std::string bmp = "BM";
        const auto put = [&bmp](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        put(static_cast<std::uint32_t>(54 + palette.size() + rows.size()), 4);
        put(0, 4);
        put(static_cast<std::uint32_t>(54 + palette.size()), 4);
        for (const std::uint32_t v : {40u, 3u, 2u})
            put(v, 4);
        put(1, 2);
        put(static_cast<std::uint32_t>(bits), 2);
        for (const std::uint32_t v :
             {0u, static_cast<std::uint32_t>(rows.size()), 11811u, 11811u, 0u, 0u})
            put(v, 4);
        return bmp + palette + rows;
    };
    std::string grey256;
    for (int i = 0; i < 256; ++i)
        grey256 += std::string(3, static_cast<char>(255 - i)) + '\0'; // an inverted palette
    const struct {
        int bits;
        std::string palette, rows;
        std::vector<std::uint8_t> expected; // top row first
    } cases[] = {
        {24,
         "",
         std::string("\x00\x00\xff"
                     "\x00\xff\x00"
                     "\xff\x00\x00"
                     "\0\0\0",
                     12) +
             std::string("\xff\xff\xff"
                         "\x00\x00\x00"
                         "\x80\x80\x80"
                         "\0\0\0",
                         12),
         {255, 0, 128, 76, 150, 29}},
        {8,
         grey256,
         std::string("\x00\x01\xff\0", 4) + std::string("\x10\x20\x30\0", 4),
         {239, 223, 207, 255, 254, 0}},
        {1,
         std::string("\0\0\0\0\xff\xff\xff\0", 8),
         std::string("\xa0\0\0\0", 4) + std::string("\x40\0\0\0", 4),
         {0, 255, 0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        const std::string bmp = stream(c.bits, c.palette, c.rows);
        PageImage page;
        ASSERT_EQ(
            ReadPageImage(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size(), &page),
            PageReadResult::Ok)
            << c.bits;
        const auto grey = GreyPageImage(page);
        ASSERT_NE(grey, nullptr);
        EXPECT_EQ(grey->width, 3);
        EXPECT_EQ(grey->height, 2);
        EXPECT_EQ(grey->pixels, c.expected) << c.bits << " bits";
    }
}

// --- without the engine or its data ---

TEST_F(OcrTest, MissingEngineOrDataSavesTheDocumentWithoutTextAndSaysWhy) {
    const struct {
        const char* languages;
        std::string module;
        const char* reason;
        bool text; // recognised with the languages there are
    } cases[] = {
        {"eng", dir_ / "nowhere/ostrada-ocr.so", "the OCR module ostrada-ocr.so is not installed",
         false},
        {"zzz", kModule, "no OCR language data for zzz (Debian package tesseract-ocr-zzz)", false},
        {"zzz+yyy_x", kModule,
         "no OCR language data for zzz (Debian package tesseract-ocr-zzz), yyy_x (Debian "
         "package tesseract-ocr-yyy-x)",
         false},
        {"eng+zzz", kModule,
         "no OCR language data for zzz (Debian package tesseract-ocr-zzz); the text is "
         "recognised with eng",
         true},
        {"zzz+eng", kModule,
         "no OCR language data for zzz (Debian package tesseract-ocr-zzz); the text is "
         "recognised with eng",
         true},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> pages = {Page("eng", 0, std::string(c.languages) + "-1"),
                                                Page("eng", 0, std::string(c.languages) + "-2")};
        std::string unavailable;
        const std::string pdf =
            Document(pages, OcrOptions{c.languages, true}, c.module, &unavailable);
        EXPECT_EQ(unavailable, c.reason);
        ASSERT_TRUE(fs::exists(pdf)) << c.languages;
        ExpectReadersAccept(pdf);
        EXPECT_EQ(Shell("qpdf --show-npages '" + pdf + "'"), "2\n");
        if (c.text)
            EXPECT_TRUE(LinesInOrder(PdfToText(pdf), test::Fixture("eng").lines));
        else
            EXPECT_EQ(Squeezed(PdfToText(pdf)), "") << c.languages;
    }
}

// The fixture's fonts are let go once every test has run.
class FixtureFonts : public testing::Environment {
public:
    void TearDown() override { test::ReleaseFixtureFonts(); }
};
testing::Environment* const kFixtureFonts = testing::AddGlobalTestEnvironment(new FixtureFonts);

// As the agent does while it has one thread.
const bool kOneEngineThread = (PrepareOcrProcess(), true);

} // namespace
} // namespace ostrada::output
