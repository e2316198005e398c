// A registration library for tests: each entry point appends its name to the file that
// $OSTRADA_TEST_APREG_LOG names, so a test sees which entry ran and how often.
#include <cstdio>
#include <cstdlib>

namespace {
int Record(const char* what) {
    if (const char* log = std::getenv("OSTRADA_TEST_APREG_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", what);
            std::fclose(f);
        }
    }
    return 0;
}
} // namespace

extern "C" __attribute__((visibility("default"))) int DllRegisterServer() {
    return Record("DllRegisterServer");
}
extern "C" __attribute__((visibility("default"))) int DllUnregisterServer() {
    return Record("DllUnregisterServer");
}
