// The OFD package tree: entry file, document, resources and one Content.xml per page.
#include "output/documents/COfdWriter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentSupport.h"
#include "output/ocr/Ocr.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

// A macro rather than a constant, because adjacent string literals are joined at compile time and
// the namespace can then sit inside each template. It is undefined after the last template.
#define OFD_NS "http://www.ofdspec.org/2016"
// sizeof counts the literal's terminating null, hence the minus 1.
static_assert(sizeof(OFD_NS) - 1 == 27);

// The XML parts are plain text templates (no line breaks); the placeholders carry "XXXX".
constexpr std::string_view kOfdXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD xmlns:ofd=\"" OFD_NS
    "\" Version=\"1.1\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo><ofd:Creator>DizovOFDCreator"
    "</ofd:Creator><ofd:CreatorVersion>1.0.9167</ofd:CreatorVersion></ofd:DocInfo><ofd:DocRoot>"
    "Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>";
// Pins the template's exact length, so an edit that adds or drops a character stops the build.
static_assert(kOfdXml.size() == 315);

// The placeholders include their angle brackets, so the whole pseudo-element is replaced. The
// fonts one is replaced by nothing when no page has words.
constexpr std::string_view kDocumentResXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Res xmlns:ofd=\"" OFD_NS
    "\" BaseLoc=\"Res\"><XXXXFontsXXXX><ofd:MultiMedias><XXXXMultiMediaXXXX></ofd:MultiMedias>"
    "</ofd:Res>";

// DocumentTexts fills this page area with a fixed 210 x 297; each page's real size stands in its
// own Content.xml.
constexpr std::string_view kDocumentXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Document xmlns:ofd=\"" OFD_NS
    "\"><ofd:CommonData><XXXXMaxUnitIDXXXX><ofd:PageArea><ofd:PhysicalBox>0 0 WidthXXXX "
    "HeightXXXX</ofd:PhysicalBox></ofd:PageArea><ofd:DocumentRes>DocumentRes.xml</"
    "ofd:DocumentRes></ofd:CommonData><ofd:Pages><XXXXPageIDXXXX></ofd:Pages></ofd:Document>";

// Width and height occur three times each: in the page box, in the CTM that scales the image to
// the page, and in the boundary. ResourceIDXXXX stands for the whole attribute, not just its
// value. The text placeholder follows the image, so the words share its layer and come after it.
constexpr std::string_view kPageXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page xmlns:ofd=\"" OFD_NS
    "\"><ofd:Area><ofd:PhysicalBox>0 0 WidthXXXX HeightXXXX</ofd:PhysicalBox></ofd:Area>"
    "<ofd:Content><ofd:Layer ID=\"LayerIDXXXX\" Type=\"Body\"><ofd:ImageObject ID=\"ObjIDXXXX\" "
    "CTM=\"WidthXXXX 0 0 HeightXXXX 0 0\" Boundary=\"0 0 WidthXXXX HeightXXXX\" "
    "ResourceIDXXXX/><XXXXTextXXXX></ofd:Layer></ofd:Content></ofd:Page>";

#undef OFD_NS

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes into a string of that size.
// For "%d" with 42 the first returns 2, the string grows to 3 for the terminating null and is cut
// back to 2. An empty result or a formatting error gives "".
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so the second pass needs a copy taken before
    // it.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

