// The OFD job end to end, checked with unzip, zipinfo and xmllint, and its failures.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "TestSupport.h"
#include "output/documents/COfdWriter.h"
#include "output/documents/DocumentAssembly.h"
#include "platform/atomicfile.h"
#include "platform/paths.h"

namespace ostrada::output {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;

// 1275 x 1650 pixels at 150 dpi: a letter page, 215.89999 x 279.39999 mm in single precision.
constexpr int kWidth = 1275, kHeight = 1650, kDpi = 150;

std::string Fmt(int value) {
    return std::to_string(value);
}

bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// Gives each test its own save folder, page folder and temporary folder, with a job that names its
// document by a fixed path. Tests change the pages, the job or the executable path before running
// it and then look at what is left in those folders.
class DocumentsOfd : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(save_);
        fs::create_directories(pagesFolder_);
        fs::create_directories(dir_ / "tmp");
        // The zip library is looked up beside the executable, so this path decides whether the job
        // finds it. The failure tests point it elsewhere to make loading fail.
        platform::SetExecutablePathForTesting(std::string(OSTRADA_BIN_DIR) +
                                              "/ostrada-pushscanner");
        // Must follow the creation of dir_/tmp, the folder TMP names. File names are appended to
        // the result directly, so it has to end in a slash.
        const auto temp = platform::PrivateTempFolder();
        ASSERT_TRUE(temp.has_value());
        privateTemp_ = *temp;
        // Something of the user's that must survive every document.
        test::WriteBytes(privateTemp_ + "sentinel", "keep");
    }
    // The path is process-wide state. gtest calls TearDown even after a failed ASSERT, so the next
    // test does not inherit a changed path.
    void TearDown() override { platform::SetExecutablePathForTesting(std::nullopt); }

    // Names are decimal: 0xA0 + 0 gives Jpg160.tmp, the next is Jpg161.tmp. The red value grows by
    // 40 per page, so that swapped images would show as different bytes. The pixels are 64 x 48
    // whatever size the job states.
    std::vector<std::string> MakePages(int count) {
        std::vector<std::string> pages;
        for (int i = 0; i < count; ++i) {
            pages.push_back(pagesFolder_ + "/Jpg" + Fmt(0xA0 + i) + ".tmp");
            test::MakeJpeg(pages.back(), 64, 48, {40 * i % 255, 100, 200});
        }
        return pages;
    }
    // The job keeps a pointer to the caller's list and changes it: after success the list holds
    // the document's path in place of the pages. The vector must therefore outlive the job.
    DocumentJob Job(std::vector<std::string>* pages) {
        DocumentJob job;
        job.pageFiles = pages;
        job.saveFolder = save_;
        job.pixelWidth = kWidth;
        job.pixelHeight = kHeight;
        job.resolution = kDpi;
        // 1 reports that a name was given; the failure test returns -55 for the opposite. The
        // lambda uses the fixture, which must still exist when the job runs.
        job.nameDocument = [this](std::string* path) {
            *path = Target();
            return 1;
        };
        return job;
    }
    std::string Target() const { return save_ + "/img-260305102030-001.ofd"; }
    // Everything in the private temporary folder except the sentinel: working folders,
    // archives, reservations.
    std::vector<std::string> TempLeftovers() const {
        std::vector<std::string> names = test::FolderEntries(privateTemp_);
        std::erase(names, "sentinel");
        return names;
    }

    // Declaration order matters: the members below build their paths from dir_, and they are
    // destroyed before it.
    test::TempDir dir_;
    test::EnvGuard tmp_{"TMP", dir_ / "tmp"};
    std::string save_ = dir_ / "scans";
    std::string pagesFolder_ = dir_ / "pages";
    std::string privateTemp_;
};

TEST(DocumentsOfdGeometry, PageSizeInMillimetresIsSinglePrecision) {
    struct Case {
        int pixels, dpi;
        const char* text;
    };
    // 1275 / 150 * 25.4 is exactly 215.9, and a double would print 215.90000. The expected
    // 215.89999 comes from float rounding, as does 297.01068 where the exact value is 297.01067.
    // Changing the type inside PageSizeMm would alter the text in the documents.
    for (const Case& c :
         {Case{2480, 300, "209.97333"}, Case{3508, 300, "297.01068"}, Case{1275, 150, "215.89999"},
          Case{1650, 150, "279.39999"}, Case{850, 100, "215.89999"}}) {
        char text[32];
        std::snprintf(text, sizeof text, "%0.5f",
                      static_cast<double>(COfdWriter::PageSizeMm(c.pixels, c.dpi)));
        EXPECT_STREQ(text, c.text) << c.pixels << " pixels at " << c.dpi << " dpi";
    }
}

