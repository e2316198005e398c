// The three exports of a per-language resource module over the language's generated tables.
#include <kvrc.h>

#include "kvrc_table.h"

extern "C" {

const char* KvrcString(int id) {
    for (const KvrcStringEntry* e = kKvrcStrings; e->text != nullptr; ++e)
        if (e->id == id)
            return e->text;
    return nullptr;
}

const unsigned char* KvrcBitmap(int id, size_t* size) {
    for (const KvrcBitmapEntry* e = kKvrcBitmaps; e->png != nullptr; ++e)
        if (e->id == id) {
            if (size)
                *size = e->size;
            return e->png;
        }
    if (size)
        *size = 0;
    return nullptr;
}

const char* KvrcDialog(int id) {
    for (const KvrcDialogEntry* e = kKvrcDialogs; e->ui != nullptr; ++e)
        if (e->id == id)
            return e->ui;
    return nullptr;
}

} // extern "C"
