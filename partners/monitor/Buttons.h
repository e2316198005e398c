// What the push monitor decides without touching a device: which of a device's sensors are
// buttons, which carry the panel's choices, and which push digits a press of a button gives,
// from the user's configuration (buttons.ini, see docs/monitor.md).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/OcrChoice.h"
#include "platform/profile.h"

namespace ostrada::monitor {

// The push digits of an unknown button on an unconfigured system: 150 dpi, colour, PDF,
// flatbed, one page, on the user's paper: "120200" (A4), or "125200" (Letter) where the
// locale's LC_PAPER says so (platform/locale.h) -- what the buttons window shows for it.
std::string DefaultDigits();

// One sensor as the poller reports it: a SANE option that can be read but not set.
struct Sensor {
    std::string name;
    char type = 'i'; // 'b' boolean, 'i' integer, 's' string
    std::string value;
};

enum class SensorRole { None, Button, PanelResolution, PanelColour };

// The configuration's small readers: blanks trimmed; a whole decimal number; yes/no (yes, true,
// 1, on; no, false, 0, off; anything else gives `fallback`), case ignored.
std::string TrimBlanks(const std::string& s);
bool ParseNumber(const std::string& text, long* out);
using ostrada::ParseYesNo;

// The INI file, read once with the platform's INI reader (platform/profile.h), plus the
// monitor's own rules: a comment may follow a value after a blank (" ; ..." or " # ...");
// key names and the monitor's own sections ([monitor], [network], [*], [wsd:*]) are matched
// ignoring case, device sections exactly as written; the first of equal keys wins.
class Ini {
public:
    static Ini Parse(const std::string& text);
    static Ini Load(const std::string& path); // empty when the file cannot be read
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Every key of `section` with its value, in file order, keys spelled as written (the first
    // of equal keys only).
    std::vector<std::pair<std::string, std::string>> Keys(const std::string& section) const;

private:
    platform::Profile m_profile;
};

struct MonitorSettings {
    int intervalMs = 500;            // polling period
    int rescanSeconds = 30;          // device list refresh
    bool panel = true;               // use the device's panel choices
    bool sane = true;                // watch the local SANE devices at all (no: network only)
    std::string agent;               // the agent's path; empty: the default lookup
    std::vector<std::string> ignore; // further sensor names that are never buttons
};

MonitorSettings ReadSettings(const Ini& ini);

SensorRole Classify(const Sensor& sensor, const std::vector<std::string>& ignore);

// Resolution code of the push command for a panel's dpi value, -1 when none fits exactly.
int ResolutionCode(long dpi);
// Colour code (0 black and white, 1 grey, 2 colour) for a panel's colour value, -1 if unknown.
int ColourCode(const Sensor& sensor);

// Valid push digits: 6 or 7 characters from '0' to 'Z' (the agent takes each as its code
// plus 0x30).
bool ValidDigits(const std::string& digits);

struct Resolved {
    std::string digits;
    std::string from; // where they came from, for the log
    // Text recognition of the entry (its "<key>.ocr"): the agent's --ocr languages, empty for
    // none.
    std::string ocr;
    // The agent's options for this press (--ocr=...), before -PUSH_PARAM.
    std::vector<std::string> AgentOptions() const;
};

// The recognition languages of the entry `key` of `section` (its "<key>.ocr" value,
// common/OcrChoice.h), "" for none; what was taken, or why a value was left out, is added to
// `from` for the log.
std::string OcrOfEntry(const Ini& ini, const std::string& section, const std::string& key,
                       std::string* from);
using ostrada::OcrLanguagesFor;
using ostrada::UiOcrLanguage;
// The agent's options for text recognition in `ocr` (--ocr=..., none when empty), before
// -PUSH_PARAM.
std::vector<std::string> AgentOptionsFor(const std::string& ocr);

// The digits of a press of `button` on `device`: [<device>] <button>, [<device>] default,
// [*] <button>, [*] default, else DefaultDigits(); invalid entries are skipped (and named in
// `from`). With panel choices on, a panel resolution and colour mode replace the first two
// digits. The entry's "<key>.ocr" in the same section gives `ocr`.
Resolved DigitsFor(const Ini& ini, const MonitorSettings& settings, const std::string& device,
                   const std::string& button, const std::vector<Sensor>& panel);

// The user's configuration file: $XDG_CONFIG_HOME/ostrada/buttons.ini, else
// ~/.config/ostrada/buttons.ini ($OSTRADA_BUTTONS names another file).
std::string ConfigPath();

} // namespace ostrada::monitor
