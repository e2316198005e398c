/*
 * Turns a button press into the digit string and options the agent is started with, guided by an
 * ini file. ConfigPath names that file, Ini gives access to its sections, and ReadSettings takes
 * the monitor's own options from it. Classify sorts a scanner's sensors into buttons, panel
 * choices and the rest. DigitsFor then looks up the entry for a button and lets the panel's
 * resolution and colour overwrite its first two digits.
 */
#include "Buttons.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

#include "platform/locale.h"
#include "platform/text.h"

namespace ostrada::monitor {

namespace {

// Sensors that report a state or a panel choice, never a press. Several backends (pixma,
// fujitsu, avision, epjitsu) expose them beside their buttons with the same capabilities.
const char* const kNotButtons[] = {
    "adf-status",  "adf-orientation", "adf-loaded",     "page-loaded",     "paper-in-adf",
    "cover-open",  "document-type",   "original",       "target",          "function",
    "power-save",  "sleep",           "double-feed",    "hopper",          "top-edge",
    "error-code",  "counter",         "roller-counter", "scan-resolution", "color-mode",
    "colour-mode", "button-update",   "manual-feed",    "lamp-state",      "warmup"};

} // namespace

std::string TrimBlanks(const std::string& s) {
    return platform::TrimBlanks(s);
}

// The whole text must be a decimal number: "300" passes, while "300dpi" and values too large for a
// long fail. On failure *out keeps its old value, so callers test the result first.
bool ParseNumber(const std::string& text, long* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0)
        return false;
    *out = v;
    return true;
}

Ini Ini::Parse(const std::string& text) {
    Ini ini;
    ini.m_profile = platform::Profile::Parse(text);
    return ini;
}

// When no profile can be loaded the Ini stays empty, so each lookup finds nothing and the defaults
// apply.
Ini Ini::Load(const std::string& path) {
    Ini ini;
    if (auto profile = platform::Profile::Load(path))
        ini.m_profile = std::move(*profile);
    return ini;
}

// Gathers the section's keys in file order, also when the section occurs more than once. Keys keep
// their spelling, but two that differ only in case count as equal.
std::vector<std::pair<std::string, std::string>> Ini::Keys(const std::string& section) const {
    // The monitor's own sections ignore case; device sections are matched exactly (device
    // names are case-sensitive).
    const std::string wanted = platform::AsciiLower(section);
    const bool own =
        wanted == "monitor" || wanted == "network" || wanted == "*" || wanted == "wsd:*";
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& e : m_profile.Entries()) {
        if (!(e.section == section || (own && platform::AsciiLower(e.section) == wanted)))
            continue;
        const std::string key = platform::AsciiLower(e.key);
        if (std::any_of(keys.begin(), keys.end(),
                        [&](const auto& k) { return platform::AsciiLower(k.first) == key; }))
            continue; // the first of equal keys wins
        std::string value = e.value;
        // A comment after the value needs a blank in front of it.
        for (const char* mark : {" #", " ;", "\t#", "\t;"}) {
            // Each mark searches what the previous ones left: "120200 ; grey" becomes "120200",
            // while "a#b" stays whole.
            const std::size_t at = value.find(mark);
            if (at != std::string::npos)
                value = TrimBlanks(value.substr(0, at));
        }
        keys.emplace_back(e.key, value);
    }
    return keys;
}

std::optional<std::string> Ini::Get(const std::string& section, const std::string& key) const {
    const std::string wanted = platform::AsciiLower(key);
    for (const auto& [k, v] : Keys(section))
        if (platform::AsciiLower(k) == wanted)
            return v;
    return std::nullopt;
}

// A missing or unparsable number leaves the default of MonitorSettings in place.
MonitorSettings ReadSettings(const Ini& ini) {
    MonitorSettings s;
    long v = 0;
    // Clamping happens while the value is still a long, so the cast to int cannot overflow; an
    // interval of 50 becomes 100.
    if (const auto text = ini.Get("monitor", "interval_ms"); text && ParseNumber(*text, &v))
        s.intervalMs = static_cast<int>(std::clamp(v, 100L, 10000L));
    if (const auto text = ini.Get("monitor", "rescan_s"); text && ParseNumber(*text, &v))
        s.rescanSeconds = static_cast<int>(std::clamp(v, 5L, 3600L));
    if (const auto text = ini.Get("monitor", "panel"))
        s.panel = ParseYesNo(*text, true);
    if (const auto text = ini.Get("monitor", "sane"))
        s.sane = ParseYesNo(*text, true);
    if (const auto text = ini.Get("monitor", "agent"))
        s.agent = *text;
    if (const auto text = ini.Get("monitor", "ignore")) {
        std::istringstream in(*text);
        std::string name;
        // Names are stored in lower case because Classify compares them with a lowered sensor
        // name. Empty pieces are dropped, so "Scan, ,Copy" gives "scan" and "copy".
        while (std::getline(in, name, ','))
            if (!TrimBlanks(name).empty())
                s.ignore.push_back(platform::AsciiLower(TrimBlanks(name)));
    }
    return s;
}

