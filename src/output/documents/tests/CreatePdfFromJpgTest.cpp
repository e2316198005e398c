// The multi-page PDF job end to end: page order (scan order and manual duplex order) checked by
// rendering every page, and what happens to the scanned pages when the document fails.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DocumentTestSupport.h"
#include "TestSupport.h"
#include "output/documents/DocumentAssembly.h"
#include "output/documents/DocumentSupport.h"

namespace ostrada::output {
namespace {

namespace fs = std::filesystem;
using test::Rgb;

// One distinct colour per scanned page.
const std::vector<Rgb> kPalette = {{220, 30, 30},  {30, 200, 30},  {30, 30, 220},
                                   {230, 230, 40}, {220, 40, 220}, {40, 220, 220}};

// Pages of 85 x 110 pixels at 10 dpi: 612 x 792 points.
constexpr int kWidth = 85, kHeight = 110, kDpi = 10;

// Common ground for the tests of one PDF document: each test gets a fresh folder of its own with a
// save folder and a page folder under it, so a listing of the save folder shows just what the job
// left there.
class DocumentsCreatePdf : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(save_);
        fs::create_directories(temp_);
    }
    // Page i is named Jpg(1000 + i) and filled with one palette colour. The colours repeat after
    // six pages, so a page can be told by its colour only in jobs of up to six; the larger job of
    // the failure cases does not look at colours.
    std::vector<std::string> MakePages(int count) {
        std::vector<std::string> pages;
        for (int i = 0; i < count; ++i) {
            pages.push_back(temp_ + "/Jpg" + std::to_string(1000 + i) + ".tmp");
            test::MakeJpeg(pages.back(), kWidth, kHeight, kPalette[i % kPalette.size()]);
        }
        return pages;
    }
    // The job keeps the pointer to `pages`, and its naming callback captures this fixture, so both
    // must outlive the job. The vector is output as well as input: a successful run replaces the
    // page paths with the document's path.
    DocumentJob Job(std::vector<std::string>* pages, int oddPageCount) {
        DocumentJob job;
        job.pageFiles = pages;
        job.saveFolder = save_ + "/";
        job.pixelWidth = kWidth;
        job.pixelHeight = kHeight;
        job.resolution = kDpi;
        job.oddPageCount = oddPageCount;
        // A return of 1 means that a name was given; the "no name" failure case returns a negative
        // value instead.
        job.nameDocument = [this](std::string* path) {
            *path = Target();
            return 1;
        };
        return job;
    }
    std::string Target() const { return save_ + "/img-260305102030-001.pdf"; }

    // Must stay the first member: save_ and temp_ are initialised from it, and members are
    // initialised in order of declaration.
    test::TempDir dir_;
    std::string save_ = dir_ / "scans";
    std::string temp_ = dir_ / "tmp";
};

// One scan and the page order expected of it. An oddPageCount of 0 means plain scan order;
// otherwise it is the number of pages scanned before the stack was turned.
struct OrderCase {
    int pages;
    int oddPageCount;
    std::vector<int> order; // scanned page numbers, from 1, in document order
    friend void PrintTo(const OrderCase& c, std::ostream* os) {
        *os << c.pages << " pages, " << c.oddPageCount << " before the turn";
    }
};

class DocumentsCreatePdfOrder : public DocumentsCreatePdf,
                                public testing::WithParamInterface<OrderCase> {};

