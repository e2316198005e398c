/* A per-language resource module's C ABI: strings, bitmaps and dialog templates by number. */
#ifndef OSTRADA_KVRC_H
#define OSTRADA_KVRC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVRC_EXPORT __attribute__((visibility("default")))

/* UTF-8 text of string `id`, or NULL. The text lives as long as the module is loaded. */
KVRC_EXPORT const char* KvrcString(int id);
/* PNG or BMP bytes of bitmap `id` and their size, or NULL. */
KVRC_EXPORT const unsigned char* KvrcBitmap(int id, size_t* size);
/* Dialog template `id` as Qt Designer .ui XML (each control's object name carries its numeric
 * id), or NULL. */
KVRC_EXPORT const char* KvrcDialog(int id);

typedef const char* (*PFN_KvrcString)(int);
typedef const unsigned char* (*PFN_KvrcBitmap)(int, size_t*);
typedef const char* (*PFN_KvrcDialog)(int);

#ifdef __cplusplus
}
#endif

#endif