// The text layer's font: a name only (the text is never drawn, so no program is embedded; a
// reader that looks the name up finds a font with CJK and Latin characters).
constexpr const char* kTextFont = "SimSun";

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives code points: the
// two bytes C3 A9 count as one character.
std::size_t CharacterCount(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The words of a page as OFD text objects over its picture (`widthMm` x `heightMm`), with the
// identifiers from `firstId` on: each word one object whose boundary is the word's box, its
// text on the line's baseline, its characters spread evenly over the box (DeltaX). Not drawn:
// Fill="false" (and Stroke's default false), and a fill colour of alpha 0 for readers that
// fill all the same; readers still find, select and copy the text.
std::string TextObjects(const OcrPage& page, float widthMm, float heightMm, int fontId,
                        int firstId) {
    // A page without a size would make the scale below divide by zero.
    if (page.width <= 0 || page.height <= 0)
        return {};
    // Millimetres per pixel of the recognised page: 2480 pixels across 210 mm give about 0.0847.
    const double sx = widthMm / page.width, sy = heightMm / page.height;
    std::string out;
    // Each word takes one identifier, even one with empty text, because PageIds counts the words
    // and not the characters.
    int id = firstId;
    for (const OcrWord& w : page.words) {
        const std::size_t count = CharacterCount(w.text);
        const double x = w.left * sx, y = w.top * sy;
        // A box of no extent counts as one pixel, so neither the boundary nor the font size, which
        // is the box height, becomes zero.
        const double width = std::max(1, w.right - w.left) * sx;
        const double height = std::max(1, w.bottom - w.top) * sy;
        // The baseline under the word's start (the word's bottom without one).
        double base = w.bottom;
        // Interpolates along the line's baseline at the word's left edge. From (100, 50) to (300,
        // 54), a word starting at 200 gets 50 + 4 * 100 / 200 = 52. Equal x values would divide by
        // zero, so they keep the word's bottom.
        if (w.baseX2 != w.baseX1)
            base = w.baseY1 + static_cast<double>(w.baseY2 - w.baseY1) * (w.left - w.baseX1) /
                                  (w.baseX2 - w.baseX1);
        // TextCode's Y is measured from the top of the word's box, not of the page, and is kept
        // inside the box when the baseline lies outside it.
        const double baseline = std::clamp((base - w.top) * sy, 0.0, height);
        std::string deltas;
        // DeltaX holds the steps between characters, so one fewer than the characters: four in a
        // 20 mm box give "5.000 5.000 5.000". A word of one character has none and gets no
        // attribute.
        for (std::size_t i = 1; i < count; ++i)
            deltas += Format(i == 1 ? "%.3f" : " %.3f", width / static_cast<double>(count));
        out += Format("<ofd:TextObject ID=\"%d\" Boundary=\"%.3f %.3f %.3f %.3f\" Font=\"%d\" "
                      "Size=\"%.3f\" Fill=\"false\"><ofd:FillColor Value=\"0 0 0\" Alpha=\"0\"/>"
                      "<ofd:TextCode X=\"0\" Y=\"%.3f\"",
                      id++, x, y, width, height, fontId, height, baseline);
        if (!deltas.empty())
            out += " DeltaX=\"" + deltas + "\"";
        // Recognised text can contain & or <, which would break the XML unescaped.
        out += ">" + platform::XmlEscape(w.text) + "</ofd:TextCode></ofd:TextObject>";
    }
    return out;
}

bool WriteText(const std::string& path, const std::string& text) {
    // UTF-8 without a byte-order mark, as the declarations say.
    return platform::WriteWholeFile(path, text.data(), text.size());
}

} // namespace

std::string_view OfdXmlText() {
    return kOfdXml;
}

// Nothing is reported from here; SaveAsOfd asks IsZipReady() before it does any work.
COfdWriter::COfdWriter() {
    LoadZipLibrary();
}

// Cleans up when SaveAsOfd did not reach its own cleanup, for example after an exception.
// Otherwise both members are empty by then and nothing is removed.
COfdWriter::~COfdWriter() {
    if (!m_strTempPath.empty())
        platform::RemoveFolderTree(m_strTempPath.substr(0, m_strTempPath.size() - 1));
    if (!m_strReservation.empty())
        platform::RemoveFile(m_strReservation);
    // m_hZipLib unloads the library.
}

// Pixels to inches to millimetres: 2480 pixels at 300 dpi give about 209.973. The caller must pass
// a dpi other than zero; SaveAsOfd refuses anything below 1.
float COfdWriter::PageSizeMm(int pixels, int dpi) {
    const float dpiSingle = static_cast<float>(dpi);
    return static_cast<float>(static_cast<double>(pixels) / static_cast<double>(dpiSingle) * 25.4);
}

// Fills two parallel lists: index i in both is page i, and the later steps pair them by that
// index. Both are cleared first, so a second document does not inherit the pages of the one
// before.
void COfdWriter::SetPages(const std::vector<std::string>& pages) {
    m_arrJpgPaths.clear();
    m_arrMediaNames.clear();
    for (const std::string& page : pages) {
        m_arrJpgPaths.push_back(page);
        m_arrMediaNames.push_back(platform::FileNameOf(page));
    }
}

// Adds no separator: m_strTempPath ends in a slash once CreateOfdXml has set it. Before that it is
// empty and the result would be a relative path.
std::string COfdWriter::Join(const std::string& relative) const {
    return m_strTempPath + relative;
}

