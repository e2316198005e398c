// The settings file reader on arbitrary bytes, and the writer on what it read: what the
// reader gives, the writer must store so that the reader gives it back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzWorld.h"
#include "intake/Settings.h"
#include "platform/fs.h"
#include "platform/text.h"

using namespace ostrada;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::FuzzRoot() + "/fuzz_settings.dat";

    intake::PushScanSettings decoded;
    decoded.bAutoOpenFile = 7;
    decoded.bOpenFolder = 9;
    intake::DecodeSettingsBytes(data, size, decoded);
    if (platform::Utf16Length(decoded.szSaveFolder) > 259)
        std::abort();

    // Through the file as the job reads it.
    if (!platform::WriteWholeFile(path, data, size))
        return 0;
    intake::PushScanSettings fromFile;
    fromFile.bAutoOpenFile = 7;
    fromFile.bOpenFolder = 9;
    if (!intake::ReadSettingsFile(path, fromFile))
        std::abort();
    if (fromFile.bAutoOpenFile != decoded.bAutoOpenFile ||
        fromFile.bOpenFolder != decoded.bOpenFolder ||
        fromFile.szSaveFolder != decoded.szSaveFolder)
        std::abort();

    if (!intake::SaveSettingsFile(path, decoded.bAutoOpenFile, decoded.bOpenFolder,
                                  decoded.szSaveFolder))
        std::abort();
    intake::PushScanSettings again;
    if (!intake::ReadSettingsFile(path, again) || again.bAutoOpenFile != decoded.bAutoOpenFile ||
        again.bOpenFolder != decoded.bOpenFolder || again.szSaveFolder != decoded.szSaveFolder)
        std::abort();
    return 0;
}
