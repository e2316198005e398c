// The push command decoder: turns the 7- or 8-byte push command of the device into the scan
// job (TransferContext and the job fields of the application object) and starts it.
//
// Byte 0 head 0x56; 1 resolution; 2 colour mode; 3 paper size; 4 file format; 5 paper source
// (not on platform C); 6 multi-page request (not on platform C); 7, in 8-byte commands,
// platform C's multi-page switch and the Belda back-side rotation.
#pragma once

#include "common/InstallProfile.h"
#include "common/PathLimits.h"
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrada::transfer {
class CPushJob;
}

namespace ostrada::intake {

// Length of the command the decoder reads: 8 on platform C or with the Belda flag (byte 7 is
// read there), else 7.
std::size_t DecodedCommandLength(const InstallProfile& profile);

// Longest device path the driver takes: 259 UTF-16 units, and 259 bytes in its UTF-8 form
// (both buffers hold 260 with the terminator).
inline constexpr std::size_t kMaxDevicePathUnits = kMaxPathUnits;
inline constexpr std::size_t kMaxDevicePathBytes = kMaxPathUnits;

// Checks and decodes the command into app.m_TransferContext and the job fields of `app`
// (loading the user settings first), without starting anything. 1 when the job may start;
// 0 after a refusal, each with its trace line. A null `devicePathUtf8.data()` means no device
// path. The command may be changed in place (source 5 sets byte 6 to 1); at most `cmdLen`
// bytes are read, and a command shorter than DecodedCommandLength() is refused.
int DecodePushCommand(transfer::CPushJob& app, std::uint8_t* cmd, std::size_t cmdLen,
                      std::string_view devicePathUtf8);

// DecodePushCommand, then the scan job on its worker thread
// (app.m_ScanUtility.StartScanThread(&app.m_TransferContext)). Nonzero when the worker was
// started; the caller then waits for it.
int ParsePushCommand(transfer::CPushJob& app, std::uint8_t* cmd, std::size_t cmdLen,
                     std::string_view devicePathUtf8);

} // namespace ostrada::intake
