// The two ways a push job reaches the agent, both ending in the push command decoder:
//  - the still-image launch ("/STIDEVICE ..."): command bytes and device path are device
//    values ("EventData", "DevicePath") of the still-image client;
//  - the push-parameter launch ("-PUSH_PARAM <device path> <command characters>") from the
//    companion monitor.
// Both read the command bytes and the device path, have the application prepare the driver
// library, and hand the two to the application, which decodes them (PushCommand.h) and runs or
// refuses the job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/InstallProfile.h"

namespace ostrada::intake {

struct Refusal;

// What a launch asks of the application.
class LaunchHandler {
public:
    virtual ~LaunchHandler() = default;
    // The installation the launch is read for.
    virtual const InstallProfile& Profile() const = 0;
    // Loads the family's driver library (before the device path is traced).
    virtual void PrepareDriver() = 0;
    // Tells a refused launch (before any job).
    virtual void Refuse(const Refusal& refusal) = 0;
    // Decodes the command for the device and runs the job to its end, or refuses it.
    virtual void RunJob(std::span<const std::uint8_t> cmd, std::string_view devicePath) = 0;
};

// Expected command length of each source, with the trace "nCmdLine = CMD_LINE_C" each time
// the length is raised to 8. Still image: 8 on platform C, Belda or platform N. Push
// parameter: 8 on platform C or Belda.
std::size_t ExpectedStiCommandLength(const InstallProfile& profile);
std::size_t ExpectedPushParamCommandLength(const InstallProfile& profile);

// The push-parameter command: byte 0 is 0x56, byte i (1 <= i < length) is the low 8 bits of
// the i-th UTF-16 unit of `digits` minus 0x30, modulo 256 ("0".."9" give 0..9, "=" 13,
// "/" 255). Empty when `digits` has fewer than length - 1 units; nothing past them is read.
std::vector<std::uint8_t> BuildPushParamCommand(std::string_view digits, std::size_t length);

// Still-image launch; `launchText` is the command line from the "/STIDEVICE" argument on.
// 1 when it got as far as the still-image client, 0 for a length mismatch.
int HandleStiEvent(LaunchHandler& app, const std::string& launchText);

// Push-parameter launch with the two values as received. Returns 1.
int HandlePushParam(LaunchHandler& app, std::string_view devicePath,
                    std::string_view commandDigits);

} // namespace ostrada::intake
