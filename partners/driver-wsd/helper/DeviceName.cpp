/*
 * Takes the service address out of a device name, refusing names that do not fit, and cleans
 * outside text for the trace.
 */
#include "DeviceName.h"

#include <string_view>

#include "platform/text.h"

namespace ostrada::wsdscan {

// On failure the result is empty and *why says which check failed, so why must not be null; on
// success it is untouched.
std::string ServiceUrl(const std::string& name, std::string* why) {
    constexpr std::string_view kPrefix = "wsd:";
    constexpr std::string_view kHttp = "http://";
    if (!name.starts_with(kPrefix)) {
        *why = "not a wsd: device name";
        return {};
    }
    const std::string url = name.substr(kPrefix.size());
    // substr clamps, so an address shorter than the prefix simply compares unequal.
    if (!platform::EqualsIgnoreAsciiCase(std::string_view(url).substr(0, kHttp.size()), kHttp)) {
        *why = "only http:// scan service addresses are used";
        return {};
    }
    for (const char ch : url) {
        const auto u = static_cast<unsigned char>(ch);
        if (u <= 0x20 || u >= 0x7F) {
            *why = "the address holds a blank or a character outside printable ASCII";
            return {};
        }
    }
    const std::size_t hostEnd = url.find_first_of("/?#", kHttp.size());
    if (url.size() == kHttp.size() || hostEnd == kHttp.size()) {
        *why = "the address names no host";
        return {};
    }
    return url;
}

std::string Printable(std::string_view text, std::size_t max) {
    std::string out(text.substr(0, max));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    if (text.size() > max)
        out += "...";
    return out;
}

} // namespace ostrada::wsdscan
