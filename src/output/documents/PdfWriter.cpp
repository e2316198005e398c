/*
 * Lays a PDF out in memory as text around the JPEG data, then streams both to a file. The calls
 * come in the order PDF_NewDocument, PDF_AddJpeg for each page, PDF_EndDocument, then PDF_ToFile
 * or PDF_WriteDocument. They share nOffset, the file position of the next byte: text is counted
 * into it in the order in which it is written later, which is header, pages, font, tail. A change
 * to that order in the layout therefore needs the same change in PDF_WriteDocument, which compares
 * its byte count with the recorded offsets.
 */
#include "output/documents/PdfWriter.h"

#include "output/ocr/Ocr.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "output/CountingSink.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

// The cross-reference table gives every offset ten digits.
constexpr std::int64_t kLargestOffset = 9999999999;
// JPEG bytes pass through one buffer of this size while the file is written, so a page is
// never held in memory as a whole.
constexpr std::size_t kCopyChunk = 1 << 20;
// Room for the longest page list. With a text layer the page objects run from 9 to 5004 in steps
// of five, so an entry such as "5004 0 R " takes at most 9 characters and 1,000 entries at most
// 9,000.
constexpr std::size_t kKidsSize = 10000;

// Formats text into one of the document's fixed buffers and counts every byte it appends into
// the document's running offset: offsets are never worked out by arithmetic on text lengths.
class LayoutSink {
public:
    LayoutSink(PdfDocument& doc, char* buffer, std::size_t capacity)
        : doc_(doc), buffer_(buffer), capacity_(capacity), used_(std::strlen(buffer)) {}
    // Text of any length (a page's objects, the text layer's font).
    LayoutSink(PdfDocument& doc, std::string* text)
        : doc_(doc), text_(text), buffer_(nullptr), capacity_(0), used_(text->size()) {}

    // A failure sticks: later calls do nothing, so callers lay out a whole run of text and ask
    // ok() once at the end.
    __attribute__((format(printf, 2, 3))) void Append(const char* format, ...) {
        if (!ok_)
            return;
        va_list args;
        va_start(args, format);
        int n;
        // The first pass only measures and uses up the argument list it is given, hence the copy.
        // The second needs one byte more for the terminating zero, which the last resize cuts off.
        if (text_) {
            va_list again;
            va_copy(again, args);
            n = std::vsnprintf(nullptr, 0, format, again);
            va_end(again);
            if (n >= 0) {
                text_->resize(used_ + static_cast<std::size_t>(n) + 1);
                std::vsnprintf(text_->data() + used_, static_cast<std::size_t>(n) + 1, format,
                               args);
                text_->resize(used_ + static_cast<std::size_t>(n));
            }
        } else {
            n = std::vsnprintf(buffer_ + used_, capacity_ - used_, format, args);
        }
        va_end(args);
        // A result equal to the room left is already too long, since the terminating zero needs a
        // byte: 10 characters need 11 free. The cut-off piece is removed again, and neither used_
        // nor nOffset moves.
        if (n < 0 || (!text_ && static_cast<std::size_t>(n) >= capacity_ - used_)) {
            if (!text_)
                buffer_[used_] = '\0';
            ok_ = false;
            return;
        }
        used_ += static_cast<std::size_t>(n);
        doc_.nOffset += n;
    }
    // Bytes as they stand (binary streams: zeros included); only into text of any length.
    void AppendBytes(const std::string& bytes) {
        if (!ok_ || !text_) {
            ok_ = false;
            return;
        }
        text_->append(bytes);
        used_ += bytes.size();
        doc_.nOffset += static_cast<std::int64_t>(bytes.size());
    }
    // Bytes that stand in the file between two texts but are not kept here (the JPEG data).
    void Skip(std::int64_t bytes) { doc_.nOffset += bytes; }
    // Records the running offset as the cross-reference line of `object`.
    void MarkObject(int object) {
        if (!ok_)
            return;
        if (object < 0 || object >= kPdfXrefEntries || doc_.nOffset > kLargestOffset) {
            ok_ = false;
            return;
        }
        // Offset 18 gives "0000000018 00000 n" and CR LF: 10 + 1 + 5 + 1 + 1 + 2 = 20 bytes, which
        // with the zero fill the 21-byte slot exactly. The range check above keeps an eleventh
        // digit from overrunning it.
        char line[32];
        const int n =
            std::snprintf(line, sizeof line, "%010" PRId64 " 00000 %c\r\n", doc_.nOffset, 'n');
        std::memcpy(doc_.szXref[object], line, static_cast<std::size_t>(n) + 1); // 20 and a zero
    }
    bool ok() const { return ok_; }

private:
    PdfDocument& doc_;
    std::string* text_ = nullptr;
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_;
    bool ok_ = true;
};

