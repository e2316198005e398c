// A PDF job of more pages than one document holds: documents of at most kPdfMaxPages pages
// each, numbered on.
#include <algorithm>

#include "output/documents/DocumentAssembly.h"
#include "output/documents/DocumentSupport.h"
#include "output/documents/PdfWriter.h"
#include "platform/trace.h"

namespace ostrada::output {

int CreatePdfDocumentsFromJpg(DocumentJob& job) {
    if (!job.pageFiles)
        return -1;
    if (job.pageFiles->size() <= static_cast<std::size_t>(kPdfMaxPages))
        return CreatePdfFromJpg(job);

    // The page order of the whole job first (a manual duplex turn pairs pages from both ends
    // of the list), then consecutive runs of pages become one document each.
    std::vector<std::string> pages = ManualDuplexOrder(*job.pageFiles, job.oddPageCount);
    platform::TraceF("CreatePdfDocumentsFromJpg: %zu pages, at most %d in one document",
                     pages.size(), kPdfMaxPages);
    std::vector<std::string> documents;
    std::size_t next = 0;
    int result = 0;
    while (next < pages.size()) {
        const std::size_t count =
            std::min(pages.size() - next, static_cast<std::size_t>(kPdfMaxPages));
        std::vector<std::string> part(pages.begin() + static_cast<std::ptrdiff_t>(next),
                                      pages.begin() + static_cast<std::ptrdiff_t>(next + count));
        DocumentJob volume = job;
        volume.pageFiles = &part;
        volume.oddPageCount = 0; // already in order
        if (CreatePdfFromJpg(volume) != 0) {
            result = -1;
            break;
        }
        documents.push_back(part.front());
        next += count;
    }
    // Out: the documents written, then the pages not in any document (after a failure).
    std::vector<std::string> out = std::move(documents);
    out.insert(out.end(), pages.begin() + static_cast<std::ptrdiff_t>(next), pages.end());
    *job.pageFiles = std::move(out);
    return result;
}

} // namespace ostrada::output
