// Assembly ahead: the part of a multi-page document that can be made while the feeder still
// runs is made then, so that little is left after the last sheet.
//
// - PDF: every page is appended to the document as it arrives (its lengths read back, its
//   image and page objects written, the page bytes copied) in an unnamed file in the save
//   folder; at the end only the page tree, the cross-reference table and the trailer are
//   written, and the file is put into place by the usual placing step.
// - OFD: every page image is compressed as it arrives (zip entries are deflate streams of
//   their own) on threads of this object, into an anonymous spool file; at the end the
//   archive takes these streams as they stand.
//
// - Text (when the job asks for OCR, output/ocr/Ocr.h): every page is recognised on worker
//   threads as it arrives; the PDF appends a page once its words are known, with its text
//   layer and its rotation; the OFD writer takes every page's words at the end (TextOf).
//
// Nothing here ever deletes or changes a page: the pages stay the job's until the document
// stands complete at its target. When anything goes wrong ahead (a page that cannot be read,
// no room, a page order that changed with a manual duplex turn), the work done ahead is
// dropped and the document is assembled at the end as if there had been none.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "output/ocr/Ocr.h"

namespace ostrada::output {

class EntryTicket;
class OfdAheadPages;
class PdfAhead;
class WorkerPool;

class DocumentAhead {
public:
    // For a job whose pages become a PDF (save type 7) or OFD (10) document; null for any
    // other save type or when nothing can be done ahead. A job whose `ocr` names languages
    // gets a text layer, recognised by the module at `ocrModule` (by default the one beside
    // the executable).
    static std::unique_ptr<DocumentAhead> Begin(int saveType, const std::string& saveFolder,
                                                int pixelWidth, int pixelHeight, int resolution,
                                                const OcrOptions& ocr = {},
                                                const std::string& ocrModule = {});
    ~DocumentAhead(); // stops and joins its threads; the pages are left as they are
    DocumentAhead(const DocumentAhead&) = delete;
    DocumentAhead& operator=(const DocumentAhead&) = delete;

    // The next page in scan order is complete at `path` and will not change any more.
    // Returns at once; the work runs on threads of this object.
    // With a text layer, `image` (may be null) is the page's picture before compression,
    // which recognition reads better than the JPEG (see WantsPageImage).
    void PageSaved(const std::string& path, std::shared_ptr<const OcrImage> image = nullptr);
    // Whether the next page's picture would be used (a text layer is made and the pictures
    // held stay few); the caller makes it only then.
    bool WantsPageImage() { return m_pOcr && m_pOcr->WantsImage(); }

    // PDF: when the document made ahead has exactly `pages` in this order with this page
    // geometry, completes it and places it at `target` (the placing step of the assemblers:
    // nothing partial ever stands there). true when the document stands complete at `target`;
    // false otherwise (then nothing new stands at `target`, and the caller assembles the
    // document itself). The work done ahead is used up either way.
    bool FinishPdf(const std::vector<std::string>& pages, const std::string& target, int pixelWidth,
                   int pixelHeight, int resolution);

    // Whether the document gets a text layer (the job asked for OCR), and the words of the
    // page at `path` (null without them; waits until that page is recognised).
    bool HasTextLayer() const { return m_pOcr != nullptr; }
    std::shared_ptr<const OcrPage> TextOf(const std::string& path);
    // "" when the text layer was made as asked (or none was asked for); else the one line to
    // tell the user: why the document has no text, or which languages had no data.
    std::string TextNotice();

    // OFD: the page images compressed ahead (null for a PDF job).
    OfdAheadPages* OfdPages() { return m_pOfd.get(); }

    // Deletes the temporary pages of a document that stands complete at its target, on
    // threads of this object (a delete can take milliseconds on a busy disk), so that the job
    // goes on meanwhile; destruction waits until every delete is done.
    void DeletePagesLater(const std::vector<std::string>& pages);

private:
    DocumentAhead();
    std::unique_ptr<OcrAhead> m_pOcr; // destroyed last: the PDF's thread asks it for words
    std::unique_ptr<PdfAhead> m_pPdf;
    std::unique_ptr<OfdAheadPages> m_pOfd;
    std::unique_ptr<WorkerPool> m_pCleanup; // destroyed first: joins the deletes
};

// The page images of an OFD job, compressed while they arrive.
class OfdAheadPages {
public:
    virtual ~OfdAheadPages() = default;
    // The stream of page `index`, when it was made (or is being made) from the file at `path`;
    // null when that page was not compressed ahead (the caller compresses it then). A page
    // still waiting for a thread is taken away from this object's threads.
    virtual std::shared_ptr<EntryTicket> Take(std::size_t index, const std::string& path) = 0;
    // Waits until every page handed over so far has been compressed (or has failed).
    virtual void WaitUntilIdle() = 0;
};

} // namespace ostrada::output
