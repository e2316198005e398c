/*
 * Sorts result codes into the groups the transfer code branches on and finds the text for each;
 * the functions keep no state and look only at the code passed in.
 */
#include "transfer/ErrorTexts.h"

#include "common/ResultCodes.h"

namespace ostrada::transfer {

namespace {

struct CodeText {
    int code;
    int textId;
};

// Every code with a text of its own; the agent's codes first, then the driver's.
constexpr CodeText kErrorTexts[] = {
    {SCAN_ERR_FILE, IDS_ERR_FILE},
    {SCAN_ERR_DISK_FULL, IDS_ERR_DISK_FULL},
    {SCAN_ERR_NO_FOLDER, IDS_ERR_NO_FOLDER},
    {SCAN_ERR_TEMP_FILE, IDS_ERR_TEMP_FILE},
    {SCAN_ERR_TEMP_FOLDER, IDS_ERR_TEMP_FOLDER},
    {SCAN_ERR_ZIP_LIBRARY, IDS_ERR_ZIP_LIBRARY},
    {DRIVER_ERROR_BUSY, IDS_ERR_BUSY},
    {DRIVER_ERROR_PAPER_JAM, IDS_ERR_PAPER_JAM},
    {DRIVER_ERROR_COVER_OPEN, IDS_ERR_COVER_OPEN},
    {DRIVER_ERROR_NO_PAPER, IDS_ERR_NO_PAPER},
    {DRIVER_ERROR_IO, IDS_ERR_GENERAL},
    {DRIVER_ERROR_NO_SPACE, IDS_ERR_DISK_FULL},
    {DRIVER_ERROR_ABORT, IDS_ERR_ABORT},
};

} // namespace

bool IsErrorToShow(int code) {
    return IsFailureCode(code);
}

bool ShowsText(int code) {
    return code != DRIVER_STOPPED_BY_AGENT;
}

bool IsSaveFolderFailure(int code) {
    // The driver's own DRIVER_ERROR_NO_SPACE shares the disk-full text but is not in this group,
    // so its message gets no folder line.
    return code == SCAN_ERR_NO_FOLDER || code == SCAN_ERR_FILE || code == SCAN_ERR_DISK_FULL;
}

int ErrorTextIdForCode(int code) {
    // The first match wins, so a second row for the same code would have no effect.
    for (const CodeText& pair : kErrorTexts) {
        if (pair.code == code)
            return pair.textId;
    }
    return IDS_ERR_GENERAL;
}

} // namespace ostrada::transfer
