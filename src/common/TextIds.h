// String ids of the texts the agent shows in its windows or prints on the console: one table of
// names for the numbers. Their wording lives in the resource modules
// (partners/resources/strings_*.cpp).
#pragma once

namespace ostrada {

enum TextId : int {
    // The settings dialog.
    IDS_SETTINGS_LABEL = 8006,  // "Save scanned files to:"
    IDS_BROWSE = 8007,          // the Browse button
    IDS_OPEN_FILE = 8008,       // "Open the file after scanning"
    IDS_HELP = 8009,            // the Help button
    IDS_OK = 8011,              // the OK button
    IDS_FOLDER_EMPTY = 8015,    // no folder chosen
    IDS_FOLDER_TOO_LONG = 8022, // the folder's path is over 200 characters
    IDS_OPEN_FOLDER = 8027,     // "Open the folder after scanning"
    // The progress dialog and the manual duplex prompt.
    IDS_CANCEL = 8010,             // the Cancel button
    IDS_PROGRESS_STATUS = 8012,    // "... 0%": every "0" is replaced by the percentage
    IDS_CANCELLING = 8013,         // the Cancel button once pressed
    IDS_DUPLEX_CAPTION = 8028,     // the manual duplex prompt's caption
    IDS_DUPLEX_INSTRUCTION = 8029, // and its instruction
    IDS_PAGE_LABEL = 8030,         // the label of the page number
    IDS_SCANNER_STARTING = 8031,   // the status while the device opens and warms up
    // Errors the job shows in its error dialog.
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
    // The actions of the desktop notification that tells what a job saved (its text is 8050 or
    // 8051 with the folder's name).
    IDS_NOTICE_OPEN_FILE = 8052,
    IDS_NOTICE_OPEN_FOLDER = 8053,
    // A document that could not be made: "%1" pages were saved as images in "%2", or are kept
    // in the temporary folder "%2".
    IDS_PAGES_SAVED_AS_IMAGES = 8060,
    IDS_PAGES_KEPT = 8061,
    // The buttons window (dialog 8100) and the settings dialog's button that opens it.
    IDS_BUTTONS_OPEN = 8100,       // "Buttons..." in the settings dialog
    IDS_BUTTONS_BUTTON = 8101,     // "Button:" the list of buttons and destinations
    IDS_BUTTONS_RESOLUTION = 8102, // the labels of the job's fields, in the digits' order
    IDS_BUTTONS_COLOUR = 8103,
    IDS_BUTTONS_PAPER = 8104,
    IDS_BUTTONS_FORMAT = 8105,
    IDS_BUTTONS_SOURCE = 8106,
    IDS_BUTTONS_PAGES = 8107,
    IDS_BUTTONS_OCR = 8108,           // "Text (OCR):" the entry's text recognition, off or on
    IDS_BUTTONS_OCR_LANGUAGES = 8109, // "Languages:" its languages
    IDS_JOB_COLOUR = 8110,            // the words of the choices (common/ButtonJob.h)
    IDS_JOB_GREY = 8111,
    IDS_JOB_BLACK_WHITE = 8112,
    IDS_JOB_LETTER = 8113,
    IDS_JOB_LEGAL = 8114,
    IDS_JOB_WHOLE_AREA = 8115,
    IDS_JOB_FLATBED = 8116,
    IDS_JOB_FEEDER = 8117,
    IDS_JOB_FEEDER_DUPLEX = 8118,
    IDS_JOB_FILE_PER_PAGE = 8119,
    IDS_JOB_ONE_DOCUMENT = 8120,
    IDS_BUTTONS_ANY_SCANNER = 8121,  // the [*] section: "Any scanner"
    IDS_BUTTONS_ANY_NETWORK = 8122,  // the [wsd:*] section: "Every network scanner"
    IDS_BUTTONS_OTHER_CODE = 8123,   // a code the window does not offer: "%1" is the code
    IDS_BUTTONS_NOT_SAVED = 8124,    // "%1" is the file
    IDS_BUTTONS_OTHER_BUTTON = 8125, // the "default" key: "any other button"
    // A device that would not open (unknown, switched off) before the first page: "%1" is it.
    IDS_ERR_DEVICE_UNUSABLE = 8126,
    // Text recognition in the buttons window: its two states, and languages it refuses ("%1").
    IDS_BUTTONS_OCR_OFF = 8140,
    IDS_BUTTONS_OCR_ON = 8141,
    IDS_BUTTONS_OCR_NOT_LANGUAGES = 8142,
    // A document saved without the text asked for: no engine; no data for the languages "%1"
    // (Debian packages "%2"); some languages without data ("%1", "%2"), the text recognised
    // with the others.
    IDS_OCR_NO_ENGINE = 8143,
    IDS_OCR_NO_LANGUAGE_DATA = 8144,
    IDS_OCR_SOME_LANGUAGES_MISSING = 8145,
};

} // namespace ostrada
