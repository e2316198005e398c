// OFD zip packaging: the working folder becomes one zip archive, written by minizip, which the
// agent loads at run time from "zlibwapi.dll" (zlibwapi.so here) in its own folder.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "common/InstallIni.h"
#include "output/documents/COfdWriter.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

// File contents pass through one buffer of this size per file entry.
constexpr std::size_t kZipCopyBuffer = 10 * 1024 * 1024;
// Names and paths go to the library through 260-byte buffers.
constexpr std::size_t kZipNameLimit = 259;

} // namespace

void COfdWriter::LoadZipLibrary() {
    std::string path;
    int error = 0;
    std::string text;
    m_hZipLib = LoadZipModule(&path, &error, &text);
    if (!m_hZipLib) {
        platform::Trace("1:load zlibwapi.dll fail!");
        if (!path.empty())
            platform::TraceF("%s (%d)", text.empty() ? path.c_str() : text.c_str(), error);
        return;
    }
    m_pfnZipOpen = m_hZipLib->Function<decltype(m_pfnZipOpen)>("zipOpen");
    m_pfnZipClose = m_hZipLib->Function<decltype(m_pfnZipClose)>("zipClose");
    m_pfnZipOpenNewFileInZip =
        m_hZipLib->Function<decltype(m_pfnZipOpenNewFileInZip)>("zipOpenNewFileInZip");
    m_pfnZipWriteInFileInZip =
        m_hZipLib->Function<decltype(m_pfnZipWriteInFileInZip)>("zipWriteInFileInZip");
    m_pfnZipCloseFileInZip =
        m_hZipLib->Function<decltype(m_pfnZipCloseFileInZip)>("zipCloseFileInZip");
    if (!IsZipReady()) {
        platform::Trace("2:load zlibwapi.dll fail! "); // the library stays loaded until destruction
        return;
    }
    // For entries compressed beforehand: optional, the serial route works without them.
    m_pfnZipOpenNewFileInZip2 =
        m_hZipLib->Function<decltype(m_pfnZipOpenNewFileInZip2)>("zipOpenNewFileInZip2");
    m_pfnZipCloseFileInZipRaw =
        m_hZipLib->Function<decltype(m_pfnZipCloseFileInZipRaw)>("zipCloseFileInZipRaw");
    m_zlib.Resolve(*m_hZipLib);
}

bool COfdWriter::IsZipReady() const {
    return m_hZipLib && m_pfnZipOpen && m_pfnZipClose && m_pfnZipOpenNewFileInZip &&
           m_pfnZipWriteInFileInZip && m_pfnZipCloseFileInZip;
}

bool COfdWriter::IsRawZipReady() const {
    return IsZipReady() && m_pfnZipOpenNewFileInZip2 && m_pfnZipCloseFileInZipRaw && m_zlib.Ready();
}

int COfdWriter::ZipFileToOfd(const std::string& packageName) {
    platform::Trace("ZipFileToOfd");
    if (!IsZipReady() || m_strTempPath.empty())
        return 0;
    const std::string working = Join(packageName);
    const std::string archive = working + ".ofd";
    zipFile file = archive.size() <= kZipNameLimit
                       ? m_pfnZipOpen(archive.c_str(), APPEND_STATUS_CREATE)
                       : nullptr;
    if (!file) {
        platform::Trace("zFile == NULL");
        platform::Trace(archive);
        return 0;
    }
    platform::Trace(archive);

    // Entry order: the document folder, its two XML parts, the pages (folder, then Content.xml),
    // the images, and the entry file last.
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back("Doc_0/", "");
    entries.emplace_back("Doc_0/Document.xml", working + "/Doc_0/Document.xml");
    entries.emplace_back("Doc_0/DocumentRes.xml", working + "/Doc_0/DocumentRes.xml");
    entries.emplace_back("Doc_0/Pages/", "");
    for (std::size_t i = 0; i < m_arrJpgPaths.size(); ++i) {
        const std::string page = "Doc_0/Pages/Page_" + std::to_string(i) + "/";
        entries.emplace_back(page, "");
        entries.emplace_back(page + "Content.xml", working + "/" + page + "Content.xml");
    }
    entries.emplace_back("Doc_0/Res/", "");
    for (const std::string& name : m_arrMediaNames)
        entries.emplace_back("Doc_0/Res/" + name, working + "/Doc_0/Res/" + name);
    entries.emplace_back("OFD.xml", working + "/OFD.xml");

    for (const auto& [name, local] : entries) {
        if (AddFileToZip(file, name, local) != 1) {
            m_pfnZipClose(file, nullptr);
            return 0;
        }
    }
    // The central directory is written here: an archive that cannot be closed is incomplete.
    if (m_pfnZipClose(file, nullptr) != ZIP_OK) {
        platform::TraceF("ZipFileToOfd: cannot complete %s", archive.c_str());
        return 0;
    }
    return 1;
}

int COfdWriter::AddFileToZip(zipFile file, const std::string& entryName,
                             const std::string& localPath) {
    platform::Trace("AddFileToZip");
    platform::Trace(entryName);
    if (!IsZipReady())
        return 0;
    zip_fileinfo info{}; // no time stamp and no attributes, whenever the archive is written
    const int err =
        entryName.size() <= kZipNameLimit
            ? m_pfnZipOpenNewFileInZip(file, entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION)
            : ZIP_PARAMERROR;
    if (err != ZIP_OK) {
        platform::Trace("nErr != ZIP_OK");
        return 0;
    }
    if (!localPath.empty()) {
        std::FILE* source =
            localPath.size() <= kZipNameLimit ? std::fopen(localPath.c_str(), "rb") : nullptr;
        if (!source) {
            platform::Trace("NULL == srcfp");
            return 0;
        }
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kZipCopyBuffer]);
        bool ok = buffer != nullptr;
        while (ok && !std::feof(source)) {
            const std::size_t got = std::fread(buffer.get(), 1, kZipCopyBuffer, source);
            // A short entry would be a corrupted page: a read or write failure fails the entry.
            if (std::ferror(source)) {
                platform::TraceF("AddFileToZip: read error in %s", localPath.c_str());
                ok = false;
            } else if (m_pfnZipWriteInFileInZip(file, buffer.get(), static_cast<unsigned>(got)) !=
                       ZIP_OK) {
                platform::TraceF("AddFileToZip: cannot write %s into the archive",
                                 entryName.c_str());
                ok = false;
            }
        }
        std::fclose(source);
        if (!ok)
            return 0;
    }
    if (m_pfnZipCloseFileInZip(file) != ZIP_OK) {
        platform::TraceF("AddFileToZip: cannot close the entry %s", entryName.c_str());
        return 0;
    }
    platform::Trace(localPath);
    return 1;
}

} // namespace ostrada::output
