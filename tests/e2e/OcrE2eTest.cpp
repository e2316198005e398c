// Searchable PDFs end to end: the staged agent with its OCR module, started as the push monitor
// starts it for a button with text recognition (--ocr=LANGS before -PUSH_PARAM), scans sheets
// with known text (rendered at 300 dpi) from the simulator; pdftotext and MuPDF find the words
// in order. A missing language's data or an unusable option still gives the document, and one
// line says why it has no text.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "OcrChecks.h"
#include "OcrFixture.h"

namespace ostrada::e2e {
namespace {

constexpr int kWidth = 2480, kHeight = 3507; // A4 at 300 dpi, as the simulator delivers it

using test::LinesInOrder;
using test::Squeezed;

class E2eOcr : public StagedAgentTest {
protected:
    E2eOcr() : StagedAgentTest(Driver::Simulator, {"qpdf", "pdftotext", "pdffonts", "mutool"}) {}

    // Sheets with the fixture text of `languages` (one sheet each), turned by `turns`.
    std::string Sheets(const Session& session, const std::vector<std::string>& languages,
                       const std::vector<int>& turns) {
        for (std::size_t i = 0; i < languages.size(); ++i)
            EXPECT_TRUE(test::RenderFixturePage(
                session.File("sheet" + std::to_string(i + 1) + ".png"), test::Fixture(languages[i]),
                kWidth, kHeight, 300, turns[i]));
        return session.Scenario("text.ini", "pages=" + std::to_string(languages.size()) +
                                                "\npattern=image:" + session.File("sheet") +
                                                "%d.png\n");
    }

    static std::string Document(const Session& session) {
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        return files.size() == 1 ? session.SaveFolder() + "/" + files[0] : std::string();
    }

    static std::string Text(const std::vector<std::string>& argv) {
        const ProcessResult r = RunTool(argv);
        EXPECT_TRUE(r.Ok()) << r.Describe();
        return r.out;
    }
};

// English and Russian sheets (the second fed upside down) into one searchable PDF: the words
// in order, the second page turned upright, the file sound to qpdf and MuPDF, no notice.
TEST_F(E2eOcr, ButtonWithTextRecognitionMakesASearchablePdf) {
    Session session(*install_);
    const std::string device = Sheets(session, {"eng", "rus"}, {0, 180});
    const AgentRun run = session.PushWithOptions({"--ocr=eng+rus"}, device, "020201");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{}) << run.process.err;
    const std::string pdf = Document(session);
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(QpdfAccepts(pdf));
    EXPECT_EQ(Text({"mutool", "info", pdf}).find("error"), std::string::npos);
    std::vector<std::string> lines = test::Fixture("eng").lines;
    for (const std::string& line : test::Fixture("rus").lines)
        lines.push_back(line);
    EXPECT_TRUE(LinesInOrder(Text({"pdftotext", "-enc", "UTF-8", pdf, "-"}), lines));
    EXPECT_TRUE(LinesInOrder(Text({"mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf}), lines));
    // Page 2 (objects 13 to 17 after the font's 2 to 7 and page 1's 8 to 12) is turned.
    EXPECT_NE(Text({"qpdf", "--show-object=14", pdf}).find("/Rotate 180"), std::string::npos);
    EXPECT_EQ(Text({"qpdf", "--show-object=9", pdf}).find("/Rotate"), std::string::npos);
    EXPECT_TRUE(run.Traced("text recognition: eng+rus")) << run.trace;
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

// Without text recognition the document has no text layer (its bytes are the writer's of
// before: the document tests compare them with the golden files).
TEST_F(E2eOcr, WithoutTheOptionTheDocumentHasNoText) {
    Session session(*install_);
    const AgentRun run = session.Push(Sheets(session, {"eng"}, {0}), "020201");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    const std::string pdf = Document(session);
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(Squeezed(Text({"pdftotext", pdf, "-"})), "");
    EXPECT_EQ(Text({"pdffonts", pdf}).find("GlyphLessFont"), std::string::npos);
}

// Data missing, an option that is no language list, a format without a text layer: the job
// saves what it scanned, ends well (exit status 0) and says once why there is no text.
TEST_F(E2eOcr, NoTextIsToldOnceAndTheJobSucceeds) {
    const struct {
        std::string option, digits, extension, line;
    } cases[] = {
        {"--ocr=zzz", "020201", "pdf",
         "ostrada: no OCR language data for zzz (Debian package tesseract-ocr-zzz); the document "
         "was saved without text"},
        {"--ocr=../eng", "020201", "pdf",
         "ostrada: --ocr: \"../eng\" is not a list of Tesseract language codes (such as eng or "
         "eng+deu); the job runs without text recognition"},
        {"--ocr=eng", "020301", "ofd",
         "ostrada: an OFD document gets no text layer; the document was saved without text"},
        {"--ocr=eng", "020100", "jpg",
         "ostrada: only a multi-page PDF document gets a text layer; the pages were saved "
         "without text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.digits);
        Session session(*install_);
        const AgentRun run =
            session.PushWithOptions({c.option}, Sheets(session, {"eng"}, {0}), c.digits);
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{c.line}) << run.process.err;
        const std::string file = Document(session);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.substr(file.size() - c.extension.size()), c.extension);
        if (c.extension == "pdf") {
            EXPECT_EQ(Squeezed(Text({"pdftotext", file, "-"})), "");
        }
    }
}

// The fixture's fonts are let go once every test has run.
class FixtureFonts : public ::testing::Environment {
public:
    void TearDown() override { test::ReleaseFixtureFonts(); }
};
::testing::Environment* const kFixtureFonts = ::testing::AddGlobalTestEnvironment(new FixtureFonts);

} // namespace
} // namespace ostrada::e2e
