// The page-save dispatcher: one page, one file, in the format of the save type.
#include "output/pages/PageEncoder.h"

#include <new>

#include "output/pages/OutputFile.h"
#include "output/pages/PagesInternal.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

// Codes 2, 4, 5, 6 and any code without a route of its own.
int SaveThroughCodecList(platform::MemStream* pageStream, const std::string& targetPath,
                         int saveType, int colorMode, int jobSaveType) {
    PageImage page;
    std::string why;
    if (ReadPageImage(*pageStream, &page, &why) != PageReadResult::Ok) {
        platform::TraceF("SavePageImage: %s", why.c_str());
        return PAGE_SAVE_FAILED;
    }
    // Grey and black-and-white pages of a JPEG job go through the conversion library; the JPEG
    // pages of multi-page documents (job type PDF or OFD) never do.
    if (jobSaveType == SAVE_TYPE_JPEG && (colorMode == 0 || colorMode == 1))
        return SaveJpegThroughLibrary(page, targetPath);
    const char* mime = MimeTypeOfSaveType(saveType);
    const ImageEncoder* encoder = nullptr;
    if (!mime || FindEncoderByMime(mime, &encoder) < 0)
        return PAGE_SAVE_FAILED;
    TargetFile target;
    if (!target.Open(targetPath))
        return PAGE_SAVE_FAILED;
    if (!encoder->encode(page, target.File(), EncoderParams{})) {
        platform::TraceF("SavePageImage: %s encoder failed for %s", encoder->description,
                         targetPath.c_str());
        return PAGE_SAVE_FAILED;
    }
    return target.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
}

} // namespace

int SavePageImage(platform::MemStream* pageStream, const std::string& targetPath, int saveType,
                  int colorMode, int jobSaveType) {
    if (!pageStream)
        return PAGE_SAVE_FAILED;
    try {
        switch (saveType) {
        case SAVE_TYPE_WMF:
            return SaveAsMetafile(pageStream, targetPath, false);
        case SAVE_TYPE_EMF:
            return SaveAsMetafile(pageStream, targetPath, true);
        case SAVE_TYPE_TIFF:
            return SaveAsTiff(pageStream, targetPath);
        case SAVE_TYPE_PDF:
            platform::Trace("save PDF!!!!!!!!!!!!!!!!!!!!1");
            return WriteSinglePagePdf(pageStream, targetPath);
        case SAVE_TYPE_DOC:
            return PAGE_SAVE_FAILED;
        default:
            return SaveThroughCodecList(pageStream, targetPath, saveType, colorMode, jobSaveType);
        }
    } catch (const std::bad_alloc&) {
        platform::Trace("SavePageImage: out of memory");
        return PAGE_SAVE_OUT_OF_MEMORY;
    }
}

} // namespace ostrada::output
