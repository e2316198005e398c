// Recognition ahead: the pages of a document job are recognised on worker threads of their
// own as soon as each is saved, so that the text layer is ready when the document is.
//
// The engine lives in a module (ostrada-ocr.so, OcrModuleAbi.h) that is loaded only when a job
// asks for text. When the module, the engine or a language's data is missing, the job goes on
// without text: every result is null and Unavailable() says why in one line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/ocr/OcrOptions.h"

namespace ostrada::platform {
class Module;
}

namespace ostrada::output {

struct OcrWord {
    int left = 0, top = 0, right = 0, bottom = 0;       // pixels of the page image, y downwards
    int baseX1 = 0, baseY1 = 0, baseX2 = 0, baseY2 = 0; // the line's baseline, reading direction
    bool lineStart = false;
    std::string text; // UTF-8
};

struct OcrPage {
    int width = 0, height = 0; // pixels of the recognised image
    int rotate = 0;            // clockwise degrees that show the page upright (0 when not asked)
    std::vector<OcrWord> words;
};

// A page's picture as recognition reads it best: before JPEG compression, 8-bit grey, one
// byte a pixel, the top row first.
struct OcrImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

struct PageImage;
// The grey picture of a page stream (output/pages/PageImage.h; 1, 8 or 24 bits a pixel).
std::shared_ptr<const OcrImage> GreyPageImage(const PageImage& page);

// Call while the process has one thread (setenv), before any recognition: one engine thread
// per worker. The engine's library would otherwise start a team of threads on every worker,
// and teams of several workers spin against each other (a page then costs many times its
// processor time). Keeps OMP_THREAD_LIMIT when the environment sets it.
void PrepareOcrProcess();

// The module's file beside the agent's executable ("" when the executable is unknown).
std::string DefaultOcrModulePath();
inline constexpr const char* kOcrModuleFileName = "ostrada-ocr.so";

class OcrAhead {
public:
    // Recognition for one job: `threads` workers (each with its own engine), pages of
    // `resolution` dpi. Null only when `options` asks for no recognition.
    static std::unique_ptr<OcrAhead> Begin(const OcrOptions& options, int resolution,
                                           const std::string& modulePath,
                                           unsigned threads = kDefaultThreads);
    ~OcrAhead(); // pages still waiting are dropped; running ones end; threads are joined
    OcrAhead(const OcrAhead&) = delete;
    OcrAhead& operator=(const OcrAhead&) = delete;

    // The page at `path` is saved and will not change; it is recognised on a worker, from
    // `image` when given (the picture before its compression), else from the file.
    void PageSaved(const std::string& path, std::shared_ptr<const OcrImage> image = nullptr);

    // Whether a picture handed over now would be kept until a worker takes it: at most
    // kHeldImages pictures wait or are recognised at once (memory stays bounded when the
    // feeder is faster than recognition); beyond that pages are read back from their files.
    bool WantsImage();

    // The result for the page at `path`, waiting until it is recognised; null when the page
    // was never handed over, could not be recognised or the engine is unavailable.
    std::shared_ptr<const OcrPage> Result(const std::string& path);

    // Drops the pages still waiting (their results are null); the running ones end.
    void Cancel();

    // "" while the engine works; else the one line that says why the document has no text.
    std::string Unavailable();
    // The one line to tell the user: why there is no text, or which languages had no data
    // (the text then recognised with the others); "" when all went as asked.
    std::string Notice();

    // One worker keeps up with a feeder at 300 dpi (a page of text takes the engine about
    // 0.4 s of one processor, the device 3 s a sheet) and bounds the memory: one engine, the
    // picture it reads and one waiting (bench/ocr, docs/ocr.md).
    static constexpr unsigned kDefaultThreads = 1;
    static constexpr unsigned kHeldImages = 2;

private:
    struct Page {
        bool done = false;
        std::shared_ptr<const OcrImage> image; // until a worker has recognised it
        std::shared_ptr<const OcrPage> result;
    };
    OcrAhead(const OcrOptions& options, int resolution, std::string modulePath);
    void Run();
    bool LoadModule();        // under m_mutex
    void Release(Page& page); // under m_mutex: done, its picture let go
    std::shared_ptr<const OcrPage> Recognise(void* engine, const std::string& path,
                                             const OcrImage* image);

    const OcrOptions m_options;
    const int m_nResolution;
    const std::string m_modulePath;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    std::map<std::string, Page> m_pages;
    std::string m_unavailable;
    std::string m_notice;
    unsigned m_nHeldImages = 0;
    bool m_bModuleTried = false;
    std::unique_ptr<platform::Module> m_pModule;
    bool m_bStop = false;
    std::vector<std::thread> m_threads;
};

} // namespace ostrada::output
