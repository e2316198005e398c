#include "output/pages/PageEncoder.h"

namespace ostrada::output {

int SavePageImage(platform::MemStream* pageStream, const std::string& targetPath, int saveType,
                  int colorMode, int jobSaveType) {
    return PAGE_SAVE_FAILED;
}

int WriteSinglePagePdf(platform::MemStream* pageStream, const std::string& targetPath) {
    return PAGE_SAVE_FAILED;
}

bool GetTempEmfFileName(std::string* path) { return false; }

} // namespace ostrada::output