// Counts the bytes that actually reach the file, so the writer can prove that each page and
// the table stand where the cross-reference lines say.
std::int64_t XrefOffset(const PdfDocument& doc, int object) {
    return std::strtoll(doc.szXref[object], nullptr, 10);
}

// Copies one JPEG file, exactly the length recorded for it.
bool CopyJpeg(CountingSink& out, const PdfPageNode& page, std::unique_ptr<char[]>& buffer) {
    std::FILE* in = std::fopen(page.szJpgPath.c_str(), "rb");
    if (!in) {
        platform::TraceF("PDF_WriteDocument: cannot open the JPEG page %s (error %d)",
                         page.szJpgPath.c_str(), errno);
        return false;
    }
    if (!buffer)
        buffer.reset(new (std::nothrow) char[kCopyChunk]);
    bool ok = buffer != nullptr;
    std::int64_t remaining = page.nJpgLength;
    while (ok && remaining > 0) {
        const std::size_t want = remaining < static_cast<std::int64_t>(kCopyChunk)
                                     ? static_cast<std::size_t>(remaining)
                                     : kCopyChunk;
        const std::size_t got = std::fread(buffer.get(), 1, want, in);
        if (got != want) {
            platform::TraceF("PDF_WriteDocument: the JPEG page %s is shorter than %d bytes",
                             page.szJpgPath.c_str(), page.nJpgLength);
            ok = false;
            break;
        }
        ok = out.Write(buffer.get(), got);
        remaining -= static_cast<std::int64_t>(got);
    }
    // One byte more means the file is longer than the length already given in the image header and
    // counted in the offsets. A recorded length of 0 skips the loop and rests on this test alone.
    if (ok && std::fgetc(in) != EOF) {
        platform::TraceF("PDF_WriteDocument: the JPEG page %s grew beyond %d bytes",
                         page.szJpgPath.c_str(), page.nJpgLength);
        ok = false;
    }
    std::fclose(in);
    return ok;
}

// The text layer's font, objects 2 to 7 (PdfTextLayer.h), for the codes the pages used.
bool AppendTextFont(PdfDocument& doc) {
    LayoutSink font(doc, &doc.sTextFont);
    int object = 2;
    for (const std::string& text : PdfTextFontObjects(doc.textCodes, object)) {
        font.MarkObject(object++);
        font.AppendBytes(text);
    }
    return font.ok();
}

} // namespace

PdfDocument* PDF_NewDocument(std::uint32_t width, std::uint32_t height, bool textLayer) {
    PdfDocument* doc = new (std::nothrow) PdfDocument(); // value-initialised: zero-filled
    if (!doc)
        return nullptr;
    doc->nPageWidth = width;
    doc->nPageHeight = height;
    std::snprintf(doc->szXref[0], sizeof doc->szXref[0], "%010d 65535 f\r\n", 0);
    LayoutSink header(*doc, doc->szHeader, sizeof doc->szHeader);
    // These are 18 bytes, so the first page starts at offset 18. The two bytes of value 255 mark
    // the file as binary for programs that transfer it.
    header.Append("%%PDF-1.3\r\n%%%c---%c\r\n", 255, 255);
    doc->nPageCount = 0;
    doc->nNextObject = textLayer ? 2 + kPdfTextFontObjects : 2;
    doc->nImageIndex = 0;
    doc->bTextLayer = textLayer;
    return doc;
}

