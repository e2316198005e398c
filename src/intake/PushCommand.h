// The push command decoder: turns the 7- or 8-byte push command of the device, the
// installation profile and the user's settings into a job description, or a refusal. It shows
// nothing, reads no file and starts nothing; it writes the trace lines of its decisions.
//
// Byte 0 head 0x56; 1 resolution; 2 colour mode; 3 paper size; 4 file format; 5 paper source
// (not on platform C); 6 multi-page request (not on platform C); 7, in 8-byte commands,
// platform C's multi-page switch and the Belda back-side rotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "common/InstallProfile.h"
#include "common/PathLimits.h"
#include "intake/Settings.h"
#include "transfer/JobDescription.h"

namespace ostrada::intake {

// Length of the command the decoder reads: 8 on platform C or with the Belda flag (byte 7 is
// read there), else 7.
std::size_t DecodedCommandLength(const InstallProfile& profile);

// Longest device path the driver takes: 259 UTF-16 units, and 259 bytes in its UTF-8 form
// (both buffers hold 260 with the terminator).
inline constexpr std::size_t kMaxDevicePathUnits = kMaxPathUnits;
inline constexpr std::size_t kMaxDevicePathBytes = kMaxPathUnits;

// Why a job does not start. A refusal with an error code is shown as that code's error dialog
// (transfer/ErrorTexts.h); the others print the text `textId` on the console (`fallback` when
// the resource module lacks it).
struct Refusal {
    int textId = 0;
    const char* fallback = "";
    int errorCode = 0;
};

using DecodedPush = std::variant<transfer::JobDescription, Refusal>;

// The console text of a command too short to decode.
inline constexpr const char* kShortCommandText = "The push command is incomplete.";

// The command's frame: a refusal, with its trace line, for a command shorter than
// DecodedCommandLength(profile) or a device path that does not fit the driver (a null data()
// means no device path); nullopt when the fields may be decoded. DecodePushCommand checks it
// first; the application checks it before it loads the user's settings.
std::optional<Refusal> CheckPushCommandFrame(std::span<const std::uint8_t> cmd,
                                             std::string_view devicePathUtf8,
                                             const InstallProfile& profile);

// Decodes `cmd` for the device at `devicePathUtf8` (a null data() means no device path).
// Refuses, each with its trace line: a command shorter than DecodedCommandLength(profile), a
// device path that does not fit the driver, a save folder that `settings` found missing, a
// wrong head, an unknown resolution or colour mode. At most DecodedCommandLength(profile)
// bytes are read.
DecodedPush DecodePushCommand(std::span<const std::uint8_t> cmd, std::string_view devicePathUtf8,
                              const InstallProfile& profile, const PushScanSettings& settings);

} // namespace ostrada::intake
