// Encoding a page on a thread of its own while the scan job writes its rows (PageEncodeAhead).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "output/pages/OutputFile.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

enum class Format { Tiff, Jpeg, Png };

// How far the rows of a page that recycles its memory may run ahead of its encoder: beyond it
// the writer waits for the encoder, so the page holds about this much memory however large it is
// (and the scan reads on meanwhile into the driver's own buffers).
constexpr std::size_t kAheadBytes = 1u << 20;

// The encoder SavePageImage would use for these arguments, when it is one that takes rows in
// order (keep in step with SavePageImage and SaveThroughCodecList).
std::optional<Format> FormatOf(int saveType, int colorMode, int jobSaveType) {
    if (saveType == SAVE_TYPE_TIFF)
        return Format::Tiff;
    if (saveType != SAVE_TYPE_JPEG && saveType != SAVE_TYPE_PNG)
        return std::nullopt;
    // Grey and black-and-white pages of a JPEG job go through the conversion library.
    if (saveType == SAVE_TYPE_JPEG && jobSaveType == SAVE_TYPE_JPEG &&
        (colorMode == 0 || colorMode == 1))
        return std::nullopt;
    const ImageEncoder* encoder = nullptr;
    if (FindEncoderByMime(MimeTypeOfSaveType(saveType), &encoder) < 0)
        return std::nullopt;
    if (saveType == SAVE_TYPE_JPEG && encoder->encode == &EncodeJpeg)
        return Format::Jpeg;
    if (saveType == SAVE_TYPE_PNG && encoder->encode == &EncodePng)
        return Format::Png;
    return std::nullopt;
}

} // namespace

struct PageEncodeAhead::State final : RowGate {
    platform::MemStream* stream = nullptr;
    int saveType = 0, colorMode = 0, jobSaveType = 0;
    Format format = Format::Jpeg;
    PageImage page;                   // as it will be once every row is written
    std::vector<std::uint8_t> header; // the bytes before the rows, as they were at the start
    platform::MemStream out;          // the file's bytes, written by the thread, or
    TargetFile file;                  // the file itself, in the page's folder, as it is written
    std::string fileFolder;           // that folder, when the file is written there

    std::mutex mutex;
    std::condition_variable more;
    std::size_t written = 0;           // bytes of the stream written so far (guarded)
    bool final = false;                // no more bytes will come (guarded)
    std::atomic<std::size_t> ready{0}; // the same count, for a look without the lock
    std::atomic<bool> givenUp{false};
    // A JPEG or PNG colour page written to its file reads each row once, in order: the stream
    // may then give the memory of the rows it has done with to the rows still to come.
    bool recycle = false;
    std::atomic<std::size_t> taken{0}; // the encoder is done with the stream's bytes before it
    // While the writer waits (on `took`): the `taken` it waits for.
    std::atomic<std::size_t> writerNeeds{SIZE_MAX};
    std::condition_variable took;
    bool ended = false;    // the encoder has ended (guarded)
    bool recycled = false; // some rows are gone from the stream
    bool encoded = false;  // the thread's result, read after it ended
    std::thread thread;

    bool WaitForRows(int rows) override {
        if (givenUp.load(std::memory_order_relaxed))
            return false;
        const std::size_t need = page.BitsOffset() + static_cast<std::size_t>(rows) * page.rowBytes;
        // Asked for row `rows - 1`: the encoders have passed every row before the last one on
        // (libjpeg and libpng copy a row in when they take it).
        if (recycle && rows >= 2) {
            const std::size_t done = need - 2 * page.rowBytes;
            taken.store(done);
            if (done >= writerNeeds.load()) {
                { std::lock_guard lock(mutex); }
                took.notify_one();
            }
        }
        if (ready.load(std::memory_order_acquire) >= need)
            return true;
        std::unique_lock lock(mutex);
        more.wait(lock, [&] { return written >= need || final || givenUp.load(); });
        return written >= need && !givenUp.load();
    }

    void Run() noexcept {
        try {
            switch (format) {
            case Format::Tiff:
                encoded = EncodeTiffTo(page, &out, this);
                break;
            case Format::Jpeg:
                encoded = EncodeJpegTo(page, EncoderParams{}, file.File(), &out, this);
                break;
            case Format::Png:
                encoded = EncodePngTo(page, file.File(), &out, this);
                break;
            }
        } catch (...) {
            encoded = false;
        }
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        took.notify_one();
    }

    // The writer's side of a recycling page: waits until the encoder is at most kAheadBytes
    // behind `size` (or has ended), then gives the memory of the rows it is done with to the
    // rows to come. The encoder, waiting for the row after the last one written whole, is
    // done with all but the two before it: rows that wide are let further ahead, or the two
    // would wait for each other.
    void KeepUp(std::size_t size) {
        const std::size_t ahead = std::max(kAheadBytes, 3 * page.rowBytes);
        if (size > taken.load() + ahead) {
            const std::size_t needs = size - ahead;
            std::unique_lock lock(mutex);
            writerNeeds.store(needs);
            took.wait(lock, [&] { return taken.load() >= needs || ended; });
            writerNeeds.store(SIZE_MAX);
        }
        if (stream->Recycle(page.BitsOffset(), taken.load()) > 0)
            recycled = true;
    }

