/*
 * Compresses single zip entries with zlib functions taken from a loaded module, and has the means
 * to do so on several threads. ZlibFunctions must be resolved before DeflateEntry, which turns a
 * text or a file into a raw deflate stream with its checksum and sizes, kept in memory or in a
 * spool file. An EntryTicket passes one finished entry from the thread that sets it to those that
 * wait. WorkerPool runs posted tasks, started in the order of posting, on threads it creates as
 * needed.
 */
#include "output/documents/ZipDeflate.h"

#include <algorithm>

#include "common/InstallIni.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace ostrada::output {

namespace {

// Pieces in which a source file is read and the stream is produced.
constexpr std::size_t kDeflateChunk = 256 * 1024;

} // namespace

// The name with the underscore is the real export: in zlib's header deflateInit2 is a macro that
// adds the version and the structure size, which DeflateEntry therefore passes itself.
void ZlibFunctions::Resolve(const platform::Module& library) {
    // The module's own zlib (a dependency of the zip library, found through its handle).
    deflateInit2Fn = library.Function<decltype(deflateInit2Fn)>("deflateInit2_");
    deflate = library.Function<decltype(deflate)>("deflate");
    deflateEnd = library.Function<decltype(deflateEnd)>("deflateEnd");
    crc32 = library.Function<decltype(crc32)>("crc32");
}

// When the executable's path is unknown or too long, null comes back with *path, *errorCode and
// *errorText untouched. After a failed load *path is set.
std::unique_ptr<platform::Module> LoadZipModule(std::string* path, int* errorCode,
                                                std::string* errorText) {
    const auto exe = platform::ExecutablePath();
    // The module path comes through a buffer of 256 UTF-16 units.
    if (!exe || platform::Utf16Length(*exe) > 255)
        return nullptr;
    *path = GetPartnerPath("zlibwapi.dll", PartnerKind::Shared);
    return platform::Module::Load(*path, errorCode, errorText);
}

bool StampOf(const std::string& path, FileStamp* stamp) {
    const auto info = platform::FileInfoOf(path);
    if (!info)
        return false;
    *stamp = FileStamp::Of(*info);
    return true;
}

// To be called once per ticket: Wait gives out a reference to the entry that is read without the
// lock, so a second Set would change it under a reader.
void EntryTicket::Set(DeflatedEntry entry) {
    {
        std::lock_guard lock(m_mutex);
        m_entry = std::move(entry);
        m_bDone = true;
    }
    m_cv.notify_all();
}

const DeflatedEntry& EntryTicket::Wait() {
    std::unique_lock lock(m_mutex);
    // The condition covers a Set that came before the wait as well as wake-ups without cause.
    m_cv.wait(lock, [this] { return m_bDone; });
    return m_entry; // never changed once done
}

bool EntryTicket::Done() {
    std::lock_guard lock(m_mutex);
    return m_bDone;
}