// Lays out all the page's text before touching the page list, so a refused page is not linked or
// numbered. The JPEG file is not opened here: a wrong jpgLength shows up only in
// PDF_WriteDocument.
int PDF_AddJpeg(PdfDocument* doc, const std::string& jpgPath, std::uint32_t width,
                std::uint32_t height, int resolution, std::int32_t jpgLength, const OcrPage* text) {
    if (!doc || doc->nPageCount >= kPdfMaxPages)
        return PDF_ERROR_FUNCTION_FAILED;
    if (resolution <= 0 || jpgLength < 0 || platform::Utf16Length(jpgPath) > 259) {
        platform::TraceF("PDF_AddJpeg: refused %s (resolution %d, length %d)", jpgPath.c_str(),
                         resolution, jpgLength);
        return PDF_ERROR_FUNCTION_FAILED;
    }
    PdfPageNode* node = new (std::nothrow) PdfPageNode();
    if (!node)
        return PDF_ERROR_FUNCTION_FAILED;
    node->szJpgPath = jpgPath;
    node->nJpgLength = jpgLength;
    node->nImageWidth = width;
    node->nImageHeight = height;

    const int image = doc->nNextObject;
    const int imageIndex = doc->nImageIndex;
    const std::int64_t offsetOnEntry = doc->nOffset;

    // The image object's line points at the CR LF in front of its header.
    LayoutSink head(*doc, node->szImageHead, sizeof node->szImageHead);
    // Marked before the first byte of the page, because PDF_WriteDocument compares this offset
    // with its byte count when it starts the page.
    head.MarkObject(image);
    head.Append("\r\n%d 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/BitsPerComponent "
                "8/ColorSpace/%s/Width %u/Height %u/Length %d>>\r\nstream\r\n",
                image, "DeviceRGB", width, height, jpgLength);
    head.Skip(jpgLength);

    const unsigned dpi = static_cast<unsigned>(resolution);
    char content[128];
    // A point is 1/72 inch: 2480 pixels at 300 dpi are drawn 595.20 points wide, while the
    // MediaBox below, computed in whole numbers, gets 595.
    const double drawWidth = width * 72.0 / resolution, drawHeight = height * 72.0 / resolution;
    int contentLength =
        std::snprintf(content, sizeof content, "q\r\n %.2f 0 0 %.2f 0 0 cm \r\n/I%d Do\r\nQ\r\n",
                      drawWidth, drawHeight, imageIndex);
    // The text layer: the words after the picture; the page turned upright when asked.
    const std::string words = doc->bTextLayer && text
                                  ? PdfTextOperators(*text, drawWidth, drawHeight, doc->textCodes)
                                  : std::string();
    // The stream length covers the drawing commands and the words. snprintf returns the length it
    // wanted, so cut-off commands show as 128 or more in the check below, where words.size()
    // stands on both sides.
    if (contentLength >= 0)
        contentLength += static_cast<int>(words.size());
    char rotate[32] = "";
    if (doc->bTextLayer && text &&
        (text->rotate == 90 || text->rotate == 180 || text->rotate == 270))
        std::snprintf(rotate, sizeof rotate, "/Rotate %d", text->rotate);
    const char* font = doc->bTextLayer ? "/Font<</F1 2 0 R>>" : "";

    // Ends the image object, then gives the page, content, length and resources objects, each
    // marked just before its own number. For the first page without a text layer the image is 2
    // and these are 3 to 6.
    LayoutSink tail(*doc, &node->szPageTail);
    tail.Append("\r\nendstream\r\nendobj\r\n");
    tail.MarkObject(image + 1);
    tail.Append(
        "%d 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 %u %u]%s/Contents %d 0 R/Resources "
        "%d 0 R>>\r\nendobj\r\n",
        image + 1, width * 72u / dpi, height * 72u / dpi, rotate, image + 2, image + 4);
    tail.MarkObject(image + 2);
    // The words pass through %s, which stops at a zero byte, while the length counts words.size():
    // the operators must hold no zero byte.
    tail.Append("%d 0 obj\r\n<</Length %d 0 R>>stream\r\n%s%sendstream\r\nendobj\r\n", image + 2,
                image + 3, content, words.c_str());
    tail.MarkObject(image + 3);
    tail.Append("%d 0 obj\r\n%ld\r\nendobj\r\n", image + 3, static_cast<long>(contentLength));
    tail.MarkObject(image + 4);
    tail.Append("%d 0 obj\r\n<</ProcSet[/PDF/%s%s]%s/XObject<</I%d %d 0 R>>>>\r\nendobj\r\n",
                image + 4, "ImageB", doc->bTextLayer ? "/Text" : "", font, imageIndex, image);

    if (!head.ok() || !tail.ok() || contentLength < 0 ||
        static_cast<std::size_t>(contentLength) >= sizeof content + words.size()) {
        platform::TraceF("PDF_AddJpeg: page %d does not fit the document", doc->nPageCount + 1);
        // Cross-reference lines already set for this page may stay. nNextObject has not moved, so
        // the next page or the catalog overwrites them, and lines above the catalog are not
        // printed.
        doc->nOffset = offsetOnEntry;
        delete node;
        return PDF_ERROR_FUNCTION_FAILED;
    }
    node->nPageObject = image + 1;
    doc->nNextObject = image + 5;
    doc->nImageIndex++;
    doc->nPageCount++;
    if (doc->pLastPage)
        doc->pLastPage->pNext = node;
    else
        doc->pFirstPage = node;
    doc->pLastPage = node;
    return 0;
}