    // No more bytes will come; waits for the thread to end. `giveUp` ends the encoding at its
    // next row.
    void Finish(bool giveUp) {
        {
            std::lock_guard lock(mutex);
            final = true;
            if (giveUp)
                givenUp.store(true);
        }
        more.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

PageEncodeAhead::PageEncodeAhead(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PageEncodeAhead::~PageEncodeAhead() {
    m_state->Finish(true);
    m_state->stream->SetPinned(false);
}

bool PageEncodeAhead::ReadsRowsOnce(int saveType, int colorMode, int jobSaveType) {
    const std::optional<Format> format = FormatOf(saveType, colorMode, jobSaveType);
    return format && *format != Format::Tiff && colorMode == 2;
}

std::unique_ptr<PageEncodeAhead> PageEncodeAhead::Begin(platform::MemStream* stream, int saveType,
                                                        int colorMode, int jobSaveType,
                                                        const std::string& folder) {
    if (!stream || stream->Pinned())
        return nullptr;
    const std::optional<Format> format = FormatOf(saveType, colorMode, jobSaveType);
    if (!format)
        return nullptr;
    // The page as it will be once all its rows are in: its headers are written, its rows will
    // follow in the memory the stream already has.
    PageImage page;
    if (stream->Size() < kPageHeaderBytes ||
        ReadPageImage(stream->Data(), stream->Capacity(), &page) != PageReadResult::Ok ||
        !page.topDown || stream->Size() < page.BitsOffset())
        return nullptr;
    try {
        auto state = std::make_unique<State>();
        state->stream = stream;
        state->saveType = saveType;
        state->colorMode = colorMode;
        state->jobSaveType = jobSaveType;
        state->format = *format;
        state->page = page;
        state->header.assign(stream->Data(), stream->Data() + page.BitsOffset());
        state->written = stream->Size();
        state->ready.store(stream->Size());
        // JPEG and PNG bytes go straight to a file in the page's folder, under a hidden name
        // until the page is saved; TIFF needs to go back in its file (libtiff seeks), so it is
        // made in memory. A folder that takes no file leaves the bytes in memory too.
        if (*format != Format::Tiff && !folder.empty()) {
            const std::string nominal = folder + (folder.ends_with('/') ? "" : "/") + "page";
            if (state->file.Open(nominal))
                state->fileFolder = platform::ParentFolder(nominal);
        }
        // A page with a palette keeps its memory: the encoder reads the palette throughout.
        state->recycle = state->file.File() && page.paletteEntries == 0;
        State* s = state.get();
        // From here the object unpins the stream when it goes, also when the thread does not
        // start.
        std::unique_ptr<PageEncodeAhead> ahead(new PageEncodeAhead(std::move(state)));
        stream->SetPinned(true);
        s->thread = std::thread(platform::WithSignalStack([s] { s->Run(); }));
        return ahead;
    } catch (const std::exception&) {
        return nullptr; // no memory or no thread: the page is saved as usual
    }
}

void PageEncodeAhead::Written(std::size_t size) {
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (size <= s.written || s.final)
            return;
        s.written = size;
        s.ready.store(size, std::memory_order_release);
    }
    s.more.notify_all(); // a TIFF may have several strip encoders waiting
    if (s.recycle)
        s.KeepUp(size); // the writer's thread, between two writes
}

std::optional<int> PageEncodeAhead::Save(const std::string& targetPath, int saveType, int colorMode,
                                         int jobSaveType) {
    State& s = *m_state;
    const platform::MemStream& stream = *s.stream;
    // The encoding stands for SavePageImage only for the same save of the same bytes: the
    // headers unchanged, every row written, in the memory the encoder read.
    PageImage now;
    const bool same = saveType == s.saveType && colorMode == s.colorMode &&
                      jobSaveType == s.jobSaveType &&
                      ReadPageImage(stream, &now) == PageReadResult::Ok &&
                      now.bits == s.page.bits && stream.Size() >= s.header.size() &&
                      std::memcmp(stream.Data(), s.header.data(), s.header.size()) == 0;
    if (same)
        Written(stream.Size());
    s.Finish(!same);
    // Rows the stream gave away cannot be encoded again: without this encoding, the page is
    // lost.
    const auto noEncoding = [&s]() -> std::optional<int> {
        s.file.Discard();
        if (!s.recycled)
            return std::nullopt;
        platform::Trace("SavePageImage: the page's rows were written to its file only, which "
                        "failed");
        return PAGE_SAVE_FAILED;
    };
    if (!same || !s.encoded)
        return noEncoding();
    if (s.file.File()) {
        // The file is written: it only takes its name, when it is in the folder it was made in
        // (a page saved elsewhere is encoded again by SavePageImage).
        if (platform::ParentFolder(targetPath) != s.fileFolder || !s.file.Retarget(targetPath))
            return noEncoding();
        return s.file.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
    }
    try {
        TargetFile target;
        if (!target.Open(targetPath))
            return PAGE_SAVE_FAILED;
        const std::size_t size = s.out.Size();
        if (std::fwrite(s.out.Data(), 1, size, target.File()) != size) {
            // The traces of the encoders' own write failures.
            if (s.format == Format::Tiff)
                platform::TraceF("SaveAsTiff: could not write %s", targetPath.c_str());
            else
                platform::TraceF("SavePageImage: %s encoder failed for %s",
                                 s.format == Format::Jpeg ? "JPEG" : "PNG", targetPath.c_str());
            return PAGE_SAVE_FAILED;
        }
        return target.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
    } catch (const std::bad_alloc&) {
        platform::Trace("SavePageImage: out of memory");
        return PAGE_SAVE_OUT_OF_MEMORY;
    }
}

} // namespace ostrada::output
