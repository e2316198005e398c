#include "platform/stillimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::platform {

namespace {

constexpr std::string_view kDeviceMarker = "/StiDevice:";
constexpr std::string_view kEventMarker = "/StiEvent:";
constexpr std::size_t kMaxValueBytes = 1 << 20; // a device value is small; refuse anything huge

// Position of `marker` in `text`, ignoring ASCII case; npos when absent.
std::size_t FindMarker(std::string_view text, std::string_view marker) {
    if (text.size() < marker.size())
        return std::string_view::npos;
    for (std::size_t i = 0; i + marker.size() <= text.size(); ++i)
        if (EqualsIgnoreAsciiCase(text.substr(i, marker.size()), marker))
            return i;
    return std::string_view::npos;
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The value behind a marker runs to the next marker or the end of the text, so device names
// may hold spaces.
std::string_view ValueAfter(std::string_view text, std::size_t markerPos, std::size_t markerLen) {
    const std::size_t start = markerPos + markerLen;
    std::size_t end = text.size();
    for (std::string_view other : {kDeviceMarker, kEventMarker}) {
        const std::size_t p = FindMarker(text.substr(start), other);
        if (p != std::string_view::npos)
            end = std::min(end, start + p);
    }
    return TrimSpaces(text.substr(start, end - start));
}

bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

} // namespace

// A device or value name as one file-name component: bytes other than letters, digits and
// "-_.:" become %XX (upper-case hex), and so does a leading '.', so no name can be "", ".",
// ".." or hold a '/'.
std::string EncodeStoreName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsPlain(c) && !(i == 0 && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::unique_ptr<StillImage> StillImage::Create(std::string launchText) {
    return std::unique_ptr<StillImage>(new StillImage(std::move(launchText)));
}

bool StillImage::GetLaunchInformation(std::string* deviceName, std::string* eventCode,
                                      std::string* eventName) const {
    const std::string_view text(launchText_);
    std::string_view device;
    std::string_view event;
    const std::size_t d = FindMarker(text, kDeviceMarker);
    if (d != std::string_view::npos) {
        device = ValueAfter(text, d, kDeviceMarker.size());
    } else if (!text.empty() && text.front() == ':') {
        // The text behind "/STIDEVICE" as the dispatcher cut it: ":<name> /StiEvent:<event>".
        device = ValueAfter(text, 0, 1);
    }
    const std::size_t e = FindMarker(text, kEventMarker);
    if (e != std::string_view::npos)
        event = ValueAfter(text, e, kEventMarker.size());
    if (device.empty())
        return false;
    if (deviceName)
        *deviceName = std::string(device);
    if (eventCode)
        *eventCode = std::string(event);
    if (eventName) {
        // The event's friendly name, when whoever raised it left one; else its code.
        std::string name(event);
        const std::string folder = StoreFolder();
        const std::string file = folder + "/" + EncodeStoreName(device) + "/EventName";
        if (auto bytes = folder.empty() ? std::nullopt : ReadWholeFile(file);
            bytes && bytes->size() <= 4096) {
            std::string stored(bytes->begin(), bytes->end());
            while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r'))
                stored.pop_back();
            if (!stored.empty())
                name = stored;
        }
        *eventName = name;
    }
    return true;
}

bool StillImage::GetDeviceValue(std::string_view deviceName, std::string_view valueName,
                                std::uint32_t type, void* data, std::size_t* size) const {
    if (!size || deviceName.empty() || valueName.empty())
        return false;
    if (type != kStiRegBinary && type != kStiRegSz)
        return false;
    const std::string folder = StoreFolder();
    if (folder.empty())
        return false;
    const std::string file =
        folder + "/" + EncodeStoreName(deviceName) + "/" + EncodeStoreName(valueName);
    auto bytes = ReadWholeFile(file);
    if (!bytes || bytes->size() > kMaxValueBytes) {
        TraceF("ostrada: no still-image value %s", file.c_str());
        return false;
    }
    std::vector<std::uint8_t> value = std::move(*bytes);
    if (type == kStiRegSz) {
        // Text as a shell writes it: up to the first zero, one line end dropped, terminated.
        const auto zero = std::find(value.begin(), value.end(), std::uint8_t{0});
        value.erase(zero, value.end());
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        value.push_back(0);
    }
    if (!data) { // a size query
        *size = value.size();
        return true;
    }
    if (value.size() > *size) {
        *size = value.size();
        return false;
    }
    if (!value.empty())
        std::memcpy(data, value.data(), value.size());
    *size = value.size();
    return true;
}

std::string StillImage::StoreFolder() {
    if (auto runtime = GetEnvNonEmpty("XDG_RUNTIME_DIR"); runtime && DirectoryExists(*runtime))
        return *runtime + "/ostrada/sti";
    if (auto temp = PrivateTempRoot())
        return *temp + "sti";
    return std::string();
}

} // namespace ostrada::platform
