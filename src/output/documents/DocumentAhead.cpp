/*
 * Does most of the work of a PDF or OFD save while the pages are still arriving. PageSaved, called
 * in page order, hands each page to the text recognition and then either to the one PDF thread,
 * which appends it to an unnamed file, or to a small pool that compresses it for the OFD archive.
 * At the end FinishPdf completes and places the PDF, or the OFD writer collects the compressed
 * pages by index. Nothing here is needed for a save to succeed: a null or false result leaves the
 * page files in place, and the document is assembled from them instead.
 */
#include "output/documents/DocumentAhead.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/SaveTypes.h"
#include "output/documents/DocumentSupport.h"
#include "output/documents/PdfWriter.h"
#include "output/documents/ZipDeflate.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

// Threads that compress OFD page images while the scan goes on: pages arrive one at a time,
// so two keep up with any feeder and leave the processors to the scan.
constexpr unsigned kAheadThreads = 2;

} // namespace

// --- PDF ---

class PdfAhead {
public:
    // Returns null whenever writing ahead cannot start. `ocr` is borrowed and must outlive the
    // object; non-null also makes it a document with a text layer.
    static std::unique_ptr<PdfAhead> Create(const std::string& saveFolder, int width, int height,
                                            int resolution, OcrAhead* ocr) {
        if (width <= 0 || height <= 0 || resolution <= 0)
            return nullptr;
        // An unnamed file in the save folder: nothing is seen there (and nothing is left
        // behind, whatever happens to the process) until the document is complete.
        platform::File file = platform::File::CreateUnnamed(saveFolder);
        if (!file.IsOpen()) {
            platform::TraceF("PDF ahead: no unnamed file in %s (error %d); assembled at the end",
                             saveFolder.c_str(), file.Error().code);
            return nullptr;
        }
        PdfDocument* doc = PDF_NewDocument(static_cast<std::uint32_t>(width),
                                           static_cast<std::uint32_t>(height), ocr != nullptr);
        if (!doc || !file.WriteAll(doc->szHeader, std::strlen(doc->szHeader))) {
            PDF_FreeDocument(doc);
            return nullptr;
        }
        // From here the object owns the file and `doc`, so a later early return frees both through
        // the destructor.
        std::unique_ptr<PdfAhead> ahead(
            new PdfAhead(std::move(file), doc, width, height, resolution, ocr));
        // Set before the thread starts, because the thread reads it without a lock. It counts the
        // header already in the file, so the first page's offset check in Append compares like
        // with like.
        ahead->m_nWritten = static_cast<std::int64_t>(std::strlen(doc->szHeader));
        try {
            ahead->m_thread = std::thread([a = ahead.get()] { a->Run(); });
        } catch (const std::system_error&) {
            return nullptr;
        }
        return ahead;
    }

    // The thread must end before the document it uses is freed. After Finish the second Stop finds
    // no thread to join. Without Finish, the pages still queued are appended first, even though
    // the file is then dropped.
    ~PdfAhead() {
        Stop();
        PDF_FreeDocument(m_pDoc);
    }

    // The order of the calls becomes the order of the pages in the file; Finish refuses any other
    // order.
    void Add(const std::string& path) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(path);
        }
        m_cv.notify_one();
    }

    // Usable once, as it ends the thread. `pages` must equal the list appended, in number and
    // order: with A, B, C appended, a request for A, C, B (as after a manual duplex reordering)
    // returns false and the caller assembles the document itself.
    bool Finish(const std::vector<std::string>& pages, const std::string& target, int width,
                int height, int resolution) {
        Stop(); // the pages still queued are appended first
        if (m_bFailed || pages != m_pages || width != m_nWidth || height != m_nHeight ||
            resolution != m_nResolution)
            return false;
        // PDF_EndDocument supplies the closing parts and the size the whole file must have. The
        // font goes before the tail, and both are counted below.
        std::int64_t fileSize = 0;
        if (PDF_EndDocument(m_pDoc, &fileSize) != 0 ||
            !m_file.WriteAll(m_pDoc->sTextFont.data(), m_pDoc->sTextFont.size()) ||
            !m_file.WriteAll(m_pDoc->szTail, std::strlen(m_pDoc->szTail)))
            return false;
        m_nWritten +=
            static_cast<std::int64_t>(m_pDoc->sTextFont.size() + std::strlen(m_pDoc->szTail));
        // The offsets in the file come from calculated lengths, so a total that differs means that
        // some offset may point to the wrong place. Such a file is given up rather than placed.
        if (m_nWritten != fileSize) {
            platform::TraceF("PDF ahead: %lld bytes written, %lld expected",
                             static_cast<long long>(m_nWritten), static_cast<long long>(fileSize));
            return false;
        }
        // The target is first used here, so each earlier return leaves nothing under that name.
        return PlaceDocument(target, pages, m_file);
    }

