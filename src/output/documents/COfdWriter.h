// The OFD writer: the temporary JPEG pages become an OFD package tree (entry file, document,
// resources, one Content.xml per page and the page images) in a working folder inside the
// private temporary folder, which the zip library then packs into one .ofd archive.
//
// One writer serves one document. Construction loads the zip library ("zlibwapi.dll", on
// this system zlibwapi.so beside the executable); destruction unloads it. The steps return
// 1 for success and 0 for failure; each runs only after the one before returned 1.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <minizip/zip.h>

#include "output/documents/ZipDeflate.h"
#include "platform/module.h"

namespace ostrada::output {

class DocumentAhead;
class OfdAheadPages;
struct OcrPage;

// The entry file OFD.xml, written as it stands (315 bytes).
std::string_view OfdXmlText();

class COfdWriter {
public:
    COfdWriter();  // runs LoadZipLibrary
    ~COfdWriter(); // unloads the zip library
    COfdWriter(const COfdWriter&) = delete;
    COfdWriter& operator=(const COfdWriter&) = delete;

    // Writes the document for `pages` (JPEG paths in page order; widths and heights in pixels,
    // one per page) at `target`. 1 when the complete document stands at `target` and the
    // temporary pages were deleted; 0 otherwise, when nothing new stands at `target` and the
    // pages are kept. Never runs with an empty package name.
    int SaveAsOfd(const std::vector<std::string>& pages, const std::vector<int>& widths,
                  const std::vector<int>& heights, int dpi, const std::string& target);

    // --- the steps; folders are relative to m_strTempPath, built with '/' ---
    int CreateOfdXml(const std::string& packageName);
    int CreateDocumentXml(const std::string& documentFolder);
    int CreateResFolder(const std::string& resFolder);
    int CreatePagesFolder(const std::string& pagesFolder, const std::vector<int>& widths,
                          const std::vector<int>& heights);
    int CreatePageContent(const std::string& pageFolder, int pageIndex, float widthMm,
                          float heightMm);
    // Packs the working folder into the temporary archive (working folder + ".ofd").
    int ZipFileToOfd(const std::string& packageName);
    // Adds one entry; an empty localPath makes a folder entry.
    int AddFileToZip(zipFile file, const std::string& entryName, const std::string& localPath);
    // Deletes the folder and everything below it; links are removed, never followed.
    void DeleteFolderTree(const std::string& folder);

    // Page size in millimetres: pixels / dpi * 25.4 in double precision, kept in single
    // precision (written with "%0.5f").
    static float PageSizeMm(int pixels, int dpi);

    bool IsZipReady() const;
    // The library also adds entries compressed beforehand ("raw"), and its zlib is at hand:
    // SaveAsOfd then compresses the entries on several threads and writes the archive
    // straight into place; the archive has the same bytes as the serial route's.
    bool IsRawZipReady() const;
    // The work done while the pages arrived (may be null; must outlive SaveAsOfd): its page
    // images compressed ahead, and its threads delete the pages of the complete document.
    void UseAhead(DocumentAhead* ahead);
    // Tests: the serial route (working folder, every entry compressed by the library as it
    // is added) even when the raw route is ready.
    void SetSerialForTesting(bool serial) { m_bSerial = serial; }
    // The folder that holds the working folder and the archive; ends in '/'.
    const std::string& TempPath() const { return m_strTempPath; }
    // Media names and JPEG paths of the pages (filled by SaveAsOfd; tests may set them to run
    // single steps).
    void SetPages(const std::vector<std::string>& pages);

private:
    void LoadZipLibrary();
    std::string Join(const std::string& relative) const; // m_strTempPath + relative
    // The XML parts as text; DocumentTexts restarts the identifier counter and advances it
    // past the MultiMedia and Page entries, PageContentText uses the next two identifiers
    // (the caller advances the counter once the part is kept).
    void DocumentTexts(std::string* documentRes, std::string* document);
    std::string PageContentText(int pageIndex, float widthMm, float heightMm) const;
    // The identifiers page `pageIndex` takes: its layer, its image and one a word.
    int PageIds(int pageIndex) const;
    // The words of every page, when the document gets a text layer (UseAhead; waits until
    // each page is recognised); a page without words gets none.
    void TakeWords();
    // The raw route of SaveAsOfd (OfdRawZip.cpp).
    int SaveAsOfdRaw(const std::string& packageName, const std::vector<int>& widths,
                     const std::vector<int>& heights, const std::string& target);
    struct ArchiveEntry;
    int WriteRawArchive(const std::string& archivePath, const std::vector<ArchiveEntry>& entries);

    std::string m_strTempPath; // a unique folder inside the private temporary folder, '/' at end
    int m_nNextId = 0;
    std::vector<std::string> m_arrMediaNames;
    std::vector<std::string> m_arrJpgPaths;
    int m_nDpi = 0;
    std::vector<std::shared_ptr<const OcrPage>> m_arrWords; // a page's words, or null
    int m_nFontId = 0;                                      // the text layer's font, 0 none
    std::unique_ptr<platform::Module> m_hZipLib;
    decltype(&::zipOpen) m_pfnZipOpen = nullptr;
    decltype(&::zipClose) m_pfnZipClose = nullptr;
    decltype(&::zipOpenNewFileInZip) m_pfnZipOpenNewFileInZip = nullptr;
    decltype(&::zipWriteInFileInZip) m_pfnZipWriteInFileInZip = nullptr;
    decltype(&::zipCloseFileInZip) m_pfnZipCloseFileInZip = nullptr;
    decltype(&::zipOpenNewFileInZip2) m_pfnZipOpenNewFileInZip2 = nullptr;
    decltype(&::zipCloseFileInZipRaw) m_pfnZipCloseFileInZipRaw = nullptr;
    ZlibFunctions m_zlib;
    OfdAheadPages* m_pAhead = nullptr;
    DocumentAhead* m_pDocumentAhead = nullptr;
    bool m_bSerial = false;
    // The exclusively created file whose name makes m_strTempPath unique; removed at clean-up.
    std::string m_strReservation;
};

} // namespace ostrada::output
