// The push job as a value: what to scan, where to save it and how to show it. Made once by the
// push decoder (intake/PushCommand.h) from the command bytes, the installation profile and the
// user's settings; handed to the job (CPushJob::Start), which gives the scan engine its part.
#pragma once

#include <string>

#include "common/SaveTypes.h"
#include "scan/TransferContext.h"

namespace ostrada::transfer {

struct JobDescription {
    std::string devicePath; // UTF-8, at most 259 bytes and 259 UTF-16 units
    // Resolution, colour mode, window (1/1200 inch), source and tone level for the driver.
    scan::ScanParam window{};
    int multiplePushType = 0; // 0 single-page job, 1 multi-page job
    int backRotation = 0;     // Belda: rotate the back sides
    int saveType = 0;         // index into the extension table (common/SaveTypes.h)
    // The window in pixels at the resolution (32-bit truncating arithmetic).
    int pixelWidth = 0;
    int pixelHeight = 0;
    // The user's settings.
    int autoOpenFile = 0;
    int openFolder = 0;
    // The two open settings were chosen by the user (stored by the settings dialog), not the
    // defaults: a job that ends in the background then opens what they say instead of telling
    // the user with a desktop notification.
    bool openChosen = false;
    std::string saveFolder; // UTF-8, at most 259 UTF-16 units
    // Text recognition (the agent's --ocr): a PDF document gets an invisible text layer in
    // these languages (Tesseract's codes joined by '+'; empty: none), its pages found upside
    // down or sideways shown upright when `ocrTurnPages` is set.
    std::string ocrLanguages;
    bool ocrTurnPages = true;

    // The job saves a document (PDF or OFD).
    bool IsDocumentOutput() const { return saveType == SAVE_TYPE_PDF || saveType == SAVE_TYPE_OFD; }
};

} // namespace ostrada::transfer
