// How a job's pages become files: TIFF and JPEG pages encoded on a thread of their own while
// their rows arrive (output::PageEncodeAhead), so that at the page's end only the file is left
// to write; the page encoder otherwise; and the document of a multi-page job, made as far as it
// can be while its pages arrive (output::DocumentAhead) and assembled at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/memstream.h"

#include "output/ocr/OcrOptions.h"

namespace ostrada::output {
class DocumentAhead;
class OcrAhead;
struct OcrPage;
struct DocumentJob;
class PageEncodeAhead;
} // namespace ostrada::output

namespace ostrada::transfer {

// Writes one page image; 0 when written (output::SavePageImage).
using PageSaver = std::function<int(platform::MemStream* page, const std::string& path,
                                    int saveType, int colorMode, int jobSaveType)>;
// Assembles the document of a job; 0 = success.
using DocumentAssembler = std::function<int(output::DocumentJob& job)>;

// The encoders of a job. The defaults are the output layer's; a test passes its own (a page
// saver of its own turns early encoding off).
struct PageWriters {
    PageSaver savePage;
    DocumentAssembler createPdf;
    DocumentAssembler createOfd;
};

class PageSaving {
public:
    explicit PageSaving(PageWriters writers);
    ~PageSaving();
    PageSaving(const PageSaving&) = delete;
    PageSaving& operator=(const PageSaving&) = delete;

    // A new page stream: an early encoding still running is given up.
    void NewPage();
    // Readies the new page's stream for a page that will be saved as Progress is told (with a
    // folder when `intoFolder`): a page its encoder reads once, row by row, while it is written
    // holds few rows at a time and takes its memory in small pages.
    void ReadyStream(platform::MemStream* stream, int saveType, int colorMode, int jobSaveType,
                     bool intoFolder) const;
    // Progress of a page: its rows so far (in `stream`) go to the early encoder, which the
    // first progress of a page starts when the page will be saved as `saveType`; `folder`, when
    // known, is where the page will be saved (output::PageEncodeAhead::Begin).
    void Progress(platform::MemStream* stream, int saveType, int colorMode, int jobSaveType,
                  const std::string& folder = {});
    // The page will not be saved: its early encoding ends.
    void GiveUpPage();
    // Saves the page in `stream` at `path` (from its early encoding when that stands for this
    // save); the early encoding ends either way. A PDF page of its own gets the text layer
    // that BeginPageText asks for: its words are recognised first (on the engine's worker,
    // which this waits for). 0 when written.
    int SavePage(platform::MemStream* stream, const std::string& path, int saveType, int colorMode,
                 int jobSaveType);
    // A job begins: the PDF pages SavePage writes as files of their own get a text layer in
    // `ocr`'s languages (none: no text), for pages of `resolution` dpi.
    void BeginPageText(const output::OcrOptions& ocr, int resolution);

    // A temporary page of a document job was saved: the first one begins the document (with
    // a text layer when `ocr` asks for one). `stream` is the page before its compression
    // (recognition reads it, when it takes a picture now).
    void DocumentPageSaved(const std::string& path, bool first, int saveType,
                           const std::string& saveFolder, int pixelWidth, int pixelHeight,
                           int resolution, const output::OcrOptions& ocr,
                           const platform::MemStream* stream);
    // The one line to tell about the text layer ("" when it was made as asked or none was).
    std::string TextNotice();
    // Assembles the document with the PDF or the OFD assembler; `job.ahead` is the work done
    // so far. 0 = success.
    int AssemblePdf(output::DocumentJob& job);
    int AssembleOfd(output::DocumentJob& job);
    // The document's early work ends (its threads finish their last deletes), and the
    // recognition of PDF pages of their own.
    void EndDocument();

private:
    int Assemble(const DocumentAssembler& assembler, output::DocumentJob& job);
    // The words of the page in `stream`, null when there are none to write.
    std::shared_ptr<const output::OcrPage> RecognisePage(platform::MemStream* stream,
                                                         const std::string& path);

    PageWriters m_writers;
    bool m_bEncodeAhead = true;
    bool m_bEncodeAheadTried = false; // for the current page stream
    std::unique_ptr<output::PageEncodeAhead> m_pEncodeAhead;
    std::unique_ptr<output::DocumentAhead> m_pDocumentAhead;
    // Recognition of PDF pages of their own (made on the first such page of a job).
    output::OcrOptions m_pageText;
    int m_nPageTextResolution = 0;
    std::unique_ptr<output::OcrAhead> m_pPageOcr;
};

} // namespace ostrada::transfer
