// The three exports of a per-language resource module over the language's string table.
#include <kvrc.h>

#include "kvrc_table.h"

extern "C" {

const char* KvrcString(int id) {
    for (const KvrcStringEntry* e = kKvrcStrings; e->text != nullptr; ++e)
        if (e->id == id)
            return e->text;
    return nullptr;
}

// The dialogs draw without pictures of their own and build their layouts in code for now.
const unsigned char* KvrcBitmap(int id, size_t* size) {
    if (size)
        *size = 0;
    return nullptr;
}

const char* KvrcDialog(int id) {
    return nullptr;
}

} // extern "C"
