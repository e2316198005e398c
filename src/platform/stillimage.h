// The still-image client: what the still-image service tells a launched agent.
//
// The launch text is what follows "/STIDEVICE" on the command line
// ("/StiDevice:<name> /StiEvent:<event>", the parts in either order, names case-insensitive).
// Device values live in a store that whoever raises the event writes; see docs/still-image.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ostrada::platform {

constexpr std::uint32_t kStiRegBinary = 3; // REG_BINARY
constexpr std::uint32_t kStiRegSz = 1;     // REG_SZ

class StillImage {
public:
    // StiCreateInstance: `launchText` is the command line from the "/STIDEVICE" argument on,
    // as received (not upper-cased: device names are case-sensitive), the arguments joined by
    // one space: argv[1] = "/StiDevice:sane:test:0", argv[2] = "/StiEvent:{...}" give
    // "/StiDevice:sane:test:0 /StiEvent:{...}". Text that starts with ':' is taken as what
    // follows "/STIDEVICE" (":sane:test:0 /StiEvent:{...}").
    static std::unique_ptr<StillImage> Create(std::string launchText);

    // GetSTILaunchInformation: false when the launch text names no device. The event name is
    // the store's "EventName" value of the device when present, else the event code.
    bool GetLaunchInformation(std::string* deviceName, std::string* eventCode,
                              std::string* eventName) const;

    // GetDeviceValue: copies at most *size bytes of the value into `data` and sets *size to
    // the number of bytes copied (the value's full size when it does not fit: then false).
    // For REG_SZ the stored UTF-8 text is copied with its terminating zero (one trailing line
    // end of the file dropped). With `data` null only *size is set (true when present).
    bool GetDeviceValue(std::string_view deviceName, std::string_view valueName, std::uint32_t type,
                        void* data, std::size_t* size) const;

    // Folder of the device-value store (see docs/still-image.md).
    static std::string StoreFolder();

private:
    explicit StillImage(std::string text) : launchText_(std::move(text)) {}
    std::string launchText_;
};

// A device or value name as one file-name component of the store: bytes other than ASCII
// letters, digits and "-_.:" are written %XX (upper-case hex), and so is a leading '.'.
std::string EncodeStoreName(std::string_view name);

} // namespace ostrada::platform
