// The C interface of the OCR module (ostrada-ocr.so), which the agent loads beside its
// executable only when a job asks for a text layer. The module holds the engine (Tesseract);
// the agent links none of it.
//
// One engine serves one thread at a time: every worker thread creates its own.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define OSTRADA_OCR_ABI_VERSION 1

// One recognised word: its box in pixels of the page image (left and top inclusive, right and
// bottom exclusive, y downwards) and the baseline of its line (two points, in the same pixels,
// from the start of the line to its end in reading direction), text in UTF-8.
typedef struct OstradaOcrWord {
    int left, top, right, bottom;
    int baseX1, baseY1, baseX2, baseY2;
    int lineStart; // 1 when the word starts a new line
    const char* text;
} OstradaOcrWord;

// One recognised page. `rotate` is the clockwise rotation in degrees (0, 90, 180, 270) that
// shows the page upright; the words are in the coordinates of the image as stored.
typedef struct OstradaOcrPage {
    int width, height; // the image's pixels
    int rotate;
    int wordCount;
    const OstradaOcrWord* words;
    void* store; // the module's own
} OstradaOcrPage;

typedef struct OstradaOcrEngine OstradaOcrEngine;

// An engine for the languages `languages` (Tesseract's codes joined by '+', e.g. "eng+deu"),
// with pages turned upright when `detectOrientation` is nonzero (a page whose lines run down
// or up, or that reads badly, is read again turned, and the better reading kept). Null when the engine does not start or no
// language's data is there; then `why` (of `whySize` bytes, may be null) says why in one line.
// When only some languages have data, the engine works with those and `why` names the others.
typedef OstradaOcrEngine* (*PFN_OstradaOcrCreate)(int abiVersion, const char* languages,
                                                  int detectOrientation, char* why,
                                                  unsigned whySize);
// Recognises the image file at `path` (JPEG, PNG, TIFF...) of `resolution` dpi. Null when the
// file cannot be read or recognition fails. The page is the caller's to free.
typedef OstradaOcrPage* (*PFN_OstradaOcrRecognize)(OstradaOcrEngine* engine, const char* path,
                                                   int resolution);
// Recognises a picture in memory: 8-bit grey, one byte a pixel, `bytesPerLine` bytes a row,
// the top row first. Null when recognition fails.
typedef OstradaOcrPage* (*PFN_OstradaOcrRecognizeGrey)(OstradaOcrEngine* engine,
                                                       const unsigned char* pixels, int width,
                                                       int height, int bytesPerLine,
                                                       int resolution);
typedef void (*PFN_OstradaOcrFreePage)(OstradaOcrPage* page);
typedef void (*PFN_OstradaOcrDestroy)(OstradaOcrEngine* engine);

#ifdef __cplusplus
}
#endif
