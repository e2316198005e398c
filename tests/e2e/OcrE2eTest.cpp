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
// in order, the second page turned upright, the file sound to qpdf and MuPDF, no notice. At
// 150 dpi: at 75 the engine reads the Russian line's first capital as a small letter (the
// sheet fed upright as well).
TEST_F(E2eOcr, ButtonWithTextRecognitionMakesASearchablePdf) {
    Session session(*install_);
    const std::string device = Sheets(session, {"eng", "rus"}, {0, 180});
    const AgentRun run = session.PushWithOptions({"--ocr=eng+rus"}, device, "120201");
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

// A PDF a page: each file gets its page's text layer, the same as a document's page (the
// writer's words and font), and a page fed upside down is turned upright.
TEST_F(E2eOcr, EveryPdfOfOnePageGetsItsText) {
    Session session(*install_);
    const std::string device = Sheets(session, {"eng", "rus"}, {0, 180});
    const AgentRun run = session.PushWithOptions({"--ocr=eng+rus"}, device, "120200");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{}) << run.process.err;
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string pdf = session.SaveFolder() + "/" + files[i];
        // Objects 1, 3 and 4 of a page of its own are empty by design: qpdf says so, and
        // nothing else.
        const ProcessResult check = RunTool({"qpdf", "--check", pdf});
        EXPECT_NE(check.err.find("operation succeeded"), std::string::npos) << check.Describe();
        EXPECT_EQ(check.err.find("ERROR"), std::string::npos) << check.Describe();
        std::size_t warnings = 0;
        for (std::size_t at = 0; (at = check.err.find("WARNING", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, 3u) << check.Describe();
        EXPECT_EQ(Text({"mutool", "info", pdf}).find("error"), std::string::npos);
        const std::vector<std::string> lines = test::Fixture(i == 0 ? "eng" : "rus").lines;
        EXPECT_TRUE(LinesInOrder(Text({"pdftotext", "-enc", "UTF-8", pdf, "-"}), lines));
        EXPECT_TRUE(
            LinesInOrder(Text({"mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf}), lines));
        EXPECT_NE(Text({"pdffonts", pdf}).find("GlyphLessFont"), std::string::npos);
        // The page (object 9) turned upright when it was fed upside down.
        EXPECT_EQ(Text({"qpdf", "--show-object=9", pdf}).find("/Rotate 180") != std::string::npos,
                  i == 1);
    }
}

// An OFD document: each page's words as text objects over its image, not drawn (no fill, a
// fill colour of alpha 0), with the document's font; every part well-formed (xmllint), the
// words in order. Without the option the same job's OFD has no text object and no font.
TEST_F(E2eOcr, OfdGetsAnInvisibleTextLayer) {
    ASSERT_EQ(MissingTools({"unzip", "xmllint"}), "");
    for (const bool ocr : {true, false}) {
        SCOPED_TRACE(ocr ? "with text" : "without");
        Session session(*install_);
        const std::string device = Sheets(session, {"eng", "rus"}, {0, 0});
        const AgentRun run = ocr ? session.PushWithOptions({"--ocr=eng+rus"}, device, "020301")
                                 : session.Push(device, "020301");
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{}) << run.process.err;
        const std::string ofd = Document(session);
        ASSERT_FALSE(ofd.empty());
        const std::string res = Text({"unzip", "-p", ofd, "Doc_0/DocumentRes.xml"});
        EXPECT_EQ(res.find("<ofd:Font ") != std::string::npos, ocr) << res;
        for (const std::string language : {"eng", "rus"}) {
            const std::string part = language == "eng" ? "Page_0" : "Page_1";
            const std::string content = session.File(part + ".xml");
            test::WriteTextFile(content,
                                Text({"unzip", "-p", ofd, "Doc_0/Pages/" + part + "/Content.xml"}));
            EXPECT_TRUE(RunTool({"xmllint", "--noout", content}).Ok());
            const std::string xml = test::ReadTextFile(content);
            const ProcessResult words =
                RunTool({"xmllint", "--xpath", "//*[local-name()='TextCode']/text()", content});
            if (!ocr) {
                EXPECT_EQ(xml.find("TextObject"), std::string::npos);
                continue;
            }
            EXPECT_TRUE(LinesInOrder(words.out, test::Fixture(language).lines)) << words.out;
            EXPECT_NE(xml.find("Fill=\"false\"><ofd:FillColor Value=\"0 0 0\" Alpha=\"0\"/>"),
                      std::string::npos);
        }
    }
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
        {"--ocr=zzz", "020301", "ofd",
         "ostrada: no OCR language data for zzz (Debian package tesseract-ocr-zzz); the document "
         "was saved without text"},
        {"--ocr=eng", "020100", "jpg",
         "ostrada: only a PDF or an OFD document gets a text layer; the pages were saved without "
         "text"},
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