// Returns 1 when the document stands at `target`, else 0. Invalid input is refused before anything
// is created.
int COfdWriter::SaveAsOfd(const std::vector<std::string>& pages, const std::vector<int>& widths,
                          const std::vector<int>& heights, int dpi, const std::string& target) {
    if (!IsZipReady() || pages.empty())
        return 0;
    const std::string packageName = platform::FileNameOf(target);
    // An empty package name would make the working folder the temporary folder itself.
    if (packageName.empty() || packageName == "." || packageName == "..") {
        platform::TraceF("SaveAsOfd: no package name in \"%s\"", target.c_str());
        return 0;
    }
    if (dpi <= 0 || widths.size() != pages.size() || heights.size() != pages.size()) {
        platform::TraceF("SaveAsOfd: refused (%zu pages, %zu widths, %zu heights, %d dpi)",
                         pages.size(), widths.size(), heights.size(), dpi);
        return 0;
    }
    // Must come before TakeWords, which sizes its list by these pages and looks the words up by
    // their paths.
    SetPages(pages);
    m_nDpi = dpi;
    TakeWords();
    platform::Trace("SaveAsOfd");
    platform::Trace(target);
    // The raw route returns here, so the working folder and the cleanup below belong to the serial
    // route only.
    if (IsRawZipReady() && !m_bSerial)
        return SaveAsOfdRaw(packageName, widths, heights, target);

    const std::string documentFolder = packageName + "/Doc_0";
    // Each step runs only while the result is still 1, and a failure falls through to the cleanup
    // instead of returning. CreateDocumentXml has to precede CreatePagesFolder, because it starts
    // the identifier numbering and chooses the font identifier that the pages use.
    int result = CreateOfdXml(packageName);
    if (result == 1)
        result = CreateDocumentXml(documentFolder);
    if (result == 1)
        result = CreateResFolder(documentFolder + "/Res");
    if (result == 1)
        result = CreatePagesFolder(documentFolder + "/Pages", widths, heights);
    if (result == 1)
        result = ZipFileToOfd(packageName);

    // Empty when CreateOfdXml failed before it had a folder; it has then already removed what it
    // made.
    if (!m_strTempPath.empty()) {
        const std::string working = Join(packageName);
        const std::string archive = working + ".ofd";
        // The archive lies beside this folder, not in it, so it survives the removal and can still
        // be placed.
        DeleteFolderTree(working);
        // Only a complete archive becomes the document; it is copied beside the target and
        // renamed over it, so the target never holds a partial file.
        if (result == 1 &&
            !PlaceDocument(target, m_arrJpgPaths, [&archive](const std::string& tempPath) {
                return platform::CopyFileBytes(archive, tempPath, false);
            })) {
            platform::TraceF("SaveAsOfd: cannot place the document at %s", target.c_str());
            result = 0;
        }
        platform::RemoveFile(archive);
        platform::RemoveFolderTree(m_strTempPath.substr(0, m_strTempPath.size() - 1));
        // Goes last: while the file exists its name stays reserved, so no other job can derive the
        // same folder name during the removal.
        platform::RemoveFile(m_strReservation);
        // Cleared so that the destructor does not remove these paths again, when another job may
        // already have taken the name.
        m_strTempPath.clear();
        m_strReservation.clear();
    }
    // The page images are given up only once the document is in place; after any failure they are
    // still there.
    if (result == 1)
        DeleteTemporaryPages(m_arrJpgPaths);
    return result;
}

int COfdWriter::CreateOfdXml(const std::string& packageName) {
    const auto temp = platform::PrivateTempFolder();
    if (!temp || platform::Utf16Length(*temp) > 259)
        return 0;
    // The working folder goes into a folder of its own whose name an exclusively created file
    // reserves, so two jobs never share (or clean up) each other's working folders.
    const auto reservation = platform::CreateUniqueTempFile(*temp, "Ofd");
    if (!reservation) {
        platform::TraceF("CreateOfdXml: no temporary name in %s", temp->c_str());
        return 0;
    }
    // The reservation is itself a file, so the folder needs a name derived from it.
    const std::string root = *reservation + ".d";
    if (!platform::CreateFolder(root)) {
        platform::TraceF("CreateOfdXml: cannot create %s", root.c_str());
        // The members are not set yet, so the destructor would not know of this file.
        platform::RemoveFile(*reservation);
        return 0;
    }
    // From here on the cleanup in SaveAsOfd or the destructor owns both paths, so the return below
    // needs none of its own.
    m_strReservation = *reservation;
    m_strTempPath = root + "/";
    const std::string working = Join(packageName);
    platform::CreateFolder(working);
    platform::Trace(working);
    return WriteText(working + "/OFD.xml", std::string(kOfdXml)) ? 1 : 0;
}