int PDF_EndDocument(PdfDocument* doc, std::int64_t* fileSize) {
    if (!doc || doc->szTail[0] != '\0') // a null document, or one completed already
        return PDF_ERROR_FUNCTION_FAILED;
    const int catalog = doc->nNextObject;
    // The font comes before the tail because nOffset now stands at the end of the last page, and
    // the writer puts sTextFont there.
    if (doc->bTextLayer && !AppendTextFont(*doc))
        return PDF_ERROR_FUNCTION_FAILED;
    // At 1,000 pages with a text layer the table takes 5,009 lines of 20 bytes, 100,180 in all,
    // and the page list 8,999. The rest of kPdfTailSize is for the fixed lines around them.
    LayoutSink tail(*doc, doc->szTail, sizeof doc->szTail);
    tail.MarkObject(catalog);
    tail.Append("%d 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n", catalog);

    // The pages already name object 1 as their parent, but it can be laid out only now that all
    // page object numbers are known.
    tail.MarkObject(1);
    char kids[kKidsSize] = {};
    std::size_t kidsLength = 0;
    for (const PdfPageNode* page = doc->pFirstPage; page; page = page->pNext) {
        const int n = std::snprintf(kids + kidsLength, sizeof kids - kidsLength, "%d 0 R ",
                                    page->nPageObject);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof kids - kidsLength)
            return PDF_ERROR_FUNCTION_FAILED;
        kidsLength += static_cast<std::size_t>(n);
    }
    if (kidsLength > 1)
        kids[--kidsLength] = '\0'; // the list never ends in a blank
    tail.Append("1 0 obj\r\n<</Type /Pages /Kids [%s] /Count %d>>\r\nendobj\r\n", kids,
                doc->nPageCount);

    // Taken before the word xref is appended, since startxref has to give the position of that
    // word.
    const std::int64_t xrefOffset = doc->nOffset;
    tail.Append("xref\r\n0 %d\r\n", catalog + 1);
    // Must follow the marking of the catalog and of object 1: a line not yet marked is empty and
    // would shift the entries after it.
    for (int object = 0; object <= catalog; ++object)
        tail.Append("%s", doc->szXref[object]);
    tail.Append("trailer\r\n<</Root %d 0 R /Size %d>>\r\n", catalog, catalog + 1);
    tail.Append("startxref\r\n%" PRId64 "\r\n%%%%EOF\r\n", xrefOffset);
    if (!tail.ok())
        return PDF_ERROR_FUNCTION_FAILED;

    const std::int64_t textLength = static_cast<std::int64_t>(
        std::strlen(doc->szHeader) + doc->sTextFont.size() + std::strlen(doc->szTail));
    // With no page added nOffset equals the text length exactly, so this comparison is what
    // refuses an empty document. A page adds at least its own text.
    if (doc->szHeader[0] == '\0' || doc->szTail[0] == '\0' || doc->nOffset <= textLength)
        return PDF_ERROR_FUNCTION_FAILED;
    if (fileSize)
        *fileSize = doc->nOffset;
    return 0;
}

