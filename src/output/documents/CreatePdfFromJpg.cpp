// The multi-page PDF job: the temporary JPEG pages become one PDF in the save folder.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#include "output/documents/DocumentSupport.h"
#include "output/documents/PdfWriter.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

struct DocumentRelease {
    void operator()(PdfDocument* doc) const { PDF_FreeDocument(doc); }
};

// The length of a page file in bytes, or -1 when it cannot be opened or measured.
long long MeasurePage(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    long long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        length = std::ftell(file);
    std::fclose(file);
    return length;
}

} // namespace

int CreatePdfFromJpg(DocumentJob& job) {
    platform::Trace("-------CreatePdfFromJpg------------start");
    if (!job.pageFiles)
        return -1;
    const bool textLayer = job.ahead && job.ahead->HasTextLayer();
    std::unique_ptr<PdfDocument, DocumentRelease> doc(
        PDF_NewDocument(static_cast<std::uint32_t>(job.pixelWidth),
                        static_cast<std::uint32_t>(job.pixelHeight), textLayer));
    if (!doc) {
        platform::Trace("-------NULL==pPDF");
        return -1;
    }
    const std::string target = NameDocumentTarget(job, "CreatePdfFromJpg");

    std::vector<std::string> pages = *job.pageFiles;
    if (job.oddPageCount > 0) {
        platform::TraceF("nEvenIndex = %d", static_cast<int>(pages.size()) - 1);
        pages = ManualDuplexOrder(pages, job.oddPageCount);
    }

    int result = target.empty() || !HasPageGeometry(job, "CreatePdfFromJpg") ? -1 : 0;
    // Written while the pages arrived: only the end of the document is left to write.
    if (result == 0 && job.ahead &&
        job.ahead->FinishPdf(pages, target, job.pixelWidth, job.pixelHeight, job.resolution)) {
        platform::Trace("CreatePdfFromJpg: the pages were written while they arrived");
        job.ahead->DeletePagesLater(*job.pageFiles);
        job.pageFiles->assign(1, target);
        return 0;
    }
    for (std::size_t i = 0; result == 0 && i < pages.size(); ++i) {
        const long long length = MeasurePage(pages[i]);
        // The words recognised while the pages arrived (waits for the last ones).
        const std::shared_ptr<const OcrPage> text =
            textLayer ? job.ahead->TextOf(pages[i]) : nullptr;
        if (length < 0) {
            platform::Trace("-------cf------------error");
            platform::TraceF("cannot read the page %s (error %d)", pages[i].c_str(), errno);
            result = -1;
        } else if (length > INT32_MAX ||
                   PDF_AddJpeg(doc.get(), pages[i], static_cast<std::uint32_t>(job.pixelWidth),
                               static_cast<std::uint32_t>(job.pixelHeight), job.resolution,
                               static_cast<std::int32_t>(length), text.get()) != 0) {
            platform::Trace("---------PDF_AddJpeg----error");
            result = -1;
        }
    }
    if (result == 0) {
        std::int64_t fileSize = 0;
        if (PDF_EndDocument(doc.get(), &fileSize) != 0) {
            platform::Trace("---------PDF_EndDocument----error");
            result = -1;
        }
    }
    if (result == 0) {
        const bool placed =
            PlaceDocument(target, *job.pageFiles, [&doc](const std::string& tempPath) {
                return PDF_ToFile(doc.release(), tempPath) == 0; // PDF_ToFile releases it
            });
        if (!placed) {
            platform::Trace("---------PDF_ToFile----error");
            result = -1;
        }
    } else if (target.empty()) {
        platform::Trace("---------PDF_ToFile----error");
    }

    if (result != 0) {
        // The scan must not be lost: the pages stay, in scan order, and the list names them.
        TraceKeptPages("CreatePdfFromJpg", *job.pageFiles);
        return -1;
    }
    DeleteTemporaryPages(*job.pageFiles);
    job.pageFiles->assign(1, target);
    return 0;
}

} // namespace ostrada::output
