// English (United States) texts.
#include "kvrc_table.h"

// KvrcString walks this table from the top and stops at the entry whose text is null, so that
// entry must stay last; a number not found before it yields null. The order is otherwise free, but
// of two entries with the same number only the first is ever returned. The extern declaration in
// kvrc_table.h gives the const array external linkage; without that include it would be private to
// this file and kvrc.cpp could not link to it. Keep a single "0" in 8012: at 57 percent it reads
// "Scanning... 57%", and a second zero would be replaced too.
const KvrcStringEntry kKvrcStrings[] = {
    // Settings dialog
    {8006, "Save scanned files to:"},
    {8007, "Browse..."},
    {8008, "Open the file after scanning"},
    {8009, "Help"},
    {8010, "Cancel"},
    {8011, "OK"},
    // Progress dialog: every "0" in 8012 is replaced by the percent.
    {8012, "Scanning... 0%"},
    {8013, "Cancelling..."},
    // Error dialog
    {8014, "Error"},
    {8015, "Please choose a folder for the scanned files."},
    {8016, "The folder for scanned files does not exist or cannot be used. Please choose an "
           "existing folder in the push scan settings."},
    {8017, "The scan failed. Please check the scanner and try again."},
    {8018, "The scanner is busy or cannot be used. Please wait until it is free and try again."},
    {8019, "There is not enough free disk space, or the scanned document could not be saved. "
           "Please free some disk space and try again."},
    {8021, "A file cannot be created in the folder for scanned files. Please check that you "
           "may write to the folder."},
    {8022, "The folder path is too long. Please choose a folder whose path has at most 200 "
           "characters."},
    {8023, "Paper jam. Please remove the jammed paper and try again."},
    {8024, "The scanner cover is open. Please close it and try again."},
    {8026, "There is no paper in the document feeder. Please load the documents and try again."},
    {8027, "Open the folder after scanning"},
    // Manual duplex prompt
    {8028, "Manual duplex scan"},
    {8029, "The odd-numbered pages have been scanned. Put the paper back into the document "
           "feeder and press the Start key on the control panel to scan the even-numbered "
           "pages."},
    {8030, "Page:"},
    {8032, "The scan was stopped at the scanner."},
    // Refusals of a push job, printed on the console
    {8040, "The push command is incomplete."},
    {8041, "The push command does not begin with the push command head."},
    {8042, "The push command names an unknown resolution."},
    {8043, "The push command names an unknown colour mode."},
    {8044, "The device path is too long: it may have at most 259 characters."},
    {8045, "The still-image device is unknown: no push command is stored for it."},
    // Failures of the job's own files
    {8046, "A scanned page could not be written to the temporary folder; it may be full. "
           "Please free some space there and try again."},
    {8047, "The private temporary folder cannot be used: it must be a folder of your own that "
           "nobody else may write to. Nothing was scanned."},
    {8048, "The OFD document cannot be made: the zip library of the installation is missing."},
    // What a job saved, printed on the console: {count} and {path} are filled in.
    {8050, "1 page saved to {path}"},
    {8051, "{count} pages saved to {path}"},
    {0, nullptr},
};