int PDF_WriteDocument(std::FILE* file, const PdfDocument* doc) {
    if (!file || !doc || doc->szTail[0] == '\0')
        return PDF_ERROR_FUNCTION_FAILED;
    CountingSink out(file);
    std::unique_ptr<char[]> buffer;
    if (!out.Write(doc->szHeader, std::strlen(doc->szHeader)))
        return PDF_ERROR_FUNCTION_FAILED;
    for (const PdfPageNode* page = doc->pFirstPage; page; page = page->pNext) {
        if (static_cast<std::int64_t>(out.Count()) != XrefOffset(*doc, page->nPageObject - 1)) {
            platform::TraceF("PDF_WriteDocument: page object %d is not where the table says",
                             page->nPageObject);
            return PDF_ERROR_FUNCTION_FAILED;
        }
        if (!out.Write(page->szImageHead, std::strlen(page->szImageHead)) ||
            !CopyJpeg(out, *page, buffer) ||
            !out.Write(page->szPageTail.data(), page->szPageTail.size()))
            return PDF_ERROR_FUNCTION_FAILED;
    }
    // The font is written by its size because its binary data may hold zeros. The final count must
    // equal the size PDF_EndDocument worked out.
    if (!out.Write(doc->sTextFont.data(), doc->sTextFont.size()) ||
        !out.Write(doc->szTail, std::strlen(doc->szTail)) ||
        static_cast<std::int64_t>(out.Count()) != doc->nOffset)
        return PDF_ERROR_FUNCTION_FAILED;
    return 0;
}

void PDF_FreeDocument(PdfDocument* doc) {
    if (!doc)
        return;
    for (PdfPageNode* page = doc->pFirstPage; page;) {
        PdfPageNode* next = page->pNext;
        delete page;
        page = next;
    }
    delete doc;
}

int PDF_ToFile(PdfDocument* doc, const std::string& path) {
    if (!doc)
        return PDF_ERROR_FUNCTION_FAILED;
    int result = 0;
    int lastError = 0;
    errno = 0;
    // An existing empty file (a unique temporary name made for the document) is written as it
    // is: truncating it would make some file systems (ext4) start writing it back on close.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    // The mode r+b opens only an existing file and keeps its content, so the file is used only if
    // its end is at 0. One with content is closed and opened again with wb, which empties it; a
    // missing file takes that way too.
    if (file && (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) != 0)) {
        std::fclose(file);
        file = nullptr;
    }
    if (file)
        std::rewind(file);
    else
        file = std::fopen(path.c_str(), "wb");
    if (!file) {
        lastError = errno;
        result = lastError != 0 ? lastError : PDF_ERROR_FUNCTION_FAILED;
    } else {
        result = PDF_WriteDocument(file, doc);
        if (result != 0)
            lastError = errno;
        // Buffered bytes may reach the file only on closing, so a full disk can show up here for
        // the first time. An earlier failure keeps its own code.
        if (std::fclose(file) != 0 && result == 0) {
            lastError = errno;
            result = PDF_ERROR_FUNCTION_FAILED;
        }
    }
    PDF_FreeDocument(doc);
    if (result != 0)
        platform::TraceF("%s:%d", "PDF_ToFile error :", lastError);
    return result;
}

} // namespace ostrada::output
