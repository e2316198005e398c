// Zip entries compressed ahead of the archive: each entry of a zip archive is a deflate stream
// of its own, so it can be made on any thread and at any time, and the zip library then adds
// it as it stands ("raw": zipOpenNewFileInZip2 with raw set, zipCloseFileInZipRaw with the
// size and CRC). The streams are made by the zlib that the zip library itself brings (resolved
// through the library's module), with the parameters the library uses for a deflated entry
// (-MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY and the entry's level), so an archive made
// this way has the same bytes as one whose entries the library compressed itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <minizip/zip.h>

#include "platform/file.h"
#include "platform/module.h"

namespace ostrada::output {

// zlib's compressor and checksum as the zip library's module exports them (its own zlib).
struct ZlibFunctions {
    decltype(&::deflateInit2_) deflateInit2Fn = nullptr; // deflateInit2 is a macro of zlib.h
    decltype(&::deflate) deflate = nullptr;
    decltype(&::deflateEnd) deflateEnd = nullptr;
    decltype(&::crc32) crc32 = nullptr;

    void Resolve(const platform::Module& library);
    bool Ready() const { return deflateInit2Fn && deflate && deflateEnd && crc32; }
};

// The zip library beside the executable ("zlibwapi.dll", zlibwapi.so here); null when it
// cannot be loaded (errorCode and errorText as platform::Module::Load gives them).
std::unique_ptr<platform::Module> LoadZipModule(std::string* path, int* errorCode,
                                                std::string* errorText);

// The identity of a file's content as far as the file system tells it: a page compressed
// ahead is used only while its file still is the file that was compressed.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
    static FileStamp Of(const platform::FileInfo& info) {
        return {info.device, info.inode, info.size, info.modifiedNs};
    }
};
bool StampOf(const std::string& path, FileStamp* stamp);

// One entry's deflate stream and what the zip library needs to add it raw.
struct DeflatedEntry {
    bool ok = false;
    std::string data;                      // the stream, when it is kept in memory
    const platform::File* spool = nullptr; // or its place in a spool file (not owned)
    std::uint64_t spoolOffset = 0;         //
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    unsigned long crc = 0;
    // zlib took the data for text; the library marks such an entry in its internal attributes.
    bool text = false;
    FileStamp stamp; // of the source file, when there was one
};

// An entry being compressed: set once by its compressor, awaited by the archive writer.
class EntryTicket {
public:
    void Set(DeflatedEntry entry);
    const DeflatedEntry& Wait();
    bool Done();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    DeflatedEntry m_entry;
};

// Compresses one entry: `text` when not null, else the file at `path` (read in pieces, never
// whole). The stream goes to memory, or, with a `spool` file, is appended to it at *spoolEnd
// (advanced). false (and `out->ok` false) on a read, write or zlib failure, or when
// `cancel` becomes true.
bool DeflateEntry(const ZlibFunctions& zlib, const std::string* text, const std::string& path,
                  const platform::File* spool, std::uint64_t* spoolEnd,
                  const std::atomic<bool>* cancel, DeflatedEntry* out);

// A few threads that run posted tasks in order of posting. Threads are started as tasks
// arrive, up to the limit. Destruction runs what is still queued, then joins the threads
// (tasks are expected to notice their own cancel flags and end quickly).
class WorkerPool {
public:
    explicit WorkerPool(unsigned maxThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(std::function<void()> task);

private:
    void Run();

    const unsigned m_nMaxThreads;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    unsigned m_nIdle = 0;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

// Threads for compressing at the end of a document: the processors there are, at most 8.
unsigned EndCompressionThreads();

// An anonymous file in the private temporary folder (already unlinked: it disappears when it
// is closed, also when the process dies). Null when none can be made.
std::unique_ptr<platform::File> CreateSpoolFile();

} // namespace ostrada::output
