// Documents assembled on several threads and while their pages arrive: the OFD archive whose
// entries were compressed beforehand (raw route) is byte for byte the archive of the serial
// route, and the PDF written while its pages arrived is byte for byte the PDF written at the
// end. Whatever goes wrong ahead, the document is still right or no document is there, and no
// page is lost. Runs under ThreadSanitizer (label threads).
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "TestSupport.h"
#include "common/SaveTypes.h"
#include "output/documents/COfdWriter.h"
#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#include "platform/paths.h"

namespace ostrada::output {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;

constexpr int kWidth = 1275, kHeight = 1650, kDpi = 150;

class DocumentAheadTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(save_);
        fs::create_directories(dir_ / "tmp");
        platform::SetExecutablePathForTesting(std::string(OSTRADA_BIN_DIR) +
                                              "/ostrada-pushscanner");
        const auto temp = platform::PrivateTempFolder();
        ASSERT_TRUE(temp.has_value());
        privateTemp_ = *temp;
    }
    void TearDown() override { platform::SetExecutablePathForTesting(std::nullopt); }

    // The same page files (same names, same bytes) in a folder of their own for every run:
    // the writers delete the pages of a complete document. Pages of several sizes: real
    // JPEGs, a page larger than the compressor's pieces, and one that zlib takes for text.
    // (PDF pages are JPEGs only: the readers decode them.)
    std::vector<std::string> Pages(const std::string& set, int count, bool jpegOnly = false) {
        const std::string folder = dir_ / set;
        fs::create_directories(folder);
        std::vector<std::string> pages;
        std::mt19937 random(7);
        for (int i = 0; i < count; ++i) {
            pages.push_back(folder + "/Jpg" + std::to_string(0xB0 + i) + ".tmp");
            if (jpegOnly) {
                test::MakeJpeg(pages.back(), 200 + 10 * i, 150, {30 * i % 255, 90, 160});
            } else if (i % 7 == 1) {
                std::string bytes(700 * 1024 + static_cast<std::size_t>(i), '\0');
                for (char& c : bytes)
                    c = static_cast<char>(random() % 64); // compressible, binary
                test::WriteBytes(pages.back(), bytes);
            } else if (i % 7 == 3) {
                std::string text;
                while (text.size() < 3000)
                    text += "page " + std::to_string(i) + " of plain text\n";
                test::WriteBytes(pages.back(), text);
            } else {
                test::MakeJpeg(pages.back(), 200 + 10 * i, 150, {30 * i % 255, 90, 160});
            }
        }
        return pages;
    }
    DocumentJob Job(std::vector<std::string>* pages, const std::string& target) {
        DocumentJob job;
        job.pageFiles = pages;
        job.saveFolder = save_;
        job.pixelWidth = kWidth;
        job.pixelHeight = kHeight;
        job.resolution = kDpi;
        job.nameDocument = [target](std::string* path) {
            *path = target;
            return 1;
        };
        return job;
    }
    // Everything left in the private temporary folder and in the save folder but `keep`.
    std::vector<std::string> Leftovers(const std::vector<std::string>& keep = {}) const {
        std::vector<std::string> names = test::FolderEntries(privateTemp_);
        for (const std::string& name : test::FolderEntries(save_))
            if (std::find(keep.begin(), keep.end(), name) == keep.end())
                names.push_back("save/" + name);
        return names;
    }

    test::TempDir dir_;
    test::EnvGuard tmp_{"TMP", dir_ / "tmp"};
    std::string save_ = dir_ / "scans";
    std::string privateTemp_;
};

class OfdRawRoute : public DocumentAheadTest, public testing::WithParamInterface<int> {};

