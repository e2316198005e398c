// A loadable module without the BmpToJpg entry.
extern "C" __attribute__((visibility("default"))) int NotBmpToJpg() {
    return 0;
}
