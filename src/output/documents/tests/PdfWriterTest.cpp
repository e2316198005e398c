// The multi-page PDF writer against fixed layouts, byte for byte, and real readers.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "TestSupport.h"
#include "output/documents/PdfWriter.h"

namespace ostrada::output {
namespace {

using test::ReadBytes;
using test::RunCommand;
using test::TempDir;

// Bytes that look like a JPEG to a PDF reader that does not decode images (qpdf, pdfinfo).
std::string PseudoJpeg(std::size_t length, char seed = 'A') {
    // The length must be at least 4 to hold the start marker. Between the markers the bytes cycle
    // through 23 letters from the seed on.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(seed + i % 23);
    bytes.replace(0, 4, "\xFF\xD8\xFF\xE0", 4);
    bytes.replace(length - 2, 2, "\xFF\xD9", 2);
    return bytes;
}

std::string Tool(const std::string& command) {
    std::string output;
    // Puts the exit status in front of the output, so one comparison covers both: "0:" means
    // success with nothing printed.
    const int status = RunCommand(command + " 2>&1", &output);
    return std::to_string(status) + ":" + output;
}

// A field of pdfinfo's report, without the padding.
std::string InfoField(const std::string& pdf, const std::string& field) {
    std::string info;
    test::RunCommand("pdfinfo '" + pdf + "' 2>&1", &info);
    // The line break in front ties the match to the start of a line; the report's first line can
    // therefore not be asked for. A missing field returns the whole report, which then shows up in
    // the failed comparison.
    const std::size_t at = info.find("\n" + field + ":");
    if (at == std::string::npos)
        return "(no " + field + " in: " + info + ")";
    // The 2 stands for the line break and the colon around the field's name; the padding after
    // them is skipped.
    const std::size_t begin = info.find_first_not_of(' ', at + field.size() + 2);
    return info.substr(begin, info.find('\n', begin) - begin);
}

bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// Builds a document of the given JPEG files, all pages 2480 x 3507 at 300 dpi.
std::string WritePdf(const TempDir& dir, const std::vector<std::string>& jpegs) {
    // The stated page size need not match the JPEG's real pixels, as the writer takes it from the
    // arguments. EXPECT is used because ASSERT cannot leave a function that returns a value.
    PdfDocument* doc = PDF_NewDocument(2480, 3507);
    EXPECT_NE(doc, nullptr);
    for (const std::string& jpeg : jpegs)
        EXPECT_EQ(PDF_AddJpeg(doc, jpeg, 2480, 3507, 300,
                              static_cast<std::int32_t>(ReadBytes(jpeg).size())),
                  0);
    std::int64_t size = 0;
    // The size is known before anything is written; the check after PDF_ToFile proves that the
    // prediction matches the file.
    EXPECT_EQ(PDF_EndDocument(doc, &size), 0);
    const std::string out = dir / "out.pdf";
    // The tests neither use nor free a document after PDF_ToFile; those that do not get that far
    // call PDF_FreeDocument.
    EXPECT_EQ(PDF_ToFile(doc, out), 0);
    EXPECT_EQ(static_cast<std::int64_t>(ReadBytes(out).size()), size);
    return out;
}

TEST(DocumentsPdfWriter, OnePageWorkedExample) {
    TempDir dir;
    // A real JPEG, padded after its end marker to 1,000 bytes.
    const std::string jpeg = OSTRADA_SOURCE_DIR "/src/output/documents/tests/golden/page-1000.jpg";
    ASSERT_EQ(ReadBytes(jpeg).size(), 1000u);
    const std::string out = WritePdf(dir, {jpeg});
    const std::string pdf = ReadBytes(out);

    // The table starts at 1569: 11 bytes of heading, 8 * 20 bytes of entries and 58 bytes from
    // "trailer" to the end give 1798.
    EXPECT_EQ(pdf.size(), 1798u);
    // The image, object 2, directly follows the 18-byte header. Object 1, the page list, is the
    // last one in the file although it has the first number.
    const std::map<int, std::int64_t> expected{{1, 1511}, {2, 18},   {3, 1183}, {4, 1282},
                                               {5, 1377}, {6, 1398}, {7, 1463}};
    EXPECT_EQ(test::ReadXref(pdf), expected);
    EXPECT_TRUE(test::XrefPointsAtObjects(pdf));
    EXPECT_EQ(pdf.substr(0, 18), std::string("%PDF-1.3\r\n%\xFF---\xFF\r\n", 18));
    EXPECT_EQ(pdf.substr(1569, 11), "xref\r\n0 8\r\n");
    EXPECT_TRUE(
        pdf.ends_with("trailer\r\n<</Root 7 0 R /Size 8>>\r\nstartxref\r\n1569\r\n%%EOF\r\n"));
    // The JPEG stands unchanged inside the image stream.
    EXPECT_EQ(pdf.substr(pdf.find("stream\r\n") + 8, 1000), ReadBytes(jpeg));
    EXPECT_TRUE(Contains(pdf, "/ColorSpace/DeviceRGB/Width 2480/Height 3507/Length 1000>>"));
    // The box holds whole points: 2480 * 72 / 300 = 595.2 becomes 595 and 841.68 becomes 841,
    // while the content text keeps two decimals.
    EXPECT_TRUE(Contains(pdf, "/MediaBox[0 0 595 841]/Contents 4 0 R/Resources 6 0 R>>"));
    // The 42-byte content text and its length object.
    EXPECT_EQ(pdf.substr(1282, 95),
              "4 0 obj\r\n<</Length 5 0 R>>stream\r\nq\r\n 595.20 0 0 841.68 0 0 "
              "cm \r\n/I0 Do\r\nQ\r\nendstream\r\nendobj\r\n");
    EXPECT_EQ(pdf.substr(1377, 21), "5 0 obj\r\n42\r\nendobj\r\n");
    EXPECT_TRUE(Contains(pdf, "<</ProcSet[/PDF/ImageB]/XObject<</I0 2 0 R>>>>"));

    // Every byte, against the document checked above when it was first made.
    EXPECT_TRUE(test::SameBytes(
        ReadBytes(OSTRADA_SOURCE_DIR "/src/output/documents/tests/golden/one-page-300dpi.pdf"),
        pdf));

    // The command's own redirection comes first, so both streams are dropped and the result rests
    // on the exit status. qpdf also exits with a nonzero status for warnings.
    EXPECT_EQ(Tool("qpdf --check '" + out + "' >/dev/null"), "0:");
    EXPECT_EQ(InfoField(out, "Pages"), "1");
    EXPECT_EQ(InfoField(out, "Page size"), "595 x 841 pts (A4)");
}

TEST(DocumentsPdfWriter, TwoPagesNumberTheirObjectsInFives) {
    TempDir dir;
    test::MakeJpeg(dir / "a.jpg", 16, 16, {200, 20, 20});
    test::MakeJpeg(dir / "b.jpg", 24, 24, {20, 20, 200});
    const std::string pdf = ReadBytes(WritePdf(dir, {dir / "a.jpg", dir / "b.jpg"}));

    const auto xref = test::ReadXref(pdf);
    // A page takes five numbers: image, page, content, length and resources, here 2 to 6 and 7 to
    // 11. With the page list as 1 and the catalog last, n pages need 5 * n + 2 objects.
    ASSERT_EQ(xref.size(), 12u); // objects 1 to 12
    EXPECT_EQ(xref.rbegin()->first, 12);
    EXPECT_TRUE(test::XrefPointsAtObjects(pdf));
    EXPECT_TRUE(
        Contains(pdf, "1 0 obj\r\n<</Type /Pages /Kids [3 0 R 8 0 R] /Count 2>>\r\nendobj\r\n"));
    EXPECT_TRUE(Contains(pdf, "12 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n"));
    // The 13 also counts the free entry 0, which ReadXref leaves out.
    EXPECT_TRUE(Contains(pdf, "xref\r\n0 13\r\n0000000000 65535 f\r\n"));
    EXPECT_TRUE(Contains(pdf, "trailer\r\n<</Root 12 0 R /Size 13>>\r\n"));
    EXPECT_TRUE(Contains(pdf, "\r\n7 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode"));
    EXPECT_TRUE(Contains(pdf, "/XObject<</I0 2 0 R>>"));
    EXPECT_TRUE(Contains(pdf, "/XObject<</I1 7 0 R>>"));
    EXPECT_TRUE(Contains(pdf, "/I1 Do\r\n"));
    // The second image object's line points at the CR LF in front of its header.
    EXPECT_EQ(pdf.substr(static_cast<std::size_t>(xref.at(7)), 9), "\r\n7 0 obj");

    const std::string out = dir / "out.pdf";
    EXPECT_EQ(Tool("qpdf --check '" + out + "' >/dev/null"), "0:");
    EXPECT_EQ(InfoField(out, "Pages"), "2");
}

TEST(DocumentsPdfWriter, ThousandPagesAreWrittenAndTheNextIsRefused) {
    TempDir dir;
    const std::string jpeg = dir / "tiny.jpg";
    test::MakeJpeg(jpeg, 8, 8, {20, 200, 20});
    const auto length = static_cast<std::int32_t>(ReadBytes(jpeg).size());
    PdfDocument* doc = PDF_NewDocument(850, 1100);
    ASSERT_NE(doc, nullptr);
    for (int page = 0; page < kPdfMaxPages; ++page)
        ASSERT_EQ(PDF_AddJpeg(doc, jpeg, 850, 1100, 100, length), 0) << "page " << page + 1;
    // The refusal must not damage the document: the count stays and the same document is completed
    // and written below.
    EXPECT_EQ(PDF_AddJpeg(doc, jpeg, 850, 1100, 100, length), PDF_ERROR_FUNCTION_FAILED);
    EXPECT_EQ(doc->nPageCount, kPdfMaxPages);
    std::int64_t size = 0;
    ASSERT_EQ(PDF_EndDocument(doc, &size), 0);
    const std::string out = dir / "big.pdf";
    ASSERT_EQ(PDF_ToFile(doc, out), 0);

    const std::string pdf = ReadBytes(out);
    EXPECT_EQ(static_cast<std::int64_t>(pdf.size()), size);
    EXPECT_EQ(test::ReadXref(pdf).size(), 5002u); // objects 1 to 5,002
    EXPECT_TRUE(test::XrefPointsAtObjects(pdf));
    EXPECT_TRUE(Contains(pdf, "3 0 R 8 0 R 13 0 R "));
    // The last page object is 5 * 999 + 3 = 4998.
    EXPECT_TRUE(Contains(pdf, " 4998 0 R] /Count 1000>>")); // the list never ends in a blank
    EXPECT_TRUE(Contains(pdf, "trailer\r\n<</Root 5002 0 R /Size 5003>>\r\n"));
    EXPECT_EQ(Tool("qpdf --check '" + out + "' >/dev/null"), "0:");
    EXPECT_EQ(InfoField(out, "Pages"), "1000");
}

TEST(DocumentsPdfWriter, ToFileReplacesALongerFileAndFillsAnEmptyOne) {
    TempDir dir;
    const std::string jpeg = OSTRADA_SOURCE_DIR "/src/output/documents/tests/golden/page-1000.jpg";
    const std::string golden =
        ReadBytes(OSTRADA_SOURCE_DIR "/src/output/documents/tests/golden/one-page-300dpi.pdf");
    // The document has 1798 bytes. A longer file that was not cut would keep old bytes behind the
    // end, and an empty one must be accepted as a target too.
    for (const std::size_t existing : {std::size_t{0}, std::size_t{5000}}) {
        const std::string out = dir / ("existing-" + std::to_string(existing) + ".pdf");
        test::WriteBytes(out, std::string(existing, 'x'));
        PdfDocument* doc = PDF_NewDocument(2480, 3507);
        ASSERT_EQ(PDF_AddJpeg(doc, jpeg, 2480, 3507, 300, 1000), 0);
        // The size is optional: null is accepted.
        ASSERT_EQ(PDF_EndDocument(doc, nullptr), 0);
        ASSERT_EQ(PDF_ToFile(doc, out), 0);
        EXPECT_TRUE(test::SameBytes(golden, ReadBytes(out))) << existing << " bytes before";
    }
}

TEST(DocumentsPdfWriter, RefusesWhatWouldMakeABrokenDocument) {
    // A value no document can have, to show that a failed PDF_EndDocument leaves the caller's
    // variable alone.
    std::int64_t size = -7;
    EXPECT_EQ(PDF_AddJpeg(nullptr, "x.jpg", 10, 10, 100, 10), PDF_ERROR_FUNCTION_FAILED);
    EXPECT_EQ(PDF_EndDocument(nullptr, &size), PDF_ERROR_FUNCTION_FAILED);
    EXPECT_EQ(PDF_ToFile(nullptr, "/nonexistent/x.pdf"), PDF_ERROR_FUNCTION_FAILED);

    PdfDocument* empty = PDF_NewDocument(10, 10);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(PDF_EndDocument(empty, &size), PDF_ERROR_FUNCTION_FAILED); // no page
    EXPECT_EQ(size, -7);
    PDF_FreeDocument(empty);

    PdfDocument* doc = PDF_NewDocument(10, 10);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(PDF_AddJpeg(doc, "x.jpg", 10, 10, 0, 10), PDF_ERROR_FUNCTION_FAILED); // no resolution
    EXPECT_EQ(PDF_AddJpeg(doc, "x.jpg", 10, 10, 100, -1), PDF_ERROR_FUNCTION_FAILED);
    // 259 characters is the longest path accepted, as the call further down confirms.
    EXPECT_EQ(PDF_AddJpeg(doc, std::string(260, 'x'), 10, 10, 100, 10), PDF_ERROR_FUNCTION_FAILED);
    EXPECT_EQ(doc->nPageCount, 0);
    // 18 is the length of the header: refused pages must not move the offset, or the table would
    // be wrong for the pages after them.
    EXPECT_EQ(doc->nOffset, 18);
    // No such file exists, yet the page is accepted: the JPEG is not opened until PDF_ToFile.
    EXPECT_EQ(PDF_AddJpeg(doc, std::string(259, 'x'), 10, 10, 100, 10), 0);
    PDF_FreeDocument(doc);
}

TEST(DocumentsPdfWriter, ToFileReportsCreateAndWriteFailures) {
    TempDir dir;
    const std::string jpeg = dir / "page.jpg";
    test::WriteBytes(jpeg, PseudoJpeg(300));
    // The recorded length is fixed at 300 whatever the file holds, and the path need not exist.
    // This lets the cases below bring record and file apart.
    auto completed = [&](const std::string& path) {
        PdfDocument* doc = PDF_NewDocument(100, 100);
        EXPECT_EQ(PDF_AddJpeg(doc, path, 100, 100, 100, 300), 0);
        EXPECT_EQ(PDF_EndDocument(doc, nullptr), 0);
        return doc;
    };
    {
        test::TraceCapture trace;
        // A target that cannot be created returns the system's error number, 2 for a missing
        // folder.
        EXPECT_EQ(PDF_ToFile(completed(jpeg), dir / "missing/out.pdf"), 2); // no such folder
        EXPECT_TRUE(trace.HasLine("PDF_ToFile error ::2")) << trace.Joined();
    }
    // Writes to /dev/full fail with error 28. The probe skips this case where the device does not
    // exist. The number appears in the trace only; the caller gets the general failure code.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        test::TraceCapture trace;
        EXPECT_EQ(PDF_ToFile(completed(jpeg), "/dev/full"), PDF_ERROR_FUNCTION_FAILED);
        EXPECT_TRUE(trace.HasLine("PDF_ToFile error ::28")) << trace.Joined(); // no space
    }
    {
        // A page that changed after its length was recorded would shift every later offset.
        PdfDocument* doc = completed(jpeg);
        test::WriteBytes(jpeg, PseudoJpeg(301));
        EXPECT_EQ(PDF_ToFile(doc, dir / "changed.pdf"), PDF_ERROR_FUNCTION_FAILED);
        // The opposite case: the file now has 301 bytes, one less than the 302 recorded, so the
        // stream would end too early.
        PdfDocument* doc2 = PDF_NewDocument(100, 100);
        EXPECT_EQ(PDF_AddJpeg(doc2, jpeg, 100, 100, 100, 302), 0);
        EXPECT_EQ(PDF_EndDocument(doc2, nullptr), 0);
        EXPECT_EQ(PDF_ToFile(doc2, dir / "shrunk.pdf"), PDF_ERROR_FUNCTION_FAILED);
        PdfDocument* doc3 = completed(dir / "gone.jpg");
        EXPECT_EQ(PDF_ToFile(doc3, dir / "gone.pdf"), PDF_ERROR_FUNCTION_FAILED);
    }
}

} // namespace
} // namespace ostrada::output
