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
    {ScanDrv_ERROR_BUSY, IDS_ERR_BUSY},
    {ScanDrv_ERROR_PAPER_JAM, IDS_ERR_PAPER_JAM},
    {ScanDrv_ERROR_COVER_OPEN, IDS_ERR_COVER_OPEN},
    {ScanDrv_ERROR_NO_PAPER, IDS_ERR_NO_PAPER},
    {ScanDrv_ERROR_IO, IDS_ERR_GENERAL},
    {ScanDrv_ERROR_NO_SPACE, IDS_ERR_DISK_FULL},
    {ScanDrv_ERROR_ABORT, IDS_ERR_ABORT},
};

} // namespace

bool IsErrorToShow(int code) {
    return code != SCAN_OK && code != ScanDrv_NO_MORE_PAGES && code < 200;
}

bool ShowsText(int code) {
    return code != ScanDrv_STOPPED_BY_AGENT;
}

int ErrorTextIdForCode(int code) {
    for (const CodeText& pair : kErrorTexts) {
        if (pair.code == code)
            return pair.textId;
    }
    return IDS_ERR_GENERAL;
}

} // namespace ostrada::transfer
