/* ImgEncode: the device maker's image conversion library, loaded by the agent at run time from
 * its own folder as "<file prefix>ImgEncode.so".
 *
 * C ABI, one entry:
 *
 *   int BmpToJpg(const char* bmpPath, int quality, const char* jpegPath);
 *
 * Reads the uncompressed bitmap file at `bmpPath` (1, 8 or 24 bits per pixel, rows bottom-up or
 * top-down) and writes a baseline JPEG file of `quality` (1..100) at `jpegPath`, created or
 * replaced. Both paths are narrow strings in the system's character set (UTF-8 here). Grey
 * bitmaps give single-component (grey) JPEG files, 1-bit bitmaps are widened to grey, 24-bit
 * bitmaps give colour JPEG files. Returns nonzero when the JPEG file was written; 0 otherwise,
 * and then nothing is left at `jpegPath`. Neither path is kept after the call. Safe to call
 * from any one thread at a time per pair of paths; it keeps no state between calls. */
#ifndef OSTRADA_PARTNERS_IMGENCODE_H
#define OSTRADA_PARTNERS_IMGENCODE_H

#ifdef __cplusplus
extern "C" {
#endif

#define IMGENCODE_ENTRY_BMPTOJPG "BmpToJpg"

typedef int (*PFN_BmpToJpg)(const char* bmpPath, int quality, const char* jpegPath);

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int BmpToJpg(const char* bmpPath, int quality, const char* jpegPath);

#ifdef __cplusplus
}
#endif

#endif
