// The push command decoder on arbitrary commands and device paths, under every combination
// of platform flags. Input: byte 0 the flags (bit 0 platform C, 1 platform N, 2 Belda,
// 3 Tavin), byte 1 the command length (low 4 bits), then the command, then the device path.
// Only decoding runs: no scan job is ever started.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "FuzzWorld.h"
#include "common/InstallProfile.h"
#include "intake/EventSources.h"
#include "intake/PushCommand.h"
#include "transfer/CPushJob.h"

using namespace ostrada;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzRoot();
    static InstallProfile profile;
    static transfer::CPushJob job(profile);
    if (size < 2)
        return 0;

    profile.isPlatformC = data[0] & 1;
    profile.isPlatformN = (data[0] >> 1) & 1;
    profile.isBeldaA3 = (data[0] >> 2) & 1;
    profile.isTavin = (data[0] >> 3) & 1;

    const std::size_t cmdLen = std::min<std::size_t>(data[1] & 0x0F, size - 2);
    // Exactly the bytes given, so a read past them is caught.
    std::vector<std::uint8_t> cmd(data + 2, data + 2 + cmdLen);
    const std::string_view path(reinterpret_cast<const char*>(data + 2 + cmdLen),
                                size - 2 - cmdLen);

    if (intake::DecodePushCommand(job, cmd.data(), cmd.size(), path)) {
        const scan::ScanParam& p = job.m_TransferContext.stScanParam;
        // A job that may start has a whole scan window and a terminated device path.
        if (p.nWidth <= 0 || p.nHeight <= 0 || p.nXResolution <= 0 || job.m_nPixelWidth <= 0 ||
            job.m_TransferContext.szDevicePath[259] != '\0')
            std::abort();
    }

    // The same bytes as the characters of a -PUSH_PARAM argument.
    for (std::size_t length : {std::size_t{7}, std::size_t{8}}) {
        const auto built = intake::BuildPushParamCommand(path, length);
        if (!built.empty() && (built.size() != length || built[0] != 0x56))
            std::abort();
    }
    return 0;
}