// The order of the tests matters: the panel names are recognised first, whatever the sensor's
// type, and the ignore list does not reach them.
SensorRole Classify(const Sensor& sensor, const std::vector<std::string>& ignore) {
    const std::string name = platform::AsciiLower(sensor.name);
    if (name == "scan-resolution")
        return SensorRole::PanelResolution;
    if (name == "color-mode" || name == "colour-mode")
        return SensorRole::PanelColour;
    if (sensor.type != 'b' && sensor.type != 'i')
        return SensorRole::None;
    if (name.empty() || std::find(ignore.begin(), ignore.end(), name) != ignore.end())
        return SensorRole::None;
    for (const char* other : kNotButtons)
        if (name == other)
            return SensorRole::None;
    return SensorRole::Button;
}

int ResolutionCode(long dpi) {
    // The agent's resolution table (byte 1 of the push command).
    switch (dpi) {
    case 75:
        return 0;
    case 150:
        return 1;
    case 300:
        return 2;
    case 600:
        return 3;
    case 200:
        return 4;
    default:
        return -1;
    }
}

// An integer sensor's value is taken as the code itself if it is 0, 1 or 2; otherwise the text is
// searched for known words. -1 tells DigitsFor to keep the configured digit.
int ColourCode(const Sensor& sensor) {
    if (sensor.type == 'i') {
        long v = -1;
        return ParseNumber(sensor.value, &v) && v >= 0 && v <= 2 ? static_cast<int>(v) : -1;
    }
    const std::string v = platform::AsciiLower(sensor.value);
    // "colo" covers both spellings, color and colour. It is tested first, so a text that also
    // names grey still gives 2.
    if (v.find("colo") != std::string::npos)
        return 2;
    if (v.find("gray") != std::string::npos || v.find("grey") != std::string::npos)
        return 1;
    if (v.find("lineart") != std::string::npos || v.find("binary") != std::string::npos ||
        v.find("black") != std::string::npos || v == "bw" || v == "mono")
        return 0;
    return -1;
}

// The two strings differ only in the third digit. By the code tables above, the leading '1' is 150
// dpi and the '2' is colour.
std::string DefaultDigits() {
    return platform::UserPaper() == platform::LocalePaper::Letter ? "125200" : "120200";
}

bool ValidDigits(const std::string& digits) {
    // At least six characters are required, which lets DigitsFor write to positions 0 and 1
    // without a check of its own.
    if (digits.size() != 6 && digits.size() != 7)
        return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= 'Z'; });
}

std::vector<std::string> AgentOptionsFor(const std::string& ocr) {
    if (ocr.empty())
        return {};
    return {"--ocr=" + ocr};
}

std::vector<std::string> Resolved::AgentOptions() const {
    return AgentOptionsFor(ocr);
}

// Without an OCR key for the entry, the result is empty and *from stays as it was. Otherwise *from
// gains either the languages or the problem that left none.
std::string OcrOfEntry(const Ini& ini, const std::string& section, const std::string& key,
                       std::string* from) {
    const auto value = ini.Get(section, OcrKeyOf(key));
    if (!value)
        return {};
    std::string problem;
    std::string ocr = OcrLanguagesFor(*value, &problem);
    if (from)
        *from += ocr.empty() ? problem : ", text in " + ocr;
    return ocr;
}

Resolved DigitsFor(const Ini& ini, const MonitorSettings& settings, const std::string& device,
                   const std::string& button, const std::vector<Sensor>& panel) {
    Resolved r;
    // The first valid entry wins, so a device's own "default" beats a "*" entry for this very
    // button.
    const std::pair<std::string, std::string> places[] = {
        {device, button}, {device, "default"}, {"*", button}, {"*", "default"}};
    std::string skipped;
    for (const auto& [section, key] : places) {
        const auto value = ini.Get(section, key);
        if (!value)
            continue;
        // An invalid entry does not end the search; it is noted for the origin text and the next
        // place is tried.
        if (!ValidDigits(*value)) {
            skipped += " (invalid [" + section + "] " + key + ")";
            continue;
        }
        r.digits = *value;
        r.from = "[" + section + "] " + key;
        // The OCR choice is read beside the entry that supplied the digits, so the built-in
        // default comes without one.
        r.ocr = OcrOfEntry(ini, section, key, &r.from);
        break;
    }
    if (r.digits.empty()) {
        r.digits = DefaultDigits();
        r.from = "built-in default";
    }
    r.from += skipped;
    if (!settings.panel)
        return r;
    // With "120200", a panel resolution of 300 gives code 2 and "220200"; a panel colour of grey
    // then gives "210200". An unknown value changes nothing, and of two sensors with the same role
    // the later one prevails.
    for (const Sensor& s : panel) {
        const SensorRole role = Classify(s, settings.ignore);
        long dpi = 0;
        if (role == SensorRole::PanelResolution && ParseNumber(s.value, &dpi)) {
            const int code = ResolutionCode(dpi);
            if (code >= 0) {
                r.digits[0] = static_cast<char>('0' + code);
                r.from += ", panel resolution " + s.value;
            }
        } else if (role == SensorRole::PanelColour) {
            const int code = ColourCode(s);
            if (code >= 0) {
                r.digits[1] = static_cast<char>('0' + code);
                r.from += ", panel colour " + s.value;
            }
        }
    }
    return r;
}

std::string ConfigPath() {
    if (const char* explicitPath = std::getenv("OSTRADA_BUTTONS"); explicitPath && *explicitPath)
        return explicitPath;
    // A relative XDG_CONFIG_HOME is passed over, so the path does not depend on the working
    // directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/ostrada/buttons.ini";
    std::string home;
    // The password database is asked only when HOME is unset or empty.
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return home + "/.config/ostrada/buttons.ini";
}

} // namespace ostrada::monitor