// The parameter is the number of pages.
class DocumentsOfdComplete : public DocumentsOfd, public testing::WithParamInterface<int> {};

TEST_P(DocumentsOfdComplete, PackageHoldsEveryPartInOrder) {
    const int n = GetParam();
    std::vector<std::string> pages = MakePages(n);
    // The job overwrites the list and deletes the page files, so names and contents are saved
    // first for the comparisons below.
    const std::vector<std::string> scanned = pages;
    std::vector<std::string> images;
    for (const std::string& page : pages)
        images.push_back(ReadBytes(page));
    DocumentJob job = Job(&pages);
    test::TraceCapture trace;

    ASSERT_EQ(CreateOfdFromJpg(job), 0) << trace.Joined();
    EXPECT_EQ(pages, std::vector<std::string>{Target()});
    for (const std::string& page : scanned)
        EXPECT_FALSE(fs::exists(page)) << page << " was not deleted";
    // The document is the only entry, so no hidden or partial file was left beside it.
    EXPECT_EQ(test::FolderEntries(save_), std::vector<std::string>{fs::path(Target()).filename()});
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});

    // Entry order: 3n + 6 entries, the entry file last.
    std::vector<std::string> expected = {"Doc_0/", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml",
                                         "Doc_0/Pages/"};
    for (int i = 0; i < n; ++i) {
        expected.push_back("Doc_0/Pages/Page_" + Fmt(i) + "/");
        expected.push_back("Doc_0/Pages/Page_" + Fmt(i) + "/Content.xml");
    }
    expected.push_back("Doc_0/Res/");
    for (const std::string& page : scanned)
        expected.push_back("Doc_0/Res/" + fs::path(page).filename().string());
    expected.push_back("OFD.xml");
    // For two pages: 4 leading entries, 2 * 2 for the page folders and their contents, the Res
    // folder, 2 images and OFD.xml make 12 = 3 * 2 + 6.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(3 * n + 6));

    std::string output;
    EXPECT_EQ(test::RunCommand("unzip -tq '" + Target() + "' 2>&1", &output), 0) << output;
    // zipinfo -1 prints one name per line in the order of the central directory, which makes the
    // comparison check the order too.
    ASSERT_EQ(test::RunCommand("zipinfo -1 '" + Target() + "'", &output), 0);
    std::string listed;
    for (const std::string& name : expected)
        listed += name + "\n";
    EXPECT_EQ(output, listed);

    // Every entry deflated, with a zero file-information record (no time, no attributes).
    const auto entries = test::ReadZipDirectory(ReadBytes(Target()));
    ASSERT_EQ(entries.size(), expected.size());
    // Method 8 is deflate. The upper seven bits of a zip date count the years from 1980, so
    // shifting by 9 must leave 0.
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.method, 8) << entry.name;
        EXPECT_EQ(entry.time, 0) << entry.name;
        EXPECT_EQ(entry.date, entries[0].date) << entry.name;
        EXPECT_LT(entry.date >> 9, 1) << entry.name << ": dated after 1980";
        // Zero as given; the library itself may only mark a deflated text entry as text.
        EXPECT_EQ(entry.internalAttributes & ~1, 0) << entry.name;
        EXPECT_EQ(entry.externalAttributes, 0u) << entry.name;
        if (entry.name.ends_with("/")) {
            EXPECT_EQ(entry.uncompressedSize, 0u) << entry.name;
        }
    }

    const std::string unpacked = dir_ / "unpacked";
    ASSERT_EQ(test::RunCommand("unzip -q '" + Target() + "' -d '" + unpacked + "' 2>&1", &output),
              0)
        << output;
    // The images must come out byte for byte as they were scanned, not encoded again.
    for (std::size_t i = 0; i < scanned.size(); ++i)
        EXPECT_EQ(ReadBytes(unpacked + "/Doc_0/Res/" + fs::path(scanned[i]).filename().string()),
                  images[i])
            << "image " << i;
    for (const std::string& name : expected) {
        if (!name.ends_with(".xml"))
            continue;
        const std::string path = unpacked + "/" + name;
        const std::string xml = ReadBytes(path);
        // Without a schema xmllint checks well-formedness only; the content is compared as text
        // below.
        EXPECT_EQ(test::RunCommand("xmllint --noout '" + path + "' 2>&1", &output), 0)
            << name << output;
        EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:")) << name;
        EXPECT_TRUE(Contains(xml, " xmlns:ofd=\"http://www.ofdspec.org/2016\"")) << name;
        EXPECT_FALSE(Contains(xml, "XXXX")) << name;
        EXPECT_FALSE(Contains(xml, "\n")) << name;
    }

    const std::string ofd = ReadBytes(unpacked + "/OFD.xml");
    // The size is the same for 1, 2 and 3 pages: nothing in the entry file may depend on the page
    // count.
    EXPECT_EQ(ofd.size(), 315u);
    EXPECT_TRUE(Contains(ofd, "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"));
    const std::string res = ReadBytes(unpacked + "/Doc_0/DocumentRes.xml");
    EXPECT_TRUE(Contains(res, "BaseLoc=\"Res\""));
    const std::string doc = ReadBytes(unpacked + "/Doc_0/Document.xml");
    // IDs run through the whole document without gaps. For two pages the images take 1 and 2, the
    // pages 3 and 4, and layer and image object 5 and 6, then 7 and 8, so the maximum is 4 * 2 =
    // 8.
    EXPECT_TRUE(Contains(doc, "<ofd:MaxUnitID>" + Fmt(4 * n) + "</ofd:MaxUnitID>"));
    // The document-wide area stays at A4; the real page size stands in each page's Content.xml.
    EXPECT_TRUE(Contains(doc, "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>"));
    EXPECT_TRUE(Contains(doc, "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"));
    const std::string size = "215.89999 279.39999"; // the job's page size, not A4
    for (int i = 0; i < n; ++i) {
        // The MultiMedia entry keeps the page's .tmp name and still says JPG.
        EXPECT_TRUE(Contains(res, "<ofd:MultiMedia ID=\"" + Fmt(i + 1) +
                                      "\" Type=\"Image\" Format=\"JPG\"><ofd:MediaFile>" +
                                      fs::path(scanned[i]).filename().string() +
                                      "</ofd:MediaFile></ofd:MultiMedia>"))
            << res;
        EXPECT_TRUE(Contains(doc, "<ofd:Page ID=\"" + Fmt(n + 1 + i) + "\" BaseLoc=\"Pages/Page_" +
                                      Fmt(i) + "/Content.xml\"/>"))
            << doc;
        const std::string content =
            ReadBytes(unpacked + "/Doc_0/Pages/Page_" + Fmt(i) + "/Content.xml");
        EXPECT_TRUE(
            Contains(content, "<ofd:Area><ofd:PhysicalBox>0 0 " + size + "</ofd:PhysicalBox>"));
        // The matrix stretches the image over the page, with the same numbers as the boundary.
        // ResourceID leads back to the MultiMedia entry with ID i + 1, so a shifted number would
        // show the wrong scan.
        EXPECT_TRUE(Contains(content, "<ofd:Layer ID=\"" + Fmt(2 * n + 1 + 2 * i) +
                                          "\" Type=\"Body\"><ofd:ImageObject ID=\"" +
                                          Fmt(2 * n + 2 + 2 * i) +
                                          "\" CTM=\"215.89999 0 0 279.39999 0 0\" Boundary=\"0 0 " +
                                          size + "\" ResourceID=\"" + Fmt(i + 1) + "\"/>"))
            << content;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, DocumentsOfdComplete, testing::Values(1, 2, 3));

