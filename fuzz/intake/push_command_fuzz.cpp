// The push command decoder on arbitrary commands and device paths, under every combination
// of family flags and of a present or missing save folder. Input: byte 0 the flags (bit 0
// platform C, 1 platform N, 2 Belda, 3 Tavin, 4 save folder missing), byte 1 the command
// length (low 4 bits), then the command, then the device path. The decoder takes the bytes and
// two small values: no installation, no file, no job.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "common/InstallProfile.h"
#include "intake/EventSources.h"
#include "intake/PushCommand.h"
#include "intake/Settings.h"
#include "platform/trace.h"

using namespace ostrada;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        platform::SetTraceSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;

    InstallProfile profile;
    profile.isPlatformC = data[0] & 1;
    profile.isPlatformN = (data[0] >> 1) & 1;
    profile.isBeldaA3 = (data[0] >> 2) & 1;
    profile.isTavin = (data[0] >> 3) & 1;
    intake::PushScanSettings settings;
    settings.szSaveFolder = "/scans";
    settings.bSaveFolderExists = ((data[0] >> 4) & 1) == 0;

    const std::size_t cmdLen = std::min<std::size_t>(data[1] & 0x0F, size - 2);
    // Exactly the bytes given, so a read past them is caught.
    const std::vector<std::uint8_t> cmd(data + 2, data + 2 + cmdLen);
    const std::string_view path(reinterpret_cast<const char*>(data + 2 + cmdLen),
                                size - 2 - cmdLen);

    const intake::DecodedPush decoded = intake::DecodePushCommand(cmd, path, profile, settings);
    if (const auto* job = std::get_if<transfer::JobDescription>(&decoded)) {
        const scan::ScanParam& p = job->window;
        // A job that may start has a whole scan window, a device path the driver takes whole
        // and the settings' folder.
        if (p.nWidth <= 0 || p.nHeight <= 0 || p.nXResolution <= 0 || job->pixelWidth <= 0 ||
            job->devicePath.size() > intake::kMaxDevicePathBytes ||
            job->saveFolder != settings.szSaveFolder || !settings.bSaveFolderExists)
            std::abort();
    } else if (std::get<intake::Refusal>(decoded).textId == 0) {
        std::abort(); // every refusal names its text
    }

    // The same bytes as the characters of a -PUSH_PARAM argument.
    for (std::size_t length : {std::size_t{7}, std::size_t{8}}) {
        const auto built = intake::BuildPushParamCommand(path, length);
        if (!built.empty() && (built.size() != length || built[0] != 0x56))
            std::abort();
    }
    return 0;
}
