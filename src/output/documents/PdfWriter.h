// The multi-page PDF writer: JPEG files embedded unchanged as the pages of one PDF 1.3 file.
//
// All PDF text is formatted into fixed buffers while pages are added, and every object's
// cross-reference offset is taken from the running byte count of that text (plus the JPEG
// lengths the caller measured). The JPEG files are read only while the file is written, one
// at a time through one reusable copy buffer.
//
// Object numbers: 0 is the free head, 1 the page tree (written last), page k takes the five
// numbers from 2 + 5k (image, page, content stream, content length, resources), and the
// catalog the number after the last page.
//
// A document with a text layer (PdfTextLayer.h) keeps 2 to 7 for its font (Type0 font, CID
// font, font descriptor, font program, ToUnicode map, CIDToGIDMap), written at the end before
// the catalog; its pages then take the five numbers from 8 + 5k. Without a text layer not a
// byte differs from a document of a writer that has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "output/pages/PdfTextLayer.h"

namespace ostrada::output {

// The system error code for "function failed", the writer's one failure result.
constexpr int PDF_ERROR_FUNCTION_FAILED = 1627;
constexpr int kPdfMaxPages = 1000;
// 1,000 pages use objects 2 to 5,001 and the catalog 5,002: entries 0 to 5,002; the text
// layer's six font objects come on top.
constexpr int kPdfTextFontObjects = 6;
constexpr int kPdfXrefEntries = 5003 + kPdfTextFontObjects;
constexpr std::size_t kPdfTailSize = 110316;

// One page. Allocated by PDF_AddJpeg, owned by its document, released by PDF_ToFile.
struct PdfPageNode {
    PdfPageNode* pNext = nullptr;
    std::string szJpgPath;       // UTF-8, at most 259 UTF-16 units
    std::int32_t nJpgLength = 0; // bytes, as the caller measured them
    std::uint32_t nImageWidth = 0;
    std::uint32_t nImageHeight = 0;
    std::int32_t nPageObject = 0; // the image object is nPageObject - 1
    char szImageHead[256] = {};   // text before the JPEG bytes
    // End of the image stream and the page's four other objects (with a text layer, its
    // content stream holds the page's words).
    std::string szPageTail;
};

// One document. Obtained from PDF_NewDocument (zero-filled), released by PDF_ToFile or
// PDF_FreeDocument.
struct PdfDocument {
    PdfPageNode* pFirstPage;
    PdfPageNode* pLastPage;
    std::int32_t nPageCount;
    char szHeader[64];
    char szTail[kPdfTailSize];        // catalog, page tree, cross-reference table, trailer
    char szXref[kPdfXrefEntries][21]; // entry n: object n's 20-byte line and a zero
    std::uint32_t nPageWidth;
    std::uint32_t nPageHeight;
    std::int32_t nNextObject;
    // Byte offset at which the next text stands. 64 bits wide so that a document past 2 GiB
    // still gets correct offsets (the table's ten digits allow up to 9,999,999,999).
    std::int64_t nOffset;
    std::int32_t nImageIndex;
    // The text layer: whether the document has one, the character codes of its words, and its
    // font objects (made by PDF_EndDocument, written before the catalog).
    bool bTextLayer;
    PdfTextCodes textCodes;
    std::string sTextFont;
};

// A new empty document for pages of width x height pixels, with an invisible text layer when
// `textLayer` is set; nullptr when memory is short.
PdfDocument* PDF_NewDocument(std::uint32_t width, std::uint32_t height, bool textLayer = false);

// Adds the JPEG file at jpgPath (jpgLength bytes, as measured by the caller; the file must
// not change until the document is written) as the next page. 0, or 1627 when the document is
// null, already holds 1,000 pages, the resolution is not positive, the length is negative,
// the path is longer than 259 UTF-16 units or the document would pass the largest offset.
//
// In a document with a text layer, `text` (may be null: a page without words) gives the page's
// words, placed over the picture, and its rotation (the page's /Rotate).
int PDF_AddJpeg(PdfDocument* doc, const std::string& jpgPath, std::uint32_t width,
                std::uint32_t height, int resolution, std::int32_t jpgLength,
                const OcrPage* text = nullptr);

// Completes the document: catalog, page tree, cross-reference table and trailer. 0 and the
// final file size in *fileSize, or 1627 (null document, no page).
int PDF_EndDocument(PdfDocument* doc, std::int64_t* fileSize);

// Creates (or replaces) the file at path and writes the document. 0, the system error code
// when the file cannot be created, or 1627 when writing fails (the partly written file stays:
// callers write to a temporary name). Releases the document and all its pages in every case.
int PDF_ToFile(PdfDocument* doc, const std::string& path);

// Writes the complete document to an open file. 0, or 1627 when a write fails, a JPEG file
// cannot be read or no longer has the length recorded for it (the offsets would be wrong).
int PDF_WriteDocument(std::FILE* file, const PdfDocument* doc);

// Releases a document and its pages without writing it (null is fine).
void PDF_FreeDocument(PdfDocument* doc);

} // namespace ostrada::output
