// Document assembly: the temporary JPEG pages of a multi-page job become one PDF or OFD
// document in the save folder.
//
// Both operations run on the scan worker thread at the end of the transfer. On success the page
// list holds exactly one entry, the document path, and the temporary pages are deleted. On
// failure no document (and no partial document) stands at the target path, the temporary pages
// are kept, a trace line says where they are, and the page list still names them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ostrada::output {

class DocumentAhead;

struct DocumentJob {
    // in: temporary JPEG pages in scan order; out: the one document path (success), or the
    // kept temporary pages (failure). Owned by the caller; must not be null.
    std::vector<std::string>* pageFiles;
    std::string saveFolder; // UTF-8, may end with '/'
    int pixelWidth = 0, pixelHeight = 0, resolution = 0, oddPageCount = 0;
    // Next output name in the save folder: returns 1 and stores the path, or -55 when no name
    // can be made. Called at most once per document.
    std::function<int(std::string* path)> nameDocument;
    // The work done on this document while its pages arrived (DocumentAhead.h), or null. Used
    // when it fits the job; the assemblers never depend on it.
    DocumentAhead* ahead = nullptr;
};

// Assembles the pages (in manual duplex order when oddPageCount > 0) into one PDF.
// 0 = document written completely, else -1.
int CreatePdfFromJpg(DocumentJob& job);

// A PDF job: up to kPdfMaxPages (1,000) pages, CreatePdfFromJpg. More pages (in manual
// duplex order when oddPageCount > 0) become several documents of at most 1,000 pages each,
// in page order, each named by `nameDocument` (numbered on). 0 when every document was
// written; the page list then holds the documents in order. On failure -1: the list holds the
// documents written so far followed by the pages in none of them (their temporary files kept).
int CreatePdfDocumentsFromJpg(DocumentJob& job);

// Assembles the pages into one OFD document. 0 = document written completely,
// SCAN_ERR_ZIP_LIBRARY when the zip library cannot be loaded, else another nonzero value.
int CreateOfdFromJpg(DocumentJob& job);

} // namespace ostrada::output
