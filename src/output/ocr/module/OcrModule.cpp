// ostrada-ocr.so: page recognition with Tesseract 5 (libtesseract, Leptonica), loaded by the
// agent only when a job asks for a text layer (OcrModuleAbi.h). Nothing here reaches the
// network; the language data comes from the engine's data folder (Debian's tesseract-ocr-*).
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "output/ocr/OcrLanguages.h"
#include "output/ocr/OcrModuleAbi.h"

#define OCR_EXPORT extern "C" __attribute__((visibility("default")))

struct OstradaOcrEngine {
    tesseract::TessBaseAPI api;
};

namespace {

// The engine's own diagnostics go nowhere: the agent traces what matters in its own words.
const char* const kQuietNames[] = {"debug_file"};
const char* const kQuietValues[] = {"/dev/null"};

bool InitEngine(tesseract::TessBaseAPI& api, const std::string& languages) {
    std::vector<std::string> names(std::begin(kQuietNames), std::end(kQuietNames));
    std::vector<std::string> values(std::begin(kQuietValues), std::end(kQuietValues));
    return api.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                    &values, false) == 0;
}

void Say(char* why, unsigned whySize, const std::string& text) {
    if (why && whySize > 0)
        std::snprintf(why, whySize, "%s", text.c_str());
}

// A page image as 8-bit grey: a JPEG page is read as its luminance only (a third of the
// colour page's memory), anything else is read and converted.
Pix* ReadGrey(const char* path) {
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormat(path, &format) != 0)
        return nullptr;
    Pix* pix = format == IFF_JFIF_JPEG ? pixReadJpeg(path, 0, 1, nullptr, L_JPEG_READ_LUMINANCE)
                                       : pixRead(path);
    if (!pix || pixGetDepth(pix) == 8 || pixGetDepth(pix) == 1)
        return pix;
    Pix* grey = pixConvertTo8(pix, 0);
    pixDestroy(&pix);
    return grey;
}

// The page as handed back: the word array and every word's text in one allocation each.
struct PageStore {
    OstradaOcrPage page{};
    std::vector<OstradaOcrWord> words;
    std::vector<std::unique_ptr<char[]>> texts;
};

// Clockwise rotation that shows a page of this text orientation upright.
int UprightRotation(tesseract::Orientation orientation) {
    switch (orientation) {
    case tesseract::ORIENTATION_PAGE_RIGHT:
        return 270;
    case tesseract::ORIENTATION_PAGE_DOWN:
        return 180;
    case tesseract::ORIENTATION_PAGE_LEFT:
        return 90;
    default:
        return 0;
    }
}

} // namespace

OCR_EXPORT OstradaOcrEngine* OstradaOcrCreate(int abiVersion, const char* languages,
                                              int detectOrientation, char* why, unsigned whySize) {
    if (abiVersion != OSTRADA_OCR_ABI_VERSION) {
        Say(why, whySize, "the OCR module does not match the agent");
        return nullptr;
    }
    // Leptonica's notes ("reading luminance channel only") are not the user's business.
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_ERROR); });
    const auto codes = ostrada::output::SplitOcrLanguages(languages ? languages : "");
    if (codes.empty()) {
        Say(why, whySize, "no valid recognition language was given");
        return nullptr;
    }
    auto engine = std::unique_ptr<OstradaOcrEngine>(new (std::nothrow) OstradaOcrEngine());
    if (!engine)
        return nullptr;
    // The engine starts with the languages whose data it finds (a language without data may
    // also stop it from starting at all); the others are named.
    bool started = InitEngine(engine->api, languages);
    std::vector<std::string> present;
    if (started) {
        engine->api.GetLoadedLanguagesAsVector(&present);
    } else {
        std::string found;
        for (const std::string& code : codes) {
            tesseract::TessBaseAPI probe;
            if (InitEngine(probe, code)) {
                present.push_back(code);
                found += (found.empty() ? "" : "+") + code;
            }
        }
        started = !found.empty() && InitEngine(engine->api, found);
    }
    std::string missing, used;
    for (const std::string& code : codes) {
        const bool there = std::find(present.begin(), present.end(), code) != present.end();
        std::string& list = there ? used : missing;
        list += (list.empty() ? "" : ", ") + code;
        if (!there)
            list += " (Debian package " + ostrada::output::OcrLanguagePackage(code) + ")";
    }
    if (!missing.empty())
        Say(why, whySize,
            "no OCR language data for " + missing +
                (started ? "; the text is recognised with " + used : std::string()));
    else if (!started)
        Say(why, whySize, "the OCR engine does not start");
    if (!started)
        return nullptr;
    engine->api.SetPageSegMode(detectOrientation ? tesseract::PSM_AUTO_OSD : tesseract::PSM_AUTO);
    return engine.release();
}

