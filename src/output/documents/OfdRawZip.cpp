// The raw route of the OFD packaging: every entry's deflate stream is made beforehand - page
// images while the pages arrived (OfdAheadPages) or, for whatever is left, on several threads
// at the end - and the zip library adds the streams as they stand, in the order and with the
// fields of the serial route, straight into the file that becomes the document. The parts
// never pass through a working folder, and the page images are read where they are.
#include <algorithm>
#include <atomic>
#include <memory>

#include "output/documents/COfdWriter.h"
#include "output/documents/DocumentAhead.h"
#include "output/documents/DocumentSupport.h"
#include "platform/file.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

// Names and paths go to the library through 260-byte buffers.
constexpr std::size_t kZipNameLimit = 259;
// Streams made at the end but not yet written are held in memory up to about this much
// (measured by the size of their sources); the next entry to be written is always started.
constexpr std::uint64_t kInFlightBudget = 16u << 20;
// Streams kept in a spool file go to the library in pieces of this size.
constexpr std::size_t kSpoolPiece = 1 << 20;

} // namespace

void COfdWriter::UseAhead(DocumentAhead* ahead) {
    m_pDocumentAhead = ahead;
    m_pAhead = ahead ? ahead->OfdPages() : nullptr;
}

struct COfdWriter::ArchiveEntry {
    enum class Kind { Folder, Text, File };
    std::string name;
    Kind kind = Kind::Folder;
    std::string text;     // Text
    std::string path;     // File: the page image
    std::size_t page = 0; // File: its page index
};

int COfdWriter::SaveAsOfdRaw(const std::string& packageName, const std::vector<int>& widths,
                             const std::vector<int>& heights, const std::string& target) {
    (void)packageName; // the working folder's name; this route has none
    using Kind = ArchiveEntry::Kind;
    std::vector<ArchiveEntry> entries;
    std::string documentRes, document;
    DocumentTexts(&documentRes, &document);
    entries.push_back({"Doc_0/", Kind::Folder, {}, {}, 0});
    entries.push_back({"Doc_0/Document.xml", Kind::Text, std::move(document), {}, 0});
    entries.push_back({"Doc_0/DocumentRes.xml", Kind::Text, std::move(documentRes), {}, 0});
    entries.push_back({"Doc_0/Pages/", Kind::Folder, {}, {}, 0});
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::string page = "Doc_0/Pages/Page_" + std::to_string(i) + "/";
        const float width = PageSizeMm(widths[i], m_nDpi);
        const float height = PageSizeMm(heights[i], m_nDpi);
        entries.push_back({page, Kind::Folder, {}, {}, 0});
        entries.push_back({page + "Content.xml",
                           Kind::Text,
                           PageContentText(static_cast<int>(i), width, height),
                           {},
                           0});
        m_nNextId += PageIds(static_cast<int>(i));
    }
    entries.push_back({"Doc_0/Res/", Kind::Folder, {}, {}, 0});
    for (std::size_t i = 0; i < m_arrJpgPaths.size(); ++i)
        entries.push_back({"Doc_0/Res/" + m_arrMediaNames[i], Kind::File, {}, m_arrJpgPaths[i], i});
    entries.push_back({"OFD.xml", Kind::Text, std::string(OfdXmlText()), {}, 0});

    platform::Trace("ZipFileToOfd");
    int written = 0;
    // The archive is written straight into the file that the placing step renames over the
    // target: nothing partial ever stands at the target, and nothing is copied afterwards.
    const bool placed = PlaceDocument(target, m_arrJpgPaths, [&](const std::string& tempPath) {
        written = WriteRawArchive(tempPath, entries);
        return written == 1;
    });
    if (!placed) {
        if (written == 1)
            platform::TraceF("SaveAsOfd: cannot place the document at %s", target.c_str());
        return 0;
    }
    if (m_pDocumentAhead)
        m_pDocumentAhead->DeletePagesLater(m_arrJpgPaths);
    else
        DeleteTemporaryPages(m_arrJpgPaths);
    return 1;
}

