// Private parts of the page encoders, shared by their sources and their tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/pages/PageImage.h"
#include "platform/memstream.h"

namespace ostrada::output {

// ---- Codec list ------------------------------------------------------------------------------

struct EncoderParams {
    int quality = -1; // JPEG quality 1..100; -1: the encoder's default (75)
};

// Writes the page to an open file; false on any failure (with a trace line).
using EncodeFn = bool (*)(const PageImage& page, std::FILE* out, const EncoderParams& params);

struct ImageEncoder {
    const char* mimeType;
    const char* description;
    EncodeFn encode;
};

// The installed encoders in lookup order: BMP (ours), JPEG (libjpeg-turbo), PNG (libpng),
// GIF (giflib), TIFF (libtiff).
const std::vector<ImageEncoder>& EncoderList();
// Replaces the list (nullopt restores the installed one), so tests can take a type away.
void SetEncoderListForTesting(std::optional<std::vector<ImageEncoder>> list);

// The index of the first encoder whose MIME type equals `mimeType` exactly (case-sensitive),
// with the encoder in `*encoderClsid`; -1 when there is none.
int FindEncoderByMime(std::string_view mimeType, const ImageEncoder** encoderClsid);

// The MIME type of save types 0..6; nullptr for any other code.
const char* MimeTypeOfSaveType(int saveType);

// The encoders of the list.
bool EncodeBmp(const PageImage& page, std::FILE* out, const EncoderParams& params);
bool EncodeJpeg(const PageImage& page, std::FILE* out, const EncoderParams& params);
bool EncodePng(const PageImage& page, std::FILE* out, const EncoderParams& params);
bool EncodeGif(const PageImage& page, std::FILE* out, const EncoderParams& params);
bool EncodeTiff(const PageImage& page, std::FILE* out, const EncoderParams& params);

// ---- Pages whose rows are still arriving ------------------------------------------------------

// Lets an encoder take the rows of a page that is still being written, top row first.
class RowGate {
public:
    virtual ~RowGate() = default;
    // True once the first `rows` rows of the page are written; false when they never will be
    // (the encoder then gives up).
    virtual bool WaitForRows(int rows) = 0;
};

// The bytes EncodeJpeg (EncodePng) writes, to `file` when it is given, else appended to
// `stream`; rows are taken as `gate` lets them through (null: all are there). false on failure
// or when the gate gives up.
bool EncodeJpegTo(const PageImage& page, const EncoderParams& params, std::FILE* file,
                  platform::MemStream* stream, RowGate* gate);
bool EncodePngTo(const PageImage& page, std::FILE* file, platform::MemStream* stream,
                 RowGate* gate);
// The bytes EncodeTiff writes, into `out` (empty, position 0), rows taken as `gate` lets them
// through.
bool EncodeTiffTo(const PageImage& page, platform::MemStream* out, RowGate* gate);

// JPEG with three components whatever the page's depth (grey and black-and-white pages are
// expanded to RGB row by row), appended to `*out`. Used for pages that go into a PDF.
bool EncodeRgbJpegToMemory(const PageImage& page, int quality, std::vector<std::uint8_t>* out);

// TIFF strips are compressed by several threads at once where there are processors to spare
// (the file is the same). Tests set the number of threads (1: one row after the other on the
// calling thread; 0: the usual number).
void SetTiffStripWorkersForTesting(int workers);

// ---- Routes of SavePageImage -----------------------------------------------------------------

// Writes the page as a single-page LZW TIFF.
int SaveAsTiff(platform::MemStream* pageStream, const std::string& targetPath);
// Writes the page as an enhanced metafile (asEmf) or a Windows metafile.
int SaveAsMetafile(platform::MemStream* pageStream, const std::string& targetPath, bool asEmf);

// ---- The conversion library (ImgEncode.so, entry BmpToJpg) -----------------------------------

using BmpToJpgFn = int (*)(const char* bmpPath, int quality, const char* jpegPath);

// true when the library and its entry are ready; loads it on the first successful call and
// keeps it for the life of the process.
bool LoadImgEncode();
// Where LoadImgEncode looks: "<executable folder>/<File Prefix>ImgEncode.so".
std::string ImgEncodePath();
// Writes a grey or black-and-white JPEG through the library (quality 90): 0 or -1.
int SaveJpegThroughLibrary(const PageImage& page, const std::string& targetPath);
// Forgets a loaded library (tests only; the library itself stays mapped).
void ResetImgEncodeForTesting();

// ---- Single-page PDF -------------------------------------------------------------------------

// Makes the JPEG of a grey or colour page at the given quality; false when it cannot.
using PdfJpegStep =
    std::function<bool(const PageImage& page, int quality, std::vector<std::uint8_t>* jpeg)>;
// Replaces the JPEG step of the PDF writer (nullptr restores EncodeRgbJpegToMemory).
void SetPdfJpegStepForTesting(PdfJpegStep step);

// JPEG quality of a PDF page at `dpi`: the integer part of 100 - dpi / 600 * 70.
int PdfJpegQuality(int dpi);

} // namespace ostrada::output
