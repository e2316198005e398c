// Save-type codes: one int per job, the index into the extension table of the file naming
// ("wmf", "emf", "bmp", "tif", "jpg", "gif", "png", "pdf", "doc", "txt", "ofd"). The push
// command selects BMP, TIFF, JPEG, PNG, PDF or OFD.
#pragma once

namespace ostrada {

constexpr int SAVE_TYPE_WMF = 0;
constexpr int SAVE_TYPE_EMF = 1;
constexpr int SAVE_TYPE_BMP = 2;
constexpr int SAVE_TYPE_TIFF = 3;
constexpr int SAVE_TYPE_JPEG = 4;
constexpr int SAVE_TYPE_GIF = 5;
constexpr int SAVE_TYPE_PNG = 6;
constexpr int SAVE_TYPE_PDF = 7;
constexpr int SAVE_TYPE_DOC = 8;
constexpr int SAVE_TYPE_TXT = 9;
constexpr int SAVE_TYPE_OFD = 10;

} // namespace ostrada