int COfdWriter::WriteRawArchive(const std::string& archivePath,
                                const std::vector<ArchiveEntry>& entries) {
    using Kind = ArchiveEntry::Kind;
    // The empty file made for the archive is opened as it is, without truncating it (on ext4
    // truncating a file makes its close start writing it back); an archive "created after"
    // the end of an empty file starts at its first byte, so its bytes are the same.
    const auto existing = platform::FileInfoOf(archivePath);
    const int append = existing && existing->regular && existing->size == 0
                           ? APPEND_STATUS_CREATEAFTER
                           : APPEND_STATUS_CREATE;
    zipFile file =
        archivePath.size() <= kZipNameLimit ? m_pfnZipOpen(archivePath.c_str(), append) : nullptr;
    if (!file) {
        platform::Trace("zFile == NULL");
        platform::Trace(archivePath);
        return 0;
    }
    platform::Trace(archivePath);

    const std::size_t count = entries.size();
    std::vector<std::uint64_t> estimate(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        FileStamp stamp;
        if (entries[k].kind == Kind::Text)
            estimate[k] = entries[k].text.size();
        else if (entries[k].kind == Kind::File && StampOf(entries[k].path, &stamp))
            estimate[k] = stamp.size;
    }
    std::vector<std::shared_ptr<EntryTicket>> tickets(count);
    std::vector<bool> fromAhead(count, false);
    std::vector<bool> counted(count, false);
    std::uint64_t inFlight = 0;
    std::size_t started = 0;
    std::atomic<bool> cancel{false};
    std::unique_ptr<unsigned char[]> piece;
    int result = 1;
    {
        WorkerPool pool(EndCompressionThreads());
        const auto start = [&](std::size_t k) {
            const ArchiveEntry& entry = entries[k];
            // Folders and XML parts are small: made here, when their turn comes, rather than
            // handed to a thread and awaited.
            if (entry.kind != Kind::File)
                return;
            if (m_pAhead) {
                if (auto ticket = m_pAhead->Take(entry.page, entry.path)) {
                    tickets[k] = std::move(ticket);
                    fromAhead[k] = true;
                    return;
                }
            }
            auto ticket = std::make_shared<EntryTicket>();
            tickets[k] = ticket;
            counted[k] = true;
            inFlight += estimate[k];
            pool.Post([this, &entry, ticket, &cancel] {
                DeflatedEntry out;
                DeflateEntry(m_zlib, nullptr, entry.path, nullptr, nullptr, &cancel, &out);
                ticket->Set(std::move(out));
            });
        };
        for (std::size_t k = 0; k < count && result == 1; ++k) {
            while (started < count &&
                   (started <= k || inFlight + estimate[started] <= kInFlightBudget))
                start(started++);
            const ArchiveEntry& entry = entries[k];
            DeflatedEntry again;
            const DeflatedEntry* stream = &again;
            if (tickets[k])
                stream = &tickets[k]->Wait();
            else
                DeflateEntry(m_zlib, &entry.text, entry.path, nullptr, nullptr, &cancel, &again);
            if (fromAhead[k]) {
                // Made while the pages arrived: used only while the page is still that file.
                FileStamp now;
                if (!stream->ok || !StampOf(entry.path, &now) || !(now == stream->stamp)) {
                    DeflateEntry(m_zlib, nullptr, entry.path, nullptr, nullptr, &cancel, &again);
                    stream = &again;
                }
            }
            if (!stream->ok) {
                platform::TraceF("AddFileToZip: cannot read %s", entry.kind == Kind::File
                                                                     ? entry.path.c_str()
                                                                     : entry.name.c_str());
                result = 0;
                break;
            }
            zip_fileinfo info{}; // no time stamp and no attributes, whenever the archive is written
            // The library marks an entry it compressed itself as text when zlib took it for text.
            info.internal_fa = stream->text ? Z_TEXT : 0;
            if (entry.name.size() > kZipNameLimit ||
                m_pfnZipOpenNewFileInZip2(file, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                          nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                          1) != ZIP_OK) {
                platform::Trace("nErr != ZIP_OK");
                result = 0;
                break;
            }
            bool ok = true;
            if (!stream->spool) {
                for (std::size_t at = 0; ok && at < stream->data.size();) {
                    const std::size_t n = std::min<std::size_t>(stream->data.size() - at, 1u << 30);
                    ok = m_pfnZipWriteInFileInZip(file, stream->data.data() + at,
                                                  static_cast<unsigned>(n)) == ZIP_OK;
                    at += n;
                }
            } else {
                if (!piece)
                    piece.reset(new unsigned char[kSpoolPiece]);
                for (std::uint64_t at = 0; ok && at < stream->compressedSize;) {
                    const std::size_t want = static_cast<std::size_t>(
                        std::min<std::uint64_t>(stream->compressedSize - at, kSpoolPiece));
                    const std::int64_t n =
                        stream->spool->ReadAt(piece.get(), want, stream->spoolOffset + at);
                    ok = n > 0 && m_pfnZipWriteInFileInZip(file, piece.get(),
                                                           static_cast<unsigned>(n)) == ZIP_OK;
                    at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
                }
            }
            if (!ok) {
                platform::TraceF("AddFileToZip: cannot write %s into the archive",
                                 entry.name.c_str());
                result = 0;
                break;
            }
            if (m_pfnZipCloseFileInZipRaw(file, static_cast<uLong>(stream->uncompressedSize),
                                          stream->crc) != ZIP_OK) {
                platform::TraceF("AddFileToZip: cannot close the entry %s", entry.name.c_str());
                result = 0;
                break;
            }
            tickets[k].reset(); // its stream is in the archive: memory for the next ones
            if (counted[k])
                inFlight -= estimate[k];
        }
        if (result != 1)
            cancel.store(true); // the streams still being made are not wanted
    }
    if (result != 1) {
        m_pfnZipClose(file, nullptr);
        return 0;
    }
    // The central directory is written here: an archive that cannot be closed is incomplete.
    if (m_pfnZipClose(file, nullptr) != ZIP_OK) {
        platform::TraceF("ZipFileToOfd: cannot complete %s", archivePath.c_str());
        return 0;
    }
    return 1;
}

} // namespace ostrada::output
