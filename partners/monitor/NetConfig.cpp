/*
 * Reads the [network] section of an Ini into NetworkSettings and builds the list of destinations
 * for one device from its own or the wildcard section. DestinationsFor takes its display name from
 * settings read earlier, or from the user and host when that name is empty. Rejected entries are
 * skipped, and their messages go to a problems vector that the caller may leave null. The
 * remaining functions check or shorten text, and the URL splitter also vets the device list.
 */
#include "NetConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

#include "platform/text.h"

namespace ostrada::monitor {

namespace {

constexpr std::size_t kMaxDestinations = 16;
constexpr std::size_t kMaxDisplayNameBytes = 64;

} // namespace

NetworkSettings ReadNetworkSettings(const Ini& ini, std::vector<std::string>* problems) {
    NetworkSettings s;
    auto problem = [problems](const std::string& what) {
        if (problems)
            problems->push_back(what);
    };
    if (const auto v = ini.Get("network", "enabled"))
        s.enabled = ParseYesNo(*v, true);
    if (const auto v = ini.Get("network", "discovery"))
        s.discovery = ParseYesNo(*v, true);
    if (const auto v = ini.Get("network", "devices")) {
        std::istringstream in(*v);
        std::string url;
        while (std::getline(in, url, ',')) {
            url = TrimBlanks(url);
            // An empty item, as in "a,,b" or after a trailing comma, is skipped without a message.
            if (url.empty())
                continue;
            // Host and port serve only to test the address; the trimmed URL itself is stored.
            std::string host;
            int port = 0;
            if (SplitHttpUrl(url, &host, &port))
                s.devices.push_back(url);
            else
                problem("[network] devices: not an http:// address: " + url);
        }
    }
    // Ranges are tested on the long before narrowing to int, so 70000 is reported and leaves the
    // port at its default.
    long n = 0;
    if (const auto v = ini.Get("network", "port")) {
        if (ParseNumber(*v, &n) && n >= 1 && n <= 65535)
            s.port = static_cast<int>(n);
        else
            problem("[network] port: not a port number: " + *v);
    }
    if (const auto v = ini.Get("network", "expiry_s")) {
        if (ParseNumber(*v, &n) && n >= 2 && n <= 86400)
            s.expirySeconds = static_cast<int>(n);
        else
            problem("[network] expiry_s: 2 to 86400 seconds: " + *v);
    }
    if (const auto v = ini.Get("network", "name"))
        s.name = *v;
    if (const auto v = ini.Get("network", "folder")) {
        if (!v->empty() && v->front() == '/')
            s.folder = *v;
        else if (!v->empty())
            problem("[network] folder: not an absolute path: " + *v);
    }
    return s;
}

std::string UserAtHost() {
    // getpwuid_r: the receiver's thread asks while the monitor's thread may read the user's
    // entry too.
    std::string user = std::to_string(::getuid());
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // If the entry does not fit the buffer the call fails and the numeric uid stays as the user.
    // The name points into the buffer, so it is copied into the string here.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        user = found->pw_name;
    char host[256] = {};
    // The last byte is kept out of the call and stays zero, since a truncated host name may come
    // back unterminated.
    if (::gethostname(host, sizeof host - 1) != 0 || !*host)
        std::snprintf(host, sizeof host, "localhost");
    return user + "@" + host;
}

std::vector<Destination> DestinationsFor(const Ini& ini, const NetworkSettings& settings,
                                         const std::string& device,
                                         std::vector<std::string>* problems) {
    const std::string name = settings.name.empty() ? UserAtHost() : settings.name;
    auto cut = [](const std::string& text) {
        return platform::TruncateToBytes(text, kMaxDisplayNameBytes);
    };
    std::vector<Destination> out;
    // The first section with any key wins, even if all its entries are then skipped; in that case
    // the fallback below applies, not [wsd:*].
    for (const std::string& section : {device, std::string(kWsdPrefix) + "*"}) {
        const auto keys = ini.Keys(section);
        if (keys.empty())
            continue;
        for (const auto& [key, digits] : keys) {
            if (IsOcrKey(key))
                continue;
            if (!ValidDigits(digits)) {
                if (problems)
                    problems->push_back("invalid [" + section + "] " + key);
                continue;
            }
            // Tested after the filters, so skipped entries do not use up places. The 17th valid
            // entry adds one message and ends the loop.
            if (out.size() == kMaxDestinations) {
                if (problems)
                    problems->push_back("more than 16 destinations in [" + section + "]");
                break;
            }
            std::string from = "[" + section + "] " + key;
            // Gets a pointer to the source text, so it must run before that text is moved into the
            // list.
            std::string ocr = OcrOfEntry(ini, section, key, &from);
            out.push_back({cut(name + ": " + key), digits, std::move(from), std::move(ocr)});
        }
        break; // the device's own section replaces [wsd:*]
    }
    // Keeps the list from ever being empty: one destination under the bare name, with the digits
    // resolved for "default".
    if (out.empty()) {
        const Resolved r = DigitsFor(ini, MonitorSettings{}, device, "default", {});
        out.push_back({cut(name), r.digits, r.from, r.ocr});
    }
    return out;
}

std::string OneLine(std::string_view text, std::size_t max) {
    // Cut on a character boundary; control characters (a line break above all) become '?'.
    std::string out = platform::TruncateToBytes(text, max);
    // The unsigned cast keeps bytes from 0x80 up, so UTF-8 letters survive.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    // The dots come on top of the limit: with max 10 the result can reach 13 bytes.
    if (out.size() < text.size())
        out += "...";
    return out;
}

bool ValidHandOverValue(const std::string& value) {
    if (value.empty() || value.size() > 256)
        return false;
    // Accepts '!' to '~' only, so spaces, line breaks and non-ASCII bytes fail.
    return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// The outputs are written only after every check has passed, so a false return leaves them
// untouched. The path is optional and becomes "/" when nothing follows the authority.
bool SplitHttpUrl(const std::string& url, std::string* host, int* port, std::string* path) {
    static const std::string kScheme = "http://";
    if (url.size() <= kScheme.size() || url.size() > 2048)
        return false;
    if (!platform::EqualsIgnoreAsciiCase(std::string_view(url).substr(0, kScheme.size()), kScheme))
        return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    const std::size_t start = kScheme.size();
    const std::size_t slash = url.find_first_of("/?#", start);
    const std::string authority =
        url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string h, p;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // A closing bracket at index 1 means "[]", an empty address.
        if (close == std::string::npos || close < 2)
            return false;
        h = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            p = rest.substr(1);
        }
    } else {
        // Splits at the first colon, so an IPv6 address without brackets, such as fe80::1, yields
        // the port text ":1" and is refused below.
        const std::size_t colon = authority.find(':');
        h = authority.substr(0, colon);
        if (colon != std::string::npos)
            p = authority.substr(colon + 1);
    }
    if (h.empty())
        return false;
    // Port 80 holds both for "host" and for "host:" with nothing after the colon.
    long n = 80;
    if (!p.empty() &&
        (!std::all_of(p.begin(), p.end(), ::isdigit) || !ParseNumber(p, &n) || n < 1 || n > 65535))
        return false;
    *host = h;
    *port = static_cast<int>(n);
    if (path)
        *path = slash == std::string::npos ? "/" : url.substr(slash);
    return true;
}

} // namespace ostrada::monitor
