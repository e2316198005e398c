// The single-page PDF writer: a PDF 1.3 file of fixed layout (objects 1 to 10, lines ending in
// CR, the page tree written after the page). Every byte goes through a counting sink, and each
// object's cross-reference offset is the sink's count when the object starts, so the offsets
// are right by construction. A page with recognised words gets the text layer of the
// multi-page writer (PdfTextLayer.h): its operators after the picture, the font as objects 11
// to 16 after the page tree, and /Rotate when the page is turned.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "output/CountingSink.h"
#include "output/ocr/Ocr.h"
#include "output/pages/OutputFile.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "output/pages/PdfTextLayer.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

PdfJpegStep& JpegStep() {
    static PdfJpegStep step;
    return step;
}

// Counts every byte it passes on to the file; a failed write sticks.
std::string Num(long long v) {
    return std::to_string(v);
}

class PdfWriter {
public:
    explicit PdfWriter(CountingSink* out) : out_(*out) {}

    void WriteHeader() {
        pageCounter_ = 1;
        offsets_.clear();
        Piece("%PDF-1.3 \r");
        Piece("1 0 obj\rendobj\r");
        Piece("2 0 obj\r<<\r/Type /Catalog\r/Pages 6 0 R\r>>\rendobj\r");
        Piece("3 0 obj\rendobj\r");
        Piece("4 0 obj\rendobj\r");
        Piece("5 0 obj\r<</Creator()/Title()/Author()/Subject(image)/Producer(Push Ostrada)>>"
              "\rendobj\r");
    }

    // The page's size in pixels and its resolution in dots per inch.
    void SetPage(int width, int height, int dpi) {
        width_ = width;
        height_ = height;
        resolution_ = dpi;
        widthPt_ = static_cast<int>(width * 72.0 / dpi);
        heightPt_ = static_cast<int>(height * 72.0 / dpi);
    }

    // Content, length and page objects (pieces 7 to 9), with the words of `text` when given.
    void WritePageObjects(bool bilevel, const OcrPage* text) {
        const int c = pageCounter_;
        std::string content = "q\r" + Num(widthPt_) + " 0 0 " + Num(heightPt_) + " 0 0 cm \r/im" +
                              Num(c) + " Do\rQ\r";
        std::string words;
        if (text)
            words = PdfTextOperators(*text, widthPt_, heightPt_, codes_);
        content += words;
        hasText_ = hasText_ || !words.empty();
        // The font and the turn of a page with words; nothing at all for one without.
        const std::string font =
            words.empty() ? "" : "/Font <<\r/F1 " + Num(kFontObject) + " 0 R\r>>\r";
        const std::string procText = words.empty() ? "" : " /Text";
        const std::string rotate = !words.empty() && text->rotate % 360 != 0
                                       ? "/Rotate " + Num(text->rotate % 360) + "\r"
                                       : "";
        Piece(Num(4 * c + 3) + " 0 obj\r<<\r/Length " + Num(4 * c + 4) + " 0 R\r>>\rstream\r\n" +
              content + "endstream\rendobj\r");
        Piece(Num(4 * c + 4) + " 0 obj\r" + Num(static_cast<long long>(content.size())) +
              "\rendobj\r");
        const std::string head = Num(4 * c + 5) +
                                 " 0 obj\r<<\r/Type /Page\r/Parent 6 0 R\r/Resources <<\r"
                                 "/XObject <<\r/im" +
                                 Num(c) + " " + Num(4 * c + 6);
        if (bilevel) {
            Piece(head + " 0 R \r>>\r" + font + "/ProcSet [/PDF /ImageB" + procText +
                  "]\r>>\r/Contents [ " + Num(4 * c + 3) + " 0 R  ]\r" + rotate + ">>\rendobj\r");
        } else {
            Piece(head + " 0 R \r>>\r" + font + "/ProcSet [/PDF /ImageC" + procText +
                  "]\r>>\r/Contents [ " + Num(4 * c + 3) + " 0 R ]\r" + "/MediaBox [ 0 0 " +
                  Num(widthPt_) + " " + Num(heightPt_) + " ]\r" + rotate + ">>\rendobj\r");
        }
    }

    // Piece 10 for a grey or colour page: the JPEG bytes unchanged.
    void WriteJpegImage(const std::vector<std::uint8_t>& jpeg) {
        out_.Write(ImageHead() +
                   "\r/Filter /DCTDecode\r/BitsPerComponent 8\r/ColorSpace /DeviceRGB " +
                   "\r/Length " + Num(static_cast<long long>(jpeg.size())) + "\r>>\rstream\r\n");
        out_.Write(jpeg.data(), jpeg.size());
        out_.Write("\rendstream\rendobj\r");
        EndPage();
    }

    // Piece 10 for a black-and-white page: the rows top first, (W + 7) / 8 bytes each, a 0 bit
    // black as in the page (and as DeviceGray shows it without a decode array).
    void WriteBilevelImage(const PageImage& page) {
        const std::size_t rowBytes = (static_cast<std::size_t>(page.width) + 7) / 8;
        out_.Write(ImageHead() + "\r/BitsPerComponent 1\r/ColorSpace /DeviceGray" + "\r/Length " +
                   Num(static_cast<long long>(rowBytes * page.rows)) + "\r>>\rstream\r\n");
        for (int y = 0; y < page.rows; ++y)
            out_.Write(page.TopRow(y), rowBytes);
        out_.Write("\rendstream\rendobj\r");
        EndPage();
    }