TEST_F(DocumentsOfd, LargeImagesPassThroughTheCopyBufferInPieces) {
    // 25 MiB + 1 byte takes three pieces; exactly 20 MiB ends with an empty read.
    std::vector<std::string> pages = {pagesFolder_ + "/JpgBIG1.tmp", pagesFolder_ + "/JpgBIG2.tmp"};
    std::vector<std::string> images;
    for (std::size_t size : {std::size_t{25} * 1024 * 1024 + 1, std::size_t{20} * 1024 * 1024}) {
        std::string bytes(size, '\0');
        // Stamps each 4096-byte block with its own offset, so a piece that is lost, repeated or
        // out of place changes the result. The 20 digits and the terminator fit in 24 bytes; the
        // single byte at 26214400 of the larger file gets no stamp.
        for (std::size_t i = 0; i + 24 <= size; i += 4096)
            std::snprintf(bytes.data() + i, 24, "%020zu", i);
        images.push_back(bytes);
        test::WriteBytes(pages[images.size() - 1], bytes);
    }
    DocumentJob job = Job(&pages);
    ASSERT_EQ(CreateOfdFromJpg(job), 0);
    std::string output;
    EXPECT_EQ(test::RunCommand("unzip -tq '" + Target() + "' 2>&1", &output), 0) << output;
    for (int i = 0; i < 2; ++i) {
        // Standard error is not merged here, since the output is compared as the entry's bytes.
        ASSERT_EQ(
            test::RunCommand("unzip -p '" + Target() + "' Doc_0/Res/JpgBIG" + Fmt(i + 1) + ".tmp",
                             &output),
            0);
        // EXPECT_EQ would print both strings, many megabytes, on a mismatch.
        EXPECT_TRUE(output == images[static_cast<std::size_t>(i)]) << "image " << i << " differs";
    }
}

