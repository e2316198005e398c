/*
 * Turns saved page images into recognised words on worker threads, through functions looked up in
 * a module loaded at run time. Begin starts the workers, PageSaved queues a path with an optional
 * grey picture, Run takes paths in order and stores each outcome, and Result blocks until its page
 * is marked done. The queue, the page map, the messages and the count of held pictures are shared
 * under m_mutex, and one condition variable serves workers and waiters alike. The mutex is
 * released around the slow engine calls. Failures become null results plus a message, so a waiting
 * caller is still woken.
 */
#include "output/ocr/Ocr.h"

#include <cstdlib>
#include <new>
#include <system_error>

#include "output/ocr/OcrModuleAbi.h"
#include "output/pages/PageImage.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

struct ModuleFunctions {
    PFN_OstradaOcrCreate create = nullptr;
    PFN_OstradaOcrRecognize recognize = nullptr;
    PFN_OstradaOcrRecognizeGrey recognizeGrey = nullptr;
    PFN_OstradaOcrFreePage freePage = nullptr;
    PFN_OstradaOcrDestroy destroy = nullptr;
};

ModuleFunctions Resolve(const platform::Module* module) {
    ModuleFunctions f;
    if (!module)
        return f;
    f.create = module->Function<PFN_OstradaOcrCreate>("OstradaOcrCreate");
    f.recognize = module->Function<PFN_OstradaOcrRecognize>("OstradaOcrRecognize");
    f.recognizeGrey = module->Function<PFN_OstradaOcrRecognizeGrey>("OstradaOcrRecognizeGrey");
    f.freePage = module->Function<PFN_OstradaOcrFreePage>("OstradaOcrFreePage");
    f.destroy = module->Function<PFN_OstradaOcrDestroy>("OstradaOcrDestroy");
    return f;
}

// All five entries are required, so a module lacking one is turned down at load time and later
// calls need no null checks.
bool Complete(const ModuleFunctions& f) {
    return f.create && f.recognize && f.recognizeGrey && f.freePage && f.destroy;
}

} // namespace

std::shared_ptr<const OcrImage> GreyPageImage(const PageImage& page) {
    if (page.width <= 0 || page.rows <= 0)
        return nullptr;
    auto image = std::make_shared<OcrImage>();
    image->width = page.width;
    image->height = page.rows;
    // When memory for the pixels runs out the caller gets null, which PageSaved accepts: the page
    // is then recognised from its file.
    try {
        image->pixels.resize(static_cast<std::size_t>(page.width) *
                             static_cast<std::size_t>(page.rows));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A palette entry's grey (blue, green, red, 0), as the luminance of its colour.
    const auto grey = [](std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        // The weights add up to 1000 and the 500 rounds to nearest, so the result fits a byte:
        // white gives 255500 / 1000 = 255, pure red 76745 / 1000 = 76.
        return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
    };
    // Entries beyond paletteEntries stay 0, so a pixel with such an index comes out black instead
    // of reading past the palette.
    std::uint8_t palette[256] = {};
    for (int i = 0; i < page.paletteEntries && i < 256; ++i) {
        const std::uint8_t* e = page.palette + 4 * i;
        palette[i] = grey(e[0], e[1], e[2]);
    }
    for (int y = 0; y < page.rows; ++y) {
        const std::uint8_t* row = page.TopRow(y);
        std::uint8_t* out = image->pixels.data() + static_cast<std::size_t>(y) * page.width;
        if (page.bitsPerPixel == 24) {
            for (int x = 0; x < page.width; ++x, row += 3)
                out[x] = grey(row[0], row[1], row[2]);
        } else if (page.bitsPerPixel == 8) {
            for (int x = 0; x < page.width; ++x)
                out[x] = palette[row[x]];
        } else if (page.bitsPerPixel == 1) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            for (int x = 0; x < page.width; ++x)
                out[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1];
        } else {
            return nullptr;
        }
    }
    return image;
}

void PrepareOcrProcess() {
    setenv("OMP_THREAD_LIMIT", "1", 0);
}

std::string DefaultOcrModulePath() {
    const auto exe = platform::ExecutablePath();
    return exe ? platform::ParentFolder(*exe) + "/" + kOcrModuleFileName : std::string();
}