// Builds both texts and hands out the identifiers in one sequence: images, pages, then the font if
// there is one. Three pages with words take 1 to 3, 4 to 6 and 7, which leaves m_nNextId at 8 for
// the first page's layer.
void COfdWriter::DocumentTexts(std::string* documentRes, std::string* document) {
    // Starting at 1 with the images first gives page i's image the identifier i + 1, which
    // PageContentText relies on for its ResourceID.
    m_nNextId = 1;
    std::string multiMedia;
    for (const std::string& name : m_arrMediaNames) {
        multiMedia += Format(
            "<ofd:MultiMedia ID=\"%d\" Type=\"Image\" Format=\"JPG\"><ofd:MediaFile>", m_nNextId++);
        multiMedia += platform::XmlEscape(name); // media names are file names
        multiMedia += "</ofd:MediaFile></ofd:MultiMedia>";
    }
    const int pageCount = static_cast<int>(m_arrJpgPaths.size());
    std::string pageList;
    for (int j = 0; j < pageCount; ++j)
        pageList +=
            Format("<ofd:Page ID=\"%d\" BaseLoc=\"Pages/Page_%d/Content.xml\"/>", m_nNextId++, j);
    std::string fonts;
    // 0 means that the document has no text layer; PageIds and PageContentText both test for it. A
    // page can have a recognition result without any words, so a result alone does not call for a
    // font.
    m_nFontId = 0;
    if (std::any_of(m_arrWords.begin(), m_arrWords.end(),
                    [](const auto& words) { return words && !words->words.empty(); })) {
        m_nFontId = m_nNextId++;
        fonts = Format("<ofd:Fonts><ofd:Font ID=\"%d\" FontName=\"%s\" FamilyName=\"%s\"/>"
                       "</ofd:Fonts>",
                       m_nFontId, kTextFont, kTextFont);
    }
    // Document.xml states the highest identifier before any page is written, so the pages' needs
    // are added up in advance without moving the counter.
    int pageIds = 0;
    for (int j = 0; j < pageCount; ++j)
        pageIds += PageIds(j);
    // With the counter at 8 and pages of 5, 0 and 2 words, the pages need 7 + 2 + 4 = 13
    // identifiers, so the highest is 8 + 13 - 1 = 20.
    const std::string maxUnitId =
        Format("<ofd:MaxUnitID>%d</ofd:MaxUnitID>", m_nNextId + pageIds - 1);

    *documentRes = platform::ReplaceAll(kDocumentResXml, "<XXXXMultiMediaXXXX>", multiMedia);
    *documentRes = platform::ReplaceAll(*documentRes, "<XXXXFontsXXXX>", fonts);
    *document = platform::ReplaceAll(kDocumentXml, "<XXXXMaxUnitIDXXXX>", maxUnitId);
    *document = platform::ReplaceAll(*document, "<XXXXPageIDXXXX>", pageList);
    *document = platform::ReplaceAll(*document, "WidthXXXX", "210");
    *document = platform::ReplaceAll(*document, "HeightXXXX", "297");
}

int COfdWriter::CreateDocumentXml(const std::string& documentFolder) {
    const std::string folder = Join(documentFolder);
    platform::CreateFolder(folder);
    std::string documentRes, document;
    DocumentTexts(&documentRes, &document);
    const std::string resPath = folder + "/DocumentRes.xml";
    if (!WriteText(resPath, documentRes)) {
        platform::Trace(resPath);
        platform::Trace("open false");
        return 0;
    }
    return WriteText(folder + "/Document.xml", document) ? 1 : 0;
}

// Copies each image under the media name that DocumentRes.xml lists for it, into the folder its
// BaseLoc names.
int COfdWriter::CreateResFolder(const std::string& resFolder) {
    const std::string folder = Join(resFolder);
    platform::CreateFolder(folder);
    for (std::size_t i = 0; i < m_arrJpgPaths.size(); ++i) {
        const std::string destination = folder + "/" + m_arrMediaNames[i];
        const bool copied = platform::CopyFileBytes(m_arrJpgPaths[i], destination, false);
        platform::Trace("CreateResFolder");
        platform::Trace(m_arrJpgPaths[i]);
        platform::Trace(destination);
        if (!copied) {
            // A missing image would leave a MultiMedia entry without its file.
            platform::TraceF("CreateResFolder: cannot copy %s", m_arrJpgPaths[i].c_str());
            return 0;
        }
    }
    return 1;
}

