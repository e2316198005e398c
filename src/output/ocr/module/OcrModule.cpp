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
#include <cstdlib>
#include <cstring>
#include <functional>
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
    bool detectOrientation = false; // pages are tried turned when they read badly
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

// Clockwise rotation that shows upright a page whose line runs from (x1, y1) to (x2, y2) (y
// downwards): rightwards 0, leftwards 180, downwards 270, upwards 90.
int UprightRotation(int x1, int y1, int x2, int y2) {
    const int dx = x2 - x1, dy = y2 - y1;
    if (std::abs(dx) >= std::abs(dy))
        return dx >= 0 ? 0 : 180;
    return dy > 0 ? 270 : 90;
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
    // Orientation is found without the engine's orientation model (its 34 MiB stay unloaded):
    // a page that reads badly is read turned as well (RecognizeSetImage).
    engine->api.SetPageSegMode(tesseract::PSM_AUTO);
    engine->detectOrientation = detectOrientation != 0;
    return engine.release();
}

namespace {

// A page upside down reads as words the engine is unsure of: below this mean confidence (0 to
// 100; a clean page reads above 85) it is read again turned by a half, which is taken when it
// reads at least this much better, and well.
constexpr int kTryTurnsBelow = 70;
constexpr int kTurnMargin = 10;

// A point of the image turned clockwise by `quads` quarter turns, in the image as handed over
// (`width` x `height`).
struct Unturn {
    int quads = 0, width = 0, height = 0;
    void operator()(int* x, int* y) const {
        const int tx = *x, ty = *y;
        switch (quads & 3) {
        case 1: // turned clockwise: (x, y) came from (y, height - x)
            *x = ty, *y = height - tx;
            break;
        case 2:
            *x = width - tx, *y = height - ty;
            break;
        case 3: // turned anticlockwise: (x, y) came from (width - y, x)
            *x = width - ty, *y = tx;
            break;
        default:
            break;
        }
    }
};

// The words of the image the engine has just recognised (turned by `unturn.quads`), in the
// coordinates of the image as handed over, and the page's turn: the way most of its lines run
// there. (The engine reads lines running down or up by itself; a page upside down it reads
// only once turned.)
std::unique_ptr<PageStore> CollectWords(tesseract::TessBaseAPI& api, const Unturn& unturn) {
    auto store = std::unique_ptr<PageStore>(new (std::nothrow) PageStore());
    if (!store)
        return nullptr;
    store->page.width = unturn.width;
    store->page.height = unturn.height;
    std::array<int, 4> votes{};
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int lineX1 = 0, lineY1 = 0, lineX2 = 0, lineY2 = 0;
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            const bool lineStart = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
            if (lineStart) {
                it->Baseline(tesseract::RIL_TEXTLINE, &lineX1, &lineY1, &lineX2, &lineY2);
                unturn(&lineX1, &lineY1);
                unturn(&lineX2, &lineY2);
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!text || text[0] == '\0')
                continue;
            OstradaOcrWord word{};
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            it->BoundingBox(tesseract::RIL_WORD, &x1, &y1, &x2, &y2);
            unturn(&x1, &y1);
            unturn(&x2, &y2);
            word.left = std::min(x1, x2);
            word.right = std::max(x1, x2);
            word.top = std::min(y1, y2);
            word.bottom = std::max(y1, y2);
            word.baseX1 = lineX1;
            word.baseY1 = lineY1;
            word.baseX2 = lineX2;
            word.baseY2 = lineY2;
            word.lineStart = lineStart || store->words.empty() ? 1 : 0;
            word.text = text.get();
            store->texts.push_back(std::move(text));
            store->words.push_back(word);
            votes[static_cast<std::size_t>(UprightRotation(lineX1, lineY1, lineX2, lineY2) / 90)]++;
        } while (it->Next(tesseract::RIL_WORD));
    }
    // The page turns the way most of its words read.
    int best = 0;
    for (int o = 1; o < 4; ++o)
        if (votes[static_cast<std::size_t>(o)] > votes[static_cast<std::size_t>(best)])
            best = o;
    store->page.rotate = 90 * best;
    return store;
}

