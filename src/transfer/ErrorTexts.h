// Which result code shows which text: one table of named pairs, and the rules that decide
// whether a code is shown at all.
#pragma once

namespace ostrada::transfer {

// String ids of the texts the job shows in its error dialog or prints on the console. Their
// wording lives in the resource modules (partners/resources/strings_*.cpp).
enum TextId : int {
    IDS_ERR_NO_FOLDER = 8016, // the save folder is missing or unusable
    IDS_ERR_GENERAL = 8017,   // the scan failed: check the scanner (every code without its own)
    IDS_ERR_BUSY = 8018,      // the scanner is busy or cannot be used
    IDS_ERR_DISK_FULL = 8019, // not enough free disk space
    IDS_ERR_FILE = 8021,      // no file can be created in the save folder
    IDS_ERR_PAPER_JAM = 8023,
    IDS_ERR_COVER_OPEN = 8024,
    IDS_ERR_NO_PAPER = 8026,
    IDS_ERR_ABORT = 8032, // stopped at the scanner
    // Refusals of a push job, printed on the console.
    IDS_REFUSED_SHORT_COMMAND = 8040,
    IDS_REFUSED_COMMAND_HEAD = 8041,
    IDS_REFUSED_RESOLUTION = 8042,
    IDS_REFUSED_COLOUR = 8043,
    IDS_REFUSED_DEVICE_PATH = 8044,
    IDS_REFUSED_UNKNOWN_DEVICE = 8045,
    // Failures of the job's own files.
    IDS_ERR_TEMP_FILE = 8046,   // a page could not be written to the temporary folder
    IDS_ERR_TEMP_FOLDER = 8047, // the private temporary folder is refused
    IDS_ERR_ZIP_LIBRARY = 8048, // the zip library for OFD documents is missing
    // What a job saved, printed on the console: "{path}" and "{count}" are filled in.
    IDS_SAVED_ONE_PAGE = 8050,
    IDS_SAVED_PAGES = 8051,
    // A document that could not be made: "%1" pages were saved as images in "%2", or are kept
    // in the temporary folder "%2".
    IDS_PAGES_SAVED_AS_IMAGES = 8060,
    IDS_PAGES_KEPT = 8061,
};

// Whether a status message's code is an error to show. 0 is progress. 1 and every code from
// 200 on are not failures on the transfer side: 1 is the driver's "no more pages", 201 a
// completed page, 202 a cancel. The scan engine therefore never reports a driver failure with
// such a code (it reports SCAN_ERR_DRIVER instead), so every failure is shown.
bool IsErrorToShow(int code);

// Whether an error with this code shows a text. Code 2 is the driver's "stopped by the agent's
// own abort" (ScanDrv_STOPPED_BY_AGENT): the user asked for it, so there is nothing to tell.
bool ShowsText(int code);

// The text id for a result code: its own from the table, IDS_ERR_GENERAL for every other code.
int ErrorTextIdForCode(int code);

} // namespace ostrada::transfer