OcrAhead::OcrAhead(const OcrOptions& options, int resolution, std::string modulePath)
    : m_options(options), m_nResolution(resolution), m_modulePath(std::move(modulePath)) {}

std::unique_ptr<OcrAhead> OcrAhead::Begin(const OcrOptions& options, int resolution,
                                          const std::string& modulePath, unsigned threads) {
    if (options.languages.empty())
        return nullptr;
    std::unique_ptr<OcrAhead> ahead(new OcrAhead(options, resolution, modulePath));
    if (threads == 0)
        threads = 1;
    // If some threads started before the failure, the job goes on with those. With none, the
    // message set here makes PageSaved finish every page at once, so Result does not wait for a
    // worker that doesn't exist.
    try {
        for (unsigned i = 0; i < threads; ++i)
            ahead->m_threads.emplace_back([a = ahead.get()] { a->Run(); });
    } catch (const std::system_error&) {
        if (ahead->m_threads.empty()) {
            std::lock_guard lock(ahead->m_mutex);
            ahead->m_unavailable = "no thread for recognition";
        }
    }
    return ahead;
}

// Cancel must come before the joins, because Run leaves its loop only on m_bStop. m_pModule is
// released after this body, when each worker has already destroyed its engine through the module's
// code.
OcrAhead::~OcrAhead() {
    Cancel();
    for (std::thread& t : m_threads)
        t.join();
}

void OcrAhead::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        for (const std::string& path : m_queue)
            Release(m_pages[path]);
        m_queue.clear();
    }
    m_cv.notify_all();
}

// Giving up the picture and lowering m_nHeldImages go together, and a page without a picture
// leaves the count alone, so the unsigned counter cannot drop below zero.
void OcrAhead::Release(Page& page) {
    if (page.image) {
        page.image.reset();
        --m_nHeldImages;
    }
    page.done = true;
}

void OcrAhead::PageSaved(const std::string& path, std::shared_ptr<const OcrImage> image) {
    {
        std::lock_guard lock(m_mutex);
        if (m_pages.count(path) != 0)
            return; // handed over already
        Page& page = m_pages[path];
        // Nobody will take this page, so it is done at once with a null result. No wake-up is
        // needed, as the entry was created under this same lock.
        if (m_threads.empty() || !m_unavailable.empty() || m_bStop) {
            page.done = true;
            return;
        }
        // The limit is checked again because an earlier WantsImage answer may be out of date. A
        // picture over the limit is dropped but its path is still queued, and Recognise then reads
        // the file.
        if (image && m_nHeldImages < kHeldImages) {
            page.image = std::move(image);
            ++m_nHeldImages;
        }
        m_queue.push_back(path);
    }
    // Workers and Result callers sleep on the same variable, so waking just one could pick a
    // Result caller and leave the page lying in the queue.
    m_cv.notify_all();
}

bool OcrAhead::WantsImage() {
    std::lock_guard lock(m_mutex);
    return m_nHeldImages < kHeldImages && m_unavailable.empty() && !m_bStop;
}

std::shared_ptr<const OcrPage> OcrAhead::Result(const std::string& path) {
    std::unique_lock lock(m_mutex);
    const auto found = m_pages.find(path);
    if (found == m_pages.end())
        return nullptr;
    // The wait releases the mutex while other pages are added; the iterator stays valid because
    // map insertion moves no entries and none is erased.
    m_cv.wait(lock, [&] { return found->second.done; });
    return found->second.result;
}

std::string OcrAhead::Unavailable() {
    std::lock_guard lock(m_mutex);
    return m_unavailable;
}

std::string OcrAhead::Notice() {
    std::lock_guard lock(m_mutex);
    return m_unavailable.empty() ? m_notice : m_unavailable;
}

// One attempt serves all workers: later calls return the first outcome, and a failure leaves its
// reason in m_unavailable.
bool OcrAhead::LoadModule() {
    if (!m_bModuleTried) {
        m_bModuleTried = true;
        int code = 0;
        std::string error;
        m_pModule =
            m_modulePath.empty() ? nullptr : platform::Module::Load(m_modulePath, &code, &error);
        if (!m_pModule) {
            platform::Trace("OCR: module not loaded (" + m_modulePath + "): " + error);
            m_unavailable = code == 2 ? "the OCR module " + std::string(kOcrModuleFileName) +
                                            " is not installed"
                                      : "the OCR engine is not installed (" + error + ")";
        } else if (!Complete(Resolve(m_pModule.get()))) {
            m_unavailable = "the OCR module " + m_modulePath + " does not match the agent";
            m_pModule.reset();
        }
    }
    return m_pModule != nullptr;
}