TEST_P(DocumentsCreatePdfOrder, PagesStandInScanOrDuplexOrder) {
    const OrderCase& c = GetParam();
    std::vector<std::string> pages = MakePages(c.pages);
    // A copy, because the job overwrites `pages` and the deletion of the scanned files is checked
    // afterwards.
    const std::vector<std::string> scanned = pages;
    DocumentJob job = Job(&pages, c.oddPageCount);
    test::TraceCapture trace;

    ASSERT_EQ(CreatePdfFromJpg(job), 0) << trace.Joined();
    EXPECT_EQ(pages, std::vector<std::string>{Target()});
    for (const std::string& page : scanned)
        EXPECT_FALSE(fs::exists(page)) << page << " was not deleted";
    EXPECT_EQ(test::FolderEntries(save_), std::vector<std::string>{fs::path(Target()).filename()});
    // Compares two truth values, so the trace line is required for a duplex job and forbidden for
    // a plain one. With 6 pages and 3 before the turn it must read "nEvenIndex = 5", the index of
    // the last scanned page.
    EXPECT_EQ(c.oddPageCount > 0, trace.HasLine("nEvenIndex = " + std::to_string(c.pages - 1)));

    std::string output;
    EXPECT_EQ(test::RunCommand("qpdf --check '" + Target() + "' 2>&1", &output), 0) << output;
    EXPECT_EQ(test::RunCommand("pdfinfo '" + Target() + "'", &output), 0);
    // The line breaks on both sides pin the whole line, so a count of 5 is not found inside 15 or
    // 50.
    EXPECT_NE(output.find("\nPages:           " + std::to_string(c.pages) + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nPage size:       612 x 792 pts (letter)\n"), std::string::npos)
        << output;

    const std::string render = dir_ / "render";
    fs::create_directories(render);
    std::vector<int> order;
    // JPEG coding and rendering shift the colours a little, so each page centre is matched to the
    // nearest palette entry; adding 1 turns the index into a scanned page number.
    for (const Rgb& centre : test::RenderPageCentres(Target(), render))
        order.push_back(test::NearestColour(centre, kPalette) + 1);
    EXPECT_EQ(order, c.order);
}

// With 6 pages and 3 before the turn, the fronts 1, 2, 3 alternate with the backs taken from the
// end, 6, 5, 4. With 5 pages the last front, 3, has no back and stands alone at the end.
INSTANTIATE_TEST_SUITE_P(Orders, DocumentsCreatePdfOrder,
                         testing::Values(OrderCase{3, 0, {1, 2, 3}},
                                         OrderCase{6, 3, {1, 6, 2, 5, 3, 4}},
                                         OrderCase{5, 3, {1, 5, 2, 4, 3}},
                                         OrderCase{4, 2, {1, 4, 2, 3}}, OrderCase{1, 0, {1}}),
                         [](const testing::TestParamInfo<OrderCase>& p) {
                             // GoogleTest wants test names that are unique and made of letters,
                             // digits and underscores.
                             return std::to_string(p.param.pages) + "_pages_" +
                                    std::to_string(p.param.oddPageCount) + "_before_the_turn";
                         });

TEST(DocumentsManualDuplexOrder, InterleavesFrontsWithReversedBacks) {
    struct Case {
        int pages, odd;
        std::vector<int> order;
    };
    // The edges are here too: a count of 0, or one that reaches or exceeds the number of pages,
    // leaves the scan order, and no pages give an empty result. Four pages with 1 before the turn
    // give the same order as with 2: 1, 4, 2, 3.
    const std::vector<Case> cases = {
        {6, 3, {1, 6, 2, 5, 3, 4}}, {5, 3, {1, 5, 2, 4, 3}},
        {4, 2, {1, 4, 2, 3}},       {4, 0, {1, 2, 3, 4}},
        {3, 3, {1, 2, 3}},          {2, 3, {1, 2}},
        {4, 1, {1, 4, 2, 3}},       {0, 2, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pages;
        for (int i = 1; i <= c.pages; ++i)
            pages.push_back(std::to_string(i));
        std::vector<int> order;
        for (const std::string& page : ManualDuplexOrder(pages, c.odd))
            order.push_back(std::stoi(page));
        EXPECT_EQ(order, c.order) << c.pages << " pages, " << c.odd << " before the turn";
    }
}

// `name` does double duty: the test body compares it to choose what to break, and it becomes the
// test's name. "page 1001" has no branch there, because its page count alone makes the job fail.
struct FailureCase {
    const char* name;
    int pages;
    const char* traceLine;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class DocumentsCreatePdfFailure : public DocumentsCreatePdf,
                                  public testing::WithParamInterface<FailureCase> {};

// A document that cannot be written leaves nothing in the save folder and loses no page.
TEST_P(DocumentsCreatePdfFailure, KeepsTheScannedPages) {
    const FailureCase& c = GetParam();
    std::vector<std::string> pages = MakePages(c.pages);
    const std::vector<std::string> scanned = pages;
    // Built before anything is broken, so a removed page is still listed in the job and a removed
    // save folder is still its target.
    DocumentJob job = Job(&pages, 0);
    const std::string name = c.name;
    if (name == "missing page")
        fs::remove(pages[1]);
    if (name == "save folder gone")
        fs::remove_all(save_);
    if (name == "no name")
        job.nameDocument = [](std::string*) { return -55; };
    if (name == "no resolution")
        job.resolution = 0;

    test::TraceCapture trace;
    EXPECT_EQ(CreatePdfFromJpg(job), -1);
    EXPECT_TRUE(trace.HasLine(c.traceLine)) << trace.Joined();
    EXPECT_EQ(pages, scanned);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        // Page index 1 of the "missing page" case was removed by the test itself, so its absence
        // is no loss.
        if (name != "missing page" || i != 1) {
            EXPECT_TRUE(fs::exists(scanned[i])) << scanned[i] << " was lost";
        }
    }
    // Index 0 is never the page removed above, so this line can be expected in every case.
    EXPECT_TRUE(trace.HasLine("kept page: " + scanned[0])) << trace.Joined();
    // In the "save folder gone" case there may be no folder to list.
    if (fs::exists(save_)) {
        EXPECT_EQ(test::FolderEntries(save_), std::vector<std::string>{});
    }
}

// A single document takes at most 1,000 pages, so page 1,001 fails in the step that adds a page,
// while the missing page fails earlier with a trace line of its own.
INSTANTIATE_TEST_SUITE_P(
    Failures, DocumentsCreatePdfFailure,
    testing::Values(FailureCase{"missing page", 3, "-------cf------------error"},
                    FailureCase{"save folder gone", 2, "---------PDF_ToFile----error"},
                    FailureCase{"no name", 2, "---------PDF_ToFile----error"},
                    FailureCase{"no resolution", 2,
                                "CreatePdfFromJpg: no page size (85 x 110 pixels at 0 dpi)"},
                    FailureCase{"page 1001", 1001, "---------PDF_AddJpeg----error"}),
    [](const testing::TestParamInfo<FailureCase>& p) {
        std::string name = p.param.name;
        for (char& ch : name)
            ch = ch == ' ' ? '_' : ch;
        return name;
    });

// The document is written under a private temporary name, but what lands in the save folder
// is an ordinary file of the user's, with the mode every new file gets (0666 less the umask),
// like the single pages the agent saves.
TEST_F(DocumentsCreatePdf, DocumentHasTheUsualModeOfANewFile) {
    // The umask belongs to the whole process, so it is set to a known value and put back before
    // the first assertion, which could leave the test early. With 022, 0666 becomes 0644.
    const mode_t old = ::umask(022);
    std::vector<std::string> pages = MakePages(1);
    DocumentJob job = Job(&pages, 0);
    const int result = CreatePdfFromJpg(job);
    ::umask(old);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(fs::status(Target()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

} // namespace
} // namespace ostrada::output

namespace ostrada::output {
namespace {

// A PDF job of more than 1,000 pages: documents of at most 1,000 pages each, numbered on, in
// the job's page order (the manual duplex order is made over the whole job); after a failure
// the documents written stay and the pages in none of them are kept and named.
class DocumentsPdfVolumes : public testing::Test {
protected:
    // One small image is made once and copied for every page, which spares encoding more than a
    // thousand JPEGs.
    void SetUp() override {
        fs::create_directories(save_);
        fs::create_directories(temp_);
        test::MakeJpeg(temp_ + "/model.jpg", 16, 16, {200, 30, 30});
    }
    // Names count from 1, so index 1000 is Jpg1001.tmp. The copy throws if its target exists, so
    // pages of an earlier call must be gone before the next.
    std::vector<std::string> MakePages(int count) {
        std::vector<std::string> pages;
        for (int i = 0; i < count; ++i) {
            pages.push_back(temp_ + "/Jpg" + std::to_string(i + 1) + ".tmp");
            fs::copy_file(temp_ + "/model.jpg", pages.back());
        }
        return pages;
    }
    DocumentJob Job(std::vector<std::string>* pages, int oddPageCount) {
        DocumentJob job;
        job.pageFiles = pages;
        job.saveFolder = save_ + "/";
        job.pixelWidth = 16;
        job.pixelHeight = 16;
        job.resolution = 72;
        job.oddPageCount = oddPageCount;
        job.nameDocument = [this](std::string* path) {
            // Documents skip only taken numbers.
            for (int n = 1;; ++n) {
                *path = save_ + "/img-260305102030-00" + std::to_string(n) + ".pdf";
                if (!fs::exists(*path))
                    return 1;
            }
        };
        return job;
    }
    // A failed qpdf run gives -1, which matches no expected count.
    static int Pages(const std::string& pdf) {
        std::string out;
        if (test::RunCommand("qpdf --show-npages '" + pdf + "'", &out) != 0)
            return -1;
        return std::stoi(out);
    }

    test::TempDir dir_;
    std::string save_ = dir_ / "scans";
    std::string temp_ = dir_ / "tmp";
};

TEST_F(DocumentsPdfVolumes, MoreThan1000PagesMakeDocumentsOf1000PagesEachNumberedOn) {
    for (const int oddPageCount : {0, 600}) {
        SCOPED_TRACE(oddPageCount);
        // Emptied for the second pass, or the documents of the first would push the numbering on
        // to 003.
        fs::remove_all(save_);
        fs::create_directories(save_);
        std::vector<std::string> pages = MakePages(1005);
        DocumentJob job = Job(&pages, oddPageCount);
        ASSERT_EQ(CreatePdfDocumentsFromJpg(job), 0);
        const std::vector<std::string> documents = {save_ + "/img-260305102030-001.pdf",
                                                    save_ + "/img-260305102030-002.pdf"};
        EXPECT_EQ(pages, documents);
        EXPECT_EQ(Pages(documents[0]), 1000);
        EXPECT_EQ(Pages(documents[1]), 5);
        EXPECT_EQ(test::FolderEntries(temp_), std::vector<std::string>{"model.jpg"})
            << "every page is in a document";
    }
}

// The upper limit itself: exactly 1,000 pages must not open a second document.
TEST_F(DocumentsPdfVolumes, OneThousandPagesStayOneDocument) {
    std::vector<std::string> pages = MakePages(1000);
    DocumentJob job = Job(&pages, 0);
    ASSERT_EQ(CreatePdfDocumentsFromJpg(job), 0);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Pages(pages[0]), 1000);
}

TEST_F(DocumentsPdfVolumes, AFailedDocumentKeepsTheDocumentsBeforeAndNamesThePagesLeft) {
    std::vector<std::string> pages = MakePages(1003);
    const std::vector<std::string> scanned = pages;
    // Index 1001 is the second page of the second document, so that document fails after the first
    // is complete.
    fs::remove(scanned[1001]); // a page of the second document cannot be read
    DocumentJob job = Job(&pages, 0);
    EXPECT_NE(CreatePdfDocumentsFromJpg(job), 0);
    // The list mixes what was written with what is left: the finished document, then the three
    // pages of the failed one in order, including the path whose file is gone.
    const std::vector<std::string> expected = {save_ + "/img-260305102030-001.pdf", scanned[1000],
                                               scanned[1001], scanned[1002]};
    EXPECT_EQ(pages, expected);
    EXPECT_EQ(Pages(expected[0]), 1000);
    EXPECT_TRUE(fs::exists(scanned[1000]));
    EXPECT_TRUE(fs::exists(scanned[1002]));
    EXPECT_FALSE(fs::exists(scanned[0])) << "pages in a document go";
    EXPECT_EQ(test::FolderEntries(save_), std::vector<std::string>{"img-260305102030-001.pdf"});
}

} // namespace
} // namespace ostrada::output
