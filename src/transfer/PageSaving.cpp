/*
 * Carries a page from its stream to a file, and the pages of a document job on to one document.
 * For a page the calls run NewPage, ReadyStream, Progress while rows arrive, then SavePage or
 * GiveUpPage; SavePage takes the early encoder's result when there is one and otherwise encodes
 * the page then. DocumentPageSaved feeds the early document work, AssemblePdf or AssembleOfd lends
 * it to the assembler, and EndDocument drops it, so it comes last.
 */
#include "transfer/PageSaving.h"

#include <optional>

#include "common/SaveTypes.h"
#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentAssembly.h"
#include "output/ocr/Ocr.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PageImage.h"

namespace ostrada::transfer {

PageSaving::PageSaving(PageWriters writers) : m_writers(std::move(writers)) {
    // Must be read before the default is filled in below, after which savePage is set in either
    // case. A caller's own saver would be bypassed by early encoding.
    m_bEncodeAhead = !m_writers.savePage;
    if (!m_writers.savePage)
        m_writers.savePage = output::SavePageImage;
    if (!m_writers.createPdf)
        m_writers.createPdf = output::CreatePdfDocumentsFromJpg;
    if (!m_writers.createOfd)
        m_writers.createOfd = output::CreateOfdFromJpg;
}

PageSaving::~PageSaving() {
    m_pPageOcr.reset();
    m_pEncodeAhead.reset();
    m_pDocumentAhead.reset(); // its threads end; the pages stay where they are
}

void PageSaving::NewPage() {
    m_pEncodeAhead.reset();
    // Lets Progress start one encoder for the new stream; GiveUpPage leaves the flag set, so a
    // page given up gets no second encoder.
    m_bEncodeAheadTried = false;
}

void PageSaving::ReadyStream(platform::MemStream* stream, int saveType, int colorMode,
                             int jobSaveType, bool intoFolder) const {
    // Huge pages are turned off only when all three conditions hold; a page that stays in memory
    // whole keeps them.
    if (stream)
        stream->SetHugePages(
            !(m_bEncodeAhead && intoFolder &&
              output::PageEncodeAhead::ReadsRowsOnce(saveType, colorMode, jobSaveType)));
}

void PageSaving::Progress(platform::MemStream* stream, int saveType, int colorMode, int jobSaveType,
                          const std::string& folder) {
    if (!stream)
        return;
    if (m_pEncodeAhead) {
        m_pEncodeAhead->Written(stream->Size());
        return;
    }
    if (!m_bEncodeAhead || m_bEncodeAheadTried)
        return;
    // Set before the attempt: when Begin gives null, later progress of this page returns above
    // instead of trying again.
    m_bEncodeAheadTried = true;
    m_pEncodeAhead =
        output::PageEncodeAhead::Begin(stream, saveType, colorMode, jobSaveType, folder);
}

void PageSaving::GiveUpPage() {
    m_pEncodeAhead.reset();
}

int PageSaving::SavePage(platform::MemStream* stream, const std::string& path, int saveType,
                         int colorMode, int jobSaveType) {
    // Taken out of the member so that the encoder ends on every return path, and only after a
    // fallback save has finished.
    const std::unique_ptr<output::PageEncodeAhead> ahead = std::move(m_pEncodeAhead);
    std::optional<int> early;
    if (ahead)
        early = ahead->Save(path, saveType, colorMode, jobSaveType);
    // Any value is final, a failure code too; only an empty result goes on to encode the page
    // again.
    if (early)
        return *early;
    // Without words (no engine, an unreadable page) the PDF is still written, by the ordinary
    // saver and without a text layer.
    if (saveType == SAVE_TYPE_PDF && !m_pageText.languages.empty() && stream)
        if (const auto words = RecognisePage(stream, path))
            return output::WriteSinglePagePdf(stream, path, words.get());
    return m_writers.savePage(stream, path, saveType, colorMode, jobSaveType);
}

void PageSaving::BeginPageText(const output::OcrOptions& ocr, int resolution) {
    // RecognisePage starts an engine only when there is none, so one kept from an earlier job
    // would go on with the old languages and resolution.
    m_pPageOcr.reset();
    m_pageText = ocr;
    m_nPageTextResolution = resolution;
}

std::shared_ptr<const output::OcrPage> PageSaving::RecognisePage(platform::MemStream* stream,
                                                                 const std::string& path) {
    if (!m_pPageOcr)
        m_pPageOcr = output::OcrAhead::Begin(m_pageText, m_nPageTextResolution,
                                             output::DefaultOcrModulePath());
    output::PageImage page;
    if (!m_pPageOcr || output::ReadPageImage(*stream, &page) != output::PageReadResult::Ok)
        return nullptr;
    // The path is the key: Result asks for the words of the page queued here under the same name.
    m_pPageOcr->PageSaved(path, output::GreyPageImage(page));
    return m_pPageOcr->Result(path);
}

void PageSaving::DocumentPageSaved(const std::string& path, bool first, int saveType,
                                   const std::string& saveFolder, int pixelWidth, int pixelHeight,
                                   int resolution, const output::OcrOptions& ocr,
                                   const platform::MemStream* stream) {
    if (first)
        m_pDocumentAhead = output::DocumentAhead::Begin(saveType, saveFolder, pixelWidth,
                                                        pixelHeight, resolution, ocr);
    if (!m_pDocumentAhead)
        return;
    // Recognition reads the page as scanned, before the JPEG's losses, while few such
    // pictures wait (else it reads the saved page back).
    std::shared_ptr<const output::OcrImage> picture;
    output::PageImage page;
    // WantsPageImage is asked before the stream is decoded, which spares the decoding when the
    // picture would not be used.
    if (stream && m_pDocumentAhead->WantsPageImage() &&
        output::ReadPageImage(*stream, &page) == output::PageReadResult::Ok)
        picture = output::GreyPageImage(page);
    m_pDocumentAhead->PageSaved(path, std::move(picture));
}

std::string PageSaving::TextNotice() {
    if (m_pDocumentAhead)
        return m_pDocumentAhead->TextNotice();
    return m_pPageOcr ? m_pPageOcr->Notice() : std::string();
}

int PageSaving::AssemblePdf(output::DocumentJob& job) {
    return Assemble(m_writers.createPdf, job);
}

int PageSaving::AssembleOfd(output::DocumentJob& job) {
    return Assemble(m_writers.createOfd, job);
}

int PageSaving::Assemble(const DocumentAssembler& assembler, output::DocumentJob& job) {
    // Lent, not given: this object still owns the early work, and the pointer is null when none
    // was begun. It must not be used after EndDocument.
    job.ahead = m_pDocumentAhead.get();
    return assembler(job);
}

// TextNotice has nothing left to report after this, so it has to be asked first.
void PageSaving::EndDocument() {
    m_pPageOcr.reset(); // the engine is let go with the job
    m_pDocumentAhead.reset();
}

} // namespace ostrada::transfer