// Runs without m_mutex, which works because m_pModule no longer changes once loaded and the
// options are const. Everything is copied out before freePage, since the words' text belongs to
// the module's page.
std::shared_ptr<const OcrPage> OcrAhead::Recognise(void* engine, const std::string& path,
                                                   const OcrImage* image) {
    const ModuleFunctions f = Resolve(m_pModule.get());
    auto* e = static_cast<OstradaOcrEngine*>(engine);
    // The stride passed is the width itself, as GreyPageImage packs its rows without padding.
    OstradaOcrPage* raw = image ? f.recognizeGrey(e, image->pixels.data(), image->width,
                                                  image->height, image->width, m_nResolution)
                                : f.recognize(e, path.c_str(), m_nResolution);
    if (!raw) {
        platform::Trace("OCR: the page " + path + " was not recognised");
        return nullptr;
    }
    auto page = std::make_shared<OcrPage>();
    page->width = raw->width;
    page->height = raw->height;
    // The module reports a turn from the direction of the lines even when orientation was not
    // asked for, so it is dropped here.
    page->rotate = m_options.orientation ? raw->rotate : 0;
    page->words.reserve(static_cast<std::size_t>(raw->wordCount > 0 ? raw->wordCount : 0));
    for (int i = 0; i < raw->wordCount; ++i) {
        const OstradaOcrWord& w = raw->words[i];
        OcrWord word;
        word.left = w.left;
        word.top = w.top;
        word.right = w.right;
        word.bottom = w.bottom;
        word.baseX1 = w.baseX1;
        word.baseY1 = w.baseY1;
        word.baseX2 = w.baseX2;
        word.baseY2 = w.baseY2;
        word.lineStart = w.lineStart != 0;
        word.text = w.text ? w.text : "";
        page->words.push_back(std::move(word));
    }
    f.freePage(raw);
    platform::TraceF("OCR: %s: %d words, rotate %d", path.c_str(),
                     static_cast<int>(page->words.size()), page->rotate);
    return page;
}

void OcrAhead::Run() {
    OstradaOcrEngine* engine = nullptr;
    bool engineTried = false;
    ModuleFunctions f;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (m_bStop)
            break;
        const std::string path = std::move(m_queue.front());
        m_queue.pop_front();
        if (!engineTried && LoadModule()) {
            engineTried = true;
            f = Resolve(m_pModule.get());
            // Starting an engine can be slow; unlocked, it does not hold up PageSaved or Result.
            lock.unlock();
            char why[512] = {};
            engine = f.create(OSTRADA_OCR_ABI_VERSION, m_options.languages.c_str(),
                              m_options.orientation ? 1 : 0, why, sizeof why);
            lock.lock();
            // The first reason recorded is kept when several workers fail.
            if (!engine && m_unavailable.empty()) {
                m_unavailable = why[0] ? why : "the OCR engine does not start";
                platform::Trace("OCR: " + m_unavailable);
            } else if (engine && why[0] && m_notice.empty()) {
                m_notice = why; // some languages' data is missing
                platform::Trace("OCR: " + m_notice);
            }
        }
        std::shared_ptr<const OcrPage> result;
        if (engine && m_unavailable.empty()) {
            // This copy keeps the pixels alive while unlocked. The page keeps its own reference
            // too, so the picture counts as held until Release.
            const std::shared_ptr<const OcrImage> image = m_pages[path].image;
            lock.unlock();
            result = Recognise(engine, path, image.get());
            lock.lock();
        }
        Page& page = m_pages[path]; // std::map: its entries stay where they are
        page.result = std::move(result);
        Release(page);
        m_cv.notify_all();
    }
    // Pages no worker took any more end without text, so that nobody waits for them.
    for (const std::string& path : m_queue)
        Release(m_pages[path]);
    m_queue.clear();
    m_cv.notify_all();
    lock.unlock();
    if (engine)
        f.destroy(engine);
}

} // namespace ostrada::output