TEST_P(OfdRawRoute, ArchiveIsTheSerialArchiveByteForByte) {
    const int n = GetParam();
    const std::vector<int> widths(static_cast<std::size_t>(n), kWidth);
    const std::vector<int> heights(static_cast<std::size_t>(n), kHeight);

    // The serial route: working folder, every entry compressed by the zip library.
    const std::vector<std::string> serialPages = Pages("serial", n);
    const std::string serialTarget = save_ + "/serial.ofd";
    {
        COfdWriter writer;
        ASSERT_TRUE(writer.IsRawZipReady()) << "the system's minizip lacks the raw entry points";
        writer.SetSerialForTesting(true);
        ASSERT_EQ(writer.SaveAsOfd(serialPages, widths, heights, kDpi, serialTarget), 1);
    }
    const std::string serial = ReadBytes(serialTarget);
    std::string output;
    ASSERT_EQ(test::RunCommand("unzip -tq '" + serialTarget + "' 2>&1", &output), 0) << output;

    // The raw route at the end: every entry compressed on the end's threads.
    std::vector<std::string> rawPages = Pages("raw", n);
    const std::string rawTarget = save_ + "/raw.ofd";
    DocumentJob rawJob = Job(&rawPages, rawTarget);
    ASSERT_EQ(CreateOfdFromJpg(rawJob), 0);
    EXPECT_TRUE(test::SameBytes(serial, ReadBytes(rawTarget)));

    // The raw route with the page images compressed while they arrived.
    std::vector<std::string> aheadPages = Pages("ahead", n);
    const std::string aheadTarget = save_ + "/ahead.ofd";
    {
        auto ahead = DocumentAhead::Begin(SAVE_TYPE_OFD, save_, kWidth, kHeight, kDpi);
        ASSERT_NE(ahead, nullptr);
        for (const std::string& page : aheadPages)
            ahead->PageSaved(page);
        DocumentJob job = Job(&aheadPages, aheadTarget);
        job.ahead = ahead.get();
        ASSERT_EQ(CreateOfdFromJpg(job), 0);
        EXPECT_EQ(aheadPages, std::vector<std::string>{aheadTarget});
    }
    EXPECT_TRUE(test::SameBytes(serial, ReadBytes(aheadTarget)));
    EXPECT_EQ(Leftovers({"serial.ofd", "raw.ofd", "ahead.ofd"}), std::vector<std::string>{});
    EXPECT_EQ(test::FolderEntries(dir_ / "ahead"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Pages, OfdRawRoute, testing::Values(1, 2, 30));

// A page that changed after it was compressed ahead is compressed again; a page that is gone
// fails the document, and every other page is kept.
TEST_F(DocumentAheadTest, OfdAheadNeverUsesAStaleOrMissingPage) {
    for (const std::string what : {"changed", "gone"}) {
        SCOPED_TRACE(what);
        std::vector<std::string> pages = Pages("pages-" + what, 4);
        const std::string target = save_ + "/" + what + ".ofd";
        auto ahead = DocumentAhead::Begin(SAVE_TYPE_OFD, save_, kWidth, kHeight, kDpi);
        ASSERT_NE(ahead, nullptr);
        for (const std::string& page : pages)
            ahead->PageSaved(page);
        // Every page compressed ahead before page 2 changes (or goes).
        ahead->OfdPages()->WaitUntilIdle();
        ASSERT_NE(ahead->OfdPages()->Take(2, pages[2]), nullptr);
        EXPECT_EQ(ahead->OfdPages()->Take(2, pages[1]), nullptr) << "another page's stream";
        const std::vector<std::string> scanned = pages;
        if (std::string(what) == "changed") {
            test::MakeJpeg(pages[2], 333, 222, {1, 2, 3}); // another size, another stamp
        } else {
            fs::remove(pages[2]);
        }
        DocumentJob job = Job(&pages, target);
        job.ahead = ahead.get();
        test::TraceCapture trace;
        if (std::string(what) == "changed") {
            const std::string changed = ReadBytes(pages[2]);
            ASSERT_EQ(CreateOfdFromJpg(job), 0) << trace.Joined();
            std::string output;
            ASSERT_EQ(test::RunCommand("unzip -p '" + target + "' Doc_0/Res/" +
                                           fs::path(scanned[2]).filename().string(),
                                       &output),
                      0);
            EXPECT_TRUE(output == changed) << "the stale stream went into the archive";
        } else {
            EXPECT_NE(CreateOfdFromJpg(job), 0);
            EXPECT_EQ(pages, scanned);
            for (int i : {0, 1, 3})
                EXPECT_TRUE(fs::exists(scanned[static_cast<std::size_t>(i)]));
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(trace.HasLine("AddFileToZip: cannot read " + scanned[2])) << trace.Joined();
        }
    }
    EXPECT_EQ(Leftovers({"changed.ofd"}), std::vector<std::string>{});
}

// An ahead object given up with pages still waiting (the job failed, or was cancelled before
// its end) stops its threads, leaves nothing behind and leaves every page where it was.
TEST_F(DocumentAheadTest, GivingUpLeavesThePagesAndNothingElse) {
    for (int type : {SAVE_TYPE_OFD, SAVE_TYPE_PDF}) {
        SCOPED_TRACE(type);
        const std::vector<std::string> pages = Pages("given-up-" + std::to_string(type), 12);
        std::vector<std::string> bytes;
        for (const std::string& page : pages)
            bytes.push_back(ReadBytes(page));
        {
            auto ahead = DocumentAhead::Begin(type, save_, kWidth, kHeight, kDpi);
            ASSERT_NE(ahead, nullptr);
            for (const std::string& page : pages)
                ahead->PageSaved(page);
        }
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_TRUE(ReadBytes(pages[i]) == bytes[i]) << pages[i];
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

class PdfAhead : public DocumentAheadTest, public testing::WithParamInterface<int> {};

// Written while the pages arrive or all at the end: the same file.
TEST_P(PdfAhead, DocumentIsTheDocumentWrittenAtTheEnd) {
    const int n = GetParam();
    std::vector<std::string> endPages = Pages("end", n, true);
    const std::string endTarget = save_ + "/end.pdf";
    DocumentJob endJob = Job(&endPages, endTarget);
    ASSERT_EQ(CreatePdfFromJpg(endJob), 0);

    std::vector<std::string> pages = Pages("ahead", n, true);
    const std::string target = save_ + "/ahead.pdf";
    test::TraceCapture trace;
    {
        auto ahead = DocumentAhead::Begin(SAVE_TYPE_PDF, save_, kWidth, kHeight, kDpi);
        ASSERT_NE(ahead, nullptr);
        for (const std::string& page : pages)
            ahead->PageSaved(page);
        // Nothing is seen in the save folder while the document grows.
        EXPECT_EQ(Leftovers({"end.pdf"}), std::vector<std::string>{});
        DocumentJob job = Job(&pages, target);
        job.ahead = ahead.get();
        ASSERT_EQ(CreatePdfFromJpg(job), 0);
    }
    EXPECT_TRUE(trace.HasLine("CreatePdfFromJpg: the pages were written while they arrived"))
        << trace.Joined();
    EXPECT_EQ(pages, std::vector<std::string>{target});
    EXPECT_TRUE(test::SameBytes(ReadBytes(endTarget), ReadBytes(target)));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(test::FolderEntries(dir_ / "ahead"), std::vector<std::string>{});
    EXPECT_EQ(Leftovers({"end.pdf", "ahead.pdf"}), std::vector<std::string>{});
    if (test::HaveProgram("qpdf")) {
        std::string output;
        EXPECT_EQ(test::RunCommand("qpdf --check '" + target + "' 2>&1", &output), 0) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfAhead, testing::Values(1, 2, 30));

// What the document ahead cannot be: pages in another order (a manual duplex turn), a page
// that cannot be read. The document is then assembled at the end (or fails there) exactly as
// without the work ahead.
TEST_F(DocumentAheadTest, PdfAheadStepsAsideWhenItDoesNotFit) {
    for (const std::string what : {"duplex", "unreadable"}) {
        SCOPED_TRACE(what);
        std::vector<std::string> endPages = Pages("end-" + what, 6, true);
        std::vector<std::string> pages = Pages("ahead-" + what, 6, true);
        const std::string endTarget = save_ + "/end-" + what + ".pdf";
        const std::string target = save_ + "/" + what + ".pdf";
        const bool duplex = what == "duplex";
        auto ahead = DocumentAhead::Begin(SAVE_TYPE_PDF, save_, kWidth, kHeight, kDpi);
        ASSERT_NE(ahead, nullptr);
        if (!duplex)
            fs::remove(pages[3]);
        for (const std::string& page : pages)
            ahead->PageSaved(page);
        const std::vector<std::string> scanned = pages;
        DocumentJob job = Job(&pages, target);
        job.ahead = ahead.get();
        job.oddPageCount = duplex ? 3 : 0;
        test::TraceCapture trace;
        const int result = CreatePdfFromJpg(job);
        EXPECT_FALSE(trace.HasLine("CreatePdfFromJpg: the pages were written while they arrived"));
        if (duplex) {
            ASSERT_EQ(result, 0) << trace.Joined();
            DocumentJob endJob = Job(&endPages, endTarget);
            endJob.oddPageCount = 3;
            ASSERT_EQ(CreatePdfFromJpg(endJob), 0);
            EXPECT_TRUE(test::SameBytes(ReadBytes(endTarget), ReadBytes(target)));
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(pages, scanned);
            for (std::size_t i = 0; i < scanned.size(); ++i)
                EXPECT_EQ(fs::exists(scanned[i]), i != 3) << scanned[i];
            EXPECT_FALSE(fs::exists(target));
        }
    }
    EXPECT_EQ(Leftovers({"end-duplex.pdf", "duplex.pdf"}), std::vector<std::string>{});
}

} // namespace
} // namespace ostrada::output