namespace {

// Recognises the image set in the engine and collects its words.
OstradaOcrPage* RecognizeSetImage(tesseract::TessBaseAPI& api, int width, int height,
                                  int resolution) {
    auto store = std::unique_ptr<PageStore>(new (std::nothrow) PageStore());
    if (!store) {
        api.Clear();
        return nullptr;
    }
    store->page.width = width;
    store->page.height = height;
    if (resolution > 0)
        api.SetSourceResolution(resolution);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return nullptr;
    }
    // Words per text orientation: the page turns the way most of its words read.
    std::array<int, 4> votes{};
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int lineX1 = 0, lineY1 = 0, lineX2 = 0, lineY2 = 0;
    tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
                tesseract::WritingDirection direction;
                tesseract::TextlineOrder order;
                float deskew = 0;
                it->Orientation(&orientation, &direction, &order, &deskew);
            }
            const bool lineStart = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
            if (lineStart)
                it->Baseline(tesseract::RIL_TEXTLINE, &lineX1, &lineY1, &lineX2, &lineY2);
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!text || text[0] == '\0')
                continue;
            OstradaOcrWord word{};
            it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
            word.baseX1 = lineX1;
            word.baseY1 = lineY1;
            word.baseX2 = lineX2;
            word.baseY2 = lineY2;
            word.lineStart = lineStart || store->words.empty() ? 1 : 0;
            word.text = text.get();
            store->texts.push_back(std::move(text));
            store->words.push_back(word);
            votes[static_cast<std::size_t>(orientation) & 3]++;
        } while (it->Next(tesseract::RIL_WORD));
    }
    it.reset();
    api.Clear();
    int best = 0;
    for (int o = 1; o < 4; ++o)
        if (votes[static_cast<std::size_t>(o)] > votes[static_cast<std::size_t>(best)])
            best = o;
    store->page.rotate = UprightRotation(static_cast<tesseract::Orientation>(best));
    store->page.wordCount = static_cast<int>(store->words.size());
    store->page.words = store->words.data();
    store->page.store = store.get();
    return &store.release()->page;
}

} // namespace

OCR_EXPORT OstradaOcrPage* OstradaOcrRecognize(OstradaOcrEngine* engine, const char* path,
                                               int resolution) {
    if (!engine || !path)
        return nullptr;
    Pix* pix = ReadGrey(path);
    if (!pix)
        return nullptr;
    const int width = pixGetWidth(pix), height = pixGetHeight(pix);
    engine->api.SetImage(pix);
    pixDestroy(&pix); // the engine keeps its own copy
    return RecognizeSetImage(engine->api, width, height, resolution);
}

OCR_EXPORT OstradaOcrPage* OstradaOcrRecognizeGrey(OstradaOcrEngine* engine,
                                                   const unsigned char* pixels, int width,
                                                   int height, int bytesPerLine, int resolution) {
    if (!engine || !pixels || width <= 0 || height <= 0 || bytesPerLine < width)
        return nullptr;
    engine->api.SetImage(pixels, width, height, 1, bytesPerLine);
    return RecognizeSetImage(engine->api, width, height, resolution);
}

OCR_EXPORT void OstradaOcrFreePage(OstradaOcrPage* page) {
    if (page)
        delete static_cast<PageStore*>(page->store);
}

OCR_EXPORT void OstradaOcrDestroy(OstradaOcrEngine* engine) {
    delete engine;
}