private:
    PdfAhead(platform::File file, PdfDocument* doc, int width, int height, int resolution,
             OcrAhead* ocr)
        : m_file(std::move(file)), m_pDoc(doc), m_nWidth(width), m_nHeight(height),
          m_nResolution(resolution), m_pOcr(ocr) {}

    // Asks the thread to end and waits for it. The flag is set under the lock, so the thread
    // cannot miss it between testing its condition and going to sleep. May be called again.
    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            // The wait ends with an empty queue only when a stop was asked for, so a stop never
            // drops queued pages.
            if (m_queue.empty())
                return;
            const std::string path = std::move(m_queue.front());
            m_queue.pop_front();
            // Appending may wait for recognition and copies a whole image; without the lock held,
            // Add does not hold up the scan meanwhile.
            lock.unlock();
            // After one failure the file may hold half a page, so nothing more is written; later
            // pages are only taken off the queue.
            if (!m_bFailed && !Append(path)) {
                m_bFailed = true;
                platform::TraceF("PDF ahead: page %s not appended; assembled at the end",
                                 path.c_str());
            }
            lock.lock();
        }
    }

    // The next page: its objects formatted (its length read back), its image object's
    // header, its JPEG bytes and its other objects written.
    bool Append(const std::string& path) {
        platform::File in = platform::File::OpenForReading(path);
        if (!in.IsOpen())
            return false;
        // With a text layer the page waits for its words (recognised on other threads).
        const std::shared_ptr<const OcrPage> text = m_pOcr ? m_pOcr->Result(path) : nullptr;
        // Read from the open file, after any wait for the words. The size becomes a signed 32-bit
        // length below, hence the limit, and CopyPage later checks that it still holds.
        const auto info = in.Info();
        bool ok = info && info->size <= INT32_MAX &&
                  PDF_AddJpeg(m_pDoc, path, static_cast<std::uint32_t>(m_nWidth),
                              static_cast<std::uint32_t>(m_nHeight), m_nResolution,
                              static_cast<std::int32_t>(info->size), text.get()) == 0;
        // Null after a failure; each use below stands behind `ok &&`, which keeps it from being
        // followed.
        const PdfPageNode* page = ok ? m_pDoc->pLastPage : nullptr;
        // The image object starts where the table says (its line points at the CR LF before it).
        ok = ok && std::strtoll(m_pDoc->szXref[page->nPageObject - 1], nullptr, 10) == m_nWritten;
        // Written in file order: image header, JPEG bytes, remaining objects. The chain stops at
        // the first failure, and Run then marks the whole file as failed.
        ok = ok && m_file.WriteAll(page->szImageHead, std::strlen(page->szImageHead)) &&
             CopyPage(in, page->nJpgLength) &&
             m_file.WriteAll(page->szPageTail.data(), page->szPageTail.size());
        if (ok) {
            // Advanced only once all three parts are written. With 1000 bytes before, a 150-byte
            // header, a 50000-byte JPEG and a 300-byte tail it becomes 51450, where the table must
            // place the next image object.
            m_nWritten += static_cast<std::int64_t>(std::strlen(page->szImageHead)) +
                          page->nJpgLength + static_cast<std::int64_t>(page->szPageTail.size());
            m_pages.push_back(path);
            // Written: the page's text (its words) is not kept in memory.
            std::string().swap(m_pDoc->pLastPage->szPageTail);
        }
        return ok;
    }

    // Exactly `length` bytes of the page, which must end there.
    bool CopyPage(platform::File& in, std::int64_t length) {
        // A negative length would turn into a huge unsigned one in the cast.
        if (length < 0 || !m_file.CopyFrom(in, static_cast<std::uint64_t>(length)))
            return false;
        char more;
        return in.Read(&more, 1) == 0; // a page that grew would shift every later offset
    }

    platform::File m_file;
    PdfDocument* m_pDoc;
    const int m_nWidth, m_nHeight, m_nResolution;
    OcrAhead* const m_pOcr; // the words of the pages, or null (no text layer)
    // Used by the thread only, and by Finish after the thread has ended.
    std::int64_t m_nWritten = 0;
    // Never cleared once set; Finish then returns false.
    bool m_bFailed = false;
    // The pages fully appended, in file order.
    std::vector<std::string> m_pages;

    // Guards m_queue and m_bStop only.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    bool m_bStop = false;
    std::thread m_thread;
};

// --- OFD ---

