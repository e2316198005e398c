#include "output/ocr/Ocr.h"

#include <new>

#include "output/ocr/OcrModuleAbi.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/trace.h"

namespace ostrada::output {

namespace {

struct ModuleFunctions {
    PFN_OstradaOcrCreate create = nullptr;
    PFN_OstradaOcrRecognize recognize = nullptr;
    PFN_OstradaOcrFreePage freePage = nullptr;
    PFN_OstradaOcrDestroy destroy = nullptr;
};

ModuleFunctions Resolve(const platform::Module* module) {
    ModuleFunctions f;
    if (!module)
        return f;
    f.create = module->Function<PFN_OstradaOcrCreate>("OstradaOcrCreate");
    f.recognize = module->Function<PFN_OstradaOcrRecognize>("OstradaOcrRecognize");
    f.freePage = module->Function<PFN_OstradaOcrFreePage>("OstradaOcrFreePage");
    f.destroy = module->Function<PFN_OstradaOcrDestroy>("OstradaOcrDestroy");
    return f;
}

bool Complete(const ModuleFunctions& f) {
    return f.create && f.recognize && f.freePage && f.destroy;
}

} // namespace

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
            m_pages[path].done = true;
        m_queue.clear();
    }
    m_cv.notify_all();
}

void OcrAhead::PageSaved(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        if (m_pages.count(path) != 0)
            return; // handed over already
        m_pages[path];
        if (m_threads.empty() || !m_unavailable.empty() || m_bStop) {
            m_pages[path].done = true;
            return;
        }
        m_queue.push_back(path);
    }
    m_cv.notify_all();
}

std::shared_ptr<const OcrPage> OcrAhead::Result(const std::string& path) {
    std::unique_lock lock(m_mutex);
    const auto found = m_pages.find(path);
    if (found == m_pages.end())
        return nullptr;
    m_cv.wait(lock, [&] { return found->second.done; });
    return found->second.result;
}

std::string OcrAhead::Unavailable() {
    std::lock_guard lock(m_mutex);
    return m_unavailable;
}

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

std::shared_ptr<const OcrPage> OcrAhead::Recognise(void* engine, const std::string& path) {
    const ModuleFunctions f = Resolve(m_pModule.get());
    OstradaOcrPage* raw =
        f.recognize(static_cast<OstradaOcrEngine*>(engine), path.c_str(), m_nResolution);
    if (!raw) {
        platform::Trace("OCR: the page " + path + " was not recognised");
        return nullptr;
    }
    auto page = std::make_shared<OcrPage>();
    page->width = raw->width;
    page->height = raw->height;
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
            lock.unlock();
            char why[512] = {};
            engine = f.create(OSTRADA_OCR_ABI_VERSION, m_options.languages.c_str(),
                              m_options.orientation ? 1 : 0, why, sizeof why);
            lock.lock();
            if (!engine && m_unavailable.empty()) {
                m_unavailable = why[0] ? why : "the OCR engine does not start";
                platform::Trace("OCR: " + m_unavailable);
            }
        }
        std::shared_ptr<const OcrPage> result;
        if (engine && m_unavailable.empty()) {
            lock.unlock();
            result = Recognise(engine, path);
            lock.lock();
        }
        Page& page = m_pages[path];
        page.result = std::move(result);
        page.done = true;
        m_cv.notify_all();
    }
    // Pages no worker took any more end without text, so that nobody waits for them.
    for (const std::string& path : m_queue)
        m_pages[path].done = true;
    m_queue.clear();
    m_cv.notify_all();
    lock.unlock();
    if (engine)
        f.destroy(engine);
}

} // namespace ostrada::output
