/*
 * Turns a scanner button press into a job for the LaunchHandler, from either of two sources: a
 * still-image event, whose command bytes and device path are read from the device's stored values,
 * or a command line that gives the path and the command as digits. Both check the command's length
 * against the install profile and report a refusal through Refuse. Only then do they call
 * PrepareDriver and, after it, RunJob.
 */
#include "intake/EventSources.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/TextIds.h"
#include "intake/PushCommand.h"
#include "platform/stillimage.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::intake {

namespace {

constexpr std::uint8_t kPushHead = 0x56;
constexpr std::size_t kEventDataBytes = 64;
constexpr std::size_t kDevicePathBytes = 520;
constexpr const char* kUnknownDeviceText =
    "The still-image device is unknown: no push command is stored for it.";

// The item buffer holds seven characters and the terminator, enough for the two formats used here,
// which write at most three per byte.
std::string HexLine(const std::uint8_t* bytes, std::size_t count, const char* format) {
    std::string line;
    char item[8];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, format, bytes[i]);
        line += item;
    }
    return line;
}

} // namespace

// Any of the three switches makes the command 8 bytes instead of 7; the trace line appears once
// for each switch that is set.
std::size_t ExpectedStiCommandLength(const InstallProfile& profile) {
    std::size_t length = 7;
    for (bool flag : {profile.isPlatformC, profile.isBeldaA3, profile.isPlatformN}) {
        if (flag) {
            length = 8;
            platform::Trace("nCmdLine = CMD_LINE_C");
        }
    }
    return length;
}

// Unlike the event's length, this one ignores isPlatformN: such a device has 8 bytes in an event
// but 7 here.
std::size_t ExpectedPushParamCommandLength(const InstallProfile& profile) {
    if (profile.isPlatformC || profile.isBeldaA3) {
        platform::Trace("nCmdLine = CMD_LINE_C");
        return 8;
    }
    return 7;
}

std::vector<std::uint8_t> BuildPushParamCommand(std::string_view digits, std::size_t length) {
    const std::u16string units = platform::Utf8ToUtf16(digits);
    // Zero is tested first because length - 1 would wrap around. A 7-byte command needs six
    // digits; further ones are ignored.
    if (length == 0 || units.size() < length - 1)
        return {};
    std::vector<std::uint8_t> cmd(length);
    cmd[0] = kPushHead;
    // "120211" with length 7 becomes 56 01 02 00 02 01 01. Characters are not checked here: one
    // below '0' wraps, so a blank becomes F0.
    for (std::size_t i = 1; i < length; ++i)
        cmd[i] = static_cast<std::uint8_t>((units[i - 1] & 0xFF) - 0x30);
    return cmd;
}

// Returns 0 only when the event data has the wrong size; missing launch information gives 1, as
// does a job that was handed over.
int HandleStiEvent(LaunchHandler& app, const std::string& launchText) {
    std::unique_ptr<platform::StillImage> sti = platform::StillImage::Create(launchText);
    std::string deviceName, eventCode, eventName;
    if (!sti || !sti->GetLaunchInformation(&deviceName, &eventCode, &eventName)) {
        platform::Trace("still-image launch information missing");
        app.Refuse(Refusal{IDS_REFUSED_UNKNOWN_DEVICE, kUnknownDeviceText});
        return 1;
    }
    platform::Trace("DeviceName:" + deviceName);

    std::uint8_t eventData[kEventDataBytes] = {};
    std::size_t eventSize = sizeof eventData;
    // Only the size it reports counts, not the call's result; the result tells the reason of
    // a refusal.
    const bool known = sti->GetDeviceValue(deviceName, "EventData", platform::kStiRegBinary,
                                           eventData, &eventSize);

    const std::size_t expected = ExpectedStiCommandLength(app.Profile());
    platform::TraceF("%s:%d", "CBDATA value", static_cast<int>(eventSize));
    // The size must match exactly, so longer data is refused too, and the bytes used below stay
    // within the buffer.
    if (eventSize != expected) {
        platform::Trace("CMD line error");
        if (known)
            app.Refuse(Refusal{IDS_REFUSED_SHORT_COMMAND, kShortCommandText});
        else
            app.Refuse(Refusal{IDS_REFUSED_UNKNOWN_DEVICE, kUnknownDeviceText});
        return 0;
    }
    platform::Trace("Ostrada get a event. Event data:\n");
    platform::Trace(HexLine(eventData, expected, "%02x "));

    std::vector<char> pathBuffer(kDevicePathBytes, '\0');
    std::size_t pathSize = pathBuffer.size();
    if (!sti->GetDeviceValue(deviceName, "DevicePath", platform::kStiRegSz, pathBuffer.data(),
                             &pathSize) &&
        pathSize > pathBuffer.size()) {
        // Read an over-long value whole, so the decoder refuses it instead of a cut path
        // that may name another device.
        pathBuffer.assign(pathSize + 1, '\0');
        // One byte less is offered than the buffer holds, so the final zero survives: a reported
        // size of 600 gives 601 bytes, of which 600 may be filled.
        pathSize = pathBuffer.size() - 1;
        sti->GetDeviceValue(deviceName, "DevicePath", platform::kStiRegSz, pathBuffer.data(),
                            &pathSize);
    }
    const std::string devicePath(pathBuffer.begin(),
                                 std::find(pathBuffer.begin(), pathBuffer.end(), '\0'));

    // Reached only after the command's size was accepted, so a refused event leaves the driver
    // unprepared.
    app.PrepareDriver();
    // The still-image object is released before the job runs; the command bytes and the path are
    // local copies that do not need it.
    sti.reset();
    platform::Trace("DevicePath:" + devicePath);

    // The span views the local array, so it is valid only until this function returns.
    app.RunJob(std::span<const std::uint8_t>(eventData, expected), devicePath);
    return 1;
}

int HandlePushParam(LaunchHandler& app, std::string_view devicePath,
                    std::string_view commandDigits) {
    const std::size_t length = ExpectedPushParamCommandLength(app.Profile());
    std::vector<std::uint8_t> cmd = BuildPushParamCommand(commandDigits, length);
    // Too few digits give an empty command. This refusal returns 1, where a wrong size in
    // HandleStiEvent returns 0.
    if (cmd.empty()) {
        platform::Trace("CMD line error");
        app.Refuse(Refusal{IDS_REFUSED_SHORT_COMMAND, kShortCommandText});
        return 1;
    }
    platform::Trace(HexLine(cmd.data(), cmd.size(), "%x "));

    app.PrepareDriver();
    platform::Trace(devicePath);

    app.RunJob(cmd, devicePath);
    return 1;
}

} // namespace ostrada::intake
