// Save-type codes: one int per job, named here, and the one table of what each code means: the
// extension of its files and, for the image types, the image encoder's MIME type. The push
// command selects BMP, TIFF, JPEG, PNG, PDF or OFD.
#pragma once

#include <cstddef>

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

struct SaveTypeRow {
    const char* extension; // of the files, without the dot
    const char* imageMime; // the image encoder's MIME type; null for the document types
};

// Indexed by the save-type code.
inline constexpr SaveTypeRow kSaveTypeTable[] = {
    {"wmf", "image/wmf"},  {"emf", "image/emf"}, {"bmp", "image/bmp"}, {"tif", "image/tiff"},
    {"jpg", "image/jpeg"}, {"gif", "image/gif"}, {"png", "image/png"}, {"pdf", nullptr},
    {"doc", nullptr},      {"txt", nullptr},     {"ofd", nullptr},
};

// The row of `saveType`, or null for a code outside the table.
constexpr const SaveTypeRow* SaveTypeRowOf(int saveType) {
    if (saveType < 0 || static_cast<std::size_t>(saveType) >= std::size(kSaveTypeTable))
        return nullptr;
    return &kSaveTypeTable[saveType];
}

} // namespace ostrada