namespace {

// Compresses page images on its own threads and hands out the results through tickets. A page goes
// from Queued to Running to Done, or from Queued to Taken when the writer asks for it first or the
// job is cancelled. A ticket is given out only for a Running or Done page, so nobody holds one
// that will never be filled.
class OfdAheadImpl final : public OfdAheadPages {
public:
    static std::unique_ptr<OfdAheadImpl> Create() {
        std::string path;
        auto module = LoadZipModule(&path, nullptr, nullptr);
        if (!module)
            return nullptr; // the writer says so at the end
        std::unique_ptr<OfdAheadImpl> ahead(new OfdAheadImpl(std::move(module)));
        if (!ahead->m_zlib.Ready())
            return nullptr;
        return ahead;
    }

    // The flag goes first: queued jobs then give up at once, and a running compression is passed
    // the same flag.
    ~OfdAheadImpl() override {
        m_bCancel.store(true);
        m_pPool.reset(); // joins the threads; the spool files close with m_spools
    }

    void Add(const std::string& path) {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            index = m_pages.size();
            m_pages.push_back({path, State::Queued, std::make_shared<EntryTicket>()});
        }
        // The job carries an index, not a reference, because m_pages may move its elements when it
        // grows.
        m_pPool->Post([this, index] { Compress(index); });
    }

    // Null means that the caller has to compress the page itself: the index or path does not
    // match, or the page had not been started. Claiming it here keeps the pool from doing the same
    // work.
    std::shared_ptr<EntryTicket> Take(std::size_t index, const std::string& path) override {
        std::lock_guard lock(m_mutex);
        if (index >= m_pages.size() || m_pages[index].path != path)
            return nullptr;
        Page& page = m_pages[index];
        if (page.state == State::Queued)
            page.state = State::Taken; // the end has more threads for it
        return page.state == State::Taken ? nullptr : page.ticket;
    }

    // Returns at once when no page was added. Done and Taken pages both count as finished.
    void WaitUntilIdle() override {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] {
            return std::none_of(m_pages.begin(), m_pages.end(), [](const Page& page) {
                return page.state == State::Queued || page.state == State::Running;
            });
        });
    }

private:
    enum class State { Queued, Running, Done, Taken };
    struct Page {
        std::string path;
        State state;
        std::shared_ptr<EntryTicket> ticket;
    };
    // A temporary file shared by successive pages. `end` travels with it, so the next page
    // continues after the last one.
    struct Spool {
        const platform::File* file;
        std::uint64_t end;
    };

    explicit OfdAheadImpl(std::unique_ptr<platform::Module> module)
        : m_pModule(std::move(module)), m_pPool(std::make_unique<WorkerPool>(kAheadThreads)) {
        // The pool's threads exist already, but no job is posted before Add, so none of them reads
        // m_zlib too early.
        m_zlib.Resolve(*m_pModule);
    }

    void Compress(std::size_t index) {
        std::string path;
        std::shared_ptr<EntryTicket> ticket;
        Spool spool{nullptr, 0};
        {
            std::lock_guard lock(m_mutex);
            Page& page = m_pages[index];
            if (page.state != State::Queued || m_bCancel.load()) {
                if (page.state == State::Queued)
                    page.state = State::Taken; // given up
                // Take does not signal when it claims a page, so this call wakes a WaitUntilIdle
                // that was waiting for it.
                m_idle.notify_all();
                return;
            }
            // Changed under the same lock as Take uses, so exactly one side gets the page. The
            // path and ticket are copied out because m_pages may be reallocated once the lock is
            // released.
            page.state = State::Running;
            path = page.path;
            ticket = page.ticket;
            // Each running job holds one spool file and returns it afterwards, so there are no
            // more files than jobs running at once.
            if (!m_free.empty()) {
                spool = m_free.back();
                m_free.pop_back();
            }
        }
        std::unique_ptr<platform::File> made;
        if (!spool.file) {
            made = CreateSpoolFile();
            spool.file = made.get();
        }
        DeflatedEntry entry;
        // Without a spool file, or when compression fails or is cancelled, the entry is still
        // delivered, marked not ok, so a holder of the ticket gets an answer.
        if (!spool.file ||
            !DeflateEntry(m_zlib, nullptr, path, spool.file, &spool.end, &m_bCancel, &entry))
            entry.ok = false;
        {
            std::lock_guard lock(m_mutex);
            // A spool file goes back even after a failure. m_spools takes ownership of a new one
            // only; the raw pointers in m_free stay valid as that list grows, since the file
            // objects themselves do not move.
            if (spool.file) {
                if (made)
                    m_spools.push_back(std::move(made));
                m_free.push_back(spool);
            }
            m_pages[index].state = State::Done;
        }
        ticket->Set(std::move(entry));
        m_idle.notify_all();
    }

    // Declared first and so destroyed last: the functions in m_zlib come from this library and
    // must not outlive it.
    std::unique_ptr<platform::Module> m_pModule;
    ZlibFunctions m_zlib;
    std::atomic<bool> m_bCancel{false};
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<Page> m_pages;
    std::vector<Spool> m_free;                             // spool files no thread is writing
    std::vector<std::unique_ptr<platform::File>> m_spools; // every spool file, closed at the end
    std::unique_ptr<WorkerPool> m_pPool;
};

} // namespace

