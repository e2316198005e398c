// A resource module for the dialog and transfer tests: known texts, so a test can tell which
// string a control or a message got.
#include "kvrc.h"

extern "C" {

// The results are string literals, valid while this module stays loaded and not to be freed by the
// caller.
KVRC_EXPORT const char* KvrcString(int id) {
    switch (id) {
    case 8010:
        return "Cancel";
    case 8012:
        // The numbers are part of the text, so a test can see whether a caller replaces them.
        return "Scanning 0%, page 10 of 100";
    case 8013:
        return "Cancelling";
    case 8031:
        return "The scanner is starting";
    case 8016:
        return "The save folder does not exist.";
    case 8017:
        return "The scan failed.";
    case 8018:
        return "The scanner is busy.";
    case 8019:
        return "Not enough disk space.";
    case 8021:
        return "The file could not be saved.";
    case 8023:
        return "Paper jam.";
    case 8024:
        return "The cover is open.";
    case 8026:
        return "No paper.";
    case 8028:
        return "Manual duplex";
    case 8029:
        return "Put the paper back and press Start.";
    case 8030:
        return "Page";
    case 8060:
        // %1 and %2 go out as they stand; filling them in is left to the caller, as with {count}
        // and {path} below.
        return "No document; %1 pages saved as images in %2.";
    case 8061:
        return "No document; %1 pages kept in %2.";
    case 8032:
        return "The scan was stopped on the device.";
    case 8046:
        return "The temporary folder is full.";
    case 8047:
        return "The temporary folder is refused.";
    case 8048:
        return "The zip library is missing.";
    case 8050:
        return "1 page in {path}";
    case 8051:
        return "{count} pages in {path}";
    case 8052:
        return "Show the file";
    case 8053:
        return "Show the folder";
    // An id without a text, such as 8011, gives null and not an empty string.
    default:
        return nullptr;
    }
}

KVRC_EXPORT const unsigned char* KvrcBitmap(int, size_t* size) {
    // The size pointer is optional; when given, it is set to 0 to match the null bitmap.
    if (size)
        *size = 0;
    return nullptr;
}

// No id has a dialog here.
KVRC_EXPORT const char* KvrcDialog(int) {
    return nullptr;
}

} // extern "C"