    // Pieces 11 to 13 (the text layer's font before the table when a page has words).
    void WriteTrailer() {
        const int pages = --pageCounter_;
        std::string kids;
        for (int i = 0; i < pages; ++i)
            kids += Num(9 + 4 * i) + " 0 R ";
        Piece("6 0 obj\r<<\r/Kids [" + kids + "]\r/Count " + Num(pages) +
              "\r/Type /Pages\r/MediaBox [ 0 0 " + Num(widthPt_) + " " + Num(heightPt_) +
              " ]\r>>\rendobj\r");
        if (hasText_)
            for (const std::string& object : PdfTextFontObjects(codes_, kFontObject))
                Piece(object);
        const std::size_t n = offsets_.size();
        const std::size_t tree = 5 + 4 * static_cast<std::size_t>(pages); // the page tree's entry
        std::string text = "xref\r0 " + Num(static_cast<long long>(n)) + "\r0000000000 65535 f \r";
        for (std::size_t object = 1; object < n; ++object) {
            // The page tree (6) is written after the pages, the font (from 11) after it.
            const std::size_t entry = object <= 5          ? object - 1
                                      : object == 6        ? tree
                                      : object <= tree + 1 ? object - 2
                                                           : object - 1;
            char line[32];
            std::snprintf(line, sizeof line, "%010" PRIu64 " 00000 n \r", offsets_[entry]);
            text += line;
        }
        text += "trailer\r<<\r/Size " + Num(static_cast<long long>(n)) +
                "\r/Root 2 0 R\r/Info 5 0 R\r>>\rstartxref\r" +
                Num(static_cast<long long>(offsets_[n - 1])) + "\r%%EOF\r";
        out_.Write(text);
    }

    int WidthPt() const { return widthPt_; }
    int HeightPt() const { return heightPt_; }

private:
    void Piece(const std::string& text) {
        out_.Write(text);
        offsets_.push_back(out_.Count());
    }
    std::string ImageHead() const {
        const int c = pageCounter_;
        return Num(4 * c + 6) + " 0 obj\r<<\r/Type /XObject\r/Subtype /Image\r/Name /im" + Num(c) +
               "\r/Width " + Num(width_) + "\r/Height " + Num(height_);
    }
    void EndPage() {
        offsets_.push_back(out_.Count());
        ++pageCounter_;
    }

    // The font's first object: after the one page's objects (7 to 10).
    static constexpr int kFontObject = 11;

    CountingSink& out_;
    PdfTextCodes codes_;
    bool hasText_ = false;
    std::vector<std::uint64_t> offsets_; // entry k: where the piece after the k-th begins
    int pageCounter_ = 1;
    int width_ = 0, height_ = 0, resolution_ = 0;
    int widthPt_ = 0, heightPt_ = 0;
};

// Writes the page (with the words of `text` when given); false when it cannot (then the caller
// discards the file).
bool WritePage(PdfWriter& pdf, platform::MemStream* pageStream, const OcrPage* text) {
    PageImage page;
    std::string why;
    if (ReadPageImage(*pageStream, &page, &why) != PageReadResult::Ok) {
        platform::TraceF("PDF: %s", why.c_str());
        return false;
    }
    // The vertical resolution serves both axes; a page without one counts as 96 dpi.
    int dpi = DotsPerInchRounded(page.yPelsPerMeter);
    if (dpi <= 0)
        dpi = 96;
    pdf.SetPage(page.width, page.rows, dpi);
    if (page.bitsPerPixel == 1) {
        pdf.WritePageObjects(true, text);
        pdf.WriteBilevelImage(page);
        return true;
    }
    platform::TraceF("CX: %d,CY:%d", pdf.WidthPt(), pdf.HeightPt());
    pdf.WritePageObjects(false, text);
    const int quality = PdfJpegQuality(dpi);
    platform::TraceF("nResolution: %d", dpi);
    platform::TraceF("Quality: %d", quality);
    // The JPEG is made in memory (never in a temporary file) and always has three components.
    std::vector<std::uint8_t> jpeg;
    const bool made =
        JpegStep() ? JpegStep()(page, quality, &jpeg) : EncodeRgbJpegToMemory(page, quality, &jpeg);
    if (!made) {
        platform::Trace("PDF: the page's JPEG could not be made");
        return false;
    }
    pdf.WriteJpegImage(jpeg);
    return true;
}

} // namespace

int PdfJpegQuality(int dpi) {
    const int quality = static_cast<int>(100.0 - dpi / 600.0 * 70.0);
    return quality < 1 ? 1 : quality > 100 ? 100 : quality;
}

void SetPdfJpegStepForTesting(PdfJpegStep step) {
    JpegStep() = std::move(step);
}

int WriteSinglePagePdf(platform::MemStream* pageStream, const std::string& targetPath,
                       const OcrPage* text) {
    platform::Trace("try to open PDF");
    if (!pageStream)
        return PAGE_SAVE_FAILED;
    try {
        TargetFile file;
        if (!file.Open(targetPath))
            return PAGE_SAVE_FAILED;
        platform::Trace("Create PDF");
        platform::Trace(targetPath);
        CountingSink sink(file.File());
        PdfWriter pdf(&sink);
        pdf.WriteHeader();
        const bool written = WritePage(pdf, pageStream, text);
        platform::Trace("Close PDF");
        // A page that could not be written leaves no file behind.
        if (!written)
            return PAGE_SAVE_FAILED;
        pdf.WriteTrailer();
        if (!sink.Ok()) {
            platform::TraceF("PDF: could not write %s", targetPath.c_str());
            return PAGE_SAVE_FAILED;
        }
        return file.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
    } catch (const std::bad_alloc&) {
        platform::Trace("PDF: out of memory");
        return PAGE_SAVE_FAILED;
    }
}

} // namespace ostrada::output