// --- the job's object ---

DocumentAhead::DocumentAhead() = default;

DocumentAhead::~DocumentAhead() {
    // Pages still waiting for recognition are dropped, so the PDF's thread ends soon (the
    // members then go in the order they are declared in, last first).
    if (m_pOcr)
        m_pOcr->Cancel();
}

// Recognition starts first because the PDF side keeps a pointer to it.
std::unique_ptr<DocumentAhead> DocumentAhead::Begin(int saveType, const std::string& saveFolder,
                                                    int pixelWidth, int pixelHeight, int resolution,
                                                    const OcrOptions& ocr,
                                                    const std::string& ocrModule) {
    std::unique_ptr<DocumentAhead> ahead(new DocumentAhead());
    if (saveType == SAVE_TYPE_PDF || saveType == SAVE_TYPE_OFD)
        ahead->m_pOcr = OcrAhead::Begin(ocr, resolution,
                                        ocrModule.empty() ? DefaultOcrModulePath() : ocrModule);
    if (saveType == SAVE_TYPE_PDF)
        ahead->m_pPdf =
            PdfAhead::Create(saveFolder, pixelWidth, pixelHeight, resolution, ahead->m_pOcr.get());
    else if (saveType == SAVE_TYPE_OFD)
        ahead->m_pOfd = OfdAheadImpl::Create();
    // Recognition alone is reason enough to keep the object: if the PDF or OFD side did not start,
    // the words can still be used when the document is assembled at the end.
    if (!ahead->m_pPdf && !ahead->m_pOfd && !ahead->m_pOcr)
        return nullptr;
    return ahead;
}

std::shared_ptr<const OcrPage> DocumentAhead::TextOf(const std::string& path) {
    return m_pOcr ? m_pOcr->Result(path) : nullptr;
}

std::string DocumentAhead::TextNotice() {
    return m_pOcr ? m_pOcr->Notice() : std::string();
}

void DocumentAhead::PageSaved(const std::string& path, std::shared_ptr<const OcrImage> image) {
    // Before the PDF side, whose thread may ask for this page's words as soon as it is queued.
    if (m_pOcr)
        m_pOcr->PageSaved(path, std::move(image));
    if (m_pPdf)
        m_pPdf->Add(path);
    // m_pOfd is only ever filled by OfdAheadImpl::Create, which is what makes the downcast valid.
    if (m_pOfd)
        static_cast<OfdAheadImpl*>(m_pOfd.get())->Add(path);
}

// Returns without waiting for the deletions. Call it only once the complete document stands, since
// the pages are the only other copy of the scan.
void DocumentAhead::DeletePagesLater(const std::vector<std::string>& pages) {
    constexpr std::size_t kThreads = 4;
    if (!m_pCleanup)
        m_pCleanup = std::make_unique<WorkerPool>(kThreads);
    // Rounded up, so at most four jobs result: 10 pages give slices of 3, 3, 3 and 1, and 5 pages
    // give 2, 2 and 1. An empty list gives a slice of 0, but the loop is then not entered.
    const std::size_t slice = (pages.size() + kThreads - 1) / kThreads;
    for (std::size_t at = 0; at < pages.size(); at += slice) {
        std::vector<std::string> part(
            pages.begin() + static_cast<std::ptrdiff_t>(at),
            pages.begin() + static_cast<std::ptrdiff_t>(std::min(at + slice, pages.size())));
        m_pCleanup->Post([part = std::move(part)] { DeleteTemporaryPages(part); });
    }
}

bool DocumentAhead::FinishPdf(const std::vector<std::string>& pages, const std::string& target,
                              int pixelWidth, int pixelHeight, int resolution) {
    if (!m_pPdf)
        return false;
    const bool done = m_pPdf->Finish(pages, target, pixelWidth, pixelHeight, resolution);
    // Released on failure too, so the unnamed file gives back its disk space before the caller
    // writes the document anew. A second call returns false.
    m_pPdf.reset();
    return done;
}

} // namespace ostrada::output