// A document never takes another file's place: a file at the target (another job's document
// of the same name) stays as it was. Without a naming scope the document fails and keeps its
// pages; with one (the job's) it takes the next name.
TEST_F(DocumentsOfd, NeverReplacesAFileAtTheTarget) {
    test::WriteBytes(Target(), "an older file of that name");
    {
        // No naming scope exists in this block, so the taken name is final and the job has to
        // fail.
        std::vector<std::string> pages = MakePages(1);
        DocumentJob job = Job(&pages);
        EXPECT_NE(CreateOfdFromJpg(job), 0);
        EXPECT_EQ(test::ReadTextFile(Target()), "an older file of that name");
        EXPECT_TRUE(fs::exists(pages.front())) << "the page is kept";
        EXPECT_EQ(test::FolderEntries(save_),
                  std::vector<std::string>{fs::path(Target()).filename()});
    }
    {
        const std::string next = save_ + "/img-260305102030-002.ofd";
        // The scope must be alive while the job runs. The job still asks for Target(), and
        // CommittedAs tells under which name that document really ended up.
        platform::NextNameScope naming([next] { return std::optional<std::string>(next); });
        std::vector<std::string> pages = MakePages(1);
        DocumentJob job = Job(&pages);
        ASSERT_EQ(CreateOfdFromJpg(job), 0);
        EXPECT_EQ(naming.CommittedAs(Target()), next);
        EXPECT_EQ(test::ReadTextFile(Target()), "an older file of that name");
        std::string output;
        EXPECT_EQ(test::RunCommand("unzip -tq '" + next + "' 2>&1", &output), 0) << output;
    }
}

struct OfdFailure {
    const char* name;
    const char* traceLine;
    // Makes gtest show the case's name instead of the raw bytes of the struct.
    friend void PrintTo(const OfdFailure& c, std::ostream* os) { *os << c.name; }
};

class DocumentsOfdFailure : public DocumentsOfd, public testing::WithParamInterface<OfdFailure> {};

