// The device maker's conversion library, ImgEncode.so with its entry BmpToJpg, loaded from the
// agent's own folder under the device family's file prefix and kept for the whole process.
#include <memory>

#include "common/InstallIni.h"
#include "imgencode.h"
#include "output/pages/OutputFile.h"
#include "output/pages/PageEncoder.h"
#include "output/pages/PagesInternal.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/trace.h"

namespace ostrada::output {
namespace {

constexpr int kLibraryJpegQuality = 90;

// Written on the scan worker only (one page after the other), so no lock.
std::unique_ptr<platform::Module> g_hImgEncode;
BmpToJpgFn g_pfnBmpToJpg = nullptr;

} // namespace

std::string ImgEncodePath() {
    // Only ever a full path: a bare file name would make the loader search the system's
    // library folders.
    return GetPartnerPath("ImgEncode.dll");
}

bool LoadImgEncode() {
    if (g_hImgEncode && g_pfnBmpToJpg)
        return true;
    const std::string path = ImgEncodePath();
    platform::Trace(path);
    auto module = path.empty() ? nullptr : platform::Module::Load(path);
    if (!module) {
        platform::Trace("g_hImgEncode == NULL");
        return false;
    }
    auto entry = module->Function<BmpToJpgFn>(IMGENCODE_ENTRY_BMPTOJPG);
    if (!entry)
        return false; // not ready: the next page looks again
    g_hImgEncode = std::move(module);
    g_pfnBmpToJpg = entry;
    return true;
}

int SaveJpegThroughLibrary(const PageImage& page, const std::string& targetPath) {
    // The page goes to the library as a bitmap file in the private temporary folder, under a
    // name of its own (created exclusively, mode 0600) that is removed on every path.
    const ImageEncoder* bmp = nullptr;
    if (FindEncoderByMime("image/bmp", &bmp) < 0)
        return PAGE_SAVE_FAILED;
    PrivateTempFile bitmap;
    if (!bitmap.Create("Bmp"))
        return PAGE_SAVE_FAILED;
    const auto buffer = std::make_unique<char[]>(kFileBuffer);
    std::FILE* f = std::fopen(bitmap.Path().c_str(), "wb");
    if (!f)
        return PAGE_SAVE_FAILED;
    std::setvbuf(f, buffer.get(), _IOFBF, kFileBuffer);
    bool written = bmp->encode(page, f, EncoderParams{});
    written = std::fclose(f) == 0 && written;
    if (!written) {
        platform::TraceF("could not write %s", bitmap.Path().c_str());
        return PAGE_SAVE_FAILED;
    }
    if (!LoadImgEncode())
        return PAGE_SAVE_FAILED;
    // The library writes beside the target and the result is renamed into place, so a
    // conversion that fails half-way leaves nothing at the target path.
    TargetFile jpeg;
    if (!jpeg.Reserve(targetPath))
        return PAGE_SAVE_FAILED;
    if (g_pfnBmpToJpg(bitmap.Path().c_str(), kLibraryJpegQuality, jpeg.TempPath().c_str()) == 0) {
        platform::TraceF("BmpToJpg failed for %s", targetPath.c_str());
        return PAGE_SAVE_FAILED;
    }
    return jpeg.Commit() ? PAGE_SAVE_OK : PAGE_SAVE_FAILED;
}

void ResetImgEncodeForTesting() {
    g_pfnBmpToJpg = nullptr;
    g_hImgEncode.reset();
}

} // namespace ostrada::output