int COfdWriter::CreatePagesFolder(const std::string& pagesFolder, const std::vector<int>& widths,
                                  const std::vector<int>& heights) {
    platform::CreateFolder(Join(pagesFolder));
    if (heights.size() < widths.size())
        return 0;
    // The pages must be written in order, because each one takes its identifiers from where the
    // previous one left the counter.
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const float width = PageSizeMm(widths[i], m_nDpi);
        const float height = PageSizeMm(heights[i], m_nDpi);
        const std::string pageFolder =
            Format("%s/Page_%d", pagesFolder.c_str(), static_cast<int>(i));
        // Document.xml lists every page, so a page without its Content.xml is a broken document.
        if (CreatePageContent(pageFolder, static_cast<int>(i), width, height) != 1) {
            platform::TraceF("CreatePagesFolder: page %zu has no Content.xml", i);
            return 0;
        }
    }
    return 1;
}

// Reads the counter without moving it: the layer gets m_nNextId, the image the next one, and the
// words follow from m_nNextId + 2. This layout must stay in step with PageIds, or identifiers of
// neighbouring pages would collide.
std::string COfdWriter::PageContentText(int pageIndex, float widthMm, float heightMm) const {
    const std::string resource = Format("ResourceID=\"%d\"", pageIndex + 1);
    const std::string width = Format("%0.5f", static_cast<double>(widthMm));
    const std::string height = Format("%0.5f", static_cast<double>(heightMm));
    const std::string layerId = Format("%d", m_nNextId);
    const std::string objectId = Format("%d", m_nNextId + 1);
    std::string page = platform::ReplaceAll(kPageXml, "ResourceIDXXXX", resource);
    page = platform::ReplaceAll(page, "WidthXXXX", width);
    page = platform::ReplaceAll(page, "HeightXXXX", height);
    page = platform::ReplaceAll(page, "LayerIDXXXX", layerId);
    page = platform::ReplaceAll(page, "ObjIDXXXX", objectId);
    const OcrPage* words = static_cast<std::size_t>(pageIndex) < m_arrWords.size()
                               ? m_arrWords[static_cast<std::size_t>(pageIndex)].get()
                               : nullptr;
    const std::string text = words && m_nFontId != 0
                                 ? TextObjects(*words, widthMm, heightMm, m_nFontId, m_nNextId + 2)
                                 : std::string();
    // The text goes in last, so a recognised word that happens to look like one of the other
    // placeholders is left as it is.
    return platform::ReplaceAll(page, "<XXXXTextXXXX>", text);
}

// Two for the layer and the image, plus one per word: a page of 5 words needs 7. If TextObjects
// writes nothing for a page without a size, its word identifiers are merely skipped.
int COfdWriter::PageIds(int pageIndex) const {
    const auto index = static_cast<std::size_t>(pageIndex);
    const bool words = m_nFontId != 0 && index < m_arrWords.size() && m_arrWords[index];
    return 2 + (words ? static_cast<int>(m_arrWords[index]->words.size()) : 0);
}

void COfdWriter::TakeWords() {
    // Every page gets an entry, null meaning no words, and the words of an earlier document are
    // dropped even when there is no text layer now.
    m_arrWords.assign(m_arrJpgPaths.size(), nullptr);
    if (!m_pDocumentAhead || !m_pDocumentAhead->HasTextLayer())
        return;
    for (std::size_t i = 0; i < m_arrJpgPaths.size(); ++i)
        m_arrWords[i] = m_pDocumentAhead->TextOf(m_arrJpgPaths[i]);
}

int COfdWriter::CreatePageContent(const std::string& pageFolder, int pageIndex, float widthMm,
                                  float heightMm) {
    const std::string folder = Join(pageFolder);
    platform::CreateFolder(folder);
    if (!WriteText(folder + "/Content.xml", PageContentText(pageIndex, widthMm, heightMm)))
        return 0; // the counter is not advanced
    // Advances by the same count that DocumentTexts summed up, so the last page ends exactly at
    // the stated maximum.
    m_nNextId += PageIds(pageIndex);
    return 1;
}

void COfdWriter::DeleteFolderTree(const std::string& folder) {
    // Guards the recursive removal against an empty path and the file system's root.
    if (folder.empty() || folder == "/")
        return;
    platform::RemoveFolderTree(folder);
}

} // namespace ostrada::output