// Recognises the image set in the engine and collects its words. With `detectOrientation`,
// orientation is found without the engine's orientation model: a page whose lines the engine
// finds running down or up (it reads those, less well) is read again turned upright, and a page
// that reads badly is read again turned by a half (`picture` gives the page as handed over,
// made only then); the better reading is kept.
OstradaOcrPage* RecognizeSetImage(tesseract::TessBaseAPI& api, int width, int height,
                                  int resolution, bool detectOrientation,
                                  const std::function<Pix*()>& picture) {
    const auto recognize = [&] {
        if (resolution > 0)
            api.SetSourceResolution(resolution);
        return api.Recognize(nullptr) == 0;
    };
    if (!recognize()) {
        api.Clear();
        return nullptr;
    }
    std::unique_ptr<PageStore> store = CollectWords(api, {0, width, height});
    const int confidence = api.MeanTextConf();
    // The turns to try, clockwise quarters: lines found running down or up are read upright
    // (the engine cannot tell which way a line it reads down runs: the other way too, when
    // the first reads badly); a page that reads badly, upside down.
    std::vector<int> turns;
    const bool sideways = store && (store->page.rotate == 90 || store->page.rotate == 270);
    if (store && detectOrientation && !store->words.empty()) {
        if (sideways)
            turns = {store->page.rotate / 90, (store->page.rotate / 90 + 2) % 4};
        else if (confidence < kTryTurnsBelow)
            turns = {2};
    }
    for (const int quads : turns) {
        Pix* original = picture();
        Pix* turned = original ? pixRotateOrth(original, quads) : nullptr;
        pixDestroy(&original);
        if (!turned)
            break;
        api.SetImage(turned);
        pixDestroy(&turned);
        if (!recognize())
            continue;
        const int turnedConfidence = api.MeanTextConf();
        const bool better = turnedConfidence >= kTryTurnsBelow &&
                            (sideways || turnedConfidence >= confidence + kTurnMargin);
        if (!better)
            continue;
        if (auto upright = CollectWords(api, {quads, width, height}))
            store = std::move(upright);
        break;
    }
    api.Clear();
    if (!store)
        return nullptr;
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
    OstradaOcrPage* page =
        RecognizeSetImage(engine->api, width, height, resolution, engine->detectOrientation,
                          [pix] { return pixClone(pix); });
    pixDestroy(&pix);
    return page;
}

OCR_EXPORT OstradaOcrPage* OstradaOcrRecognizeGrey(OstradaOcrEngine* engine,
                                                   const unsigned char* pixels, int width,
                                                   int height, int bytesPerLine, int resolution) {
    if (!engine || !pixels || width <= 0 || height <= 0 || bytesPerLine < width)
        return nullptr;
    engine->api.SetImage(pixels, width, height, 1, bytesPerLine);
    return RecognizeSetImage(
        engine->api, width, height, resolution, engine->detectOrientation, [&]() -> Pix* {
            Pix* pix = pixCreate(width, height, 8);
            if (!pix)
                return nullptr;
            l_uint32* data = pixGetData(pix);
            const int wpl = pixGetWpl(pix);
            for (int y = 0; y < height; ++y) {
                const unsigned char* row = pixels + static_cast<std::size_t>(y) * bytesPerLine;
                l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
                for (int x = 0; x < width; ++x)
                    SET_DATA_BYTE(line, x, row[x]);
            }
            return pix;
        });
}

OCR_EXPORT void OstradaOcrFreePage(OstradaOcrPage* page) {
    if (page)
        delete static_cast<PageStore*>(page->store);
}

OCR_EXPORT void OstradaOcrDestroy(OstradaOcrEngine* engine) {
    delete engine;
}