// A non-null text is the input and path is then ignored. With a spool, spoolEnd must not be null,
// and calls sharing it must not overlap, since it is read at the start and moved only on success.
// After a failure the next entry overwrites the spooled bytes.
bool DeflateEntry(const ZlibFunctions& zlib, const std::string* text, const std::string& path,
                  const platform::File* spool, std::uint64_t* spoolEnd,
                  const std::atomic<bool>* cancel, DeflatedEntry* out) {
    *out = DeflatedEntry{};
    if (!zlib.Ready())
        return false;
    platform::File source;
    if (!text) {
        source = platform::File::OpenForReading(path);
        if (!source.IsOpen())
            return false;
        const auto info = source.Info();
        if (!info)
            return false;
        out->stamp = FileStamp::Of(*info);
    }
    // Negative window bits give a raw stream without zlib's header and checksum, as a zip entry
    // needs; the CRC is computed separately below.
    z_stream stream{};
    // The zip library's parameters for a deflated entry at the default level.
    if (zlib.deflateInit2Fn(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                            Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                            static_cast<int>(sizeof(z_stream))) != Z_OK)
        return false;
    std::unique_ptr<unsigned char[]> input(text ? nullptr : new unsigned char[kDeflateChunk]);
    std::unique_ptr<unsigned char[]> output(new unsigned char[kDeflateChunk]);
    const std::uint64_t spoolStart = spoolEnd ? *spoolEnd : 0;
    std::uint64_t produced = 0;
    unsigned long crc = zlib.crc32(0, nullptr, 0);
    std::size_t textAt = 0;
    bool ok = true;
    bool finished = false;
    // An empty piece marks the end of the input. A text of 307,200 bytes comes as 262,144, 45,056
    // and 0 bytes, and the last one makes deflate finish; empty input goes straight to that step.
    while (ok && !finished) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        // Next piece of input.
        const unsigned char* piece = nullptr;
        std::size_t pieceSize = 0;
        if (text) {
            pieceSize = std::min(kDeflateChunk, text->size() - textAt);
            piece = reinterpret_cast<const unsigned char*>(text->data()) + textAt;
            textAt += pieceSize;
        } else {
            const std::int64_t n = source.Read(input.get(), kDeflateChunk);
            if (n < 0) {
                ok = false;
                break;
            }
            piece = input.get();
            pieceSize = static_cast<std::size_t>(n);
        }
        const bool last = pieceSize == 0;
        if (pieceSize > 0)
            crc = zlib.crc32(crc, piece, static_cast<uInt>(pieceSize));
        out->uncompressedSize += pieceSize;
        stream.next_in = const_cast<Bytef*>(piece);
        stream.avail_in = static_cast<uInt>(pieceSize);
        // Run the compressor until it wants more input (or, at the end, until it is done).
        do {
            stream.next_out = output.get();
            stream.avail_out = static_cast<uInt>(kDeflateChunk);
            // Z_BUF_ERROR is not a failure: it comes when the previous round filled the output
            // exactly and nothing is left to do. The free output space then ends the inner loop.
            const int r = zlib.deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const std::size_t have = kDeflateChunk - stream.avail_out;
            if (have > 0) {
                if (spool) {
                    if (!spool->WriteAllAt(output.get(), have, spoolStart + produced))
                        ok = false;
                } else {
                    out->data.append(reinterpret_cast<const char*>(output.get()), have);
                }
                produced += have;
            }
            if (r == Z_STREAM_END)
                finished = true;
        } while (ok && !finished && stream.avail_out == 0);
    }
    // zlib decided with its first block whether the data is text.
    out->text = stream.data_type == Z_TEXT;
    zlib.deflateEnd(&stream);
    source.Close();
    if (!ok || !finished) {
        out->data.clear();
        return false;
    }
    out->crc = crc;
    out->compressedSize = produced;
    if (spool) {
        out->spool = spool;
        out->spoolOffset = spoolStart;
        *spoolEnd = spoolStart + produced;
    }
    out->ok = true;
    return true;
}

WorkerPool::WorkerPool(unsigned maxThreads) : m_nMaxThreads(std::max(1u, maxThreads)) {}

// Threads leave Run only when the queue is empty, so tasks still waiting are run before the joins
// return.
WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void WorkerPool::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        // A new thread blocks in Run until this lock is released and then finds the task in the
        // queue, so it cannot miss the notification.
        if (m_nIdle == 0 && m_threads.size() < m_nMaxThreads) {
            try {
                m_threads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                // No new thread: the ones there are (at least one, or the caller runs it below).
            }
        }
        if (!m_threads.empty()) {
            m_cv.notify_one();
            return;
        }
    }
    // Not even one thread could be started: run the task here.
    std::function<void()> now;
    {
        std::lock_guard lock(m_mutex);
        now = std::move(m_tasks.back());
        m_tasks.pop_back();
    }
    now();
}

// The lock is held except while a task runs, so tasks may post others. An exception leaving a task
// on a pool thread would end the program.
void WorkerPool::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_nIdle;
        m_cv.wait(lock, [this] { return m_bStopping || !m_tasks.empty(); });
        --m_nIdle;
        if (m_tasks.empty())
            return; // stopping, and nothing left to run
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

unsigned EndCompressionThreads() {
    // The count may be 0 when it is unknown, which becomes 1; 16 processors give 8.
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors, 1u, 8u);
}

std::unique_ptr<platform::File> CreateSpoolFile() {
    const auto folder = platform::PrivateTempFolder();
    if (!folder)
        return nullptr;
    const auto name = platform::CreateUniqueTempFile(*folder, "Ofz");
    if (!name)
        return nullptr;
    auto file = std::make_unique<platform::File>(platform::File::OpenForReadingAndWriting(*name));
    // The open handle keeps the data reachable until it is closed. Removing the name before the
    // check also clears it away when opening failed.
    platform::RemoveFile(*name); // anonymous from here on
    return file->IsOpen() ? std::move(file) : nullptr;
}

} // namespace ostrada::output