// Whatever fails, the target holds no (partial) document, no page is lost, the page list still
// names the pages, the job reports failure and the temporary folder is left as it was.
TEST_P(DocumentsOfdFailure, KeepsThePagesAndWritesNothing) {
    // The case's name selects the single thing to break; the other steps are the same as in a
    // successful job.
    const std::string name = GetParam().name;
    std::vector<std::string> pages = MakePages(3);
    // "Doc_0/Res/" takes 10 bytes and the file name 254, together 264. The name alone still fits
    // the usual 255-byte limit of a file system, so the page itself can exist.
    if (name == "entry name too long") {
        // The image's entry name needs more than 259 bytes; the archive is already half written.
        const std::string longName = pagesFolder_ + "/" + std::string(250, 'j') + ".tmp";
        fs::rename(pages[2], longName);
        pages[2] = longName;
    }
    // Copied after the rename, so that it holds the names the job really gets.
    const std::vector<std::string> scanned = pages;
    DocumentJob job = Job(&pages);
    const std::string noLibrary = dir_ / "nolib";
    fs::create_directories(noLibrary);
    if (name == "no zip library")
        platform::SetExecutablePathForTesting(noLibrary + "/ostrada-pushscanner");
    if (name == "zip library without its functions") {
        // The link is resolved first because libz.so.1 is expected beside the real library. Under
        // the name zlibwapi.so it loads but lacks the zip functions, which leads to the second
        // message instead of the first.
        const fs::path minizip = fs::canonical(fs::path(OSTRADA_BIN_DIR) / "zlibwapi.so");
        fs::create_symlink(minizip.parent_path() / "libz.so.1", noLibrary + "/zlibwapi.so");
        platform::SetExecutablePathForTesting(noLibrary + "/ostrada-pushscanner");
    }
    if (name == "no name")
        job.nameDocument = [](std::string*) { return -55; };
    if (name == "save folder gone")
        fs::remove_all(save_);
    // The middle page goes, so the pages before and after it show whether the failure costs any
    // other page.
    if (name == "missing page")
        fs::remove(pages[1]);

    test::TraceCapture trace;
    EXPECT_NE(CreateOfdFromJpg(job), 0);
    EXPECT_TRUE(trace.HasLine(GetParam().traceLine)) << trace.Joined();
    // Success would have replaced the list by the document's path.
    EXPECT_EQ(pages, scanned);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        if (name != "missing page" || i != 1) {
            EXPECT_TRUE(fs::exists(scanned[i])) << scanned[i] << " was lost";
        }
    }
    EXPECT_TRUE(trace.HasLine("kept page: " + scanned[0])) << trace.Joined();
    EXPECT_FALSE(fs::exists(Target()));
    if (fs::exists(save_)) {
        EXPECT_EQ(test::FolderEntries(save_), std::vector<std::string>{});
    }
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(privateTemp_ + "sentinel"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DocumentsOfdFailure,
    testing::Values(OfdFailure{"no zip library", "1:load zlibwapi.dll fail!"},
                    OfdFailure{"zip library without its functions", "2:load zlibwapi.dll fail! "},
                    OfdFailure{"no name", "-------CreateOfdFromJpg------------end"},
                    OfdFailure{"save folder gone", "-------CreateOfdFromJpg------------end"},
                    OfdFailure{"missing page", "-------CreateOfdFromJpg------------end"},
                    OfdFailure{"entry name too long", "nErr != ZIP_OK"}),
    [](const testing::TestParamInfo<OfdFailure>& p) {
        // gtest accepts only letters, digits and underscores in these names: "no zip library"
        // becomes "no_zip_library".
        std::string name = p.param.name;
        for (char& ch : name)
            ch = ch == ' ' ? '_' : ch;
        return name;
    });

TEST_F(DocumentsOfd, NeverWorksWithoutAPackageName) {
    std::vector<std::string> pages = MakePages(1);
    COfdWriter writer;
    // Without the library the calls below could be refused for that reason and would say nothing
    // about the names.
    ASSERT_TRUE(writer.IsZipReady());
    // A trailing slash, an empty path and ".." leave no file name to work with. SaveAsOfd answers
    // 0 for refusal, whereas CreateOfdFromJpg returns 0 for success. The sentinel proves that no
    // cleanup emptied the private folder itself.
    for (const std::string& target : {save_ + "/", std::string(), save_ + "/.."}) {
        EXPECT_EQ(writer.SaveAsOfd(pages, {kWidth}, {kHeight}, kDpi, target), 0) << target;
        EXPECT_TRUE(fs::exists(pages[0]));
        EXPECT_EQ(ReadBytes(privateTemp_ + "sentinel"), "keep");
        EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
    }
}

TEST_F(DocumentsOfd, DeleteFolderTreeNeverFollowsLinks) {
    const std::string outside = dir_ / "outside";
    fs::create_directories(outside);
    test::WriteBytes(outside + "/precious", "x");
    const std::string tree = dir_ / "tree";
    fs::create_directories(tree + "/a/b");
    test::WriteBytes(tree + "/a/b/file", "y");
    // One link leads to a folder and one to a file: both must be removed as links, with their
    // targets untouched.
    fs::create_directory_symlink(outside, tree + "/a/link");
    fs::create_symlink(outside + "/precious", tree + "/filelink");

    COfdWriter writer;
    writer.DeleteFolderTree(tree);
    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadBytes(outside + "/precious"), "x");
}

} // namespace
} // namespace ostrada::output
