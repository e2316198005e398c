// Resource module of the window tests: the texts the dialogs set, without 8007 (so the browse
// button shows the text set before it) and without 8014 (so the error dialog keeps its
// template caption and its OK button text comes from 8011 alone).
#include "kvrc.h"

extern "C" {

KVRC_EXPORT const char* KvrcString(int id) {
    switch (id) {
    case 8006:
        return "Save folder:";
    case 8008:
        return "Open the saved file";
    case 8009:
        return "Help";
    case 8010:
        return "Cancel";
    case 8011:
        return "OK";
    case 8012:
        return "Scanning 0%";
    case 8013:
        return "Cancelling";
    case 8015:
        return "Choose a folder.";
    case 8016:
        return "The folder does not exist.";
    case 8021:
        return "No file can be written there.";
    case 8022:
        return "The folder name is too long.";
    case 8027:
        return "Open the folder";
    case 8028:
        return "Manual duplex";
    case 8029:
        return "Put the paper back and press Start.";
    case 8030:
        return "Page";
    default:
        return nullptr;
    }
}

KVRC_EXPORT const unsigned char* KvrcBitmap(int, size_t* size) {
    if (size)
        *size = 0;
    return nullptr;
}

KVRC_EXPORT const char* KvrcDialog(int) {
    return nullptr;
}

} // extern "C"
